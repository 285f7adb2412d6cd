// Our word wrap against the toolkit's: the same lines and pixels for prose, and a path or
// file name kept whole where the toolkit would cut it after its dot.
#include "ui/wrapped_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "imgui_fixture.h"
#include "ui/fonts.h"

namespace kestrane::ui {
namespace {

using testing::ImGuiFixture;

// The plans page's sentence, which the toolkit broke as "…plans/<name>." / "md, and …".
constexpr std::string_view kPlansSentence =
    "Plans are plain Markdown files saved in this workspace folder. Agents and terminals in "
    "this workspace read and write them at plans/<name>.md, and this page edits the same files.";

struct Drawn {
  std::vector<ImDrawVert> vertices;
  ImVec2 size;
  float line = 0;  // the font's line height
};

// `text` drawn in the host window wrapped at `width`, by the toolkit or by ours.
Drawn draw_wrapped(ImGuiFixture& f, std::string_view text, float width, bool ours) {
  Drawn out;
  f.frame([&] {
    ScopedFont font(FontFamily::Proportional, 13.0f);
    ImGui::PushTextWrapPos(width);
    if (ours) wrapped_text(text);
    else ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    out.size = ImGui::GetItemRectSize();
    out.line = ImGui::GetFontSize();
  });
  const ImDrawList* dl = f.last_draw_list();
  out.vertices.assign(dl->VtxBuffer.begin(), dl->VtxBuffer.end());
  return out;
}

// Whether the glyphs of `text` from byte `from` to byte `to` sit on one line of `drawn`:
// the text draws one quad of four vertices for each character but a blank, in order, and
// it is the last thing drawn.
bool on_one_line(const Drawn& drawn, std::string_view text, std::size_t from, std::size_t to) {
  const auto glyphs = [&](std::size_t end) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.begin() + end, [](char c) { return c != ' '; }));
  };
  const std::size_t first = drawn.vertices.size() - 4 * glyphs(text.size());
  // Glyph tops differ within a line by less than half a line.
  const float a = drawn.vertices[first + 4 * glyphs(from)].pos.y, b = drawn.vertices[first + 4 * glyphs(to)].pos.y;
  return std::abs(a - b) < drawn.line / 2;
}

TEST(WrappedText, ProseWrapsAsTheToolkitWrapsIt) {
  ImGuiFixture f(ImVec2(800, 600), true);
  const std::string_view texts[] = {
      "Saving replaces the whole file in one atomic write. Switching plans keeps this draft.",
      "Wait for saving, or resolve the manager storage error! Done? Yes; then go, now.",
      "One line\nand another after a break\n\nand one after an empty line",
      "A word wider than the line: Supercalifragilisticexpialidociousandthensomemore end",
      "Hyphens of prose: a well-known, long-standing, state-of-the-art-and-then-beyond-everything design",
      "",
      "trailing break\n",
  };
  for (const std::string_view text : texts)
    for (float width = 30; width < 620; width += 11) {
      const Drawn toolkit = draw_wrapped(f, text, width, false);
      const Drawn ours = draw_wrapped(f, text, width, true);
      EXPECT_EQ(ours.size.x, toolkit.size.x) << "\"" << text << "\" at " << width;
      EXPECT_EQ(ours.size.y, toolkit.size.y) << "\"" << text << "\" at " << width;
      ASSERT_EQ(ours.vertices.size(), toolkit.vertices.size()) << "\"" << text << "\" at " << width;
      for (std::size_t i = 0; i < ours.vertices.size(); ++i) {
        ASSERT_EQ(ours.vertices[i].pos.x, toolkit.vertices[i].pos.x) << "\"" << text << "\" at " << width;
        ASSERT_EQ(ours.vertices[i].pos.y, toolkit.vertices[i].pos.y) << "\"" << text << "\" at " << width;
        ASSERT_EQ(ours.vertices[i].uv.x, toolkit.vertices[i].uv.x) << "\"" << text << "\" at " << width;
      }
    }
}

TEST(WrappedText, APathStaysWholeOnItsLine) {
  ImGuiFixture f(ImVec2(800, 600), true);
  const std::size_t from = kPlansSentence.find("plans/<name>.md");
  const std::size_t to = from + std::string_view("plans/<name>.md").size() - 1;
  int toolkit_cuts = 0;
  // From the narrowest line that holds "plans/<name>.md," (a name wider than its line is cut).
  for (float width = 110; width < 800; width += 1) {
    if (!on_one_line(draw_wrapped(f, kPlansSentence, width, false), kPlansSentence, from, to)) ++toolkit_cuts;
    EXPECT_TRUE(on_one_line(draw_wrapped(f, kPlansSentence, width, true), kPlansSentence, from, to))
        << "plans/<name>.md is cut at a width of " << width;
  }
  // The sweep meets the widths at which the toolkit cuts the name after its dot.
  EXPECT_GT(toolkit_cuts, 0);
}

// The task title of a file name wider than the lines it is drawn in: no line ends inside
// the name but after a '/' or '-' of its own (the toolkit cut it anywhere, "…deskt" /
// "op-build.md"), and it starts a line of its own.
TEST(WrappedText, ANameWiderThanALineBreaksAfterItsOwnSlashOrHyphen) {
  ImGuiFixture f(ImVec2(800, 600), true);
  constexpr std::string_view title = "Update plans/release-checklist-for-the-desktop-build.md and the notes";
  const std::u32string name = U"plans/release-checklist-for-the-desktop-build.md";
  int toolkit_cuts = 0, broken = 0;
  // From a line that holds each piece of the name between its marks ("checklist-").
  for (float width = 100; width < 600; width += 1) {
    const Drawn toolkit_drawn = draw_wrapped(f, title, width, false);
    const auto toolkit = testing::line_ends_within(testing::drawn_glyphs(*f.last_draw_list()), name, toolkit_drawn.line);
    const Drawn drawn = draw_wrapped(f, title, width, true);
    const std::vector<std::pair<char32_t, float>> glyphs = testing::drawn_glyphs(*f.last_draw_list());
    const auto kept = testing::line_ends_within(glyphs, name, drawn.line);
    ASSERT_TRUE(toolkit && kept) << "the title is not drawn at a width of " << width;
    if (toolkit->find_first_not_of(U"/-") != std::u32string::npos) ++toolkit_cuts;
    EXPECT_EQ(kept->find_first_not_of(U"/-"), std::u32string::npos)
        << "a line ends inside the name at a width of " << width;
    if (kept->empty()) continue;
    ++broken;
    EXPECT_EQ(testing::line_ends_within(glyphs, U"Updateplans", drawn.line), std::u32string(U"e"))
        << "the broken name does not start a line at a width of " << width;
  }
  EXPECT_GT(toolkit_cuts, 0);
  EXPECT_GT(broken, 0);
}

// A file name with no '/' or '-' that is wider than its lines, at the start of a line,
// keeps the toolkit's break: drawn as the toolkit draws it, at every width.
TEST(WrappedText, ANameWithNoSlashOrHyphenWiderThanALineKeepsTheToolkitsBreak) {
  ImGuiFixture f(ImVec2(800, 600), true);
  constexpr std::string_view text = "releasechecklistforthedesktopbuild.md and more";
  const float name_width = text_size(FontFamily::Proportional, 13.0f, "releasechecklistforthedesktopbuild.md").x;
  for (float width = 30; width < name_width; width += 3) {
    const Drawn toolkit = draw_wrapped(f, text, width, false);
    const Drawn ours = draw_wrapped(f, text, width, true);
    EXPECT_EQ(ours.size.y, toolkit.size.y) << width;
    ASSERT_EQ(ours.vertices.size(), toolkit.vertices.size()) << width;
    for (std::size_t i = 0; i < ours.vertices.size(); ++i) {
      ASSERT_EQ(ours.vertices[i].pos.x, toolkit.vertices[i].pos.x) << width;
      ASSERT_EQ(ours.vertices[i].pos.y, toolkit.vertices[i].pos.y) << width;
    }
  }
}

}  // namespace
}  // namespace kestrane::ui
