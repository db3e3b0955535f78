// The change feed and the conditions of saves, without a server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "workspace/documents.h"
#include "workspace/feed.h"
#include "workspace/watching.h"

namespace {

using namespace twk;
namespace fs = std::filesystem;

TEST(VersionMatches, ConditionsOfASave) {
  const FileVersion file{true, 4, 1700000000123456789, 2049, 77};
  const std::string tag = versionTag(file);
  ASSERT_EQ(tag, "\"4-17979cfe3d85cd15-801-4d\"");
  struct Case {
    std::string condition;
    bool exists;
    bool holds;
  } cases[] = {
      {tag, true, true},
      {" " + tag + " ", true, true},
      {"\"otro\", " + tag, true, true},
      {tag + ",\"otro\"", true, true},
      {"*", true, true},
      {"W/" + tag, true, false},
      {"\"4-17979cfe3d85cd15-801-4e\"", true, false},
      {tag.substr(1, tag.size() - 2), true, false},
      {"", true, false},
      {tag, false, false},
      {"*", false, false},
  };
  for (const Case& c : cases) {
    FileVersion current = c.exists ? file : FileVersion{};
    EXPECT_EQ(versionMatches(c.condition, current), c.holds)
        << "\"" << c.condition << "\"" << (c.exists ? "" : " on a missing file");
  }
  EXPECT_EQ(versionTag(FileVersion{}), "");
}

class Feed : public ::testing::Test {
 protected:
  void SetUp() override {
    auto folder = makeTempFolder("tarnwick-feed-");
    ASSERT_TRUE(folder) << folder.error();
    root_ = *folder;
    feed_.reset(root_.string());
  }
  void TearDown() override { removeTree(root_.string()); }
  std::string write(const std::string& name, const std::string& content) {
    std::ofstream(root_ / name, std::ios::binary) << content;
    return (root_ / name).string();
  }

  fs::path root_;
  ChangeFeed feed_{4};
};

TEST_F(Feed, OwnWritesAreLeftOutUntilAnotherProgramWrites) {
  auto follower = feed_.follow();
  const std::string path = write("a.md", "nuestro");
  feed_.recordOwnWrite(path, *fileVersion(path));
  FeedBatch batch;
  struct Case {
    Change::Kind kind;
    bool reported;
  } ownEchoes[] = {{Change::Kind::changed, false}, {Change::Kind::created, false}};
  for (const Case& c : ownEchoes) {
    feed_.publish({{c.kind, "a.md", "", false}});
    EXPECT_EQ(follower->next(batch), FeedFollower::Next::idle);
  }
  write("a.md", "de otro programa");
  feed_.publish({{Change::Kind::changed, "a.md", "", false}});
  ASSERT_EQ(follower->next(batch), FeedFollower::Next::batch);
  ASSERT_EQ(batch.files.size(), 1u);
  EXPECT_EQ(batch.files[0].version, versionTag(*fileVersion(path)));
  // The record is spent: the same version again is reported.
  feed_.publish({{Change::Kind::changed, "a.md", "", false}});
  EXPECT_EQ(follower->next(batch), FeedFollower::Next::batch);
}

TEST_F(Feed, ADeletionOrRenameOfAnOwnWriteIsReported) {
  auto follower = feed_.follow();
  const std::string path = write("a.md", "nuestro");
  feed_.recordOwnWrite(path, *fileVersion(path));
  fs::rename(path, root_ / "b.md");
  feed_.publish({{Change::Kind::renamed, "b.md", "a.md", false}});
  FeedBatch batch;
  ASSERT_EQ(follower->next(batch), FeedFollower::Next::batch);
  ASSERT_EQ(batch.files.size(), 2u);
  EXPECT_TRUE(batch.files[0].deleted);
  EXPECT_EQ(batch.files[0].path, "a.md");
  EXPECT_FALSE(batch.files[1].deleted);
  EXPECT_EQ(batch.files[1].path, "b.md");
}

TEST_F(Feed, AFollowerThatFallsBehindIsEndedNotGrown) {
  auto slow = feed_.follow();
  auto fast = feed_.follow();
  FeedBatch batch;
  for (int i = 0; i < 5; ++i) {
    feed_.publish({{Change::Kind::created, "d" + std::to_string(i), "", true}});
    ASSERT_EQ(fast->next(batch), FeedFollower::Next::batch);
  }
  EXPECT_EQ(slow->next(batch), FeedFollower::Next::ended);
  EXPECT_EQ(feed_.followers(), 1u);
}

// A reader holds no thread while it waits: it is woken, once, when there
// is something to read.
TEST_F(Feed, AReaderIsWokenOnceWhenThereIsSomethingToRead) {
  auto follower = feed_.follow();
  int replaced = 0, woken = 0;
  follower->whenReady([&] { ++replaced; });
  follower->whenReady([&] { ++woken; });
  EXPECT_EQ(woken, 0) << "nothing to read yet";
  feed_.publish({{Change::Kind::created, "d", "", true}});
  feed_.publish({{Change::Kind::created, "e", "", true}});
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(replaced, 0) << "a wake replaced is never called";
  follower->whenReady([&] { ++woken; });
  EXPECT_EQ(woken, 2) << "woken at once with a batch queued";
  FeedBatch batch;
  EXPECT_EQ(follower->next(batch), FeedFollower::Next::batch);
  EXPECT_EQ(follower->next(batch), FeedFollower::Next::batch);
  EXPECT_EQ(follower->next(batch), FeedFollower::Next::idle);
}

TEST_F(Feed, AResetEndsEveryFollowerAndForgetsOwnWrites) {
  auto waiting = feed_.follow();
  bool woken = false;
  waiting->whenReady([&] { woken = true; });
  const std::string path = write("a.md", "nuestro");
  feed_.recordOwnWrite(path, *fileVersion(path));
  feed_.reset(root_.string());
  EXPECT_TRUE(woken);
  FeedBatch batch;
  EXPECT_EQ(waiting->next(batch), FeedFollower::Next::ended);
  EXPECT_EQ(feed_.followers(), 0u);

  auto next = feed_.follow();
  feed_.publish({{Change::Kind::changed, "a.md", "", false}});
  EXPECT_EQ(next->next(batch), FeedFollower::Next::batch);
}

TEST_F(Feed, ADroppedFollowerIsNoLongerFed) {
  auto kept = feed_.follow();
  { auto dropped = feed_.follow(); }
  EXPECT_EQ(feed_.followers(), 1u);
  feed_.publish({{Change::Kind::created, "d", "", true}});
  FeedBatch batch;
  EXPECT_EQ(kept->next(batch), FeedFollower::Next::batch);
  EXPECT_TRUE(batch.files.empty()) << "a folder has no version";
}

TEST_F(Feed, ANoticeReachesFollowersNowAndLaterUntilTheRootChanges) {
  FeedBatch batch;
  auto early = feed_.follow();
  feed_.tell("/otra/carpeta", "de otra carpeta");
  feed_.tell(root_.string(), "primero");
  feed_.tell(root_.string(), "se buscan cada pocos segundos");
  ASSERT_EQ(early->next(batch), FeedFollower::Next::batch);
  EXPECT_EQ(batch.notice, "primero");
  ASSERT_EQ(early->next(batch), FeedFollower::Next::batch);
  EXPECT_EQ(batch.notice, "se buscan cada pocos segundos");
  EXPECT_TRUE(batch.changes.empty());
  EXPECT_EQ(early->next(batch), FeedFollower::Next::idle);

  auto late = feed_.follow();
  ASSERT_EQ(late->next(batch), FeedFollower::Next::batch);
  EXPECT_EQ(batch.notice, "se buscan cada pocos segundos") << "only the latest";
  EXPECT_EQ(late->next(batch), FeedFollower::Next::idle);

  feed_.reset(root_.string());
  auto afterReset = feed_.follow();
  EXPECT_EQ(afterReset->next(batch), FeedFollower::Next::idle);
}

}  // namespace
