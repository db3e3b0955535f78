// Watching the open folder: the system's notifications, or looking now and
// then where there are none, turned into the changes of the tree the page
// shows.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "platform/places.h"
#include "platform/watch.h"
#include "workspace/internal.h"
#include "workspace/root.h"
#include "workspace/tree.h"
#include "workspace/watching.h"
#include "wsl/wsl.h"

namespace twk {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A batch is sent once notifications have paused this long, so a file that
// a program truncates and then writes is told once, with its new content...
constexpr milliseconds batchDelay{100};
// ...but no later than this after its first notification, for a file that is
// written without pause.
constexpr milliseconds batchLongest{1000};
// A pass over the folder may cost at most this share of one core, measured
// as 1/50: the next pass waits at least fifty times what this one cost.
constexpr int pollCostFactor = 50;

using Snapshot = WatchSnapshot;

bool shownFolder(std::string_view name) { return !name.starts_with('.') && !isSkipDir(name); }

bool shown(std::string_view path, bool dir) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view name = path.substr(start, slash - start);
    if (slash == std::string_view::npos) {
      return dir ? shownFolder(name) : !name.starts_with('.') && isMarkdown(name);
    }
    if (!shownFolder(name)) return false;
    start = slash + 1;
  }
}

bool below(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string absoluteOf(const std::string& root, std::string path) {
  std::replace(path.begin(), path.end(), '/', nativepath::sep);
  return nativepath::join(root, path);
}

void collectStamps(const std::string& root, const node& folder, Snapshot& into) {
  for (const node& child : folder.children) {
    auto stamp = fileStamp(absoluteOf(root, child.path));
    if (!stamp || stamp->dir != child.dir) continue;
    into.emplace(child.path, *stamp);
    if (child.dir) collectStamps(root, child, into);
  }
}

}  // namespace

std::optional<WatchSnapshot> snapshotOf(const std::string& root) {
  auto tree = buildTree(root, ".");
  if (!tree) return std::nullopt;
  Snapshot snapshot;
  collectStamps(root, *tree, snapshot);
  return snapshot;
}

namespace {

Change change(Change::Kind kind, std::string path, bool dir, std::string from = "") {
  return Change{kind, std::move(path), std::move(from), dir};
}

// A file deleted and one created with the same size, time to the nanosecond
// and identity, each the only one so, are taken for one file renamed. Two
// files written within one tick of the system's clock share a time; where
// the system gives no identity, such a pair may still be taken for a rename.
void pairRenames(std::vector<Change>& changes, const Snapshot& before, const Snapshot& after) {
  using Key = std::tuple<std::int64_t, std::int64_t, std::uint64_t>;
  std::multimap<Key, std::size_t> deleted;
  std::multimap<Key, std::size_t> created;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    if (c.dir) continue;
    if (c.kind == Change::Kind::deleted) {
      const FileStamp& s = before.at(c.path);
      deleted.emplace(Key{s.size, s.modTimeNs, s.identity}, i);
    } else if (c.kind == Change::Kind::created) {
      const FileStamp& s = after.at(c.path);
      created.emplace(Key{s.size, s.modTimeNs, s.identity}, i);
    }
  }
  std::vector<bool> drop(changes.size());
  for (const auto& [key, index] : created) {
    if (created.count(key) != 1 || deleted.count(key) != 1) continue;
    const std::size_t gone = deleted.find(key)->second;
    changes[index].kind = Change::Kind::renamed;
    changes[index].from = changes[gone].path;
    drop[gone] = true;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (drop[i]) continue;
    if (kept != i) changes[kept] = std::move(changes[i]);
    ++kept;
  }
  changes.resize(kept);
}

// What changed from one look at the folder to the next.
std::vector<Change> diffSnapshots(const Snapshot& before, const Snapshot& after) {
  std::vector<Change> changes;
  for (const auto& [path, stamp] : after) {
    auto old = before.find(path);
    if (old == before.end()) {
      changes.push_back(change(Change::Kind::created, path, stamp.dir));
    } else if (!stamp.dir && !(old->second == stamp)) {
      changes.push_back(change(Change::Kind::changed, path, false));
    }
  }
  for (const auto& [path, stamp] : before) {
    if (!after.contains(path)) changes.push_back(change(Change::Kind::deleted, path, stamp.dir));
  }
  pairRenames(changes, before, after);
  return changes;
}

// What came in since the last batch: the paths to look at again, and the
// renames whose two ends were both seen.
struct Pending {
  std::map<std::string, bool> touched;  // page path → whether a folder
  struct Move {
    std::string from, to;
    bool dir;
  };
  std::vector<Move> moves;
  std::unordered_map<std::uint32_t, std::string> movedFrom;  // cookie → old path
  bool rescan = false;
  bool empty() const { return touched.empty() && !rescan; }
};

void take(Pending& pending, FsEvent event) {
  if (event.kind == FsEvent::Kind::overflow) {
    pending.rescan = true;
    return;
  }
  // What is gone cannot always tell whether it was a folder (on Windows).
  const bool gone = event.kind == FsEvent::Kind::deleted || event.kind == FsEvent::Kind::movedFrom;
  const bool visible = shown(event.path, event.dir) || (gone && shown(event.path, !event.dir));
  if (event.kind == FsEvent::Kind::movedTo) {
    auto from = pending.movedFrom.find(event.cookie);
    if (from != pending.movedFrom.end() && visible) {
      pending.moves.push_back({from->second, event.path, event.dir});
    }
  }
  if (!visible) return;
  if (event.kind == FsEvent::Kind::movedFrom) pending.movedFrom[event.cookie] = event.path;
  pending.touched[event.path] = event.dir;
}

// Keeps the snapshot in step with the disk for the paths that notifications
// named, and says what that changed. Each path is looked at as it is now,
// whatever the notifications said on the way: a file written five times is
// changed once, one created and deleted again is nothing at all.
class Reconciler {
 public:
  Reconciler(const std::string& root, Snapshot& snapshot) : root_(root), snapshot_(snapshot) {}

  std::vector<Change> apply(const Pending& pending) {
    std::set<std::string> done;
    for (const auto& move : pending.moves) {
      if (renamed(move.from, move.to, move.dir)) {
        done.insert(move.from);
        done.insert(move.to);
      }
    }
    for (const auto& [path, dir] : pending.touched) {
      if (!done.contains(path)) look(path, dir);
    }
    return std::move(changes_);
  }

 private:
  std::optional<FileStamp> now(const std::string& path, bool dir) {
    auto stamp = fileStamp(absoluteOf(root_, path));
    if (stamp && stamp->dir != dir) return std::nullopt;
    return stamp;
  }

  bool renamed(const std::string& from, const std::string& to, bool dir) {
    auto old = snapshot_.find(from);
    if (old == snapshot_.end() || now(from, dir) || snapshot_.contains(to)) return false;
    auto stamp = now(to, dir);
    if (!stamp) return false;
    std::vector<std::pair<std::string, FileStamp>> moved;
    for (auto it = old; it != snapshot_.end() && (it->first == from || below(it->first, from));) {
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
      it = snapshot_.erase(it);
    }
    moved.front().second = *stamp;
    addParents(to);
    snapshot_.insert(moved.begin(), moved.end());
    changes_.push_back(change(Change::Kind::renamed, to, dir, from));
    pruneParents(from);
    return true;
  }

  void look(const std::string& path, bool dir) {
    auto old = snapshot_.find(path);
    if (old != snapshot_.end()) dir = old->second.dir;
    auto stamp = now(path, dir);
    if (old == snapshot_.end()) {
      // A folder joins the tree with its first Markdown file, as in the tree.
      if (!stamp || dir) return;
      addParents(path);
      snapshot_.emplace(path, *stamp);
      changes_.push_back(change(Change::Kind::created, path, false));
    } else if (!stamp) {
      remove(old);
      pruneParents(path);
    } else if (!dir && !(old->second == *stamp)) {
      old->second = *stamp;
      changes_.push_back(change(Change::Kind::changed, path, false));
    }
  }

  void remove(Snapshot::iterator at) {
    const std::string path = at->first;
    const bool dir = at->second.dir;
    for (auto it = std::next(at); it != snapshot_.end() && below(it->first, path);) {
      changes_.push_back(change(Change::Kind::deleted, it->first, it->second.dir));
      it = snapshot_.erase(it);
    }
    snapshot_.erase(at);
    changes_.push_back(change(Change::Kind::deleted, path, dir));
  }

  void addParents(const std::string& path) {
    const std::string parent = parentOf(path);
    if (parent.empty() || snapshot_.contains(parent)) return;
    addParents(parent);
    auto stamp = now(parent, true);
    snapshot_.emplace(parent, stamp.value_or(FileStamp{true, 0, 0, 0}));
    changes_.push_back(change(Change::Kind::created, parent, true));
  }

  // A folder with no Markdown file left below it leaves the tree.
  void pruneParents(const std::string& path) {
    for (std::string parent = parentOf(path); !parent.empty(); parent = parentOf(parent)) {
      auto it = snapshot_.find(parent);
      if (it == snapshot_.end()) return;
      auto next = std::next(it);
      if (next != snapshot_.end() && below(next->first, parent)) return;
      snapshot_.erase(it);
      changes_.push_back(change(Change::Kind::deleted, parent, true));
    }
  }

  const std::string& root_;
  Snapshot& snapshot_;
  std::vector<Change> changes_;
};

}  // namespace

std::vector<Change> settle(const std::string& root, WatchSnapshot& snapshot,
                           std::vector<FsEvent> events) {
  Pending pending;
  for (FsEvent& event : events) take(pending, std::move(event));
  return Reconciler(root, snapshot).apply(pending);
}

namespace {

class FolderWatcher final : public Watcher {
 public:
  FolderWatcher(std::string root, WatchOptions options, OnChanges onChanges, OnNotice onNotice)
      : root_(std::move(root)),
        options_(std::move(options)),
        onChanges_(std::move(onChanges)),
        onNotice_(std::move(onNotice)) {
    // Ready before the caller goes on: whatever changes after this is told.
    if (!options_.notice.empty()) notices_.push_back(options_.notice);
    if (!options_.poll) startNotifier();
    snapshot_ = snapshotOf(root_).value_or(Snapshot{});
    if (needsPasses()) nextPass_ = Clock::now() + options_.interval;
    started_ = true;
    thread_ = std::thread([this] { run(); });
  }

  ~FolderWatcher() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      if (notifier_) notifier_->wake();
    }
    stopped_.notify_all();
    thread_.join();
  }

 private:
  void run() {
    for (std::string& notice : notices_) onNotice_(std::move(notice));
    notices_.clear();
    while (!stopping()) {
      waitForEvents();
      if (stopping()) break;
      const auto now = Clock::now();
      if (pending_.rescan || now >= nextPass_) {
        pass();
      } else if (!pending_.empty() && now >= batchDue_) {
        deliver(Reconciler(root_, snapshot_).apply(pending_));
        pending_ = {};
      }
    }
  }

  void startNotifier() {
    auto notifier = options_.notify(root_, shownFolder);
    if (!notifier) return fallBack(notifier.error());
    std::lock_guard lock(mu_);
    notifier_ = std::move(*notifier);
  }

  void fallBack(const std::string& why) {
    tell("No se pueden vigilar los cambios de la carpeta (" + why +
         "): se buscan cada pocos segundos.");
    {
      std::lock_guard lock(mu_);
      notifier_.reset();
    }
    options_.poll = true;
  }

  bool needsPasses() const { return options_.poll || !notifier_ || !notifier_->complete(); }

  bool stopping() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  void waitForEvents() {
    const auto now = Clock::now();
    auto until = nextPass_;
    if (!pending_.empty()) until = std::min(until, batchDue_);
    // Bounded, so the sum with the clock and the system's int never overflow.
    const auto timeout = std::chrono::ceil<milliseconds>(
        std::clamp<Clock::duration>(until - now, Clock::duration::zero(), std::chrono::minutes(1)));
    if (!notifier_) {
      std::unique_lock lock(mu_);
      stopped_.wait_for(lock, timeout, [this] { return stopping_; });
      return;
    }
    std::vector<FsEvent> events;
    auto waited = notifier_->wait(timeout, events);
    const bool wasEmpty = pending_.empty();
    for (FsEvent& event : events) take(pending_, std::move(event));
    if (!events.empty() && !pending_.empty()) {
      const auto now = Clock::now();
      if (wasEmpty) batchFirst_ = now;
      batchDue_ = std::min(now + batchDelay, batchFirst_ + batchLongest);
    }
    if (!waited) {
      // What the lost watches would have told is found by the pass below.
      fallBack(waited.error());
      pending_.rescan = true;
    }
  }

  // Looks at the whole folder: what the notifications named is settled by
  // the same look. The next pass waits the longer of the interval and fifty
  // times what this one cost the process.
  void pass() {
    const auto spent = processCpuTime();
    if (auto fresh = snapshotOf(root_)) {
      std::vector<Change> changes = diffSnapshots(snapshot_, *fresh);
      snapshot_ = std::move(*fresh);
      deliver(std::move(changes));
    }
    pending_ = {};
    if (needsPasses()) {
      const auto cost = processCpuTime() - spent;
      nextPass_ =
          Clock::now() + std::max<Clock::duration>(options_.interval, pollCostFactor * cost);
    } else {
      nextPass_ = Clock::time_point::max();
    }
  }

  // Before the thread runs, notices wait for it: they come on its thread.
  void tell(std::string notice) {
    if (started_) {
      onNotice_(std::move(notice));
    } else {
      notices_.push_back(std::move(notice));
    }
  }

  void deliver(std::vector<Change> changes) {
    if (!changes.empty()) onChanges_(std::move(changes));
  }

  const std::string root_;
  WatchOptions options_;
  OnChanges onChanges_;
  OnNotice onNotice_;

  std::mutex mu_;  // guards `stopping_` and the notifier's replacement
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::unique_ptr<FsNotifier> notifier_;

  // The watcher's own thread only.
  Snapshot snapshot_;
  Pending pending_;
  std::vector<std::string> notices_;
  bool started_ = false;
  Clock::time_point batchFirst_;
  Clock::time_point batchDue_ = Clock::time_point::max();
  Clock::time_point nextPass_ = Clock::time_point::max();

  std::thread thread_;
};

}  // namespace

std::unique_ptr<Watcher> watchFolder(std::string root, WatchOptions options,
                                     Watcher::OnChanges onChanges, Watcher::OnNotice onNotice) {
  return std::make_unique<FolderWatcher>(std::move(root), std::move(options), std::move(onChanges),
                                         std::move(onNotice));
}

std::unique_ptr<Watcher> Watcher::watch(std::string root, OnChanges onChanges, OnNotice onNotice) {
  WatchOptions options;
  if (environmentValue("TARNWICK_WATCH") == "poll") {
    options.poll = true;
    options.notice = "Los cambios en disco se buscan cada pocos segundos (TARNWICK_WATCH=poll).";
  } else if (wslSplit(root) || notificationsUnreliable(root)) {
    options.poll = true;
    options.notice =
        "La carpeta está en red o en WSL, que no avisan de sus cambios: se buscan cada pocos "
        "segundos.";
  }
  return watchFolder(std::move(root), std::move(options), std::move(onChanges),
                     std::move(onNotice));
}

}  // namespace twk
