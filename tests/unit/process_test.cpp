// The process runner, driving the system's own shell: sh, or cmd.exe on
// Windows. Each case asks the same of both through a table of commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <fstream>
#include <map>

#include "pdf/pdf.h"
#include "platform/win32/win32.h"
#endif

namespace twk {
namespace {

using Argv = std::vector<std::string>;

struct LeavesOneRunning {
  Argv argv;  // prints "before", starts something that holds the output open, ends
  int exitCode;
};

// What each case runs here, and what the system answers.
struct Commands {
  // What ends a line the shell prints.
  std::string newline;
  // Prints "out" to standard output and "err" to standard error; status 3.
  Argv printBoth;
  // Shows what standard input holds: `inputShown` when that is nothing, with
  // the status `inputShownExitCode` where it is known.
  Argv showInput;
  std::string inputShown;
  std::optional<int> inputShownExitCode;
  // Runs until killed, printing nothing; the second with a child of its own
  // that holds the output open.
  Argv forever;
  Argv foreverWithChild;
  // Prints "ready", then runs until killed.
  Argv readyThenForever;
  std::vector<LeavesOneRunning> leaveOneRunning;
  // The status of a child killed at a limit or a stop.
  int killedExitCode;
  // The system's text for a program that is not there.
  std::string missingProgramError;
};

#ifdef _WIN32
// Runs forever without a console of its own and without reading input.
constexpr const char* forever = "for /L %i in (0,0,1) do @rem";

const Commands& commands() {
  static const Commands windows = {
      .newline = "\r\n",
      .printBoth = {"cmd.exe", "/c", "echo out& echo err>&2& exit 3"},
      // With no input at all, "set /p" leaves the variable unset.
      .showInput = {"cmd.exe", "/v:on", "/c", "set /p x=& echo [!x!]"},
      .inputShown = "[!x!]\r\n",
      .inputShownExitCode = std::nullopt,
      .forever = {"cmd.exe", "/c", forever},
      .foreverWithChild = {"cmd.exe", "/c",
                           std::string("start /b cmd /c \"") + forever + "\"& " + forever},
      .readyThenForever = {"cmd.exe", "/c", std::string("echo ready& ") + forever},
      .leaveOneRunning = {{{"cmd.exe", "/c",
                            std::string("echo before& start /b cmd /c \"") + forever +
                                "\"& exit 4"},
                           4}},
      // What is left in the job is ended with status 1, as a killed process
      // on Windows has.
      .killedExitCode = 1,
      .missingProgramError = win32::systemMessage(ERROR_FILE_NOT_FOUND),
  };
  return windows;
}
#else
const Commands& commands() {
  static const Commands posix = {
      .newline = "\n",
      .printBoth = {"sh", "-c", "echo out; echo err >&2; exit 3"},
      .showInput = {"cat"},
      .inputShown = "",
      .inputShownExitCode = 0,
      .forever = {"sleep", "60"},
      // The background sleep holds the output open: only killing the whole
      // group ends the run.
      .foreverWithChild = {"sh", "-c", "sleep 60 & sleep 60"},
      .readyThenForever = {"sh", "-c", "echo ready; sleep 60"},
      .leaveOneRunning = {{{"sh", "-c", "echo before; sleep 60 & exit 4"}, 4},
                          {{"sh", "-c", "echo before; sleep 60 & kill -KILL $$"}, -1}},
      // A killed child has no exit status.
      .killedExitCode = -1,
      .missingProgramError = "No such file or directory",
  };
  return posix;
}
#endif

TEST(RunProcess, CapturesBothStreamsAndTheExitStatus) {
  const Commands& c = commands();
  auto r = runProcess(c.printBoth);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "out" + c.newline);
  EXPECT_EQ(r->err, "err" + c.newline);
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->timedOut);
  EXPECT_FALSE(r->stopped);
}

TEST(RunProcess, StandardInputIsTheNullDevice) {
  const Commands& c = commands();
  auto r = runProcess(c.showInput);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, c.inputShown);
  if (c.inputShownExitCode) {
    EXPECT_EQ(r->exitCode, *c.inputShownExitCode);
  }
}

TEST(RunProcess, MissingProgramIsAnError) {
  auto r = runProcess({"tarnwick-no-such-program"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tarnwick-no-such-program: " + commands().missingProgramError);
}

TEST(RunProcess, TimeLimitKillsTheChildAndWhatItStarted) {
  const Commands& c = commands();
  RunOptions options;
  options.timeout = std::chrono::milliseconds(300);
  auto r = runProcess(c.foreverWithChild, options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timedOut);
  EXPECT_FALSE(r->stopped);
  EXPECT_EQ(r->exitCode, c.killedExitCode);
}

// A crashed browser leaves its helpers behind, holding the output open: the
// run must end with the browser, not wait for them until the limit.
TEST(RunProcess, EndsWithTheChildWhatItLeftRunningIsKilled) {
  const Commands& c = commands();
  for (const auto& leaves : c.leaveOneRunning) {
    SCOPED_TRACE(leaves.argv.back());
    RunOptions options;
    options.timeout = std::chrono::seconds(60);
    auto r = runProcess(leaves.argv, options);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->timedOut);
    EXPECT_EQ(r->exitCode, leaves.exitCode);
    EXPECT_EQ(r->out, "before" + c.newline);
  }
}

TEST(RunProcess, StopRequestKillsTheChild) {
  const Commands& c = commands();
  std::stop_source source;
  RunOptions options;
  options.stop = source.get_token();
  std::string seen;
  // Stop once the child's whole line is in, so the stop can come neither
  // before the child runs nor between the word and its line end, which may
  // arrive apart.
  options.onOutput = [&](std::string_view chunk) {
    seen.append(chunk);
    if (seen.find("ready" + c.newline) != std::string::npos) source.request_stop();
  };
  auto r = runProcess(c.readyThenForever, options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->stopped);
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->exitCode, c.killedExitCode);
  EXPECT_EQ(r->out, "");  // it went to onOutput
  EXPECT_EQ(seen, "ready" + c.newline);
}

TEST(RunProcess, AlreadyStoppedNeverLetsTheChildRun) {
  std::stop_source source;
  source.request_stop();
  RunOptions options;
  options.stop = source.get_token();
  auto r = runProcess(commands().forever, options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->stopped);
}

// ---- Children that talk in messages ----

// The echo child (tests/support/channel_echo.cpp), with its output in a
// file of its own that goes with this value.
class Echo {
 public:
  Echo() : log_(logPath()) {
    auto started = PipedChild::start({program()}, log_.string());
    if (started) {
      child_.emplace(std::move(*started));
    } else {
      error_ = started.error();
    }
  }
  ~Echo() {
    child_.reset();
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
  }
  PipedChild* operator->() { return &*child_; }
  bool started() const { return child_.has_value(); }
  const std::string& error() const { return error_; }

 private:
  static std::string program() {
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return (std::filesystem::path(self).parent_path() / "tarnwick_channel_echo.exe").string();
#else
    return TARNWICK_CHANNEL_ECHO;
#endif
  }
  static std::filesystem::path logPath() {
    std::random_device random;
    return std::filesystem::temp_directory_path() /
           ("tarnwick-echo-" + std::to_string(random()) + ".log");
  }

  std::filesystem::path log_;
  std::optional<PipedChild> child_;
  std::string error_;
};

auto soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

TEST(PipedChild, MessagesGoBothWaysWholeAndInOrder) {
  Echo echo;
  ASSERT_TRUE(echo.started()) << echo.error();
  // Large enough to arrive in pieces; sent before any is read.
  const std::string large(300000, 'x');
  const std::vector<std::string> messages = {"uno", "", large, "{\"a\":1}"};
  for (const std::string& m : messages) {
    ASSERT_TRUE(echo->send(m, soon()));
  }
  for (const std::string& m : messages) {
    Received got = echo->receive(soon(), {});
    ASSERT_EQ(got.kind, Received::Kind::message);
    EXPECT_EQ(got.message.size(), m.size());
    EXPECT_EQ(got.message, m);
  }
  ASSERT_TRUE(echo->send("exit 3", soon()));
  EXPECT_EQ(echo->receive(soon(), {}).kind, Received::Kind::ended);
  EXPECT_EQ(echo->finish(soon()), 3);
}

TEST(PipedChild, AWaitEndsAtItsDeadlineOrAStop) {
  Echo echo;
  ASSERT_TRUE(echo.started()) << echo.error();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(echo->receive(start + std::chrono::milliseconds(200), {}).kind,
            Received::Kind::timedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

  std::stop_source source;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    source.request_stop();
  });
  EXPECT_EQ(echo->receive(soon(), source.get_token()).kind, Received::Kind::stopped);
  stopper.join();
  // The child still talks after either.
  ASSERT_TRUE(echo->send("sigue", soon()));
  EXPECT_EQ(echo->receive(soon(), {}).message, "sigue");
}

TEST(PipedChild, MissingProgramIsAnError) {
  auto r =
      PipedChild::start({"tarnwick-no-such-program"},
                        (std::filesystem::temp_directory_path() / "tarnwick-none.log").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tarnwick-no-such-program: " + commands().missingProgramError);
}

#ifndef _WIN32
// What follows needs what cmd.exe cannot do: print its arguments as given,
// close its own output.

TEST(RunProcess, ArgumentsReachTheChildUnchanged) {
  auto r = runProcess({"printf", "%s|", "a b", "$HOME", "; rm -rf x", "-e"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "a b|$HOME|; rm -rf x|-e|");
}

// A descriptor of ours, opened without close-on-exec as a library may open
// one, reaches no child: the echo child holds its pipes and nothing more.
TEST(PipedChild, InheritsNothingButWhatItIsHanded) {
  int stray = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(stray, 0);
  Echo echo;
  ASSERT_TRUE(echo.started()) << echo.error();
  ASSERT_TRUE(echo->send("descriptors", soon()));
  EXPECT_EQ(echo->receive(soon(), {}).message, "0 1 2 3 4");
  auto r = runProcess({"sh", "-c", "ls /proc/$$/fd"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "0\n1\n2\n");
  close(stray);
}

TEST(RunProcess, ChildThatClosesItsOutputStillMeetsTheLimit) {
  RunOptions options;
  options.timeout = std::chrono::milliseconds(200);
  auto r = runProcess({"sh", "-c", "exec >&- 2>&-; sleep 60"}, options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timedOut);
}
#endif

#ifdef _WIN32
// Finding a program the way Windows does, and what is never run.

namespace fs = std::filesystem;

// File names on Windows compare without case.
bool equalNames(const std::string& a, const std::string& b) {
  return _stricmp(a.c_str(), b.c_str()) == 0;
}

std::wstring wide(const std::string& s) {
  return fs::path(std::u8string(s.begin(), s.end())).wstring();
}

// A scratch folder, and environment variables (PATH, the install folders)
// pointed below it for one test.
class ProgramSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarnwick-path-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
    fs::remove_all(dir_);
  }
  std::string file(const std::string& folder, const std::string& name) {
    fs::path at = dir_ / wide(folder);
    fs::create_directories(at);
    std::ofstream(at / wide(name)) << "@echo off\r\n";
    return this->folder(folder) + "\\" + name;
  }
  std::string folder(const std::string& name) {
    auto path = (dir_ / wide(name)).u8string();
    return std::string(path.begin(), path.end());
  }
  void setVariable(const std::wstring& name, const std::string& value) {
    if (!saved_.contains(name)) {
      wchar_t old[32767];
      DWORD n = GetEnvironmentVariableW(name.c_str(), old, 32767);
      saved_[name] = n ? std::optional<std::wstring>(std::wstring(old, n)) : std::nullopt;
    }
    SetEnvironmentVariableW(name.c_str(), wide(value).c_str());
  }
  void setPath(const std::string& value) { setVariable(L"PATH", value); }

  fs::path dir_;
  std::map<std::wstring, std::optional<std::wstring>> saved_;
};

TEST_F(ProgramSearch, TriesTheExecutableExtensionsFolderByFolder) {
  std::string tool = file("b", "tool.EXE");
  file("a", "tool");                                // no executable extension: not a match
  fs::create_directories(dir_ / "a" / "tool.com");  // a folder: not a match
  setPath("relative;" + folder("a") + ";\"" + folder("b") + "\"");
  EXPECT_TRUE(equalNames(findProgram("tool"), tool));
  EXPECT_TRUE(equalNames(findProgram("tool.exe"), tool));
  EXPECT_EQ(findProgram("tool.txt"), "");
  EXPECT_EQ(findProgram(""), "");
}

TEST_F(ProgramSearch, NeverFromTheCurrentFolder) {
  file("cwd", "tool.exe");
  auto old = fs::current_path();
  fs::current_path(dir_ / "cwd");
  setPath(".;;" + folder("empty"));
  std::string found = findProgram("tool");
  fs::current_path(old);
  EXPECT_EQ(found, "");
}

// The install folders come first, by the environment's own text, which may
// well hold more than ASCII.
TEST_F(ProgramSearch, ChromiumFromTheInstallFoldersBeforeThePath) {
  setVariable(L"ProgramFiles(x86)", "");
  setVariable(L"ProgramFiles", folder("Archivos de programa ñ"));
  setVariable(L"LocalAppData", folder("Local"));
  std::string chrome = file("Local\\Google\\Chrome\\Application", "chrome.exe");
  std::string edge = file("Archivos de programa ñ\\Microsoft\\Edge\\Application", "msedge.exe");
  setPath(folder("bin"));
  file("bin", "chromium.exe");
  auto found = findChromium();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, edge);
  fs::remove(dir_ / wide("Archivos de programa ñ\\Microsoft\\Edge\\Application\\msedge.exe"));
  found = findChromium();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, chrome);
  fs::remove_all(dir_ / "Local");
  found = findChromium();
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(equalNames(*found, folder("bin") + "\\chromium.exe")) << *found;
}

// cmd.exe reads a batch file's arguments by rules of its own, where a
// quoted argument can still run commands: batch files are not started.
TEST_F(ProgramSearch, BatchFilesAreNotRun) {
  std::string script = file("a", "tool.bat");
  auto r = runProcess({script, "x"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("no se ejecutan archivos de órdenes"), std::string::npos) << r.error();
}
#endif

}  // namespace
}  // namespace twk
