// Selection, find and scroll anchoring of a console transcript: the ordering of the
// selection's two ends and the text it copies, the clamping of selection offsets after a
// row's text changed, the find bar's search, and the scroll anchor that keeps the same
// text at the top of the view when rows are laid out again. Headless.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"

namespace kestrane::console {

struct OrderedSelection {
    std::size_t start_row = 0;
    std::optional<std::size_t> start_offset;
    std::size_t end_row = 0;
    std::optional<std::size_t> end_offset;
};

std::optional<OrderedSelection> order_selection(const ConversationConsole& console);
std::string selected_transcript_text(const ConversationConsole& console);
void clamp_selection_offsets(ConversationConsole& console, std::string_view row_id, std::size_t count);

// Lower-cases text (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals).
std::string lower_text(std::string_view text);

// One click of "Next" (forward) or "Previous": the matching row index, or nothing when
// the query or the console is empty or no row matches. On a match it moves find_match
// there and stops following; the caller scrolls to the returned row.
std::optional<std::size_t> find_step(ConversationConsole& console, bool forward);

// Line height of the layout for anchoring and measuring: 24 in Assistant, 18 otherwise.
float line_height(ConsoleLayout layout);
std::size_t header_lines(ConsoleLayout layout, Panel panel);

void capture_scroll_anchor(ConversationConsole& console);
std::optional<float> resolve_scroll_anchor(const ConversationConsole& console);

}  // namespace kestrane::console
