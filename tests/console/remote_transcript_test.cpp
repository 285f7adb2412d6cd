// A viewer's transcript rows across updates: unchanged rows are taken over with what was
// prepared for them, a changed row is built anew, a row gone from the host goes, and a
// row built from a wire row reads back as the same wire row.
#include <gtest/gtest.h>

#include "console/remote_transcript.h"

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

}  // namespace
}  // namespace kestrane::console
