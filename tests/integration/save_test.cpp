// Saves under the real program: a save that fails leaves the old bytes and
// says why in Spanish, what a file carries besides its bytes survives the
// save, and names that are not text on the page come back to the same file.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "api_client.h"
#include "harness.h"
#include "platform/process.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

const std::string kNoRoom = "no hay espacio en el disco; el archivo no se ha modificado";

std::string attribute(const fs::path& file, const char* name) {
  char value[256];
  const ssize_t n = getxattr(file.c_str(), name, value, sizeof value);
  return n < 0 ? "" : std::string(value, static_cast<std::size_t>(n));
}

void setAttribute(const fs::path& file, const char* name, const std::string& value) {
  ASSERT_EQ(setxattr(file.c_str(), name, value.data(), value.size(), 0), 0)
      << name << " on " << file;
}

std::string run(const std::vector<std::string>& argv) {
  auto r = runProcess(argv);
  return r ? r->out : argv.front() + ": " + r.error();
}

ino_t inodeOf(const fs::path& file) {
  struct stat st {};
  stat(file.c_str(), &st);
  return st.st_ino;
}

// Whatever was copied aside while a document was written in place is gone
// once the save is over, however it ended.
bool noCopyLeft(const Program& program) {
  const fs::path copies = program.home() / "data/tarnwick/saving";
  return !fs::exists(copies) || fs::is_empty(copies);
}

// ---- A save that fails ----

// A full small disk, with the documents that must be written in place: a
// hard-linked file and one in a folder that admits no new file. As root the
// folder stops nothing and the save goes through a temporary file; as an
// unprivileged user it is written in place. Either way a longer text finds
// no room, the old bytes stay and the page reads why; a shorter one written
// in place fits in the room the old text had.
TEST(GuardedSave, AFullDiskLeavesEveryOldByteAndSaysWhy) {
  std::vector<std::optional<Account>> accounts = {std::nullopt};
  if (auto nobody = unprivilegedAccount()) accounts.push_back(nobody);
  for (const auto& account : accounts) {
    SCOPED_TRACE(account ? "as an unprivileged user" : "as the test's user");
    TempDir disk;
    SmallFileSystem small(disk.path(), "1m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << small.why();
    const std::string old(20 * 1024, 'o');
    disk.write("notas/enlazado.md", old);
    fs::create_hard_link(disk.path() / "notas/enlazado.md", disk.path() / "otro-nombre.md");
    disk.write("notas/cerrada/a.md", old);
    if (account) handOver(disk.path(), *account);
    fs::permissions(disk.path() / "notas/cerrada",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    Served s(disk.path() / "notas", {}, {}, account);
    small.fill();

    const char* names[] = {"enlazado.md", "cerrada/a.md"};
    for (const char* name : names) {
      auto longer = post(s.port, "/api/file", {{"path", name}, {"content", old + "más texto"}});
      EXPECT_EQ(longer.status, 500) << name << ": " << longer.text;
      EXPECT_EQ(errorOf(longer), kNoRoom) << name;
      EXPECT_TRUE(contentOf(disk.path() / "notas" / name) == old) << name;
      EXPECT_TRUE(noCopyLeft(s.program)) << name;
    }
    // In place, a shorter text needs no room beyond what the old one had.
    auto shorter = post(s.port, "/api/file", {{"path", "enlazado.md"}, {"content", "corto\n"}});
    EXPECT_EQ(shorter.status, 200) << shorter.text;
    EXPECT_EQ(contentOf(disk.path() / "notas/enlazado.md"), "corto\n");
    EXPECT_TRUE(noCopyLeft(s.program));
    EXPECT_EQ(contentOf(disk.path() / "otro-nombre.md"),
              contentOf(disk.path() / "notas/enlazado.md"));
    fs::permissions(disk.path() / "notas/cerrada", fs::perms::owner_all);
  }
}

// ---- What a file carries besides its bytes ----

// Extended attributes and access lists go with the new content, through
// the temporary file when they can be given to it, and in place when only
// the administrator could give them (a security.* attribute, saved by an
// unprivileged user).
TEST(SavedAttributes, ExtendedAttributesAndAccessListsSurviveTheSave) {
  TempDir root;
  const fs::path plain = root.write("propio.md", "antes\n");
  setAttribute(plain, "user.etiqueta", "azul");
  ASSERT_EQ(run({"setfacl", "-m", "u:nobody:rw", plain.string()}), "");
  const std::string acl = run({"getfacl", "--omit-header", plain.string()});
  const ino_t before = inodeOf(plain);
  {
    Served s(root.path());
    auto r = post(s.port, "/api/file", {{"path", "propio.md"}, {"content", "después\n"}});
    ASSERT_EQ(r.status, 200) << r.text;
  }
  EXPECT_EQ(contentOf(plain), "después\n");
  EXPECT_NE(inodeOf(plain), before) << "written in place: the temporary file was not used";
  EXPECT_EQ(attribute(plain, "user.etiqueta"), "azul");
  EXPECT_EQ(run({"getfacl", "--omit-header", plain.string()}), acl);

  auto account = unprivilegedAccount();
  if (!account) GTEST_SKIP() << "needs root, to give a file an attribute its user may not";
  const fs::path labelled = root.write("etiquetado.md", "antes\n");
  handOver(root.path(), *account);
  setAttribute(labelled, "security.tarnwick", "guardado");
  setAttribute(labelled, "user.etiqueta", "verde");
  const ino_t labelledBefore = inodeOf(labelled);
  Served s(root.path(), {}, {}, account);
  auto r = post(s.port, "/api/file", {{"path", "etiquetado.md"}, {"content", "después\n"}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(contentOf(labelled), "después\n");
  EXPECT_EQ(inodeOf(labelled), labelledBefore);
  EXPECT_EQ(attribute(labelled, "security.tarnwick"), "guardado");
  EXPECT_EQ(attribute(labelled, "user.etiqueta"), "verde");
  EXPECT_TRUE(noCopyLeft(s.program));
  EXPECT_EQ(snapshot(root.path()).size(), 2u) << "a temporary file was left behind";
}

// ---- Names the page cannot show as they are ----

// On Linux "\" is a character of a name like any other, and a name may be
// bytes that are no text at all: both are listed, opened, found and saved,
// and the path the page gets leads back to the very same file.
TEST(NamesOfAnyBytes, BackslashesAndNamesThatAreNotTextComeBackToTheirFile) {
  TempDir root;
  root.write("a\\b.md", "barra\n");
  root.write("caf\xe9.md", "latin\n");
  root.write("caf\xe8.md", "otro\n");
  root.write(
      "raro\xef\xbf\xbd"
      "E9.md",
      "parecido\n");
  Served s(root.path());
  auto tree = call(s.port, "GET", "/api/tree");
  ASSERT_EQ(tree.status, 200) << tree.text;
  std::vector<std::string> paths;
  for (const auto& n : tree.body["tree"]["children"]) {
    paths.push_back(n["path"]);
    EXPECT_EQ(n["name"], n["path"]);
  }
  const std::vector<std::string> expected = {"a\\b.md",
                                             "caf\xef\xbf\xbd"
                                             "E8.md",
                                             "caf\xef\xbf\xbd"
                                             "E9.md",
                                             "raro\xef\xbf\xbd"
                                             "EF\xef\xbf\xbd"
                                             "BF\xef\xbf\xbd"
                                             "BD"
                                             "E9.md"};
  std::vector<std::string> sorted = paths;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted, expected);

  const std::map<std::string, std::string> files = {
      {"a\\b.md", "barra\n"},
      {"caf\xe9.md", "latin\n"},
      {"caf\xe8.md", "otro\n"},
      {"raro\xef\xbf\xbd"
       "E9.md",
       "parecido\n"},
  };
  for (const std::string& path : expected) {
    auto opened = call(s.port, "GET", "/api/file?path=" + escaped(path));
    ASSERT_EQ(opened.status, 200) << path << ": " << opened.text;
    auto saved =
        post(s.port, "/api/file",
             {{"path", path}, {"content", opened.body["content"].get<std::string>() + "+"}});
    ASSERT_EQ(saved.status, 200) << path << ": " << saved.text;
    EXPECT_EQ(saved.body["path"], path);
  }
  std::map<std::string, std::string> after;
  for (const auto& [name, content] : files) after[name] = content + "+";
  EXPECT_EQ(snapshot(root.path()), after);

  auto search = call(s.port, "GET", "/api/search?q=%2B");
  ASSERT_EQ(search.status, 200) << search.text;
  std::vector<std::string> hits;
  for (const auto& f : search.body["results"]) hits.push_back(f["path"]);
  std::sort(hits.begin(), hits.end());
  EXPECT_EQ(hits, expected);
}

}  // namespace
}  // namespace twk::test
