// The change feed: batches of the watcher, fanned out to the event streams.
#include <algorithm>

#include "workspace/documents.h"
#include "workspace/feed.h"
#include "workspace/root.h"
#include "workspace/watching.h"

namespace twk {

FeedFollower::Next FeedFollower::next(FeedBatch& out) {
  std::lock_guard lock(mu_);
  if (ended_) return Next::ended;
  if (queue_.empty()) return Next::idle;
  out = std::move(queue_.front());
  queue_.pop_front();
  return Next::batch;
}

void FeedFollower::whenReady(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
  if (ended_ || !queue_.empty()) wakeReader();
}

// The wake runs under the lock: an `end` that returned has waited for it.
void FeedFollower::wakeReader() {
  if (!wake_) return;
  auto wake = std::move(wake_);
  wake_ = nullptr;
  wake();
}

void FeedFollower::end() {
  std::lock_guard lock(mu_);
  ended_ = true;
  queue_.clear();
  wakeReader();
}

bool FeedFollower::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

void FeedFollower::deliver(const FeedBatch& batch) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  if (queue_.size() < limit_) {
    queue_.push_back(batch);
  } else {
    // Its reader has missed this much already: it had better start over
    // from a fresh tree than be fed a backlog that only grows.
    ended_ = true;
    queue_.clear();
  }
  wakeReader();
}

void ChangeFeed::reset(std::string root) {
  std::vector<std::weak_ptr<FeedFollower>> ending;
  {
    std::lock_guard lock(mu_);
    root_ = std::move(root);
    ownWrites_.clear();
    notice_.clear();
    ending.swap(followers_);
  }
  for (auto& weak : ending) {
    if (auto follower = weak.lock()) follower->end();
  }
}

FileState ChangeFeed::stateOf(const std::string& root, const std::string& pagePath) {
  auto resolved = resolveUnder(root, pagePath, nativeFlavour);
  auto version = resolved ? fileVersion(*resolved) : Result<FileVersion>(FileVersion{});
  // A file that cannot be looked at is reported as gone: the page can only
  // read it back when it is there.
  if (!version || !version->exists) return {pagePath, "", true};
  return {pagePath, versionTag(*version), false};
}

bool ChangeFeed::isOwnWrite(const Change& change, const FileState& now) {
  auto own = ownWrites_.find(change.path);
  if (own == ownWrites_.end()) return false;
  const bool echo =
      (change.kind == Change::Kind::changed || change.kind == Change::Kind::created) &&
      !now.deleted && now.version == own->second;
  // Anything else means another program has had the file since.
  if (!echo) ownWrites_.erase(own);
  return echo;
}

void ChangeFeed::publish(std::vector<Change> changes) {
  std::string root;
  {
    std::lock_guard lock(mu_);
    root = root_;
  }
  if (root.empty()) return;
  // The files are looked at outside the lock: a save recording its write
  // must not wait for a slow share.
  std::vector<std::vector<FileState>> states(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    if (change.dir) continue;
    if (change.kind == Change::Kind::renamed) states[i].push_back({change.from, "", true});
    states[i].push_back(stateOf(root, change.path));
  }

  FeedBatch batch;
  std::vector<std::shared_ptr<FeedFollower>> receivers;
  {
    std::lock_guard lock(mu_);
    // A batch of the folder that was open before is of no use now.
    if (root != root_) return;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (!changes[i].dir) {
        if (isOwnWrite(changes[i], states[i].back())) continue;
        if (changes[i].kind == Change::Kind::renamed) ownWrites_.erase(changes[i].from);
      }
      batch.changes.push_back(std::move(changes[i]));
      for (FileState& state : states[i]) batch.files.push_back(std::move(state));
    }
    if (batch.changes.empty()) return;
    receivers = liveFollowers();
  }
  for (auto& follower : receivers) follower->deliver(batch);
}

std::vector<std::shared_ptr<FeedFollower>> ChangeFeed::liveFollowers() {
  std::vector<std::shared_ptr<FeedFollower>> live;
  std::erase_if(followers_, [&live](const std::weak_ptr<FeedFollower>& weak) {
    auto follower = weak.lock();
    if (!follower || follower->ended()) return true;
    live.push_back(std::move(follower));
    return false;
  });
  return live;
}

void ChangeFeed::recordOwnWrite(const std::string& absolutePath, const FileVersion& version) {
  std::lock_guard lock(mu_);
  if (root_.empty()) return;
  auto relative = nativepath::rel(root_, absolutePath);
  if (!relative || *relative == ".." ||
      relative->starts_with(".." + std::string(1, nativepath::sep))) {
    return;
  }
  std::string pagePath = std::move(*relative);
  std::replace(pagePath.begin(), pagePath.end(), nativepath::sep, '/');
  ownWrites_[std::move(pagePath)] = versionTag(version);
}

void ChangeFeed::tell(const std::string& root, std::string notice) {
  FeedBatch batch;
  std::vector<std::shared_ptr<FeedFollower>> receivers;
  {
    std::lock_guard lock(mu_);
    if (root != root_ || root.empty()) return;
    notice_ = notice;
    batch.notice = std::move(notice);
    receivers = liveFollowers();
  }
  for (auto& follower : receivers) follower->deliver(batch);
}

std::shared_ptr<FeedFollower> ChangeFeed::follow() {
  auto follower = std::make_shared<FeedFollower>(queueLimit_);
  std::lock_guard lock(mu_);
  // Streams come and go while nothing changes: what they left goes here too.
  std::erase_if(followers_, [](const std::weak_ptr<FeedFollower>& w) { return w.expired(); });
  followers_.push_back(follower);
  // A page that comes after the notice still learns how the folder is watched.
  if (!notice_.empty()) {
    FeedBatch first;
    first.notice = notice_;
    follower->deliver(first);
  }
  return follower;
}

std::size_t ChangeFeed::followers() {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(followers_.begin(), followers_.end(), [](const std::weak_ptr<FeedFollower>& w) {
        auto follower = w.lock();
        return follower && !follower->ended();
      }));
}

ChangeFeed& changeFeed() {
  // Event streams may still be read while the process ends.
  static ChangeFeed* feed = new ChangeFeed;
  return *feed;
}

}  // namespace twk
