/*
 * Turns the text of a selected file into table rows in one forward pass. Text that starts with the
 * untracked prefix skips diff parsing: what follows its first blank line becomes numbered, added
 * cells. Otherwise a hunk header sets the two line counters, and the lines after it are sorted by
 * their first character. Removed and added lines wait in a buffer that is flushed into paired rows
 * before another kind of row is emitted and at the end of the text, which keeps the rows in the
 * order of the diff.
 */
#include "git/diff_rows.h"

#include <algorithm>
#include <charconv>

#include "git/reader.h"

namespace kestrane::git {
namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Runs of white space count as one separator, so no empty word comes out. The views point into the
// line's own text.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_white(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_white(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The pending cells of a run of removed and added lines, paired by position on flush.
struct Pending {
    // Both lists keep file order and pair by index: two removed lines and one added line give one
    // full row, then a row with only its left cell.
    std::vector<DiffCell> removed, added;
    void flush(std::vector<DiffRow>& rows) {
        const std::size_t n = std::max(removed.size(), added.size());
        for (std::size_t i = 0; i < n; ++i) {
            DiffPair pair;
            if (i < removed.size()) pair.left = std::move(removed[i]);
            if (i < added.size()) pair.right = std::move(added[i]);
            rows.emplace_back(std::move(pair));
        }
        // The cells were moved out; without this the next flush would emit them again as hollow
        // rows.
        removed.clear();
        added.clear();
    }
};

}  // namespace

// The views point into `text`, which must outlive them. "a\r\n\nb" gives "a", "" and "b"; empty
// text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::optional<std::uint64_t> parse_hunk_start(std::string_view word) {
    if (word.empty()) return std::nullopt;
    // The first character is one byte in every header git writes; a word that starts with
    // a multi-byte character is not a range.
    if (word.size() > 1 && (static_cast<unsigned char>(word[1]) & 0xC0) == 0x80) return std::nullopt;
    std::string_view digits = word.substr(1);
    digits = digits.substr(0, digits.find(','));
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first non-digit, so "12x" is caught by the end check, and a number
    // beyond 64 bits by the error code.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::vector<DiffRow> parse_diff_rows(std::string_view text) {
    std::vector<DiffRow> rows;
    if (text.starts_with(git_text::kUntrackedPrefix)) {
        const std::size_t header_end = text.find("\n\n");
        if (header_end == std::string_view::npos) return rows;
        std::uint64_t number = 1;
        for (std::string_view line : split_lines(text.substr(header_end + 2)))
            rows.emplace_back(DiffPair{std::nullopt, DiffCell{std::string(line), number++, true}});
        return rows;
    }

    std::uint64_t old_line = 0, new_line = 0;
    // File headers such as "--- a/x" and "+++ b/x" begin like changed lines; only this flag keeps
    // them whole rows instead of cells.
    bool in_hunk = false;
    Pending pending;
    for (std::string_view line : split_lines(text)) {
        if (line.starts_with("@@ ")) {
            pending.flush(rows);
            const auto w = words(line);
            if (w.size() >= 3) {
                auto old_start = parse_hunk_start(w[1]);
                auto new_start = parse_hunk_start(w[2]);
                if (old_start && new_start) {
                    old_line = *old_start;
                    new_line = *new_start;
                    in_hunk = true;
                }
            }
            rows.emplace_back(DiffMeta{std::string(line)});
            continue;
        }
        if (in_hunk && !line.empty()) {
            const std::string rest(line.substr(1));
            if (line.front() == ' ') {
                pending.flush(rows);
                rows.emplace_back(DiffPair{DiffCell{rest, old_line++, false}, DiffCell{rest, new_line++, false}});
                continue;
            }
            if (line.front() == '+') {
                pending.added.push_back(DiffCell{rest, new_line++, true});
                continue;
            }
            if (line.front() == '-') {
                pending.removed.push_back(DiffCell{rest, old_line++, true});
                continue;
            }
            // The note belongs to the line above it, so waiting cells go out first. The hunk stays
            // open because added lines can still follow.
            if (line.starts_with("\\ No newline")) {
                pending.flush(rows);
                rows.emplace_back(DiffMeta{std::string(line)});
                continue;
            }
        }
        // Whatever else appears, a blank line included, ends the hunk. A blank line itself gives
        // no row.
        pending.flush(rows);
        in_hunk = false;
        if (!line.empty()) rows.emplace_back(DiffMeta{std::string(line)});
    }
    pending.flush(rows);
    return rows;
}

}  // namespace kestrane::git
