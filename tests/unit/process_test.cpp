#include <gtest/gtest.h>

#include <thread>

#include "platform/process.h"

namespace twk {
namespace {

TEST(RunProcess, CapturesBothStreamsAndTheExitStatus) {
  auto r = runProcess({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->timedOut);
  EXPECT_FALSE(r->stopped);
}

TEST(RunProcess, StandardInputIsTheNullDevice) {
  auto r = runProcess({"cat"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->exitCode, 0);
}

TEST(RunProcess, ArgumentsReachTheChildUnchanged) {
  auto r = runProcess({"printf", "%s|", "a b", "$HOME", "; rm -rf x", "-e"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "a b|$HOME|; rm -rf x|-e|");
}

TEST(RunProcess, MissingProgramIsAnError) {
  auto r = runProcess({"tarnwick-no-such-program"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tarnwick-no-such-program: No such file or directory");
}

TEST(RunProcess, TimeLimitKillsTheChildAndWhatItStarted) {
  // The background sleep holds the output open: only killing the whole group ends the run.
  RunOptions options;
  options.timeout = std::chrono::milliseconds(200);
  auto r = runProcess({"sh", "-c", "sleep 60 & sleep 60"}, options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->exitCode, -1);
}

// A crashed browser leaves its helpers behind, holding the output open: the
// run must end with the browser, not wait for them until the limit.
TEST(RunProcess, EndsWithTheChildWhatItLeftRunningIsKilled) {
  struct Case {
    std::string script;
    int exitCode;
  } cases[] = {
      {"echo before; sleep 60 & exit 4", 4},
      {"echo before; sleep 60 & kill -KILL $$", -1},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.timeout = std::chrono::seconds(30);
    auto r = runProcess({"sh", "-c", c.script}, options);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->timedOut) << c.script;
    EXPECT_EQ(r->exitCode, c.exitCode) << c.script;
    EXPECT_EQ(r->out, "before\n") << c.script;
  }
}

TEST(RunProcess, StopRequestKillsTheChild) {
  std::stop_source source;
  RunOptions options;
  options.stop = source.get_token();
  std::string seen;
  // Stop once the child shows it is running, so the stop cannot come too early.
  options.onOutput = [&](std::string_view chunk) {
    seen.append(chunk);
    if (seen.find("ready") != std::string::npos) source.request_stop();
  };
  auto r = runProcess({"sh", "-c", "echo ready; sleep 60"}, options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->stopped);
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->out, "");  // it went to onOutput
  EXPECT_EQ(seen, "ready\n");
}

TEST(RunProcess, AlreadyStoppedNeverLetsTheChildRun) {
  std::stop_source source;
  source.request_stop();
  RunOptions options;
  options.stop = source.get_token();
  auto r = runProcess({"sleep", "60"}, options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->stopped);
}

TEST(RunProcess, ChildThatClosesItsOutputStillMeetsTheLimit) {
  RunOptions options;
  options.timeout = std::chrono::milliseconds(200);
  auto r = runProcess({"sh", "-c", "exec >&- 2>&-; sleep 60"}, options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timedOut);
}

}  // namespace
}  // namespace twk
