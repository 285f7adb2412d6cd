// The console's views: the toolbar (layout chooser and the wrap, find, copy and live
// chips), the find bar, and the transcript view with its three layouts ("Console",
// "Chat", "Assistant"), virtualised rows, pointer selection across rows, expansion of
// tool rows and the copy and escape keys. They change only the console's view state,
// never its rows, so local and remote consoles behave alike.
#pragma once

#include <optional>
#include <string>

#include "console/console.h"
#include "console/measure.h"
#include "ui/interact.h"

namespace kestrane::console {

// Glyph widths and wrapping from the loaded fonts.
class ImGuiTextMetrics final : public TextMetrics {
public:
    float glyph_width(RowFont font, float size, char glyph) const override;
    std::vector<std::size_t> wrap(RowFont font, float size, std::string_view text, float width) const override;
};

void show_console_toolbar(ConversationConsole& console);
// Draws the find bar; a match sets scroll_to_row.
void draw_find_bar(ConversationConsole& console, std::optional<std::size_t>& scroll_to_row);
// The transcript fills available_height of the current region.
void show_console_transcript(ConversationConsole& console, float available_height);
ui::Response show_transcript_rows(ConversationConsole& console, float viewport_top, float viewport_bottom,
                                  float wrap_width, float char_width);
void focus_transcript(const ConversationConsole& console);

// The console's widget ids.
ImGuiID transcript_id(const ConversationConsole& console);
ImGuiID composer_id(const ConversationConsole& console);

}  // namespace kestrane::console
