// What watching a large folder costs while nothing happens, with the
// system's notifications and with polling at its default interval, and how
// long a write takes to be reported. The cost of one pass is set against the
// cost of walking the tree once, measured in the same run.
//
//   watch_bench [seconds idle per mode, default 20]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/watch.h"
#include "workspace/internal.h"
#include "workspace/tree.h"
#include "workspace/watching.h"

namespace {

using namespace twk;
using Clock = std::chrono::steady_clock;

constexpr int folders = 1000;
constexpr int filesPerFolder = 20;

// Plain writes: a save's flush to disk for each of 20,000 files would take
// minutes and prove nothing here.
void generate(const std::string& root) {
  for (int f = 0; f < folders; ++f) {
    const std::string folder = nativepath::join(root, "dir" + std::to_string(f));
    (void)makeFolders(folder);
    for (int i = 0; i < filesPerFolder; ++i) {
      std::ofstream(nativepath::join(folder, "note" + std::to_string(i) + ".md"))
          << "# Nota " << i << "\n\nTexto.\n";
    }
  }
}

double cpuMs(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Waits for batches naming one path, as the page would.
class Arrivals {
 public:
  Watcher::OnChanges sink() {
    return [this](std::vector<Change> batch) {
      std::lock_guard lock(mu_);
      for (const Change& c : batch) seen_.push_back(c.path);
      arrived_.notify_all();
    };
  }
  bool waitFor(const std::string& path) {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::find(seen_.begin(), seen_.end(), path) != seen_.end();
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::string> seen_;
};

void measure(const char* name, const std::string& root, WatchOptions options, int idleSeconds) {
  Arrivals arrivals;
  auto watcher = watchFolder(root, options, arrivals.sink(), [](std::string) {});
  const auto cpuBefore = processCpuTime();
  const auto wallBefore = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double cpu = cpuMs(processCpuTime() - cpuBefore);
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - wallBefore).count();

  std::vector<double> latencies;
  for (int i = 0; i < 5; ++i) {
    const std::string rel = "dir" + std::to_string(i * 97) + "/fresh" + std::to_string(i) + ".md";
    const auto start = Clock::now();
    (void)saveFile(nativepath::join(root, rel), "nuevo\n");
    if (!arrivals.waitFor(rel)) {
      std::printf("%s: a write was never reported\n", name);
      return;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  watcher.reset();
  std::sort(latencies.begin(), latencies.end());
  std::printf("%-9s idle CPU %6.3f %% of one core over %d s; write to batch: median %.0f ms\n",
              name, 100.0 * cpu / wall, idleSeconds, latencies[latencies.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  auto root = makeTempFolder("tarnwick-watch-bench");
  if (!root) {
    std::fprintf(stderr, "%s\n", root.error().c_str());
    return 1;
  }
  generate(*root);

  // One pass of polling set against one walk of the tree, the walk a
  // refresh of the page costs anyway.
  auto start = processCpuTime();
  auto tree = buildTree(*root, ".");
  const double walk = cpuMs(processCpuTime() - start);
  start = processCpuTime();
  auto snapshot = snapshotOf(*root);
  const double pass = cpuMs(processCpuTime() - start);
  std::printf("%d files: one pass %.1f ms CPU, one tree walk %.1f ms CPU, pass/walk %.2f\n",
              folders * filesPerFolder, pass, walk, pass / walk);
  std::printf("polling waits at least 50 x the pass: %.0f ms (2 %% of a core), default 2000 ms\n",
              50 * pass);

  measure("inotify", *root, WatchOptions{}, idleSeconds);
  WatchOptions polled;
  polled.poll = true;
  measure("polling", *root, polled, idleSeconds);
  removeTree(*root);
  return tree && snapshot ? 0 : 1;
}
