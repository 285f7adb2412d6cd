// The transcript rows drawn headless with the real fonts (DejaVu, the atlas built without
// a renderer): line wrapping into segments and starts, the layout chooser, selection by
// dragging across rows and copying it, Shift-extend, expansion of tool rows, the copy
// button of the "Assistant" layout and the provider badge.
#include <gtest/gtest.h>
#include <SDL2/SDL_keycode.h>

#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "console/console_view.h"
#include "console/console_sync.h"
#include "console/events.h"
#include "console/selection.h"
#include "text/utf8.h"
#include "ui/fonts.h"
#include "ui/imgui_fixture.h"  // tests/ui
#include "ui/logos.h"

namespace kestrane::console {
namespace {

using ui::testing::ImGuiFixture;

struct Wrapped {
  std::vector<std::string> segments;
  std::vector<std::size_t> starts;
};

Wrapped wrapped(std::string_view text, float width, RowFont font = RowFont::Proportional, float size = 14.5f) {
  std::vector<std::shared_ptr<const std::string>> segments;
  std::vector<std::size_t> starts;
  wrap_console_text(font, size, text, width, segments, starts);
  Wrapped out;
  for (const auto& s : segments) out.segments.push_back(*s);
  out.starts = starts;
  return out;
}

TEST(TranscriptWrap, LinesSegmentsAndCharacterStarts) {
  ImGuiFixture f(ImVec2(800, 600), true);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string text;
    float width;
    std::vector<std::string> segments;
    std::vector<std::size_t> starts;
  };
  const Case cases[] = {
      {"", 600, {""}, {0}},
      {"abc\n", 600, {"abc"}, {0}},
      {"\n", 600, {""}, {0}},
      {"ab\n\ncd", 600, {"ab", "", "cd"}, {0, 3, 4}},
      {"one two\nthree", inf, {"one two", "three"}, {0, 8}},
      {"one two\nthree", std::numeric_limits<float>::quiet_NaN(), {"one two", "three"}, {0, 8}},
      {"\xC3\xA9\nx", 600, {"\xC3\xA9", "x"}, {0, 2}},
      {"a\rb\nc", 600, {"a\rb", "c"}, {0, 4}},
  };
  for (const Case& c : cases) {
    const Wrapped w = wrapped(c.text, c.width);
    EXPECT_EQ(w.segments, c.segments) << c.text;
    EXPECT_EQ(w.starts, c.starts) << c.text;
  }
}

TEST(TranscriptWrap, WordsWrapAtBoundariesAndAnOverlongWordBreaksInside) {
  ImGuiFixture f(ImVec2(800, 600), true);
  const float width = 120;
  auto width_of = [](const std::string& s) {
    std::string shown = s;
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    return ui::text_size(ui::FontFamily::Proportional, 14.5f, shown).x;
  };
  // Prose: every row fits, rows break between words, and the rows put back together are
  // the line, each starting where the one before ended.
  const std::string prose = "alpha beta gamma delta epsilon zeta eta theta";
  const Wrapped p = wrapped(prose, width);
  ASSERT_GE(p.segments.size(), 3u);
  std::string joined;
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    EXPECT_LE(width_of(p.segments[i]), width + 0.5f) << p.segments[i];
    EXPECT_EQ(p.starts[i], joined.size()) << i;
    if (i + 1 < p.segments.size()) {
      EXPECT_EQ(p.segments[i].back(), ' ') << "a row ends at a word boundary";
    }
    joined += p.segments[i];
  }
  EXPECT_EQ(joined, prose);

  // One word wider than the row: broken inside, pieces contiguous, none empty.
  const std::string word(60, 'W');
  const Wrapped w = wrapped(word + "\nnext", width);
  ASSERT_GE(w.segments.size(), 3u);
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < w.segments.size(); ++i) {
    EXPECT_FALSE(w.segments[i].empty());
    EXPECT_LE(width_of(w.segments[i]), width + 0.5f);
    EXPECT_EQ(w.starts[i], at);
    at += w.segments[i].size();
  }
  EXPECT_EQ(at, word.size());
  EXPECT_EQ(w.segments.back(), "next");
  EXPECT_EQ(w.starts.back(), word.size() + 1);
}

TEST(TranscriptView, TheLayoutChooserSetsItsValueOncePerChange) {
  ImGuiFixture f(ImVec2(400, 300), true);
  int layout = 0;
  bool changed = false;
  auto body = [&] { changed = show_conversation_layout_choices(layout) || changed; };
  f.frame(body);
  const ImGuiID host = ImGui::FindWindowByName("host")->ID;
  auto chat = ui::testing::find_item(f, ui::testing::item_id(host, {}, "Chat"), ImRect(0, 0, 200, 120), 4, body);
  ASSERT_TRUE(chat);
  changed = false;
  ui::testing::click(f, chat->x, chat->y, body);
  EXPECT_EQ(layout, 1);
  EXPECT_TRUE(changed);
  changed = false;
  ui::testing::click(f, chat->x, chat->y, body);  // the selected entry: nothing changes
  EXPECT_EQ(layout, 1);
  EXPECT_FALSE(changed);
}

// A console drawn in the host window; the geometry of its rows as the painter lays them
// out (Console layout: 18-point lines, text 4 points in from the row's left edge).
struct Transcript {
  ImGuiFixture f{ImVec2(900, 600), true};
  ConversationConsole console = new_conversation_console();
  std::vector<std::string> ids;

  void draw() { show_console_transcript(console, 500); }
  void frame() { f.frame([&] { draw(); }); }
  ImGuiWindow* region() const {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::strstr(w->Name, "structured-transcript-scroll")) return w;
    return nullptr;
  }
  // Where character `chars` of body line `line` of row `row` is.
  ImVec2 at(std::size_t row, std::size_t line, std::size_t chars) {
    ImGuiWindow* w = region();
    const auto& r = console.rows[row];
    const std::string& text = *r.layout().segments[line];
    const std::size_t bytes = text::utf8_byte_offset(text, chars);
    const float x = w->DC.CursorStartPos.x + 4 +
                    ui::text_size(ui::FontFamily::Proportional, 14.5f, text.data(), text.data() + bytes).x + 0.25f;
    const float y = w->DC.CursorStartPos.y + console.row_offsets[row] +
                    static_cast<float>(line + header_lines(console.layout, r.panel)) * 18 + 9;
    return ImVec2(x, y);
  }
  ImVec2 header(std::size_t row) {
    ImGuiWindow* w = region();
    return ImVec2(w->DC.CursorStartPos.x + 200, w->DC.CursorStartPos.y + console.row_offsets[row] + 9);
  }
  void press(ImVec2 p, bool shift = false) {
    f.io().KeyShift = shift;
    f.mouse(p.x, p.y, false);
    frame();
    f.mouse(p.x, p.y, true);
    frame();
    f.io().KeyShift = false;
  }
  void drag_to(ImVec2 p) {
    f.mouse(p.x, p.y, true);
    frame();
  }
  void release(ImVec2 p) {
    f.mouse(p.x, p.y, false);
    frame();
  }
  // Ctrl+C as the window delivers it: taken from the frame's input for the transcript
  // before the toolkit sees the rest.
  std::string copy() {
    ImGui::SetClipboardText("");
    ui::KeyEvent press;
    press.keycode = SDLK_c;
    press.ctrl = true;
    press.down = true;
    std::vector<ui::InputEvent> events = {press};
    take_console_copy_request(console, events);
    EXPECT_TRUE(events.empty());
    frame();
    return ImGui::GetClipboardText();
  }
};

TEST(TranscriptView, DraggingAcrossRowsSelectsAndCtrlCCopiesWhatIsHighlighted) {
  Transcript t;
  for (const char* text : {"alpha beta gamma", "second row", "third row here"})
    t.ids.push_back(push_console_row(t.console, "Codex 1", text, Author::Agent, Severity::Neutral));
  for (int i = 0; i < 3; ++i) t.frame();
  ASSERT_NE(t.region(), nullptr);
  // From the middle of row 1 into row 3: the rest of row 1, all of row 2, the start of row 3.
  t.press(t.at(0, 0, 6));
  t.drag_to(t.at(1, 0, 3));
  t.drag_to(t.at(2, 0, 5));
  t.release(t.at(2, 0, 5));
  ASSERT_TRUE(t.console.selection);
  EXPECT_EQ(t.console.selection->anchor.row_id, t.ids[0]);
  EXPECT_EQ(t.console.selection->anchor.offset, 6u);
  EXPECT_EQ(t.console.selection->focus.row_id, t.ids[2]);
  EXPECT_EQ(t.console.selection->focus.offset, 5u);
  EXPECT_EQ(t.copy(), "beta gamma\nsecond row\nthird");

  // Shift-press extends the selection from its anchor; a plain press starts a new one.
  t.press(t.at(1, 0, 7), true);
  t.release(t.at(1, 0, 7));
  EXPECT_EQ(t.console.selection->anchor.offset, 6u);
  EXPECT_EQ(t.console.selection->focus.row_id, t.ids[1]);
  EXPECT_EQ(t.copy(), "beta gamma\nsecond ");
  t.press(t.at(2, 0, 0));
  t.release(t.at(2, 0, 0));
  EXPECT_EQ(t.console.selection->anchor.row_id, t.ids[2]);
  EXPECT_EQ(t.console.selection->anchor, t.console.selection->focus);

  // A press on a row's header puts the point at the row's start: dragging from the header
  // of row 2 to the middle of row 3 takes all of row 2.
  t.press(t.header(1));
  t.drag_to(t.at(2, 0, 5));
  t.release(t.at(2, 0, 5));
  EXPECT_EQ(t.copy(), "second row\nthird");
}

TEST(TranscriptView, ShiftPressWithoutASelectionStartsOne) {
  Transcript t;
  t.ids.push_back(push_console_row(t.console, "Codex 1", "only row", Author::Agent, Severity::Neutral));
  for (int i = 0; i < 3; ++i) t.frame();
  t.press(t.at(0, 0, 5), true);
  t.release(t.at(0, 0, 5));
  ASSERT_TRUE(t.console.selection);
  EXPECT_EQ(t.console.selection->anchor.offset, 5u);
  EXPECT_EQ(t.console.selection->focus.offset, 5u);
}

TEST(TranscriptView, ClickingAToolRowsHeaderFlipsItsExpansionAndATextRowsDoesNot) {
  Transcript t;
  t.ids.push_back(push_console_row(t.console, "Codex 1", "plain text", Author::Agent, Severity::Neutral));
  ProviderEvent start;
  start.turn = 1;
  start.payload = ToolStartedEvent{"t1", "Read file", "read"};
  apply_console_event(t.console, start);
  for (int i = 0; i < 3; ++i) t.frame();
  std::size_t tool = 0;
  for (std::size_t i = 0; i < t.console.rows.size(); ++i)
    if (t.console.rows[i].panel == Panel::Tool) tool = i;
  ASSERT_NE(tool, 0u);
  const std::string id = t.console.rows[tool].id;
  auto click = [&](ImVec2 p) {
    t.press(p);
    t.release(p);
  };
  click(t.header(tool));
  EXPECT_TRUE(t.console.expanded_rows.contains(id));
  click(t.header(tool));
  EXPECT_FALSE(t.console.expanded_rows.contains(id));
  click(t.header(0));
  EXPECT_FALSE(t.console.expanded_rows.contains(t.console.rows[0].id));
}

TEST(TranscriptView, EnterOnTheFocusedCopyButtonCopiesTheMessage) {
  Transcript t;
  t.console.layout = ConsoleLayout::Assistant;
  t.ids.push_back(push_console_row(t.console, "Codex 1", "The whole message, every word.", Author::Agent,
                                   Severity::Neutral));
  for (int i = 0; i < 3; ++i) t.frame();
  ImGuiWindow* region = t.region();
  ASSERT_NE(region, nullptr);
  // The button's identifier in the transcript region's scope.
  ImGuiID seed = ImHashStr("assistant-copy-row", 0, region->ID);
  const int console_id = static_cast<int>(t.console.console_id);
  seed = ImHashData(&console_id, sizeof console_id, seed);
  const ImGuiID copy = ImHashStr(t.ids[0].c_str(), 0, seed);
  for (const int key : {ImGuiKey_Enter, ImGuiKey_Space}) {
    ImGui::SetClipboardText("");
    ImGui::FocusWindow(region);
    ImGui::SetFocusID(copy, region);
    ImGui::GetCurrentContext()->NavDisableHighlight = false;
    t.frame();
    t.f.key(key, true);
    t.frame();
    t.f.key(key, false);
    t.frame();
    EXPECT_STREQ(ImGui::GetClipboardText(), "The whole message, every word.") << key;
  }
}

TEST(TranscriptView, TheAgentBadgeShowsTheProvidersLogoOrItsInitials) {
  const std::vector<std::pair<std::string, std::string>> initials = {
      {"OpenCode", "Op"}, {"Codex", "Co"}, {"codex", "Co"}, {"Kiro", "Ki"}, {"--", "AI"},
      {"", "AI"},         {"X", "x"},     {"9Lives", "9l"}};
  for (const auto& [provider, expected] : initials) EXPECT_EQ(author_initials(provider), expected) << provider;

  // With a logo file, the badge is the logo's texture.
  const auto root = std::filesystem::temp_directory_path() / ("kestrane-badge-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "local" / "provider-logos");
  const std::vector<std::uint8_t> white(4 * 4 * 4, 255);
  ASSERT_TRUE(stbi_write_png((root / "local" / "provider-logos" / "opencode.png").c_str(), 4, 4, 4, white.data(), 16));
  Transcript t;
  ui::configure_provider_logos({root / "local", root / "src"});
  const ImTextureID logo = ImTextureID(std::uintptr_t(0x77));
  ui::set_texture_uploader([&](const ui::RgbaImage&, std::string_view) { return logo; });
  t.console.provider = "OpenCode";
  push_console_row(t.console, "OpenCode 2", "hello", Author::Agent, Severity::Neutral);
  for (int i = 0; i < 3; ++i) t.frame();
  bool drawn = false;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i)
    for (const ImDrawCmd& cmd : data->CmdLists[i]->CmdBuffer) drawn = drawn || cmd.TextureId == logo;
  EXPECT_TRUE(drawn);
  ui::set_texture_uploader(nullptr);
  ui::configure_provider_logos({std::nullopt, "."});
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kestrane::console
