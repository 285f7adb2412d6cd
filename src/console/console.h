// The in-memory console of one conversation: its rows ordered by their keys (each naming
// the provider item it shows), the index that ties turns to rows, the prompts waiting for their turn, the
// per-row output cap and the trimming of old history, and the view state the transcript,
// toolbar, find bar and composer keep from frame to frame. Headless: no GUI types here.
//
// Everything runs on the UI thread; nothing here fails. Counters saturate instead of
// wrapping, and every change raises the console's (and the row's) revision so that
// projections can skip what did not change.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dictation/target.h"
#include "platform/clock.h"
#include "text/shared_text.h"
#include "text/short_text.h"

namespace kestrane::console {

enum class Author : std::uint8_t { Agent = 0, User = 1, Local = 2 };
enum class Panel : std::uint8_t { Text = 0, Tool = 1, Command = 2 };
enum class Severity : std::uint8_t { Neutral = 0, Ok = 1, Warn = 2, Bad = 3 };
enum class TurnOutcome : std::uint8_t { Completed = 0, Cancelled = 1, Failed = 2, LimitReached = 3, Unknown = 4 };
enum class ConsoleLayout : std::uint8_t { Console = 0, Chat = 1, Assistant = 2 };

std::string_view outcome_name(TurnOutcome outcome);
std::string_view layout_name(ConsoleLayout layout);

inline constexpr std::size_t kRowOutputLimit = 262'144;
inline constexpr std::string_view kTruncationMarker = "\n[output truncated]";
inline constexpr std::size_t kMaxRows = 2'000;
inline constexpr std::size_t kMaxTextBytes = 2'097'152;
inline constexpr std::size_t kMaxTurnEntries = 256;
inline constexpr std::size_t kMaxTurnKeyEntries = 256;
inline constexpr std::size_t kMaxAwaitingTurn = 32;
inline constexpr std::size_t kMaxPromptBatches = 32;
inline constexpr std::size_t kMaxPromptHistory = 100;
inline constexpr std::string_view kTrimmedNotice =
    "Older display history trimmed; provider context unchanged.";

// Ordering key of a row: epoch, the anchor of its turn group, tier (0 for the queued
// prompt that opens a turn, 1 for everything else) and its own sequence number.
// Tier and sequence share one word, so a key takes 24 bytes: sequences come from the
// console's own event counter, which never nears 2^56.
struct RowKey {
    std::uint64_t epoch = 0;
    std::uint64_t anchor = 0;
    std::uint64_t tier : 8 = 1;
    std::uint64_t sequence : 56 = 0;
    friend std::strong_ordering operator<=>(const RowKey& a, const RowKey& b) noexcept {
        if (auto c = a.epoch <=> b.epoch; c != 0) return c;
        if (auto c = a.anchor <=> b.anchor; c != 0) return c;
        return a.tier_and_sequence() <=> b.tier_and_sequence();
    }
    friend bool operator==(const RowKey& a, const RowKey& b) noexcept {
        return a.epoch == b.epoch && a.anchor == b.anchor && a.tier_and_sequence() == b.tier_and_sequence();
    }

private:
    // Tier first: the word orders as the pair (tier, sequence).
    std::uint64_t tier_and_sequence() const noexcept { return (std::uint64_t{tier} << 56) | sequence; }
};
static_assert(sizeof(RowKey) == 24);

struct CommandDetails {
    std::optional<std::int64_t> exit_code;
    std::optional<std::uint64_t> duration_ms;
    text::OptionalShortText command;
    text::OptionalShortText cwd;
    bool operator==(const CommandDetails&) const = default;
};

// The row's text wrapped at one width: the character offset at which each visual line
// begins. Built by the measure pass for rows on screen, dropped whenever the text changes,
// except when the text only grew at its end: then it stays, not valid, covering the first
// `bytes` bytes, and the next layout continues it from its last line.
struct WrappedLayout {
    // The visual lines of the row's text, shared so that views keep them without copying,
    // and the character offset in the text at which each begins.
    std::vector<std::shared_ptr<const std::string>> segments;
    std::vector<std::size_t> line_starts;
    float width = 0;
    // The font and size it was cut in, and the glyphs it was measured with (the font
    // atlas's generation, TextMetrics::glyphs): cut with other glyphs, it is not current.
    float size = 0;
    std::uint8_t font = 0;
    std::uint64_t glyphs = 0;
    bool valid = false;
    bool ready = false;
    // Where the text's last hard line begins: its byte, its first segment, and whether it
    // was cut anywhere (rather than at words) because a word-wrapped row of it overflowed.
    bool last_line_anywhere = false;
    std::size_t bytes = 0;
    std::size_t last_line_byte = 0;
    std::size_t last_line_segment = 0;
};

// What few rows carry beside their text: the wrapped lines of a row that was on screen and
// the key a selected row moves to once its selection ends. One box holds both, so a row
// with neither pays for one pointer.
struct RowAside {
    WrappedLayout layout;
    std::optional<RowKey> deferred_key;
    bool has_layout = false;
};

// An optional count or time (a turn number, milliseconds since the epoch) in 8 bytes: the
// largest value stands for none, which no count or time here reaches. Reads as a
// std::optional<std::uint64_t>.
class OptionalNumber {
public:
    using value_type = std::uint64_t;
    constexpr OptionalNumber() noexcept = default;
    constexpr OptionalNumber(std::nullopt_t) noexcept {}
    constexpr OptionalNumber(std::uint64_t value) noexcept : value_(value) {}
    constexpr OptionalNumber(const std::optional<std::uint64_t>& value) noexcept : value_(value ? *value : kNone) {}
    constexpr operator std::optional<std::uint64_t>() const noexcept {
        return has_value() ? std::optional<std::uint64_t>(value_) : std::nullopt;
    }
    constexpr bool has_value() const noexcept { return value_ != kNone; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr std::uint64_t operator*() const noexcept { return has_value() ? value_ : 0; }
    constexpr std::uint64_t value_or(std::uint64_t fallback) const noexcept { return has_value() ? value_ : fallback; }
    constexpr void reset() noexcept { value_ = kNone; }

    friend constexpr bool operator==(OptionalNumber a, OptionalNumber b) noexcept { return a.value_ == b.value_; }
    friend constexpr bool operator!=(OptionalNumber a, OptionalNumber b) noexcept { return a.value_ != b.value_; }
    friend constexpr bool operator==(OptionalNumber a, std::uint64_t b) noexcept { return a.has_value() && a.value_ == b; }
    friend constexpr bool operator!=(OptionalNumber a, std::uint64_t b) noexcept { return !(a == b); }
    friend constexpr bool operator==(std::uint64_t b, OptionalNumber a) noexcept { return a == b; }
    friend constexpr bool operator!=(std::uint64_t b, OptionalNumber a) noexcept { return !(a == b); }
    friend constexpr bool operator==(OptionalNumber a, const std::optional<std::uint64_t>& b) noexcept {
        return a == OptionalNumber(b);
    }
    friend constexpr bool operator!=(OptionalNumber a, const std::optional<std::uint64_t>& b) noexcept {
        return !(a == b);
    }
    friend constexpr bool operator==(const std::optional<std::uint64_t>& b, OptionalNumber a) noexcept { return a == b; }
    friend constexpr bool operator!=(const std::optional<std::uint64_t>& b, OptionalNumber a) noexcept {
        return !(a == b);
    }
    friend constexpr bool operator==(OptionalNumber a, std::nullopt_t) noexcept { return !a.has_value(); }

private:
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value_ = kNone;
};

// A map kept as one sorted array: for the console's few hundred turns a node per entry
// would cost more than the entries. Iterators and references last until the next
// insertion or erasure.
template <class K, class V>
class SortedMap {
public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    SortedMap() = default;
    // `most`: the entries it holds at most for longer than an insertion.
    explicit SortedMap(std::size_t most) : most_(most) {}

    iterator begin() noexcept { return items_.begin(); }
    iterator end() noexcept { return items_.end(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    void clear() noexcept { items_.clear(); }

    iterator find(const K& key) {
        auto at = lower(key);
        return at != items_.end() && at->first == key ? at : items_.end();
    }
    const_iterator find(const K& key) const {
        auto at = const_cast<SortedMap*>(this)->lower(key);
        return at != items_.end() && at->first == key ? const_iterator(at) : items_.cend();
    }
    bool contains(const K& key) const { return find(key) != end(); }
    const V& at(const K& key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("no such key");
        return it->second;
    }
    std::pair<iterator, bool> try_emplace(K key, V value) {
        auto at = lower(key);
        if (at != items_.end() && at->first == key) return {at, false};
        // Grown by half, and not past the most it holds (a trim follows at once).
        if (items_.size() == items_.capacity()) {
            const auto index = at - items_.begin();
            std::size_t grown = std::max<std::size_t>(8, items_.size() + items_.size() / 2);
            if (items_.size() < most_) grown = std::min(grown, most_);
            items_.reserve(grown);
            at = items_.begin() + index;
        }
        return {items_.emplace(at, std::move(key), std::move(value)), true};
    }
    V& operator[](const K& key) { return try_emplace(key, V{}).first->second; }
    iterator erase(const_iterator at) { return items_.erase(at); }
    iterator erase(iterator at) { return items_.erase(at); }

private:
    iterator lower(const K& key) {
        return std::lower_bound(items_.begin(), items_.end(), key,
                                [](const value_type& item, const K& k) { return item.first < k; });
    }
    std::vector<value_type> items_;
    std::size_t most_ = std::numeric_limits<std::size_t>::max();
};

// A value most rows never have, held behind a pointer so that a row without it costs one
// pointer. Reads as an optional; reading an absent value gives T's default. Copies copy
// the value.
template <class T>
class Boxed {
public:
    Boxed() = default;
    Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    Boxed& operator=(T value) {
        if (value_) *value_ = std::move(value);
        else value_ = std::make_unique<T>(std::move(value));
        return *this;
    }
    explicit operator bool() const { return value_ != nullptr; }
    bool has_value() const { return value_ != nullptr; }
    const T& operator*() const { return value_ ? *value_ : empty(); }
    const T* operator->() const { return &**this; }
    // The value to change, made (default) when absent.
    T& edit() {
        if (!value_) value_ = std::make_unique<T>();
        return *value_;
    }
    void reset() { value_.reset(); }
    friend bool operator==(const Boxed& a, const Boxed& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const Boxed& a, const T& b) { return a.has_value() && *a == b; }

private:
    static const T& empty() {
        static const T none{};
        return none;
    }
    std::unique_ptr<T> value_;
};

// The characters of each line of a row's text (at least one line), in 8 bytes. A row of
// one line holds its count inside the value; a longer text allocates its counts. A row's
// text is capped far below 2^31 characters.
class LineChars {
public:
    using const_iterator = const std::uint32_t*;
    using iterator = const_iterator;
    using value_type = std::uint32_t;

    LineChars() noexcept : words_{kInlineTag, 0} {}
    LineChars(const LineChars& other) : LineChars() { *this = other; }
    LineChars(LineChars&& other) noexcept {
        std::memcpy(words_, other.words_, sizeof words_);
        other.words_[0] = kInlineTag;
        other.words_[1] = 0;
    }
    LineChars& operator=(const LineChars& other) {
        if (this == &other) return *this;
        clear();
        reserve(other.size());
        std::copy(other.begin(), other.end(), slots());
        set_size(other.size());
        return *this;
    }
    LineChars& operator=(LineChars&& other) noexcept {
        if (this == &other) return *this;
        free_heap();
        std::memcpy(words_, other.words_, sizeof words_);
        other.words_[0] = kInlineTag;
        other.words_[1] = 0;
        return *this;
    }
    ~LineChars() { free_heap(); }

    std::size_t size() const noexcept { return on_heap() ? heap()[0] : 1; }
    std::size_t operator[](std::size_t i) const noexcept { return begin()[i]; }
    std::size_t back() const noexcept { return begin()[size() - 1]; }
    const_iterator begin() const noexcept { return on_heap() ? heap() + kHead : &words_[1]; }
    const_iterator end() const noexcept { return begin() + size(); }
    void increment_back() noexcept { ++slots()[size() - 1]; }
    void add_to_back(std::uint32_t chars) noexcept { slots()[size() - 1] += chars; }
    void push_back(std::size_t chars) {
        const std::size_t n = size();
        if (n == capacity()) reserve(std::max<std::size_t>(n * 2, 8));
        slots()[n] = static_cast<std::uint32_t>(chars);
        set_size(n + 1);
    }
    void pop_back() noexcept { set_size(size() - 1); }
    void set_back(std::uint32_t chars) noexcept { slots()[size() - 1] = chars; }
    // Adds counts at the end: an inline value gets room for exactly what it then holds (a
    // row's whole text counted at once allocates once), a heap one grows by doubling.
    void append(const std::uint32_t* counts, std::size_t n) {
        if (n == 0) return;
        const std::size_t have = size();
        if (have + n > capacity()) reserve(on_heap() ? std::max(have + n, capacity() * 2) : have + n);
        std::copy(counts, counts + n, slots() + have);
        set_size(have + n);
    }
    // One empty line again (a row that had many keeps their room).
    void clear() noexcept {
        set_size(1);
        slots()[0] = 0;
    }
    // A single line moves back into the value; more get an allocation of exactly their count.
    void shrink_to_fit() {
        if (!on_heap() || capacity() == size()) return;
        LineChars made;
        if (size() > 1) made.reserve(size());
        std::copy(begin(), end(), made.slots());
        made.set_size(size());
        *this = std::move(made);
    }
    std::size_t capacity() const noexcept { return on_heap() ? heap()[1] : 1; }
    friend bool operator==(const LineChars& a, const LineChars& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const LineChars& a, const std::vector<std::size_t>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](std::uint32_t x, std::size_t y) { return static_cast<std::size_t>(x) == y; });
    }

private:
    // Inline: words_[0] holds the odd tag and words_[1] the one line's count. On the heap:
    // words_ holds the pointer (aligned, so its low bit is clear) to the size, the
    // capacity and then the counts.
    static constexpr std::uint32_t kInlineTag = 1;
    static constexpr std::size_t kHead = 2;
    bool on_heap() const noexcept { return (words_[0] & kInlineTag) == 0; }
    std::uint32_t* heap() const noexcept {
        std::uint32_t* at = nullptr;
        std::memcpy(&at, words_, sizeof at);
        return at;
    }
    std::uint32_t* slots() noexcept { return on_heap() ? heap() + kHead : &words_[1]; }
    // Only a heap value holds more than one line; an inline one stays at one.
    void set_size(std::size_t n) noexcept {
        if (on_heap()) heap()[0] = static_cast<std::uint32_t>(n);
    }
    // Room for at least `count` counts (moves the inline count to the heap when needed).
    void reserve(std::size_t count) {
        if (count <= capacity()) return;
        auto* made = new std::uint32_t[kHead + count];
        const std::size_t n = size();
        std::copy(begin(), end(), made + kHead);
        made[0] = static_cast<std::uint32_t>(n);
        made[1] = static_cast<std::uint32_t>(count);
        free_heap();
        std::memcpy(words_, &made, sizeof made);
    }
    void free_heap() noexcept {
        if (!on_heap()) return;
        delete[] heap();
        words_[0] = kInlineTag;
        words_[1] = 0;
    }

    std::uint32_t words_[2];
};
static_assert(sizeof(LineChars) == 8);
static_assert(std::endian::native == std::endian::little, "LineChars tells its pointer by its low bit");

// One console row. Its text is held once (`text`, whose tail is the output); fields most
// rows never use (command details, a deferred key, the wrapped layout of a row that was on
// screen) are boxed, so a full console of short rows stays close to the size of its text.
struct ConsoleEntry {
    // Short texts of the row's own, each 16 bytes when it fits (see text::ShortText).
    text::ShortText id;
    text::ShortText name;
    text::OptionalShortText status;
    // The provider item the row shows ("t:" or "i:" and the item's id; empty for rows of
    // no item): events find their row by it, within the row's epoch.
    text::ShortText item_key;
    // Tool rows repeat a few titles many times; set_row_title shares them between rows.
    text::SharedText title;

    // The row's text as shown: a command row's command and folder lines, then its output.
    // The output is held only here (see output()), so a row's text is stored once; every
    // change goes through the row operations below, which keep the statistics with it.
    // A finished text may be shared with the provider session's transcript entry of it.
    text::SharedText text;
    std::string_view output() const { return std::string_view(text).substr(output_start); }
    LineChars line_chars;

    RowKey order_key;
    OptionalNumber turn;
    OptionalNumber at_ms;
    std::uint64_t epoch = 0;
    // Raised by every change of the row (saturating).
    std::uint32_t revision = 0;
    // Counts of characters and lines: a row's text is capped far below 2^32 characters.
    std::uint32_t text_chars = 0;
    std::uint32_t longest_line = 0;
    std::uint32_t lines = 0;
    std::uint32_t visible_lines = 0;
    std::uint32_t output_start = 0;  // bytes of text before the output
    // Tool-activity grouping (saturating counts; a group is never larger than the console).
    std::uint16_t group_size = 1;
    std::uint16_t group_failures = 0;

    Author author = Author::Local;
    Panel panel = Panel::Text;
    Severity severity = Severity::Neutral;
    bool active : 1 = false;
    bool start_missing : 1 = false;
    bool placement_fixed : 1 = false;
    bool late_output : 1 = false;
    // The output reached its cap; later output is dropped without touching the row.
    bool output_truncated : 1 = false;
    // The text ends in a line break whose empty last piece is not counted as a line.
    bool ends_with_newline : 1 = false;
    bool grouped : 1 = false;
    // `lines` and `visible_lines` are what the console's last measure pass gave this row.
    // A row made anew starts without; only a pass told that the rows were taken over
    // unchanged (ConversationConsole::measure_kept_rows) relies on it.
    bool measured : 1 = false;

    // A command row's details (none on other rows); read with command_details().
    Boxed<CommandDetails> details;
    // The wrapped layout and the deferred key, in one box; read and changed through the
    // functions below.
    Boxed<RowAside> aside;

    // The wrapped lines the measure pass made for a row it realised (empty when none).
    const WrappedLayout& layout() const { return aside->layout; }
    bool has_layout() const { return aside && aside->has_layout; }
    WrappedLayout& edit_layout() {
        RowAside& a = aside.edit();
        a.has_layout = true;
        return a.layout;
    }
    void release_layout() {
        if (!aside) return;
        if (!aside->deferred_key) return aside.reset();
        RowAside& a = aside.edit();
        a.layout = WrappedLayout{};
        a.has_layout = false;
    }
    // The key the row moves to once it is no longer an end of the selection.
    const std::optional<RowKey>& deferred_key() const { return aside->deferred_key; }
    void defer_key(const RowKey& key) { aside.edit().deferred_key = key; }
    void clear_deferred_key() {
        if (!aside) return;
        if (!aside->has_layout) return aside.reset();
        aside.edit().deferred_key.reset();
    }
};
static_assert(sizeof(ConsoleEntry) <= 184, "a full console's rows stay small");

inline const CommandDetails& command_details(const ConsoleEntry& entry) { return *entry.details; }

struct SelectionPoint {
    std::string row_id;
    std::optional<std::size_t> offset;  // characters into the row's text; none = its header
    bool operator==(const SelectionPoint&) const = default;
};
struct Selection {
    SelectionPoint anchor;
    SelectionPoint focus;
    bool operator==(const Selection&) const = default;
};
struct ScrollAnchor {
    std::string row_id;
    std::optional<std::size_t> offset;
    float remainder = 0;
};

struct TurnEntry {
    OptionalNumber at_ms;
    std::chrono::steady_clock::time_point started{};
    std::uint64_t anchor = 0;
    bool from_manager = false;
};
struct TurnKeyEntry {
    OptionalNumber turn;
    std::uint64_t anchor = 0;
};

using TurnRef = std::pair<std::uint64_t, std::uint64_t>;  // (epoch, turn number)

// What the console's last full measure pass was made for (see measure.h).
struct MeasureKey {
    std::uint64_t revision = 0;
    std::uint64_t glyphs = 0;  // TextMetrics::glyphs of the pass
    std::uint32_t width_bits = 0;
    ConsoleLayout layout = ConsoleLayout::Console;
    std::size_t expanded = 0;  // a digest of the expanded rows' ids
    bool operator==(const MeasureKey&) const = default;
};

struct ConversationConsole {
    std::uint64_t console_id = 0;
    std::string display_name = "agent";
    std::string provider = "Codex";
    // Time source of turn starts and the composer's status line; the system clock when null.
    const platform::Clock* clock = nullptr;

    std::vector<ConsoleEntry> rows;  // sorted by order_key
    std::uint64_t revision = 0;
    std::uint64_t epoch = 0;
    std::optional<std::uint64_t> seen_generation;
    std::uint64_t sequence = 0;
    std::uint64_t local_row_counter = 0;

    // The bytes of every row's title and output, which the history trim keeps within its
    // budget. Kept by the console's row operations (insertion, removal and the changes of
    // a held row below), so a trim after each streamed chunk costs no pass over the rows;
    // whoever replaces `rows` wholesale recounts it (recount_text_bytes).
    std::size_t text_bytes = 0;

    SortedMap<TurnRef, TurnEntry> turns;
    // Raised by what can leave a turn without rows (a row removed, a turn started, a row
    // given another turn): the turn table is pruned only after such a change, as every
    // event would otherwise look through all rows for each turn.
    std::uint64_t turn_refs_revision = 1;
    std::uint64_t turns_pruned_at = 0;
    SortedMap<std::pair<std::uint64_t, std::string>, TurnKeyEntry> turn_keys{kMaxTurnKeyEntries + 1};
    std::set<std::string> expanded_rows;
    std::deque<std::string> awaiting_turn;
    std::map<std::uint64_t, std::vector<std::string>> prompt_batches;
    std::map<std::uint64_t, std::string> claimed_prompts;
    std::optional<std::string> pending_send_row;
    std::optional<std::string> pending_send_text;

    std::optional<TurnRef> current_turn;
    std::optional<std::string> current_activity;
    std::optional<std::string> last_turn_summary;
    std::optional<TurnOutcome> last_turn_outcome;

    std::optional<Selection> selection;
    std::optional<ScrollAnchor> scroll_anchor;
    std::uint64_t unseen_rows = 0;
    bool following = true;
    bool trimmed = false;

    // Composer.
    std::string draft;
    std::deque<text::SharedText> prompt_history;  // shared with the prompts' rows
    std::optional<std::size_t> history_cursor;
    std::string saved_draft;
    bool ime_composing = false;
    bool send_requested = false;  // Enter was taken from this frame's input for the composer
    std::uint32_t composer_widget_id = 0;  // the composer field's GUI id, once drawn
    std::array<float, 4> composer_rect{};  // where it was drawn last: x, y, width, height
    // The input dictation writes into; the composer shows the dictation controls only
    // while it is set (the frame rebuilds it from the agent each frame).
    std::optional<dictation::Target> dictation_target;

    // Transcript view, toolbar and find bar.
    std::vector<float> row_offsets{0.0f};
    std::optional<MeasureKey> measured;
    // Set by whoever replaced `rows` with rows that are partly the console's own, taken
    // over unchanged (a viewer's new revision of a conversation): the next full pass, when
    // made for the same width, layout and expanded rows as the last one, counts only the
    // rows not marked `measured`, so a long transcript is not counted again per revision.
    bool measure_kept_rows = false;
    std::optional<std::pair<std::size_t, std::size_t>> last_realised;  // rows the last pass laid out
    ConsoleLayout layout = ConsoleLayout::Console;
    bool wrap_lines = true;
    float wrap_width = std::numeric_limits<float>::quiet_NaN();
    float scroll_offset = 0;
    bool jump_to_newest = false;
    bool find_open = false;
    std::string find_query;
    std::size_t find_match = 0;
    std::size_t longest_line_chars = 0;
    bool transcript_focused = false;
    // The last frame drew a selection that a copy request would copy; a request taken from
    // the next frame's input is carried out when that frame draws the transcript.
    bool copy_armed = false;
    bool copy_requested = false;
};

// Saturating increment.
inline void bump(std::uint64_t& counter) {
    if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}
inline void bump(std::uint32_t& counter) {
    if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}
inline void bump(std::uint16_t& counter) {
    if (counter != std::numeric_limits<std::uint16_t>::max()) ++counter;
}

std::chrono::steady_clock::time_point console_now(const ConversationConsole& console);

// A new console with the next id of the process-wide counter (the first console gets 1).
ConversationConsole new_conversation_console();

// Records the conversation's launch generation; a change moves the console to a new epoch.
void observe_generation(ConversationConsole& console, std::uint64_t generation);

// Row operations. A row held by a console changes its output or title only through the
// operations that take the console and the row's index, which keep `text_bytes`; those
// taking a bare entry are for rows not yet inserted.
std::string push_console_row(ConversationConsole& console, std::string name, std::string text, Author author,
                             Severity severity);
std::string append_console_message(ConversationConsole& console, std::string label, std::string text);
// A message restored from the provider's saved history (a resumed thread, a loaded
// session): anchored at 0, so it sorts before every row of this run. Returns its id.
std::string push_restored_row(ConversationConsole& console, std::string name, std::string text, Author author);
// A user prompt typed into the composer, waiting to be sent: status "queued", tier 0 so
// that the turn it starts sorts after it. Returns its id.
std::string push_queued_prompt(ConversationConsole& console, std::string text, std::string id = {});
void replace_row_output(ConsoleEntry& entry, std::string_view text);
// `entry`, just built, takes the wrapped lines of `before` (an earlier version of it) when
// its text begins with the text they cover, so laying it out continues from their last line.
void keep_layout_of_start(ConsoleEntry& entry, const ConsoleEntry& before);
void append_row_output(ConsoleEntry& entry, std::string_view bytes);
void replace_row_output(ConversationConsole& console, std::size_t index, std::string_view text);
void append_row_output(ConversationConsole& console, std::size_t index, std::string_view bytes);
// A row whose streaming ended gives back the room its appends reserved ahead.
void release_spare_room(ConsoleEntry& entry);
// A row whose text is exactly `same` holds it shared (text rows only: a command row's text
// is more than its output).
void share_row_text(ConsoleEntry& entry, const text::SharedText& same);
// `title` as a row of the console holds it: shared with a newer row's equal title where
// there is one.
text::SharedText row_title(const ConversationConsole& console, std::string_view title);
// Gives the held row at `index` the title (shared as row_title does).
void set_row_title(ConversationConsole& console, std::size_t index, std::string_view title);
// Applies the output cap and rebuilds the text after the command details changed.
void truncate_row_output(ConsoleEntry& entry);
void truncate_row_output(ConversationConsole& console, std::size_t index);
// The bytes a row counts against the console's text budget: its title and its output.
inline std::size_t row_text_bytes(const ConsoleEntry& entry) {
    return entry.title.size() + entry.output().size();
}
// The budget's bytes summed afresh over the rows (what `text_bytes` holds when kept).
std::size_t sum_text_bytes(const ConversationConsole& console);
// Sets `text_bytes` from the rows, after they were replaced other than row by row.
void recount_text_bytes(ConversationConsole& console);
std::size_t insert_console_row_sorted(ConversationConsole& console, ConsoleEntry entry);
void apply_row_key(ConversationConsole& console, std::size_t index, RowKey key);
void trim_console_history(ConversationConsole& console);
void mark_prompt_sent(ConversationConsole& console, std::size_t index, const std::string& text, bool keyed,
                      std::uint64_t request_key);
void confirm_queued_prompt(ConversationConsole& console, const std::string& text);
std::optional<std::string> row_meta_line(const ConsoleEntry& entry);

std::optional<std::size_t> find_row(const ConversationConsole& console, std::string_view id);

}  // namespace kestrane::console
