// A viewer's transcript rows across updates: unchanged rows are taken over with what was
// prepared for them, a changed row is built anew, a row gone from the host goes, and a
// row built from a wire row reads back as the same wire row. A wire row read from a
// shared document reads as one taken from a copy, and what is built from it as one built
// by streaming its output in.
#include <gtest/gtest.h>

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
  for (const json::Value& odd : {json::Value::array(), json::Value(), json::Value("row")}) rows.push_back(odd);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json::Value* parsed = &rows[i];
    const bool should_read = i < cases.size() ? cases[i].reads : i < cases.size() + 2;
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

}  // namespace
}  // namespace kestrane::console
