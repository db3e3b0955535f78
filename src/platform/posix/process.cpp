#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/posix/internal_syscalls.h"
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

// Process groups of the children still running, so that a process about to
// end can take them along. A fixed table of atomics, as a signal handler
// reads it; a child beyond it is not ended that way, though a browser still
// ends when its pipe closes with this process.
std::atomic<pid_t> liveGroups[256];

void rememberGroup(pid_t group) {
  for (auto& slot : liveGroups) {
    pid_t none = 0;
    if (slot.compare_exchange_strong(none, group)) return;
  }
}

// Called before the group's leader is reaped, while its id cannot yet pass
// to another group.
void forgetGroup(pid_t group) {
  for (auto& slot : liveGroups) {
    pid_t held = group;
    if (slot.compare_exchange_strong(held, 0)) return;
  }
}

// A descriptor of ours the child gets under another number.
struct Handed {
  int ours;
  int theirs;
};

// Spawns the child, in a process group of its own when asked (so a kill
// reaches whatever it started too), with the null device as its standard
// input and the descriptors in `handed`; standard output and error go to
// `output` when named. Nothing else of ours passes to it, whether or not it
// was opened close-on-exec: a library's socket must not outlive us in a
// child, holding our port.
Result<pid_t> spawn(const std::vector<std::string>& argv, const std::vector<Handed>& handed,
                    const char* output, bool ownGroup) {
  if (argv.empty()) return fail("no hay programa que ejecutar");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  int firstFree = 3;
  for (const Handed& h : handed) {
    posix_spawn_file_actions_adddup2(&actions, h.ours, h.theirs);
    firstFree = std::max(firstFree, h.theirs + 1);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, firstFree);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A stop that came between the start and the group being remembered
  // would leave the child running: stops wait until then, and the child
  // starts with the mask this thread had.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  posix_spawnattr_setsigmask(&attr, &before);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = 0;
  auto args = argvPointers(argv);
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  if (rc == 0 && ownGroup) rememberGroup(pid);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
  auto pid = spawn(argv, {}, nullptr, false);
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

  auto pid = spawn(argv, {{outPipe->write.get(), 1}, {errPipe->write.get(), 2}}, nullptr, true);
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
  forgetGroup(*pid);
  int code = waitExit(*pid);
  result.exitCode = killed ? -1 : code;
  return result;
}

// ---- Children that talk in messages ----

struct PipedChild::Impl {
  pid_t pid = -1;
  sys::FileHandle toChild;    // what the child reads on its descriptor 3
  sys::FileHandle fromChild;  // what it writes on its descriptor 4
  sys::FileHandle ended;      // readable once the child has ended
  sys::FileHandle wake;       // readable once a stop is requested
  std::string pending;        // what came after the last whole message
  bool closed = false;        // nothing more can come
  bool reaped = false;
  int exitCode = -1;

  ~Impl() {
    // The browser ends when its pipe closes; the kill is for whatever does not.
    toChild.reset();
    fromChild.reset();
    if (pid > 0 && !reaped) reap();
  }

  // Safe while the child is not reaped: its group's id is still its own.
  void reap() {
    kill(-pid, SIGKILL);
    forgetGroup(pid);
    exitCode = waitExit(pid);
    reaped = true;
  }

  bool running() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }
};

namespace {

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 1 << 30));
}

// A copy of `fd` numbered 5 or above, so that handing the copies over as 3
// and 4 can never overwrite one with the other.
sys::FileHandle aboveChannel(int fd) { return sys::FileHandle(fcntl(fd, F_DUPFD_CLOEXEC, 5)); }

}  // namespace

PipedChild::PipedChild(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipedChild::PipedChild(PipedChild&&) noexcept = default;
PipedChild& PipedChild::operator=(PipedChild&&) noexcept = default;
PipedChild::~PipedChild() = default;

Result<PipedChild> PipedChild::start(const std::vector<std::string>& argv,
                                     const std::string& output) {
  auto toChild = makePipe();
  if (!toChild) return std::move(toChild).takeError();
  auto fromChild = makePipe();
  if (!fromChild) return std::move(fromChild).takeError();
  sys::FileHandle theirRead = aboveChannel(toChild->read.get());
  sys::FileHandle theirWrite = aboveChannel(fromChild->write.get());
  if (!theirRead || !theirWrite) return fail(std::string("fcntl: ") + std::strerror(errno));
  auto impl = std::make_unique<Impl>();
  impl->wake = sys::FileHandle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake) return fail(std::string("eventfd: ") + std::strerror(errno));

  auto pid = spawn(argv, {{theirRead.get(), 3}, {theirWrite.get(), 4}}, output.c_str(), true);
  if (!pid) return std::move(pid).takeError();
  impl->pid = *pid;
  impl->toChild = std::move(toChild->write);
  impl->fromChild = std::move(fromChild->read);
  fcntl(impl->toChild.get(), F_SETFL, O_NONBLOCK);
  fcntl(impl->fromChild.get(), F_SETFL, O_NONBLOCK);
  // Without it (an old kernel) the child's end shows only when its pipe closes.
  impl->ended = sys::FileHandle(static_cast<int>(syscall(SYS_pidfd_open, *pid, 0)));
  return PipedChild(std::move(impl));
}

Result<void> PipedChild::send(std::string_view message,
                              std::chrono::steady_clock::time_point deadline) {
  Impl& c = *impl_;
  std::string bytes(message);
  bytes += '\0';
  // Writing to a child that has gone raises SIGPIPE, which ends a process
  // that does not ignore it: the signal waits while this thread writes, and
  // one it raised is taken back.
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    ssize_t n = ::write(c.toChild.get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      // A child that reads nothing more must not hold us past the deadline.
      pollfd fds[2] = {{c.toChild.get(), POLLOUT, 0}, {c.ended.get(), POLLIN, 0}};
      int ready = poll(fds, 2, millisecondsUntil(deadline));
      if (ready == 0) error = ETIMEDOUT;
      if (ready > 0 && fds[1].revents && !fds[0].revents) error = EPIPE;
    } else if (n < 0 && errno != EINTR) {
      error = errno;
    }
  }
  if (error == EPIPE) {
    timespec now{};
    sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (error != 0) return fail(std::string("write: ") + std::strerror(error));
  return {};
}

Received PipedChild::receive(std::chrono::steady_clock::time_point deadline,
                             const std::stop_token& stop) {
  Impl& c = *impl_;
  std::stop_callback onStop(stop, [&c] {
    std::uint64_t one = 1;
    (void)!::write(c.wake.get(), &one, sizeof one);
  });
  auto append = [&c](std::string_view bytes) { c.pending.append(bytes); };
  while (true) {
    if (auto nul = c.pending.find('\0'); nul != std::string::npos) {
      Received got{Received::Kind::message, c.pending.substr(0, nul)};
      c.pending.erase(0, nul + 1);
      return got;
    }
    if (c.closed) return {Received::Kind::ended, ""};
    if (stop.stop_requested()) return {Received::Kind::stopped, ""};
    if (std::chrono::steady_clock::now() >= deadline) return {Received::Kind::timedOut, ""};
    pollfd fds[3] = {
        {c.fromChild.get(), POLLIN, 0}, {c.wake.get(), POLLIN, 0}, {c.ended.get(), POLLIN, 0}};
    if (poll(fds, 3, millisecondsUntil(deadline)) < 0 && errno != EINTR) {
      c.closed = true;
      continue;
    }
    if (fds[0].revents) c.closed = !drain(c.fromChild.get(), append);
    // Something the child left running may hold the pipe open: once the
    // child has ended, what it wrote before is all there is.
    if (fds[2].revents) {
      drain(c.fromChild.get(), append);
      c.closed = true;
    }
  }
}

int PipedChild::finish(std::chrono::steady_clock::time_point deadline) {
  Impl& c = *impl_;
  while (!c.reaped && c.running() && std::chrono::steady_clock::now() < deadline) {
    pollfd ended{c.ended.get(), POLLIN, 0};
    poll(&ended, 1, std::min(millisecondsUntil(deadline), 50));
  }
  if (!c.reaped) c.reap();
  return c.exitCode;
}

void endChildProcesses() {
  for (auto& slot : liveGroups) {
    if (pid_t group = slot.load(); group > 0) kill(-group, SIGKILL);
  }
}

namespace {

void endChildrenAndStop(int signal) {
  endChildProcesses();
  // The handler was reset on entry: the signal, raised again, does what it
  // would have done without us once this returns.
  raise(signal);
}

}  // namespace

void endChildProcessesOnStop() {
  struct sigaction stop {};
  stop.sa_handler = endChildrenAndStop;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    // A signal ignored on purpose (nohup) stays ignored.
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &stop, nullptr);
  }
}

}  // namespace twk
