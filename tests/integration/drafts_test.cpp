// Drafts of unsaved edits over loopback: kept, read back, dropped by a save
// or on request, private to the user, and bounded.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "api_client.h"
#include "harness.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

// A version left out goes as an empty string, not as a missing field, so tests that don't care
// about versions still send all three fields.
ApiReply putDraft(int port, const std::string& path, const std::string& content,
                  const std::string& version = "") {
  nlohmann::json body = {{"path", path}, {"content", content}, {"version", version}};
  return call(port, "PUT", "/api/draft", body.dump());
}

ApiReply getDraft(int port, const std::string& path) {
  return call(port, "GET", "/api/draft?path=" + escaped(path));
}

// Takes the ETag header of an open, which the tests hand to putDraft as the version the draft
// started from.
std::string versionOf(int port, const std::string& path) {
  return request(port, "GET", "/api/file?path=" + escaped(path)).header("etag");
}

// The names of the files in a folder; none when it does not exist.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  // With an error_code the iterator of a folder that cannot be opened equals the end, so the loop
  // never runs and the set stays empty.
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Keeps the permission bits and drops the file type. A failed stat gives 0, which matches neither
// 0600 nor 0700, so a missing file cannot pass for a private one.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class Drafts : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the document is written once `s` already exists.
  Drafts() { root.write("notas/a.md", "# A\n\ntexto guardado\n"); }
  // Without XDG_STATE_HOME, the state folder below the home.
  fs::path folder() const { return s.program.home() / ".local/state/tarnwick/drafts"; }
  TempDir root;
  // Declared after `root` because it takes its path, and so destroyed before the folder goes. The
  // bare variable name, with no "=", is what puts the state folder below the home.
  Served s{root.path(), {}, {"XDG_STATE_HOME"}};
};

TEST_F(Drafts, KeptPrivatelyReadBackAndDroppedOnRequest) {
  const std::string version = versionOf(s.port, "notas/a.md");
  const auto before = std::chrono::system_clock::now();
  auto put = putDraft(s.port, "notas/a.md", "# A\n\ntexto sin guardar ñ\n", version);
  ASSERT_EQ(put.status, 200) << put.text;

  const auto names = namesIn(folder());
  // Stops the test here, since the lines below dereference begin(), which an empty set does not
  // allow.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_EQ(modeOf(folder() / *names.begin()), 0600u);
  // The file says whose draft it is.
  const std::string stored = contentOf(folder() / *names.begin());
  EXPECT_NE(stored.find((root.path() / "notas/a.md").string()), std::string::npos);

  auto read = getDraft(s.port, "notas/a.md");
  ASSERT_EQ(read.status, 200) << read.text;
  EXPECT_EQ(read.body["content"], "# A\n\ntexto sin guardar ñ\n");
  EXPECT_EQ(read.body["version"], version);
  EXPECT_EQ(read.body["changed"], false);
  EXPECT_EQ(read.body["newer"], true);
  const auto written = std::chrono::milliseconds(read.body["time"].get<std::int64_t>());
  // Compared in whole seconds because the reply holds only milliseconds: a start at 5.0009 s and a
  // draft stamped 5000 ms would fail at full precision, but 5 <= 5 holds.
  EXPECT_LE(std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count(),
            std::chrono::duration_cast<std::chrono::seconds>(written).count());

  // The same document by another spelling of its path: one draft.
  ASSERT_EQ(putDraft(s.port, "./notas/../notas//a.md", "otra vez", version).status, 200);
  // "./notas/../notas//a.md" comes down to "notas/a.md", so the second put replaced the text
  // instead of adding a file.
  EXPECT_EQ(namesIn(folder()).size(), 1u);
  EXPECT_EQ(getDraft(s.port, "notas/a.md").body["content"], "otra vez");

  auto removed = call(s.port, "DELETE", "/api/draft?path=notas%2Fa.md");
  EXPECT_EQ(removed.status, 200) << removed.text;
  auto gone = getDraft(s.port, "notas/a.md");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(errorOf(gone), "no hay borrador de este documento");
  EXPECT_TRUE(namesIn(folder()).empty());
  // Dropping what is not there is no failure.
  EXPECT_EQ(call(s.port, "DELETE", "/api/draft?path=notas%2Fa.md").status, 200);
}

TEST_F(Drafts, ASaveOfTheDocumentDropsItsDraftAndNoOther) {
  root.write("b.md", "b");
  ASSERT_EQ(putDraft(s.port, "notas/a.md", "a editado").status, 200);
  ASSERT_EQ(putDraft(s.port, "b.md", "b editado").status, 200);
  auto saved = post(s.port, "/api/file", {{"path", "notas/a.md"}, {"content", "a guardado"}});
  ASSERT_EQ(saved.status, 200) << saved.text;
  EXPECT_EQ(getDraft(s.port, "notas/a.md").status, 404);
  // The other draft survives with its text, so a save drops by document and does not empty the
  // folder.
  EXPECT_EQ(getDraft(s.port, "b.md").body["content"], "b editado");
  EXPECT_EQ(namesIn(folder()).size(), 1u);
}

// "changed" follows the version the draft carries, while "newer" compares the draft's time with
// the file's. One draft serves both rows, as reading it does not use it up.
TEST_F(Drafts, TellWhetherTheFileChangedSince) {
  const fs::path file = root.path() / "notas/a.md";
  const std::string version = versionOf(s.port, "notas/a.md");
  ASSERT_EQ(putDraft(s.port, "notas/a.md", "mío", version).status, 200);
  struct Case {
    const char* what;
    std::chrono::hours shift;  // of the file's time against now
    bool newer;
  } cases[] = {
      {"changed before the draft", std::chrono::hours(-2), true},
      {"changed after the draft", std::chrono::hours(2), false},
  };
  for (const auto& c : cases) {
    root.write("notas/a.md", std::string("de otro programa: ") + c.what);
    // Set after the write, which would otherwise leave the file's time at now. Two hours back
    // makes the draft the newer one; two hours ahead makes the file newer.
    fs::last_write_time(file, fs::file_time_type::clock::now() + c.shift);
    auto read = getDraft(s.port, "notas/a.md");
    ASSERT_EQ(read.status, 200) << c.what;
    EXPECT_EQ(read.body["changed"], true) << c.what;
    EXPECT_EQ(read.body["newer"], c.newer) << c.what;
    EXPECT_EQ(read.body["content"], "mío") << c.what;
  }
  // With no file left to compare against, the draft counts as both changed and newer.
  fs::remove(file);
  auto read = getDraft(s.port, "notas/a.md");
  EXPECT_EQ(read.body["changed"], true);
  EXPECT_EQ(read.body["newer"], true);
}

TEST_F(Drafts, OneHoldingTheFilesOwnTextIsNone) {
  // Must equal the text written by the fixture byte for byte. The put still answers 200, yet there
  // is no draft to read and no file remains.
  ASSERT_EQ(putDraft(s.port, "notas/a.md", "# A\n\ntexto guardado\n").status, 200);
  EXPECT_EQ(getDraft(s.port, "notas/a.md").status, 404);
  EXPECT_TRUE(namesIn(folder()).empty());
}

TEST_F(Drafts, Refusals) {
  // 16 << 20 is 16,777,216 bytes, and the one added is the first size past the limit.
  const std::string big((16u << 20) + 1, 'x');
  struct Case {
    std::string method, target, body;
    int status;
    std::string error;
  } cases[] = {
      {"PUT", "/api/draft", nlohmann::json({{"path", "../fuera.md"}, {"content", "x"}}).dump(), 400,
       "ruta fuera de la carpeta abierta"},
      {"GET", "/api/draft?path=..%2Ffuera.md", "", 400, "ruta fuera de la carpeta abierta"},
      {"DELETE", "/api/draft?path=..%2Ffuera.md", "", 400, "ruta fuera de la carpeta abierta"},
      {"PUT", "/api/draft", nlohmann::json({{"path", "notas/a.md"}, {"content", big}}).dump(), 413,
       "el documento es demasiado grande para guardar un borrador (más de 16 MiB)"},
  };
  for (const auto& c : cases) {
    auto r = call(s.port, c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(errorOf(r), c.error) << c.method << " " << c.target;
  }
  // No refusal leaves a file behind; a drafts folder that was never created counts as empty too.
  EXPECT_TRUE(namesIn(folder()).empty());
  EXPECT_EQ(call(s.port, "POST", "/api/draft").status, 405);
  // The missing credential is answered before the missing draft, so this is 403 and not 404.
  EXPECT_EQ(request(s.port, "GET", "/api/draft?path=notas%2Fa.md", {{"Authorization", ""}}).status,
            403);
}

// Drafts kept in a state folder of the test's own, which outlives a program.
TEST(DraftLimits, OldOnesDroppedAtStartOldestPushedOutPastTheTotal) {
  TempDir root, state;
  root.write("a.md", "a");
  const fs::path folder = state.path() / "tarnwick/drafts";
  fs::create_directories(folder);
  const auto now = fs::file_time_type::clock::now();
  // Ages count back from the single `now` above, which keeps the order of the files exact however
  // long it takes to create them.
  auto place = [&](const std::string& name, std::uintmax_t size, std::chrono::hours age) {
    const fs::path file = state.write("tarnwick/drafts/" + name, "");
    fs::resize_file(file, size);  // sparse: the size counts, the disk is spared
    fs::last_write_time(file, now - age);
  };
  place("viejo.json", 10, std::chrono::hours(31 * 24));
  place("reciente.json", 10, std::chrono::hours(29 * 24));
  // Nine of 15 MiB, an hour apart: 135 MiB, over the total of 128.
  for (int i = 1; i <= 9; ++i)
    place("grande" + std::to_string(i) + ".json", 15u << 20, std::chrono::hours(i));

  // Started only after the files are in place, because the old ones are dropped at start.
  Served s(root.path(), {}, {"XDG_STATE_HOME=" + state.path().string()});
  auto names = namesIn(folder);
  EXPECT_EQ(names.count("viejo.json"), 0u);
  EXPECT_EQ(names.count("reciente.json"), 1u);
  // The recent one and the nine big ones: starting drops by age but leaves the 135 MiB as they
  // are.
  EXPECT_EQ(names.size(), 10u);

  // This put brings the total under its limit. Dropping the 10 bytes of "reciente.json" is not
  // enough, so "grande9.json" goes as well, leaving 8 x 15 = 120 MiB and the new draft.
  ASSERT_EQ(putDraft(s.port, "a.md", "editado").status, 200);
  names = namesIn(folder);
  // The oldest ones go: first the one of 29 days, then the big one of 9 hours.
  EXPECT_EQ(names.count("reciente.json"), 0u);
  EXPECT_EQ(names.count("grande9.json"), 0u);
  EXPECT_EQ(names.count("grande8.json"), 1u);
  // Eight big ones and the draft just put.
  EXPECT_EQ(names.size(), 9u);
  EXPECT_EQ(getDraft(s.port, "a.md").body["content"], "editado");
}

}  // namespace
}  // namespace twk::test
