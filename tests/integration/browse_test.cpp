// The folder picker's listings over loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "api_client.h"
#include "harness.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

std::string browse(const std::string& path) { return "/api/browse?path=" + path; }

TEST(Browse, ListsSubFoldersInOrderAndCountsMarkdown) {
  TempDir dir;
  for (auto f : {"beta/x", "Alpha/x", "_tmp/x", ".config/x", "node_modules/x", "a.md", "B.MARKDOWN",
                 "c.txt", "d.md/inner.txt", ".hidden.md"}) {
    dir.write(f, "x");
  }
  fs::create_symlink(dir.path() / "beta", dir.path() / "linked");
  fs::create_symlink(dir.path() / "a.md", dir.path() / "link.md");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  Served s(dir.path());

  auto r = call(s.port, "GET", browse(dir.path().string() + "/beta/.."));
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["dirs"],
            nlohmann::json({"_tmp", "Alpha", "beta", "d.md", "linked", "node_modules"}));
  EXPECT_EQ(r.body["mdCount"], 3);  // a.md, B.MARKDOWN and the link to a.md
  EXPECT_EQ(r.body["path"], dir.path().string());
  EXPECT_EQ(r.body["parent"], dir.path().parent_path().string());
  EXPECT_EQ(r.body["sep"], "/");
  EXPECT_EQ(r.body["drives"], nlohmann::json({"/"}));
  EXPECT_TRUE(r.body["wsl"].is_null());
  // Members in alphabetical order, as a map would be written.
  EXPECT_EQ(r.text.find("{\"dirs\":"), 0u);
  EXPECT_LT(r.text.find("\"drives\""), r.text.find("\"mdCount\""));
  EXPECT_LT(r.text.find("\"sep\""), r.text.find("\"wsl\""));
}

TEST(Browse, HomeByDefaultRootIsItsOwnParentEmptyIsNull) {
  TempDir dir;
  dir.write("leaf/a.txt", "x");
  Served s(dir.path());
  auto home = call(s.port, "GET", "/api/browse");
  EXPECT_EQ(home.body["path"], s.program.home().string());

  auto top = call(s.port, "GET", browse("/"));
  EXPECT_EQ(top.body["path"], "/");
  EXPECT_EQ(top.body["parent"], "/");

  auto leaf = call(s.port, "GET", browse((dir.path() / "leaf").string()));
  EXPECT_TRUE(leaf.body["dirs"].is_null()) << leaf.text;
  EXPECT_EQ(leaf.body["mdCount"], 0);
}

TEST(Browse, AFileOrAMissingFolderIs400WithTheSystemsMessage) {
  TempDir dir;
  dir.write("a.md", "x");
  Served s(dir.path());
  const std::string file = (dir.path() / "a.md").string();
  auto r = call(s.port, "GET", browse(file));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "open " + file + ": Not a directory");
  const std::string missing = (dir.path() / "nope").string();
  EXPECT_EQ(errorOf(call(s.port, "GET", browse(missing))),
            "open " + missing + ": No such file or directory");
}

}  // namespace
}  // namespace twk::test
