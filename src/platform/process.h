// Processes: what this one runs as, and child processes, always started from
// an argument list and never through a shell, so no argument can change what
// runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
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

// What `PipedChild::receive` brought.
struct Received {
  enum class Kind {
    message,   // a whole message, in `message`
    timedOut,  // the deadline passed first
    stopped,   // a stop was requested first
    ended,     // the child ended, or closed its end, before another message
  };
  Kind kind = Kind::message;
  std::string message;  // without its NUL byte
};

// A child process that talks in messages over two pipes of its own: it reads
// ours from its descriptor 3 and writes its own to its descriptor 4 (on
// Windows the C runtime's descriptors 3 and 4, handed over the way that
// runtime takes them from its parent), each message ended by a NUL byte.
// Whatever passes there never shows on a command line, which every user of
// the machine may read. The child inherits nothing else of ours: standard
// input is the null device, standard output and error go to a file.
class PipedChild {
 public:
  // Starts `argv` (looked up as `runProcess` does) with its output in the
  // file `output`, made anew. Fails only when it cannot be started.
  static Result<PipedChild> start(const std::vector<std::string>& argv, const std::string& output);

  PipedChild(PipedChild&&) noexcept;
  PipedChild& operator=(PipedChild&&) noexcept;
  // Closes the pipes and kills the child with everything it started.
  ~PipedChild();

  // Sends `message` and its NUL byte. Fails once the child no longer reads,
  // or when it has not taken the message by `deadline`.
  Result<void> send(std::string_view message, std::chrono::steady_clock::time_point deadline);
  // The next message, waiting until `deadline` or a stop at most.
  Received receive(std::chrono::steady_clock::time_point deadline, const std::stop_token& stop);
  // Waits until `deadline` at most for the child to end by itself, then
  // kills it and everything it started, and returns its exit status as
  // `RunResult::exitCode` gives it.
  int finish(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  explicit PipedChild(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Kills every child process `runProcess` or `PipedChild` started that is
// still running, with everything it started. For a process about to end
// without unwinding (std::_Exit), which would leave them running otherwise.
// Safe to call from a signal handler.
void endChildProcesses();

// From now on, when this process is told to stop (Ctrl+C, a request to
// terminate, its terminal gone), its child processes end first, then it
// stops as told.
void endChildProcessesOnStop();

// The Windows command line that the system's own splitting (CommandLineToArgvW,
// and the C runtime's) turns back into exactly `argv`: an argument that is
// empty or holds a space, tab or quote is quoted, and backslashes are doubled
// where they come before a quote. The same on every host, so it is tested
// anywhere.
std::string windowsCommandLine(const std::vector<std::string>& argv);

}  // namespace twk
