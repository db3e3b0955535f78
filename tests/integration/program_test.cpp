// The program as a user starts it: command line, port choice, start address.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "harness.h"

namespace twk::test {
namespace {

// Holds a loopback port busy for as long as it lives.
class BusyPort {
 public:
  BusyPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 1);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~BusyPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Program, BusyPortFallsBackToOneTheSystemChooses) {
  BusyPort busy;
  TempDir root;
  Program p(
      {"-browser", "-no-browser", "-port", std::to_string(busy.port()), root.path().string()});
  int port = p.port();
  EXPECT_NE(port, busy.port());
  EXPECT_EQ(request(port, "GET", "/api/info").status, 200);
}

TEST(Program, PortOutOfRangeFallsBack) {
  TempDir root;
  Program p({"-browser", "-no-browser", "-port=99999", root.path().string()});
  EXPECT_GT(p.port(), 0);
  EXPECT_EQ(request(p.port(), "GET", "/").status, 200);
}

TEST(Program, StartLineHasTheDateAndTheAddress) {
  TempDir root;
  Program p({"-browser", "-no-browser", "-port=0", root.path().string()});
  std::string line = p.waitForStartLine();
  // "2026/12/15 02:25:18 tarnwick escuchando en http://127.0.0.1:PORT/?token=… (Ctrl+C para salir)"
  ASSERT_GE(line.size(), 20u);
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0])));
  EXPECT_EQ(line[4], '/');
  EXPECT_EQ(line[7], '/');
  EXPECT_EQ(line[13], ':');
  EXPECT_EQ(line.substr(19, 23), " tarnwick escuchando en");
  // The run's secret, 192 bits in hexadecimal.
  EXPECT_TRUE(std::regex_match(
      p.startURL(),
      std::regex("http://127\\.0\\.0\\.1:" + std::to_string(p.port()) + "/\\?token=[0-9a-f]{48}")))
      << p.startURL();
}

TEST(Program, MarkdownFileArgumentBecomesTheStartFragment) {
  TempDir root;
  root.write("Mis notas (1)ñ.md", "# hola\n");
  Program p({"-browser", "-no-browser", "-port=0", (root.path() / "Mis notas (1)ñ.md").string()});
  std::string url = p.startURL();
  EXPECT_EQ(url.substr(url.find('#')), "#Mis%20notas%20%281%29%C3%B1.md");
}

TEST(Program, ArgumentsThatNameNoFolderOrMarkdownFileAreIgnored) {
  TempDir root;
  root.write("plain.txt", "x");
  for (std::string arg : {(root.path() / "plain.txt").string(), (root.path() / "missing").string(),
                          root.path().string()}) {
    Program p({"-browser", "-no-browser", "-port=0", arg});
    std::string url = p.startURL();
    EXPECT_EQ(url.find("/?token="), url.find('/', 7)) << arg;
    EXPECT_EQ(url.find('#'), std::string::npos) << arg;
  }
}

TEST(Program, RelativeArgumentIsTakenFromTheWorkingFolder) {
  TempDir root;
  root.write("docs/a.md", "x");
  Program p({"-browser", "-no-browser", "-port=0", "docs/./a.md"}, root.path());
  EXPECT_EQ(p.startURL().substr(p.startURL().find('#')), "#a.md");
}

TEST(Program, BadFlagPrintsTheFlagListAndExitsTwo) {
  Program p({"-nope"});
  EXPECT_EQ(p.wait(), 2);
  const std::string& err = p.stderrText();
  EXPECT_NE(err.find("flag provided but not defined: -nope"), std::string::npos) << err;
  EXPECT_NE(err.find("  -port int\n"), std::string::npos) << err;
  EXPECT_NE(err.find("(default 8090)"), std::string::npos) << err;
  EXPECT_NE(
      err.find("no abrir el navegador automáticamente (con -browser, o si la ventana no se abre)"),
      std::string::npos);
}

TEST(Program, HelpExitsZero) {
  Program p({"-help"});
  EXPECT_EQ(p.wait(), 0);
  EXPECT_NE(p.stderrText().find("Usage of tarnwick:"), std::string::npos);
}

TEST(Program, FlagAfterTheFolderIsNotAFlag) {
  TempDir root;
  // "-browser" after the folder is a second positional argument, so this is
  // app mode, which needs a display this test does not give it: only app
  // mode says the browser takes over from its window.
  Program p({"-no-browser", "-port=0", root.path().string(), "-browser"}, {},
            {"DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_NE(p.waitForStartLine().find("Tarnwick sigue en el navegador."), std::string::npos)
      << p.stderrText();
}

// The default browser is sent to the start address through a file only the
// user may read: an argument holding the secret would show in the process
// list of every user. Once the browser has come in, the file goes.
TEST(Program, BrowserModeOpensTheStartAddressThroughAPrivateFile) {
  TempDir bin, runtime, tmp, root;
  const fs::path seen = bin.path() / "seen";
  // Notes its arguments in "seen", and the file's permission bits and a copy
  // of it beside.
  const std::string noted = "'" + seen.string();
  fs::path opener =
      bin.write("xdg-open", "#!/bin/sh\nstat -c %a \"$1\" > " + noted + ".mode'\n" + "cp \"$1\" " +
                                noted + ".html'\n" + "printf '%s\\n' \"$@\" > " + noted +
                                ".tmp'\n" + "mv " + noted + ".tmp' " + noted + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::string searchPath = "PATH=" + bin.path().string() + ":" + (path ? path : "");
  struct Case {
    std::string runtimeVariable;
    fs::path folder;
  } cases[] = {
      {"XDG_RUNTIME_DIR=" + runtime.path().string(), runtime.path()},
      // Without a runtime folder, the temporary folder.
      {"XDG_RUNTIME_DIR=", tmp.path()},
  };
  for (const Case& c : cases) {
    fs::remove(seen);
    Program p({"-browser", "-port=0", root.path().string()}, {},
              {searchPath, c.runtimeVariable, "TMPDIR=" + tmp.path().string()});
    const std::string url = p.startURL();
    const std::string secret = url.substr(url.find("token=") + 6);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(seen); })) << p.stderrText();

    const std::string file = contentOf(seen).substr(0, contentOf(seen).find('\n'));
    EXPECT_EQ(fs::path(file).parent_path(), c.folder) << file;
    EXPECT_EQ(contentOf(seen), file + "\n") << "one argument only";
    EXPECT_EQ(contentOf(seen.string() + ".mode"), "600\n");
    const std::string page = contentOf(seen.string() + ".html");
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0;url=" + url + "\">"),
              std::string::npos)
        << page;
    EXPECT_TRUE(file.ends_with(".html")) << file;
    EXPECT_EQ(file.find(secret), std::string::npos);

    ASSERT_TRUE(fs::exists(file));
    signIn(url);
    EXPECT_FALSE(fs::exists(file)) << "the start file stays after the browser came in";
  }
}

}  // namespace
}  // namespace twk::test
