// A viewer's transcript rows across updates: unchanged rows are taken over with what was
// prepared for them, a changed row is built anew, a row gone from the host goes, and a
// row built from a wire row reads back as the same wire row. A wire row read from a
// shared document reads as one taken from a copy, and what is built from it as one built
// by streaming its output in. A new document's rows are counted again only where they
// changed, and measure as the same rows applied afresh.
#include <gtest/gtest.h>

#include "console/measure.h"
#include "console/remote_transcript.h"
#include "json/shared_value.h"
#include "text/utf8.h"

namespace kestrane::console {
namespace {

std::vector<ConsoleRow> rows_of(const ConversationConsole& console) { return build_console_document(console).rows; }

TEST(RemoteTranscript, UnchangedRowsAreKeptAndOnlyChangedOnesRebuilt) {
  ConversationConsole console = new_conversation_console();
  for (int i = 0; i < 5; ++i) append_console_message(console, "Codex", "line " + std::to_string(i));
  TranscriptRowCache cache;
  std::size_t rebuilt = 0;
  auto first = reuse_transcript_rows(rows_of(console), cache, &rebuilt);
  EXPECT_EQ(rebuilt, 5u);
  ASSERT_EQ(first.size(), 5u);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(console_row(first[i].entry), first[i].wire) << i;

  // Mark the prepared state of every row, then stream into the fourth.
  for (auto& r : first) r.entry.edit_layout().line_starts.push_back(7);
  for (auto& r : first) cache.emplace(r.wire.id, std::move(r));
  replace_row_output(console, 3, "line 3, and more");
  auto second = reuse_transcript_rows(rows_of(console), cache, &rebuilt);
  EXPECT_EQ(rebuilt, 1u);
  ASSERT_EQ(second.size(), 5u);
  EXPECT_TRUE(cache.empty());
  for (std::size_t i = 0; i < second.size(); ++i)
    EXPECT_EQ(second[i].entry.has_layout(), i != 3) << "row " << i << " keeps what was prepared unless it changed";
  EXPECT_EQ(second[3].entry.output(), "line 3, and more");

  // The same rows again rebuild nothing; a row gone from the host goes, and comes back
  // built anew.
  for (auto& r : second) cache.emplace(r.wire.id, std::move(r));
  std::vector<ConsoleRow> wire = rows_of(console);
  const ConsoleRow gone = wire[1];
  wire.erase(wire.begin() + 1);
  auto third = reuse_transcript_rows(wire, cache, &rebuilt);
  EXPECT_EQ(rebuilt, 0u);
  EXPECT_EQ(third.size(), 4u);
  for (auto& r : third) cache.emplace(r.wire.id, std::move(r));
  auto fourth = reuse_transcript_rows(rows_of(console), cache, &rebuilt);
  EXPECT_EQ(rebuilt, 1u);
  EXPECT_EQ(fourth[1].wire, gone);
}


// One row of a document, read in place from the shared value as the viewer reads it, and
// the entry built from it, against the row taken from a copy of the value and an entry
// whose output streamed in chunk by chunk (a path of its own through the statistics and
// the cap).
TEST(RemoteTranscript, RowsReadInPlaceMatchRowsTakenFromACopy) {
  const std::string big(kRowOutputLimit + 10, 'x');
  const std::string multibyte_at_cap = std::string(kRowOutputLimit - 1, 'a') + "\u00e9\u00e9 tail";
  const json::Value base = *json::read_json_value(
      R"({"id":"r1","key":[1,2,0,3],"author":"Agent","panel":"Text","name":"Codex","title":"","severity":"Neutral",)"
      R"("output":"","active":false,"epoch":1,"start_missing":false,"placement_fixed":false,"late_output":false})");
  struct Case {
    std::string patch;        // members set over the base row
    std::vector<std::string> drop{};  // members taken from it
    bool reads = true;
  };
  const std::vector<Case> cases{
      {R"({"output":"Plain answer\nover two lines\n"})"},
      {R"({"author":"User","name":"you"})"},
      {R"({"output":"\u4f60\u597d\uff0c\u4e16\u754c\n\ud83d\ude00 caf\u00e9\n\n"})"},
      {R"({"panel":"Command","name":"shell","title":"Run tests","status":"completed","severity":"Ok",)"
       R"("command":"ctest -j4","cwd":"/work","exit_code":0,"duration_ms":1250,"active":true,)"
       R"("output":"100% tests passed\n","turn":4,"at_ms":99})"},
      {R"({"panel":"Command","command":"make","exit_code":-2})"},
      {R"({"panel":"Command","cwd":"/w\u00e9rk","output":"only a folder"})"},
      {R"({"panel":"Tool","title":"Edit file","status":null,"late_output":true,"start_missing":true,)"
       R"("placement_fixed":true,"output":"patched\n","unknown_member":{"nested":[1,"two",null,2.5,-3]}})"},
      {R"({"output":"cut\n[output truncated]"})"},
      {R"({"output":"\n\n\n"})"},
      {R"({"output":5})", {}, false},
      {R"({"turn":-1})", {}, false},
      {R"({"author":"Nobody"})", {}, false},
      {R"({"key":[1,2,300,3]})", {}, false},
      {"{}", {"output"}, false},
      {"{}", {"id"}, false},
  };
  std::vector<json::Value> rows;
  for (const Case& c : cases) {
    json::Value row = base;
    const json::Value patch = *json::read_json_value(c.patch);
    for (const auto& [k, v] : patch.items()) row[k] = v;
    for (const std::string& k : c.drop) row.erase(k);
    rows.push_back(std::move(row));
  }
  rows.push_back(base);
  rows.back()["output"] = big;
  rows.push_back(base);
  rows.back()["output"] = multibyte_at_cap;
  // More lines than the statistics gather before they reach the row, some of several
  // bytes, some empty, the last one open.
  std::string many_lines;
  for (int line = 0; line < 1'300; ++line)
    many_lines += line % 7 == 0 ? "\n" : "line " + std::to_string(line) + (line % 3 ? " caf\u00e9" : "") + "\n";
  rows.push_back(base);
  rows.back()["output"] = many_lines + "open";
  for (const json::Value& odd : {json::Value::array(), json::Value(), json::Value("row")}) rows.push_back(odd);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json::Value* parsed = &rows[i];
    const bool should_read = i < cases.size() ? cases[i].reads : i < cases.size() + 3;
    const std::string what = "row " + std::to_string(i) + ": " + json::write_json(*parsed).value_or("").substr(0, 160);
    const json::Value before = *parsed;
    auto shared = json::read_shared_value<ConsoleRow>(*parsed);
    auto copied = json::read_value<ConsoleRow>(json::Value(*parsed));
    EXPECT_EQ(*parsed, before) << "the shared value is left whole: " << what;
    ASSERT_EQ(shared.has_value(), copied.has_value()) << what;
    ASSERT_EQ(shared.has_value(), should_read) << what << (shared ? "" : " " + shared.error().text());
    if (!shared) {
      EXPECT_EQ(shared.error().text(), copied.error().text());
      continue;
    }
    EXPECT_EQ(*shared, *copied) << what;

    const ConsoleEntry entry = console_entry_from_row(*shared);
    ConsoleRow silent = *shared;
    silent.output.clear();
    ConsoleEntry streamed = console_entry_from_row(silent);
    for (std::size_t at = 0; at < shared->output.size(); at += 4'093)
      append_row_output(streamed, std::string_view(shared->output).substr(at, 4'093));
    EXPECT_EQ(std::string_view(entry.text), std::string_view(streamed.text)) << what;
    EXPECT_EQ(entry.output_start, streamed.output_start);
    EXPECT_EQ(entry.output_truncated, streamed.output_truncated);
    EXPECT_EQ(entry.text_chars, streamed.text_chars);
    EXPECT_EQ(entry.longest_line, streamed.longest_line);
    EXPECT_EQ(entry.ends_with_newline, streamed.ends_with_newline);
    EXPECT_EQ(std::vector<std::uint32_t>(entry.line_chars.begin(), entry.line_chars.end()),
              std::vector<std::uint32_t>(streamed.line_chars.begin(), streamed.line_chars.end()));
    EXPECT_EQ(entry.text_chars, text::utf8_chars(std::string_view(entry.text))) << "every character counted once";
    if (shared->output.size() <= kRowOutputLimit) {
      EXPECT_EQ(console_row(entry), *shared) << "reads back as its wire row: " << what;
    } else {
      EXPECT_TRUE(entry.output().ends_with(kTruncationMarker));
      EXPECT_TRUE(text::valid_utf8(std::string_view(entry.text)));
    }
    // Cutting a row to its cap again, its output read from its own text, changes nothing.
    ConsoleEntry again = entry;
    truncate_row_output(again);
    EXPECT_EQ(std::string_view(again.text), std::string_view(entry.text)) << what;
    EXPECT_EQ(again.text_chars, entry.text_chars);
  }
}

ConsoleRow text_row(std::string id, std::string output, std::uint64_t n) {
    ConsoleRow r;
    r.id = std::move(id);
    r.key = {1, n, 0, n};
    r.author = Author::Agent;
    r.output = std::move(output);
    r.epoch = 1;
    return r;
}

// A revision given as rows kept or read again: whether every row stays at its place (the
// rows read again replace theirs where they stand) or not (the rows are put together
// anew), the transcript holds the revision's rows, built from them only where they were
// read, with its text count, and keeps the view state of the rows that remain.
TEST(RemoteTranscript, ARevisionOfKeptAndReadRowsHoldsItsRowsWhereverTheyStand) {
    const std::string tail = ", long enough to live outside the string itself";
    const std::vector<ConsoleRow> first = {text_row("r1", "one" + tail, 1), text_row("r2", "two" + tail, 2),
                                           text_row("r3", "three" + tail, 3), text_row("r4", "four" + tail, 4)};
    const auto kept = [](std::size_t i) { return IncomingRow{std::nullopt, i}; };
    const auto read = [](ConsoleRow r) { return IncomingRow{std::move(r), 0}; };
    struct Case {
        std::string name;
        std::vector<IncomingRow> rows;
        bool many_expanded = false;  // more rows marked than the view names in place
    };
    const ConsoleRow grown = text_row("r4", "four" + tail + " and more", 4);
    std::vector<Case> cases;
    cases.push_back({"every row kept", {kept(0), kept(1), kept(2), kept(3)}});
    cases.push_back({"the last row grew", {kept(0), kept(1), kept(2), read(grown)}});
    cases.push_back({"the last row grew, many rows marked", {kept(0), kept(1), kept(2), read(grown)}, true});
    cases.push_back({"every row read again",
                     {read(text_row("r1", "1", 1)), read(text_row("r2", "2", 2)), read(text_row("r3", "3", 3)),
                      read(text_row("r4", "4", 4))}});
    cases.push_back({"two kept rows swapped", {kept(1), kept(0), kept(2), read(grown)}});
    cases.push_back({"a row added", {kept(0), kept(1), kept(2), kept(3), read(text_row("r5", "five", 5))}});
    cases.push_back({"the first row gone", {kept(1), kept(2), kept(3)}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteTranscript t;
        t.console = new_conversation_console();
        ASSERT_TRUE(apply_remote_transcript(t, ConsoleDocument{"Codex", "Codex", false, first}));
        t.console.expanded_rows = {"r1", "r4", "never-there"};
        if (c.many_expanded)
            for (int i = 0; i < 9; ++i) t.console.expanded_rows.insert("gone-" + std::to_string(i));
        t.console.selection = Selection{{"r1", 0}, {"r3", 2}};
        t.console.scroll_anchor = ScrollAnchor{"r4", std::nullopt, 0};
        std::vector<const char*> texts;
        for (const ConsoleEntry& e : t.console.rows) texts.push_back(e.output().data());

        std::vector<ConsoleRow> expected;
        std::vector<bool> rebuilt;
        for (const IncomingRow& r : c.rows) {
            expected.push_back(r.read ? *r.read : first[r.kept]);
            rebuilt.push_back(r.read.has_value());
        }
        ASSERT_TRUE(apply_remote_transcript(t, ConsoleDocument{"Coder", "Codex", true, {}}, std::move(c.rows)));
        EXPECT_EQ(t.wire, expected);
        ASSERT_EQ(t.console.rows.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(console_row(t.console.rows[i]), expected[i]) << i;
            const auto was = std::find(first.begin(), first.end(), expected[i]);
            if (!rebuilt[i]) {
              EXPECT_EQ(t.console.rows[i].output().data(), texts[was - first.begin()]) << "row " << i << " kept";
            }
        }
        EXPECT_EQ(t.console.text_bytes, sum_text_bytes(t.console));
        EXPECT_EQ(t.console.display_name, "Coder");
        EXPECT_TRUE(t.console.trimmed);
        const bool r1 = std::any_of(expected.begin(), expected.end(), [](const ConsoleRow& r) { return r.id == "r1"; });
        const std::set<std::string> marked = r1 ? std::set<std::string>{"r1", "r4"} : std::set<std::string>{"r4"};
        EXPECT_EQ(t.console.expanded_rows, marked);
        EXPECT_EQ(t.console.selection.has_value(), r1);
        ASSERT_TRUE(t.console.scroll_anchor);
        EXPECT_EQ(t.console.scroll_anchor->row_id, "r4");
    }
}

// A revision whose rows would repeat an identity, or whose read row is past the bounds,
// changes nothing, whether its other rows stay in place or not.
TEST(RemoteTranscript, ARefusedRevisionOfKeptAndReadRowsLeavesTheTranscript) {
    const std::vector<ConsoleRow> first = {text_row("r1", "one", 1), text_row("r2", "two", 2)};
    struct Case {
        std::vector<IncomingRow> rows;
        std::string_view error;
    };
    const std::string huge(kRemoteRowOutputBytes + 1, 'x');
    std::vector<Case> cases;
    cases.push_back({{{std::nullopt, 0}, {text_row("r2", huge, 2), 0}}, kInvalidTranscriptBounds});
    cases.push_back({{{std::nullopt, 0}, {std::nullopt, 0}}, kDuplicateTranscriptRow});
    cases.push_back({{{std::nullopt, 0}, {std::nullopt, 1}, {text_row("r1", "again", 3), 0}}, kDuplicateTranscriptRow});
    cases.push_back({{{std::nullopt, 0}, {std::nullopt, 2}}, kInvalidTranscriptBounds});
    for (Case& c : cases) {
        RemoteTranscript t;
        t.console = new_conversation_console();
        ASSERT_TRUE(apply_remote_transcript(t, ConsoleDocument{"Codex", "Codex", false, first}));
        const auto applied = apply_remote_transcript(t, ConsoleDocument{"Coder", "Codex", true, {}}, std::move(c.rows));
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(), c.error);
        EXPECT_EQ(t.wire, first);
        EXPECT_EQ(rows_of(t.console), first);
        EXPECT_EQ(t.console.display_name, "Codex");
    }
}

// Every glyph 10 wide; counts the rows whose wrapped lines it was asked for (the measure
// pass asks a row's glyph width once when it counts that row).
class CountingMetrics : public TextMetrics {
public:
    mutable std::size_t counted = 0;
    float glyph_width(RowFont, float, char) const override {
        ++counted;
        return 10.0f;
    }
    void wrap(RowFont, float, std::string_view, float, std::vector<std::shared_ptr<const std::string>>& segments,
              std::vector<std::size_t>& starts) const override {
        starts.assign(1, 0);
        segments.assign(1, std::make_shared<const std::string>());
    }
};

ConsoleRow wire_row(std::string id, std::string output, std::uint64_t n, std::string title = {}) {
    ConsoleRow r;
    r.id = std::move(id);
    r.key = {1, n, 1, n};
    r.author = Author::Agent;
    r.panel = title.empty() ? Panel::Text : Panel::Tool;
    r.title = std::move(title);
    r.turn = 1;
    r.output = std::move(output);
    r.epoch = 1;
    return r;
}

// A revision keeps the line counts of the rows it takes over and counts the others; what
// it shows is what the same rows applied to a new transcript show, whatever changed: a
// row's text (also to one of the same length), the head of a tool group, the width.
TEST(RemoteTranscript, ANewRevisionCountsTheRowsItChangedAndMeasuresAsAFreshTranscript) {
    const std::vector<ConsoleRow> first = {
        wire_row("r1", "short", 1),
        wire_row("r2", "inspect", 2, "kestrane_inspect"),
        wire_row("r3", "inspect again", 3, "kestrane_inspect"),
        wire_row("r4", std::string(25, 'a'), 4),
        wire_row("r5", "tail", 5),
    };
    struct Case {
        std::string name;
        std::vector<ConsoleRow> next;
        float width = 100.0f;
        std::size_t counted;  // rows counted by the pass after the revision
    };
    auto with = [&](std::size_t i, ConsoleRow row) {
        std::vector<ConsoleRow> rows = first;
        rows[i] = std::move(row);
        return rows;
    };
    std::vector<ConsoleRow> without_head = first;
    without_head.erase(without_head.begin() + 1);
    const std::vector<Case> cases = {
        {"the same rows", first, 100.0f, 0},
        {"the last row grew", with(4, wire_row("r5", "tail and a good deal more", 5)), 100.0f, 1},
        {"a row's text changed to one of the same length",
         with(3, wire_row("r4", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm", 4)), 100.0f, 1},
        {"the head of a tool group left", without_head, 100.0f, 0},
        {"the width changed", first, 60.0f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingMetrics metrics;
        RemoteTranscript t;
        ASSERT_TRUE(apply_remote_transcript(t, ConsoleDocument{"Codex", "Codex", false, first}));
        measure_console_rows(t.console, metrics, 100.0f);
        metrics.counted = 0;
        ASSERT_TRUE(apply_remote_transcript(t, ConsoleDocument{"Codex", "Codex", false, c.next}));
        measure_console_rows(t.console, metrics, c.width);
        EXPECT_EQ(metrics.counted, c.counted);

        RemoteTranscript fresh;
        ASSERT_TRUE(apply_remote_transcript(fresh, ConsoleDocument{"Codex", "Codex", false, c.next}));
        measure_console_rows(fresh.console, metrics, c.width);
        ASSERT_EQ(t.console.rows.size(), fresh.console.rows.size());
        for (std::size_t i = 0; i < t.console.rows.size(); ++i) {
            const ConsoleEntry& kept = t.console.rows[i];
            const ConsoleEntry& made = fresh.console.rows[i];
            EXPECT_EQ(kept.lines, made.lines) << "row " << i;
            EXPECT_EQ(kept.visible_lines, made.visible_lines) << "row " << i;
            EXPECT_EQ(kept.grouped, made.grouped) << "row " << i;
            EXPECT_EQ(kept.group_size, made.group_size) << "row " << i;
        }
        EXPECT_EQ(t.console.row_offsets, fresh.console.row_offsets);
        EXPECT_EQ(t.console.longest_line_chars, fresh.console.longest_line_chars);
    }
}

}  // namespace
}  // namespace kestrane::console
