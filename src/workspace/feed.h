// Following the open folder: its changes fanned out to every event stream,
// without the program's own writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "workspace/watching.h"

namespace twk {

// What a file touched by a batch of changes is now.
struct FileState {
  std::string path;     // page-relative, "/" separators
  std::string version;  // its `versionTag`; "" when deleted
  bool deleted = false;
};

// One batch of changes as a follower of the feed receives it, with the state
// of each file the changes touched (a rename touches two), in order.
struct FeedBatch {
  std::vector<Change> changes;
  std::vector<FileState> files;
  // A sentence for the user about how the folder is watched; a batch that
  // holds one holds nothing else.
  std::string notice;
};

// One reader of the feed: a queue of batches of its own, bounded so that a
// reader that falls far behind costs no more memory; it is ended instead.
// Reading never waits: a reader asks to be woken when there is something,
// and holds no thread meanwhile.
class FeedFollower {
 public:
  explicit FeedFollower(std::size_t limit) : limit_(limit) {}

  enum class Next : std::uint8_t { batch, idle, ended };
  // The next batch into `out`: `idle` when none is queued, `ended` once the
  // follower has ended (for good).
  Next next(FeedBatch& out);
  // Calls `wake` once, from whichever thread, as soon as a batch is queued or
  // the follower ends; at once when either holds already. A later call
  // replaces a `wake` not called yet.
  void whenReady(std::function<void()> wake);
  // Ends the follower from any thread, waking its reader. Once it returns, no
  // `wake` of this follower runs any more, so whatever a wake reaches may go.
  void end();
  bool ended() const;

 private:
  friend class ChangeFeed;
  // Queues a batch, or ends the follower when its queue is full.
  void deliver(const FeedBatch& batch);
  // Calls the waiting `wake`, if any; under `mu_`.
  void wakeReader();

  const std::size_t limit_;
  mutable std::mutex mu_;
  std::function<void()> wake_;
  std::deque<FeedBatch> queue_;
  bool ended_ = false;
};

// Fans the watcher's batches of changes out to every follower (each event
// stream), leaving out the program's own writes: a `created` or `changed`
// file whose version is still the one the program wrote is not reported.
class ChangeFeed {
 public:
  // How many batches a follower may have waiting before it is ended.
  static constexpr std::size_t kQueueLimit = 256;
  explicit ChangeFeed(std::size_t queueLimit = kQueueLimit) : queueLimit_(queueLimit) {}

  // Ends every follower and forgets the recorded writes: the feed now
  // follows `root` (a clean absolute folder path; "" for none).
  void reset(std::string root);
  // Hands a batch to every follower, with the files' current versions;
  // called on the watcher's thread. A batch left empty reaches no one.
  void publish(std::vector<Change> changes);
  // Records that the program itself just wrote the file at `absolutePath`,
  // leaving it at `version`. Paths outside the root are ignored.
  void recordOwnWrite(const std::string& absolutePath, const FileVersion& version);
  // Hands the watcher's notice about `root` to every follower, and keeps it
  // for those that come later, until the next reset. A notice about another
  // root than the feed's reaches no one.
  void tell(const std::string& root, std::string notice);
  // A new follower of every batch published from now on, until the next
  // reset, starting with the root's latest notice if there was one. It stops
  // receiving once dropped.
  std::shared_ptr<FeedFollower> follow();
  // How many followers are still fed: neither ended nor dropped.
  std::size_t followers();

 private:
  FileState stateOf(const std::string& root, const std::string& pagePath);
  // Whether a change is the echo of the program's own write; called under `mu_`.
  bool isOwnWrite(const Change& change, const FileState& now);

  const std::size_t queueLimit_;
  std::mutex mu_;
  std::string root_;
  std::map<std::string, std::string> ownWrites_;  // page path → version written
  std::string notice_;                            // the root's latest notice
  std::vector<std::weak_ptr<FeedFollower>> followers_;

  // The followers still fed, with those gone or ended forgotten; under mu_.
  std::vector<std::shared_ptr<FeedFollower>> liveFollowers();
};

// The program's feed, reset whenever the root is replaced.
ChangeFeed& changeFeed();

// While an object of this class lives, the open folder is watched: the root
// now and each one that replaces it, feeding `changeFeed()`. Only one lives
// at a time; the program's entry holds it, so that watching ends before the
// process does.
class RootWatching {
 public:
  explicit RootWatching(Watcher::OnNotice onNotice);
  ~RootWatching();
  RootWatching(const RootWatching&) = delete;
  RootWatching& operator=(const RootWatching&) = delete;

 private:
  Watcher::OnNotice onNotice_;
};

}  // namespace twk
