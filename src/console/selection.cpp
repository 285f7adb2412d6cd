/*
 * Works on the text of the console's rows: copying a selection, stepping through search matches,
 * and holding the scroll position while lines are wrapped anew. Selection ends and the scroll
 * anchor name a row by its id and a place in it by a character offset, so both survive changes in
 * row order and line width. capture_scroll_anchor turns the scroll offset into such an anchor
 * under the current layout, and resolve_scroll_anchor turns it back under the layout that holds
 * then.
 */
#include "console/selection.h"

#include <algorithm>
#include <cmath>

#include "text/utf8.h"

namespace kestrane::console {

namespace {

// Covers basic Latin, Latin-1, Latin Extended-A, Greek and Cyrillic capitals, one code point to
// one. Anything else comes back unchanged.
char32_t lower_code_point(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    // 0xD7 is the multiplication sign, which has no lower case although it lies among the
    // capitals.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x178) {
        // Capitals in this block are mostly even, with the small letter next: 0x100 gives 0x101.
        // In these two ranges they are odd: 0x141 gives 0x142, and 0x142 stays.
        bool odd_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (odd_lower) return (c % 2 == 1) ? c + 1 : c;
        return (c % 2 == 0) ? c + 1 : c;
    }
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

}  // namespace

std::string lower_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const text::CodePoint c = text::decode_code_point(text, i);
        // Bytes that are not UTF-8 are kept as they are.
        if (c.valid)
            text::append_utf8(out, lower_code_point(c.value));
        else
            out.append(text.substr(i, c.length));
        i += c.length;
    }
    return out;
}

std::optional<OrderedSelection> order_selection(const ConversationConsole& console) {
    if (!console.selection) return std::nullopt;
    auto a = find_row(console, console.selection->anchor.row_id);
    auto f = find_row(console, console.selection->focus.row_id);
    if (!a || !f) return std::nullopt;
    const auto& anchor = console.selection->anchor;
    const auto& focus = console.selection->focus;
    // Within one row the offsets decide, a missing one counting as 0: anchor 9 and focus 4 come
    // back as 4 to 9.
    bool anchor_first = *a < *f || (*a == *f && anchor.offset.value_or(0) <= focus.offset.value_or(0));
    if (anchor_first) return OrderedSelection{*a, anchor.offset, *f, focus.offset};
    return OrderedSelection{*f, focus.offset, *a, anchor.offset};
}

std::string selected_transcript_text(const ConversationConsole& console) {
    auto ordered = order_selection(console);
    if (!ordered) return {};
    std::string out;
    bool first = true;
    std::size_t last = std::min(ordered->end_row, console.rows.empty() ? 0 : console.rows.size() - 1);
    for (std::size_t i = ordered->start_row; i <= last && i < console.rows.size(); ++i) {
        const auto& row = console.rows[i];
        std::size_t from = i == ordered->start_row ? ordered->start_offset.value_or(0) : 0;
        // The end offset is exclusive, and a missing one takes nothing from the last row. With
        // rows "hello" and "world", from offset 2 in the first to 3 in the second, the result is
        // "llo", a line break and "wor".
        std::size_t to = i == ordered->end_row ? ordered->end_offset.value_or(0) : row.text_chars;
        from = std::min<std::size_t>(from, row.text_chars);
        to = std::min<std::size_t>(to, row.text_chars);
        // A row that adds no text adds no line break either.
        if (to <= from) continue;
        std::size_t b0 = text::utf8_byte_offset(row.text, from);
        std::size_t b1 = text::utf8_byte_offset(row.text, to);
        if (!first) out += '\n';
        out.append(row.text, b0, b1 - b0);
        first = false;
    }
    return out;
}

// Offsets past `count` in the named row are pulled back to it. A missing offset stays missing.
void clamp_selection_offsets(ConversationConsole& console, std::string_view row_id, std::size_t count) {
    auto clamp = [&](const std::string& id, std::optional<std::size_t>& offset) {
        if (id == row_id && offset) offset = std::min(*offset, count);
    };
    if (console.selection) {
        clamp(console.selection->anchor.row_id, console.selection->anchor.offset);
        clamp(console.selection->focus.row_id, console.selection->focus.offset);
    }
    if (console.scroll_anchor) clamp(console.scroll_anchor->row_id, console.scroll_anchor->offset);
}

std::optional<std::size_t> find_step(ConversationConsole& console, bool forward) {
    const std::size_t n = console.rows.size();
    if (n == 0 || console.find_query.empty()) return std::nullopt;
    std::string query = lower_text(console.find_query);
    for (std::size_t j = 1; j <= n; ++j) {
        // Starting at j = 1 tries the current match last, after a full turn. Going back from row 0
        // of 5 gives (0 + 5 - 1) % 5 = 4; adding n first keeps the unsigned subtraction from
        // wrapping.
        std::size_t candidate = forward ? (console.find_match + j) % n : (console.find_match + n - (j % n)) % n;
        const auto& row = console.rows[candidate];
        if (lower_text(row.text).find(query) != std::string::npos ||
            lower_text(row.title).find(query) != std::string::npos) {
            console.find_match = candidate;
            console.following = false;
            return candidate;
        }
    }
    return std::nullopt;
}

float line_height(ConsoleLayout layout) { return layout == ConsoleLayout::Assistant ? 24.0f : 18.0f; }

std::size_t header_lines(ConsoleLayout layout, Panel panel) {
    return layout == ConsoleLayout::Assistant && panel != Panel::Text ? 2 : 1;
}

void capture_scroll_anchor(ConversationConsole& console) {
    if (console.rows.empty()) {
        console.scroll_anchor.reset();
        return;
    }
    const float y = console.scroll_offset;
    const float h = line_height(console.layout);
    std::size_t top = 0;
    for (std::size_t i = 0; i < console.rows.size() && i < console.row_offsets.size(); ++i) {
        // The early stop relies on row offsets that never decrease.
        if (console.row_offsets[i] <= y) top = i;
        else break;
    }
    const auto& row = console.rows[top];
    float row_top = top < console.row_offsets.size() ? console.row_offsets[top] : 0.0f;
    float d = y - row_top;
    auto k = static_cast<std::int64_t>(std::floor(d / h));
    // A scroll offset above the first row gives a negative line, which must become 0 before the
    // unsigned cast.
    if (k < 0) k = 0;
    std::size_t headers = header_lines(console.layout, row.panel);
    if (static_cast<std::size_t>(k) < headers) {
        // Inside the header there is no character to hold on to, so the whole distance from the
        // row's top is kept.
        console.scroll_anchor = ScrollAnchor{row.id, std::nullopt, d};
        return;
    }
    std::size_t line = static_cast<std::size_t>(k) - headers;
    const std::size_t laid = row.layout().valid ? row.layout().line_starts.size() : 0;
    std::size_t offset = line < laid ? row.layout().line_starts[line] : row.text_chars;
    console.scroll_anchor = ScrollAnchor{row.id, offset, d - static_cast<float>(k) * h};
}

std::optional<float> resolve_scroll_anchor(const ConversationConsole& console) {
    if (!console.scroll_anchor) return std::nullopt;
    auto index = find_row(console, console.scroll_anchor->row_id);
    if (!index) return std::nullopt;
    float y = *index < console.row_offsets.size() ? console.row_offsets[*index] : 0.0f;
    const auto& row = console.rows[*index];
    if (console.scroll_anchor->offset) {
        std::size_t line = 0;
        const std::size_t laid = row.layout().valid ? row.layout().line_starts.size() : 0;
        for (std::size_t i = 0; i < laid; ++i)
            if (row.layout().line_starts[i] <= *console.scroll_anchor->offset) line = i;
        y += line_height(console.layout) *
             static_cast<float>(line + header_lines(console.layout, row.panel));
    }
    return y + console.scroll_anchor->remainder;
}

}  // namespace kestrane::console
