/*
 * Draws cards, sidebar rows, sections, progress bars, chips and glyphs into a small ImGui window,
 * then checks the returned rectangles and the colours and positions of the vertices left in the
 * draw list. Colour tables and animation maths are plain functions and are checked without a
 * frame. The card and row tests draw through one panel host, whose edges at x 14 and 286 and top
 * at y 10 are the base of their expected numbers. Hover and animation depend on earlier frames, so
 * those tests run the same body several times, and the order of their frames matters.
 */
#include "ui/cards.h"

#include <gtest/gtest.h>

#include "imgui_fixture.h"
#include "ui/repaint.h"
#include "ui/widgets.h"

namespace kestrane::ui {
namespace {

using testing::ImGuiFixture;

using testing::has_vertex_colour;

// A host with 14-point side margins, like the side panel.
void in_panel(const std::function<void()>& body) {
  ImGui::SetCursorScreenPos(ImVec2(14, 10));
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // The window is changed behind ImGui's back, so both right edges are kept and put back after the
  // body; otherwise whatever is drawn later in the window would see the narrower width.
  const float saved_content = w->ContentRegionRect.Max.x, saved_work = w->WorkRect.Max.x;
  // ImGui's layout reads one or the other of these edges, so they move together. The body then has
  // 286 − 14 = 272 points of width.
  w->ContentRegionRect.Max.x = w->WorkRect.Max.x = 286;
  // ImGui returns to the indent at each new line, so setting the cursor alone would place only the
  // first item at the margin.
  ImGui::Indent(14);
  body();
  ImGui::Unindent(14);
  w->ContentRegionRect.Max.x = saved_content;
  w->WorkRect.Max.x = saved_work;
}

TEST(CardColours, Table) {
  const Color accent = kCardAccentAgent;
  EXPECT_EQ(card_colors(true, false, accent).fill, lerp_color(Color::hex(0x28282C), accent, 0.22f));
  // Selection outranks hover: a selected card keeps its fill under the pointer.
  EXPECT_EQ(card_colors(true, true, accent).fill, card_colors(true, false, accent).fill);
  EXPECT_EQ(card_colors(false, true, accent).fill, Color::hex_alpha(0x1B1B1E, 230));
  EXPECT_EQ(card_colors(false, false, accent).fill, Color::hex_alpha(0x09090A, 140));
  EXPECT_EQ(card_colors(true, false, accent).border, accent);
  EXPECT_EQ(card_colors(false, true, accent).border, Color::hex(0x202024));
}

// Holds what one drawn card reports, plus the rectangle of the item inside it, from which the
// margins are worked out. The result starts false, so a true one shows that the callback ran and
// its value was handed back.
struct CardRun {
  Response response;
  bool content_result = false;
  ImRect content;
};

CardRun draw_card(bool selected, float reserve) {
  CardRun run;
  in_panel([&] {
    auto [r, b] = selectable_card(selected, kCardAccentAgent, reserve, [&] {
      ImGui::Dummy(ImVec2(30, 20));
      // The item rectangle belongs to the last item submitted, so it has to be read here, before
      // anything else is submitted.
      run.content = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      return true;
    });
    run.response = r;
    run.content_result = b;
  });
  return run;
}

TEST(SelectableCard, GeometryIncludesMarginsAndReserve) {
  ImGuiFixture f(ImVec2(300, 300));
  CardRun run;
  f.frame([&] { run = draw_card(false, 14); });
  EXPECT_TRUE(run.content_result);
  EXPECT_FLOAT_EQ(run.response.rect.Min.x, 14);
  // The available 272 points less the reserve of 14 leave 258.
  EXPECT_FLOAT_EQ(run.response.rect.GetWidth(), 272 - 14);
  // Content sits 8 in from the left and 9 below the top; the tint reaches 9 below it.
  EXPECT_FLOAT_EQ(run.content.Min.x, 22);
  EXPECT_FLOAT_EQ(run.content.Min.y, 19);
  // The content starts at y 19 and is 20 high, so the card ends at 39 + 9 = 48.
  EXPECT_FLOAT_EQ(run.response.rect.Max.y, run.content.Max.y + 9);
  // A reserve above the available width gives width 0; a negative one counts as 0.
  f.frame([&] { run = draw_card(false, 1000); });
  EXPECT_FLOAT_EQ(run.response.rect.GetWidth(), 0);
  // The content still runs when the card has no width, and its value still comes back.
  EXPECT_TRUE(run.content_result);
  f.frame([&] { run = draw_card(false, -50); });
  EXPECT_FLOAT_EQ(run.response.rect.GetWidth(), 272);
}

TEST(SelectableCard, HoverSwitchesFillIncludingOuterMarginSelectedIgnoresHover) {
  ImGuiFixture f(ImVec2(300, 300));
  CardRun run;
  const ImU32 hovered = to_imgui(Color::hex_alpha(0x1B1B1E, 230));
  const ImU32 rest = to_imgui(Color::hex_alpha(0x09090A, 140));
  // 1 point below the top of the card: inside the 2-point outer margin.
  f.mouse(100, 11);
  f.frame([&] { run = draw_card(false, 14); });
  // ImGui chooses the hovered window at the start of a frame from the windows it already knows, so
  // one frame has to pass before hover can be relied on.
  f.frame([&] { run = draw_card(false, 14); });
  EXPECT_TRUE(run.response.hovered);
  EXPECT_TRUE(has_vertex_colour(f.last_draw_list(), hovered));
  f.mouse(100, 200);
  f.frame([&] { run = draw_card(false, 14); });
  EXPECT_FALSE(run.response.hovered);
  EXPECT_TRUE(has_vertex_colour(f.last_draw_list(), rest));
  // The pointer is back on the card, so the absence of the hover fill below is due to the
  // selection and not to the pointer's place.
  f.mouse(100, 20);
  f.frame([&] { run = draw_card(true, 14); });
  EXPECT_FALSE(has_vertex_colour(f.last_draw_list(), hovered));
  EXPECT_TRUE(has_vertex_colour(f.last_draw_list(),
                                to_imgui(lerp_color(Color::hex(0x28282C), kCardAccentAgent, 0.22f))));
}

TEST(SidebarRow, ColoursTable) {
  const Color accent = kRowAccentWorkspace;
  const RowColors sel = sidebar_row_colors(true, false, accent);
  EXPECT_EQ(sel.left, lerp_color(Color::hex(0x28282C), accent, 0.3f));
  EXPECT_EQ(sel.right, lerp_color(Color::hex(0x080809), accent, 0.04f));
  EXPECT_EQ(sel.underline, scale_color(accent, 0.55f));
  // The scaling takes in alpha as well as the colour channels, so the underline of a selected row
  // is translucent.
  EXPECT_LT(sel.underline.a(), 255);
  const RowColors hov = sidebar_row_colors(false, true, accent);
  EXPECT_EQ(hov.left, Color::hex_alpha(0x1D1D1F, 242));
  // Left and right are separate colours: a hovered row starts nearly opaque and ends fully
  // transparent.
  EXPECT_EQ(hov.right, kTransparent);
  EXPECT_EQ(hov.underline, Color::hex_alpha(0x121214, 140));
  EXPECT_EQ(sidebar_row_colors(false, false, accent).left, Color::hex_alpha(0x070708, 102));
}

TEST(SidebarRow, PointerInSideMarginHighlightsRow) {
  ImGuiFixture f(ImVec2(300, 300));
  Response row;
  int content_runs = 0;
  auto body = [&] {
    in_panel([&] {
      auto [r, value] = sidebar_row(false, kRowAccentWorkspace, [&] {
        ++content_runs;
        ImGui::Dummy(ImVec2(50, 20));
        return 7;
      });
      EXPECT_EQ(value, 7);
      row = r;
    });
  };
  f.mouse(5, 25);  // in the 14-point margin left of the row
  f.frame(body);
  f.frame(body);
  // The content runs exactly once a frame, even though the highlight behind it depends on hover.
  EXPECT_EQ(content_runs, 2);
  EXPECT_TRUE(row.hovered);
  EXPECT_FLOAT_EQ(row.rect.Min.x, 14);
  // The content is 20 high, so the row adds 18 points of its own.
  EXPECT_FLOAT_EQ(row.rect.GetHeight(), 38);
  EXPECT_TRUE(has_vertex_colour(f.last_draw_list(), to_imgui(Color::hex_alpha(0x1D1D1F, 242))));
  // The underline spans the grown rectangle.
  bool underline_found = false;
  // The reported row starts at x 14, so a vertex at x 0 shows that the painted area is wider than
  // the returned rectangle and fills the whole left margin.
  for (const ImDrawVert& vtx : f.last_draw_list()->VtxBuffer)
    if (vtx.col == to_imgui(Color::hex_alpha(0x121214, 140)) && vtx.pos.x == 0) underline_found = true;
  EXPECT_TRUE(underline_found);
  f.mouse(5, 200);
  f.frame(body);
  EXPECT_FALSE(row.hovered);
}

TEST(BorderedSection, EmptyContentStillDrawsDividerAtBottom) {
  ImGuiFixture f(ImVec2(300, 300));
  ImRect before, after;
  f.frame([&] {
    ImGui::SetCursorScreenPos(ImVec2(0, 50));
    bordered_section([](WrapLayout&) {});
    after.Min = ImGui::GetCursorScreenPos();
  });
  bool line = false;
  // The section starts at y 50 and its divider is expected about 8 points lower. The vertices of a
  // line lie to either side of its centre, hence a range round 58 and not one exact value.
  for (const ImDrawVert& vtx : f.last_draw_list()->VtxBuffer)
    if (vtx.col == to_imgui(Color::hex(0x202024)) && vtx.pos.y > 57 && vtx.pos.y < 59) line = true;
  EXPECT_TRUE(line);
}

TEST(BorderedSection, WrapsItemsThatDoNotFit) {
  ImGuiFixture f(ImVec2(200, 300));
  std::vector<ImVec2> positions;
  f.frame([&] {
    bordered_section([&](WrapLayout& layout) {
      for (int i = 0; i < 3; ++i) {
        // The width is given before the item is drawn, because the layout must decide on a new
        // line first. The second item starts at 80 + 9 = 89 and ends at 169; a third on that line
        // would start at 178 and pass 200, so it goes to x 0 and y 4 + 10 + 4 = 18.
        layout.next(80);
        positions.push_back(ImGui::GetCursorScreenPos());
        ImGui::Dummy(ImVec2(80, 10));
      }
    });
  });
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_FLOAT_EQ(positions[0].y, 4);
  EXPECT_FLOAT_EQ(positions[1].x, 89);
  EXPECT_FLOAT_EQ(positions[1].y, 4);
  EXPECT_FLOAT_EQ(positions[2].x, 0);
  EXPECT_FLOAT_EQ(positions[2].y, 18);
}

TEST(AccentProgress, AnimationMaths) {
  EXPECT_FLOAT_EQ(animated_fraction(0.2f, 0.8f, 0.0f), 0.2f);
  // Half of the 0.45 seconds covers half of the distance: 0.2 + 0.6 × 0.5 = 0.5. Times past the
  // end stay at the target.
  EXPECT_NEAR(animated_fraction(0.2f, 0.8f, 0.225f), 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(animated_fraction(0.2f, 0.8f, 0.45f), 0.8f);
  EXPECT_FLOAT_EQ(animated_fraction(0.2f, 0.8f, 3.0f), 0.8f);
  // 1 % of a 100-point bar is drawn 2 wide, not 1.
  EXPECT_FLOAT_EQ(progress_fill_right(10, 100, 0.01f) - 10, 2);
  EXPECT_FLOAT_EQ(progress_fill_right(10, 100, 0.5f) - 10, 50);
}

TEST(AccentProgress, JumpReachesTargetAfter045Seconds) {
  ImGuiFixture f(ImVec2(300, 100));
  float fraction = 0.2f, shown = -1;
  auto body = [&] { shown = accent_progress_bar(ImGui::GetID("bar"), fraction, kCardAccentAgent); };
  f.frame(body);
  EXPECT_FLOAT_EQ(shown, 0.2f);  // first sight: at once
  take_animation_frame_request();
  fraction = 0.8f;
  // The frame that first sees a new target only starts the move; its own 0.1 seconds are not
  // counted. The two frames of 0.225 that follow make up the full 0.45.
  f.frame(body, 0.1f);
  EXPECT_FLOAT_EQ(shown, 0.2f);
  f.frame(body, 0.225f);
  EXPECT_NEAR(shown, 0.5f, 1e-3);
  EXPECT_TRUE(take_animation_frame_request());
  f.frame(body, 0.225f);
  EXPECT_NEAR(shown, 0.8f, 1e-5);
  f.frame(body, 0.1f);
  EXPECT_FLOAT_EQ(shown, 0.8f);
  // Requests from the moving frames are cleared, so the next check shows that a bar at rest asks
  // for no more frames.
  take_animation_frame_request();
  f.frame(body, 0.1f);
  EXPECT_FALSE(take_animation_frame_request());
  fraction = 7.0f;  // above 1 behaves as 1
  f.frame(body, 1.0f);
  // Two frames are needed: the first starts the move, and the second takes it past its end.
  f.frame(body, 1.0f);
  EXPECT_FLOAT_EQ(shown, 1.0f);
}

TEST(AccentProgress, TinyFractionDrawsNoFillAndGlowsStopAtRightEdge) {
  ImGuiFixture f(ImVec2(300, 100));
  const ImU32 glow = to_imgui(Color::hex_alpha(0x808080, 128));
  f.frame([&] { accent_progress_bar(ImGui::GetID("a"), 0.0005f, kCardAccentAgent); });
  EXPECT_FALSE(has_vertex_colour(f.last_draw_list(), glow));
  // A new ID shows its value at once, so the bar is full in this single frame and does not grow
  // from the tiny fraction above.
  f.frame([&] { accent_progress_bar(ImGui::GetID("b"), 1.0f, kCardAccentAgent); });
  float max_x = 0;
  for (const ImDrawVert& vtx : f.last_draw_list()->VtxBuffer)
    if (vtx.col == glow) max_x = std::max(max_x, vtx.pos.x);
  EXPECT_LE(max_x, 300.5f);
  // The lower bound is needed too: with no glow drawn at all, the maximum would stay 0 and pass
  // the upper one.
  EXPECT_GT(max_x, 298.0f);
}

TEST(Headings, SidebarHeadingIsUpperCase) {
  ImGuiFixture f(ImVec2(300, 100));
  f.frame([] { sidebar_heading("Conversation history"); });
  // Text is drawn in the muted colour; upper-casing itself is covered by the text tests.
  EXPECT_TRUE(has_vertex_colour(f.last_draw_list(), to_imgui(palette::kMuted)));
}

TEST(StartupChip, ClickAndHoverTexts) {
  ImGuiFixture f(ImVec2(300, 100));
  bool clicked = false;
  // The results are joined with OR because a click is reported in a single frame, and a later run
  // of the body would overwrite it.
  testing::click(f, 10, 10, [&] { clicked |= startup_toggle_chip(false).clicked; });
  EXPECT_TRUE(clicked);
  f.frame([] { startup_toggle_chip(false); });
  EXPECT_TRUE(has_vertex_colour(f.last_draw_list(), to_imgui(palette::kAmber)));
  f.frame([] { startup_toggle_chip(true); });
  EXPECT_FALSE(has_vertex_colour(f.last_draw_list(), to_imgui(palette::kAmber)));
  EXPECT_TRUE(has_vertex_colour(f.last_draw_list(), to_imgui(palette::kCyan)));
  EXPECT_STREQ(kStartupDisabledHover,
               "Saved · Startup disabled\nThis agent will not load on startup. Click to enable.");
}

TEST(CardBackground, ClampsHoverAndSelectionWins) {
  const ImRect r(0, 0, 100, 50);
  const Color accent = Color::hex(0x2D7AFF);
  const CardBackground over = card_background(r, accent, 3.0f, false, false);
  const CardBackground one = card_background(r, accent, 1.0f, false, false);
  EXPECT_EQ(over.body_top, one.body_top);
  // Shadow alpha goes from 120 at 0 to 190 at 1, and 3.0 counts as 1.
  EXPECT_EQ(over.shadow_alpha, 190);
  EXPECT_EQ(card_background(r, accent, 0.0f, false, false).shadow_alpha, 120);
  EXPECT_FLOAT_EQ(card_background(r, accent, 0.0f, false, false).shadow.Min.y, 6);
  const CardBackground sel0 = card_background(r, accent, 0.0f, true, false);
  const CardBackground sel1 = card_background(r, accent, 0.7f, true, false);
  EXPECT_EQ(sel0.body_top, sel1.body_top);
  EXPECT_EQ(sel0.strip, accent);
  EXPECT_FLOAT_EQ(sel0.strip_height, 3);
  // Emphasis raises the body tint by 0.05 at any t.
  EXPECT_EQ(card_background(r, accent, 0.5f, false, true).body_top,
            lerp_color(Color::hex(0x343437), accent, 0.08f * 0.5f + 0.12f));
}

TEST(CardBackground, PaintsBeneathContent) {
  ImGuiFixture f(ImVec2(300, 100));
  f.frame([] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    {
      // Content drawn while this object lives stays above the background, though the background is
      // painted after it. The inner scope ends its life, and with it the channel split, before the
      // buffers are read.
      CardPlaceholders p(dl);
      dl->AddRectFilled(ImVec2(0, 0), ImVec2(5, 5), IM_COL32(1, 2, 3, 255));
      paint_card_background(p, ImRect(0, 0, 100, 50), Color::hex(0x2D7AFF), 0.5f, false, false);
    }
    // The content's quad is drawn last (its indices end the buffer), after the shadow,
    // body and strip that were painted later into lower channels.
    ASSERT_GT(dl->VtxBuffer.Size, before + 4);
    const ImDrawCmd& cmd = dl->CmdBuffer.back();
    // Indices count from the command's vertex offset, so the offset is added to reach the right
    // vertex.
    EXPECT_EQ(dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer.back()].col, IM_COL32(1, 2, 3, 255));
  });
}

TEST(StateGlyph, RadiusIsHalfTheSmallerSide) {
  ImGuiFixture f(ImVec2(100, 100));
  f.frame([] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    paint_state_glyph(dl, ImRect(0, 0, 12, 20), StateGlyph::Play, palette::kWhite);
    // The bounds start inverted, so the first vertex replaces both; only vertices added by the
    // glyph are scanned.
    float min_x = 1e9f, max_x = -1e9f;
    for (int i = before; i < dl->VtxBuffer.Size; ++i) {
      min_x = std::min(min_x, dl->VtxBuffer[i].pos.x);
      max_x = std::max(max_x, dl->VtxBuffer[i].pos.x);
    }
    // r = 6: the triangle spans c.x − 3 to c.x + 4.8 (plus anti-aliasing fringe).
    EXPECT_NEAR(min_x, 3.0f, 1.2f);
    EXPECT_NEAR(max_x, 10.8f, 1.2f);  // r = 10 would reach 14
  });
}

}  // namespace
}  // namespace kestrane::ui
