// Tool-activity grouping and the row measure pass: folds repeated calls of the
// application's own agent tools and the provider's exec and wait functions into one row
// per turn and title, decides how many lines every row occupies, builds the rows' vertical
// offsets and the widest row, and makes the wrapped layout of the rows on screen. Headless:
// glyph widths and text layout come through TextMetrics, which the view implements with
// the GUI toolkit and tests implement with fixed widths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"

namespace kestrane::console {

enum class RowFont : std::uint8_t { Proportional, Monospace };

class TextMetrics {
public:
    virtual ~TextMetrics() = default;
    // Width of one glyph ("n" or "M") in the font at size.
    virtual float glyph_width(RowFont font, float size, char glyph) const = 0;
    // Which glyphs the widths come from, changing whenever they change (the window's fonts
    // gain every character the faces cover a moment after the first frame): rows measured
    // and wrapped with other glyphs are measured and wrapped again, as after a resize.
    virtual std::uint64_t glyphs() const { return 0; }
    // Cuts text into the visual lines it occupies at width (hard line breaks always start
    // a line): `segments` the lines' texts and `starts` the character offset of each in
    // text (every line feed counts as one character); both at least one entry, equally long.
    virtual void wrap(RowFont font, float size, std::string_view text, float width,
                      std::vector<std::shared_ptr<const std::string>>& segments,
                      std::vector<std::size_t>& starts) const = 0;
    // Lays text out into `layout` as wrap does and records what it covers. A layout kept
    // from a shorter text that this one begins with (its `bytes` of it, same font, size
    // and width) may be continued rather than made again; this one makes it again.
    virtual void lay_out(RowFont font, float size, std::string_view text, float width, WrappedLayout& layout) const;
};

bool is_tool_activity_row(const ConsoleEntry& row);
float pixels_per_line(ConsoleLayout layout);
RowFont row_font(Panel panel);
float row_font_size(ConsoleLayout layout, Panel panel);

// Rows (inclusive) whose layout may be built in this pass.
using RowRange = std::pair<std::size_t, std::size_t>;

// True when a row's line counts changed.
bool measure_console_rows(ConversationConsole& console, const TextMetrics& metrics, float wrap_width,
                          std::optional<RowRange> realise = std::nullopt);

std::size_t visible_output_lines(const ConversationConsole& console, const ConsoleEntry& row, std::size_t lines);
std::string row_group_label(const ConsoleEntry& row);

// The first and last row index touched by the viewport [top, bottom].
RowRange visible_row_range(const ConversationConsole& console, float top, float bottom);

}  // namespace kestrane::console
