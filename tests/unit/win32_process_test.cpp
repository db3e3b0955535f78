// The process runner on Windows, driving cmd.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "pdf/pdf.h"
#include "platform/process.h"

namespace twk {
namespace {

namespace fs = std::filesystem;

// Runs forever without a console of its own and without reading input.
constexpr const char* forever = "for /L %i in (0,0,1) do @rem";

TEST(RunProcess, CapturesBothStreamsAndTheExitStatus) {
  auto r = runProcess({"cmd.exe", "/c", "echo out& echo err>&2& exit 3"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "out\r\n");
  EXPECT_EQ(r->err, "err\r\n");
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->timedOut);
  EXPECT_FALSE(r->stopped);
}

TEST(RunProcess, StandardInputIsTheNullDevice) {
  // With no input at all, "set /p" leaves the variable unset.
  auto r = runProcess({"cmd.exe", "/v:on", "/c", "set /p x=& echo [!x!]"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "[!x!]\r\n");
}

TEST(RunProcess, MissingProgramIsAnError) {
  auto r = runProcess({"tarnwick-no-such-program"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("tarnwick-no-such-program: ")) << r.error();
}

TEST(RunProcess, TimeLimitEndsTheChildWithStatusOne) {
  RunOptions options;
  options.timeout = std::chrono::milliseconds(300);
  auto r = runProcess({"cmd.exe", "/c", forever}, options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timedOut);
  EXPECT_FALSE(r->stopped);
  EXPECT_EQ(r->exitCode, 1);
}

// What the child started and left behind holds its output open; the run
// ends with the child all the same, and takes them down.
TEST(RunProcess, EndsWithTheChildWhatItLeftRunningIsKilled) {
  RunOptions options;
  options.timeout = std::chrono::seconds(60);
  auto r = runProcess(
      {"cmd.exe", "/c", std::string("echo before& start /b cmd /c \"") + forever + "\"& exit 4"},
      options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->exitCode, 4);
  EXPECT_EQ(r->out, "before\r\n");
}

TEST(RunProcess, StopRequestEndsTheChild) {
  std::stop_source source;
  RunOptions options;
  options.stop = source.get_token();
  std::string seen;
  options.onOutput = [&](std::string_view chunk) {
    seen.append(chunk);
    if (seen.find("ready") != std::string::npos) source.request_stop();
  };
  auto r = runProcess({"cmd.exe", "/c", std::string("echo ready& ") + forever}, options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->stopped);
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->exitCode, 1);
  EXPECT_TRUE(seen.starts_with("ready")) << seen;
}

TEST(RunProcess, AlreadyStoppedNeverLetsTheChildRun) {
  std::stop_source source;
  source.request_stop();
  RunOptions options;
  options.stop = source.get_token();
  auto r = runProcess({"cmd.exe", "/c", forever}, options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->stopped);
}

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

}  // namespace
}  // namespace twk
