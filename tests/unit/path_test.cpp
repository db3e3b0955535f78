#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"

namespace {

using namespace twk;

enum class Op { volume, isAbs, clean, join, rel, abs, base, dir, ext };
constexpr const char* opNames[] = {"volumeName", "isAbs", "clean", "join", "rel",
                                   "abs",        "base",  "dir",   "ext"};

// One lexical operation on one or two inputs. A failed rel reads "<fail>",
// a boolean "true" or "false".
struct PathCase {
  Op op;
  std::string_view a;
  std::string_view b;
  std::string_view want;
};

// Lets one runner drive either flavour.
struct Win {
  static constexpr auto volumeName = &winpath::volumeName;
  static constexpr auto isAbs = &winpath::isAbs;
  static constexpr auto clean = &winpath::clean;
  static constexpr auto join = &winpath::join;
  static constexpr auto rel = &winpath::rel;
  static constexpr auto abs = &winpath::abs;
  static constexpr auto base = &winpath::base;
  static constexpr auto dir = &winpath::dir;
  static constexpr auto ext = &winpath::ext;
};

struct Posix {
  static constexpr auto volumeName = &posixpath::volumeName;
  static constexpr auto isAbs = &posixpath::isAbs;
  static constexpr auto clean = &posixpath::clean;
  static constexpr auto join = &posixpath::join;
  static constexpr auto rel = &posixpath::rel;
  static constexpr auto abs = &posixpath::abs;
  static constexpr auto base = &posixpath::base;
  static constexpr auto dir = &posixpath::dir;
  static constexpr auto ext = &posixpath::ext;
};

struct Native {
  static constexpr auto volumeName = &nativepath::volumeName;
  static constexpr auto isAbs = &nativepath::isAbs;
  static constexpr auto clean = &nativepath::clean;
  static constexpr auto join = &nativepath::join;
  static constexpr auto rel = &nativepath::rel;
  static constexpr auto abs = &nativepath::abs;
  static constexpr auto base = &nativepath::base;
  static constexpr auto dir = &nativepath::dir;
  static constexpr auto ext = &nativepath::ext;
};

template <class F>
std::string apply(const PathCase& c) {
  switch (c.op) {
    case Op::volume:
      return std::string(F::volumeName(c.a));
    case Op::isAbs:
      return F::isAbs(c.a) ? "true" : "false";
    case Op::clean:
      return F::clean(c.a);
    case Op::join:
      return F::join(c.a, c.b);
    case Op::rel: {
      auto r = F::rel(c.a, c.b);
      return r ? *r : "<fail>";
    }
    case Op::abs:
      return F::abs(c.a, c.b);
    case Op::base:
      return F::base(c.a);
    case Op::dir:
      return F::dir(c.a);
    case Op::ext:
      return std::string(F::ext(c.a));
  }
  return "<bad op>";
}

template <class F>
void runTable(const std::vector<PathCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(apply<F>(c), c.want)
        << opNames[static_cast<int>(c.op)] << "(\"" << c.a << "\", \"" << c.b << "\")";
  }
}

const std::vector<PathCase>& windowsCases() {
  static const std::vector<PathCase> cases = {
      // Volumes: an ASCII drive letter, or a UNC host and share.
      {Op::volume, R"(C:\x)", "", "C:"},
      {Op::volume, R"(1:\x)", "", ""},
      {Op::volume, R"(\\wsl$\Ubuntu\home)", "", R"(\\wsl$\Ubuntu)"},
      {Op::volume, "//host/share/x", "", "//host/share"},
      {Op::volume, R"(\\wsl.localhost\)", "", ""},
      {Op::volume, R"(\\.\pipe\x)", "", ""},
      {Op::volume, R"(x\y)", "", ""},

      {Op::isAbs, R"(C:\x)", "", "true"},
      {Op::isAbs, "C:/x", "", "true"},
      {Op::isAbs, "C:x", "", "false"},
      {Op::isAbs, "C:", "", "false"},
      {Op::isAbs, R"(\x)", "", "false"},
      {Op::isAbs, R"(\\wsl.localhost\Ubuntu)", "", "true"},
      {Op::isAbs, "x", "", "false"},

      {Op::clean, "", "", "."},
      {Op::clean, "C:", "", "C:."},
      {Op::clean, R"(C:\)", "", R"(C:\)"},
      {Op::clean, R"(C:\..)", "", R"(C:\)"},
      {Op::clean, R"(C:\a\..\..\b)", "", R"(C:\b)"},
      {Op::clean, "c:/a//b/./c/", "", R"(c:\a\b\c)"},
      {Op::clean, R"(C:/x\y/z)", "", R"(C:\x\y\z)"},
      {Op::clean, R"(C:a\..\..)", "", "C:.."},
      {Op::clean, "a/../../b", "", R"(..\b)"},
      {Op::clean, R"(..\a\..)", "", ".."},
      {Op::clean, R"(\a\.\b\)", "", R"(\a\b)"},
      {Op::clean, R"(..notas\x)", "", R"(..notas\x)"},
      {Op::clean, R"(\\wsl.localhost\Ubuntu)", "", R"(\\wsl.localhost\Ubuntu)"},
      {Op::clean, R"(\\wsl.localhost\Ubuntu\..)", "", R"(\\wsl.localhost\Ubuntu\)"},
      {Op::clean, R"(\\wsl.localhost\Ubuntu\home\..\..\x)", "", R"(\\wsl.localhost\Ubuntu\x)"},
      {Op::clean, "//wsl$/Ubuntu/home/ana/", "", R"(\\wsl$\Ubuntu\home\ana)"},
      // Without a share name there is no UNC volume, only a rooted path.
      {Op::clean, R"(\\wsl.localhost\)", "", R"(\wsl.localhost)"},

      {Op::join, R"(C:\)", "x", R"(C:\x)"},
      {Op::join, R"(C:\notas)", R"(\a.md)", R"(C:\notas\a.md)"},
      {Op::join, R"(C:\notas)", "", R"(C:\notas)"},
      {Op::join, "C:", "x", "C:x"},
      {Op::join, "C:", R"(\x)", R"(C:\x)"},
      {Op::join, "", "a/b", R"(a\b)"},
      {Op::join, "", "", ""},
      {Op::join, R"(\\wsl.localhost\Ubuntu)", "home", R"(\\wsl.localhost\Ubuntu\home)"},
      {Op::join, R"(\\wsl.localhost\Ubuntu)", "", R"(\\wsl.localhost\Ubuntu)"},
      {Op::join, R"(\)", R"(\host\share)", R"(\host\share)"},
      {Op::join, "/", "/host/share", R"(\host\share)"},
      {Op::join, R"(\\)", R"(host\share)", R"(\host\share)"},
      {Op::join, "//host", "share/x", R"(\host\share\x)"},
      // A name that reads as a drive stays a name of a relative path.
      {Op::clean, R"(x\..\C:\y)", "", R"(.\C:\y)"},
      {Op::clean, R"(.\C:\y)", "", R"(.\C:\y)"},
      {Op::rel, R"(\)", R"(\C:\y)", R"(.\C:\y)"},

      {Op::rel, R"(C:\notas)", R"(C:\notas\docs\a.md)", R"(docs\a.md)"},
      {Op::rel, R"(C:\Notas)", R"(c:/NOTAS/a.md)", "a.md"},
      {Op::rel, R"(C:\Ärger)", R"(C:\ärger\x)", "x"},
      {Op::rel, R"(C:\notas)", R"(C:\notas)", "."},
      {Op::rel, R"(C:\notas)", R"(C:\x.md)", R"(..\x.md)"},
      {Op::rel, R"(C:\notas)", R"(C:\notas2\x.md)", R"(..\notas2\x.md)"},
      {Op::rel, R"(C:\a\b)", R"(C:\)", R"(..\..)"},
      {Op::rel, "a/b", "c", R"(..\..\c)"},
      {Op::rel, R"(C:\notas)", R"(D:\notas)", "<fail>"},
      {Op::rel, R"(C:\notas)", R"(\\host\share\notas)", "<fail>"},
      {Op::rel, R"(C:\notas)", "notas", "<fail>"},
      {Op::rel, R"(C:\notas)", R"(\notas)", "<fail>"},
      {Op::rel, "..", "a", "<fail>"},
      {Op::rel, R"(\\wsl.localhost\Ubuntu)", R"(\\WSL.LOCALHOST\ubuntu\home)", "home"},
      {Op::rel, R"(\\wsl.localhost\Ubuntu)", R"(\\wsl.localhost\Ubuntu\)", "."},
      {Op::rel, R"(\\wsl.localhost\Ubuntu\home)", R"(\\wsl.localhost\Ubuntu)", ".."},
      {Op::rel, R"(\\wsl.localhost\Ubuntu)", R"(\\wsl.localhost\Debian\home)", "<fail>"},
      {Op::rel, R"(\\wsl.localhost\Ubuntu)", R"(\\wsl$\Ubuntu)", "<fail>"},

      {Op::abs, "notas", R"(C:\Users\ana)", R"(C:\Users\ana\notas)"},
      {Op::abs, R"(..\x)", R"(C:\Users\ana)", R"(C:\Users\x)"},
      {Op::abs, "", R"(C:\Users\ana)", R"(C:\Users\ana)"},
      {Op::abs, R"(\x)", R"(C:\Users\ana)", R"(C:\x)"},
      {Op::abs, R"(D:\x\..\y)", R"(C:\Users\ana)", R"(D:\y)"},
      {Op::abs, "c:notas", R"(C:\Users\ana)", R"(C:\Users\ana\notas)"},
      {Op::abs, "D:notas", R"(C:\Users\ana)", R"(D:\notas)"},
      {Op::abs, "//wsl$/Ubuntu/home/", R"(C:\Users\ana)", R"(\\wsl$\Ubuntu\home)"},
      {Op::abs, R"(\x)", R"(\\wsl.localhost\Ubuntu\home)", R"(\\wsl.localhost\Ubuntu\x)"},
      {Op::abs, "notas", R"(\\wsl.localhost\Ubuntu)", R"(\\wsl.localhost\Ubuntu\notas)"},

      {Op::base, R"(C:\a\b.md)", "", "b.md"},
      {Op::base, "C:/a/", "", "a"},
      {Op::base, R"(C:\)", "", R"(\)"},
      {Op::base, R"(\\host\share)", "", R"(\)"},
      {Op::base, "C:x", "", "x"},
      {Op::base, "", "", "."},

      {Op::dir, R"(C:\a\b.md)", "", R"(C:\a)"},
      {Op::dir, R"(C:\a)", "", R"(C:\)"},
      {Op::dir, "a/b/c", "", R"(a\b)"},
      {Op::dir, "x", "", "."},
      {Op::dir, "C:x", "", "C:."},
      {Op::dir, R"(\\host\share\x)", "", R"(\\host\share\)"},
      {Op::dir, R"(\\host\share)", "", R"(\\host\share)"},

      {Op::ext, "a.tar.gz", "", ".gz"},
      {Op::ext, ".md", "", ".md"},
      {Op::ext, "Makefile", "", ""},
      {Op::ext, R"(carpeta.md\archivo)", "", ""},
      {Op::ext, "carpeta.md/archivo", "", ""},
  };
  return cases;
}

const std::vector<PathCase>& posixCases() {
  static const std::vector<PathCase> cases = {
      {Op::volume, "/x", "", ""},
      {Op::volume, R"(C:\x)", "", ""},

      {Op::isAbs, "/x", "", "true"},
      {Op::isAbs, "x", "", "false"},
      {Op::isAbs, R"(C:\x)", "", "false"},

      {Op::clean, "", "", "."},
      {Op::clean, "/", "", "/"},
      {Op::clean, "/..", "", "/"},
      {Op::clean, "/a/../../b", "", "/b"},
      {Op::clean, "a//b/./c/", "", "a/b/c"},
      {Op::clean, "a/../../b", "", "../b"},
      {Op::clean, "../a/..", "", ".."},
      {Op::clean, "//x", "", "/x"},
      {Op::clean, R"(a\..\b)", "", R"(a\..\b)"},  // "\" is a name character here

      {Op::join, "/", "x", "/x"},
      {Op::join, "/notas", "/a.md", "/notas/a.md"},
      {Op::join, "/notas", "", "/notas"},
      {Op::join, "", "a", "a"},
      {Op::join, "", "", ""},

      {Op::rel, "/notas", "/notas/docs/a.md", "docs/a.md"},
      {Op::rel, "/notas", "/notas", "."},
      {Op::rel, "/", "/x", "x"},
      {Op::rel, "/a/b", "/", "../.."},
      {Op::rel, "/notas", "/notas2/x.md", "../notas2/x.md"},
      {Op::rel, "/Notas", "/notas/a", "../notas/a"},  // names keep their case
      {Op::rel, "/notas", "notas", "<fail>"},
      {Op::rel, "..", "a", "<fail>"},

      {Op::abs, "notas", "/home/ana", "/home/ana/notas"},
      {Op::abs, "../x", "/home/ana", "/home/x"},
      {Op::abs, "", "/home/ana", "/home/ana"},
      {Op::abs, "/etc/../x", "/home/ana", "/x"},
      {Op::abs, R"(C:\x)", "/home/ana", R"(/home/ana/C:\x)"},

      {Op::base, "/a/b.md", "", "b.md"},
      {Op::base, "/a/", "", "a"},
      {Op::base, "/", "", "/"},
      {Op::base, R"(a\b)", "", R"(a\b)"},
      {Op::base, "", "", "."},

      {Op::dir, "/a/b.md", "", "/a"},
      {Op::dir, "/a", "", "/"},
      {Op::dir, "/", "", "/"},
      {Op::dir, "x", "", "."},

      {Op::ext, "a.tar.gz", "", ".gz"},
      {Op::ext, "carpeta.md/archivo", "", ""},
      {Op::ext, R"(carpeta.md\archivo)", "", R"(.md\archivo)"},
  };
  return cases;
}

TEST(WinPath, LexicalRules) { runTable<Win>(windowsCases()); }

TEST(PosixPath, LexicalRules) { runTable<Posix>(posixCases()); }

// What the rest of the program uses: the host's flavour, by the same table.
TEST(NativePath, FollowsTheHostsRules) {
  runTable<Native>(nativeFlavour == PathFlavour::windows ? windowsCases() : posixCases());
}

}  // namespace
