// What the benchmarks share: median wall times, and running a reference tool
// while counting the lines it prints.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace twk::bench {

// The median of a list of times.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The wall time of one call, in milliseconds.
inline double timeMs(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Median wall time in milliseconds of `runs` calls, after one warm-up call.
inline double medianMs(int runs, const std::function<void()>& f) {
  using Clock = std::chrono::steady_clock;
  f();
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

struct ToolRun {
  std::optional<long> lines;  // nullopt when it cannot run or ends with a status other than 0
  double cpuMs = 0;           // user and system time of the program
};

// Runs a program and counts the lines it prints.
inline ToolRun runTool(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  long lines = 0;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) lines += std::count(buf, buf + n, '\n');
  close(fds[0]);
  if (err != 0) return {};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ToolRun run;
  run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.lines = lines;
  return run;
}

// Runs a program and counts the lines it prints; nullopt when it cannot run
// or ends with a status other than 0.
inline std::optional<long> countLines(const std::vector<std::string>& argv) {
  return runTool(argv).lines;
}

}  // namespace twk::bench
