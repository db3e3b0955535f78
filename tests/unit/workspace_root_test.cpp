#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "workspace/internal.h"
#include "workspace/root.h"

namespace {

using namespace twk;

constexpr std::string_view outside = "ruta fuera de la carpeta abierta";

// `want` is the resolved path, or the error text when `fails` is set.
struct ResolveCase {
  std::string_view root;
  std::string_view page;
  std::string_view want;
  bool fails = false;
};

void runResolve(PathFlavour flavour, const std::vector<ResolveCase>& cases) {
  for (const auto& c : cases) {
    auto got = resolveUnder(c.root, c.page, flavour);
    std::string text = got ? *got : got.error();
    EXPECT_EQ(text, c.want) << "root \"" << c.root << "\", page path \"" << c.page << "\"";
    EXPECT_EQ(got.ok(), !c.fails) << "root \"" << c.root << "\", page path \"" << c.page << "\"";
  }
}

TEST(Resolve, WindowsRoots) {
  runResolve(
      PathFlavour::windows,
      {
          {R"(C:\notas)", "docs/intro.md", R"(C:\notas\docs\intro.md)"},
          {R"(C:\notas)", R"(docs\intro.md)", R"(C:\notas\docs\intro.md)"},
          {R"(C:\notas)", R"(docs/sub\x.md)", R"(C:\notas\docs\sub\x.md)"},
          {R"(C:\notas)", "./a.md", R"(C:\notas\a.md)"},
          {R"(C:\notas)", "a/../b.md", R"(C:\notas\b.md)"},
          {R"(C:\notas)", "/a.md", R"(C:\notas\a.md)"},
          {R"(C:\notas)", "//server/share/a.md", R"(C:\notas\server\share\a.md)"},
          {R"(C:\notas)", "", R"(C:\notas)"},
          {R"(C:\notas)", "docs/", R"(C:\notas\docs)"},
          {R"(C:\notas)", "..notas/x.md", R"(C:\notas\..notas\x.md)"},
          {R"(C:\notas)", "../notas/a.md", R"(C:\notas\a.md)"},
          // Climbing out and back in is taken only under the root's own
          // spelling: whether another one names the same folder depends on
          // the file system (a WSL share tells "Docs" from "docs"; NTFS does
          // not take the Kelvin sign for "k").
          {R"(C:\notas)", "../NOTAS/a.md", outside, true},
          {"C:\\\u212A", "../k/a.md", outside, true},
          {R"(\\wsl.localhost\Ubuntu\home\ana\docs)", "../Docs/x.md", outside, true},
          {R"(C:\notas)", "../x.md", outside, true},
          {R"(C:\notas)", "a/../../x.md", outside, true},
          {R"(C:\notas)", "..", outside, true},
          {R"(C:\notas)", R"(..\..\Windows\win.ini)", outside, true},
          {R"(C:\notas)", "../notas2/x.md", outside, true},
          // Cleaning cannot climb above a drive root.
          {R"(C:\)", "x.md", R"(C:\x.md)"},
          {R"(C:\)", "..", R"(C:\)"},
          {R"(C:\)", "../../x.md", R"(C:\x.md)"},
          {R"(\\wsl.localhost\Ubuntu\home\ana\docs)", "notas/a.md",
           R"(\\wsl.localhost\Ubuntu\home\ana\docs\notas\a.md)"},
          {R"(\\wsl.localhost\Ubuntu\home\ana\docs)", "../x.md", outside, true},
          {R"(\\wsl$\Ubuntu\srv)", "a.md", R"(\\wsl$\Ubuntu\srv\a.md)"},
          // Nor above a share.
          {R"(\\wsl.localhost\Ubuntu)", "home/a.md", R"(\\wsl.localhost\Ubuntu\home\a.md)"},
          {R"(\\wsl.localhost\Ubuntu)", "", R"(\\wsl.localhost\Ubuntu)"},
          {R"(\\wsl.localhost\Ubuntu)", "..", R"(\\wsl.localhost\Ubuntu\)"},
          {R"(\\wsl.localhost\Ubuntu)", "../../Debian/x", R"(\\wsl.localhost\Ubuntu\Debian\x)"},
          {"", "a.md", "no hay carpeta abierta", true},
          {"", "", "no hay carpeta abierta", true},
      });
}

// Names of devices reach the device, not a file, in any case, with any
// extension and with the trailing dots or spaces the system drops; a name
// that only begins like one is a file. POSIX has no such names.
TEST(Resolve, WindowsDeviceNamesAreNoFiles) {
  constexpr std::string_view reserved = "nombre reservado de Windows: ";
  struct Case {
    std::string_view page;
    std::string_view device;  // "" when the path is a file's
  };
  const std::vector<Case> cases = {
      {"CON", "CON"},
      {"con.md", "con.md"},
      {"docs/Nul.txt.md", "Nul.txt.md"},
      {"aux", "aux"},
      {"PRN.md", "PRN.md"},
      {"COM1.md", "COM1.md"},
      {"com9", "com9"},
      {"LPT1.md", "LPT1.md"},
      {"lpt5/a.md", "lpt5"},
      {"NUL .md", "NUL .md"},
      {"con..", "con.."},
      {"Con. .md", "Con. .md"},
      {"a/../CON/b.md", "CON"},
      {"con/../a.md", ""},  // what is opened is a.md
      {"console.md", ""},
      {"com10.md", ""},
      {"com0.md", ""},
      {"lpt.md", ""},
      {"nulo.md", ""},
      {"acon.md", ""},
      {"docs/con-notas.md", ""},
  };
  for (const Case& c : cases) {
    auto got = resolveUnder(R"(C:\notas)", c.page, PathFlavour::windows);
    if (c.device.empty()) {
      EXPECT_TRUE(got) << c.page << ": " << got.error();
    } else {
      EXPECT_EQ(got ? *got : got.error(), std::string(reserved) + std::string(c.device)) << c.page;
    }
    EXPECT_TRUE(resolveUnder("/notas", c.page, PathFlavour::posix)) << c.page;
  }
}

TEST(Resolve, PosixRoots) {
  runResolve(PathFlavour::posix,
             {
                 {"/notas", "docs/intro.md", "/notas/docs/intro.md"},
                 // "\\" is part of a name here, as the system takes it.
                 {"/notas", R"(docs\intro.md)", R"(/notas/docs\intro.md)"},
                 {"/notas", "./a.md", "/notas/a.md"},
                 {"/notas", "a/../b.md", "/notas/b.md"},
                 {"/notas", "/a.md", "/notas/a.md"},
                 {"/notas", "//a.md", "/notas/a.md"},
                 {"/notas", "", "/notas"},
                 {"/notas", "..notas/x.md", "/notas/..notas/x.md"},
                 {"/notas", "../notas/a.md", "/notas/a.md"},
                 {"/notas", "../NOTAS/a.md", outside, true},  // another folder here
                 {"/notas", "../x.md", outside, true},
                 {"/notas", "a/../../x.md", outside, true},
                 {"/notas", "..", outside, true},
                 {"/notas", R"(..\x.md)", R"(/notas/..\x.md)"},
                 {"/notas", "../notas2/x.md", outside, true},
                 {"/", "x.md", "/x.md"},
                 {"/", "..", "/"},
                 {"/", "../../etc/hosts", "/etc/hosts"},
                 {"", "a.md", "no hay carpeta abierta", true},
             });
}

// An absolute path of the host's own form below a made-up folder.
std::string hostPath(std::string_view name) {
  return nativepath::join(nativeFlavour == PathFlavour::windows ? "C:\\srv" : "/srv", name);
}

// The process-wide root: set, read back and resolved against. The root is
// never emptied, so the state before the first folder is covered above by
// resolving against an empty root.
TEST(Resolve, UsesTheCurrentRoot) {
  const std::string root = hostPath("notas");
  replaceRoot(root);
  EXPECT_EQ(currentRoot(), root);
  auto got = resolve("docs/a.md");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, nativepath::join(nativepath::join(root, "docs"), "a.md"));
  // A name that is not text comes back from the form the page had it in.
  got = resolve(
      "docs/caf\xef\xbf\xbd"
      "E9.md");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, nativepath::join(nativepath::join(root, "docs"), "caf\xe9.md"));
}

// Readers racing a writer always see one whole root or the other (run under
// the thread sanitizer to catch a missing lock).
TEST(Resolve, RootReplacedWhileResolving) {
  const std::string a = hostPath(std::string(100, 'a'));
  const std::string b = hostPath(std::string(100, 'b'));
  replaceRoot(a);
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) replaceRoot(i % 2 ? a : b);
  });
  bool whole = true;
  for (int i = 0; i < 2000 && whole; ++i) {
    auto got = resolve("x.md");
    whole = got && (*got == nativepath::join(a, "x.md") || *got == nativepath::join(b, "x.md"));
    EXPECT_TRUE(whole) << (got ? *got : got.error());
  }
  writer.join();
}

// The folders whose links a path may not pass through: those below the root
// and above the path's last element, in both flavours and at drive roots.
TEST(Resolve, FoldersBetweenTheRootAndTheLastElement) {
  const struct {
    std::string_view root, path;
    PathFlavour flavour;
    std::vector<std::string> want;
  } cases[] = {
      {"/notas", "/notas", PathFlavour::posix, {}},
      {"/notas", "/notas/a.md", PathFlavour::posix, {}},
      {"/notas", "/notas/sub/x.md", PathFlavour::posix, {"/notas/sub"}},
      {"/notas", "/notas/a/b/c", PathFlavour::posix, {"/notas/a", "/notas/a/b"}},
      {"/", "/a/b.md", PathFlavour::posix, {"/a"}},
      {R"(C:\notas)", R"(C:\notas\a\b.md)", PathFlavour::windows, {R"(C:\notas\a)"}},
      {R"(C:\)", R"(C:\a\b\c.md)", PathFlavour::windows, {R"(C:\a)", R"(C:\a\b)"}},
      {R"(\\srv\share\notas)",
       R"(\\srv\share\notas\j\x.md)",
       PathFlavour::windows,
       {R"(\\srv\share\notas\j)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foldersBetween(c.root, c.path, c.flavour), c.want) << c.path;
  }
}

TEST(IsMarkdown, ExtensionAfterTheLastSeparator) {
  struct Case {
    std::string_view name;
    bool want;
  } cases[] = {
      {"README.MD", true},
      {"a.Markdown", true},
      {"notas.mdown", true},
      {"x.mkd", true},
      {".md", true},
      {R"(C:\docs\a.md)", true},
      {"/home/ana/a.Md", true},
      {"a.mar\u212Adown", true},  // Kelvin sign lower-cases to "k"
      {"a.md.txt", false},
      {"a.mdx", false},
      {"a.markdownx", false},
      {"Makefile", false},
      {"md", false},
      {"a.", false},
      {"", false},
      {"a.md ", false},
      {"a.m\xFF"
       "d",
       false},
      {R"(carpeta.md\archivo)", false},
      {"carpeta.md/archivo", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isMarkdown(c.name), c.want) << c.name;
}

TEST(SkipDirs, ExactNamesOnly) {
  for (auto name : {"node_modules", "vendor", ".git"}) EXPECT_TRUE(isSkipDir(name)) << name;
  for (auto name : {"Vendor", ".GIT", "node_modules2", "vendo", "", "docs"}) {
    EXPECT_FALSE(isSkipDir(name)) << name;
  }
}

}  // namespace
