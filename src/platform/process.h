// Child processes, always started from an argument list and never through a
// shell, so no argument can change what runs.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace twk {

// The first program called `name` in the folders of the program search path,
// with the executable extensions the system tries there; a folder named
// relative to the current one is never searched. "" when there is none.
std::string findProgram(std::string_view name);

// Starts `argv[0]` (looked up on the program search path) with the rest as its
// arguments, standard input from the null device, and does not wait for it.
// The child is reaped in the background.
Result<void> startDetached(const std::vector<std::string>& argv);

struct RunOptions {
  // Killed (with everything it started) once this much time has passed; zero
  // means no limit.
  std::chrono::milliseconds timeout{0};
  // Killed as soon as a stop is requested.
  std::stop_token stop;
  // Receives standard output as it arrives, instead of collecting it.
  std::function<void(std::string_view)> onOutput;
};

struct RunResult {
  int exitCode = -1;      // the child's exit status; -1 when it was killed
  bool timedOut = false;  // killed at the time limit
  bool stopped = false;   // killed because a stop was requested
  std::string out;        // standard output, unless RunOptions::onOutput took it
  std::string err;        // standard error
};

// Runs `argv` to its end with standard input from the null device and both
// output streams captured. The run is over when the program ends: what it
// started and left running is killed then, and what they all wrote so far is
// kept. Fails only when the program cannot be started ("<program>: <system
// message>").
Result<RunResult> runProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace twk
