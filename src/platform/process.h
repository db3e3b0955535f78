// Processes: what this one runs as, and child processes, always started from
// an argument list and never through a shell, so no argument can change what
// runs.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace twk {

// Whether this process runs as the superuser of a POSIX system (effective
// user id 0). Never on Windows, which has no such user: an administrator is
// an account like any other there, with more rights.
bool runningAsRoot();

// The first program called `name` in the folders of the program search path,
// with the executable extensions the system tries there; a folder named
// relative to the current one is never searched. "" when there is none.
std::string findProgram(std::string_view name);

// Starts `argv[0]` (looked up on the program search path) with the rest as its
// arguments, standard input from the null device, and does not wait for it.
// The child is reaped in the background.
Result<void> startDetached(const std::vector<std::string>& argv);

// The command that opens `target`, an address or a file, with the user's
// default program for it.
std::vector<std::string> openCommand(const std::string& target);

// Opens an address or a file with the user's default program; failures to
// start it are ignored.
void openBrowser(const std::string& target);

// Whether opening the file at `path` with its default program would start
// it as a program of its own (an executable, a script, a shortcut or a
// launcher) rather than show it in one: on Windows, the types the system
// itself marks as dangerous; elsewhere, desktop entries.
bool startsAsProgram(const std::string& path);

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
  // The child's exit status. A killed child has none on POSIX systems (-1);
  // on Windows it is ended with status 1.
  int exitCode = -1;
  bool timedOut = false;  // killed at the time limit
  bool stopped = false;   // killed because a stop was requested
  std::string out;        // standard output, unless RunOptions::onOutput took it
  std::string err;        // standard error
};

// Runs `argv` to its end with standard input from the null device and both
// output streams captured. The run is over when the program ends: what it
// started and left running is killed then, and what they all wrote so far is
// kept. Fails only when the program cannot be started ("<program>: <system
// message>"). On Windows a batch file (.bat, .cmd) is never started, here or
// by `startDetached`: cmd.exe would read its arguments by rules of its own,
// where a quoted argument can still run commands.
Result<RunResult> runProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// The Windows command line that the system's own splitting (CommandLineToArgvW,
// and the C runtime's) turns back into exactly `argv`: an argument that is
// empty or holds a space, tab or quote is quoted, and backslashes are doubled
// where they come before a quote. The same on every host, so it is tested
// anywhere.
std::string windowsCommandLine(const std::vector<std::string>& argv);

}  // namespace twk
