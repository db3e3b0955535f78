// The Windows program under Wine, driven over loopback from Linux: the same
// API as on Linux, answered with Windows paths, the Wine user's application
// data, the drives Wine maps and WSL distributions registered as Windows
// registers them. Each Wine start costs about a second, so one server serves
// every check of a group.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "api_client.h"
#include "harness.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Set by scripts/windows.sh; the tests cannot run without them.
const char* windowsExe() { return std::getenv("TARNWICK_WINDOWS_EXE"); }
fs::path winePrefix() { return std::getenv("WINEPREFIX"); }

// The prefix maps the drive Z: to the Unix root (checked below), so a Linux
// path is the same path on Z: with backslashes. winepath would say the same
// at the cost of a Wine start.
std::string windowsPath(const fs::path& linuxPath) {
  std::string p = "Z:" + linuxPath.string();
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

// Wine in the build's prefix, quiet, and without Mono or Gecko installers.
// No DISPLAY reaches the program, so nothing can pop up.
std::vector<std::string> wineEnv() {
  return {"WINEPREFIX=" + winePrefix().string(), "WINEDEBUG=-all",
          "WINEDLLOVERRIDES=mscoree,mshtml="};
}

// Runs a command of the prefix (`wine reg …`, `wineserver -k`) to its end;
// its status.
int runInPrefix(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = wineEnv();
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Its chatter ("The operation completed successfully") is of no use here.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (err != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The Wine user's roaming application-data folder: %APPDATA% inside the
// prefix, the one folder below drive_c/users other than Public.
fs::path roamingAppData() {
  for (const auto& user : fs::directory_iterator(winePrefix() / "drive_c/users")) {
    const fs::path roaming = user.path() / "AppData/Roaming";
    if (user.path().filename() != "Public" && fs::is_directory(roaming)) return roaming;
  }
  throw std::runtime_error("no user in the Wine prefix " + winePrefix().string());
}

// Removes a folder when the test ends, passed or not, so the fixture and the
// prefix stay as they were.
struct RemovedAfterwards {
  fs::path folder;
  ~RemovedAfterwards() { fs::remove_all(folder); }
};

class WindowsServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(fs::read_symlink(winePrefix() / "dosdevices/z:"), "/");
    folder = std::make_unique<TempDir>();
    folder->write("a.md", "# Alfa\r\n\r\nOtra Palabra aquí\r\n");
    folder->write("B.md", "# Beta\n");
    folder->write("notas/b.md", "# Notas\n\nuna palabra rara\n");
    folder->write("notas/leeme.txt", "palabra");
    folder->write(".oculto/x.md", "palabra");
    folder->write("node_modules/x.md", "palabra");
    // Started on a document whose name needs quoting and UTF-16 on Windows.
    folder->write("Mis notas ñ.md", "# Ñandú\n");
    served = std::make_unique<Served>(windowsPath(folder->path() / "Mis notas ñ.md"),
                                      std::vector<std::string>{}, wineEnv());
  }
  static void TearDownTestSuite() {
    served.reset();
    folder.reset();
  }
  void SetUp() override { ASSERT_TRUE(served) << "the program did not start under Wine"; }
  static int port() { return served->port; }
  static std::string root() { return windowsPath(folder->path()); }
  static ApiReply browse(const std::string& path) {
    return call(port(), "GET", "/api/browse?path=" + escaped(path));
  }

  static inline std::unique_ptr<TempDir> folder;
  static inline std::unique_ptr<Served> served;
};

TEST_F(WindowsServer, StartedOnADocumentItListsItsFolderUnderAWindowsRoot) {
  EXPECT_EQ(call(port(), "GET", "/api/info").body["os"], "windows/amd64");
  const std::string url = served->program.startURL();
  EXPECT_EQ(url.substr(url.find('#')), "#Mis%20notas%20%C3%B1.md");
  auto tree = call(port(), "GET", "/api/tree");
  ASSERT_EQ(tree.status, 200) << tree.text;
  EXPECT_EQ(tree.body["root"], root());
  const json expected = {
      {"name", folder->path().filename().string()},
      {"path", "."},
      {"dir", true},
      {"children",
       {{{"name", "notas"},
         {"path", "notas"},
         {"dir", true},
         {"children", {{{"name", "b.md"}, {"path", "notas/b.md"}, {"dir", false}}}}},
        {{"name", "a.md"}, {"path", "a.md"}, {"dir", false}},
        {{"name", "B.md"}, {"path", "B.md"}, {"dir", false}},
        {{"name", "Mis notas ñ.md"}, {"path", "Mis notas ñ.md"}, {"dir", false}}}}};
  EXPECT_EQ(tree.body["tree"], expected);
}

TEST_F(WindowsServer, DocumentsAreReadAndSavedByteForByte) {
  auto read = call(port(), "GET", "/api/file?path=" + escaped("notas\\b.md"));
  ASSERT_EQ(read.status, 200) << read.text;
  EXPECT_EQ(read.body["content"], "# Notas\n\nuna palabra rara\n");
  EXPECT_NE(read.body["html"].get<std::string>().find("<h1 id=\"notas\">Notas</h1>"),
            std::string::npos);

  auto named = call(port(), "GET", "/api/file?path=" + escaped("Mis notas ñ.md"));
  EXPECT_EQ(named.body["content"], "# Ñandú\n") << named.text;

  RemovedAfterwards written{folder->path() / "escritos"};
  auto created = call(port(), "PUT", "/api/file", R"({"path": "escritos\\nuevo"})");
  EXPECT_EQ(created.body, json({{"ok", "true"}, {"path", "escritos/nuevo.md"}})) << created.text;
  EXPECT_EQ(contentOf(written.folder / "nuevo.md"), "# nuevo\n");
  EXPECT_EQ(errorOf(call(port(), "PUT", "/api/file", R"({"path": "escritos/nuevo.md"})")),
            "el archivo ya existe");

  const std::string text = "uno\r\ndos ñ\n";
  auto saved = post(port(), "/api/file", {{"path", "escritos/nuevo.md"}, {"content", text}});
  EXPECT_EQ(saved.body["ok"], "true") << saved.text;
  EXPECT_EQ(contentOf(written.folder / "nuevo.md"), text);
}

// The code-page calls of Windows, as the program makes them: every byte of
// Windows-1252 read and written back, UTF-16 as Notepad saves "Unicode", and
// no "?" for a character the code page lacks.
TEST_F(WindowsServer, DocumentsKeepTheirEncoding) {
  using namespace std::string_literals;
  RemovedAfterwards written{folder->path() / "codificados"};
  struct Case {
    std::string name, disk, shown, encoding, saved;
  } cases[] = {
      {"ansi.md", "Canci\xF3n \x80\x81\x8D\x8F\x90\x9D\x9F",
       "Canción €\u0081\u008D\u008F\u0090\u009DŸ", "windows-1252",
       "Canci\xF3n \x80\x81\x8D\x8F\x90\x9D\x9F\xF1"},
      {"le.md", "\xFF\xFE#\0 \0C\0\xF3\0\x3D\xD8\x00\xDE"s, "# Có\U0001F600", "utf-16le",
       "\xFF\xFE#\0 \0C\0\xF3\0\x3D\xD8\x00\xDE\xF1\0"s},
  };
  for (const auto& c : cases) {
    const std::string path = "codificados/" + c.name;
    folder->write(path, c.disk);
    auto read = call(port(), "GET", "/api/file?path=" + escaped(path));
    ASSERT_EQ(read.status, 200) << read.text;
    EXPECT_EQ(read.body["content"], c.shown) << c.name;
    EXPECT_EQ(read.body["encoding"], c.encoding) << c.name;
    auto saved = post(port(), "/api/file",
                      {{"path", path}, {"content", c.shown + "ñ"}, {"encoding", c.encoding}});
    EXPECT_EQ(saved.status, 200) << saved.text;
    EXPECT_EQ(contentOf(written.folder / c.name), c.saved) << c.name;
  }
  auto refused = post(
      port(), "/api/file",
      {{"path", "codificados/ansi.md"}, {"content", "ma\u0101"}, {"encoding", "windows-1252"}});
  EXPECT_EQ(refused.status, 422) << refused.text;
  EXPECT_EQ(contentOf(written.folder / "ansi.md"), cases[0].saved);
}

TEST_F(WindowsServer, NoSpellingReachesADocumentOutsideTheRoot) {
  const fs::path outside = folder->path().string() + "-fuera.md";
  RemovedAfterwards sentinel{outside};
  std::FILE* f = std::fopen(outside.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("secreto", f);
  std::fclose(f);
  const std::string name = outside.filename().string();
  const std::string absolute = windowsPath(outside);

  // Climbing out is refused by name; absolute, device, UNC and
  // drive-relative spellings are joined below the root like any other path.
  struct Case {
    std::string path;
    bool refused;
  };
  for (const Case& c : std::vector<Case>{{"..\\" + name, true},
                                         {"notas\\..\\..\\" + name, true},
                                         {absolute, false},
                                         {"\\\\?\\" + absolute, false},
                                         {"\\\\localhost\\Z$" + absolute.substr(2), false},
                                         {"Z:..\\" + name, false}}) {
    auto read = call(port(), "GET", "/api/file?path=" + escaped(c.path));
    EXPECT_NE(read.status, 200) << c.path << ": " << read.text;
    auto saved = post(port(), "/api/file", {{"path", c.path}, {"content", "x"}});
    EXPECT_NE(saved.status, 200) << c.path << ": " << saved.text;
    HttpReply raw = request(port(), "GET", "/raw/" + escaped(c.path));
    EXPECT_NE(raw.status, 200) << c.path;
    if (c.refused) {
      EXPECT_EQ(errorOf(read), "ruta fuera de la carpeta abierta") << c.path;
      EXPECT_EQ(errorOf(saved), "ruta fuera de la carpeta abierta") << c.path;
      EXPECT_EQ(raw.body, "ruta fuera de la carpeta abierta\n") << c.path;
    }
  }
  EXPECT_EQ(contentOf(outside), "secreto");
}

// A name of a device reaches the device, not a file: every route refuses
// it as it refuses a path outside the folder, and nothing is written.
TEST_F(WindowsServer, DeviceNamesAreRefusedByEveryRoute) {
  for (const std::string name : {"con.md", "NUL", "notas\\Aux.txt.md", "COM1 .md", "lpt9"}) {
    SCOPED_TRACE(name);
    const std::string refused = "nombre reservado de Windows: " + name.substr(name.rfind('\\') + 1);
    auto read = call(port(), "GET", "/api/file?path=" + escaped(name));
    EXPECT_EQ(read.status, 400);
    EXPECT_EQ(errorOf(read), refused);
    auto saved = post(port(), "/api/file", {{"path", name}, {"content", "x"}});
    EXPECT_EQ(saved.status, 400);
    EXPECT_EQ(errorOf(saved), refused);
    auto created = call(port(), "PUT", "/api/file", json({{"path", name}}).dump());
    EXPECT_EQ(created.status, 400);
    EXPECT_TRUE(errorOf(created).starts_with("nombre reservado de Windows: ")) << created.text;
    HttpReply raw = request(port(), "GET", "/raw/" + escaped(name));
    EXPECT_EQ(raw.status, 400);
    EXPECT_EQ(raw.body, refused + "\n");
    auto pdf = post(port(), "/api/pdf", {{"path", name}, {"content", "# x"}});
    EXPECT_EQ(pdf.status, 400);
    EXPECT_EQ(errorOf(pdf), refused);
  }
  auto opened = post(port(), "/api/open", {{"path", root() + "\\notas\\con"}});
  EXPECT_EQ(opened.status, 400);
  EXPECT_EQ(errorOf(opened), "nombre reservado de Windows: con");
  EXPECT_EQ(call(port(), "GET", "/api/tree").body["root"], root());
  EXPECT_FALSE(fs::exists(folder->path() / "notas" / "Aux.txt.md"));
}

TEST_F(WindowsServer, SettingsLiveInTheWineUsersRoamingAppData) {
  RemovedAfterwards settings{roamingAppData() / "tarnwick"};
  fs::remove_all(settings.folder);
  const fs::path file = settings.folder / "settings.json";

  EXPECT_EQ(call(port(), "GET", "/api/settings").text, "{}\n");
  EXPECT_EQ(post(port(), "/api/settings", {{"theme", "dark"}, {"root", root()}}).body,
            json({{"theme", "dark"}, {"root", root()}}));
  EXPECT_EQ(contentOf(file),
            "{\n  \"root\": " + json(root()).dump() + ",\n  \"theme\": \"dark\"\n}");

  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("{\"mode\": \"edit\", \"otra\": \"clave\"}", f);
  std::fclose(f);
  EXPECT_EQ(call(port(), "GET", "/api/settings").body, json({{"mode", "edit"}, {"otra", "clave"}}));
}

TEST_F(WindowsServer, SearchFindsAWordInEveryListedDocument) {
  auto r = call(port(), "GET", "/api/search?q=palabra");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body, json::parse(R"({"results": [
      {"path": "a.md", "matches": [{"line": 3, "text": "Otra Palabra aquí"}]},
      {"path": "notas/b.md", "matches": [{"line": 3, "text": "una palabra rara"}]}],
      "total": 2, "truncated": false})"));
  auto sensitive = call(port(), "GET", "/api/search?q=Palabra&case=1");
  ASSERT_EQ(sensitive.body["results"].size(), 1u) << sensitive.text;
  EXPECT_EQ(sensitive.body["results"][0]["path"], "a.md");
}

TEST_F(WindowsServer, BrowseSpeaksWindowsPathsAndOffersWinesDrives) {
  auto r = browse(root());
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["path"], root());
  EXPECT_EQ(r.body["parent"], windowsPath(folder->path().parent_path()));
  EXPECT_EQ(r.body["sep"], "\\");
  EXPECT_EQ(r.body["drives"], json({"C:\\", "Z:\\"}));
  EXPECT_EQ(r.body["dirs"], json({"node_modules", "notas"}));
  EXPECT_EQ(r.body["mdCount"], 3);

  // Without a path: the Wine user's profile folder.
  const std::string user = roamingAppData().parent_path().parent_path().filename().string();
  EXPECT_EQ(browse("").body["path"], "C:\\users\\" + user);
  // A Linux path to a drive is that drive's Windows path.
  EXPECT_EQ(browse("/mnt/z" + folder->path().string()).body["path"], root());
  auto drive = browse("Z:\\");
  EXPECT_EQ(drive.body["path"], "Z:\\");
  EXPECT_EQ(drive.body["parent"], "Z:\\");
  auto file = browse(root() + "\\a.md");
  EXPECT_EQ(file.status, 400);
  EXPECT_FALSE(errorOf(file).empty());
}

// A second program asked for a port in use takes a free one, and each keeps
// its own folder.
TEST_F(WindowsServer, ASecondProgramOnATakenPortTakesAFreeOne) {
  TempDir other;
  other.write("otra.md", "# Otra\n");
  Served second(windowsPath(other.path()), {"-port=" + std::to_string(port())}, wineEnv());
  EXPECT_NE(second.port, port());
  EXPECT_EQ(call(second.port, "GET", "/api/tree").body["root"], windowsPath(other.path()));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(call(port(), "GET", "/api/tree").body["root"], root());
}

// Lxss keys as WSL writes them: one per distribution, one without a name, and
// the default one named by its key. Imported with one Wine start; the whole
// Lxss key, which a fresh prefix lacks, is removed afterwards.
const std::string lxss = R"(HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Lxss)";

struct RegisteredDistributions {
  RegisteredDistributions() {
    TempDir dir;
    const fs::path file = dir.write(
        "wsl.reg",
        "Windows Registry Editor Version 5.00\r\n\r\n[" + lxss +
            "]\r\n\"DefaultDistribution\"=\"{b2}\"\r\n\r\n[" + lxss +
            "\\{a1}]\r\n\"DistributionName\"=\"ubuntu\"\r\n"
            "\"BasePath\"=\"C:\\\\wsl\\\\ubuntu\"\r\n\"Version\"=dword:00000002\r\n\r\n[" +
            lxss + "\\{b2}]\r\n\"DistributionName\"=\"Alpine\"\r\n\r\n[" + lxss +
            "\\{c3}]\r\n\"BasePath\"=\"C:\\\\wsl\\\\sin-nombre\"\r\n");
    imported = runInPrefix({"wine", "reg", "import", windowsPath(file)}) == 0;
  }
  ~RegisteredDistributions() { runInPrefix({"wine", "reg", "delete", lxss, "/f"}); }
  bool imported = false;
};

TEST_F(WindowsServer, WslDistributionsComeFromTheRegistry) {
  ASSERT_TRUE(browse(root()).body["wsl"].is_null()) << "the prefix holds Lxss keys already";
  RegisteredDistributions registered;
  ASSERT_TRUE(registered.imported);

  EXPECT_EQ(browse(root()).body["wsl"], json::parse(R"([
      {"name": "Alpine", "path": "\\\\wsl.localhost\\Alpine\\"},
      {"name": "ubuntu", "path": "\\\\wsl.localhost\\ubuntu\\"}])"));
  // A Linux path outside /mnt lies in the default distribution.
  auto opened = post(port(), "/api/open", {{"path", "/home/ana"}});
  EXPECT_EQ(opened.status, 400);
  EXPECT_EQ(errorOf(opened), "no es una carpeta válida: \\\\wsl.localhost\\Alpine\\home\\ana");
  EXPECT_EQ(call(port(), "GET", "/api/tree").body["root"], root());
}

// Without a runtime the window cannot start: the program says so in one
// line and serves the browser instead (-no-browser keeps it from opening
// Wine's browser, which would hand the address to the host's).
TEST(WindowsAppMode, WithoutWebView2ItSaysSoAndServesTheBrowser) {
  const fs::path exe = windowsExe();
  ASSERT_FALSE(fs::exists(exe.parent_path() / "WebView2Loader.dll"));
  TempDir folder;
  folder.write("a.md", "# Alfa\n");
  Program program({"-no-browser", "-port=0", windowsPath(folder.path())}, {}, wineEnv());
  EXPECT_EQ(call(program.port(), "GET", "/api/tree").body["root"], windowsPath(folder.path()));
  // Logged with date and time, before the start address.
  EXPECT_TRUE(std::regex_search(
      program.stderrText(),
      std::regex(
          "^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} "
          "no se pudo iniciar Microsoft Edge WebView2\\. Tarnwick sigue en el navegador\\.\r?\n"
          "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} tarnwick escuchando en ")))
      << program.stderrText();
}

// The runtime Windows carries, registered as its updater registers it (per
// machine, in the registry's 32-bit view), played by a copy of the stand-in
// the window host's tests are built with; removed afterwards.
struct InstalledRuntime {
  explicit InstalledRuntime(const std::vector<std::string>& displayEnv) {
    const fs::path dll = folder.path() / "120.0.2210.91/EBWebView/x64/EmbeddedBrowserWebView.dll";
    fs::create_directories(dll.parent_path());
    fs::copy_file(fs::path(windowsExe()).parent_path() / "tests/WebView2Loader.dll", dll);
    // Wine's desktop belongs to the first program of a Wine server's life:
    // one without a display, as the servers of the other tests are, would
    // leave no window a display. So the server starts afresh, on it.
    runInPrefix({"wineserver", "-k"});
    runInPrefix({"wineserver", "-w"});
    registered = runInPrefix({"wine", "reg", "add", key, "/v", "EBWebView", "/d",
                              windowsPath(folder.path() / "120.0.2210.91"), "/reg:32", "/f"},
                             displayEnv) == 0;
  }
  ~InstalledRuntime() { runInPrefix({"wine", "reg", "delete", key, "/reg:32", "/f"}); }

  static inline const std::string key =
      R"(HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\EdgeUpdate\ClientState\)"
      "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  TempDir folder;
  bool registered = false;
};

// What a Windows user does: start the program alone, in app mode. The window
// comes up on the runtime and the control is sent to the start address,
// which the program serves.
TEST(WindowsAppMode, WithTheInstalledRuntimeTheWindowOpensOnTheStartAddress) {
  const char* display = std::getenv("DISPLAY");
  if (!display) GTEST_SKIP() << "the window needs a display (scripts/windows.sh gives one)";
  std::vector<std::string> displayEnv = {std::string("DISPLAY=") + display};
  if (const char* authority = std::getenv("XAUTHORITY")) {
    displayEnv.push_back(std::string("XAUTHORITY=") + authority);
  }
  InstalledRuntime runtime(displayEnv);
  ASSERT_TRUE(runtime.registered);
  TempDir folder;
  folder.write("a.md", "# Alfa\n");
  const fs::path record = runtime.folder.path() / "record.txt";
  std::vector<std::string> env = wineEnv();
  env.insert(env.end(), displayEnv.begin(), displayEnv.end());
  env.push_back("FAKE_WEBVIEW2_RECORD=" + windowsPath(record));

  const auto started = std::chrono::steady_clock::now();
  Program program({"-port=0", windowsPath(folder.path())}, {}, env);
  const std::regex navigated("\nNavigate (http://127\\.0\\.0\\.1:(\\d+)/\\S*)\n");
  std::smatch found;
  std::string text;
  // A generous bound for a slow machine; the start takes about a second.
  const auto deadline = started + std::chrono::seconds(60);
  while (!std::regex_search(text = fs::exists(record) ? contentOf(record) : "", found, navigated) &&
         program.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(found.empty()) << "the control was never sent anywhere:\n"
                              << text << program.stderrText();
  std::printf("start to navigation under Wine: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
  EXPECT_TRUE(text.starts_with("Runtime 1 0\n")) << text;
  EXPECT_LT(text.find("AddScript done\n"), text.find("\nNavigate ")) << text;
  const int port = std::stoi(found[2]);
  // The address the control was sent to lets its holder in, as it lets the control.
  signIn(found[1]);
  EXPECT_EQ(call(port, "GET", "/api/tree").body["root"], windowsPath(folder.path()));
  EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace twk::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!twk::test::windowsExe() || !std::getenv("WINEPREFIX")) {
    std::puts(
        "skipped: TARNWICK_WINDOWS_EXE and WINEPREFIX are not set (scripts/windows.sh sets "
        "them after the Windows build)");
    return 77;
  }
  twk::test::programCommand() = {"wine", twk::test::windowsExe()};
  return RUN_ALL_TESTS();
}
