// The add-agent wheel: its options, where the pointer lands on it, and what its keys and
// clicks hand back on the canvas.
#include "campus/wheel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "campus/campus.h"
#include "campus/window_canvas.h"
#include "support/imgui_text_capture.h"
#include "ui/imgui_fixture.h"

namespace kestrane::campus {
namespace {

TEST(DeskWheel, OffersTheProvidersThenTheAnnouncedOnes) {
  const std::vector<WheelProvider> none = {
      {0, false}, {1, false}, {2, false}, {3, false}, {4, false}};
  const auto options = wheel_options(none);
  ASSERT_EQ(options.size(), 13u);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(options[k].state, WheelState::NotInstalled);
    EXPECT_EQ(options[k].detail, "not installed");
    EXPECT_EQ(options[k].provider_kind, k);
  }
  for (std::size_t k = 5; k < 13; ++k) {
    EXPECT_EQ(options[k].state, WheelState::NotSupported);
    EXPECT_EQ(options[k].provider_kind, 5);
  }
  EXPECT_EQ(options[4].initials, "OC");
  EXPECT_EQ(options[1].initials, "Cl");
  EXPECT_EQ(options[1].logo_key, "Claude");
  EXPECT_EQ(options[12].detail, "ACP via third-party adapter · not implemented yet");
  EXPECT_FLOAT_EQ(wheel_outer_radius(13), 185.0f);
  EXPECT_FLOAT_EQ(wheel_outer_radius(8), 150.0f);
  EXPECT_EQ(wheel_options({}).size(), 8u);

  const std::vector<WheelProvider> some = {{2, true}, {0, true}};
  const auto installed = wheel_options(some);
  EXPECT_EQ(installed[0], (WheelOption{"Kiro CLI", "Kiro", "Ki", "ACP", WheelState::Installed, 2}));
  EXPECT_EQ(installed[1].detail, "app-server");
}

TEST(DeskWheel, ThePointerFindsTheCentreAnOptionOrNothing) {
  const ImVec2 c(500, 400);
  struct Case {
    ImVec2 p;
    WheelSpot::Kind kind;
    std::size_t option;
  };
  for (const Case& k : {Case{{500, 332}, WheelSpot::Option, 0},        // exactly 68 above
                        Case{{500, 332.1f}, WheelSpot::Centre, 0},     // 67.9
                        Case{{500, 400 - 185}, WheelSpot::Option, 0},  // the outer edge
                        Case{{500, 400 - 186}, WheelSpot::Outside, 0},
                        Case{{600, 400}, WheelSpot::Option, 3},   // a quarter turn of 13
                        Case{{499, 300}, WheelSpot::Option, 12},  // just left of straight up
                        Case{{500, 500}, WheelSpot::Option, 6}}) {
    const WheelSpot spot = wheel_spot(c, k.p, 13);
    EXPECT_EQ(spot.kind, k.kind) << k.p.x << "," << k.p.y;
    if (k.kind == WheelSpot::Option) {
      EXPECT_EQ(spot.option, k.option) << k.p.x << "," << k.p.y;
    }
  }
  EXPECT_EQ(wheel_step(0, 13, -1), 12u);
  EXPECT_EQ(wheel_step(12, 13, 1), 0u);
  EXPECT_EQ(wheel_step(4, 13, 0), 4u);
}

class WheelOnCanvas : public ::testing::Test {
 protected:
  WheelOnCanvas() : f(ImVec2(1200, 900)) {}
  std::optional<CampusAction> frame() {
    std::optional<CampusAction> result;
    f.frame([&] {
      CampusInput in;
      in.room_names = names;
      in.desk_cards = cards;
      in.wheel_providers = providers;
      result = show_campus(in);
    });
    if (result) actions.push_back(*result);
    return result;
  }
  std::vector<CampusAction> click(ImVec2 at) {
    actions.clear();
    f.mouse(at.x, at.y, false);
    frame();
    f.mouse(at.x, at.y, true);
    frame();
    f.mouse(at.x, at.y, false);
    frame();
    return actions;
  }
  std::vector<CampusAction> press(ImGuiKey key) {
    actions.clear();
    f.key(key, true);
    frame();
    f.key(key, false);
    frame();
    return actions;
  }
  // Opens the wheel of room 1 with its "Add agent" button; returns the wheel's centre.
  ImVec2 open() {
    frame();
    const CampusFrameFacts ff = *last_campus_frame(0);
    const ImRect room = ff.rooms[1];
    const ImVec2 button = ff.origin + ImVec2(room.GetCenter().x, room.Max.y - 36) * ff.scale;
    EXPECT_TRUE(click(button).empty());
    EXPECT_EQ(campus_wheel_room(0), std::optional<std::size_t>(1));
    return ff.origin + room.GetCenter() * ff.scale;
  }
  ImVec2 option_point(ImVec2 centre, std::size_t k, std::size_t n) {
    const float a = (static_cast<float>(k) + 0.5f) * 2.0f * std::numbers::pi_v<float> / n;
    const float r = (kWheelInnerRadius + wheel_outer_radius(n)) * 0.5f;
    return centre + ImVec2(std::sin(a), -std::cos(a)) * r;
  }

  ui::testing::ImGuiFixture f;
  std::vector<std::string> names{"Build", "Review"};
  std::vector<std::vector<DeskCard>> cards{{}, {}};
  std::vector<WheelProvider> providers{{0, true}, {1, false}};
  std::vector<CampusAction> actions;
};

TEST_F(WheelOnCanvas, TheCentreOpensTheLauncher) {
  const ImVec2 centre = open();
  const auto got = click(centre + ImVec2(0, 67.5f));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], CampusAction(action::OpenLauncher{1}));
  EXPECT_FALSE(campus_wheel_room(0));
}

TEST_F(WheelOnCanvas, OptionsLaunchOpenTheLauncherOrDoNothing) {
  const std::size_t n = 10;  // two providers and the eight announced ones
  ImVec2 centre = open();
  auto got = click(option_point(centre, 0, n));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], CampusAction(action::LaunchProvider{1, 0}));
  EXPECT_FALSE(campus_wheel_room(0));

  centre = open();
  got = click(option_point(centre, 1, n));  // Claude Code, not installed
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], CampusAction(action::OpenLauncher{1}));

  centre = open();
  EXPECT_TRUE(click(option_point(centre, 5, n)).empty());  // announced: the wheel stays
  EXPECT_TRUE(campus_wheel_room(0));
  // A click off the wheel closes it without an action.
  EXPECT_TRUE(click(ImVec2(5, 890)).empty());
  EXPECT_FALSE(campus_wheel_room(0));
}

TEST_F(WheelOnCanvas, KeysMoveTheSelectionChooseAndClose) {
  open();
  f.mouse(-FLT_MAX, -FLT_MAX);  // no pointer: the keyboard selection is highlighted
  auto got = press(ImGuiKey_Enter);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], CampusAction(action::LaunchProvider{1, 0}));

  open();
  f.mouse(-FLT_MAX, -FLT_MAX);
  press(ImGuiKey_LeftArrow);  // wraps to the last option, an announced one
  EXPECT_TRUE(press(ImGuiKey_Enter).empty());
  EXPECT_TRUE(campus_wheel_room(0));
  press(ImGuiKey_RightArrow);  // back to Codex
  press(ImGuiKey_RightArrow);  // Claude Code, not installed
  got = press(ImGuiKey_Enter);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], CampusAction(action::OpenLauncher{1}));

  open();
  EXPECT_TRUE(press(ImGuiKey_Escape).empty());
  EXPECT_FALSE(campus_wheel_room(0));
}

// A triangle of a draw list that covers a point: its place in the drawing order, whether
// it is a plain fill (not a glyph of the font atlas), its least alpha, its colour and its
// bounds.
struct Cover {
  std::size_t order = 0;
  bool fill = false;
  unsigned alpha = 0;
  ImU32 colour = 0;
  ImRect bounds;
};

// Every triangle of `dl` that covers `p` where its command's clip lets it show, in
// drawing order.
std::vector<Cover> covers_at(const ImDrawList* dl, ImVec2 p) {
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  std::vector<Cover> out;
  std::size_t order = 0;
  for (const ImDrawCmd& cmd : dl->CmdBuffer) {
    if (cmd.UserCallback) continue;
    const bool shown = p.x >= cmd.ClipRect.x && p.x < cmd.ClipRect.z && p.y >= cmd.ClipRect.y && p.y < cmd.ClipRect.w;
    for (unsigned e = cmd.IdxOffset; e + 2 < cmd.IdxOffset + cmd.ElemCount; e += 3, ++order) {
      if (!shown) continue;
      const ImDrawVert* v[3];
      for (int k = 0; k < 3; ++k) v[k] = &dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[e + k]];
      auto side = [&](int a, int b) {
        return (v[b]->pos.x - v[a]->pos.x) * (p.y - v[a]->pos.y) - (v[b]->pos.y - v[a]->pos.y) * (p.x - v[a]->pos.x);
      };
      const float d0 = side(0, 1), d1 = side(1, 2), d2 = side(2, 0);
      const bool inside = (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
      if (!inside || (d0 == 0 && d1 == 0 && d2 == 0)) continue;
      Cover c;
      c.order = order;
      c.fill = true;
      c.alpha = 255;
      c.colour = v[0]->col;
      c.bounds = ImRect(v[0]->pos, v[0]->pos);
      for (const ImDrawVert* x : v) {
        c.fill = c.fill && x->uv.x == white.x && x->uv.y == white.y;
        c.alpha = std::min(c.alpha, static_cast<unsigned>(x->col >> IM_COL32_A_SHIFT) & 0xFF);
        c.bounds.Add(x->pos);
      }
      out.push_back(c);
    }
  }
  return out;
}

// The wheel as a new user meets it at both window sizes, on the first start's three rooms
// with every provider offered (thirteen options).
class WheelInTheWindow : public ::testing::Test {
 protected:
  std::optional<CampusAction> frame(ui::testing::ImGuiFixture& f, const testing::WindowCanvas& w, float dt = 1.0f / 60) {
    std::optional<CampusAction> result;
    f.frame(
        [&] {
          shown = kestrane::testing::capture_text([&] {
            dl = testing::draw_in_canvas(w.canvas, [&] {
              CampusInput in;
              in.room_names = names;
              in.desk_cards = cards;
              in.wheel_providers = providers;
              result = show_campus(in);
            });
          });
        },
        dt);
    return result;
  }
  std::vector<CampusAction> click(ui::testing::ImGuiFixture& f, const testing::WindowCanvas& w, ImVec2 at) {
    std::vector<CampusAction> got;
    for (const bool down : {false, true, false}) {
      f.mouse(at.x, at.y, down);
      if (auto a = frame(f, w)) got.push_back(*a);
    }
    return got;
  }
  // Opens room i's wheel with its "Add agent" button and lets it open fully.
  void open(ui::testing::ImGuiFixture& f, const testing::WindowCanvas& w, std::size_t i) {
    frame(f, w);
    const ImVec2 button = last_campus_frame(0)->add_agent_buttons.at(i).GetCenter();
    EXPECT_TRUE(click(f, w, button).empty());
    ASSERT_EQ(campus_wheel_room(0), std::optional<std::size_t>(i));
    frame(f, w, 0.5f);
  }
  static ImVec2 option_point(ImVec2 centre, std::size_t k) {
    const float a = (static_cast<float>(k) + 0.5f) * 2.0f * std::numbers::pi_v<float> / 13;
    const float r = (kWheelInnerRadius + wheel_outer_radius(13)) * 0.5f;
    return centre + ImVec2(std::sin(a), -std::cos(a)) * r;
  }
  static float distance_to(const ImRect& r, ImVec2 p) {
    const ImVec2 d(p.x - std::clamp(p.x, r.Min.x, r.Max.x), p.y - std::clamp(p.y, r.Min.y, r.Max.y));
    return std::sqrt(d.x * d.x + d.y * d.y);
  }

  std::vector<std::string> names{"Build", "Review", "Research"};
  std::vector<std::vector<DeskCard>> cards{{}, {}, {}};
  std::vector<WheelProvider> providers{{0, true}, {1, false}, {2, false}, {3, false}, {4, true}};
  const ImDrawList* dl = nullptr;
  std::string shown;
};

// An option's caption has a box of its own that hides whatever it crosses (a room's
// "NO GROUP MANAGER" among them): over every point of its text only the caption's own
// glyphs are drawn after the box, and the box keeps inside the canvas.
TEST_F(WheelInTheWindow, TheCaptionHasABoxAboveTheTextsItCrosses) {
  struct Shown {
    std::size_t option;
    const char* caption;
    ImU32 colour;
  };
  const Shown options[] = {
      {0, "Codex · app-server", ui::to_imgui(ui::palette::kText)},
      {6, "Copilot CLI · ACP · not implemented yet", ui::to_imgui(ui::palette::kMuted)},
      {12, "Antigravity · ACP via third-party adapter · not implemented yet", ui::to_imgui(ui::palette::kMuted)},
  };
  bool crossed_a_text = false;
  for (const testing::WindowCanvas& w : testing::kWindowCanvases) {
    ui::testing::ImGuiFixture f(w.display, true);
    for (std::size_t room = 0; room < names.size(); ++room) {
      open(f, w, room);
      const ImVec2 centre = last_campus_frame(0)->wheel->centre;
      for (const Shown& o : options) {
        SCOPED_TRACE(std::string(w.name) + ", room " + std::to_string(room) + ": " + o.caption);
        const ImVec2 at = option_point(centre, o.option);
        f.mouse(at.x, at.y);
        frame(f, w, 0.5f);
        const CampusFrameFacts facts = *last_campus_frame(0);
        ASSERT_TRUE(facts.wheel && facts.wheel->caption);
        EXPECT_NE(shown.find(o.caption), std::string::npos) << shown;
        const WheelCaption caption = *facts.wheel->caption;
        ImRect canvas = w.canvas;
        canvas.Expand(0.5f);
        EXPECT_TRUE(canvas.Contains(caption.box));
        EXPECT_TRUE(caption.box.Contains(caption.text));
        for (const auto& texts : facts.room_texts)
          if (texts)
            for (const std::optional<ImRect>& r : {std::optional<ImRect>(texts->title), texts->label, texts->assign})
              if (r && r->Overlaps(caption.box)) crossed_a_text = true;
        // Over a grid of points of its text, the last opaque fill is the caption's box and
        // only the caption's glyphs come after it.
        std::string over;
        std::size_t wrong = 0;
        auto note = [&](const std::string& line) {
          if (wrong++ < 3) over += line;
        };
        for (float fy : {0.25f, 0.5f, 0.75f})
          for (float fx : {0.02f, 0.25f, 0.5f, 0.75f, 0.98f}) {
            const ImVec2 p(caption.text.Min.x + fx * caption.text.GetWidth(),
                           caption.text.Min.y + fy * caption.text.GetHeight());
            const std::vector<Cover> covers = covers_at(dl, p);
            std::optional<std::size_t> box;
            for (std::size_t k = 0; k < covers.size(); ++k)
              if (covers[k].fill && covers[k].alpha == 255) box = k;
            const std::string where = " at " + std::to_string(p.x) + ", " + std::to_string(p.y) + "\n";
            if (!box) {
              note("nothing opaque" + where);
              continue;
            }
            for (std::size_t k = *box + 1; k < covers.size(); ++k)
              if (covers[k].fill || covers[k].colour != o.colour || !caption.box.Contains(covers[k].bounds))
                note((covers[k].fill ? "a fill (alpha " + std::to_string(covers[k].alpha) + ")" : std::string("a text")) +
                     " over the caption" + where);
          }
        EXPECT_EQ(wrong, 0u) << over;
      }
      f.mouse(-FLT_MAX, -FLT_MAX);
      f.key(ImGuiKey_Escape, true);
      frame(f, w);
      f.key(ImGuiKey_Escape, false);
      frame(f, w);
      ASSERT_FALSE(campus_wheel_room(0));
    }
  }
  // Some caption lay over a room's text, or the check showed nothing.
  EXPECT_TRUE(crossed_a_text);
}

// The ring of an open wheel (its highlight included) keeps clear of the workspace
// manager's card, however near the card the room's centre lies, without crossing an edge
// of the canvas it kept inside, and the options answer where they are drawn.
TEST_F(WheelInTheWindow, TheRingKeepsClearOfTheWorkspaceManagerCard) {
  bool moved = false;
  for (const testing::WindowCanvas& w : testing::kWindowCanvases) {
    ui::testing::ImGuiFixture f(w.display, true);
    for (std::size_t room = 0; room < names.size(); ++room) {
      SCOPED_TRACE(std::string(w.name) + ", room " + std::to_string(room));
      open(f, w, room);
      const CampusFrameFacts facts = *last_campus_frame(0);
      const ImVec2 room_centre = facts.origin + facts.rooms[room].GetCenter() * facts.scale;
      ASSERT_TRUE(facts.wheel);
      EXPECT_GE(distance_to(facts.director, facts.wheel->centre), facts.wheel->ring_radius);
      if (distance_to(facts.director, room_centre) < facts.wheel->ring_radius) {
        // Moved off the card, and past no edge of the canvas that its ring kept inside at
        // the room's centre.
        moved = true;
        const float r = facts.wheel->ring_radius;
        const ImVec2 c = facts.wheel->centre;
        const ImRect& b = w.canvas;
        if (room_centre.x + r <= b.Max.x) {
          EXPECT_LE(c.x + r, b.Max.x + 0.5f);
        }
        if (room_centre.y + r <= b.Max.y) {
          EXPECT_LE(c.y + r, b.Max.y + 0.5f);
        }
        if (room_centre.x - r >= b.Min.x) {
          EXPECT_GE(c.x - r, b.Min.x - 0.5f);
        }
      }
      // Codex, installed: it starts in this room.
      const auto got = click(f, w, option_point(facts.wheel->centre, 0));
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], CampusAction(action::LaunchProvider{room, 0}));
      EXPECT_FALSE(campus_wheel_room(0));
    }
  }
  // Some room's centre lay near enough to the card, or the check showed nothing.
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace kestrane::campus
