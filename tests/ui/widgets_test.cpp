#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <set>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <cstdlib>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imgui_fixture.h"
#include "support/allocation_count.h"
#include "text/utf8.h"
#include "ui/fonts.h"


namespace kestrane::ui {
namespace {

using testing::ImGuiFixture;

using testing::has_vertex_colour;

TEST(Text, UpperCaseTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"Team", "TEAM"},
      {"Conversation history", "CONVERSATION HISTORY"},
      {"stra\xC3\x9F" "e", "STRASSE"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},      // été
      {"\xCE\xB1\xCE\xB2", "\xCE\x91\xCE\x92"},        // αβ
      {"\xD1\x8F", "\xD0\xAF"},                        // я
      {"\xEF\xAC\x81x", "FIX"},                        // ﬁ ligature
      {"1-2_3", "1-2_3"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_upper(c.in), c.out) << c.in;
}

// A remembered label is the upper-casing of the text asked for now, whatever was asked
// before it, past the point where the table starts again too.
TEST(Text, AnUpperLabelFollowsItsText) {
  EXPECT_EQ(upper_label("Conversation history"), "CONVERSATION HISTORY");
  EXPECT_EQ(upper_label("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(upper_label("Conversation history"), "CONVERSATION HISTORY");
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 300; ++i) {
      const std::string text = "room " + std::to_string(i) + " of the campus";
      ASSERT_EQ(upper_label(text), to_upper(text)) << text;
    }
  EXPECT_EQ(upper_label("stra\xC3\x9F" "e"), "STRASSE");
}

TEST(Text, LetterSpacedCaps) {
  EXPECT_EQ(letter_spaced_caps(""), "");
  EXPECT_EQ(letter_spaced_caps("Team"), "T E A M");
  EXPECT_EQ(letter_spaced_caps("\xC3\x9F"), "S S");
  // A space inside the text gets a space on each side: a gap of three.
  EXPECT_EQ(letter_spaced_caps("a b"), "A   B");
}

TEST(Text, FirstCharsCountsCharactersNotBytes) {
  EXPECT_EQ(text::first_characters("abcde", 8), "abcde");
  EXPECT_EQ(text::first_characters("0123456789abcdef0123456789abcdef01234567", 8), "01234567");
  EXPECT_EQ(text::first_characters("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 8),
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(text::first_characters("", 8), "");
}

TEST(Chip, TextColourByState) {
  const Color accent = Color::hex(0x00EDFF);
  EXPECT_EQ(chip_text_color(accent, true, false, true), Color::hex_alpha(0x48484D, 115));
  EXPECT_EQ(chip_text_color(accent, true, true, false), accent);
  EXPECT_EQ(chip_text_color(accent, false, true, true), palette::kWhite);
  EXPECT_EQ(chip_text_color(accent, false, true, false), palette::kMuted);
}

TEST(Chip, DisabledChipIgnoresClicksAndDrawsNoUnderline) {
  ImGuiFixture f(ImVec2(300, 100));
  const Color accent = Color::hex(0x00EDFF);
  bool clicked = false;
  auto body = [&] { clicked |= small_chip("Chip", accent, true, false).clicked; };
  testing::click(f, 5, 9, body);
  EXPECT_FALSE(clicked);
  f.frame(body);
  EXPECT_FALSE(has_vertex_colour(f.last_draw_list(), to_imgui(scale_color(accent, 0.95f))));
}

TEST(Chip, SelectedUnderlineAt95PercentHoveredOrNot) {
  ImGuiFixture f(ImVec2(300, 100));
  const Color accent = Color::hex(0xFF4AC4);
  Response r;
  auto body = [&] { r = small_chip("Chip", accent, true, true); };
  f.mouse(250, 90);
  f.frame(body);
  f.frame(body);
  EXPECT_FALSE(r.hovered);
  EXPECT_TRUE(has_vertex_colour(f.last_draw_list(), to_imgui(scale_color(accent, 0.95f))));
  EXPECT_FLOAT_EQ(r.rect.GetHeight(), kChipHeight);
  f.mouse(5, 9);
  f.frame(body);
  f.frame(body);
  EXPECT_TRUE(r.hovered);
  EXPECT_TRUE(has_vertex_colour(f.last_draw_list(), to_imgui(scale_color(accent, 0.95f))));
  EXPECT_FALSE(has_vertex_colour(f.last_draw_list(), to_imgui(scale_color(accent, 0.55f))));
  bool clicked = false;
  testing::click(f, 5, 9, [&] { clicked |= small_chip("Chip", accent, false, true).clicked; });
  EXPECT_TRUE(clicked);
}

TEST(ProgressBar, TextAndClampedFraction) {
  EXPECT_EQ(progress_bar_text("Context", "40%"), "Context \xC2\xB7 40%");
  ImGuiFixture f(ImVec2(300, 100));
  const ImU32 fill = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
  auto fill_width = [&](float fraction) {
    f.frame([&] { labeled_progress_bar("L", fraction, "d"); });
    float lo = 1e9f, hi = -1e9f;
    for (const ImDrawVert& vtx : f.last_draw_list()->VtxBuffer)
      if (vtx.col == fill) {
        lo = std::min(lo, vtx.pos.x);
        hi = std::max(hi, vtx.pos.x);
      }
    return hi > lo ? hi - lo : 0.0f;
  };
  const float full = fill_width(1.0f);
  EXPECT_GT(full, 250.0f);
  EXPECT_FLOAT_EQ(fill_width(1.7f), full);
  EXPECT_FLOAT_EQ(fill_width(-0.2f), 0.0f);
}

// A text wider than its bar is said whole: every glyph of it is drawn (the toolkit keeps an
// overlay against the bar's right end, and a long one lost its start at the left edge), and
// the bar still spans the width below it. One that fits stays on the bar.
TEST(ProgressBar, ATextWiderThanTheBarIsSaidWholeAboveIt) {
  const std::string detail = "Manager snapshot: last saved 123456 / 8388608 bytes; update pending";
  std::size_t glyphs = 0;
  for (char c : progress_bar_text("snapshot", detail)) glyphs += c != ' ' && (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  struct Case {
    float width;
    bool on_the_bar;
  };
  for (const Case c : {Case{900, true}, Case{240, false}, Case{120, false}}) {
    SCOPED_TRACE(c.width);
    ImGuiFixture f(ImVec2(c.width, 200));
    Response r;
    ImVec2 start;
    f.frame([&] {
      start = ImGui::GetCursorScreenPos();
      r = labeled_progress_bar("snapshot", 0.5f, detail);
    });
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    std::size_t vertices = 0;
    for (const ImDrawVert& vtx : f.last_draw_list()->VtxBuffer) vertices += vtx.col == text;
    EXPECT_GE(vertices, 4 * glyphs) << "a glyph of the text was not drawn";
    EXPECT_FLOAT_EQ(r.rect.GetWidth(), c.width);
    EXPECT_EQ(r.rect.Min.y == start.y, c.on_the_bar) << "the bar begins at " << r.rect.Min.y;
  }
}

TEST(TitleJob, WrapWidthHasAFloor) {
  EXPECT_FLOAT_EQ(title_job_wrap_width(300, 34), 266);
  EXPECT_FLOAT_EQ(title_job_wrap_width(60, 34), 48);
}

TEST(TitleJob, RowsAndEllipsis) {
  ImGuiFixture f(ImVec2(400, 100), /*load_fonts=*/true);
  f.frame([] {
    const std::string long_title = "A rather long agent name that cannot fit on one row";
    auto one = layout_title_job(long_title, std::nullopt, 120);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].text.ends_with("…"));
    EXPECT_LE(text_size(FontFamily::Proportional, kTitleSize, one[0].text).x, 120.0f);

    auto fits = layout_title_job("Builder", std::string("Working"), 120);
    ASSERT_EQ(fits.size(), 2u);
    EXPECT_EQ(fits[0].text, "Builder");
    EXPECT_FALSE(fits[0].subtitle);
    EXPECT_EQ(fits[1].text, "Working");
    EXPECT_TRUE(fits[1].subtitle);
    EXPECT_FLOAT_EQ(fits[1].height, kSubtitleSize);

    // Title and subtitle share two rows: a two-row title pushes the subtitle out.
    auto shared = layout_title_job(long_title, std::string("Working"), 120);
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_FALSE(shared[1].subtitle);
    EXPECT_TRUE(shared[1].text.ends_with("…"));

    auto empty = layout_title_job("", std::nullopt, 120);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].text, "");
  });
}

TEST(TitleJob, AllocatesWrapWidthAndClicks) {
  ImGuiFixture f(ImVec2(300, 100));
  Response r;
  bool clicked = false;
  auto body = [&] {
    r = title_subtitle_job("Name", std::string("Sub"), false, 34);
    clicked |= r.clicked;
  };
  testing::click(f, 10, 10, body);
  EXPECT_FLOAT_EQ(r.rect.GetWidth(), 266);
  EXPECT_GE(r.rect.GetHeight(), 20);
  EXPECT_TRUE(clicked);
}

// A row that wraps measures a button as the toolkit draws it: its text without what follows
// "##", and its padding; a small button is as wide.
TEST(ButtonWidth, IsTheWidthTheButtonIsDrawn) {
  ImGuiFixture f(ImVec2(600, 200), /*load_fonts=*/true);
  f.frame([] {
    for (const char* label : {"Create room", "Remove completed task##7", "\xC3\x97##forget", "Browse folders\xE2\x80\xA6"}) {
      ImGui::Button(label);
      EXPECT_FLOAT_EQ(button_width(label), ImGui::GetItemRectSize().x) << label;
      ImGui::SmallButton(label);
      EXPECT_FLOAT_EQ(button_width(label), ImGui::GetItemRectSize().x) << label << " (small)";
    }
  });
}

// A text or button short of room ends with "…" within its width and shows the whole text
// in a tooltip while hovered; one that fits is drawn as it is, with no tooltip.
TEST(FittedText, ShortOfRoomItEndsWithAnEllipsisWithinItsWidthAndShowsWholeOnHover) {
  ImGuiFixture f(ImVec2(600, 200), /*load_fonts=*/true);
  const std::string title = "Release checklist for the campus layout review";
  auto tooltip_shown = [] {
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    return tip != nullptr && tip->Active;
  };
  float whole = 0.0f;
  f.frame([&] { whole = ImGui::CalcTextSize(title.c_str()).x; });
  ASSERT_GT(whole, 120.0f);
  struct Case {
    float width;
    bool cut;
  };
  for (const Case c : {Case{whole + 1.0f, false}, Case{120.0f, true}}) {
    SCOPED_TRACE(c.width);
    bool cut = false;
    ImVec2 size;
    f.mouse(5, 5);
    f.frame([&] {});
    f.frame([&] {
      cut = fitted_text(title, c.width);
      size = ImGui::GetItemRectSize();
    });
    EXPECT_EQ(cut, c.cut);
    EXPECT_LE(size.x, c.width);
    EXPECT_EQ(tooltip_shown(), c.cut);
    if (c.cut) {
      const std::string shown = fit_text(title, 120.0f);
      EXPECT_TRUE(shown.ends_with("\xE2\x80\xA6")) << shown;
      EXPECT_TRUE(title.starts_with(shown.substr(0, shown.size() - 3))) << shown;
    }
  }
  // A button's caption shortens the same way and the button keeps its click; what follows
  // "##" is never shown.
  bool clicked = false;
  ImVec2 size;
  auto body = [&] {
    clicked |= fitted_button("Remove completed task##7", 90.0f);
    size = ImGui::GetItemRectSize();
  };
  testing::click(f, 20, 8, body);
  EXPECT_TRUE(clicked);
  EXPECT_LE(size.x, 90.0f);
  EXPECT_TRUE(tooltip_shown());
}

using kestrane::testing::counted_known_allocations;
using kestrane::testing::CountedAllocations;
using kestrane::testing::kKnownAllocations;

// A reused fit is the fit of the text, the width and the font asked for now, whatever was
// asked before it; asked again, it builds nothing.
TEST(FittedText, AReusedFitFollowsItsTextWidthAndFont) {
  ImGuiFixture f(ImVec2(600, 200), /*load_fonts=*/true);
  const std::string a = "Release checklist for the campus layout review";
  const std::string b = "Optional waiver reason for unfinished required links";
  struct Case {
    const std::string* text;
    float width;
    std::optional<FontFamily> family;  // the body font when none
    float size;
  };
  const Case cases[] = {{&a, 120, {}, 0},  {&a, 80, {}, 0},   {&a, 120, {}, 0},
                        {&b, 120, {}, 0},  {&a, 120, FontFamily::Bold, 18}, {&a, 120, {}, 0},
                        {&a, 120, FontFamily::Monospace, 13}, {&b, 2000, {}, 0}, {&a, 120, FontFamily::Bold, 18}};
  f.frame([&] {
    ASSERT_EQ(counted_known_allocations(), kKnownAllocations);
    std::set<std::string> seen;
    for (const Case& c : cases) {
      std::optional<ScopedFont> font;
      if (c.family) font.emplace(*c.family, c.size);
      const std::string expected = fit_text(*c.text, c.width);
      seen.insert(expected);
      EXPECT_EQ(fit_text_reused(*c.text, c.width), expected) << *c.text << " in " << c.width;
      CountedAllocations counted;
      EXPECT_EQ(fit_text_reused(*c.text, c.width), expected);
      EXPECT_EQ(counted.so_far(), 0u);
    }
    // The fonts and widths asked for give different cuts.
    EXPECT_GE(seen.size(), 5u);

    // More texts than are remembered: those put out are fitted again, in kept memory.
    std::vector<std::string> many;
    for (int i = 0; i < 600; ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%03d", i);
      many.push_back(std::string("Checklist ") + number + " for the campus layout review");
    }
    for (const std::string& t : many) (void)fit_text_reused(t, 120);
    std::size_t allocations = 0;
    for (const std::string& t : many) {
      CountedAllocations counted;
      const std::string& shown = fit_text_reused(t, 120);
      allocations += counted.so_far();
      ASSERT_EQ(shown, fit_text(t, 120)) << t;
    }
    EXPECT_EQ(allocations, 0u);
  });
}

// Reused title rows, cut with "…" or not, build nothing once their strings have grown.
TEST(FittedText, ReusedTitleRowsCutOrNotAllocateNothing) {
  ImGuiFixture f(ImVec2(400, 100), /*load_fonts=*/true);
  const std::string long_title = "A rather long agent name that cannot fit on one row";
  f.frame([&] {
    ASSERT_EQ(counted_known_allocations(), kKnownAllocations);
    for (const std::optional<std::string>& subtitle : {std::optional<std::string>(), std::optional<std::string>("Working")}) {
      const std::vector<TitleJobRow> first = layout_title_job(long_title, subtitle, 120);
      ASSERT_TRUE(first.back().text.ends_with("\xE2\x80\xA6"));
      CountedAllocations counted;
      const std::vector<TitleJobRow>& again = layout_title_job_reused(long_title, subtitle, 120);
      EXPECT_EQ(counted.so_far(), 0u);
      ASSERT_EQ(again.size(), first.size());
      for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(again[i].text, first[i].text);
    }
  });
}

// A shortened button's whole caption and its hover note show in one tooltip, also over a
// disabled button; a button that fits shows only its note.
TEST(FittedText, AShortenedButtonShowsItsWholeCaptionThenItsNote) {
  ImGuiFixture f(ImVec2(600, 200), /*load_fonts=*/true);
  struct Case {
    const char* caption;
    float width;
    const char* hover;
    bool enabled;
    std::optional<std::string> tooltip;
  };
  const char* const kNote = "Opens the provider's sign-in page in the browser";
  const Case cases[] = {
      {"Sign in with subscription", 90, kNote, true, testing::without_spaces(std::string("Sign in with subscription") + kNote)},
      {"Sign in with subscription", 90, kNote, false, testing::without_spaces(std::string("Sign in with subscription") + kNote)},
      {"Use device code instead##account-7", 90, "", true, testing::without_spaces("Use device code instead")},
      {"Sign in with subscription", 500, kNote, true, testing::without_spaces(kNote)},
      {"Sign in with subscription", 500, "", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caption) + " in " + std::to_string(c.width) + (c.enabled ? "" : ", disabled"));
    auto body = [&] {
      ImGui::BeginDisabled(!c.enabled);
      fitted_button(c.caption, c.width, c.hover);
      ImGui::EndDisabled();
    };
    f.mouse(5, 5);
    for (int i = 0; i < 3; ++i) f.frame(body);
    EXPECT_EQ(testing::shown_tooltip_text(), c.tooltip);
    f.mouse(-100, -100);
    f.frame([] {});
  }
}

// A header in a panel too narrow for its label shows it shortened with "…" inside the
// panel and says it whole on hover; in a wide one it is whole and says nothing more. Its
// open state is the same at either width: opened narrow, it is open once the panel grows.
TEST(FittedText, AShortenedHeaderEndsWithAnEllipsisInItsPanelAndKeepsItsOpenState) {
  ImGuiFixture f(ImVec2(600, 200), /*load_fonts=*/true);
  const std::string label = "Additional provider settings and session details";
  bool open = false;
  float panel_width = 0.0f;
  auto body = [&] {
    ImGui::BeginChild("panel", ImVec2(panel_width, 100));
    open = fitted_header(label);
    ImGui::EndChild();
  };
  struct Case {
    float width;
    bool cut;
  };
  for (const Case c : {Case{200.0f, true}, Case{580.0f, false}}) {
    SCOPED_TRACE(c.width);
    panel_width = c.width;
    f.mouse(30, 10);
    for (int i = 0; i < 3; ++i) f.frame(body);
    const std::string drawn = testing::drawn_text(ImRect(0, 0, c.width, 40));
    const std::string whole = testing::without_spaces(label);
    if (c.cut) {
      ASSERT_TRUE(drawn.ends_with("\xE2\x80\xA6")) << "the header is cut without \"…\": " << drawn;
      EXPECT_TRUE(whole.starts_with(drawn.substr(0, drawn.size() - 3))) << drawn;
      EXPECT_EQ(testing::shown_tooltip_text(), std::optional<std::string>(whole));
      // Opened while shortened.
      testing::click(f, 30, 10, body);
      EXPECT_TRUE(open);
    } else {
      EXPECT_EQ(drawn, whole);
      EXPECT_EQ(testing::shown_tooltip_text(), std::nullopt);
      EXPECT_TRUE(open) << "the header opened while shortened is closed at its whole width";
    }
  }
}

// A picker too narrow for its value shows it shortened with "…" within its frame, clear of
// the arrow, and says it whole on hover (also when disabled); a value that fits is drawn
// whole and says nothing more. Opened, it lists its entries whatever it shows.
TEST(FittedText, APickersShortenedValueEndsWithAnEllipsisBeforeItsArrowAndIsSaidWholeOnHover) {
  ImGuiFixture f(ImVec2(600, 200), /*load_fonts=*/true);
  const std::string value = "Existing provider login";
  struct Case {
    float width;
    bool enabled, cut;
  };
  for (const Case c : {Case{150.0f, true, true}, Case{150.0f, false, true}, Case{400.0f, true, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + (c.enabled ? "" : ", disabled"));
    bool listed = false;
    auto body = [&] {
      ImGui::BeginDisabled(!c.enabled);
      ImGui::SetNextItemWidth(c.width);
      if (begin_picker("##launch-account", value)) {
        listed = true;
        ImGui::Selectable("Personal");
        ImGui::EndCombo();
      }
      ImGui::EndDisabled();
    };
    f.mouse(20, 8);
    for (int i = 0; i < 3; ++i) f.frame(body);
    const float arrow = ImGui::GetFrameHeight();
    const std::string drawn = testing::drawn_text(ImRect(0, 0, c.width - arrow, 40));
    const std::string whole = testing::without_spaces(value);
    if (c.cut) {
      ASSERT_TRUE(drawn.ends_with("\xE2\x80\xA6")) << "the value is cut without \"…\": " << drawn;
      EXPECT_TRUE(whole.starts_with(drawn.substr(0, drawn.size() - 3))) << drawn;
      EXPECT_EQ(testing::shown_tooltip_text(), std::optional<std::string>(whole));
    } else {
      EXPECT_EQ(drawn, whole);
      EXPECT_EQ(testing::shown_tooltip_text(), std::nullopt);
    }
    if (c.enabled) {
      testing::click(f, 20, 8, body);
      f.frame(body);
      EXPECT_TRUE(listed) << "the picker did not open its list";
      f.key(ImGuiKey_Escape, true);
      f.frame(body);
      f.key(ImGuiKey_Escape, false);
      f.frame(body);
    }
    f.mouse(-100, -100);
    f.frame([] {});
  }
}

// A button whose caption fits, or one shortened as in the frame before, builds nothing.
TEST(FittedText, AFittedButtonOfASettledFrameAllocatesNothing) {
  ImGuiFixture f(ImVec2(600, 200), /*load_fonts=*/true);
  for (const float width : {500.0f, 90.0f}) {
    SCOPED_TRACE(width);
    std::size_t allocations = 0, known = 0;
    auto body = [&] {
      known = counted_known_allocations();
      CountedAllocations counted;
      fitted_button("Remove completed task##7", width);
      fitted_button("Send to the agent that asked for it", width, "Sends the task");
      allocations = counted.so_far();
    };
    f.frame(body);
    f.frame(body);
    ASSERT_EQ(known, kKnownAllocations);
    EXPECT_EQ(allocations, 0u);
  }
}

TEST(StatusGlyph, ExactCaseSensitiveTable) {
  struct Case {
    const char* text;
    StatusGlyph glyph;
    Color colour;
  };
  const Case cases[] = {
      {"Working", StatusGlyph::Working, Color::hex(0xFFB20A)},
      {"Needs input", StatusGlyph::NeedsInput, Color::hex(0xFFB20A)},
      {"Ready", StatusGlyph::Ready, Color::hex(0x00F5A0)},
      {"Running", StatusGlyph::Ready, Color::hex(0x00F5A0)},
      {"Setup", StatusGlyph::Setup, Color::hex(0x00EDFF)},
      {"Connecting", StatusGlyph::Connecting, Color::hex(0x00EDFF)},
      {"Starting", StatusGlyph::Starting, Color::hex(0x00EDFF)},
      {"Exited", StatusGlyph::Stopped, Color::hex(0xB7B7C1)},
      {"Stopped", StatusGlyph::Stopped, Color::hex(0xB7B7C1)},
      {"ready", StatusGlyph::Unknown, Color::hex(0xB7B7C1)},
      {"", StatusGlyph::Unknown, Color::hex(0xB7B7C1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(status_glyph_for(c.text), c.glyph) << c.text;
    EXPECT_EQ(status_glyph_color(c.glyph), c.colour) << c.text;
  }
  ImGuiFixture f(ImVec2(100, 100));
  ImVec2 size;
  f.frame([&] {
    paint_status_dot("Working");
    size = ImGui::GetItemRectSize();
  });
  EXPECT_EQ(size.x, 9);
  EXPECT_EQ(size.y, 9);
}

TEST(RowOverflow, MenuChoiceIsStoredAndMenuCloses) {
  ImGuiFixture f(ImVec2(400, 300));
  WorkspaceRowAction action = WorkspaceRowAction::None;
  bool open = false;
  auto body = [&] { open = row_overflow_button(action); };
  testing::click(f, 12, 11, body);
  EXPECT_TRUE(open);
  EXPECT_EQ(action, WorkspaceRowAction::None);
  ImGuiWindow* popup = nullptr;
  for (ImGuiWindow* w : GImGui->Windows)
    if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) popup = w;
  ASSERT_NE(popup, nullptr);
  EXPECT_FLOAT_EQ(popup->Pos.y, 22);
  // Second entry: "Project folder".
  const float line = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
  const ImVec2 first = popup->Pos + ImGui::GetStyle().WindowPadding + ImVec2(4, 3);
  testing::click(f, first.x, first.y + line, body);
  EXPECT_EQ(action, WorkspaceRowAction::ProjectFolder);
  f.frame(body);
  EXPECT_FALSE(open);
}

}  // namespace
}  // namespace kestrane::ui

namespace kestrane::ui {
namespace {

TEST(Fonts, LoadedFacesCoverTheTextsAndStandInForMissingGlyphs) {
  testing::ImGuiFixture f(ImVec2(100, 100), /*load_fonts=*/true);
  ImFont* body = font_for(FontFamily::Proportional, 14.5f);
  ASSERT_NE(body, nullptr);
  EXPECT_FLOAT_EQ(body->FontSize, 14.5f);
  EXPECT_FLOAT_EQ(font_for(FontFamily::Proportional, 24.0f)->FontSize, 24.0f);
  EXPECT_FLOAT_EQ(font_for(FontFamily::Monospace, 13.0f)->FontSize, 13.0f);
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], body);  // the default face is Body
  for (ImWchar c : {ImWchar(0x22EF), ImWchar(0x00D7), ImWchar(0x2026), ImWchar(0x00B7),
                    ImWchar(0x2190), ImWchar(0x00DF)})
    EXPECT_NE(body->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  const ImFontGlyph* plus = body->FindGlyphNoFallback(0xFF0B);
  ASSERT_NE(plus, nullptr);
  EXPECT_EQ(plus, body->FindGlyphNoFallback('+'));
  const TextStyleSpec heading = text_style(TextStyle::Heading);
  EXPECT_FLOAT_EQ(heading.size, 24.0f);
  // The program's own symbols are there from the start; the replacement character that
  // stands for undecodable bytes is every face's fallback.
  for (ImWchar c : {ImWchar(0x2713), ImWchar(0x26A0), ImWchar(0x27F6), ImWchar(0x25B8)})
    EXPECT_NE(body->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    ASSERT_NE(font->FallbackGlyph, nullptr);
    EXPECT_EQ(font->FallbackGlyph->Codepoint, 0xFFFDu) << font->FontSize;
  }
  EXPECT_EQ(text_style(TextStyle::Monospace).family, FontFamily::Monospace);
  EXPECT_FLOAT_EQ(text_style(TextStyle::Small).size, 12.0f);
}

// The start atlas holds, beside its ranges, the characters of the first frame's texts
// that the full atlas will hold, in every face and in the part of the atlas the full one
// puts them in, so that no frame draws the fallback glyph for one the faces cover;
// characters the faces lack stay out, and only the first 64 beyond the start's join.
TEST(Fonts, TheStartAtlasHoldsTheFirstTextsCharactersTheFacesCover) {
  const std::string room = "\u0218\u20ac \u2605 \u2264";  // Ș€ ★ ≤
  const std::string terminal = "Build \u251c\u2500 \u21d2 \u280b";  // ├─ ⇒ ⠋
  const std::string lacking = "\u4e2d \U0001F600";  // 中 and an emoji: no face has them
  std::string many;  // 80 letters of Latin Extended-B, beyond the start's ranges
  for (char32_t c = 0x0180; c < 0x0180 + 80; ++c) text::append_utf8(many, c);
  testing::ImGuiFixture f(ImVec2(100, 100), /*load_fonts=*/false);
  ImFontAtlas atlas;
  load_fonts(atlas, 1.0f, room + "\n" + terminal + "\n" + lacking + "\n" + many);
  for (const char32_t c : {U'\u0218', U'\u20ac', U'\u2605', U'\u2264', U'\u251c', U'\u2500', U'\u21d2'})
    for (const ImFont* font : atlas.Fonts) EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
        << std::hex << static_cast<unsigned>(c) << " at " << font->FontSize;
  ImFont* body = font_for(FontFamily::Proportional, 14.5f);
  ImFont* mono = font_for(FontFamily::Monospace, 13.0f);
  EXPECT_NE(mono->FindGlyphNoFallback(0x280B), nullptr);  // braille from DejaVu Sans, as in the full atlas
  EXPECT_EQ(body->FindGlyphNoFallback(0x4E2D), nullptr);
  EXPECT_EQ(body->FindGlyphNoFallback(0x2554), nullptr);  // ╔: in no text, left to the full atlas
  // The symbols at their own width, the text at twice it, as the full atlas rasterises them.
  for (const auto& [c, oversampling] : {std::pair{ImWchar(0x0218), 2.0f}, std::pair{ImWchar(0x2605), 1.0f}}) {
    const ImFontGlyph* glyph = body->FindGlyphNoFallback(c);
    ASSERT_NE(glyph, nullptr);
    const float texels = (glyph->U1 - glyph->U0) * static_cast<float>(atlas.TexWidth);
    EXPECT_NEAR(texels / (glyph->X1 - glyph->X0), oversampling, 0.01f) << std::hex << c;
  }
  // The 7 of the texts above come first (⇒ is among the start's own); 57 of the 80
  // letters follow, the rest wait.
  int held = 0;
  for (char32_t c = 0x0180; c < 0x0180 + 80; ++c) held += body->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
  EXPECT_EQ(held, 57);
  EXPECT_NE(body->FindGlyphNoFallback(0x0180), nullptr);
  EXPECT_EQ(body->FindGlyphNoFallback(0x0180 + 79), nullptr);
  reset_fonts();  // the faces of this atlas go before it does
}

// A face without stand-ins ends its glyph index after its last character rather than at
// the replacement character, and draws and measures every text as a full index would: the
// replacement character and anything it lacks as the fallback, the rest as itself.
TEST(Fonts, AFaceWithoutStandInsKeepsAShortIndexAndDrawsAsAFullOne) {
  testing::ImGuiFixture f(ImVec2(100, 100), /*load_fonts=*/true);
  ImFont* small = font_for(FontFamily::Proportional, 10.5f);
  ImFont* body = font_for(FontFamily::Proportional, 14.5f);
  ASSERT_NE(small, body);
  EXPECT_LT(small->IndexLookup.Capacity, 0x3000);
  EXPECT_LT(small->IndexAdvanceX.Capacity, 0x3000);
  EXPECT_EQ(small->FindGlyph(0xFFFD), small->FallbackGlyph);
  EXPECT_EQ(small->FindGlyph(0x4E2D), small->FallbackGlyph);
  ASSERT_NE(small->FindGlyph(0x00E9), small->FallbackGlyph);
  EXPECT_EQ(small->FindGlyph(0x00E9)->Codepoint, 0xE9u);
  const char* texts[] = {"plain", "caf\xC3\xA9 \xEF\xBF\xBD", "bad \xFF\xFE bytes", "\xE4\xB8\xAD and \xE2\x9C\x93"};
  for (const char* text : texts) {
    const ImVec2 size = small->CalcTextSizeA(small->FontSize, FLT_MAX, 0.0f, text);
    float expected = 0.0f;
    for (const char* p = text; *p;) {
      unsigned int c = 0;
      p += ImTextCharFromUtf8(&c, p, nullptr);
      const ImFontGlyph* glyph = c == 0xFFFD ? small->FallbackGlyph : small->FindGlyph(static_cast<ImWchar>(c));
      expected += glyph->AdvanceX;
    }
    EXPECT_FLOAT_EQ(size.x, expected) << text;
  }
  // The styles' faces keep their stand-ins.
  EXPECT_EQ(body->FindGlyphNoFallback(0xFF0B), body->FindGlyphNoFallback('+'));
}

// The worker's report that the full atlas is built, which a test waits for (bounded).
// The worker holds the promise with the test: it may still be returning from the report
// when the test goes on.
struct Report {
  std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
  std::future<void> built = promise->get_future();
  std::function<void()> callback() const {
    return [promise = promise] { promise->set_value(); };
  }
  bool arrived() { return built.wait_for(std::chrono::seconds(60)) == std::future_status::ready; }
};

// Starts the worker on a thread that tells when the worker's body has ended, with what it
// held gone.
struct WorkerEnd {
  std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
  std::future<void> ended = promise->get_future();
  WorkerStart start() const {
    return [promise = promise](std::function<void()> body) -> std::expected<std::thread, std::string> {
      return std::thread([body = std::move(body), promise]() mutable {
        body();
        body = nullptr;
        promise->set_value();
      });
    };
  }
  bool now() { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  bool arrived() { return ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready; }
};

// The full atlas is built on a worker while frames go on with the start atlas, and moves
// into the same fonts between two frames: every font pointer held before still draws,
// now with the symbols, box drawing and braille, the stand-ins and short indexes kept.
TEST(Fonts, TheFullAtlasIsBuiltOnAWorkerAndMovesIntoTheSameFontsBetweenFrames) {
  testing::ImGuiFixture f(ImVec2(200, 100), /*load_fonts=*/true);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ImFont* body = font_for(FontFamily::Proportional, 14.5f);
  ImFont* mono = font_for(FontFamily::Monospace, 13.0f);
  ImFont* small = font_for(FontFamily::Proportional, 10.5f);
  const std::vector<ImFont*> fonts(atlas.Fonts.begin(), atlas.Fonts.end());
  const int glyphs_at_start = body->Glyphs.Size;
  const int height_at_start = atlas.TexHeight;
  EXPECT_EQ(body->FindGlyphNoFallback(0x2554), nullptr);  // ╔
  EXPECT_EQ(mono->FindGlyphNoFallback(0x280B), nullptr);  // ⠋
  EXPECT_FALSE(take_full_atlas(atlas));  // no worker yet

  Report report;
  auto on_this_thread = std::make_shared<std::atomic<bool>>(true);
  ASSERT_TRUE(start_full_atlas([on_this_thread, window_thread = std::this_thread::get_id(),
                                reported = report.callback()] {
    *on_this_thread = std::this_thread::get_id() == window_thread;
    reported();
  }));
  // A frame while the worker builds draws with the start atlas, the fallback glyph in
  // place of the box drawing.
  f.frame([&] {
    ScopedFont face(FontFamily::Monospace, 13.0f);
    ImGui::TextUnformatted("\u2554\u2550\u2557 \u280B");
  });
  ASSERT_TRUE(report.arrived());
  EXPECT_FALSE(*on_this_thread);
  // Not while a frame has the atlas locked.
  f.frame([&] { EXPECT_FALSE(take_full_atlas(atlas)); });
  ASSERT_TRUE(take_full_atlas(atlas));
  EXPECT_FALSE(take_full_atlas(atlas));  // once
  // This thread built the start atlas alone.
  EXPECT_TRUE(atlas_report().full);
  EXPECT_EQ(atlas_report().window_builds, 1);

  EXPECT_EQ(std::vector<ImFont*>(atlas.Fonts.begin(), atlas.Fonts.end()), fonts);
  EXPECT_EQ(font_for(FontFamily::Proportional, 14.5f), body);
  EXPECT_EQ(font_for(FontFamily::Monospace, 13.0f), mono);
  EXPECT_EQ(atlas.Fonts[0], body);
  for (ImFont* font : atlas.Fonts) {
    EXPECT_EQ(font->ContainerAtlas, &atlas);
    ASSERT_NE(font->ConfigData, nullptr);
    EXPECT_TRUE(font->ConfigData >= atlas.ConfigData.begin() && font->ConfigData < atlas.ConfigData.end());
    ASSERT_NE(font->FallbackGlyph, nullptr);
    EXPECT_EQ(font->FallbackGlyph->Codepoint, 0xFFFDu) << font->FontSize;
    EXPECT_EQ(font->FallbackGlyph, font->FindGlyph(0xFFFD));
  }
  for (const ImFontConfig& config : atlas.ConfigData)
    EXPECT_NE(std::find(fonts.begin(), fonts.end(), config.DstFont), fonts.end());
  EXPECT_GT(body->Glyphs.Size, glyphs_at_start);
  for (ImWchar c : {ImWchar(0x2554), ImWchar(0x280B), ImWchar(0x20AC), ImWchar(0x2605), ImWchar(0x0218)}) {
    EXPECT_NE(body->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    EXPECT_NE(mono->FindGlyphNoFallback(c), nullptr) << std::hex << c;  // braille from DejaVu Sans
    EXPECT_NE(small->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  }
  EXPECT_EQ(body->FindGlyphNoFallback(0x4E2D), nullptr);  // 中: no face covers it
  // The styles' faces keep their stand-ins; the others end their index early.
  EXPECT_EQ(body->FindGlyphNoFallback(0xFF0B), body->FindGlyphNoFallback('+'));
  EXPECT_EQ(mono->FindGlyphNoFallback(0xFF0D), mono->FindGlyphNoFallback('-'));
  EXPECT_LT(small->IndexLookup.Size, 0x3000);
  EXPECT_EQ(small->FindGlyph(0x4E2D), small->FallbackGlyph);
  // The pixels for the upload, taller than the start atlas's.
  EXPECT_NE(atlas.TexPixelsAlpha8, nullptr);
  EXPECT_GT(atlas.TexHeight, height_at_start);
  const ImFontGlyph* corner = mono->FindGlyph(0x2554);
  EXPECT_TRUE(corner->U0 >= 0.0f && corner->U1 <= 1.0f && corner->V0 >= 0.0f && corner->V1 <= 1.0f);
  // The next frame draws and measures with the new glyphs through the same pointers.
  f.frame([&] {
    ScopedFont face(FontFamily::Monospace, 13.0f);
    EXPECT_EQ(ImGui::GetFont(), mono);
    EXPECT_EQ(ImGui::GetFont()->FindGlyph(0x2554), corner);
    EXPECT_EQ(ImGui::GetCurrentContext()->DrawListSharedData.TexUvLines, atlas.TexUvLines);
    ImGui::TextUnformatted("\u2554\u2550\u2557 \u280B");
  });
  EXPECT_FLOAT_EQ(text_size(FontFamily::Proportional, 14.5f, std::string("\u20AC")).x,
                  body->FindGlyph(0x20AC)->AdvanceX);
}

// A window that closes while the full atlas is still being built does not wait for it: the
// build is left to end on its own thread, counted until it has, and reports to nobody.
TEST(Fonts, AClosingWindowLeavesAFullAtlasStillBeingBuiltWithoutWaitingForIt) {
  testing::ImGuiFixture f(ImVec2(100, 100), /*load_fonts=*/true);
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  WorkerEnd end;
  const WorkerStart held = [open, inner = end.start()](std::function<void()> body) {
    return inner([open, body = std::move(body)]() mutable {
      open.wait();  // the build takes as long as the test wants
      body();
    });
  };
  auto reports = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(start_full_atlas([reports] { ++*reports; }, held));
  EXPECT_EQ(full_atlas_workers(), 1u);
  auto left = std::async(std::launch::async, [] { leave_full_atlas(); });
  const bool returned = left.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_EQ(full_atlas_workers(), 1u);
  gate->set_value();
  left.wait();
  EXPECT_TRUE(returned) << "the close waited for the build";
  ASSERT_TRUE(end.arrived());
  EXPECT_EQ(full_atlas_workers(), 0u);
  EXPECT_EQ(reports->load(), 0);
  EXPECT_FALSE(take_full_atlas(*ImGui::GetIO().Fonts));
}

// Dear ImGui's blocks that threads other than the test's hold now (allocated, not yet
// freed), counted by allocator functions installed before any context is made.
class OtherThreadBlocks {
 public:
  OtherThreadBlocks() {
    ImGui::GetAllocatorFunctions(&alloc_, &free_, &user_);
    ImGui::SetAllocatorFunctions(&allocate, &release, this);
  }
  ~OtherThreadBlocks() { ImGui::SetAllocatorFunctions(alloc_, free_, user_); }
  OtherThreadBlocks(const OtherThreadBlocks&) = delete;
  OtherThreadBlocks& operator=(const OtherThreadBlocks&) = delete;
  long held() const { return held_.load(); }

 private:
  static void* allocate(std::size_t size, void* self) {
    auto& blocks = *static_cast<OtherThreadBlocks*>(self);
    void* block = std::malloc(size);
    if (block != nullptr && std::this_thread::get_id() != blocks.test_) ++blocks.held_;
    return block;
  }
  static void release(void* block, void* self) {
    auto& blocks = *static_cast<OtherThreadBlocks*>(self);
    if (block != nullptr && std::this_thread::get_id() != blocks.test_) --blocks.held_;
    std::free(block);
  }
  const std::thread::id test_ = std::this_thread::get_id();
  std::atomic<long> held_{0};
  ImGuiMemAllocFunc alloc_ = nullptr;
  ImGuiMemFreeFunc free_ = nullptr;
  void* user_ = nullptr;
};

// Starts the worker on a thread that runs its body only once the test says so, and then
// holds the body's closure, as a thread holds its callable, until the test has looked.
struct HeldWorker {
  using Gate = std::shared_ptr<std::promise<void>>;
  Gate go = std::make_shared<std::promise<void>>(), looked = std::make_shared<std::promise<void>>(),
       returned = std::make_shared<std::promise<void>>(), ended = std::make_shared<std::promise<void>>();
  std::future<void> body_returned = returned->get_future(), thread_ended = ended->get_future();
  WorkerStart start() const {
    return [go = go->get_future().share(), looked = looked->get_future().share(), returned = returned,
            ended = ended](std::function<void()> body) -> std::expected<std::thread, std::string> {
      return std::thread([go, looked, returned, ended, body = std::move(body)]() mutable {
        go.wait();
        body();
        returned->set_value();
        looked.wait();
        body = nullptr;
        ended->set_value();
      });
    };
  }
  static bool within_a_minute(std::future<void>& f) {
    return f.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  }
};

// A closing window destroys its context right after leaving a full atlas still being built;
// the build ends later on its own thread. The worker frees everything it built and held
// before it counts itself done (the exit skips the static destructors only while it
// counts), and counts none of it in a context: neither in the one destroyed nor in the one
// current by the time it frees.
TEST(Fonts, ALeftWorkerFreesAllItHoldsInNoContextBeforeItCountsItselfDone) {
  OtherThreadBlocks blocks;
  ImGuiContext* closing = ImGui::CreateContext();
  load_fonts(*ImGui::GetIO().Fonts);
  HeldWorker worker;
  auto reports = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(start_full_atlas([reports] { ++*reports; }, worker.start()));
  // As the window host closes: the build has not begun.
  leave_full_atlas();
  ImGui::DestroyContext(closing);
  reset_fonts();
  EXPECT_EQ(full_atlas_workers(), 1u);
  ImGuiContext* next = ImGui::CreateContext();
  const int counted = ImGui::GetIO().MetricsActiveAllocations;

  worker.go->set_value();
  ASSERT_TRUE(HeldWorker::within_a_minute(worker.body_returned));
  EXPECT_EQ(full_atlas_workers(), 0u);
  EXPECT_EQ(blocks.held(), 0) << "blocks the worker had not freed when it counted itself done";
  worker.looked->set_value();
  ASSERT_TRUE(HeldWorker::within_a_minute(worker.thread_ended));
  EXPECT_EQ(blocks.held(), 0);
  EXPECT_EQ(ImGui::GetIO().MetricsActiveAllocations, counted) << "the worker's frees were counted in a context";
  EXPECT_EQ(reports->load(), 0);
  ImGui::DestroyContext(next);
}

// A worker that cannot start is reported and the start atlas stays; a change of density
// loads the fonts into a fresh atlas, waiting for a worker still at work for the earlier
// load and dropping what it built; the fresh atlas gets its own full atlas.
TEST(Fonts, ARefusedWorkerKeepsTheStartAtlasAndADensityChangeDropsTheEarlierBuild) {
  testing::ImGuiFixture f(ImVec2(100, 100), /*load_fonts=*/true);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const WorkerStart refuse = [](std::function<void()>) -> std::expected<std::thread, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  const auto refused = start_full_atlas([] {}, refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Resource temporarily unavailable");
  EXPECT_FALSE(take_full_atlas(atlas));
  EXPECT_EQ(font_for(FontFamily::Proportional, 14.5f)->FindGlyphNoFallback(0x2554), nullptr);
  EXPECT_NE(font_for(FontFamily::Proportional, 14.5f)->FindGlyphNoFallback(0x2713), nullptr);
  f.frame([] { ImGui::TextUnformatted("still drawn \u2713"); });

  auto first_reports = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(start_full_atlas([first_reports] { ++*first_reports; }));
  ImFontAtlas dense;
  EXPECT_TRUE(load_fonts(dense, 2.0f));
  EXPECT_EQ(first_reports->load(), 1);  // it had ended before the load went on
  EXPECT_FALSE(take_full_atlas(atlas));
  EXPECT_FALSE(take_full_atlas(dense));
  ImFont* body = font_for(FontFamily::Proportional, 14.5f);
  EXPECT_EQ(body->ContainerAtlas, &dense);
  EXPECT_EQ(body->FindGlyphNoFallback(0x2554), nullptr);

  Report report;
  ASSERT_TRUE(start_full_atlas(report.callback()));
  ASSERT_TRUE(report.arrived());
  ASSERT_TRUE(take_full_atlas(dense));
  EXPECT_EQ(font_for(FontFamily::Proportional, 14.5f), body);
  EXPECT_EQ(body->ContainerAtlas, &dense);
  EXPECT_FLOAT_EQ(body->FontSize, 29.0f);
  EXPECT_FLOAT_EQ(body->Scale, 0.5f);
  ASSERT_NE(body->FindGlyphNoFallback(0x2554), nullptr);
  EXPECT_FLOAT_EQ(text_size(FontFamily::Proportional, 14.5f, std::string("\u2554")).x,
                  body->FindGlyph(0x2554)->AdvanceX * 0.5f);
  // The fonts of the fresh atlas go before it does.
  reset_fonts();
}

// Dear ImGui's allocations with their sizes, so that a test sees which thread freed which
// block. Installed before the context is made and kept until it has gone.
class FreeLog {
 public:
  struct Freed {
    std::thread::id thread;
    const void* block;
    std::size_t size;
  };
  FreeLog() {
    ImGui::GetAllocatorFunctions(&alloc_, &free_, &user_);
    ImGui::SetAllocatorFunctions(&allocate, &release, this);
  }
  ~FreeLog() { ImGui::SetAllocatorFunctions(alloc_, free_, user_); }
  FreeLog(const FreeLog&) = delete;
  FreeLog& operator=(const FreeLog&) = delete;
  void clear() {
    std::lock_guard lock(mutex_);
    freed_.clear();
  }
  std::vector<Freed> freed() const {
    std::lock_guard lock(mutex_);
    return freed_;
  }

 private:
  static void* allocate(std::size_t size, void*) {
    auto* header = static_cast<std::max_align_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (header == nullptr) return nullptr;
    *reinterpret_cast<std::size_t*>(header) = size;
    return header + 1;
  }
  static void release(void* block, void* self) {
    if (block == nullptr) return;
    auto* header = static_cast<std::max_align_t*>(block) - 1;
    auto& log = *static_cast<FreeLog*>(self);
    {
      std::lock_guard lock(log.mutex_);
      log.freed_.push_back({std::this_thread::get_id(), block, *reinterpret_cast<std::size_t*>(header)});
    }
    std::free(header);
  }
  ImGuiMemAllocFunc alloc_ = nullptr;
  ImGuiMemFreeFunc free_ = nullptr;
  void* user_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Freed> freed_;
};

// The swap frees nothing big on the window's thread: the worker waits until the full
// atlas's pixels are uploaded and handed back, frees them with the start atlas's glyphs
// and ends by itself, while the fonts go on drawing the full atlas's glyphs.
TEST(Fonts, TheWorkerFreesWhatTheSwapLetGoAndThenEnds) {
  FreeLog log;
  testing::ImGuiFixture f(ImVec2(200, 100), /*load_fonts=*/true);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  // As the window does before its first frame: the start atlas's pixels are uploaded
  // and let go.
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  atlas.ClearTexData();
  std::vector<const void*> start_glyphs;
  for (ImFont* font : atlas.Fonts) start_glyphs.push_back(font->Glyphs.Data);

  Report report;
  WorkerEnd worker;
  ASSERT_TRUE(start_full_atlas(report.callback(), worker.start()));
  ASSERT_TRUE(report.arrived());
  const std::thread::id window = std::this_thread::get_id();
  log.clear();
  ASSERT_TRUE(take_full_atlas(atlas));
  ASSERT_NE(atlas.TexPixelsAlpha8, nullptr);
  const void* full_pixels = atlas.TexPixelsAlpha8;
  const std::size_t full_size = static_cast<std::size_t>(atlas.TexWidth) * static_cast<std::size_t>(atlas.TexHeight);
  // Until the upload is done the worker waits for the pixels.
  EXPECT_FALSE(worker.now());
  hand_back_start_atlas(atlas);
  EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr);
  EXPECT_EQ(atlas.TexPixelsRGBA32, nullptr);
  hand_back_start_atlas(atlas);  // once
  ASSERT_TRUE(worker.arrived());

  const std::vector<FreeLog::Freed> freed = log.freed();
  for (const FreeLog::Freed& block : freed)
    EXPECT_FALSE(block.thread == window && block.size >= 4096) << block.size << " bytes freed on the window's thread";
  const auto freed_by_worker = [&](const void* data) {
    return std::any_of(freed.begin(), freed.end(),
                       [&](const FreeLog::Freed& b) { return b.block == data && b.thread != window; });
  };
  EXPECT_TRUE(freed_by_worker(full_pixels));
  EXPECT_TRUE(std::any_of(freed.begin(), freed.end(), [&](const FreeLog::Freed& b) {
    return b.block == full_pixels && b.size == full_size;
  }));
  for (const void* glyphs : start_glyphs) EXPECT_TRUE(freed_by_worker(glyphs));

  // Each face's glyphs fill their array, the fallback among them.
  for (ImFont* font : atlas.Fonts) {
    EXPECT_EQ(font->Glyphs.Capacity, font->Glyphs.Size) << font->FontSize;
    ASSERT_NE(font->FallbackGlyph, nullptr);
    EXPECT_TRUE(font->FallbackGlyph >= font->Glyphs.begin() && font->FallbackGlyph < font->Glyphs.end());
    EXPECT_EQ(font->FallbackGlyph, font->FindGlyph(0xFFFD));
    EXPECT_EQ(font->FindGlyph('\t')->Codepoint, static_cast<unsigned>('\t'));
  }
  ImFont* mono = font_for(FontFamily::Monospace, 13.0f);
  ASSERT_NE(mono->FindGlyphNoFallback(0x2554), nullptr);
  f.frame([&] {
    ScopedFont face(FontFamily::Monospace, 13.0f);
    ImGui::TextUnformatted("\u2554\u2550\u2557 \u280B");
  });
  EXPECT_TRUE(atlas_report().full);
  EXPECT_EQ(atlas_report().window_builds, 1);

  // Only builds read the font files: the atlas names them no more, and a later load
  // reads them again, for its start atlas and its own full atlas.
  for (const ImFontConfig& config : atlas.ConfigData) EXPECT_EQ(config.FontData, nullptr);
  ImFontAtlas dense;
  EXPECT_TRUE(load_fonts(dense, 2.0f));
  ImFont* body = font_for(FontFamily::Proportional, 14.5f);
  EXPECT_EQ(body->ContainerAtlas, &dense);
  EXPECT_NE(body->FindGlyphNoFallback(0x00E9), nullptr);
  Report dense_report;
  ASSERT_TRUE(start_full_atlas(dense_report.callback()));
  ASSERT_TRUE(dense_report.arrived());
  ASSERT_TRUE(take_full_atlas(dense));
  hand_back_start_atlas(dense);
  EXPECT_NE(body->FindGlyphNoFallback(0x2554), nullptr);
  EXPECT_NE(font_for(FontFamily::Monospace, 13.0f)->FindGlyphNoFallback(0x280B), nullptr);
  reset_fonts();  // the fonts of the fresh atlas go before it does
}

// The heap trims asked for while a test runs (a trim locks every thread's arena in turn,
// the window's too, for as long as it walks them).
std::atomic<int> g_heap_trims{0};

// The full atlas's worker touches nothing the window's frames use: its thousands of
// allocations and frees through Dear ImGui are counted in no context (the window's thread
// updates the current one's count unguarded), and what it frees leaves the resident
// memory without a trim of the heap.
TEST(Fonts, TheWorkerCountsInNoContextAndNeverTrimsTheHeap) {
  testing::ImGuiFixture f(ImVec2(100, 100), /*load_fonts=*/true);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  atlas.ClearTexData();
  const int counted = ImGui::GetIO().MetricsActiveAllocations;
  g_heap_trims = 0;
  Report report;
  WorkerEnd worker;
  ASSERT_TRUE(start_full_atlas(report.callback(), worker.start()));
  ASSERT_TRUE(report.arrived());
  EXPECT_EQ(ImGui::GetIO().MetricsActiveAllocations, counted);
  ASSERT_TRUE(take_full_atlas(atlas));
  hand_back_start_atlas(atlas);
  ASSERT_TRUE(worker.arrived());
  EXPECT_EQ(ImGui::GetIO().MetricsActiveAllocations, counted);
  EXPECT_EQ(g_heap_trims.load(), 0);
  ASSERT_NE(font_for(FontFamily::Monospace, 13.0f)->FindGlyphNoFallback(0x2554), nullptr);
}

// Text is rasterised at twice its width, so that it lands crisply at any fraction of a
// pixel; the blocks of symbols at their own width, which halves their share of the
// texture; the program's own symbols of the start atlas stay as the start drew them.
// Every face measures both with the face's own advances.
TEST(Fonts, TextIsRasterisedAtTwiceItsWidthAndTheSymbolBlocksAtTheirOwn) {
  testing::ImGuiFixture f(ImVec2(100, 100), /*load_fonts=*/true);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  Report report;
  ASSERT_TRUE(start_full_atlas(report.callback()));
  ASSERT_TRUE(report.arrived());
  ASSERT_TRUE(take_full_atlas(atlas));
  struct Case {
    FontFamily family;
    float size;
    ImWchar c;
    float oversampling;
  };
  const Case cases[] = {
      {FontFamily::Proportional, 14.5f, 'a', 2},    {FontFamily::Proportional, 14.5f, 0x00E9, 2},  // é
      {FontFamily::Proportional, 14.5f, 0x0416, 2}, {FontFamily::Proportional, 14.5f, 0x0219, 2},  // Ж ș
      {FontFamily::Proportional, 14.5f, 0x20AC, 2}, {FontFamily::Proportional, 14.5f, 0x201C, 2},  // € “
      {FontFamily::Proportional, 14.5f, 0x2713, 2}, {FontFamily::Proportional, 14.5f, 0x25B8, 2},  // ✓ ▸
      {FontFamily::Proportional, 14.5f, 0x250C, 1}, {FontFamily::Proportional, 14.5f, 0x2605, 1},  // ┌ ★
      {FontFamily::Proportional, 14.5f, 0x2264, 1}, {FontFamily::Proportional, 14.5f, 0x21D0, 1},  // ≤ ⇐
      {FontFamily::Proportional, 10.5f, 0x280B, 1}, {FontFamily::Bold, 16.5f, 0x2554, 1},          // ⠋ ╔
      {FontFamily::Monospace, 13.0f, 'm', 2},       {FontFamily::Monospace, 13.0f, 0x2502, 1},     // │
      {FontFamily::Monospace, 13.0f, 0x280B, 1},  // braille from DejaVu Sans
  };
  for (const Case& c : cases) {
    ImFont* font = font_for(c.family, c.size);
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(c.c);
    ASSERT_NE(glyph, nullptr) << std::hex << c.c;
    ASSERT_GT(glyph->X1 - glyph->X0, 0.0f) << std::hex << c.c;
    const float texels = (glyph->U1 - glyph->U0) * static_cast<float>(atlas.TexWidth);
    EXPECT_NEAR(texels / (glyph->X1 - glyph->X0), c.oversampling, 0.01f) << std::hex << c.c << " at " << c.size;
    EXPECT_FLOAT_EQ(font->GetCharAdvance(c.c), glyph->AdvanceX) << std::hex << c.c;
  }
}

}  // namespace
}  // namespace kestrane::ui

namespace kestrane::ui {
namespace {

TEST(ShellLook, CaptionHintAndBackground) {
  testing::ImGuiFixture f(ImVec2(300, 200));
  ImVec2 caption_size;
  f.frame([&] {
    caption("Team");
    caption_size = ImGui::GetItemRectSize();
    hint_text("Nothing here yet");
    warning_text("Could not save workspace: disk full");
    paint_shell_background(ImGui::GetWindowDrawList(), ImVec2(0, 100), ImVec2(300, 200), true);
  });
  // "T E A M" is seven monospace cells.
  EXPECT_NEAR(caption_size.x, 7 * text_size(FontFamily::Monospace, 10.5f, "T").x, 0.01);
  const ImDrawList* dl = f.last_draw_list();
  auto has = [&](Color c) {
    for (const ImDrawVert& vtx : dl->VtxBuffer)
      if (vtx.col == to_imgui(c)) return true;
    return false;
  };
  EXPECT_TRUE(has(Color::rgb(160, 160, 170)));
  EXPECT_TRUE(has(Color::rgb(255, 128, 128)));
  EXPECT_TRUE(has(Color::rgb(17, 17, 19)));
  EXPECT_TRUE(has(Color::rgb(5, 5, 5)));
}

// The line that says why controls are drawn disabled: amber, wrapped at the window's edge,
// the last item when drawn; nothing at all without a reason.
TEST(ShellLook, ADisabledReasonLineIsAmberAndWrappedAndAbsentWithoutAReason) {
  struct Case {
    const char* reason;
    bool drawn;
    int lines;  // at least
  };
  const Case cases[] = {
      {"", false, 0},
      {"Manager changes are off.", true, 1},
      {"Manager changes stay stopped until Kestrane starts again, because the last save failed.", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    testing::ImGuiFixture f(ImVec2(200, 200));
    bool drawn = false;
    ImRect item;
    float line = 0;
    f.frame([&] {
      ImGui::TextUnformatted("above");
      drawn = disabled_reason_line(c.reason);
      item = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      line = ImGui::GetTextLineHeight();
    });
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(testing::has_vertex_colour(f.last_draw_list(), to_imgui(palette::kAmber)), c.drawn);
    if (!c.drawn) continue;
    EXPECT_GE(item.GetHeight(), c.lines * line);
    EXPECT_LE(item.Max.x, 200.0f);
  }
}

}  // namespace
}  // namespace kestrane::ui

// The C library's trim, recorded instead of run (the program's definition comes first).
extern "C" int malloc_trim(std::size_t) {
  ++kestrane::ui::g_heap_trims;
  return 0;
}
