// Watching the open folder: a thread that waits for the system's
// notifications, or looks at the folder now and then where there are none,
// and hands on in batches the changes of the tree that reconcile.cpp makes
// of them.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/places.h"
#include "platform/watch.h"
#include "workspace/internal.h"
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
        deliver(reconcile(root_, snapshot_, pending_));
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
    for (FsEvent& event : events) foldEvent(pending_, std::move(event));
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
  PendingEvents pending_;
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
