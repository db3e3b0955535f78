#include <gtest/gtest.h>

#include "tree_outline.h"

#include <string>
#include <vector>

#include "workspace/internal.h"
#include "workspace/tree.h"

namespace {

using namespace twk;
using twk::test::outline;

TEST(TreeFromPaths, FoldersFirstEachGroupOrdered) {
  EXPECT_EQ(outline(treeFromPaths("docs", {"a/b/c.md", "a.md", "a/d.md"})),
            "docs(.)[a(a)[b(a/b)[c.md(a/b/c.md)] d.md(a/d.md)] a.md(a.md)]");
  EXPECT_EQ(
      outline(treeFromPaths("docs", {"Z.md", "b/y.md", "_x.md", "C/x.md", "x/y/z/w.md"})),
      "docs(.)[b(b)[y.md(b/y.md)] C(C)[x.md(C/x.md)] x(x)[y(x/y)[z(x/y/z)[w.md(x/y/z/w.md)]]] "
      "_x.md(_x.md) Z.md(Z.md)]");
}

TEST(TreeFromPaths, NothingListedLeavesABareRoot) {
  node root = treeFromPaths("Ubuntu", {});
  EXPECT_EQ(outline(root), "Ubuntu(.)[]");
  EXPECT_TRUE(root.dir);
}

TEST(SortNodes, LowerCasedBytesWithoutNumberOrder) {
  std::vector<node> nodes;
  for (auto name : {"README.md", "a.md", "É.md", "10.md", "_intro.md", "B.md", "2.md", "a-b.md",
                    "\u212A.md", "é2.md"}) {
    nodes.push_back(node{name, name, false, {}});
  }
  sortNodes(nodes);
  std::vector<std::string> names;
  for (const auto& n : nodes) names.push_back(n.name);
  // The Kelvin sign lower-cases to "k"; "É" to "é", after every ASCII letter.
  EXPECT_EQ(names, (std::vector<std::string>{"10.md", "2.md", "_intro.md", "a-b.md", "a.md", "B.md",
                                             "\u212A.md", "README.md", "É.md", "é2.md"}));
}

// Full lower-casing keeps the dot above of "İ": "i" and U+0307 sort after
// "ñ", where the simple mapping's bare "i" and "z" would sort before it.
TEST(SortNodes, FullLowerCasing) {
  std::vector<node> nodes{{"İz.md", "İz.md", false, {}}, {"iñ.md", "iñ.md", false, {}}};
  sortNodes(nodes);
  EXPECT_EQ(nodes[0].name, "iñ.md");
  EXPECT_EQ(nodes[1].name, "İz.md");
}

TEST(RootNodeName, LastElementOrDistribution) {
  struct Case {
    PathFlavour flavour;
    std::string_view root;
    std::string_view want;
  } cases[] = {
      {PathFlavour::windows, R"(C:\Users\ana\notas)", "notas"},
      {PathFlavour::windows, R"(C:\)", "\\"},
      {PathFlavour::windows, R"(\\wsl.localhost\Ubuntu\home\ana)", "ana"},
      {PathFlavour::windows, R"(\\wsl.localhost\Ubuntu)", "Ubuntu"},
      {PathFlavour::windows, R"(\\wsl$\Debian\)", "Debian"},
      {PathFlavour::windows, R"(\\server\share)", "\\"},
      {PathFlavour::posix, "/home/ana/notas", "notas"},
      {PathFlavour::posix, "/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(rootNodeName(c.root, c.flavour), c.want) << c.root;
}

TEST(MediaType, ExtensionFirstThenTheFirstBytes) {
  struct Case {
    std::string_view name;
    std::string_view head;
    std::string_view want;
  } cases[] = {
      {"/r/img/logo.PNG", "", "image/png"},
      {"/r/a.svg", "<svg/>", "image/svg+xml"},
      {"/r/a.css", "", "text/css; charset=utf-8"},
      {"/r/picture", "\x89PNG\r\n\x1A\n....", "image/png"},
      {"/r/photo", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"/r/anim", "GIF89a", "image/gif"},
      {"/r/doc", "%PDF-1.7", "application/pdf"},
      {"/r/img.dat", std::string_view("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"/r/clip",
       std::string_view("\0\0\0\x18"
                        "ftypmp42\0\0\0\0mp41isom",
                        24),
       "video/mp4"},
      {"/r/page", "  \n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"/r/page2", "<p>hola</p>", "text/html; charset=utf-8"},
      {"/r/Makefile", "all:\n\tcc a.c\n", "text/plain; charset=utf-8"},
      {"/r/notes", "", "text/plain; charset=utf-8"},
      {"/r/blob", std::string_view("ab\0cd", 5), "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mediaType(c.name, c.head), c.want) << c.name;
}

}  // namespace
