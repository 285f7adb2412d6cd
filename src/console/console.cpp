#include "console/console.h"

#include "text/case.h"
#include "text/utf8.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace kestrane::console {

namespace {

std::atomic<std::uint64_t> next_console_id{1};

// Counts bytes added at the end of the text into its line statistics without rescanning
// what was there before: the statistics only ever grow at the last line.
void count_text(ConsoleEntry& entry, std::string_view bytes) {
    if (bytes.empty()) return;
    if (entry.ends_with_newline) {
        entry.line_chars.push_back(0);
        entry.ends_with_newline = false;
    }
    // One pass, eight bytes at a time: a whole row's output arrives at once when a viewer
    // rebuilds it. Characters are the bytes that are not continuation bytes, as
    // text::utf8_chars counts them; each word's line breaks and continuation bytes are
    // found as masks of one bit per byte, and counted with a multiplication.
    // The counts stay in locals and the ended lines in a buffer that reaches the row once
    // per 256 lines: a store into the row's counts may alias its other counts, which made
    // every line break a trip through memory, and a whole text's lines then cost one
    // allocation of their number rather than a doubling from eight.
    LineChars& lines = entry.line_chars;
    std::uint32_t line = static_cast<std::uint32_t>(lines.back());  // the last line's characters
    std::uint32_t added = 0;                                          // characters added to the text
    std::uint32_t longest = entry.longest_line;
    bool back_ended = false;  // the row's last line ended here; `line` counts a later one
    constexpr std::size_t kBuffered = 256;
    std::uint32_t ended[kBuffered];
    std::size_t buffered = 0;
    std::uint32_t run = 0;  // characters of the current line not yet added
    const auto end_line = [&] {
        if (run == 0) return;
        line += run;
        added += run;
        longest = std::max(longest, line);
        run = 0;
    };
    const auto line_break = [&] {
        end_line();
        if (!back_ended) {
            lines.set_back(line);
            back_ended = true;
        } else {
            ended[buffered++] = line;
            if (buffered == kBuffered) {
                lines.append(ended, buffered);
                buffered = 0;
            }
        }
        line = 0;
        ++added;
    };
    constexpr std::uint64_t kTop = 0x8080808080808080ull, kLow = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kNewlines = kOnes * '\n';
    // The bytes whose top bit is set in `mask` (one bit per byte at most).
    const auto count = [](std::uint64_t mask) { return static_cast<std::uint32_t>(((mask >> 7) * kOnes) >> 56); };
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        const std::uint64_t continuations = word & ~(word << 1) & kTop;
        const std::uint64_t x = word ^ kNewlines;  // a zero byte where a line break is
        std::uint64_t breaks = ~(((x & kLow) + kLow) | x | kLow);
        if (breaks == 0) {
            run += 8 - count(continuations);
            continue;
        }
        // Little-endian: byte k of the text is bits 8k to 8k+7 of the word.
        std::uint64_t from = ~std::uint64_t{0};  // the bytes after the last line break taken
        while (breaks != 0) {
            const unsigned at = static_cast<unsigned>(std::countr_zero(breaks)) >> 3;
            const std::uint64_t before = (std::uint64_t{1} << (8 * at)) - 1;
            const std::uint64_t span = before & from;
            run += count(kTop & span) - count(continuations & span);
            line_break();
            from = at == 7 ? 0 : ~((std::uint64_t{1} << (8 * (at + 1))) - 1);
            breaks &= breaks - 1;
        }
        run += count(kTop & from) - count(continuations & from);
    }
    for (; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\n') line_break();
        else run += !text::is_utf8_continuation(byte);
    }
    end_line();
    if (!back_ended) {
        lines.set_back(line);
    } else {
        ended[buffered++] = line;
        lines.append(ended, buffered);
    }
    entry.text_chars += added;
    entry.longest_line = longest;
    if (lines.size() >= 2 && lines.back() == 0) {
        lines.pop_back();
        entry.ends_with_newline = true;
    }
}

// Adds bytes to the end of the text and its statistics.
void extend_text(ConsoleEntry& entry, std::string_view bytes) {
    count_text(entry, bytes);
    entry.text.append(bytes);
}

// The wrapped lines go; a row that had them keeps their room for the next layout (a
// streaming row on screen is laid out again every frame).
void invalidate_layout(ConsoleEntry& entry) {
    if (!entry.has_layout()) return;
    WrappedLayout& layout = entry.edit_layout();
    layout.line_starts.clear();
    layout.segments.clear();
    layout.valid = false;
    layout.ready = false;
    layout.bytes = 0;
}

// The text only grew at its end: the wrapped lines stay as the layout of the text's start,
// so the next layout re-cuts only from its last line (a streaming answer would otherwise
// be wrapped whole every frame).
void layout_grew(ConsoleEntry& entry) {
    if (!entry.has_layout()) return;
    WrappedLayout& layout = entry.edit_layout();
    layout.valid = false;
    layout.ready = false;
}

// Runs a change of the held row at `index` and moves the console's byte count by what
// the row's title and output grew or shrank.
template <class Change>
void change_held_row(ConversationConsole& console, std::size_t index, Change&& change) {
    ConsoleEntry& row = console.rows[index];
    const std::size_t before = row_text_bytes(row);
    change(row);
    console.text_bytes = console.text_bytes - before + row_text_bytes(row);
}

}  // namespace

std::string_view outcome_name(TurnOutcome outcome) {
    switch (outcome) {
        case TurnOutcome::Completed: return "Completed";
        case TurnOutcome::Cancelled: return "Cancelled";
        case TurnOutcome::Failed: return "Failed";
        case TurnOutcome::LimitReached: return "LimitReached";
        case TurnOutcome::Unknown: return "Unknown";
    }
    return "Unknown";
}

std::string_view layout_name(ConsoleLayout layout) {
    switch (layout) {
        case ConsoleLayout::Console: return "Console";
        case ConsoleLayout::Chat: return "Chat";
        case ConsoleLayout::Assistant: return "Assistant";
    }
    return "Console";
}

std::chrono::steady_clock::time_point console_now(const ConversationConsole& console) {
    return (console.clock ? console.clock : &platform::process_clock())->now();
}

ConversationConsole new_conversation_console() {
    ConversationConsole console;
    console.console_id = next_console_id.fetch_add(1);
    return console;
}

void observe_generation(ConversationConsole& console, std::uint64_t generation) {
    if (console.seen_generation == generation) return;
    console.seen_generation = generation;
    bump(console.revision);
    if (generation > console.epoch) console.epoch = generation;
    else bump(console.epoch);
}

// The command and folder lines a command row's text starts with.
static std::string command_head(const ConsoleEntry& entry) {
    std::string head;
    if (entry.panel == Panel::Command) {
        const CommandDetails& details = command_details(entry);
        if (details.command) head += "$ " + *details.command + "\n";
        if (details.cwd) head += "cwd: " + *details.cwd + "\n";
    }
    return head;
}

// The wrapped lines of `old_text` still lay out the start of `text`.
static bool layout_covers_start(const WrappedLayout& layout, std::string_view old_text, std::string_view text) {
    return layout.bytes > 0 && layout.bytes <= old_text.size() && text.starts_with(old_text.substr(0, layout.bytes));
}

// The text becomes the head and `output` (already within its cap), with its statistics.
// `output` may point into the row's own text: `before` keeps those bytes until the new
// text is made.
static void rebuild_text(ConsoleEntry& entry, std::string_view output) {
    const text::SharedText before = entry.text;  // shares the bytes, for the check below
    std::string head = command_head(entry);
    entry.text_chars = 0;
    entry.line_chars.clear();
    entry.longest_line = 0;
    entry.ends_with_newline = false;
    entry.output_start = static_cast<std::uint32_t>(head.size());
    if (head.empty()) {
        count_text(entry, output);
        entry.text = output;
    } else {
        entry.text.clear();
        extend_text(entry, head);
        extend_text(entry, output);
    }
    entry.text.shrink_to_fit();
    entry.line_chars.shrink_to_fit();
    bump(entry.revision);
    // A replacement that only extends the text (the final answer after its stream) keeps
    // the wrapped lines it starts with.
    if (entry.has_layout() && layout_covers_start(entry.layout(), before, entry.text)) layout_grew(entry);
    else invalidate_layout(entry);
}

void keep_layout_of_start(ConsoleEntry& entry, const ConsoleEntry& before) {
    if (!before.has_layout() || !layout_covers_start(before.layout(), before.text, entry.text)) return;
    WrappedLayout& layout = entry.edit_layout();
    layout = before.layout();
    layout.valid = false;
    layout.ready = false;
}

// The output cut to its cap with the marker, unless it already ends in the marker after
// a kept head within the cap (refreshing a truncated row never cuts into its marker). An
// output within its cap is returned as it is; a cut one is written into `cut`.
static std::string_view capped_output(std::string_view output, std::string& cut, bool& truncated) {
    bool marked = output.size() > kTruncationMarker.size() && output.ends_with(kTruncationMarker) &&
                  output.size() - kTruncationMarker.size() <= kRowOutputLimit;
    if (!marked && output.size() > kRowOutputLimit) {
        cut.assign(output.substr(0, text::utf8_floor(output, kRowOutputLimit)));
        cut.append(kTruncationMarker);
        output = cut;
        marked = true;
    }
    truncated = marked && output.size() > kRowOutputLimit;
    return output;
}

void truncate_row_output(ConsoleEntry& entry) { replace_row_output(entry, entry.output()); }

void replace_row_output(ConsoleEntry& entry, std::string_view text) {
    bool truncated = false;
    std::string cut;
    const std::string_view output = capped_output(text, cut, truncated);
    entry.output_truncated = truncated;
    rebuild_text(entry, output);
}

// A row keeps the first 256 KiB of its output and the marker. Once it holds the marker,
// later chunks are dropped here rather than appended and cut away again, so a chatty
// command costs nothing per chunk after its cap.
void append_row_output(ConsoleEntry& entry, std::string_view bytes) {
    if (entry.output_truncated || bytes.empty()) return;
    const std::size_t have = entry.text.size() - entry.output_start;
    if (have + bytes.size() <= kRowOutputLimit) {
        extend_text(entry, bytes);
        bump(entry.revision);
        layout_grew(entry);
        return;
    }
    // The cut is the largest character boundary of the whole output not above the cap;
    // it may fall inside a sequence that the existing output began.
    const std::string_view output = entry.output();
    auto byte_at = [&](std::size_t i) {
        return static_cast<unsigned char>(i < have ? output[i] : bytes[i - have]);
    };
    // A character is at most four bytes, so the bytes from three before the cap to the
    // one at it decide where the cut falls.
    const std::size_t from = kRowOutputLimit - std::min<std::size_t>(kRowOutputLimit, 3);
    std::string near_cap;
    for (std::size_t i = from; i <= kRowOutputLimit; ++i) near_cap.push_back(static_cast<char>(byte_at(i)));
    const std::size_t cut = from + text::utf8_floor(near_cap, kRowOutputLimit - from);
    if (cut < have) {
        std::string kept(output.substr(0, cut));
        kept.append(kTruncationMarker);
        entry.output_truncated = true;
        rebuild_text(entry, std::move(kept));
        return;
    }
    extend_text(entry, bytes.substr(0, cut - have));
    extend_text(entry, kTruncationMarker);
    entry.output_truncated = true;
    bump(entry.revision);
    layout_grew(entry);
}

void replace_row_output(ConversationConsole& console, std::size_t index, std::string_view text) {
    change_held_row(console, index, [&](ConsoleEntry& row) { replace_row_output(row, text); });
}

void append_row_output(ConversationConsole& console, std::size_t index, std::string_view bytes) {
    change_held_row(console, index, [&](ConsoleEntry& row) { append_row_output(row, bytes); });
}

void truncate_row_output(ConversationConsole& console, std::size_t index) {
    change_held_row(console, index, [](ConsoleEntry& row) { truncate_row_output(row); });
}

std::size_t sum_text_bytes(const ConversationConsole& console) {
    std::size_t total = 0;
    for (const auto& row : console.rows) total += row_text_bytes(row);
    return total;
}

void recount_text_bytes(ConversationConsole& console) { console.text_bytes = sum_text_bytes(console); }

void share_row_text(ConsoleEntry& entry, const text::SharedText& same) {
    if (entry.output_start == 0 && !entry.text.shares_with(same) && entry.text == same) entry.text = same;
}

text::SharedText row_title(const ConversationConsole& console, std::string_view title) {
    // The newest rows are where a repeated tool title was last given.
    constexpr std::size_t kLookBack = 32;
    const std::size_t n = console.rows.size();
    for (std::size_t i = n; i-- > n - std::min(n, kLookBack);) {
        const ConsoleEntry& newer = console.rows[i];
        if (!newer.title.empty() && newer.title == title) return newer.title;
    }
    return text::SharedText(title);
}

void set_row_title(ConversationConsole& console, std::size_t index, std::string_view title) {
    if (console.rows[index].title == title) return;
    text::SharedText shared = row_title(console, title);
    change_held_row(console, index, [&](ConsoleEntry& row) { row.title = std::move(shared); });
}

void release_spare_room(ConsoleEntry& entry) {
    entry.text.shrink_to_fit();
    entry.line_chars.shrink_to_fit();
}

std::optional<std::size_t> find_row(const ConversationConsole& console, std::string_view id) {
    // From the newest end: the rows that events update are almost always the newest.
    for (std::size_t i = console.rows.size(); i-- > 0;)
        if (console.rows[i].id == id) return i;
    return std::nullopt;
}

std::size_t insert_console_row_sorted(ConversationConsole& console, ConsoleEntry entry) {
    auto at = std::lower_bound(console.rows.begin(), console.rows.end(), entry.order_key,
                               [](const ConsoleEntry& row, const RowKey& key) { return row.order_key < key; });
    auto index = static_cast<std::size_t>(at - console.rows.begin());
    // The rows grow by doubling only up to the cap (and the one row a trim takes back
    // straight after), so a full console holds no unused room for a second thousand.
    constexpr std::size_t kMaxHeld = kMaxRows + 1;
    if (console.rows.size() == console.rows.capacity() && console.rows.size() < kMaxHeld)
        console.rows.reserve(std::min(std::max<std::size_t>(console.rows.size() * 2, 8), kMaxHeld));
    console.text_bytes += row_text_bytes(entry);
    console.rows.insert(console.rows.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
    return index;
}

void apply_row_key(ConversationConsole& console, std::size_t index, RowKey key) {
    bump(console.revision);
    auto& row = console.rows[index];
    bump(row.revision);
    if (key == row.order_key) {
        row.clear_deferred_key();
        return;
    }
    if (console.selection &&
        (console.selection->anchor.row_id == row.id || console.selection->focus.row_id == row.id)) {
        row.defer_key(key);
        return;
    }
    ConsoleEntry moved = std::move(row);
    console.rows.erase(console.rows.begin() + static_cast<std::ptrdiff_t>(index));
    console.text_bytes -= row_text_bytes(moved);  // counted again as it goes back in
    moved.order_key = key;
    moved.clear_deferred_key();
    insert_console_row_sorted(console, std::move(moved));
}

std::string push_console_row(ConversationConsole& console, std::string name, std::string text, Author author,
                             Severity severity) {
    bump(console.sequence);
    bump(console.local_row_counter);
    ConsoleEntry entry;
    entry.id = "local-" + std::to_string(console.local_row_counter);
    entry.name = std::move(name);
    entry.author = author;
    entry.severity = severity;
    entry.panel = Panel::Text;
    entry.order_key = RowKey{console.epoch, console.sequence, 1, console.sequence};
    entry.epoch = console.epoch;
    replace_row_output(entry, std::move(text));
    entry.revision = 0;
    std::string id = entry.id;
    insert_console_row_sorted(console, std::move(entry));
    bump(console.revision);
    if (!console.following) bump(console.unseen_rows);
    trim_console_history(console);
    return id;
}

std::string push_restored_row(ConversationConsole& console, std::string name, std::string text, Author author) {
    std::string id = push_console_row(console, std::move(name), std::move(text), author, Severity::Neutral);
    if (auto index = find_row(console, id)) {
        RowKey key = console.rows[*index].order_key;
        key.anchor = 0;
        apply_row_key(console, *index, key);
    }
    return id;
}

std::string append_console_message(ConversationConsole& console, std::string label, std::string text) {
    std::string lower = text::to_ascii_lower(label);
    Author author = Author::Local;
    if (lower == "you" || (lower.size() >= 6 && lower.starts_with("you \xC2\xB7"))) author = Author::User;
    else if (label == console.display_name) author = Author::Agent;
    Severity severity = Severity::Neutral;
    if (lower.find("error") != std::string::npos || (lower.size() >= 8 && lower.starts_with("not sent")))
        severity = Severity::Bad;
    return push_console_row(console, std::move(label), std::move(text), author, severity);
}

std::string push_queued_prompt(ConversationConsole& console, std::string text, std::string id) {
    bump(console.sequence);
    bump(console.local_row_counter);
    ConsoleEntry entry;
    entry.id = id.empty() ? "local-" + std::to_string(console.local_row_counter) : std::move(id);
    entry.name = "you";
    entry.author = Author::User;
    entry.status = "queued";
    entry.order_key = RowKey{console.epoch, console.sequence, 0, console.sequence};
    entry.epoch = console.epoch;
    replace_row_output(entry, std::move(text));
    entry.revision = 0;
    std::string row_id = entry.id;
    insert_console_row_sorted(console, std::move(entry));
    bump(console.revision);
    if (!console.following) bump(console.unseen_rows);
    trim_console_history(console);
    return row_id;
}

void trim_console_history(ConversationConsole& console) {
    while (!console.rows.empty() && (console.rows.size() > kMaxRows || console.text_bytes > kMaxTextBytes)) {
        std::size_t victim = 0;
        for (std::size_t i = 0; i < console.rows.size(); ++i) {
            if (!console.rows[i].active) {
                victim = i;
                break;
            }
        }
        ConsoleEntry removed = std::move(console.rows[victim]);
        console.rows.erase(console.rows.begin() + static_cast<std::ptrdiff_t>(victim));
        console.text_bytes -= row_text_bytes(removed);
        bump(console.turn_refs_revision);
        console.expanded_rows.erase(removed.id);
        std::erase(console.awaiting_turn, removed.id);
        if (console.selection &&
            (console.selection->anchor.row_id == removed.id || console.selection->focus.row_id == removed.id))
            console.selection.reset();
        if (console.scroll_anchor && console.scroll_anchor->row_id == removed.id) console.scroll_anchor.reset();
        console.trimmed = true;
    }
    // The oldest turns no row refers to go first. The rows' turns are gathered once: this
    // runs after every event, and a full console's turns may all still be referred to.
    if (console.turns.size() > kMaxTurnEntries && console.turns_pruned_at != console.turn_refs_revision) {
        console.turns_pruned_at = console.turn_refs_revision;
        std::vector<TurnRef> referred;
        referred.reserve(console.rows.size());
        for (const auto& row : console.rows)
            if (row.turn) referred.emplace_back(row.epoch, *row.turn);
        std::sort(referred.begin(), referred.end());
        for (auto it = console.turns.begin(); it != console.turns.end() && console.turns.size() > kMaxTurnEntries;) {
            if (std::binary_search(referred.begin(), referred.end(), it->first)) ++it;
            else it = console.turns.erase(it);
        }
    }
    while (console.turn_keys.size() > kMaxTurnKeyEntries) {
        auto smallest = console.turn_keys.begin();
        for (auto it = console.turn_keys.begin(); it != console.turn_keys.end(); ++it)
            if (it->second.anchor < smallest->second.anchor) smallest = it;
        console.turn_keys.erase(smallest);
    }
}

void mark_prompt_sent(ConversationConsole& console, std::size_t index, const std::string& text, bool keyed,
                      std::uint64_t request_key) {
    bump(console.revision);
    auto& row = console.rows[index];
    bump(row.revision);
    row.status = "sent";
    if (console.awaiting_turn.size() >= kMaxAwaitingTurn) console.awaiting_turn.pop_front();
    if (keyed) {
        if (console.prompt_batches.size() >= kMaxPromptBatches && !console.prompt_batches.contains(request_key))
            console.prompt_batches.erase(console.prompt_batches.begin());
        console.prompt_batches[request_key].push_back(row.id);
    } else {
        console.awaiting_turn.push_back(row.id);
    }
    // The history holds the row's own text when it is the prompt (no second copy).
    console.prompt_history.push_back(row.text == text ? row.text : text::SharedText(text));
    while (console.prompt_history.size() > kMaxPromptHistory) console.prompt_history.pop_front();
    console.history_cursor.reset();
    if ((!console.pending_send_row || *console.pending_send_row == row.id) && console.pending_send_text == text) {
        console.pending_send_row.reset();
        console.pending_send_text.reset();
    }
}

void confirm_queued_prompt(ConversationConsole& console, const std::string& text) {
    for (std::size_t i = 0; i < console.rows.size(); ++i) {
        const auto& row = console.rows[i];
        if (row.author != Author::User || row.status != "queued" || row.text != text) continue;
        bool claimed = std::any_of(console.claimed_prompts.begin(), console.claimed_prompts.end(),
                                   [&](const auto& entry) { return entry.second == row.id; });
        if (claimed) continue;
        mark_prompt_sent(console, i, text, false, 0);
        return;
    }
}

std::optional<std::string> row_meta_line(const ConsoleEntry& entry) {
    std::vector<std::string> parts;
    if (entry.status) parts.push_back(*entry.status);
    const CommandDetails& details = command_details(entry);
    if (details.exit_code) parts.push_back("exit " + std::to_string(*details.exit_code));
    if (details.duration_ms) parts.push_back(std::to_string(*details.duration_ms) + " ms");
    if (entry.start_missing) parts.emplace_back("start not observed");
    if (entry.late_output) parts.emplace_back("output continued after completion");
    if (parts.empty()) return std::nullopt;
    std::string out = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) out += " \xC2\xB7 " + parts[i];
    return out;
}

}  // namespace kestrane::console
