// Listing and grep inside a distribution, with our exact argument lists run
// by the real GNU find and grep of this machine. A small script stands in for
// wsl.exe: it checks and drops "-d NAME --cd / -e", changes to "/" and runs
// the rest, as wsl.exe does inside the distribution.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "harness.h"
#include "search/internal.h"
#include "search/search.h"
#include "workspace/root.h"
#include "wsl/internal.h"
#include "wsl/wsl.h"

namespace twk::test {
namespace {

using namespace std::chrono_literals;

// Writes an executable shell script and returns its path. The execute permission is needed because
// the code under test starts the file as a program.
fs::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  fs::path p = dir.write(name, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// A stand-in that prints `output` whatever it is asked, then runs `then`.
fs::path canned(const TempDir& dir, const std::string& output, const std::string& then) {
  // The output goes through a file because it may hold NUL bytes, which the text of a shell script
  // cannot carry. `then` runs after the output is printed and so decides the exit status, or keeps
  // the process alive.
  fs::path out = dir.write("output", output);
  return script(dir, "canned", "cat '" + out.string() + "'\n" + then);
}

// `runner` goes before the command run inside, as a program that runs it.
fs::path standIn(const TempDir& dir, const std::string& runner = "") {
  return script(dir, runner.empty() ? "wsl" : "wsl-runner",
                "[ \"$1\" = -d ] && [ -n \"$2\" ] && [ \"$3\" = --cd ] && [ \"$4\" = / ] && "
                "[ \"$5\" = -e ] || exit 99\n"
                "cd / && shift 5 && exec " +
                    runner + " \"$@\"\n");
}

// The share path under which the stand-in's "distribution" sees `p`.
std::string wslRoot(const fs::path& p) {
  std::string root = "\\\\wsl.localhost\\Test" + p.string();
  std::replace(root.begin(), root.end(), '/', '\\');
  return root;
}

// find and grep report files in the order the folders give them, which is not fixed, so lists are
// sorted before they are compared.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// One line per file: path and its hits as line numbers.
std::string outline(const std::vector<searchFile>& files) {
  std::vector<std::string> lines;
  for (const auto& f : files) {
    std::string s = f.path + ":";
    for (const auto& hit : f.matches) s += " " + std::to_string(hit.line);
    lines.push_back(s);
  }
  std::string out;
  // Only the lines are sorted, so the order of the files does not matter, while the hits within a
  // file keep the order in which they were returned.
  for (const auto& l : sorted(lines)) out += l + "\n";
  return out;
}

// A stand-in that writes each argument it gets on a line of `file`.
fs::path recorder(const TempDir& dir, const fs::path& file) {
  // Every run truncates `file`, so a second call in the same test leaves only its own arguments.
  // The script prints nothing and ends with status 0, which both the listing and the search take
  // as a success without results.
  return script(dir, "recorder", "printf '%s\\n' \"$@\" > '" + file.string() + "'\n");
}

// Reads back one argument per line, which holds as long as no argument contains a line feed.
std::vector<std::string> recorded(const fs::path& file) {
  std::vector<std::string> args;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

class WslFind : public ::testing::Test {
 protected:
  TempDir bin, tree;
  // Must stay below `bin`: members are initialised in the order of their declaration, and the
  // script is written into that folder.
  const std::string wsl = standIn(bin).string();

  Result<std::vector<std::string>> list(const fs::path& root) {
    return wslFindMarkdownWith(wsl, wslRoot(root), skipDirs, std::chrono::minutes(1));
  }
};

TEST_F(WslFind, ListsMarkdownFilesWithRealFind) {
  // The extension counts in any case, but the skipped folder names only as written: Vendor/j.md is
  // listed and vendor/h.md is not. Names that begin with a dot are dropped, files and folders
  // alike.
  for (auto file : {"A.MD", "b.Markdown", "c.mkd", "d.mdown", "x.txt", ".hidden.md", "sub/e.md",
                    ".dot/f.md", "node_modules/g.md", "vendor/h.md", ".git/i.md", "Vendor/j.md"}) {
    tree.write(std::string("notes/") + file, "x");
  }
  const fs::path notes = tree.path() / "notes";
  // The link to a file is listed under its own name, the linked folder is not entered (or
  // linked/e.md would appear), and the link without a target is left out.
  fs::create_symlink(notes / "sub/e.md", notes / "link.md");
  fs::create_directory_symlink(notes / "sub", notes / "linked");
  fs::create_symlink(notes / "missing.md", notes / "dangling.md");

  auto listed = list(notes);
  ASSERT_TRUE(listed) << listed.error();
  // Sorted by bytes, so capitals come before lower-case letters.
  EXPECT_EQ(sorted(*listed), (std::vector<std::string>{"A.MD", "Vendor/j.md", "b.Markdown", "c.mkd",
                                                       "d.mdown", "link.md", "sub/e.md"}));
  // A root with a trailing separator gives the same paths.
  auto again = list(notes.string() + "/");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(sorted(*again), sorted(*listed));
}

TEST_F(WslFind, ArgumentsOfTheListing) {
  const fs::path args = bin.path() / "args";
  auto listed =
      wslFindMarkdownWith(recorder(bin, args).string(), "\\\\wsl.localhost\\Ubuntu\\home\\ana",
                          skipDirs, std::chrono::minutes(1));
  ASSERT_TRUE(listed) << listed.error();
  // The share path is split into the distribution after `-d` and the Linux path given to find.
  // Names in the first group are pruned; the rest must pass `-xtype f`, which looks through a link
  // at its target, and one of the extensions. `-mindepth 1` keeps these tests off the starting
  // folder, and `-print0` ends each path with a NUL because a name may contain a line feed.
  EXPECT_EQ(recorded(args),
            (std::vector<std::string>{"-d",         "Ubuntu", "--cd",      "/",
                                      "-e",         "find",   "/home/ana", "-xdev",
                                      "-mindepth",  "1",      "(",         "-name",
                                      ".*",         "-o",     "-name",     "node_modules",
                                      "-o",         "-name",  "vendor",    "-o",
                                      "-name",      ".git",   ")",         "-prune",
                                      "-o",         "-xtype", "f",         "(",
                                      "-iname",     "*.md",   "-o",        "-iname",
                                      "*.markdown", "-o",     "-iname",    "*.mdown",
                                      "-o",         "-iname", "*.mkd",     ")",
                                      "-print0"}));
}

TEST_F(WslFind, TheStartingPointIsNeverPruned) {
  // Both names match the prune group. Without `-mindepth 1` find would prune the starting point
  // itself and list nothing.
  for (auto folder : {".notes", "node_modules"}) {
    tree.write(std::string(folder) + "/a.md", "x");
    auto listed = list(tree.path() / folder);
    ASSERT_TRUE(listed) << folder << ": " << listed.error();
    EXPECT_EQ(*listed, std::vector<std::string>{"a.md"}) << folder;
  }
  fs::create_directory(tree.path() / "empty");
  auto none = list(tree.path() / "empty");
  ASSERT_TRUE(none) << none.error();
  // An empty folder is a success with an empty list, not an error.
  EXPECT_TRUE(none->empty());
}

TEST_F(WslFind, AnUnreadableFolderLeavesTheRest) {
  tree.write("notes/a.md", "x");
  tree.write("notes/closed/b.md", "x");
  // Permission bits stop nothing while the tests run as root: find then runs
  // as an unprivileged user that owns the fixture.
  std::string program = wsl;
  if (auto account = unprivilegedAccount()) {
    handOver(tree.path(), *account);
    program = standIn(bin, "setpriv --reuid=" + std::to_string(account->uid) +
                               " --regid=" + std::to_string(account->gid) + " --clear-groups")
                  .string();
  }
  fs::permissions(tree.path() / "notes/closed", fs::perms::none);
  auto listed = wslFindMarkdownWith(program, wslRoot(tree.path() / "notes"), skipDirs,
                                    std::chrono::minutes(1));
  // find cannot enter `closed` and reports it with a non-zero status, yet the listing must succeed
  // with what was found.
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, std::vector<std::string>{"a.md"});
}

TEST_F(WslFind, OutcomesOfTheListing) {
  using namespace std::string_literals;
  // The `s` suffix keeps the whole literal; a conversion from a plain C string would stop at the
  // first NUL. The third path is not below `/n` and must not reach the result.
  const std::string printed = "/n/a.md\0/n/sub/b.md\0/elsewhere/c.md\0"s;
  // Every case prints the same paths, so only the ending decides. Status 1 is accepted as a
  // partial listing, except when the message says that find does not know `-xtype`: then the test
  // that selects files was never applied. Status 2 and a run cut off at its limit fail in spite of
  // the output.
  struct Case {
    std::string name, then;
    std::chrono::milliseconds limit;
    bool ok;
  } cases[] = {
      {"found", "exit 0\n", 1min, true},
      {"some folders unreadable", "echo 'Permission denied' >&2\nexit 1\n", 1min, true},
      {"no -xtype", "echo \"find: unknown predicate \\`-xtype'\" >&2\nexit 1\n", 1min, false},
      {"other status", "exit 2\n", 1min, false},
      {"killed at the limit", "exec sleep 30\n", 300ms, false},
  };
  for (const auto& c : cases) {
    // The share is written with `wsl$` here, and `\\wsl$\Test\n` must give the starting point
    // `/n`.
    auto listed = wslFindMarkdownWith(canned(bin, printed, c.then).string(), "\\\\wsl$\\Test\\n",
                                      skipDirs, c.limit);
    ASSERT_EQ(listed.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*listed, (std::vector<std::string>{"a.md", "sub/b.md"})) << c.name;
    }
  }
}

TEST_F(WslFind, AWindowsFolderStartsNothing) {
  // The script would create this file if it were started, so its absence shows that the path was
  // refused before any process ran.
  const fs::path marker = bin.path() / "started";
  auto listed = wslFindMarkdownWith(script(bin, "fake", "touch " + marker.string() + "\n").string(),
                                    tree.path().string(), skipDirs, std::chrono::minutes(1));
  EXPECT_FALSE(listed);
  EXPECT_FALSE(fs::exists(marker));
}

class WslGrep : public ::testing::Test {
 protected:
  TempDir bin, tree;
  // Depends on `bin` being declared above it, since the script is written there during
  // initialisation.
  const std::string wsl = standIn(bin).string();

  // The default token belongs to no stop source, so a search that uses it cannot be stopped.
  Result<std::vector<searchFile>> grep(const std::string& root, std::string_view query,
                                       bool caseSensitive, std::stop_token stop = {}) {
    return wslGrepWith(wsl, stop, root, query, caseSensitive);
  }
};

TEST_F(WslGrep, SearchesWithRealGrep) {
  // Ten matching lines more than the limit of 50 per file that the search passes to grep.
  std::string sixty;
  for (int i = 1; i <= 60; ++i) sixty += "word " + std::to_string(i) + "\n";
  for (auto [file, text] : std::initializer_list<std::pair<const char*, std::string>>{
           {"a.md", "alpha\nthe word here\r\n-dash line\n"},
           {"b.MD", "word\n"},
           {"c.markdown", "word\n"},
           {"d.Markdown", "word\n"},  // only exact extension patterns are searched
           {"e.mkd", "word\n"},
           {"f.mdown", "word\n"},
           {"g.txt", "word\n"},
           {"sixty.md", sixty},
           {"sub/s.md", "WORD in capitals\n"},
           {"node_modules/n.md", "word\n"},
           {"vendor/v.md", "word\n"},
           {".hidden/h.md", "word\n"},
       }) {
    tree.write(std::string("notes/") + file, text);
  }
  const std::string root = wslRoot(tree.path() / "notes");

  auto found = grep(root, "word", false);
  ASSERT_TRUE(found) << found.error();
  std::string fifty;
  // Hits 51 to 60 of sixty.md must be missing from the result.
  for (int i = 1; i <= 50; ++i) fifty += " " + std::to_string(i);
  EXPECT_EQ(outline(*found), "a.md: 2\nb.MD: 1\nc.markdown: 1\ne.mkd: 1\nf.mdown: 1\nsixty.md:" +
                                 fifty + "\nsub/s.md: 1\n");
  for (const auto& f : *found) {
    if (f.path == "a.md") {
      // The line ends in CR LF in the file; the excerpt carries neither.
      EXPECT_EQ(f.matches[0].text, "the word here");
    }
  }

  found = grep(root, "WORD", true);
  ASSERT_TRUE(found) << found.error();
  // With case taken into account only the line in capitals is left, of all the files that hold the
  // word.
  EXPECT_EQ(outline(*found), "sub/s.md: 1\n");

  // A query that begins with "-" is text, not an option.
  found = grep(root, "-dash", true);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(outline(*found), "a.md: 3\n");

  // No line selected: status 1, an empty list and no error.
  found = grep(root, "absent", false);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());
}

// wsl.exe starts grep without a login shell, so without a locale: grep
// takes bytes as they come and finds the query as a Windows-1252 document
// holds it, and the excerpt shows that document's text.
TEST_F(WslGrep, FindsWordsInWindows1252Documents) {
  // In Windows-1252 ó is the single byte F3, while in UTF-8 it is the two bytes C3 B3. The query
  // as typed therefore matches only utf8.md, and ansi.md needs the query in its own encoding as
  // well.
  tree.write("notes/ansi.md", "# Canci\xF3n\r\nA\xF1o 2024, caf\xE9.\r\n");
  tree.write("notes/utf8.md", "otra canción\n");
  // The locale is fixed because the machine running the tests may have a UTF-8 one, under which
  // grep would treat the lone byte F3 differently.
  const std::string withoutLocale = standIn(bin, "env LC_ALL=C").string();
  auto found = wslGrepWith(withoutLocale, {}, wslRoot(tree.path() / "notes"), "canción", false);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(outline(*found), "ansi.md: 1\nutf8.md: 1\n");
  for (const auto& f : *found) {
    // Both excerpts arrive as UTF-8, whatever the encoding of the file. The capital C is matched
    // too, as the search ignores case.
    EXPECT_EQ(f.matches[0].text, f.path == "ansi.md" ? "# Canción" : "otra canción");
  }
}

TEST_F(WslGrep, ArgumentsOfTheSearch) {
  const fs::path args = bin.path() / "args";
  // `-F` takes the query as plain text and `-I` passes over binary files. `--null` puts a NUL
  // after the file name, so a colon or a line feed in a name cannot be mistaken for the end of it.
  const std::vector<std::string> head = {"-d",   "Ubuntu", "--cd",   "/",  "-e",
                                         "grep", "-rnIF",  "--null", "-m", "50"};
  // `--include` tells case apart, so `*.MD` needs its own pattern. `-e` makes the next argument
  // the query even when it begins with a dash, and `-x y` stays one argument despite its space.
  // The last `/` is the Linux path of the share's own root.
  const std::vector<std::string> tail = {"--include=*.md",
                                         "--include=*.MD",
                                         "--include=*.markdown",
                                         "--include=*.mdown",
                                         "--include=*.mkd",
                                         "--exclude-dir=.*",
                                         "--exclude-dir=node_modules",
                                         "--exclude-dir=vendor",
                                         "--exclude-dir=.git",
                                         "-e",
                                         "-x y",
                                         "/"};
  for (bool caseSensitive : {true, false}) {
    auto found = wslGrepWith(recorder(bin, args).string(), {}, "\\\\wsl.localhost\\Ubuntu\\",
                             "-x y", caseSensitive);
    ASSERT_TRUE(found) << found.error();
    std::vector<std::string> want = head;
    // `-i` is the only difference between the two searches, and its place is between the limit and
    // the patterns.
    if (!caseSensitive) want.push_back("-i");
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(recorded(args), want) << caseSensitive;
  }
}

TEST_F(WslGrep, ReadsTheRecordsOfTheOutput) {
  using namespace std::string_literals;
  // Each record is a path, a NUL, a line number, a colon and the text. Literals are split after
  // `\0` wherever a digit follows, because `\0` and `12` written together would be read as the
  // octal escape `\012`. The records of c.md and d.md have no usable number or no colon and must
  // be dropped.
  const std::string output =
      "/n/a.md\0"
      "12:x:y\n"
      "/n/a.md\0"
      "13:the Word\r\n"
      "/n/b.md\0+7:z\n"
      "/n/c.md\0twelve:x\n"
      "/n/c.md\0-:x\n"
      "/n/d.md\0 5\n"
      // A line feed in a name is part of the name: this is no hit of a
      // file "name.md" at the top.
      "/n/odd\nname.md\0"
      "4:word\n"
      // Paths that are not plainly below the starting point are no files
      // of the root.
      "/other/e.md\0"
      "1:word\n"
      "/n/../f.md\0"
      "1:word\n"s;
  // The root ends in a backslash here, and paths must still come out relative to `/n`.
  auto found = wslGrepWith(canned(bin, output, "exit 0\n").string(), {}, "\\\\wsl$\\Test\\n\\",
                           "word", false);
  ASSERT_TRUE(found) << found.error();
  // a.md, b.md and the name with the line feed. The two records of a.md are gathered into one
  // entry.
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0].path, "a.md");
  ASSERT_EQ((*found)[0].matches.size(), 2u);
  EXPECT_EQ((*found)[0].matches[0].line, 12);
  // Only the first colon after the number separates; later ones belong to the text.
  EXPECT_EQ((*found)[0].matches[0].text, "x:y");
  EXPECT_EQ((*found)[0].matches[1].text, "the Word");
  EXPECT_EQ((*found)[1].path, "b.md");
  // The number was printed as `+7`: a leading plus sign is accepted.
  EXPECT_EQ((*found)[1].matches[0].line, 7);
  EXPECT_EQ((*found)[2].path, "odd\nname.md");
  EXPECT_EQ((*found)[2].matches[0].line, 4);
}

TEST_F(WslGrep, OutcomesOfTheSearch) {
  using namespace std::string_literals;
  const std::string printed =
      "/n/a.md\0"
      "1:word\n"s;
  // grep ends with 0 for hits, 1 for none and 2 for trouble. Status 2 counts as success when hits
  // were printed, since the readable files were still searched, and as failure when nothing was.
  // Any other status and death by a signal fail even with a hit in the output.
  struct Case {
    std::string name, output, then;
    std::size_t files;  // when it succeeds
    bool ok;
  } cases[] = {
      {"found", printed, "exit 0\n", 1, true},
      {"none found", "", "exit 1\n", 0, true},
      {"some files unreadable", printed, "exit 2\n", 1, true},
      {"nothing but trouble", "", "echo 'grep: x: Permission denied' >&2\nexit 2\n", 0, false},
      {"status 3", printed, "exit 3\n", 0, false},
      {"status 255", printed, "exit 255\n", 0, false},
      {"killed", printed, "kill -9 $$\n", 0, false},
  };
  for (const auto& c : cases) {
    auto found =
        wslGrepWith(canned(bin, c.output, c.then).string(), {}, "\\\\wsl$\\Test\\n", "word", true);
    ASSERT_EQ(found.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(found->size(), c.files) << c.name;
    }
  }
}

TEST_F(WslGrep, RootsOutsideWslOrInADotFolderStartNothing) {
  const fs::path marker = bin.path() / "started";
  const std::string fake = script(bin, "fake", "touch " + marker.string() + "\n").string();
  // The two roots within the share end in a dot folder, with and without a separator. grep applies
  // `--exclude-dir=.*` to its starting folder too, so it would skip the whole search and report no
  // hits; an error tells the caller that nothing was searched.
  for (std::string root : {tree.path().string(), std::string("C:\\notes"),
                           std::string("\\\\wsl.localhost\\Test\\home\\.notes"),
                           std::string("\\\\wsl.localhost\\Test\\home\\.notes\\")}) {
    auto found = wslGrepWith(fake, {}, root, "word", false);
    ASSERT_FALSE(found) << root;
    EXPECT_EQ(found.error(), "no es una carpeta de WSL") << root;
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(WslGrep, AStopKillsTheChild) {
  const fs::path pidFile = bin.path() / "pid";
  // The number is written under another name and then moved, so whoever sees `pid` can read it
  // complete. `exec` lets sleep take over the shell's process, which makes the noted number that
  // of the process to be stopped.
  const std::string fake = script(bin, "fake",
                                  "echo $$ > " + pidFile.string() + ".new\nmv " + pidFile.string() +
                                      ".new " + pidFile.string() + "\nexec sleep 60\n")
                               .string();
  std::stop_source stop;
  // The search blocks until its child ends, so it needs a thread of its own. `std::launch::async`
  // makes it start now; a deferred call would wait for `get` and never write the pid file.
  auto search = std::async(std::launch::async, [&] {
    return wslGrepWith(fake, stop.get_token(), "\\\\wsl$\\Test\\n", "word", false);
  });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Stopping before the child exists would not test the kill, so the loop waits for the file, for
  // 30 seconds at most.
  while (!fs::exists(pidFile) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(fs::exists(pidFile));
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  stop.request_stop();
  // The wait is shorter than the child's 60 seconds of sleep, so a result in time comes from the
  // stop and not from sleep ending by itself.
  ASSERT_EQ(search.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(search.get());
  // Signal 0 delivers nothing and only asks whether the process exists. A dead child that nobody
  // has waited for still counts as existing, so this also checks that the search collected it.
  EXPECT_NE(kill(pid, 0), 0) << "the child still runs";
}

}  // namespace
}  // namespace twk::test
