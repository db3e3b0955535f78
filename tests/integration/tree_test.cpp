// The tree of a real folder over loopback, and opening folders.
#include <gtest/gtest.h>

#include "tree_outline.h"

#include <atomic>
#include <filesystem>
#include <memory>

#include "api_client.h"
#include "harness.h"
#include "parallel.h"
#include "workspace/internal.h"
#include "workspace/tree.h"

namespace twk::test {
namespace {

using twk::test::outline;

// The same outline read from a tree reply.
std::string outline(const nlohmann::json& n) {
  // Builds `name(path)` and gives a folder its children in brackets, in the order of the reply, so
  // one string comparison covers names, paths, nesting and order. The folder Docs holding b.md
  // reads `Docs(Docs)[b.md(Docs/b.md)]`.
  std::string s = n["name"].get<std::string>() + "(" + n["path"].get<std::string>() + ")";
  if (n["dir"].get<bool>()) {
    // `contains` has to come first: `n` is const, and `[]` on a const JSON object must not be
    // asked for a key it lacks.
    EXPECT_FALSE(n.contains("children") && n["children"].empty()) << "empty children are omitted";
    s += "[";
    // A folder without the key still prints `[]`, which keeps it apart from a file.
    if (n.contains("children")) {
      bool first = true;
      for (const auto& c : n["children"]) {
        s += (first ? "" : " ") + outline(c);
        first = false;
      }
    }
    s += "]";
  }
  return s;
}

TEST(Tree, KeepsOnlyMarkdownAndTheFoldersLeadingToIt) {
  TempDir root;
  // Vendor and vendor, like Node_Modules and node_modules, must be separate folders here, so the
  // fixture needs a file system that tells case apart. Only the lower-case ones are expected to be
  // skipped.
  for (auto file :
       {"Docs/b.md", "README.md", "a.md", "_intro.md", "B.md", "notes.txt", "deep/er/x.MARKDOWN",
        "deep/only.txt", "Vendor/v.md", "Node_Modules/n.md", "node_modules/pkg/r.md", "vendor/v.md",
        ".git/x.md", ".hidden/h.md", ".secret.md", "img/logo.png"}) {
    root.write(file, "x");
  }
  // Folders holding no file at all, one inside the other; neither may appear.
  std::filesystem::create_directories(root.path() / "empty/emptier");
  Served s(root.path());

  auto tree = call(s.port, "GET", "/api/tree");
  ASSERT_EQ(tree.status, 200) << tree.text;
  EXPECT_EQ(tree.body["root"], root.path().string());
  // Folders come before files, and each group is ordered as if in lower case: `_` sorts before `a`
  // but after a capital `B`, so `_intro.md a.md B.md README.md` holds only when B counts as b. The
  // extension is matched without regard to case, which keeps x.MARKDOWN.
  EXPECT_EQ(
      outline(tree.body["tree"]),
      root.path().filename().string() +
          "(.)[deep(deep)[er(deep/er)[x.MARKDOWN(deep/er/x.MARKDOWN)]] Docs(Docs)[b.md(Docs/b.md)] "
          "Node_Modules(Node_Modules)[n.md(Node_Modules/n.md)] Vendor(Vendor)[v.md(Vendor/v.md)] "
          "_intro.md(_intro.md) a.md(a.md) B.md(B.md) README.md(README.md)]");
  // Record fields in their declared order.
  EXPECT_NE(tree.text.find(R"({"name":"b.md","path":"Docs/b.md","dir":false})"), std::string::npos);
}

TEST(Tree, FolderWithoutMarkdownIsABareRoot) {
  TempDir root;
  root.write("sub/a.txt", "x");
  Served s(root.path());
  auto tree = call(s.port, "POST", "/api/tree");
  // The whole text is compared, so the order of the keys, the missing `children` and the final
  // line feed are all part of what is checked. `sub` holds only a text file and leaves no trace.
  EXPECT_EQ(tree.text, R"({"root":")" + root.path().string() + R"(","tree":{"name":")" +
                           root.path().filename().string() + R"(","path":".","dir":true}})" + "\n");
}

TEST(Tree, LinksToFilesAreDocumentsLinksToFoldersAreNotEntered) {
  TempDir root, elsewhere;
  root.write("real.md", "x");
  elsewhere.write("outside.md", "x");
  elsewhere.write("folder/inside.md", "x");
  namespace fs = std::filesystem;
  fs::create_symlink(root.path() / "real.md", root.path() / "x.md");
  // The target lies outside the root, yet the link is listed under its own name and its path
  // within the root.
  fs::create_symlink(elsewhere.path() / "outside.md", root.path() / "far.md");
  // The name ends like a document's but the target is a folder: judging by the extension alone
  // would list it.
  fs::create_symlink(elsewhere.path() / "folder", root.path() / "folder.md");
  fs::create_symlink(elsewhere.path() / "folder", root.path() / "linkdir");
  // missing.md is never created, so this link has no target and must be left out.
  fs::create_symlink(root.path() / "missing.md", root.path() / "dangling.md");
  Served s(root.path());
  auto tree = call(s.port, "GET", "/api/tree");
  EXPECT_EQ(outline(tree.body["tree"]),
            root.path().filename().string() + "(.)[far.md(far.md) real.md(real.md) x.md(x.md)]");
}

// More sub-folders than walk slots, walked by several requests and threads
// at once: every walk must give the tree a single thread would build.
TEST(ConcurrentTree, ParallelWalksGiveTheSingleThreadedTree) {
  TempDir root;
  std::vector<std::string> files;
  // 40 folders with 4 sub-folders of 3 documents each make 480 documents. Every sub-folder also
  // has a text file, and every top folder an `empty` branch that the walk has to drop.
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 4; ++j) {
      std::string folder = "f" + std::to_string(i) + "/S" + std::to_string(j);
      for (int k = 0; k < 3; ++k) files.push_back(folder + "/n" + std::to_string(k) + ".md");
      root.write(folder + "/skip.txt", "x");
    }
    root.write("f" + std::to_string(i) + "/empty/nothing.txt", "x");
  }
  for (const auto& f : files) root.write(f, "x");
  // Only the documents are handed over, so a skip.txt or an `empty` folder that got into a walked
  // tree would show as a difference.
  const std::string want = outline(treeFromPaths(root.path().filename().string(), files));

  Served s(root.path());
  // Half the walks come over HTTP from the program, half run in this process.
  std::vector<std::string> got(8);
  // Each thread writes only the element of its own index in a vector sized beforehand, so the
  // strings need no lock.
  inParallel(8, [&](int i) {
    if (i % 2) {
      got[i] = outline(call(s.port, "GET", "/api/tree").body["tree"]);
    } else {
      auto built = buildTree(root.path().string(), ".");
      // A failed walk puts its error text in the slot, and the comparison below then prints it.
      got[i] = built ? outline(*built) : built.error();
    }
  });
  for (const auto& g : got) EXPECT_EQ(g, want);
}

TEST(Tree, NoFolderOpenYet) {
  Program p({"-browser", "-no-browser", "-port=0"});
  auto tree = call(p.port(), "GET", "/api/tree");
  // Having no root is a normal answer, with an empty string and a null tree, and not an error.
  EXPECT_EQ(tree.text, "{\"root\":\"\",\"tree\":null}\n");
}

TEST(Open, ReplacesTheRootAndAnswersItsTree) {
  TempDir first, second;
  second.write("docs/a.md", "x");
  Served s(first.path());
  // Two things at once: the field is found although its name is in capitals, and `docs/..` is
  // folded away, so the root reported below is the plain path of `second`.
  auto opened = post(s.port, "/api/open", {{"PATH", (second.path() / "docs/..").string()}});
  ASSERT_EQ(opened.status, 200) << opened.text;
  EXPECT_EQ(opened.body["root"], second.path().string());
  // The answer to an open is byte for byte what a tree request gives afterwards.
  EXPECT_EQ(opened.text, call(s.port, "GET", "/api/tree").text);
}

TEST(Open, RelativeAndEmptyPathsAreTakenFromTheServersFolder) {
  TempDir cwd;
  cwd.write("sub/a.md", "x");
  Program p({"-browser", "-no-browser", "-port=0"}, cwd.path());
  const int port = p.port();
  EXPECT_EQ(post(port, "/api/open", {{"path", "sub"}}).body["root"], (cwd.path() / "sub").string());
  // The order of these two opens matters. `sub` is the open root by now, so getting `cwd` back
  // shows that an empty path is resolved against the program's working folder and not against the
  // current root.
  EXPECT_EQ(post(port, "/api/open", nlohmann::json::object()).body["root"], cwd.path().string());
}

// A working folder removed under the running program leaves relative paths
// without a base; absolute ones, and the browser's default listing of the
// home folder, need none.
TEST(Open, WithTheServersFolderGoneAbsolutePathsStillOpen) {
  TempDir root;
  root.write("a.md", "x");
  // Held by pointer so that the folder can be removed while the program is still running in it.
  auto cwd = std::make_unique<TempDir>();
  Program p({"-browser", "-no-browser", "-port=0"}, cwd->path());
  const int port = p.port();
  cwd.reset();
  EXPECT_EQ(post(port, "/api/open", {{"path", root.path().string()}}).body["root"],
            root.path().string());
  auto relative = call(port, "POST", "/api/open", R"({"path":"sub"})");
  EXPECT_EQ(relative.status, 400);
  EXPECT_EQ(errorOf(relative), "no se puede leer la carpeta actual");
  EXPECT_EQ(call(port, "GET", "/api/browse").status, 200);
  // The refused relative open has not displaced the root set by the absolute one.
  EXPECT_EQ(call(port, "GET", "/api/tree").body["root"], root.path().string());
}

TEST(Open, FailuresLeaveTheRootAsItWas) {
  TempDir root;
  root.write("a.md", "x");
  Served s(root.path());
  const std::string file = (root.path() / "a.md").string();
  const std::string missing = (root.path() / "nope").string();
  // The second case sends `nope/../nope` and expects the error to name the folded path, ending in
  // a single `nope`. An empty body is an error, unlike the empty object that opens the working
  // folder.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"path": ")" + file + R"("})", "no es una carpeta válida: " + file},
      {R"({"path": ")" + missing + R"(/../nope"})", "no es una carpeta válida: " + missing},
      {"", "EOF"},
      {R"({"path": 7})", "cannot read JSON number into field path of type string"},
  };
  for (const auto& c : cases) {
    auto r = call(s.port, "POST", "/api/open", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(errorOf(r), c.error) << c.body;
  }
  // Checked after all the failures, so a change made by any one of them would show unless a later
  // one undid it.
  EXPECT_EQ(call(s.port, "GET", "/api/tree").body["root"], root.path().string());
}

// Opens racing each other and tree reads: every reply describes one whole
// root, and the last open decides the root left.
TEST(ConcurrentOpen, OpensAndTreeReadsEachSeeOneWholeRoot) {
  TempDir a, b;
  a.write("only-a.md", "x");
  b.write("only-b.md", "x");
  // Each root holds one document named after it, so a reply that pairs the root of one folder with
  // the tree of the other fails the last comparison.
  const auto whole = [&](const ApiReply& r) {
    const bool isA = r.body["root"] == a.path().string();
    const bool isB = r.body["root"] == b.path().string();
    return r.status == 200 && (isA || isB) &&
           r.body["tree"]["children"][0]["name"] == (isA ? "only-a.md" : "only-b.md");
  };
  Served s(a.path());
  std::atomic<int> bad{0};
  // 12 clients with 10 requests each make 120 replies. Clients 4, 6, 8 and 10 open `a`, and 5, 7,
  // 9 and 11 open `b`.
  inParallel(12, [&](int i) {
    for (int n = 0; n < 10; ++n) {
      // Four clients read the tree; the others open a or b in turn.
      ApiReply r = i < 4 ? call(s.port, "GET", "/api/tree")
                         : post(s.port, "/api/open", {{"path", (i % 2 ? b : a).path().string()}});
      if (!whole(r)) ++bad;
    }
  });
  EXPECT_EQ(bad, 0);
  // With the race over, this open has no rival, so the root that remains is known.
  post(s.port, "/api/open", {{"path", b.path().string()}});
  EXPECT_EQ(call(s.port, "GET", "/api/tree").body["root"], b.path().string());
}

}  // namespace
}  // namespace twk::test
