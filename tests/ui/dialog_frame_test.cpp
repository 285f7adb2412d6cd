#include "ui/dialog_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "imgui_fixture.h"
#include "ui/repaint.h"

namespace kestrane::ui {
namespace {

using testing::ImGuiFixture;

// The band between a top bar 40 high and a status bar 60 high, as the main window gives it.
constexpr float kTop = 40.0f, kBottom = 540.0f;

void set_work_area() {
  auto* viewport = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
  viewport->WorkOffsetMin = viewport->BuildWorkOffsetMin = ImVec2(0.0f, kTop);
  viewport->WorkOffsetMax = viewport->BuildWorkOffsetMax = ImVec2(0.0f, kBottom - viewport->Size.y);
  viewport->UpdateWorkRect();
}

// What one frame of the dialog showed.
struct Shown {
  ImRect window, visible, body, button;
  std::optional<ImRect> scrollbar;
  float content = 0.0f;
};

// A dialog of `lines` lines of text above its "Close" row, with a list of its own open
// over its right part and beyond when asked.
Shown draw(int lines, bool list = false) {
  Shown shown;
  set_work_area();
  DialogFrame dialog("Dialog", 400.0f);
  if (!dialog.shown()) return shown;
  for (int i = 0; i < lines; ++i) ImGui::Text("Line %d", i);
  if (list && !ImGui::IsPopupOpen("dialog-list")) ImGui::OpenPopup("dialog-list");
  ImGui::SetNextWindowPos(ImVec2(500, 250));
  if (ImGui::BeginPopup("dialog-list")) {
    ImGui::TextUnformatted("An entry of the dialog's list");
    ImGui::EndPopup();
  }
  dialog.actions();
  ImGui::Button("Close");
  shown.button = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  shown.window = dialog.window();
  shown.visible = dialog.visible();
  shown.body = dialog.body();
  shown.scrollbar = dialog.scrollbar();
  shown.content = dialog.body_content_height();
  return shown;
}

Shown settle(ImGuiFixture& f, int lines) {
  Shown shown;
  for (int i = 0; i < 4; ++i) f.frame([&] { shown = draw(lines); });
  return shown;
}

bool inside(const ImRect& inner, const ImRect& outer) {
  return inner.Min.x >= outer.Min.x - 0.5f && inner.Min.y >= outer.Min.y - 0.5f &&
         inner.Max.x <= outer.Max.x + 0.5f && inner.Max.y <= outer.Max.y + 0.5f;
}

TEST(DialogFrame, GrowsWithItsBodyWithinTheWorkAreaThenScrollsTheBodyAboveItsRow) {
  struct Case {
    int lines;
    bool scrolls;
  };
  for (const Case c : {Case{3, false}, Case{20, false}, Case{80, true}}) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines");
    ImGuiFixture f(ImVec2(800, 600));
    const Shown shown = settle(f, c.lines);
    EXPECT_TRUE(inside(shown.window, ImRect(0, kTop, 800, kBottom)));
    EXPECT_TRUE(inside(shown.button, shown.visible)) << "the row is in view";
    EXPECT_GE(shown.button.Min.y, shown.body.Max.y) << "the row stands below the body";
    EXPECT_EQ(shown.scrollbar.has_value(), c.scrolls);
    if (c.scrolls) {
      EXPECT_FLOAT_EQ(shown.window.GetHeight(), kBottom - kTop) << "the dialog grew before its body scrolled";
      EXPECT_TRUE(inside(*shown.scrollbar, shown.visible));
    } else {
      EXPECT_LE(shown.content, shown.body.GetHeight() + 0.5f) << "the whole body shows";
      EXPECT_LT(shown.window.GetHeight(), kBottom - kTop) << "as high as it needs";
    }
  }
}

TEST(DialogFrame, ABodyThatGrowsGrowsTheDialogInTheNextFrameWhichItAsksFor) {
  ImGuiFixture f(ImVec2(800, 600));
  const Shown before = settle(f, 3);
  take_animation_frame_request();
  f.frame([&] { draw(3); });
  EXPECT_FALSE(take_animation_frame_request()) << "a settled dialog asks for no frame";
  f.frame([&] { draw(12); });
  EXPECT_TRUE(take_animation_frame_request()) << "a window that would sleep draws the taller dialog";
  Shown after;
  f.frame([&] { after = draw(12); });
  EXPECT_GT(after.window.GetHeight(), before.window.GetHeight());
  EXPECT_LE(after.content, after.body.GetHeight() + 0.5f);
  EXPECT_TRUE(inside(after.button, after.visible));
}

// A body whose content fits shows no scrollbar in any frame from the one the dialog is
// first seen in: a scrollbar shown one frame too long stays on the screen of a window that
// sleeps after that frame (and narrows what is laid out beside it).
TEST(DialogFrame, ABodyThatFitsShowsNoScrollbarFromTheFrameItIsFirstSeenIn) {
  for (const int lines : {3, 20}) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    ImGuiFixture f(ImVec2(800, 600));
    // The toolkit keeps a new window hidden in its first frame, which measures it.
    f.frame([&] { draw(lines); });
    for (int frame = 1; frame < 5; ++frame) {
      Shown shown;
      f.frame([&] { shown = draw(lines); });
      ASSERT_LE(shown.content, shown.body.GetHeight() + 0.5f) << "frame " << frame;
      EXPECT_FALSE(shown.scrollbar) << "frame " << frame << ": a scrollbar beside a body of " << shown.content
                                    << " px in " << shown.body.GetHeight() << " px";
    }
  }
}

TEST(DialogFrame, ADialogMovedOutOfTheWorkAreaComesBackIntoIt) {
  ImGuiFixture f(ImVec2(800, 600));
  settle(f, 10);
  for (const ImVec2 at : {ImVec2(300, 580), ImVec2(-200, 0), ImVec2(700, 300)}) {
    ImGui::SetWindowPos("Dialog", at);
    Shown shown;
    f.frame([&] { shown = draw(10); });
    EXPECT_TRUE(inside(shown.window, ImRect(0, kTop, 800, kBottom))) << at.x << ", " << at.y;
  }
}

// What stands around a dialog in a frame, drawn in the main window's order: the dialog
// first (the central area draws its dialogs), then a panel along the right that lies under
// part of it, as an inspector does (no title, where the window puts it), which may open a
// popup over the dialog, then a titled window that floats over the dialog too.
struct Around {
  bool dialog = true;
  bool dialog_list = false;
  bool panel = false;
  bool panel_popup = false;
  bool floating = false;
};
const ImRect kPanel(560, kTop, 800, kBottom);

ImRect draw_around(const Around& around) {
  ImRect dialog;
  if (around.dialog) dialog = draw(3, around.dialog_list).window;
  if (around.panel) {
    ImGui::SetNextWindowPos(kPanel.Min);
    ImGui::SetNextWindowSize(kPanel.GetSize());
    // As an inspector was, a click in it brings it to the front; as its close tab, it
    // takes no focus as it appears (one that does closes the dialog's list).
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
    if (around.panel_popup && !ImGui::IsPopupOpen("panel-menu")) ImGui::OpenPopup("panel-menu");
    ImGui::SetNextWindowPos(ImVec2(kPanel.Min.x - 60, 190));
    if (ImGui::BeginPopup("panel-menu")) {
      ImGui::TextUnformatted("An entry of the panel's menu");
      ImGui::EndPopup();
    }
    ImGui::End();
  }
  if (around.floating) {
    ImGui::SetNextWindowPos(ImVec2(kPanel.Min.x - 60, 230), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(200, 120), ImGuiCond_Appearing);
    ImGui::Begin("floating", nullptr, ImGuiWindowFlags_NoSavedSettings);
    ImGui::End();
  }
  return dialog;
}

// The window a pointer at `at` reaches once it moved there: the one in front there.
std::string window_at(ImGuiFixture& f, ImVec2 at, const Around& around) {
  f.mouse(at.x, at.y);
  f.frame([&] { draw_around(around); });
  const ImGuiWindow* hovered = ImGui::GetCurrentContext()->HoveredWindow;
  return hovered ? hovered->RootWindow->Name : "nothing";
}

// A dialog stands in front of the panels, which the main window draws, and behind what
// floats over them: a panel first drawn after the dialog opened, or clicked into while it
// is open, comes in front of the dialog in no frame a pointer sees; a popup such a panel
// opened over the dialog, the dialog's own list open over that panel, and a window that
// floats and was clicked, stay in front of it.
TEST(DialogFrame, StandsInFrontOfThePanelsAndBehindWhatFloatsOverThem) {
  struct Case {
    const char* name;
    bool panel_first;      // the panel is drawn before the dialog opens
    bool click_panel;      // a click into the panel, clear of the dialog
    Around then;           // what the frame draws from then on
    std::string in_front;  // the window the pointer reaches where those lie over each other
  };
  const Case cases[] = {
      {"a panel first drawn after the dialog opened", false, false, {.panel = true}, "Dialog"},
      {"a panel clicked into", true, true, {.panel = true}, "Dialog"},
      {"a popup that panel opened over the dialog", false, false, {.panel = true, .panel_popup = true}, "##Popup_"},
      {"the dialog's own list, open as that panel is first drawn", false, false,
       {.dialog_list = true, .panel = true}, "##Popup_"},
      {"a floating window clicked", true, false, {.panel = true, .floating = true}, "floating"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImGuiFixture f(ImVec2(800, 600));
    f.mouse(10, 590);
    if (c.panel_first)
      for (int i = 0; i < 2; ++i) f.frame([&] { draw_around({.dialog = false, .panel = true}); });
    for (int i = 0; i < 4; ++i) f.frame([&] { draw_around({.panel = c.panel_first}); });
    ImRect dialog;
    for (int i = 0; i < 2; ++i) f.frame([&] { dialog = draw_around(c.then); });
    ASSERT_TRUE(dialog.Overlaps(kPanel)) << "the panel lies under no part of the dialog";
    if (c.click_panel) click(f, 780, 500, [&] { draw_around(c.then); });
    if (c.then.floating) click(f, kPanel.Min.x - 50, 340, [&] { draw_around(c.then); });
    // Over the dialog where the panel, the popup or the floating window lies over it too.
    const ImVec2 at = c.then.floating      ? ImVec2(kPanel.Min.x - 40, 240)
                      : c.then.panel_popup ? ImVec2(kPanel.Min.x - 40, 200)
                      : c.then.dialog_list ? ImVec2(kPanel.Min.x + 20, 260)
                                           : ImVec2(kPanel.Min.x + 20, dialog.GetCenter().y);
    ASSERT_TRUE(dialog.Contains(at));
    const std::string reached = window_at(f, at, c.then);
    EXPECT_TRUE(reached.starts_with(c.in_front)) << "the pointer reaches " << reached;
    EXPECT_EQ(window_at(f, ImVec2(dialog.Min.x + 20, dialog.GetCenter().y), c.then), "Dialog");
  }
}

// An outer dialog whose "Open" opens an inner one over its middle, wider and shorter than
// it, then (when asked) the panel along the right, which lies under both: the main window's
// order, where the dialogs come before an inspector, and the one opened from another comes
// after it. The outer's "Close" and its close box close it; its form is about `subject`.
struct Nested {
  bool outer_open = true;
  bool inner = false;   // the inner dialog is open
  bool panel = false;
  bool picked = false;  // the inner's "Pick" was clicked
  std::uint64_t subject = 1;
  bool keep_inner = false;  // the inner's owner keeps it open when it is told to close
  // What the last frame drew: whether each dialog was, and whether the inner told its
  // owner to close.
  bool outer_drawn = false, inner_drawn = false, inner_closing = false;
  ImRect open_button, close_button, pick_button, outer, inner_window;
};

void draw_nested(Nested& n) {
  set_work_area();
  n.outer_drawn = n.inner_drawn = n.inner_closing = false;
  if (n.outer_open) {
    DialogFrame outer("Outer", 420.0f, {.subject = n.subject});
    if (outer.shown()) {
      n.outer_drawn = true;
      for (int i = 0; i < 14; ++i) ImGui::Text("Outer line %d", i);
      if (ImGui::Button("Open")) n.inner = true;
      n.open_button = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      outer.actions();
      if (ImGui::Button("Close")) n.outer_open = false;
      n.close_button = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
    if (!outer.open()) n.outer_open = false;
    n.outer = outer.window();
  }
  if (n.inner) {
    DialogFrame inner("Inner", 560.0f);
    if (inner.shown()) {
      n.inner_drawn = true;
      ImGui::TextUnformatted("Inner line");
      inner.actions();
      // Towards the middle, where the outer dialog lies under it.
      ImGui::SetCursorPosX(260.0f);
      if (ImGui::Button("Pick")) n.picked = true;
      n.pick_button = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
    n.inner_closing = !inner.open();
    if (n.inner_closing && !n.keep_inner) n.inner = false;
    n.inner_window = inner.window();
  }
  if (n.panel) draw_around({.dialog = false, .panel = true});
}

// The root window a pointer at `at` reaches once it moved there.
std::string reached_at(ImGuiFixture& f, Nested& n, ImVec2 at) {
  f.mouse(at.x, at.y);
  f.frame([&] { draw_nested(n); });
  const ImGuiWindow* hovered = ImGui::GetCurrentContext()->HoveredWindow;
  return hovered ? hovered->RootWindow->Name : "nothing";
}

// The outer dialog settled with the inner opened from it by a click on "Open".
void open_nested(ImGuiFixture& f, Nested& n) {
  f.mouse(10, 590);
  for (int i = 0; i < 4; ++i) f.frame([&] { draw_nested(n); });
  const ImVec2 open = n.open_button.GetCenter();
  click(f, open.x, open.y, [&] { draw_nested(n); });
  ASSERT_TRUE(n.inner) << "the click on \"Open\" did not open the inner dialog";
  for (int i = 0; i < 4; ++i) f.frame([&] { draw_nested(n); });
  ASSERT_TRUE(n.inner_drawn && n.outer_drawn);
}

// A dialog opened from another stays in front of it, whatever came to the front since:
// the panel first drawn after it opened, a click into that panel, or a click into the
// outer dialog where the inner leaves it bare. The pointer over the inner where the outer
// and the panel lie under it reaches the inner, and a click on the inner's button there
// is the inner's.
TEST(DialogFrame, ADialogOpenedFromAnotherStaysInFrontOfIt) {
  struct Case {
    const char* name;
    bool click_panel, click_outer;
  };
  for (const Case c : {Case{"a panel first drawn after it opened", false, false},
                       Case{"a click into that panel", true, false},
                       Case{"a click into the outer dialog where it shows", false, true}}) {
    SCOPED_TRACE(c.name);
    ImGuiFixture f(ImVec2(800, 600));
    Nested n;
    const auto step = [&] { f.frame([&] { draw_nested(n); }); };
    open_nested(f, n);
    if (::testing::Test::HasFatalFailure()) return;
    n.panel = true;
    for (int i = 0; i < 2; ++i) step();
    ASSERT_TRUE(n.inner_window.Overlaps(kPanel) && n.outer.Overlaps(kPanel)) << "the panel lies under neither";
    ASSERT_GT(n.inner_window.Min.y, n.outer.Min.y + 10) << "the inner dialog covers the outer's top";
    if (c.click_panel) click(f, 780, 500, [&] { draw_nested(n); });
    if (c.click_outer) click(f, n.outer.GetCenter().x, n.outer.Min.y + 5, [&] { draw_nested(n); });
    step();
    const auto reached = [&](ImVec2 at) { return reached_at(f, n, at); };
    EXPECT_EQ(reached(ImVec2(n.outer.GetCenter().x, n.inner_window.GetCenter().y)), "Inner") << "over the outer";
    EXPECT_EQ(reached(ImVec2(kPanel.Min.x + 20, n.inner_window.GetCenter().y)), "Inner") << "over the panel";
    const ImVec2 pick = n.pick_button.GetCenter();
    ASSERT_TRUE(n.outer.Contains(pick)) << "the outer dialog lies under no part of the inner's button";
    click(f, pick.x, pick.y, [&] { draw_nested(n); });
    EXPECT_TRUE(n.picked) << "the click on the inner's button did not reach it";
  }
}

// A dialog opened from another closes with it, and when that one's form turns to another
// subject: the outer closed by its "Close" or its close box, clicked where the inner leaves
// them bare, or drawn for another subject. The inner is drawn in no frame without the
// outer, and tells its owner to close in the first frame the outer is gone from (or, for a
// new subject, drawn for it in). An outer drawn again for the same subject, or clicked
// where it shows, keeps the inner open.
TEST(DialogFrame, ADialogOpenedFromAnotherClosesWithItAndWhenItTurnsToAnotherSubject) {
  enum class Way { CloseButton, CloseBox, OtherSubject, SameSubject, ClickIntoOuter };
  struct Case {
    const char* name;
    Way way;
    bool closes;
  };
  const Case cases[] = {
      {"the outer's \"Close\"", Way::CloseButton, true},
      {"the outer's close box", Way::CloseBox, true},
      {"the outer drawn for another subject", Way::OtherSubject, true},
      {"the outer drawn for the same subject", Way::SameSubject, false},
      {"a click into the outer where it shows", Way::ClickIntoOuter, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImGuiFixture f(ImVec2(800, 600));
    Nested n;
    open_nested(f, n);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_FALSE(n.inner_window.Contains(n.close_button.GetCenter())) << "the inner dialog covers \"Close\"";
    ASSERT_GT(n.inner_window.Min.y, n.outer.Min.y + 10) << "the inner dialog covers the outer's title bar";
    // Every frame from here on: the inner is never drawn without the outer.
    int alone = 0, frames = 0;
    const auto body = [&] {
      draw_nested(n);
      ++frames;
      if (n.inner_drawn && !n.outer_drawn) ++alone;
    };
    switch (c.way) {
      case Way::CloseButton: click(f, n.close_button.GetCenter().x, n.close_button.GetCenter().y, body); break;
      case Way::CloseBox: {
        // The close box at the title bar's right end, as the toolkit places it.
        const ImGuiWindow* outer = ImGui::FindWindowByName("Outer");
        const float font = ImGui::GetFontSize();
        const ImVec2 box(n.outer.Max.x - font * 0.5f, n.outer.Min.y + ImGui::GetStyle().FramePadding.y + font * 0.5f);
        f.mouse(box.x, box.y);
        f.frame(body);
        ASSERT_EQ(ImGui::GetCurrentContext()->HoveredId, ImHashStr("#CLOSE", 0, outer->ID))
            << "the pointer misses the close box";
        click(f, box.x, box.y, body);
        break;
      }
      case Way::OtherSubject:
        n.subject = 2;
        f.frame(body);
        EXPECT_FALSE(n.inner_drawn) << "drawn over the outer's new subject";
        EXPECT_TRUE(n.inner_closing) << "told its owner nothing in the frame the subject changed in";
        break;
      case Way::SameSubject:
        for (int i = 0; i < 3; ++i) f.frame(body);
        break;
      case Way::ClickIntoOuter: click(f, n.outer.GetCenter().x, n.outer.Min.y + 5, body); break;
    }
    for (int i = 0; i < 3; ++i) f.frame(body);
    EXPECT_EQ(n.outer_open, c.way == Way::OtherSubject || !c.closes);
    EXPECT_EQ(!n.inner, c.closes) << (c.closes ? "the inner outlived the outer" : "the inner closed");
    EXPECT_EQ(alone, 0) << "the inner was drawn without the outer in " << alone << " of " << frames << " frames";
  }
}

// A dialog forgets the one it was opened from once that one is not drawn: an inner whose
// owner keeps it open after the outer closed no longer stands in front of a new outer
// drawn under the same name, whose lines the pointer then reaches where the inner lies
// behind them.
TEST(DialogFrame, ADialogForgetsTheOneItWasOpenedFromOnceThatIsNotDrawn) {
  ImGuiFixture f(ImVec2(800, 600));
  Nested n;
  n.keep_inner = true;
  open_nested(f, n);
  if (::testing::Test::HasFatalFailure()) return;
  click(f, n.close_button.GetCenter().x, n.close_button.GetCenter().y, [&] { draw_nested(n); });
  for (int i = 0; i < 4; ++i) f.frame([&] { draw_nested(n); });
  ASSERT_FALSE(n.outer_open);
  ASSERT_TRUE(n.inner_drawn) << "the inner's owner kept it, and it was not drawn";
  // The outer opens again: a new window under the old one's name.
  n.outer_open = true;
  for (int i = 0; i < 4; ++i) f.frame([&] { draw_nested(n); });
  ASSERT_TRUE(n.outer_drawn && n.inner_drawn);
  const ImVec2 over(n.outer.GetCenter().x, n.inner_window.GetCenter().y);
  ASSERT_TRUE(n.outer.Contains(over) && n.inner_window.Contains(over));
  EXPECT_EQ(reached_at(f, n, over), "Outer") << "the inner stands in front of the new outer's lines";
}

}  // namespace
}  // namespace kestrane::ui
