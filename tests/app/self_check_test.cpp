/*
 * Checks the decisions of a smoke run without opening a window: which picture file the arguments
 * choose, and what a frame should do given the time, the run's flags and the checks that hold.
 * Each step gets its whole state as arguments, so the tests can jump straight to a moment such as
 * 1999 ms.
 */
#include <gtest/gtest.h>

#include "app/self_check.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;

// The pairs of flags given in both orders show that rank decides, not position: the manager run
// beats the conversation run either way. Without a known flag the plain smoke picture is used.
TEST(ScreenshotFile, FirstRuleOfTheTableWinsWhateverTheOrder) {
  struct Case {
    std::vector<std::string> args;
    const char* file;
  };
  const Case cases[] = {
      {{"k", "--smoke-check"}, "target/kestrane-smoke.png"},
      {{"k"}, "target/kestrane-smoke.png"},
      {{"k", "--conversation-smoke", "--manager-smoke"}, "target/kestrane-manager-smoke.png"},
      {{"k", "--manager-smoke", "--conversation-smoke"}, "target/kestrane-manager-smoke.png"},
      {{"k", "--conversation-smoke", "--demo-smoke"}, "target/kestrane-native-demo.png"},
      {{"k", "--coordination-smoke", "--conversation-smoke"},
       "target/kestrane-coordination-smoke.png"},
      {{"k", "--acp-conversation-smoke"}, "target/kestrane-acp-conversation-smoke.png"},
      {{"k", "--provider-library-smoke", "--acp-conversation-smoke"},
       "target/kestrane-provider-library-smoke.png"},
      {{"k", "--conversation-smoke"}, "target/kestrane-conversation-smoke.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(screenshot_file_for(c.args), c.file) << c.args[1];
}

// The check holds from the start, yet a pass waits for 2000 ms.
TEST(SmokeStep, PassesOnlyAtTheFirstFrameAtOrAfterTwoSeconds) {
  SmokeChecks holds;
  holds.terminal = true;
  const SmokeFlags flags;
  EXPECT_EQ(smoke_step(500ms, {}, true, flags, holds).outcome, SmokeOutcome::Running);
  EXPECT_EQ(smoke_step(1999ms, {}, true, flags, holds).outcome, SmokeOutcome::Running);
  EXPECT_EQ(smoke_step(2000ms, {}, true, flags, holds).outcome, SmokeOutcome::Passed);
}

TEST(SmokeStep, FailsAtNineSecondsWhenNothingHolds) {
  const SmokeFlags flags;
  EXPECT_EQ(smoke_step(8999ms, {}, true, flags, {}).outcome, SmokeOutcome::Running);
  EXPECT_EQ(smoke_step(9s, {}, true, flags, {}).outcome, SmokeOutcome::Failed);
}

// The flag narrows what counts: the same check at the same time passes a plain run.
TEST(SmokeStep, ConversationAloneDoesNotPassACoordinationRun) {
  SmokeChecks conversation;
  conversation.conversation = true;
  SmokeFlags coordination;
  coordination.coordination = true;
  EXPECT_EQ(smoke_step(3s, {}, true, coordination, conversation).outcome, SmokeOutcome::Running);
  EXPECT_EQ(smoke_step(3s, {}, true, SmokeFlags{}, conversation).outcome, SmokeOutcome::Passed);
}

// A plain run goes by the first argument, from 1 s on. A demo goes by the second, from 1.5 s on,
// so no value there means no picture however long the run has lasted; recording rules it out
// altogether.
TEST(SmokeStep, ScreenshotTiming) {
  const SmokeFlags plain;
  EXPECT_FALSE(smoke_step(999ms, {}, false, plain, {}).request_screenshot);
  EXPECT_TRUE(smoke_step(1s, {}, false, plain, {}).request_screenshot);
  EXPECT_FALSE(smoke_step(5s, {}, true, plain, {}).request_screenshot);  // once only

  SmokeFlags demo;
  demo.demo = true;
  EXPECT_FALSE(smoke_step(5s, std::nullopt, false, demo, {}).request_screenshot);
  EXPECT_FALSE(smoke_step(5s, 1499ms, false, demo, {}).request_screenshot);
  EXPECT_TRUE(smoke_step(5s, 1500ms, false, demo, {}).request_screenshot);
  demo.recording = true;
  EXPECT_FALSE(smoke_step(5s, 3s, false, demo, {}).request_screenshot);
}

// 20 s is past both the two-second pass and the nine-second failure, and neither applies.
TEST(SmokeStep, ADemoRunIsNeverDecidedHere) {
  SmokeFlags demo;
  demo.demo = true;
  SmokeChecks holds;
  holds.managers = true;
  EXPECT_EQ(smoke_step(20s, 3s, true, demo, holds).outcome, SmokeOutcome::Running);
  EXPECT_EQ(smoke_step(20s, 3s, true, demo, {}).outcome, SmokeOutcome::Running);
}

// Checks that do not hold are printed too, as false.
TEST(SmokePassLine, NamesEveryCheckInOrder) {
  SmokeChecks c;
  c.managers = true;
  EXPECT_EQ(smoke_pass_line(c),
            "KESTRANE_SMOKE_PASS: GUI updated; terminal=false, conversation=false, acp=false, "
            "managers=true, providers=false, coordination=false");
}

}  // namespace
}  // namespace kestrane::app
