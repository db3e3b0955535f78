#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/posix/syscalls.h"
#include "platform/text.h"

extern char** environ;

namespace twk {

namespace {

struct Pipe {
  sys::FileHandle read, write;
};

Result<Pipe> makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  return Pipe{sys::FileHandle(fds[0]), sys::FileHandle(fds[1])};
}

std::vector<char*> argvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawns the child in a process group of its own, so a kill reaches whatever
// it started too.
Result<pid_t> spawn(const std::vector<std::string>& argv, int out, int err, bool ownGroup) {
  if (argv.empty()) return fail("no hay programa que ejecutar");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (ownGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = 0;
  auto args = argvPointers(argv);
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(argv[0] + ": " + std::strerror(rc));
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads what is there; false at the end of the stream.
bool drain(int fd, const std::function<void(std::string_view)>& sink) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      sink(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

}  // namespace

bool runningAsRoot() { return geteuid() == 0; }

std::string findProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty()) return "";
  std::string_view folders(path);
  while (true) {
    auto colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    // An empty entry, like any relative one, means a folder below the current
    // one: whatever happens to lie there must not be run.
    if (folder.starts_with('/')) {
      std::string candidate = std::string(folder) + "/" + std::string(name);
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return "";
    folders.remove_prefix(colon + 1);
  }
}

std::vector<std::string> openCommand(const std::string& target) { return {"xdg-open", target}; }

// The default program of a file is some other program, except for a desktop
// entry, which some desktops' openers launch.
bool startsAsProgram(const std::string& path) {
  std::string_view name(path);
  constexpr std::string_view entry = ".desktop";
  return name.size() >= entry.size() &&
         equalFoldAscii(name.substr(name.size() - entry.size()), entry);
}

Result<void> startDetached(const std::vector<std::string>& argv) {
  auto pid = spawn(argv, -1, -1, false);
  if (!pid) return std::move(pid).takeError();
  std::thread([p = *pid] { waitExit(p); }).detach();
  return {};
}

Result<RunResult> runProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  auto outPipe = makePipe();
  if (!outPipe) return std::move(outPipe).takeError();
  auto errPipe = makePipe();
  if (!errPipe) return std::move(errPipe).takeError();
  // Wakes the wait below the moment a stop is requested.
  sys::FileHandle wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail(std::string("eventfd: ") + std::strerror(errno));

  auto pid = spawn(argv, outPipe->write.get(), errPipe->write.get(), true);
  if (!pid) return std::move(pid).takeError();
  outPipe->write.reset();
  errPipe->write.reset();
  fcntl(outPipe->read.get(), F_SETFL, O_NONBLOCK);
  fcntl(errPipe->read.get(), F_SETFL, O_NONBLOCK);

  std::stop_callback onStop(options.stop, [&] {
    std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  });

  RunResult result;
  auto outSink = options.onOutput ? options.onOutput
                                  : std::function<void(std::string_view)>(
                                        [&](std::string_view s) { result.out.append(s); });
  auto errSink = [&](std::string_view s) { result.err.append(s); };
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // Readable once the child has ended, even while something it started still
  // holds its output open: a browser that crashed leaves its helpers behind.
  // Without it (an old kernel) the run ends when the output does.
  sys::FileHandle ended(static_cast<int>(syscall(SYS_pidfd_open, *pid, 0)));
  bool outOpen = true, errOpen = true, killed = false, groupGone = false;
  std::chrono::steady_clock::time_point giveUp;
  // Safe after the child has ended too: it is reaped only below, so its
  // group's id cannot have passed to another group meanwhile.
  auto endGroup = [&] {
    if (groupGone) return;
    kill(-*pid, SIGKILL);
    groupGone = true;
    giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  };
  auto killGroup = [&] {
    killed = true;
    endGroup();
  };

  // Something the child started outside its group may keep the pipes open
  // after the kill; stop reading a little later whatever happens.
  while (outOpen || errOpen) {
    int waitMs = -1;
    if (groupGone) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          giveUp - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      waitMs = static_cast<int>(left.count()) + 1;
    } else if (options.timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timedOut = true;
        killGroup();
      } else {
        waitMs = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
      }
    }
    pollfd fds[4] = {{outOpen ? outPipe->read.get() : -1, POLLIN, 0},
                     {errOpen ? errPipe->read.get() : -1, POLLIN, 0},
                     {groupGone ? -1 : wake.get(), POLLIN, 0},
                     {groupGone ? -1 : ended.get(), POLLIN, 0}};
    if (poll(fds, 4, waitMs) < 0 && errno != EINTR) break;
    if (fds[2].revents) {
      result.stopped = !result.timedOut;
      killGroup();
    }
    // What the child left running goes with it; its output so far is still read.
    if (fds[3].revents) endGroup();
    if (fds[0].revents) outOpen = drain(outPipe->read.get(), outSink);
    if (fds[1].revents) errOpen = drain(errPipe->read.get(), errSink);
  }
  // A child that closed its output early may still be running: the limits
  // hold until it has ended.
  auto running = [&] {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  };
  while (!killed && running() && (options.timeout.count() > 0 || options.stop.stop_possible())) {
    if (options.stop.stop_requested()) {
      result.stopped = true;
      killGroup();
    } else if (options.timeout.count() > 0 && std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      killGroup();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  int code = waitExit(*pid);
  result.exitCode = killed ? -1 : code;
  return result;
}

}  // namespace twk
