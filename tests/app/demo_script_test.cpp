// The demonstration's rules that hold without a window: the frame a new room gets, what
// step 14 has typed by when, and which frame gaps a recorded run reports.
#include <gtest/gtest.h>

#include "app/demo_script.h"

namespace kestrane::app::demo {
namespace {

using namespace std::chrono_literals;

// Rooms fill two columns, left to right and then down, 890 apart both ways. Index 5 is column 1 of
// row 2, so x = 20 + 890 = 910 and y = 20 + 2 * 890 = 1800.
TEST(DemoRules, ANewRoomIsFramedByItsIndex) {
  struct Case {
    std::size_t index;
    store::RoomFrame frame;
  };
  const Case cases[] = {{0, {20, 20, 820, 820}}, {1, {910, 20, 820, 820}}, {2, {20, 910, 820, 820}},
                        {3, {910, 910, 820, 820}}, {5, {910, 1800, 820, 820}}};
  for (const auto& c : cases) EXPECT_EQ(room_frame(c.index), c.frame) << c.index;
}

TEST(DemoRules, StepFourteenTypesTwelveCharactersASecondAfterTheFirst) {
  struct Case {
    Duration t;
    std::size_t characters;
  };
  const Case cases[] = {
      {0s, 0},      {1s, 0},  {1s + 83ms, 0}, {1s + 84ms, 1}, {1500ms, 6},
      {6s, 60},     {6900ms, 70},  {7s, 70},  {1h, 70},
  };
  // The last rows of the table rest on this length, so change them together with the sentence.
  ASSERT_EQ(kTypedSentence.size(), 70u);
  for (const auto& c : cases) {
    const std::string_view typed = typed_text(c.t);
    EXPECT_EQ(typed.size(), c.characters) << std::chrono::duration_cast<std::chrono::milliseconds>(c.t).count();
    EXPECT_EQ(typed, kTypedSentence.substr(0, c.characters));
  }
}

// A gap is first cut to whole milliseconds and must then exceed 150, so 150.9 ms stays silent.
TEST(DemoRules, OnlyGapsOverOneHundredFiftyWholeMillisecondsAreReported) {
  EXPECT_EQ(frame_gap_line(16ms, 3), std::nullopt);
  EXPECT_EQ(frame_gap_line(150ms, 3), std::nullopt);
  EXPECT_EQ(frame_gap_line(150900us, 3), std::nullopt);
  EXPECT_EQ(frame_gap_line(151ms, 3), "NATIVE_DEMO_FRAME_GAP_MS 151 stage=3");
  EXPECT_EQ(frame_gap_line(2500ms, 18), "NATIVE_DEMO_FRAME_GAP_MS 2500 stage=18");
}

TEST(DemoRules, TheLinesTheRunPrints) {
  EXPECT_EQ(stage_line(1), "NATIVE_DEMO_STAGE 1");
  EXPECT_EQ(stopped_line(4, "demo agent Forge is gone"), "NATIVE_DEMO_STOPPED 4: demo agent Forge is gone");
}

TEST(DemoRules, EveryAgentTheScriptNamesIsInTheCastAndEveryStepWaitsAtLeastTwoSeconds) {
  ASSERT_EQ(script().size(), kStepCount);
  for (std::size_t i = 0; i < script().size(); ++i) {
    const Step& step = script()[i];
    EXPECT_GE(step.after, 2s) << "step " << i;  // a screenshot 1.5 s into every step
    // A misspelt name in a step would show up here as a null result.
    for (std::string_view name : step.ready) EXPECT_NE(find_agent(name), nullptr) << name;
  }
  EXPECT_EQ(agents().size(), 12u);
}

}  // namespace
}  // namespace kestrane::app::demo
