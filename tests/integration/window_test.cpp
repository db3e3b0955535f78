// App mode as a user meets it: the real program in its window on a desktop
// of its own, driven with the keyboard and read through the window's title.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "desktop.h"
#include "harness.h"

namespace twk::test {
namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program in app mode on `root/nota.md`, its window found.
class AppWindow {
 public:
  AppWindow(Desktop& desktop, const TempDir& root, std::vector<std::string> env = {}, int port = 0)
      : desktop_(desktop),
        program_({"-port=" + std::to_string(port), (root.path() / "nota.md").string()}, {},
                 withDisplay(desktop, std::move(env))) {
    bool shown = waitUntil([&] {
      auto found = desktop_.windows("^Tarnwick$");
      if (!found.empty()) id_ = found.front();
      return !found.empty() || !program_.running();
    });
    if (!shown || id_.empty()) throw std::runtime_error("no window: " + program_.stderrText());
  }

  Program& program() { return program_; }
  const std::string& id() const { return id_; }
  std::string title() const { return desktop_.title(id_); }
  bool waitForTitle(const std::string& want) {
    return waitUntil([&] { return title() == want; });
  }
  // Gives the window the keyboard, as a click on it would.
  void activate() const { desktop_.tool({"xdotool", "windowactivate", "--sync", id_}); }
  std::string themeVariant() const {
    return desktop_.tool({"xprop", "-id", id_, "_GTK_THEME_VARIANT"});
  }

 private:
  static std::vector<std::string> withDisplay(Desktop& desktop, std::vector<std::string> env) {
    env.push_back("DISPLAY=" + desktop.display());
    return env;
  }

  Desktop& desktop_;
  Program program_;
  std::string id_;
};

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktopToolsInstalled()) GTEST_SKIP() << "Xvfb, openbox, xdotool or ImageMagick missing";
    desktop_ = std::make_unique<Desktop>();
    root_.write("nota.md", "# Nota\n\nTexto de la nota.\n");
  }

  // The close question, once it shows: the one other window titled "Tarnwick".
  std::string waitForQuestion(const AppWindow& app) {
    std::string question;
    waitUntil([&] {
      for (const auto& id : desktop_->windows("^Tarnwick$")) {
        if (id != app.id()) question = id;
      }
      return !question.empty();
    });
    return question;
  }

  // Asks the window to close and answers its question with `keys`; false
  // when no question came.
  bool closeAnswering(const AppWindow& app, const std::string& keys) {
    app.activate();
    desktop_->keys("alt+F4");
    std::string question = waitForQuestion(app);
    if (question.empty()) return false;
    desktop_->tool({"xdotool", "windowactivate", "--sync", question});
    desktop_->keys(keys);
    return true;
  }

  // The window on nota.md, shown, with `typed` added to the document.
  void edit(AppWindow& app, const std::string& typed) {
    ASSERT_TRUE(app.waitForTitle("nota.md — Tarnwick")) << app.title();
    app.activate();
    desktop_->keys("ctrl+e");
    desktop_->type(typed);
    ASSERT_TRUE(app.waitForTitle("● nota.md — Tarnwick")) << app.title();
  }

  std::unique_ptr<Desktop> desktop_;
  TempDir root_;
};

constexpr const char* kNote = "# Nota\n\nTexto de la nota.\n";

TEST_F(Window, ShowsThePage) {
  AppWindow app(*desktop_, root_);
  // The page opened the file and told the window through twkState.
  ASSERT_TRUE(app.waitForTitle("nota.md — Tarnwick")) << app.title();
  // Painted: a blank window would be one flat colour.
  fs::path shot = root_.path() / "window.png";
  EXPECT_TRUE(waitUntil([&] {
    desktop_->screenshot(app.id(), shot.string());
    std::string spread = desktop_->tool({"convert", shot.string(), "-colorspace", "gray", "-format",
                                         "%[fx:standard_deviation]", "info:"});
    return !spread.empty() && std::stod(spread) > 0.02;
  })) << "the window stays blank";

  // The browser keeps its profile in the program's own data folder.
  EXPECT_TRUE(fs::is_directory(app.program().home() / "data" / "tarnwick" / "localstorage"));
  // The icon: width and height first, then the pixels.
  std::string icon =
      desktop_->tool({"xprop", "-id", app.id(), "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
  EXPECT_EQ(icon.substr(0, 34), "_NET_WM_ICON(CARDINAL) = 256, 256,") << icon.substr(0, 100);
  // The desktop matches the window to the installed menu entry by its class.
  std::string entry = readFile(fs::path(TARNWICK_SOURCE_DIR) / "resources/linux/tarnwick.desktop");
  auto at = entry.find("\nStartupWMClass=");
  ASSERT_NE(at, std::string::npos);
  std::string wmClass = entry.substr(at + 16, entry.find('\n', at + 1) - at - 16);
  EXPECT_EQ(desktop_->tool({"xprop", "-id", app.id(), "WM_CLASS"}),
            "WM_CLASS(STRING) = \"tarnwick\", \"" + wmClass + "\"");

  // The window will not shrink below its minimum size.
  desktop_->tool({"xdotool", "windowsize", "--sync", app.id(), "300", "200"});
  std::string geometry = desktop_->tool({"xdotool", "getwindowgeometry", app.id()});
  EXPECT_NE(geometry.find("Geometry: 720x480"), std::string::npos) << geometry;
}

// "Cancelar" (Escape, or its key) keeps the window and the changes; "No
// guardar" closes with status 0, leaves the file as it was, and drops the
// draft kept of the edits.
TEST_F(Window, UnsavedChangesAreLostOnlyWhenTheUserSaysSo) {
  AppWindow app(*desktop_, root_);
  edit(app, "xyz");
  const fs::path drafts = app.program().home() / "state" / "tarnwick" / "drafts";
  const auto draftCount = [&] {
    std::error_code ignored;
    return std::distance(fs::directory_iterator(drafts, ignored), fs::directory_iterator());
  };
  ASSERT_TRUE(waitUntil([&] { return draftCount() == 1; })) << "no draft of the edits";
  for (const char* cancel : {"Escape", "alt+c"}) {
    SCOPED_TRACE(cancel);
    ASSERT_TRUE(closeAnswering(app, cancel)) << "no question on closing a changed document";
    // The question, the one window titled "Tarnwick" alone, is gone.
    EXPECT_TRUE(waitUntil([&] { return desktop_->windows("^Tarnwick$").empty(); }));
    EXPECT_TRUE(app.program().running());
    EXPECT_EQ(app.title(), "● nota.md — Tarnwick");
  }
  ASSERT_TRUE(closeAnswering(app, "alt+n"));
  EXPECT_EQ(app.program().wait(), 0) << app.program().stderrText();
  EXPECT_EQ(readFile(root_.path() / "nota.md"), kNote);
  EXPECT_EQ(draftCount(), 0);
}

// "Guardar", the default answer, saves as Ctrl+S does and then closes.
TEST_F(Window, SaveBeforeClosingWritesTheTextThenCloses) {
  for (const char* save : {"Return", "alt+g"}) {
    SCOPED_TRACE(save);
    root_.write("nota.md", kNote);
    AppWindow app(*desktop_, root_);
    edit(app, "xyz");
    ASSERT_TRUE(closeAnswering(app, save));
    EXPECT_EQ(app.program().wait(), 0) << app.program().stderrText();
    EXPECT_NE(readFile(root_.path() / "nota.md").find("xyz"), std::string::npos);
  }
}

// A save that fails keeps the window open with the text unsaved.
TEST_F(Window, AFailedSaveKeepsTheWindow) {
  AppWindow app(*desktop_, root_);
  edit(app, "xyz");
  // Nothing can be written where a folder stands.
  fs::remove(root_.path() / "nota.md");
  fs::create_directory(root_.path() / "nota.md");
  ASSERT_TRUE(closeAnswering(app, "Return"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(app.program().running());
  EXPECT_TRUE(desktop_->windows("^Tarnwick$").empty()) << "a message box came";
  EXPECT_EQ(app.title(), "● nota.md — Tarnwick");
  // Still asking, and still taking "No guardar".
  ASSERT_TRUE(closeAnswering(app, "alt+n"));
  EXPECT_EQ(app.program().wait(), 0) << app.program().stderrText();
  EXPECT_TRUE(fs::is_directory(root_.path() / "nota.md"));
}

TEST_F(Window, SavedDocumentClosesAtOnce) {
  AppWindow app(*desktop_, root_);
  edit(app, "z");
  desktop_->keys("ctrl+s");
  // Saving tells the window the document is clean again.
  ASSERT_TRUE(app.waitForTitle("nota.md — Tarnwick")) << app.title();
  app.activate();
  desktop_->keys("alt+F4");
  EXPECT_EQ(app.program().wait(), 0) << app.program().stderrText();
  EXPECT_NE(readFile(root_.path() / "nota.md").find('z'), std::string::npos);
}

// The editor's Markdown keys and its find and replace, typed into the real
// window: the text they leave is what Ctrl+S saves.
TEST_F(Window, MarkdownKeysAndReplaceWorkInTheWindow) {
  AppWindow app(*desktop_, root_);
  // The editor has the keys once a typed letter shows as an edit.
  edit(app, "x");
  desktop_->keys("BackSpace");
  desktop_->keys("ctrl+End");
  // xdotool takes a text starting with "-" for an option.
  desktop_->keys("minus");
  desktop_->type(" [ ] uno");
  desktop_->keys("Return");
  desktop_->type("dos");
  // Enter on the empty item ends the list, on that same line.
  desktop_->keys("Return");
  desktop_->keys("Return");
  desktop_->type("1. a");
  desktop_->keys("Return");
  desktop_->type("b");
  desktop_->keys("Tab");
  // Bold around the word at the cursor, then the word replaced through the
  // find panel, which gives the keys back to the text when it closes.
  for (const char* key : {"ctrl+Home", "Down", "Down", "ctrl+b"}) desktop_->keys(key);
  desktop_->keys("ctrl+f");
  desktop_->type("Texto");
  desktop_->keys("ctrl+h");
  desktop_->type("Prosa");
  // The first Enter selects the match, the second replaces it.
  for (const char* key : {"Return", "Return", "Escape"}) desktop_->keys(key);
  desktop_->keys("ctrl+s");
  ASSERT_TRUE(waitUntil([&] { return readFile(root_.path() / "nota.md") != kNote; }));
  ASSERT_TRUE(app.waitForTitle("nota.md — Tarnwick")) << app.title();
  EXPECT_EQ(readFile(root_.path() / "nota.md"),
            "# Nota\n\n**Prosa** de la nota.\n- [ ] uno\n- [ ] dos\n1. a\n   2. b")
      << app.program().stderrText();
}

TEST_F(Window, TitleBarFollowsThePageTheme) {
  // The desktop prefers dark: the page follows it at first, then the user's
  // stored choice of light wins.
  TempDir settings;
  settings.write("glib-2.0/settings/keyfile",
                 "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n");
  std::vector<std::string> env = {"GSETTINGS_BACKEND=keyfile",
                                  "XDG_CONFIG_HOME=" + settings.path().string()};
  {
    AppWindow app(*desktop_, root_, env);
    ASSERT_TRUE(app.waitForTitle("nota.md — Tarnwick"));
    EXPECT_TRUE(waitUntil([&] { return app.themeVariant().find("\"dark\"") != std::string::npos; }))
        << app.themeVariant();
  }
  settings.write("tarnwick/settings.json", R"({"theme":"light"})");
  AppWindow app(*desktop_, root_, env);
  ASSERT_TRUE(app.waitForTitle("nota.md — Tarnwick"));
  EXPECT_TRUE(waitUntil([&] { return app.themeVariant().find("\"dark\"") == std::string::npos; }))
      << app.themeVariant();
}

TEST_F(Window, FollowsTheDocumentOnDisk) {
  AppWindow app(*desktop_, root_);
  ASSERT_TRUE(app.waitForTitle("nota.md — Tarnwick")) << app.title();
  // Renamed by another program: the window follows the file under its new name.
  fs::rename(root_.path() / "nota.md", root_.path() / "otra.md");
  ASSERT_TRUE(app.waitForTitle("otra.md — Tarnwick")) << app.title();
  // Deleted: the text stays, now unsaved.
  fs::remove(root_.path() / "otra.md");
  EXPECT_TRUE(app.waitForTitle("● otra.md — Tarnwick")) << app.title();
}

// How many pixels of the window show the red of the spell checker's marks
// under a word.
int spellingMarks(const Desktop& desktop, const AppWindow& app, const TempDir& scratch) {
  const fs::path shot = scratch.path() / "window.png";
  const fs::path pixels = scratch.path() / "window.rgb";
  desktop.screenshot(app.id(), shot.string());
  desktop.tool({"convert", shot.string(), "-depth", "8", "rgb:" + pixels.string()});
  const std::string rgb = readFile(pixels);
  int marks = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const int r = static_cast<unsigned char>(rgb[i]);
    const int g = static_cast<unsigned char>(rgb[i + 1]);
    const int b = static_cast<unsigned char>(rgb[i + 2]);
    if (r >= 230 && g <= 200 && b <= 200 && std::abs(g - b) <= 20) marks++;
  }
  return marks;
}

// Text typed in the window is checked in the user's language, and in Spanish
// when the locale names none. A word of no language is marked first; then a
// word right in the language chosen (and wrong in the other) and a second
// word of no language are typed, and only that one gets a mark: twice the
// marks of one word, not three times.
TEST_F(Window, ChecksSpellingInTheUsersLanguage) {
  struct Case {
    const char* locale;
    const char* right;
  };
  for (const Case& c : {Case{"C.UTF-8", "canción"}, Case{"en_US.UTF-8", "houses"}}) {
    SCOPED_TRACE(c.locale);
    AppWindow app(*desktop_, root_, {"LC_ALL=", "LC_MESSAGES=", "LANG=" + std::string(c.locale)});
    ASSERT_TRUE(app.waitForTitle("nota.md — Tarnwick")) << app.title();
    app.activate();
    // The search field: a text field the page leaves to the browser's checker.
    desktop_->keys("ctrl+shift+f");
    TempDir scratch;
    const int before = spellingMarks(*desktop_, app, scratch);
    // The marks once `enough` holds for two looks in a row that agree: the
    // checker marks a word a moment after it is typed.
    const auto settled = [&](const std::function<bool(int)>& enough) {
      int last = -1;
      int marks = 0;
      bool agreed = waitUntil(
          [&] {
            marks = spellingMarks(*desktop_, app, scratch) - before;
            bool same = marks == last && enough(marks);
            last = marks;
            return same;
          },
          std::chrono::seconds(20));
      return agreed ? marks : -1;
    };
    desktop_->type("xqzwvk ");
    const int one = settled([](int marks) { return marks > 0; });
    ASSERT_GT(one, 0) << "no word is marked";
    desktop_->type(std::string(c.right) + " qxzwvk ");
    const int marks = settled([&](int marks) { return marks > one * 3 / 2; });
    ASSERT_GT(marks, 0) << "the second word of no language is not marked";
    EXPECT_LT(marks, one * 5 / 2) << c.right << " is marked too: " << marks << " against " << one;

    app.activate();
    desktop_->keys("alt+F4");
    EXPECT_EQ(app.program().wait(), 0);
    // The checker found its dictionary: it said nothing.
    std::string said = app.program().stderrText();
    std::transform(said.begin(), said.end(), said.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    for (const char* word : {"spell", "enchant", "dictionar", "hunspell"}) {
      EXPECT_EQ(said.find(word), std::string::npos) << said;
    }
  }
}

// A server on another port of the loopback address, as another program of
// the machine may run: it notes the head of every request it gets and
// answers each with an empty image.
class OtherServer {
 public:
  OtherServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OtherServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buf[4096];
      pollfd in{client, POLLIN, 0};
      while (head.find("\r\n\r\n") == std::string::npos && poll(&in, 1, 2000) > 0) {
        ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      const std::string reply =
          "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!write(client, reply.data(), reply.size());
      close(client);
      std::lock_guard lock(mu_);
      heads_.push_back(head);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> heads_;
};

// The header lines of a request head ("Name: value"), its request line left out.
std::vector<std::pair<std::string, std::string>> headerLines(const std::string& head) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::istringstream in(head);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && line != "\r") {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    lines.emplace_back(line.substr(0, colon), value);
  }
  return lines;
}

int unusedPort() {
  OtherServer probe;
  return probe.port();
}

// Whatever the window's browser attaches by itself to a request for another
// port of the same host lets no one into this one.
TEST_F(Window, ImagesFromAnotherLocalServerGetNothingThatLetsItIn) {
  OtherServer other;
  const std::string at = std::to_string(other.port());
  root_.write("nota.md", "# Nota\n\n![a](http://127.0.0.1:" + at +
                             "/a.png) ![b](http://localhost:" + at + "/b.png)\n");
  const int port = unusedPort();
  AppWindow app(*desktop_, root_, {}, port);
  ASSERT_TRUE(app.waitForTitle("nota.md — Tarnwick")) << app.title();
  ASSERT_TRUE(waitUntil([&] { return other.heads().size() >= 2; }))
      << other.heads().size() << " requests came";
  for (const std::string& head : other.heads()) {
    const auto lines = headerLines(head);
    ASSERT_FALSE(lines.empty()) << head;
    for (const auto& [name, value] : lines) {
      if (name == "Host") continue;
      for (const char* target : {"/api/tree", "/raw/nota.md"}) {
        EXPECT_EQ(request(port, "GET", target, {{"Authorization", ""}, {name, value}}).status, 403)
            << name << ": " << value << " on " << target;
      }
    }
  }
}

// A folder on the search path with a stand-in for the default browser's
// opener, which notes the file it is given and whether it could read it.
struct StandInOpener {
  StandInOpener() {
    const std::string page = (bin.path() / "page").string();
    const fs::path opener =
        bin.write("xdg-open", "#!/bin/sh\ncat \"$1\" > '" + page + ".tmp' && mv '" + page +
                                  ".tmp' '" + page + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
  }
  std::string page() const {
    const fs::path file = bin.path() / "page";
    return fs::exists(file) ? readFile(file) : "";
  }
  TempDir bin;
};

// How the window may fail to start, and the one line the program says then.
struct StartFailure {
  const char* what;
  std::vector<std::string> env;
  std::string line;
};

std::vector<StartFailure> startFailures(const Desktop& desktop, const TempDir& libraries) {
  // The loader takes the first file of the library's name it finds, and this
  // one is no library.
  libraries.write("libwebkit2gtk-4.1.so.0", "no es una biblioteca\n");
  return {
      {"no display",
       {"DISPLAY=", "WAYLAND_DISPLAY="},
       "no hay pantalla donde abrir la ventana: DISPLAY y WAYLAND_DISPLAY están vacías."},
      {"a display that is not there",
       {"DISPLAY=:9999", "WAYLAND_DISPLAY="},
       "GTK no pudo abrir la pantalla «:9999» (DISPLAY)."},
      {"no WebKitGTK",
       {"LD_LIBRARY_PATH=" + libraries.path().string(), "DISPLAY=" + desktop.display()},
       "no se pudo cargar WebKitGTK (libwebkit2gtk-4.1.so.0)."},
  };
}

// Without its window the program says why in one line and goes on as
// -browser does: it serves, and opens the default browser on the start file
// unless told not to.
TEST(WindowStart, WhenTheWindowCannotStartTheBrowserServesInstead) {
  if (!desktopToolsInstalled()) GTEST_SKIP() << "Xvfb, openbox, xdotool or ImageMagick missing";
  Desktop desktop;
  TempDir root, libraries;
  for (const StartFailure& failure : startFailures(desktop, libraries)) {
    SCOPED_TRACE(failure.what);
    StandInOpener opener;
    TempDir runtime;
    std::vector<std::string> env = failure.env;
    env.push_back("PATH=" + opener.bin.path().string() + ":/usr/bin:/bin");
    env.push_back("XDG_RUNTIME_DIR=" + runtime.path().string());
    {
      Program quiet({"-no-browser", "-port=0", root.path().string()}, {}, env);
      EXPECT_EQ(request(quiet.port(), "GET", "/api/info").status, 200) << quiet.stderrText();
      EXPECT_NE(quiet.stderrText().find(" " + failure.line + " Tarnwick sigue en el navegador.\n"),
                std::string::npos)
          << quiet.stderrText();
      EXPECT_TRUE(quiet.running());
    }
    EXPECT_EQ(opener.page(), "") << "-no-browser opened the browser";

    Program opened({"-port=0", root.path().string()}, {}, env);
    const std::string start = opened.startURL();
    ASSERT_TRUE(waitUntil([&] { return !opener.page().empty(); })) << opened.stderrText();
    // The browser got the start file, which leads to the start address.
    EXPECT_NE(opener.page().find("url=" + start + "\""), std::string::npos) << opener.page();
    EXPECT_EQ(request(opened.port(), "GET", "/api/info").status, 200);
  }
}

// When no browser can be opened either, the window's start failure ends the
// program as it always did.
TEST(WindowStart, WithoutABrowserEitherTheStartFailureEndsTheProgram) {
  TempDir root, emptyPath;
  Program p({"-port=0", root.path().string()}, {},
            {"DISPLAY=", "WAYLAND_DISPLAY=", "PATH=" + emptyPath.path().string(),
             "XDG_RUNTIME_DIR=" + emptyPath.path().string()});
  EXPECT_EQ(p.wait(), 1);
  EXPECT_TRUE(p.stderrText().ends_with(
      " no hay pantalla donde abrir la ventana: DISPLAY y WAYLAND_DISPLAY están vacías.\n\n"
      "Ejecuta tarnwick con -browser.\n"))
      << p.stderrText();
}

}  // namespace
}  // namespace twk::test
