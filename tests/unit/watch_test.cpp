// The folder watcher on real temporary folders: with the system's
// notifications and with polling, every case ends with a sentinel file so
// that what arrived before it can be compared whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/watch.h"
#include "workspace/internal.h"
#include "workspace/watching.h"

#ifndef _WIN32
#include <cerrno>
#include <cstdlib>

#include "platform/posix/internal_syscalls.h"
#endif

namespace {

using namespace twk;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto patience = 10s;
constexpr char sentinel[] = "zz-sentinel.md";

std::string native(std::string rel) {
  std::replace(rel.begin(), rel.end(), '/', nativepath::sep);
  return rel;
}

class Scratch {
 public:
  Scratch() : root_(makeTempFolder("tarnwick-watch").value()) {}
  ~Scratch() { removeTree(root_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& root() const { return root_; }
  std::string at(const std::string& rel) const { return nativepath::join(root_, native(rel)); }

  // Whole at once, through a name the tree ignores and a rename, so that a
  // look at the folder never finds it half written (Wine's ReplaceFileW,
  // behind a save, leaves a moment without the file).
  void write(const std::string& rel, std::string_view content) const {
    ASSERT_TRUE(makeFolders(nativepath::dir(at(rel))));
    const fs::path temp(at(rel + ".part"));
    std::ofstream(temp, std::ios::binary) << content;
    fs::rename(temp, fs::path(at(rel)));
  }
  void folder(const std::string& rel) const { ASSERT_TRUE(makeFolders(at(rel))); }
  void remove(const std::string& rel) const { fs::remove_all(fs::path(at(rel))); }
  void move(const std::string& from, const std::string& to) const {
    fs::rename(fs::path(at(from)), fs::path(at(to)));
  }

 private:
  std::string root_;
};

std::string describe(const Change& c) {
  static constexpr const char* kinds[] = {"created", "changed", "deleted", "renamed"};
  std::string text = std::string(kinds[static_cast<int>(c.kind)]) + " " + c.path;
  if (c.dir) text += "/";
  if (!c.from.empty()) text += " < " + c.from;
  return text;
}

std::vector<std::string> describe(const std::vector<Change>& changes) {
  std::vector<std::string> out;
  for (const Change& c : changes) out.push_back(describe(c));
  std::sort(out.begin(), out.end());
  return out;
}

// Collects what a watcher reports, from its thread.
class Recorder {
 public:
  Watcher::OnChanges changes() {
    return [this](std::vector<Change> batch) {
      std::lock_guard lock(mu_);
      for (Change& c : batch) changes_.push_back(std::move(c));
      arrived_.notify_all();
    };
  }
  Watcher::OnNotice notices() {
    return [this](std::string notice) {
      std::lock_guard lock(mu_);
      notices_.push_back(std::move(notice));
      arrived_.notify_all();
    };
  }

  // Everything reported before the sentinel's creation arrived, sentinel
  // left out; fails the test when it never arrives. A watcher whose system
  // does not tell everything (Wine) finds the rest on its next look, which
  // may come after the sentinel: then it waits as well for what it was told
  // to `expect`, in one of its forms.
  std::vector<std::string> untilSentinel(const std::vector<std::vector<std::string>>& expect = {}) {
    std::unique_lock lock(mu_);
    const std::string mark = std::string("created ") + sentinel;
    auto reported = [&] {
      std::vector<std::string> out = describe(changes_);
      std::erase(out, mark);
      return out;
    };
    auto done = [&] {
      const bool seen = std::any_of(changes_.begin(), changes_.end(),
                                    [&](const Change& c) { return describe(c) == mark; });
      return seen && (expect.empty() ||
                      std::find(expect.begin(), expect.end(), reported()) != expect.end());
    };
    EXPECT_TRUE(arrived_.wait_for(lock, patience, done)) << "the sentinel never arrived";
    return reported();
  }

  std::vector<std::string> noticesSoFar(std::size_t atLeast) {
    std::unique_lock lock(mu_);
    arrived_.wait_for(lock, patience, [&] { return notices_.size() >= atLeast; });
    return notices_;
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<Change> changes_;
  std::vector<std::string> notices_;
};

struct Mode {
  const char* name;
  WatchOptions options;
};

const Mode modes[] = {
    {"notified", {.poll = false, .interval = 200ms, .notice = ""}},
    {"polled", {.poll = true, .interval = 100ms, .notice = ""}},
};

struct Case {
  const char* name;
  std::function<void(const Scratch&)> before;
  std::function<void(const Scratch&)> action;
  std::vector<std::string> want;
  // Where polling, which sees only the outcome, tells it otherwise.
  std::optional<std::vector<std::string>> wantPolled = std::nullopt;
};

void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void nothing(const Scratch&) {}

// Outside the watched folder, on the same file system, to be moved in.
std::string outsideFolder(const Scratch& s) { return s.root() + "-outside"; }

const Case cases[] = {
    {"CreatedFile", nothing, [](const Scratch& s) { s.write("b.md", "b"); }, {"created b.md"}},
    {"ChangedFile",
     [](const Scratch& s) { s.write("a.md", "one"); },
     [](const Scratch& s) { s.write("a.md", "two, longer"); },
     {"changed a.md"}},
    {"DeletedFile",
     [](const Scratch& s) { s.write("a.md", "a"); },
     [](const Scratch& s) { s.remove("a.md"); },
     {"deleted a.md"}},
    {"RenamedFile",
     [](const Scratch& s) { s.write("a.md", "a"); },
     [](const Scratch& s) { s.move("a.md", "b.md"); },
     {"renamed b.md < a.md"}},
    {"RenamedAwayFromMarkdown",
     [](const Scratch& s) { s.write("a.md", "a"); },
     [](const Scratch& s) { s.move("a.md", "a.txt"); },
     {"deleted a.md"}},
    {"FileInFolderCreatedAfterTheWatch",
     nothing,
     [](const Scratch& s) {
       s.folder("sub");
       s.write("sub/x.md", "x");
     },
     {"created sub/", "created sub/x.md"}},
    {"NestedFoldersCreatedAtOnce",
     nothing,
     [](const Scratch& s) { s.write("a/b/c/x.md", "x"); },
     {"created a/", "created a/b/", "created a/b/c/", "created a/b/c/x.md"}},
    {"FileInFolderThatExisted",
     [](const Scratch& s) { s.write("old/a.md", "a"); },
     [](const Scratch& s) { s.write("old/b.md", "b"); },
     {"created old/b.md"}},
    {"FolderMovedInWithItsFiles",
     nothing,
     [](const Scratch& s) {
       fs::create_directories(fs::path(outsideFolder(s)) / "deep");
       std::ofstream(fs::path(outsideFolder(s)) / "deep" / "x.md") << "x";
       fs::rename(fs::path(outsideFolder(s)), fs::path(s.at("new")));
     },
     {"created new/", "created new/deep/", "created new/deep/x.md"}},
    {"FolderMovedOut",
     [](const Scratch& s) { s.write("d/a.md", "a"); },
     [](const Scratch& s) { fs::rename(fs::path(s.at("d")), fs::path(outsideFolder(s))); },
     {"deleted d/", "deleted d/a.md"}},
    {"RenamedFolder",
     [](const Scratch& s) { s.write("d/a.md", "a"); },
     [](const Scratch& s) { s.move("d", "e"); },
     {"renamed e/ < d"},
     std::vector<std::string>{"created e/", "deleted d/", "renamed e/a.md < d/a.md"}},
    {"LastFileOfAFolderDeleted",
     [](const Scratch& s) { s.write("d/a.md", "a"); },
     [](const Scratch& s) { s.remove("d/a.md"); },
     {"deleted d/", "deleted d/a.md"}},
    {"WhatTheTreeSkipsIsNotReported",
     [](const Scratch& s) { s.folder("node_modules"); },
     [](const Scratch& s) {
       s.write("node_modules/x.md", "x");
       s.write("vendor/y.md", "y");
       s.write(".hidden/z.md", "z");
       s.write("sub/.git/w.md", "w");
       s.write(".dot.md", "d");
       s.write("notes.txt", "n");
       s.folder("empty");
     },
     {}},
};

// Whether the system here tells every change below a folder.
bool notifiedCompletely() {
  Scratch s;
  auto notifier = notifyChanges(s.root(), [](std::string_view) { return true; });
  return notifier && (*notifier)->complete();
}

class Watching : public testing::TestWithParam<std::tuple<Mode, Case>> {};

TEST_P(Watching, ReportsWhatTheTreeShows) {
  const auto& [mode, c] = GetParam();
  Scratch scratch;
  c.before(scratch);
  Recorder recorder;
  auto watcher = watchFolder(scratch.root(), mode.options, recorder.changes(), recorder.notices());
  c.action(scratch);
  scratch.write(sentinel, "s");
  const auto& polled = c.wantPolled ? *c.wantPolled : c.want;
  if (mode.options.poll) {
    EXPECT_EQ(recorder.untilSentinel(), polled);
  } else if (notifiedCompletely()) {
    EXPECT_EQ(recorder.untilSentinel(), c.want);
  } else {
    // Told by the system or found by looking, whichever came first.
    const auto got = recorder.untilSentinel({c.want, polled});
    EXPECT_TRUE(got == c.want || got == polled) << testing::PrintToString(got);
  }
  watcher.reset();
  fs::remove_all(fs::path(outsideFolder(scratch)));
}

INSTANTIATE_TEST_SUITE_P(Cases, Watching,
                         testing::Combine(testing::ValuesIn(modes), testing::ValuesIn(cases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// The notifications of one batch settled against the disk as it is now.
TEST(SettleBatch, EachPathOnceAsItEndedUp) {
  Scratch s;
  s.write("a.md", "a");
  s.write("d/b.md", "b");
  s.write("replaced.md", "old");
  WatchSnapshot snapshot = snapshotOf(s.root()).value();
  s.write("a.md", "rewritten");
  s.write("c.md", "c");
  s.move("d/b.md", "d/f.md");
  s.write("replaced.md", "new, longer");
  using K = FsEvent::Kind;
  std::vector<FsEvent> events;
  for (int i = 0; i < 5; ++i) events.push_back({K::changed, "a.md", false, 0});
  events.push_back({K::created, "c.md", false, 0});
  events.push_back({K::changed, "c.md", false, 0});
  events.push_back({K::created, "e.md", false, 0});  // created and deleted again
  events.push_back({K::deleted, "e.md", false, 0});
  events.push_back({K::created, "x.txt", false, 0});
  events.push_back({K::movedFrom, "d/b.md", false, 7});
  events.push_back({K::movedTo, "d/f.md", false, 7});
  events.push_back({K::movedFrom, "replaced.md.tmp", false, 9});
  events.push_back({K::movedTo, "replaced.md", false, 9});
  EXPECT_EQ(describe(settle(s.root(), snapshot, events)),
            (std::vector<std::string>{"changed a.md", "changed replaced.md", "created c.md",
                                      "renamed d/f.md < d/b.md"}));
  // The snapshot follows, so the same notifications again tell nothing new.
  EXPECT_EQ(describe(settle(s.root(), snapshot, events)), std::vector<std::string>{});
  EXPECT_TRUE(snapshot.contains("d/f.md"));
  EXPECT_FALSE(snapshot.contains("d/b.md"));
}

TEST(SettleBatch, OverwrittenByARenameIsAChange) {
  Scratch s;
  s.write("a.md", "a");
  s.write("b.md", "b");
  WatchSnapshot snapshot = snapshotOf(s.root()).value();
  s.move("a.md", "b.md");
  using K = FsEvent::Kind;
  EXPECT_EQ(describe(settle(s.root(), snapshot,
                            {{K::movedFrom, "a.md", false, 3}, {K::movedTo, "b.md", false, 3}})),
            (std::vector<std::string>{"changed b.md", "deleted a.md"}));
}

// A system that lost every notification and said so once the sentinel came:
// the look that follows finds the whole folder settled.
class LossyNotifier final : public FsNotifier {
 public:
  explicit LossyNotifier(std::unique_ptr<FsNotifier> real) : real_(std::move(real)) {}
  Result<void> wait(std::chrono::milliseconds timeout, std::vector<FsEvent>& out) override {
    std::vector<FsEvent> lost;
    auto waited = real_->wait(timeout, lost);
    if (std::any_of(lost.begin(), lost.end(),
                    [](const FsEvent& e) { return e.path == sentinel; })) {
      out.push_back({FsEvent::Kind::overflow, "", false, 0});
    }
    return waited;
  }
  void wake() override { real_->wake(); }
  bool complete() const override { return real_->complete(); }

 private:
  std::unique_ptr<FsNotifier> real_;
};

WatchOptions losingNotifications() {
  WatchOptions options{.poll = false, .interval = std::chrono::hours(1), .notice = ""};
  options.notify = [](const std::string& root,
                      EnterFolder enter) -> Result<std::unique_ptr<FsNotifier>> {
    auto real = notifyChanges(root, std::move(enter));
    if (!real) return std::move(real).takeError();
    return std::unique_ptr<FsNotifier>(std::make_unique<LossyNotifier>(std::move(*real)));
  };
  return options;
}

TEST(WatcherLosingNotifications, LooksAtTheWholeFolderAgain) {
  Scratch s;
  s.write("a.md", "a");
  s.write("d/c.md", "c");
  Recorder recorder;
  auto watcher =
      watchFolder(s.root(), losingNotifications(), recorder.changes(), recorder.notices());
  // Of another size than d/c.md: where the system gives no file identity,
  // one written in the same clock tick as it could be taken for it renamed.
  s.write("b.md", "bb");
  s.write("a.md", "changed");
  s.remove("d");
  s.write(sentinel, "s");
  EXPECT_EQ(recorder.untilSentinel(), (std::vector<std::string>{"changed a.md", "created b.md",
                                                                "deleted d/", "deleted d/c.md"}));
}

#ifndef _WIN32
// Two files written within one tick of the system's clock share their time
// to the nanosecond; one deleted and the other created are still two files.
TEST(WatcherLosingNotifications, TellsFilesOfOneSizeAndTimeApart) {
  Scratch s;
  s.write("d/c.md", "c");
  Recorder recorder;
  auto watcher =
      watchFolder(s.root(), losingNotifications(), recorder.changes(), recorder.notices());
  s.write("b.md", "b");
  fs::last_write_time(fs::path(s.at("b.md")), fs::last_write_time(fs::path(s.at("d/c.md"))));
  s.remove("d");
  s.write(sentinel, "s");
  EXPECT_EQ(recorder.untilSentinel(),
            (std::vector<std::string>{"created b.md", "deleted d/", "deleted d/c.md"}));
}
#endif

TEST(WatcherLife, StopsAtOnceBetweenLongPasses) {
  Scratch s;
  for (const Mode& mode : modes) {
    WatchOptions options = mode.options;
    options.interval = std::chrono::hours(1);
    Recorder recorder;
    auto watcher = watchFolder(s.root(), options, recorder.changes(), recorder.notices());
    s.write("a.md", "a");  // a batch may be under way
    watcher.reset();
  }
}

#ifndef _WIN32

void setEnv(const char* name, const char* value) { ::setenv(name, value, 1); }
void unsetEnv(const char* name) { ::unsetenv(name); }

// Lets the first `allowed` watches through, then fails with `refusal`: as a
// system whose max_user_watches is used up (ENOSPC), or a root closed to us.
struct Refusal {
  int allowed;
  int error;
  const char* says;  // what the notice must name
};
Refusal refusal{};
int refusedWatch(int fd, const char* path, std::uint32_t mask) {
  if (refusal.allowed-- > 0) return sys::realCalls().inotify_add_watch(fd, path, mask);
  errno = refusal.error;
  return -1;
}

class WatchesRefused : public testing::TestWithParam<Refusal> {
 protected:
  void TearDown() override { sys::calls() = sys::realCalls(); }
};

TEST_P(WatchesRefused, FallsBackToPollingWithANotice) {
  Scratch s;
  s.write("a.md", "a");
  refusal = GetParam();
  sys::calls().inotify_add_watch = refusedWatch;
  Recorder recorder;
  auto watcher = watchFolder(s.root(), {.poll = false, .interval = 100ms, .notice = ""},
                             recorder.changes(), recorder.notices());
  s.write("sub/x.md", "x");
  s.write("a.md", "changed");
  s.write(sentinel, "s");
  EXPECT_EQ(recorder.untilSentinel(),
            (std::vector<std::string>{"changed a.md", "created sub/", "created sub/x.md"}));
  const auto notices = recorder.noticesSoFar(1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find(GetParam().says), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("se buscan cada pocos segundos"), std::string::npos) << notices[0];
  watcher.reset();
}

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.allowed << " then " << r.says; }

std::string refusalName(const testing::TestParamInfo<Refusal>& info) {
  return std::vector<std::string>{"OutAtStart", "OutForANewFolder", "RootRefused"}.at(info.index);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatchesRefused,
    testing::Values(Refusal{0, ENOSPC, "max_user_watches"},    // none when the watch begins
                    Refusal{1, ENOSPC, "max_user_watches"},    // none for a folder made later
                    Refusal{0, EACCES, "Permission denied"}),  // the root's own watch refused
    refusalName);

TEST(WatchChoice, EnvironmentForcesPolling) {
  Scratch s;
  setEnv("TARNWICK_WATCH", "poll");
  Recorder recorder;
  auto watcher = Watcher::watch(s.root(), recorder.changes(), recorder.notices());
  unsetEnv("TARNWICK_WATCH");
  const auto notices = recorder.noticesSoFar(1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("TARNWICK_WATCH=poll"), std::string::npos) << notices[0];
  s.write(sentinel, "s");
  EXPECT_EQ(recorder.untilSentinel(), std::vector<std::string>{});
}

#else

// What Wine's ReadDirectoryChangesW tells: changes at the top and in folders
// made after the watch began. (Files in folders that existed before are left
// to the watcher's passes, tested above.)
TEST(DirectoryNotifications, TopLevelAndNewFolders) {
  Scratch s;
  auto notifier = notifyChanges(s.root(), [](std::string_view) { return true; });
  ASSERT_TRUE(notifier) << notifier.error();
  s.write("top.md", "t");
  s.folder("later");
  s.write("later/x.md", "x");
  std::vector<FsEvent> events;
  auto has = [&](std::string_view path) {
    return std::any_of(events.begin(), events.end(), [&](const FsEvent& e) {
      return e.path == path && e.kind != FsEvent::Kind::deleted;
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!(has("top.md") && has("later") && has("later/x.md")) &&
         std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE((*notifier)->wait(200ms, events));
  }
  EXPECT_TRUE(has("top.md"));
  EXPECT_TRUE(has("later"));
  EXPECT_TRUE(has("later/x.md"));
}

TEST(WatchChoice, SharesAndWslArePolled) {
  EXPECT_TRUE(notificationsUnreliable(R"(\\wsl.localhost\Ubuntu\home\ana)"));
  EXPECT_TRUE(notificationsUnreliable(R"(\\wsl$\Ubuntu\home)"));
  EXPECT_TRUE(notificationsUnreliable(R"(\\server\share\notas)"));
  EXPECT_FALSE(notificationsUnreliable(R"(C:\Users)"));
}

#endif

}  // namespace
