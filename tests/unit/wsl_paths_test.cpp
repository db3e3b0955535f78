#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/path.h"
#include "wsl/internal.h"
#include "wsl/wsl.h"

namespace {

using namespace twk;

TEST(WslSplit, SharePathsAndEverythingElse) {
  struct Case {
    std::string_view path;
    bool wsl;
    std::string_view distro;
    std::string_view linuxPath;
  } cases[] = {
      {R"(\\wsl.localhost\Ubuntu)", true, "Ubuntu", "/"},
      {R"(\\wsl.localhost\Ubuntu\)", true, "Ubuntu", "/"},
      {R"(\\wsl$\Ubuntu)", true, "Ubuntu", "/"},
      {R"(\\wsl$\Ubuntu\home\user\notes)", true, "Ubuntu", "/home/user/notes"},
      {R"(\\wsl.localhost\Ubuntu\a\b)", true, "Ubuntu", "/a/b"},
      {R"(\\WSL.LOCALHOST\Debian\srv)", true, "Debian", "/srv"},
      {R"(\\Wsl$\openSUSE-Leap 15\x\)", true, "openSUSE-Leap 15", "/x/"},
      {R"(\\wsl.localhost\)", false, "", ""},
      {R"(\\wsl.localhost)", false, "", ""},
      {R"(\\wsl.localhostX\Ubuntu)", false, "", ""},
      {R"(\\server\share\x)", false, "", ""},
      {"//wsl.localhost/Ubuntu/home", false, "", ""},
      {R"(C:\Users\user)", false, "", ""},
      {"/home/user", false, "", ""},
      {"", false, "", ""},
      {"\\\\wsl$\\Ubuntu\\a\nb", false, "", ""},  // paths are one line
  };
  for (const auto& c : cases) {
    auto split = wslSplit(c.path);
    ASSERT_EQ(split.has_value(), c.wsl) << c.path;
    if (!split) continue;
    EXPECT_EQ(split->distro, c.distro) << c.path;
    EXPECT_EQ(split->linuxPath, c.linuxPath) << c.path;
  }
}

TEST(WslArg, MapsWhatAUserTypesInAShell) {
  struct Case {
    std::string_view arg;
    std::string_view cwd;
    std::string_view defaultDistro;
    std::string_view want;
  } cases[] = {
      // Drive mounts, whether or not the drive exists.
      {"/mnt/c", "", "", R"(C:\)"},
      {"/mnt/c/", "", "", R"(C:\)"},
      {"/mnt/d/Docs/notes", "", "", R"(D:\Docs\notes)"},
      {"/mnt/Z/x", "", "Ubuntu", R"(Z:\x)"},
      // Not a drive mount: a path inside the distribution.
      {"/mnt/cd/x", "", "Ubuntu", R"(\\wsl.localhost\Ubuntu\mnt\cd\x)"},
      {"/mnt/", "", "Ubuntu", R"(\\wsl.localhost\Ubuntu\mnt\)"},
      {"/mnt/1", "", "Ubuntu", R"(\\wsl.localhost\Ubuntu\mnt\1)"},
      {"/home/user/notes", R"(C:\work)", "Ubuntu", R"(\\wsl.localhost\Ubuntu\home\user\notes)"},
      // The distribution the program was started in wins over the default,
      // and the result is in the wsl.localhost form either way.
      {"/home/user", R"(\\wsl$\Debian\home\user)", "Ubuntu", R"(\\wsl.localhost\Debian\home\user)"},
      {"/", R"(\\wsl.localhost\Alpine)", "", R"(\\wsl.localhost\Alpine\)"},
      // No distribution to put it in.
      {"/home/user", R"(C:\work)", "", "/home/user"},
      {"/home/user", "", "", "/home/user"},
      // Nothing to map.
      {"//server/share", "", "Ubuntu", "//server/share"},
      {R"(C:\notes)", "", "Ubuntu", R"(C:\notes)"},
      {R"(notes\a.md)", "", "Ubuntu", R"(notes\a.md)"},
      {R"(\\wsl.localhost\Ubuntu\x)", "", "Debian", R"(\\wsl.localhost\Ubuntu\x)"},
      {"", "", "Ubuntu", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wslMapArg(c.arg, c.cwd, c.defaultDistro), c.want)
        << c.arg << " in " << c.cwd << ", default " << c.defaultDistro;
  }
}

TEST(WslArg, LinuxPathsAreAlreadyNativeHere) {
  if (nativeFlavour == PathFlavour::windows) GTEST_SKIP() << "Windows maps them (win32_wsl_test)";
  for (auto arg : {"/mnt/c/x", "/home/user", "notes", ""}) EXPECT_EQ(wslArg(arg), arg);
}

TEST(WslDistros, SortedWithoutCaseAndEachWithItsShareRoot) {
  auto list = wslDistroList({"ubuntu", "", "Alpine", "Debian"});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Alpine");
  EXPECT_EQ(list[0].path, R"(\\wsl.localhost\Alpine\)");
  EXPECT_EQ(list[1].name, "Debian");
  EXPECT_EQ(list[2].name, "ubuntu");
  EXPECT_EQ(list[2].path, R"(\\wsl.localhost\ubuntu\)");
  // Windows reads the registry, tested in win32_wsl_test.
  if (nativeFlavour == PathFlavour::posix) {
    EXPECT_TRUE(wslDistros().empty());
  }
}

}  // namespace
