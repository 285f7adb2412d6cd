#include "console/measure.h"

#include "text/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

namespace kestrane::console {

bool is_tool_activity_row(const ConsoleEntry& row) {
    if (row.panel != Panel::Tool && row.panel != Panel::Command) return false;
    return row.title.find("kestrane_") != std::string::npos || row.title.find("functions.exec") != std::string::npos ||
           row.title.find("functions.wait") != std::string::npos;
}

float pixels_per_line(ConsoleLayout layout) { return layout == ConsoleLayout::Assistant ? 24.0f : 18.0f; }

RowFont row_font(Panel panel) { return panel == Panel::Text ? RowFont::Proportional : RowFont::Monospace; }

float row_font_size(ConsoleLayout layout, Panel panel) {
    if (panel != Panel::Text) return 13.0f;
    return layout == ConsoleLayout::Assistant ? 16.0f : 14.5f;
}

std::size_t visible_output_lines(const ConversationConsole& console, const ConsoleEntry& row, std::size_t n) {
    if (row.panel == Panel::Text) return n;
    bool expanded = console.expanded_rows.contains(row.id);
    if (is_tool_activity_row(row) && !expanded) return 0;
    if (n <= 12) return n;
    if (expanded) return n;
    return row.severity == Severity::Bad ? 12 : 0;
}

std::string row_group_label(const ConsoleEntry& row) {
    if (row.group_size < 2) return row.title;
    std::string out = row.title + " \xC3\x97" + std::to_string(row.group_size);
    if (row.group_failures > 0) out += " \xC2\xB7 " + std::to_string(row.group_failures) + " failed";
    return out;
}

void TextMetrics::lay_out(RowFont font, float size, std::string_view text, float width, WrappedLayout& layout) const {
    wrap(font, size, text, width, layout.segments, layout.line_starts);
    layout.bytes = text.size();
    // Nothing to continue from: the next layout is made whole again.
    layout.last_line_byte = 0;
    layout.last_line_segment = 0;
    layout.last_line_anywhere = true;
}

namespace {

// What a full pass depends on besides the rows themselves (whose every change raises the
// console's revision): the glyphs, the width, the layout and which rows are expanded.
MeasureKey measure_key(const ConversationConsole& console, const TextMetrics& metrics, float wrap_width) {
    MeasureKey key;
    key.revision = console.revision;
    key.glyphs = metrics.glyphs();
    std::memcpy(&key.width_bits, &wrap_width, sizeof wrap_width);
    key.layout = console.layout;
    std::size_t h = console.expanded_rows.size();
    for (const auto& id : console.expanded_rows) h = h * 1'000'003u ^ std::hash<std::string>{}(id);
    key.expanded = h;
    return key;
}

// Rows this far outside the realised range keep their line count but let their wrapped
// lines go, so scrolling through a long console does not keep a copy of all its text.
constexpr std::size_t kRealiseMargin = 64;

}  // namespace

bool measure_console_rows(ConversationConsole& console, const TextMetrics& metrics, float wrap_width,
                          std::optional<RowRange> realise) {
    auto& rows = console.rows;
    const MeasureKey key = measure_key(console, metrics, wrap_width);
    // An unchanged console was measured in full already: only the rows to realise that
    // are not laid out yet need work (a view measures several times a frame).
    const bool full = !console.measured || *console.measured != key;
    // Rows taken over unchanged keep their counts when nothing else the pass depends on
    // moved; their grouping is made again (a row's neighbours may have gone), and a row
    // whose grouping changed is counted again.
    const bool kept_counts = full && console.measure_kept_rows && console.measured &&
                             console.measured->glyphs == key.glyphs && console.measured->width_bits == key.width_bits &&
                             console.measured->layout == key.layout && console.measured->expanded == key.expanded;
    console.measure_kept_rows = false;

    if (full) {
        // Grouping.
        std::map<std::tuple<std::uint64_t, std::uint64_t, std::string_view>, std::size_t> groups;
        std::vector<bool> was_grouped;
        if (kept_counts) {
            was_grouped.reserve(rows.size());
            for (const auto& row : rows) was_grouped.push_back(row.grouped);
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto& row = rows[i];
            row.group_size = 1;
            row.group_failures = row.severity == Severity::Bad ? 1 : 0;
            row.grouped = false;
            if (!is_tool_activity_row(row)) continue;
            std::uint64_t group = row.turn ? *row.turn : row.order_key.anchor;
            auto [it, inserted] = groups.try_emplace({row.epoch, group, std::string_view(row.title)}, i);
            if (inserted) continue;
            auto& head = rows[it->second];
            bump(head.group_size);
            if (row.severity == Severity::Bad) bump(head.group_failures);
            if (!console.expanded_rows.contains(head.id)) row.grouped = true;
        }
        for (std::size_t i = 0; i < was_grouped.size(); ++i)
            if (rows[i].grouped != was_grouped[i]) rows[i].measured = false;
    }

    // Measuring.
    const bool assistant = console.layout == ConsoleLayout::Assistant;
    const float per_line = pixels_per_line(console.layout);
    bool changed = false;
    auto measure_row = [&](std::size_t i) {
        auto& row = rows[i];
        const bool to_realise = realise && i >= realise->first && i <= realise->second;
        if (kept_counts && row.measured && !to_realise) return;
        row.measured = true;
        const std::size_t old_lines = row.lines;
        const std::size_t old_visible = row.visible_lines;
        if (row.grouped) {
            row.lines = row.visible_lines = 0;
            return;
        }
        if (assistant) {
            bool hidden = row.panel != Panel::Text ||
                          (row.author == Author::Local && row.severity == Severity::Ok && row.name == "turn");
            if (hidden) {
                row.lines = row.visible_lines = 0;
                return;
            }
        } else if (is_tool_activity_row(row) && !console.expanded_rows.contains(row.id)) {
            row.lines = 1;
            row.visible_lines = 0;
            if (row.lines != old_lines) changed = true;
            return;
        }
        float width = wrap_width;
        if (assistant && row.author == Author::User) width = std::max(wrap_width * 0.86f, 36.0f);
        const RowFont font = row_font(row.panel);
        const float size = row_font_size(console.layout, row.panel);
        std::size_t count = 0;
        const WrappedLayout& layout = row.layout();
        // Lines cut with other glyphs (the start's fallback glyph where the row's characters
        // now draw as themselves) are counted as an unmeasured row's and cut again once the
        // row is realised: the view never draws them.
        const bool current = layout.valid && layout.width == width && layout.glyphs == key.glyphs;
        bool cached = current;
        // A row whose wrapped lines were let go is laid out again once it is realised.
        if (cached && to_realise && layout.segments.empty()) cached = false;
        if (cached) {
            count = layout.line_starts.size();
        } else if (current) {
            count = layout.line_starts.size();
        } else if (std::isfinite(width)) {
            float glyph = std::max(metrics.glyph_width(font, size, row.panel == Panel::Text ? 'n' : 'M'), 1.0f);
            auto per = static_cast<std::size_t>(std::floor(width / glyph));
            per = std::max<std::size_t>(per, 1);
            // Most lines fit in one row: those skip the division (every row of a long
            // console is counted again on each full pass).
            for (std::size_t chars : row.line_chars) count += chars <= per ? 1 : (chars - 1) / per + 1;
        } else {
            count = row.line_chars.size();
        }
        std::size_t visible = visible_output_lines(console, row, count);
        if (!cached && to_realise && visible > 0) {
            WrappedLayout& made = row.edit_layout();
            metrics.lay_out(font, size, row.text, width, made);
            if (made.line_starts.empty()) {
                made.line_starts.push_back(0);
                made.segments.assign(1, std::make_shared<const std::string>());
                made.bytes = 0;
            }
            made.width = width;
            made.size = size;
            made.font = static_cast<std::uint8_t>(font);
            made.glyphs = key.glyphs;
            made.valid = true;
            made.ready = true;
            visible = visible_output_lines(console, row, made.line_starts.size());
        }
        row.visible_lines = static_cast<std::uint32_t>(visible);
        row.lines = static_cast<std::uint32_t>((assistant ? 2 : 1) + visible);
        if (row.lines != old_lines || row.visible_lines != old_visible) changed = true;
    };

    if (full) {
        std::size_t widest = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            measure_row(i);
            const auto& row = rows[i];
            if (!row.grouped)
                widest = std::max({widest, std::size_t{row.longest_line}, text::utf8_chars(row.title) + text::utf8_chars(row.name) + 12});
        }
        console.longest_line_chars = widest;
    } else if (realise) {
        for (std::size_t i = realise->first; i <= realise->second && i < rows.size(); ++i) measure_row(i);
    }
    if (full || changed) {
        console.row_offsets.assign(1, 0.0f);
        console.row_offsets.reserve(rows.size() + 1);
        float y = 0;
        for (const auto& row : rows) {
            y += static_cast<float>(row.lines) * per_line;
            console.row_offsets.push_back(y);
        }
    }
    if (realise) {
        // The previous range counts too: a view realises the anchor row and the rows on
        // screen in turn, and neither may undo the other's work.
        const RowRange previous = console.last_realised.value_or(*realise);
        auto near = [&](std::size_t i, const RowRange& r) {
            return i + kRealiseMargin >= r.first && i <= r.second + kRealiseMargin;
        };
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (near(i, *realise) || near(i, previous)) continue;
            if (rows[i].has_layout() && !rows[i].layout().segments.empty()) {
                WrappedLayout& layout = rows[i].edit_layout();
                layout.segments.clear();
                layout.segments.shrink_to_fit();
            }
        }
    }
    if (realise) console.last_realised = *realise;
    console.measured = key;
    return changed;
}

RowRange visible_row_range(const ConversationConsole& console, float top, float bottom) {
    const std::size_t n = console.rows.size();
    if (n == 0 || console.row_offsets.empty()) return {0, 0};
    auto index_for = [&](float y) {
        auto count = static_cast<std::size_t>(
            std::upper_bound(console.row_offsets.begin(), console.row_offsets.end(), y) - console.row_offsets.begin());
        std::size_t i = count == 0 ? 0 : count - 1;
        return std::min(i, n - 1);
    };
    std::size_t first = index_for(std::max(top, 0.0f));
    std::size_t last = std::max(index_for(std::max(bottom, 0.0f)), first);
    return {first, last};
}

}  // namespace kestrane::console
