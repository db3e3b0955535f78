#include "desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace twk::test {

namespace {

bool onPath(const std::string& program) {
  auto found = runProcess({"sh", "-c", "command -v \"$0\"", program});
  return found && found->exitCode == 0;
}

pid_t spawn(std::vector<std::string> args, const posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + args.front());
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

bool desktopToolsInstalled() {
  for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "import", "convert"}) {
    if (!onPath(tool)) return false;
  }
  return true;
}

void Desktop::start() {
  // Xvfb picks a free display number and writes it to the pipe.
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  server_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                  &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;

  // The manager is ready once it has announced itself on the root window;
  // on a busy machine that can take a while. One that ends before that is
  // started again, twice at most, and the failure says what was seen.
  int starts = 0;
  auto startWindowManager = [&] {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    windowManager_ = spawn({"env", "DISPLAY=" + display_, "openbox", "--sm-disable"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ++starts;
  };
  startWindowManager();
  const bool announced = waitUntil(
      [&] {
        if (tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
            std::string::npos) {
          return true;
        }
        if (windowManager_ > 0 && waitpid(windowManager_, nullptr, WNOHANG) == windowManager_) {
          windowManager_ = -1;
          if (starts < 3) startWindowManager();
        }
        return false;
      },
      std::chrono::seconds(90));
  if (!announced) {
    const bool serverRuns = waitpid(server_, nullptr, WNOHANG) == 0;
    throw std::runtime_error("the window manager did not start (started " + std::to_string(starts) +
                             " times; the X server " + (serverRuns ? "runs" : "has ended") + ")");
  }
}

Desktop::Desktop() {
  try {
    start();
  } catch (...) {
    // The destructor does not run for a half-built desktop.
    stop(windowManager_);
    stop(server_);
    throw;
  }
}

Desktop::~Desktop() {
  stop(windowManager_);
  stop(server_);
}

std::string Desktop::tool(std::vector<std::string> argv) const {
  argv.insert(argv.begin(), {"env", "DISPLAY=" + display_});
  RunOptions options;
  options.timeout = std::chrono::seconds(20);
  auto run = runProcess(argv, options);
  if (!run || run->exitCode != 0) return "";
  std::string out = run->out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<std::string> Desktop::windows(const std::string& titlePattern) const {
  std::istringstream ids(tool({"xdotool", "search", "--onlyvisible", "--name", titlePattern}));
  std::vector<std::string> found;
  for (std::string id; std::getline(ids, id);) found.push_back(id);
  return found;
}

std::string Desktop::title(const std::string& window) const {
  return tool({"xdotool", "getwindowname", window});
}

void Desktop::keys(const std::string& keys) const { tool({"xdotool", "key", keys}); }

void Desktop::type(const std::string& text) const { tool({"xdotool", "type", text}); }

void Desktop::screenshot(const std::string& window, const std::string& file) const {
  tool({"import", "-window", window, file});
}

}  // namespace twk::test
