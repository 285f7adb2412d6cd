// The console's views: the toolbar (layout chooser and the wrap, find, copy and live
// chips), the find bar, and the transcript view with its three layouts ("Console",
// "Chat", "Assistant"), virtualised rows, pointer selection across rows, expansion of
// tool rows and the copy and escape keys. They change only the console's view state,
// never its rows, so local and remote consoles behave alike.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/measure.h"
#include "ui/cards.h"
#include "ui/interact.h"
#include "ui/theme.h"
#include "ui/window_host.h"

namespace kestrane::console {

// The field ground and the violet accent the console and its composer share.
inline constexpr ui::Color kFieldGround = ui::Color::rgb(6, 6, 7);
inline constexpr ui::Color kViolet = ui::Color::rgb(182, 83, 255);

// Glyph widths and wrapping (wrap_console_text) from the loaded fonts.
class ImGuiTextMetrics final : public TextMetrics {
public:
    float glyph_width(RowFont font, float size, char glyph) const override;
    // The font atlas's generation.
    std::uint64_t glyphs() const override;
    void wrap(RowFont font, float size, std::string_view text, float width,
              std::vector<std::shared_ptr<const std::string>>& segments,
              std::vector<std::size_t>& starts) const override;
    void lay_out(RowFont font, float size, std::string_view text, float width, WrappedLayout& layout) const override;
};

// Cuts a row's text into the visual lines it occupies at `width` points in the font the
// console draws it in, the way the toolkit lays that text out: hard line feeds end lines
// (a final one opens no line; carriage returns stay in their line), a line wraps at word
// boundaries and breaks inside a word only where the word alone is wider than the width,
// and an infinite or NaN width keeps every line whole. `segments` gets the lines' texts,
// `starts` the offset of each in characters of the whole text (a line feed counts as one);
// an empty text gives one empty segment at 0. Needs the loaded fonts.
void wrap_console_text(RowFont font, float size, std::string_view text, float width,
                       std::vector<std::shared_ptr<const std::string>>& segments,
                       std::vector<std::size_t>& starts);

// wrap_console_text into `layout`, recording the bytes it covers. A layout of a shorter
// text that this one begins with (kept by the row when its text only grew), at the same
// font, size and width, is continued from its last visual line, with the same result as
// wrapping the whole text.
void lay_out_console_text(RowFont font, float size, std::string_view text, float width, WrappedLayout& layout);

// The body of the toolbar's layout chooser: "Console", "Chat" and "Assistant" (values 0,
// 1, 2), the current one selected. True when a click changed the value.
bool show_conversation_layout_choices(int& layout);

// The toolbar: the layout chooser, "wrap" (not in the assistant layout), "find", "copy"
// and "live", placed by `row` (a row of its own when none is given), so that what does not
// fit beside the panel's edge goes to the next line. `note` is told each control's name
// ("console-layout", "console-wrap", "console-find", "console-copy", "console-live")
// right after it was drawn, for the window tests.
void show_console_toolbar(ConversationConsole& console, ui::WrapLayout* row = nullptr,
                          const std::function<void(std::string_view)>& note = {});
// Draws the find bar; a match sets scroll_to_row.
void draw_find_bar(ConversationConsole& console, std::optional<std::size_t>& scroll_to_row);
// The transcript fills available_height of the current region.
void show_console_transcript(ConversationConsole& console, float available_height);
// The fewest lines a transcript keeps when the panel around it runs short of room.
inline constexpr int kUsableTranscriptLines = 8;
// The available_height at which show_console_transcript shows `lines` lines of its rows
// below its notice and find bar as they are now.
float transcript_height_for_lines(const ConversationConsole& console, int lines);
// Before the toolkit sees the frame's input: while the transcript holds a selection to
// copy, takes the frame's copy requests (Ctrl+C and the others) for it, so that no text
// field copies or cuts its own selection in the same frame.
void take_console_copy_request(ConversationConsole& console, std::vector<ui::InputEvent>& events);
ui::Response show_transcript_rows(ConversationConsole& console, float viewport_top, float viewport_bottom,
                                  float wrap_width, float char_width);
void focus_transcript(const ConversationConsole& console);

// The console's widget ids; the "Assistant" layout's copy button of a row is identified
// in the transcript region's scope by ("assistant-copy-row", console id, row id).
ImGuiID transcript_id(const ConversationConsole& console);
ImGuiID composer_id(const ConversationConsole& console);
ImGuiID assistant_copy_id(const ConversationConsole& console, const std::string& row);

}  // namespace kestrane::console
