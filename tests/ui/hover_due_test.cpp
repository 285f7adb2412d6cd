// When a hover the toolkit counts falls due: a pointer resting on a tab its bar shortens
// shows the tab's whole label in a tooltip only in a frame after the tooltip delay, and
// one resting on a window's edge takes it for a resize only after a shorter delay. The
// frames here are as long as the window would sleep: the wake-up asked for after the
// pointer came to rest brings the frame that shows what the hover was counting towards,
// and a frame shorter than it does not; once shown, or over anything that shows nothing
// later, no wake-up is asked for.
#include "ui/repaint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "imgui_fixture.h"
#include "imgui_internal.h"

namespace kestrane::ui {
namespace {

using namespace std::chrono_literals;
using testing::ImGuiFixture;

// A tab bar 150 wide holding five tabs, too narrow for their labels, then a button.
constexpr const char* kTabLabels[] = {"Campus", "Tasks", "Managers", "Plans", "Connections"};
void narrow_tabs() {
  ImGui::SetCursorPos(ImVec2(10, 10));
  ImGui::BeginChild("strip", ImVec2(150, 30));
  if (ImGui::BeginTabBar("tabs")) {
    for (const char* label : kTabLabels)
      if (ImGui::BeginTabItem(label)) ImGui::EndTabItem();
    ImGui::EndTabBar();
  }
  ImGui::EndChild();
  ImGui::SetCursorPos(ImVec2(10, 100));
  ImGui::Button("Whole button");
}

// A tab bar wide enough for its labels.
void wide_tabs() {
  ImGui::SetCursorPos(ImVec2(10, 10));
  ImGui::BeginChild("wide-strip", ImVec2(700, 30));
  if (ImGui::BeginTabBar("wide-tabs")) {
    for (const char* label : kTabLabels)
      if (ImGui::BeginTabItem(label)) ImGui::EndTabItem();
    ImGui::EndTabBar();
  }
  ImGui::EndChild();
}

float seconds(std::chrono::milliseconds ms) { return std::chrono::duration<float>(ms).count(); }

// The pointer comes to rest on the first tab: the frame of its arrival, then frames of
// the given lengths. The wake-up asked after the last of them.
struct Rest {
  ImGuiFixture& f;
  std::function<void()> body;
  std::optional<std::chrono::milliseconds> arrive(float x, float y) {
    f.mouse(x, y);
    f.frame(body, 0.016f);
    return hover_due();
  }
  std::optional<std::chrono::milliseconds> wait(std::chrono::milliseconds slept) {
    f.frame(body, seconds(slept));
    return hover_due();
  }
};

TEST(HoverDue, ARestingPointerOnAShortenedTabIsWokenWhenItsTooltipFallsDue) {
  ImGuiFixture f(ImVec2(800, 600));
  Rest rest{f, narrow_tabs};
  // Where the first tab is, and that its label is shortened there.
  f.frame(narrow_tabs);
  f.frame(narrow_tabs);
  const ImGuiTabBar* bar = nullptr;
  for (int n = 0; n < GImGui->TabBars.GetMapSize(); ++n)
    if (ImGuiTabBar* b = GImGui->TabBars.TryGetMapData(n); b && b->Tabs.Size == 5) bar = b;
  ASSERT_NE(bar, nullptr);
  const ImGuiTabItem& first = bar->Tabs[0];
  ASSERT_LT(first.Width + 1.0f, first.ContentWidth) << "the first tab is not shortened";
  const float x = bar->BarRect.Min.x + first.Offset + first.Width / 2, y = bar->BarRect.GetCenter().y;

  const auto due = rest.arrive(x, y);
  ASSERT_TRUE(due) << "no wake-up asked while the tooltip's delay runs";
  EXPECT_GE(*due, 500ms);
  EXPECT_LE(*due, 502ms);
  EXPECT_EQ(testing::shown_tooltip_text(), std::nullopt);

  // A frame that comes earlier (other work woke the window) shows nothing yet, and asks
  // for the rest of the delay.
  const auto rest_of_it = rest.wait(200ms);
  EXPECT_EQ(testing::shown_tooltip_text(), std::nullopt);
  ASSERT_TRUE(rest_of_it);
  EXPECT_GE(*rest_of_it, *due - 200ms - 1ms);
  EXPECT_LE(*rest_of_it, *due - 200ms + 1ms);

  // Two milliseconds short of the wake-up the tooltip is not due; at the wake-up it comes
  // up, laid out hidden, and the frame that shows it is asked for at once. It shows the
  // whole label, and nothing more is asked for while the pointer rests.
  const auto last = rest.wait(*rest_of_it - 2ms);
  EXPECT_EQ(testing::shown_tooltip_text(), std::nullopt) << "the wake-up was asked later than the tooltip fell due";
  ASSERT_TRUE(last);
  EXPECT_LE(*last, 3ms);
  EXPECT_EQ(rest.wait(*last), std::optional(0ms)) << "the tooltip that came up is not shown at once";
  EXPECT_EQ(rest.wait(1ms), std::nullopt);
  EXPECT_EQ(testing::shown_tooltip_text(), std::optional<std::string>("Campus"));
  EXPECT_EQ(rest.wait(2000ms), std::nullopt);
  EXPECT_EQ(testing::shown_tooltip_text(), std::optional<std::string>("Campus"));
}

// A hover that shows nothing later asks for no wake-up: a whole tab (its bar shows no
// tooltip for it), a button, and a pointer over nothing.
TEST(HoverDue, AHoverThatShowsNothingLaterAsksForNoWakeUp) {
  struct Case {
    const char* what;
    std::function<void()> body;
    float x, y;
  };
  const Case cases[] = {
      {"a whole tab", wide_tabs, 30, 20},
      {"a button", narrow_tabs, 40, 110},
      {"nothing", narrow_tabs, 600, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImGuiFixture f(ImVec2(800, 600));
    Rest rest{f, c.body};
    f.frame(c.body);
    EXPECT_EQ(rest.arrive(c.x, c.y), std::nullopt);
    EXPECT_EQ(rest.wait(300ms), std::nullopt);
  }
}

// A panel whose left edge the pointer resizes, as the window's inspector is.
void resizable_panel() {
  ImGui::SetNextWindowPos(ImVec2(400, 100), ImGuiCond_Once);
  ImGui::SetNextWindowSize(ImVec2(300, 300), ImGuiCond_Once);
  ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted("inspector");
  ImGui::End();
}

// The pointer resting on the panel's edge is taken for a resize (the cursor and its
// highlight) in the frame the wake-up brings, not earlier.
TEST(HoverDue, ARestingPointerOnAWindowsEdgeIsWokenWhenItBecomesAResize) {
  ImGuiFixture f(ImVec2(800, 600));
  ImGuiIO& io = ImGui::GetIO();
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  io.ConfigWindowsResizeFromEdges = true;
  Rest rest{f, resizable_panel};
  f.frame(resizable_panel);
  const auto due = rest.arrive(401, 250);
  ASSERT_TRUE(due) << "no wake-up asked while the edge's delay runs";
  EXPECT_GE(*due, 40ms);
  EXPECT_LE(*due, 42ms);
  EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeEW);
  const auto last = rest.wait(*due - 2ms);
  EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeEW) << "the wake-up was asked later than the edge fell due";
  ASSERT_TRUE(last);
  EXPECT_EQ(rest.wait(*last), std::nullopt);
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeEW);
}

}  // namespace
}  // namespace kestrane::ui
