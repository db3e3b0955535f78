// Reconciling what the system tells with the tree the page shows: a batch of
// notifications, or two looks at the whole folder, turned into the changes of
// the tree. No thread and no clock here: each path named is looked at on disk
// as it is now.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "platform/path.h"
#include "platform/watch.h"
#include "workspace/internal.h"
#include "workspace/root.h"
#include "workspace/tree.h"
#include "workspace/watching.h"

namespace twk {

// Turns watcher events, or two snapshots of the folder, into changes of the shown tree. For
// events, `foldEvent` gathers the visible paths and paired moves of a batch, and a `Reconciler`
// then checks each against the disk, editing the caller's snapshot and listing changes as it goes.
// For a full look, `snapshotOf` stamps what `buildTree` finds and `diffSnapshots` compares two
// such maps. Both ways keep the tree's rule that a folder is present only while it holds a
// Markdown file. Events must be folded in the order they came, since a move is paired by an
// earlier cookie.
bool shownFolder(std::string_view name) { return !name.starts_with('.') && !isSkipDir(name); }

namespace {

using Snapshot = WatchSnapshot;

// Each name before the last must be a shown folder, and only the last is judged by `dir`. So
// "docs/.git/a.md" is hidden by its middle name, and "docs" passes as a folder but not as a file.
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
  // The separator check keeps "notes2/a.md" from counting as below "notes". A folder is not below
  // itself.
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
    // The disk may have moved on since the walk: an entry that is gone or has changed kind is left
    // out, with everything below it.
    if (!stamp || stamp->dir != child.dir) continue;
    into.emplace(child.path, *stamp);
    if (child.dir) collectStamps(root, child, into);
  }
}

}  // namespace

std::optional<WatchSnapshot> snapshotOf(const std::string& root) {
  auto tree = buildTree(root, ".");
  // Kept apart from an empty snapshot, which would diff as every path deleted.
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
    // Folders are never paired: a renamed folder comes out as created and deleted, while the files
    // in it can still pair.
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
    // Two deleted files with one key leave no telling which was renamed, so such changes stay as
    // they are.
    if (created.count(key) != 1 || deleted.count(key) != 1) continue;
    const std::size_t gone = deleted.find(key)->second;
    // The creation becomes the rename in place and the deletion is dropped: created b.md and
    // deleted a.md leave one change, b.md from a.md.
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

}  // namespace

std::vector<Change> diffSnapshots(const WatchSnapshot& before, const WatchSnapshot& after) {
  std::vector<Change> changes;
  for (const auto& [path, stamp] : after) {
    auto old = before.find(path);
    if (old == before.end()) {
      // Creations come in before deletions; `pairRenames` looks their stamps up in `after` and
      // `before` respectively, so each must come from its own map.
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

void foldEvent(PendingEvents& pending, FsEvent event) {
  if (event.kind == FsEvent::Kind::overflow) {
    pending.rescan = true;
    return;
  }
  // What is gone cannot always tell whether it was a folder (on Windows).
  const bool gone = event.kind == FsEvent::Kind::deleted || event.kind == FsEvent::Kind::movedFrom;
  // A deleted "docs" reported as a file fails the Markdown test but passes as a folder, so both
  // kinds are tried.
  const bool visible = shown(event.path, event.dir) || (gone && shown(event.path, !event.dir));
  if (event.kind == FsEvent::Kind::movedTo) {
    auto from = pending.movedFrom.find(event.cookie);
    // A move out of a hidden path was never recorded under its cookie, so its target is only
    // touched and shows up as a creation.
    if (from != pending.movedFrom.end() && visible) {
      pending.moves.push_back({from->second, event.path, event.dir});
    }
  }
  if (!visible) return;
  if (event.kind == FsEvent::Kind::movedFrom) pending.movedFrom[event.cookie] = event.path;
  // Both ends of a move are touched too, so a move that `renamed` turns down is still looked at.
  pending.touched[event.path] = event.dir;
}

namespace {

class Reconciler {
 public:
  Reconciler(const std::string& root, Snapshot& snapshot) : root_(root), snapshot_(snapshot) {}

  std::vector<Change> apply(const PendingEvents& pending) {
    std::set<std::string> done;
    // Moves go first: looking at the old path first would remove it from the snapshot, and the
    // rename would be lost.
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
    // Something of the other kind under the same name counts as gone.
    if (stamp && stamp->dir != dir) return std::nullopt;
    return stamp;
  }

  bool renamed(const std::string& from, const std::string& to, bool dir) {
    auto old = snapshot_.find(from);
    // Checked before anything is edited, so a refusal leaves the snapshot intact. When draft.md is
    // moved over a known notes.md, `look` reports one deletion and one change instead.
    if (old == snapshot_.end() || now(from, dir) || snapshot_.contains(to)) return false;
    auto stamp = now(to, dir);
    if (!stamp) return false;
    std::vector<std::pair<std::string, FileStamp>> moved;
    // Stops at the first entry not below `from`, so it relies on the snapshot's order. With "a"
    // moved to "b", "a/x.md" becomes "b/x.md" and keeps its old stamp; only the top entry is
    // stamped afresh.
    for (auto it = old; it != snapshot_.end() && (it->first == from || below(it->first, from));) {
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
      it = snapshot_.erase(it);
    }
    moved.front().second = *stamp;
    // New parents are announced before the rename, and old ones pruned only after the insert. For
    // "a/x.md" to "a/y.md", pruning earlier would find "a" empty and delete it.
    addParents(to);
    snapshot_.insert(moved.begin(), moved.end());
    changes_.push_back(change(Change::Kind::renamed, to, dir, from));
    pruneParents(from);
    return true;
  }

  void look(const std::string& path, bool dir) {
    auto old = snapshot_.find(path);
    // The recorded kind wins over the event's, which may be wrong for something gone.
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
    // Copied, because the key goes with the entry while the path is still needed for the last
    // change.
    const std::string path = at->first;
    const bool dir = at->second.dir;
    for (auto it = std::next(at); it != snapshot_.end() && below(it->first, path);) {
      changes_.push_back(change(Change::Kind::deleted, it->first, it->second.dir));
      it = snapshot_.erase(it);
    }
    snapshot_.erase(at);
    // The folder's own deletion follows those of its contents.
    changes_.push_back(change(Change::Kind::deleted, path, dir));
  }

  void addParents(const std::string& path) {
    const std::string parent = parentOf(path);
    if (parent.empty() || snapshot_.contains(parent)) return;
    // Outermost first: "a/b/c.md" announces "a", then "a/b".
    addParents(parent);
    auto stamp = now(parent, true);
    // A folder that cannot be stamped now still gets an entry, so its child is not left without a
    // parent.
    snapshot_.emplace(parent, stamp.value_or(FileStamp{true, 0, 0, 0}));
    changes_.push_back(change(Change::Kind::created, parent, true));
  }

  // A folder with no Markdown file left below it leaves the tree.
  void pruneParents(const std::string& path) {
    for (std::string parent = parentOf(path); !parent.empty(); parent = parentOf(parent)) {
      auto it = snapshot_.find(parent);
      if (it == snapshot_.end()) return;
      auto next = std::next(it);
      // Looking at one neighbour is enough when a folder's contents directly follow it. The first
      // folder still holding something ends the climb, as those above it hold that folder.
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

// Updates `snapshot` in place to match the changes returned. Only the moves and touched paths are
// read, not `rescan`.
std::vector<Change> reconcile(const std::string& root, WatchSnapshot& snapshot,
                              const PendingEvents& pending) {
  return Reconciler(root, snapshot).apply(pending);
}

std::vector<Change> settle(const std::string& root, WatchSnapshot& snapshot,
                           std::vector<FsEvent> events) {
  PendingEvents pending;
  for (FsEvent& event : events) foldEvent(pending, std::move(event));
  return reconcile(root, snapshot, pending);
}

}  // namespace twk
