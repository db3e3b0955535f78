// The window host finding the WebView2 runtime without Microsoft's loader: a
// copy of the stand-in (fake_webview2.cpp) plays the runtime's own DLL in a
// fake runtime folder, registered where the updater registers it, or named
// by the fixed-version variable. This program lives in a folder without
// WebView2Loader.dll, which would otherwise be taken first. The window is
// real, so these need a display (under Wine, an X server such as Xvfb).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/library.h"
#include "platform/win32/win32.h"
#include "shell/internal_host.h"
#include "shell/shell.h"
#include "shell/win32/internal_runtime.h"
#include "win32/fake_webview2.h"

namespace twk {
namespace {

namespace fs = std::filesystem;

constexpr const char* startURL = "http://127.0.0.1:8090/#a.md";
constexpr const wchar_t* clientState =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The same key as a 64-bit program sees the 32-bit view of the machine's
// software: what the updater writes, and what the host must read.
constexpr const wchar_t* clientState32OnMachine =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\"
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* fixedVariable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
constexpr const char* startError =
    "no se pudo iniciar Microsoft Edge WebView2.\n\n"
    "Instálalo desde https://developer.microsoft.com/microsoft-edge/webview2/ "
    "o ejecuta tarnwick con -browser.";

fs::path programFolderPath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path();
}

// The stand-in, built as the loader beside the window host's tests.
fs::path standIn() { return programFolderPath().parent_path() / "WebView2Loader.dll"; }

fs::path runtimeDll(const fs::path& folder) {
  return folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
}

// A runtime folder `<version>` below `runtimes\<name>` holding `dll` as the
// runtime's DLL; its path.
fs::path runtimeFolder(const std::string& name, const std::string& version,
                       const fs::path& dll = standIn()) {
  const fs::path folder = programFolderPath() / "runtimes" / name / version;
  const fs::path target = runtimeDll(folder);
  fs::create_directories(target.parent_path());
  // The library's own copy cannot replace a file here (it says it exists).
  EXPECT_TRUE(CopyFileW(dll.c_str(), target.c_str(), FALSE)) << target;
  return folder;
}

void registerRuntime(HKEY root, const wchar_t* key, REGSAM view, const fs::path& folder) {
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE | view, nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  const std::wstring value = folder.wstring();
  RegSetValueExW(opened, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 DWORD((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(opened);
}

void registerPerMachine(const fs::path& folder) {
  registerRuntime(HKEY_LOCAL_MACHINE, clientState32OnMachine, KEY_WOW64_64KEY, folder);
}
void registerPerUser(const fs::path& folder) {
  registerRuntime(HKEY_CURRENT_USER, clientState, KEY_WOW64_32KEY, folder);
}

// The stand-in's test calls, taken from the copy the host loads: the same
// module, so what it records can be read here.
#define TWK_STAND_IN_FUNCTIONS(X) \
  X(fakeWebView2Reset)            \
  X(fakeWebView2Record)
struct StandIn {
  TWK_FUNCTION_TABLE(TWK_STAND_IN_FUNCTIONS)
};

class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fs::exists(programFolderPath() / "WebView2Loader.dll"));
    clean();
  }
  void TearDown() override { clean(); }
  static void clean() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, clientState32OnMachine);
    HKEY user = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState", 0,
                      KEY_ALL_ACCESS | KEY_WOW64_32KEY, &user) == ERROR_SUCCESS) {
      RegDeleteTreeW(user, L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
      RegCloseKey(user);
    }
    SetEnvironmentVariableW(fixedVariable, nullptr);
  }
};

TEST_F(Runtime, ComesUpFromEachPlaceItCanBeRegisteredInItsOrder) {
  struct Case {
    std::string name;
    std::function<fs::path()> setUp;  // registers runtimes; the one to be used
    int kind;
    unsigned delay = 0;
  };
  const std::vector<Case> cases = {
      {"per machine",
       [] {
         auto folder = runtimeFolder("machine", "120.0.2210.91");
         registerPerMachine(folder);
         return folder;
       },
       0},
      {"per user, calling back late",
       [] {
         auto folder = runtimeFolder("user", "86.0.616.0");
         registerPerUser(folder);
         return folder;
       },
       0, 400},
      {"per machine before per user",
       [] {
         registerPerUser(runtimeFolder("user-second", "121.0.2277.83"));
         auto folder = runtimeFolder("machine-first", "120.0.2210.91");
         registerPerMachine(folder);
         return folder;
       },
       0},
      {"fixed-version folder before the registry",
       [] {
         registerPerMachine(runtimeFolder("machine-second", "120.0.2210.91"));
         auto folder = runtimeFolder("fixed", "fijo");
         SetEnvironmentVariableW(fixedVariable, folder.c_str());
         return folder;
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path used = c.setUp();
    auto loaded = loadFunctions<StandIn>(Library::at(runtimeDll(used).wstring()));
    ASSERT_TRUE(loaded);
    loaded->fakeWebView2Reset(FakeStart::ok, c.delay);
    dispatch([] { PostQuitMessage(0); });
    auto app = runApp(startURL);
    ASSERT_TRUE(app) << app.error();
    const std::string record = loaded->fakeWebView2Record();
    EXPECT_TRUE(record.starts_with("Runtime 1 " + std::to_string(c.kind) + "\n")) << record;
    EXPECT_NE(record.find("tarnwick\n"), std::string::npos) << "data folder:\n" << record;
    auto added = record.find("AddScript done\n");
    auto navigated = record.find(std::string("Navigate ") + startURL + "\n");
    ASSERT_NE(navigated, std::string::npos) << record;
    EXPECT_LT(added, navigated);
    clean();
  }
}

TEST_F(Runtime, WithoutAUsableOneTheStartFailsWithTheInstallHint) {
  // A system DLL of Wine's, whose version resource is far older than any
  // runtime, plays a fixed-version runtime too old to use.
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const fs::path oldDll = fs::path(system) / "kernel32.dll";
  ASSERT_FALSE(fileVersion(oldDll.wstring()).empty());
  ASSERT_FALSE(supportedWebView2Version(fileVersion(oldDll.wstring())));

  struct Case {
    std::string name;
    std::function<void()> setUp;
    fs::path neverLoaded;
  };
  const fs::path tooOld = runtimeFolder("old", "85.0.564.70");
  const fs::path oldFixed = runtimeFolder("old-fixed", "fijo", oldDll);
  const std::vector<Case> cases = {
      {"nothing registered", [] {}, {}},
      {"too old", [&] { registerPerMachine(tooOld); }, runtimeDll(tooOld)},
      {"a version that is no version",
       [] { registerPerUser(runtimeFolder("unversioned", "ultima")); },
       {}},
      {"a runtime DLL without the entry point",
       [&] { registerPerUser(runtimeFolder("no-entry", "120.0.2210.91", oldDll)); },
       {}},
      {"a registered folder that is gone",
       [] { registerPerMachine(programFolderPath() / "runtimes" / "ninguna" / "120.0.2210.91"); },
       {}},
      {"a fixed-version folder that is gone, whatever the registry holds",
       [] {
         registerPerMachine(runtimeFolder("machine-unused", "120.0.2210.91"));
         SetEnvironmentVariableW(fixedVariable, L"C:\\no\\existe");
       },
       {}},
      {"a fixed-version folder too old",
       [&] { SetEnvironmentVariableW(fixedVariable, oldFixed.c_str()); }, runtimeDll(oldFixed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    auto app = runApp(startURL);
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), startError);
    if (!c.neverLoaded.empty()) {
      EXPECT_EQ(GetModuleHandleW(c.neverLoaded.c_str()), nullptr);
    }
    clean();
  }
}

TEST(WebView2Version, OnlyFullVersionsFromTheOldestWithTheHostsInterfacesOn) {
  const std::vector<std::pair<std::wstring, bool>> cases = {
      {L"86.0.616.0", true},   {L"120.0.2210.91", true}, {L"86.1.0.0", true},
      {L"86.0.615.99", false}, {L"85.0.564.70", false},  {L"9.0.0.0", false},
      {L"86.0.616", false},    {L"86.0.616.0.1", false}, {L"", false},
      {L"86..616.0", false},   {L"ultima", false},       {L"120.0.2210.91 beta", false},
  };
  for (const auto& [version, supported] : cases) {
    EXPECT_EQ(supportedWebView2Version(version), supported) << win32::narrow(version);
  }
  EXPECT_EQ(fileVersion(standIn().wstring()), L"");
}

}  // namespace
}  // namespace twk
