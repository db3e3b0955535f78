// The threads that run the server's handlers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "http/internal.h"
#include "platform/memory.h"

namespace twk {

namespace {

// The threads `runOnWorker` hands jobs to.
class WorkerPool {
 public:
  bool run(WorkerJob job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() <= idle_) {
      cv_.notify_one();
      return true;
    }
    try {
      std::thread thread([this] { work(); });
      started_.emplace(thread.get_id(), std::move(thread));
    } catch (const std::system_error&) {
      jobs_.pop_back();
      return false;
    }
    // Counted free at once: the thread may start only after a burst of
    // further jobs, which must not start threads of their own for it.
    ++threads_;
    ++idle_;
    return true;
  }

 private:
  static constexpr auto kIdleLife = std::chrono::seconds(30);
  // How long every thread must have been idle before the memory the last
  // jobs used goes back to the system; a user at work never pays for it.
  static constexpr auto kQuiet = std::chrono::seconds(1);

  void work() {
    std::unique_lock lock(mu_);
    bool releaseWhenQuiet = false;
    while (true) {
      bool got = cv_.wait_for(lock, releaseWhenQuiet ? kQuiet : kIdleLife,
                              [this] { return !jobs_.empty(); });
      if (!got && !releaseWhenQuiet) break;
      if (!got) {
        releaseWhenQuiet = false;
        if (idle_ == threads_) {
          lock.unlock();
          releaseFreeMemory();
          lock.lock();
        }
        continue;
      }
      --idle_;
      WorkerJob job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      std::function<void()> then = job();
      job = nullptr;
      // Free from here on, without waiting for the lock: the io thread may
      // hold it to place the very next request.
      ++idle_;
      if (then) then();
      then = nullptr;
      lock.lock();
      releaseWhenQuiet = idle_ == threads_;
    }
    --idle_;
    --threads_;
    // No thread is ever detached: on Windows, a thread that starts while a
    // detached one is ending can hang for good in the threads library. Each
    // thread that ends joins the one that ended before it instead, so that
    // at most one is left to join.
    std::thread self = std::move(started_.extract(std::this_thread::get_id()).mapped());
    std::thread previous = std::exchange(ended_, std::move(self));
    lock.unlock();
    if (previous.joinable()) previous.join();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<WorkerJob> jobs_;
  // Threads waiting for a job or about to look for one; changed under `mu_`
  // except when a job ends.
  std::atomic<std::size_t> idle_ = 0;
  std::size_t threads_ = 0;
  std::map<std::thread::id, std::thread> started_;
  std::thread ended_;
};

// Workers may outlive any one listener, so the pool lives as long as the
// process.
WorkerPool& workers() {
  static WorkerPool* pool = new WorkerPool;
  return *pool;
}

}  // namespace

bool runOnWorker(WorkerJob job) { return workers().run(std::move(job)); }

}  // namespace twk
