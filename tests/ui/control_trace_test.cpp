#include "ui/control_trace.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "imgui_fixture.h"

namespace kestrane::ui {
namespace {

using testing::ImGuiFixture;

ImRect last_item() { return ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()); }

// The state of a control is read from the toolkit's disabled scope where it is noted, and
// the reason is the line drawn before it in its window or a window holding it.
TEST(ControlTrace, AControlIsDisabledAsTheToolkitDrawsItWithTheLineThatSaysWhy) {
  struct Case {
    const char* name;
    std::function<void()> body;
    DisabledControls expected;
  };
  const Case cases[] = {
      {"noted inside the disabled scope",
       [] {
         ImGui::BeginDisabled();
         ImGui::Button("Go");
         note_control_state("go", last_item());
         ImGui::EndDisabled();
       },
       {{"go", ""}}},
      {"noted just after the scope that held it ended",
       [] {
         ImGui::BeginDisabled();
         ImGui::Button("Go");
         ImGui::EndDisabled();
         note_control_state("go", last_item());
       },
       {{"go", ""}}},
      {"a scope that disables nothing",
       [] {
         ImGui::BeginDisabled(false);
         ImGui::Button("Go");
         ImGui::EndDisabled();
         note_control_state("go", last_item());
       },
       {}},
      {"a drawn rectangle inside the scope",
       [] {
         ImGui::BeginDisabled();
         note_control_state("part", ImRect(10, 10, 40, 30));
         ImGui::EndDisabled();
       },
       {{"part", ""}}},
      {"a drawn rectangle after the scope, not the last item's",
       [] {
         ImGui::BeginDisabled();
         ImGui::Button("Go");
         ImGui::EndDisabled();
         note_control_state("part", ImRect(10, 10, 40, 30));
       },
       {}},
      {"the reason line above the region",
       [] {
         ImGui::TextUnformatted("Changes are stopped.");
         note_disabled_reason("Changes are stopped.");
         ImGui::BeginDisabled();
         ImGui::Button("Go");
         note_control_state("go", last_item());
         ImGui::EndDisabled();
       },
       {{"go", "Changes are stopped."}}},
      {"the reason of the window holding the control's",
       [] {
         note_disabled_reason("Changes are stopped.");
         ImGui::BeginDisabled();
         ImGui::BeginChild("inner", ImVec2(200, 100));
         ImGui::Button("Go");
         note_control_state("go", last_item());
         ImGui::EndChild();
         ImGui::EndDisabled();
       },
       {{"go", "Changes are stopped."}}},
      {"a reason drawn in another window says nothing of it",
       [] {
         ImGui::BeginChild("beside", ImVec2(200, 50));
         note_disabled_reason("Not here.");
         ImGui::EndChild();
         ImGui::BeginDisabled();
         ImGui::Button("Go");
         note_control_state("go", last_item());
         ImGui::EndDisabled();
       },
       {{"go", ""}}},
      {"the newest reason before the control",
       [] {
         note_disabled_reason("First.");
         note_disabled_reason("Second.");
         ImGui::BeginDisabled();
         ImGui::Button("Go");
         note_control_state("go", last_item());
         ImGui::EndDisabled();
         note_disabled_reason("After it.");
       },
       {{"go", "Second."}}},
  };
  for (const Case& c : cases) {
    ImGuiFixture f;
    DisabledControls controls;
    {
      DisabledControlsScope scope(&controls);
      f.frame(c.body);
    }
    EXPECT_EQ(controls, c.expected) << c.name;
  }
}

// What a frame notes replaces what an earlier one did: a control drawn enabled again loses
// its entry, a reason of an earlier frame is not this one's, a control traced under another
// name takes its state along; and with no scope open nothing is recorded.
TEST(ControlTrace, EachFrameSaysTheStateItDrew) {
  ImGuiFixture f;
  DisabledControls controls;
  const auto go = [](bool enabled, const char* reason) {
    return [=] {
      if (reason) note_disabled_reason(reason);
      ImGui::BeginDisabled(!enabled);
      ImGui::Button("Go");
      note_control_state("go", last_item());
      ImGui::EndDisabled();
    };
  };
  {
    DisabledControlsScope scope(&controls);
    f.frame(go(false, "Saving."));
    EXPECT_EQ(controls, (DisabledControls{{"go", "Saving."}}));
    f.frame(go(false, nullptr));
    EXPECT_EQ(controls, (DisabledControls{{"go", ""}})) << "the reason of the frame before";
    f.frame(go(true, nullptr));
    EXPECT_TRUE(controls.empty());
    f.frame(go(false, "Stopped."));
    move_control_state("go", "remote-go");
    EXPECT_EQ(controls, (DisabledControls{{"remote-go", "Stopped."}}));
  }
  f.frame(go(false, "Stopped."));
  EXPECT_EQ(controls, (DisabledControls{{"remote-go", "Stopped."}})) << "no scope open";
}

// A part noted where it is drawn replaces where it was, with its disabled state; a part
// no longer drawn is taken out, and the others stay.
TEST(ControlTrace, APartIsNotedWhereItIsDrawnAndTakenOutOnceItIsNot) {
  ImGuiFixture f;
  ControlRects rects;
  DisabledControls controls;
  DisabledControlsScope scope(&controls);
  std::optional<ImRect> bar = ImRect(10, 20, 40, 220);
  const auto body = [&] {
    ImGui::BeginDisabled();
    note_control_rect(rects, "list", ImRect(0, 0, 100, 50));
    ImGui::EndDisabled();
    note_control_rect(rects, "list-scrollbar", bar);
  };
  f.frame(body);
  EXPECT_EQ(rects, (ControlRects{{"list", {0, 0, 100, 50}}, {"list-scrollbar", {10, 20, 30, 200}}}));
  EXPECT_EQ(controls, (DisabledControls{{"list", ""}}));
  bar = ImRect(12, 20, 40, 120);
  f.frame(body);
  EXPECT_EQ(rects.at("list-scrollbar"), (std::array<float, 4>{12, 20, 28, 100}));
  bar.reset();
  f.frame(body);
  EXPECT_EQ(rects, (ControlRects{{"list", {0, 0, 100, 50}}}));
  // Taken out, a part drawn disabled takes its state along.
  note_control_rect(rects, "list", std::nullopt);
  EXPECT_TRUE(rects.empty());
  EXPECT_TRUE(controls.empty()) << "the part taken out is still said to be disabled";
}

// The trace's pass takes out, with their states, the parts noted in no frame since the
// last pass and a rectangle written into the map other than by a note; what a frame noted
// stays.
TEST(ControlTrace, ThePassForgetsWhatNoFrameSinceTheLastNoted) {
  ImGuiFixture f;
  ControlRects rects;
  DisabledControls controls;
  ControlPasses passes;
  DisabledControlsScope scope(&controls, &rects, &passes);
  bool both = true;
  const auto body = [&] {
    ImGui::BeginDisabled();
    note_control_rect(rects, "kept", ImRect(0, 0, 10, 10));
    if (both) note_control_rect(rects, "gone", ImRect(0, 20, 10, 30));
    ImGui::EndDisabled();
  };
  f.frame(body);
  forget_undrawn_controls(rects, controls, passes);
  EXPECT_EQ(rects, (ControlRects{{"gone", {0, 20, 10, 10}}, {"kept", {0, 0, 10, 10}}}));
  EXPECT_EQ(controls, (DisabledControls{{"gone", ""}, {"kept", ""}}));
  both = false;
  rects["written"] = {1, 2, 3, 4};
  controls.emplace("written", "");
  f.frame(body);
  forget_undrawn_controls(rects, controls, passes);
  EXPECT_EQ(rects, (ControlRects{{"kept", {0, 0, 10, 10}}}));
  EXPECT_EQ(controls, (DisabledControls{{"kept", ""}}));
}

}  // namespace
}  // namespace kestrane::ui
