// The rows of the side-by-side diff table, parsed from the text of a selected file: git's
// unified diffs (hunks paired line by line, with their numbers in the old and the new
// file), the preview of an untracked file (every line added), and everything else as
// whole lines across both columns. Pure: the view caches the rows per text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrane::git {

// One side of one line of the table.
struct DiffCell {
    std::string content;      // the line without its marker (" ", "+", "-")
    std::uint64_t number = 0;  // in the old file (left) or the new file (right)
    bool changed = false;     // removed or added (every line of an untracked file)
    bool operator==(const DiffCell&) const = default;
};

// A row of two cells, at least one of them present.
struct DiffPair {
    std::optional<DiffCell> left;
    std::optional<DiffCell> right;
    bool operator==(const DiffPair&) const = default;
};

// A whole line outside a hunk's body: headers, labels, notes, the reader's own texts.
struct DiffMeta {
    std::string line;
    bool operator==(const DiffMeta&) const = default;
};

using DiffRow = std::variant<DiffPair, DiffMeta>;

// The lines of a text: cut after every line feed, a line's final line feed (and a
// carriage return before it) removed; a final line feed gives no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// The start line of one range word of a hunk header ("-12,5" gives 12, "+14" gives 14):
// the first character dropped, what stands before the first "," read as an unsigned
// 64-bit decimal (a leading "+" allowed); none for anything else.
std::optional<std::uint64_t> parse_hunk_start(std::string_view word);

std::vector<DiffRow> parse_diff_rows(std::string_view text);

}  // namespace kestrane::git
