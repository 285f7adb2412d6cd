// The transcript rows drawn headless with the real fonts (DejaVu, the atlas built without
// a renderer): line wrapping into segments and starts, wrapping again once the full atlas
// is in, the layout chooser, selection by dragging across rows and copying it,
// Shift-extend, expansion of tool rows, the copy button of the "Assistant" layout and the
// provider badge.
#include <gtest/gtest.h>
#include <SDL2/SDL_keycode.h>

#include <stb/stb_image_write.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>

#include "console/console_view.h"
#include "console/console_sync.h"
#include "console/events.h"
#include "console/measure.h"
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

std::vector<std::string> texts_of(const WrappedLayout& layout) {
  std::vector<std::string> out;
  for (const auto& s : layout.segments) out.push_back(*s);
  return out;
}

// How many leading lines of `before` the layout still holds as the very same strings.
std::size_t lines_kept(const std::vector<std::shared_ptr<const std::string>>& before, const WrappedLayout& after) {
  std::size_t n = 0;
  while (n < before.size() && n < after.segments.size() && before[n] == after.segments[n]) ++n;
  return n;
}

// A layout of a text continued over the text grown from it gives exactly the lines and
// starts of wrapping the grown text whole, and keeps the lines before the kept text's
// last visual line (or none, where the line is cut again or the width or font changed).
TEST(TranscriptWrap, ContinuingTheLayoutOfAGrownTextMatchesWrappingItWhole) {
  ImGuiFixture f(ImVec2(800, 600), true);
  enum Kept { AllButLast, All, FromItsLine, None };
  struct Case {
    const char* name;
    std::string before, after;
    float width = 120, after_width = 120;
    RowFont after_font = RowFont::Proportional;
    Kept kept = AllButLast;
  };
  const std::string prose = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
  const Case cases[] = {
      {"inside a word", prose + " lamb", prose + " lambda mu nu xi omicron pi rho"},
      {"after a space", prose + " ", prose + " lambda mu nu xi omicron"},
      {"after spaces at a break", prose + "      ", prose + "         lambda mu"},
      {"a word that moves the last break", prose + " l", prose + " lllllllllllllllllllll mu"},
      {"one character", prose, prose + "s"},
      {"nothing", prose, prose},
      {"newlines", prose + "\nalpha be", prose + "\nalpha beta gamma\n\ndelta epsilon zeta\n"},
      {"after a line's end", prose + "\n", prose + "\nnext line of it\n\n"},
      {"after an empty line", prose + "\n\n", prose + "\n\n\nx"},
      {"from empty", "", "alpha beta gamma delta", 120, 120, RowFont::Proportional, None},
      {"multibyte", prose + " caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 \xC3\xBC", 
       prose + " caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 \xC3\xBC" "ber stra\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
       "\xF0\x9F\x98\x80 \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"an overlong word", prose + " short " + std::string(10, 'W'), prose + " short " + std::string(70, 'W') + " tail"},
      {"carriage returns", prose + " 10%\rprogress", prose + " 10%\rprogress 20%\rprogress 30% done"},
      // Narrower than a glyph: rows overflow, so the line is cut anywhere, and cut again
      // from its start when it grows.
      {"cut anywhere", "ab cd", "ab cdef gh", 4, 4, RowFont::Proportional, FromItsLine},
      {"cut anywhere, then a new line", "ab\ncd", "ab\ncdef\ngh", 4, 4, RowFont::Proportional, FromItsLine},
      {"a width change", prose + " lamb", prose + " lambda mu nu", 120, 90, RowFont::Proportional, None},
      {"a font change", prose + " lamb", prose + " lambda mu nu", 120, 120, RowFont::Monospace, None},
      {"infinite width", "one two\nthree", "one two\nthree four", std::numeric_limits<float>::infinity(),
       std::numeric_limits<float>::infinity(), RowFont::Proportional, FromItsLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrappedLayout layout;
    lay_out_console_text(RowFont::Proportional, 14.5f, c.before, c.width, layout);
    ASSERT_EQ(layout.bytes, c.before.size());
    const Wrapped whole_before = wrapped(c.before, c.width);
    ASSERT_EQ(texts_of(layout), whole_before.segments);
    ASSERT_EQ(layout.line_starts, whole_before.starts);
    const auto before_lines = layout.segments;
    const std::size_t line_segment = layout.last_line_segment;

    const float size = c.after_font == RowFont::Proportional ? 14.5f : 13.0f;
    lay_out_console_text(c.after_font, size, c.after, c.after_width, layout);
    const Wrapped whole = wrapped(c.after, c.after_width, c.after_font, size);
    EXPECT_EQ(texts_of(layout), whole.segments);
    EXPECT_EQ(layout.line_starts, whole.starts);
    EXPECT_EQ(layout.bytes, c.after.size());

    const std::size_t kept = lines_kept(before_lines, layout);
    switch (c.kept) {
      case AllButLast:
        EXPECT_GE(kept, before_lines.size() - 1);
        EXPECT_GE(before_lines.size(), c.before.find('\n') == std::string::npos ? 3u : 2u) << "a case that wraps";
        break;
      case All: EXPECT_EQ(kept, before_lines.size()); break;
      case FromItsLine: EXPECT_EQ(kept, line_segment); break;
      case None: EXPECT_EQ(kept, 0u); break;
    }
  }
}

// A row's layout follows its text through the console's changes: pure growth continues
// the layout, anything else (a replaced text, an edit, another width or layout) lays it
// out again, and every time it equals wrapping the row's whole text.
TEST(TranscriptWrap, AGrowingRowIsLaidOutAsItsWholeTextWouldBe) {
  ImGuiFixture f(ImVec2(800, 600), true);
  const ImGuiTextMetrics metrics;
  ConversationConsole console = new_conversation_console();
  ConsoleEntry entry;
  entry.id = "answer";
  entry.panel = Panel::Text;
  entry.author = Author::Agent;
  entry.order_key = RowKey{0, 1, 1, 1};
  replace_row_output(entry, "");
  insert_console_row_sorted(console, std::move(entry));
  float width = 160;
  auto measure = [&] {
    bump(console.revision);
    measure_console_rows(console, metrics, width, RowRange{0, 0});
    const ConsoleEntry& row = console.rows[0];
    const bool assistant = console.layout == ConsoleLayout::Assistant;
    const Wrapped whole = wrapped(row.text, width, RowFont::Proportional, assistant ? 16.0f : 14.5f);
    EXPECT_TRUE(row.layout().valid);
    EXPECT_EQ(texts_of(row.layout()), whole.segments);
    EXPECT_EQ(row.layout().line_starts, whole.starts);
    EXPECT_EQ(row.visible_lines, whole.segments.size());
    return row.layout().segments;
  };
  measure();
  std::string streamed;
  for (int i = 0; i < 40; ++i) {
    const std::string delta = i % 7 == 6 ? "\n\n" : "word" + std::to_string(i) + (i % 3 ? " " : "s, ");
    streamed += delta;
    append_row_output(console, 0, delta);
    SCOPED_TRACE(streamed);
    measure();
  }
  // Only growth: the lines before the last one stay the same strings.
  const auto grown = measure();
  append_row_output(console, 0, " and more");
  const auto more = measure();
  EXPECT_GE(lines_kept(grown, console.rows[0].layout()), grown.size() - 1);
  {
    SCOPED_TRACE("the final text, the streamed one extended");
    replace_row_output(console, 0, streamed + " and more, finally.");
    measure();
    EXPECT_GE(lines_kept(more, console.rows[0].layout()), more.size() - 1);
  }
  {
    SCOPED_TRACE("an edit inside the text, no longer than before");
    std::string edited = std::string(console.rows[0].text);
    edited[2] = 'X';
    edited.resize(edited.size() - 3);
    const auto kept = console.rows[0].layout().segments;
    replace_row_output(console, 0, edited + "ly.");
    measure();
    EXPECT_EQ(lines_kept(kept, console.rows[0].layout()), 0u);
  }
  {
    SCOPED_TRACE("a replaced text whose start differs");
    replace_row_output(console, 0, "Z" + std::string(console.rows[0].text) + " tail");
    measure();
  }
  {
    SCOPED_TRACE("another width, then growth");
    width = 110;
    measure();
    append_row_output(console, 0, " grows again");
    measure();
  }
  {
    SCOPED_TRACE("another layout, another font size");
    console.layout = ConsoleLayout::Assistant;
    append_row_output(console, 0, " in assistant");
    measure();
  }
  {
    SCOPED_TRACE("a remote row read again after it grew");
    ConsoleEntry again = console.rows[0];
    replace_row_output(again, std::string(console.rows[0].text) + " over the wire");
    ConsoleEntry fresh;
    fresh.id = "answer";
    fresh.panel = Panel::Text;
    fresh.author = Author::Agent;
    fresh.order_key = RowKey{0, 1, 1, 1};
    replace_row_output(fresh, std::string(again.text));
    const auto before = console.rows[0].layout().segments;
    keep_layout_of_start(fresh, console.rows[0]);
    ASSERT_TRUE(fresh.has_layout());
    EXPECT_FALSE(fresh.layout().valid);
    console.rows[0] = std::move(fresh);
    measure();
    EXPECT_GE(lines_kept(before, console.rows[0].layout()), before.size() - 1);
    ConsoleEntry other;
    replace_row_output(other, "something else entirely");
    keep_layout_of_start(other, console.rows[0]);
    EXPECT_FALSE(other.has_layout());
  }
}

// Every row's visual lines and the rows' offsets, as the view last laid them out.
struct Laid {
  std::vector<std::vector<std::string>> lines;
  std::vector<std::vector<std::size_t>> starts;
  std::vector<float> offsets;
};
Laid laid_out(const ConversationConsole& console) {
  Laid out;
  for (const auto& row : console.rows) {
    out.lines.push_back(row.has_layout() ? texts_of(row.layout()) : std::vector<std::string>{});
    out.starts.push_back(row.has_layout() ? row.layout().line_starts : std::vector<std::size_t>{});
  }
  out.offsets = console.row_offsets;
  return out;
}

// A transcript restored before the window's fonts hold every character the faces cover
// is measured and wrapped with the fallback glyph in place of its box drawing, "€" and
// "ș". Once the full atlas is in, the next frame wraps it again: its lines and offsets are
// those a resize gives, and no frame draws the lines cut with the fallback glyph.
TEST(TranscriptView, ARestoredTranscriptWrapsWithTheFullAtlasAsAfterAResize) {
  ImGuiFixture f(ImVec2(620, 400), true);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ASSERT_EQ(ui::font_for(ui::FontFamily::Proportional, 14.5f)->FindGlyphNoFallback(0x251C), nullptr);
  ConversationConsole console = new_conversation_console();
  std::string tree;
  for (int i = 0; i < 14; ++i) tree += "\u251c\u2500\u2500 \u20ac \u0219 item" + std::to_string(i) + " ";
  push_console_row(console, "agent", tree + "\n\u2514\u2500\u2500 done", Author::Agent, Severity::Neutral);
  push_console_row(console, "you", "and the totals in \u20ac, \u0219", Author::User, Severity::Neutral);
  ProviderEvent start;
  start.turn = 1;
  start.payload = ToolStartedEvent{"c1", "tree", "commandExecution"};
  apply_console_event(console, start);
  ProviderEvent out;
  out.turn = 1;
  out.payload = CommandOutputEvent{"c1", tree + "\n" + tree + "\n"};
  apply_console_event(console, out);
  auto draw = [&] { show_console_transcript(console, 380); };
  for (int i = 0; i < 2; ++i) f.frame(draw);
  const Laid with_fallbacks = laid_out(console);

  auto reported = std::make_shared<std::promise<void>>();
  std::future<void> built = reported->get_future();
  ASSERT_TRUE(ui::start_full_atlas([reported] { reported->set_value(); }));
  ASSERT_EQ(built.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_TRUE(ui::take_full_atlas(atlas));
  // The frame after the swap draws lines cut with the full atlas's glyphs.
  f.frame(draw);
  const Laid after_swap = laid_out(console);
  for (const auto& row : console.rows) {
    if (row.visible_lines == 0) continue;
    EXPECT_EQ(row.layout().glyphs, ui::atlas_generation()) << row.id;
  }
  ui::hand_back_start_atlas(atlas);
  ui::stop_full_atlas();

  // A resize lays every row out again at another width, then at this one.
  ImGui::GetIO().DisplaySize = ImVec2(480, 400);
  f.frame(draw);
  ImGui::GetIO().DisplaySize = ImVec2(620, 400);
  f.frame(draw);
  const Laid resized = laid_out(console);
  EXPECT_EQ(after_swap.lines, resized.lines);
  EXPECT_EQ(after_swap.starts, resized.starts);
  EXPECT_EQ(after_swap.offsets, resized.offsets);
  // The fallback glyph's advance had cut the agent's line elsewhere.
  EXPECT_NE(with_fallbacks.lines[0], resized.lines[0]);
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
