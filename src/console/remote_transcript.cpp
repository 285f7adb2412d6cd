#include "console/remote_transcript.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kestrane::console {

ConsoleEntry console_entry_from_row(const ConsoleRow& row) {
  ConsoleEntry e;
  e.id = row.id;
  const auto& [epoch, anchor, tier, sequence] = row.key;
  e.order_key.epoch = epoch;
  e.order_key.anchor = anchor;
  e.order_key.tier = tier;
  e.order_key.sequence = sequence;
  e.author = row.author;
  e.panel = row.panel;
  e.name = row.name;
  e.title = row.title;
  e.status = row.status;
  e.severity = row.severity;
  e.active = row.active;
  e.epoch = row.epoch;
  e.turn = row.turn;
  e.at_ms = row.at_ms;
  e.start_missing = row.start_missing;
  e.placement_fixed = row.placement_fixed;
  e.late_output = row.late_output;
  if (row.command || row.cwd || row.exit_code || row.duration_ms)
    e.details = CommandDetails{row.exit_code, row.duration_ms, row.command, row.cwd};
  replace_row_output(e, row.output);
  return e;
}

namespace {

// Rows of a span of mutable rows are moved into what is built from them, others copied.
template <class Row>
std::vector<TranscriptRow> reuse_rows(std::span<Row> wire, TranscriptRowCache& cache, std::size_t* rebuilt) {
  std::vector<TranscriptRow> out;
  out.reserve(wire.size());
  std::size_t built = 0;
  for (Row& row : wire) {
    if (auto kept = cache.find(row.id); kept != cache.end()) {
      TranscriptRow taken = std::move(kept->second);
      cache.erase(kept);  // each cached row serves once
      if (taken.wire == row) {
        out.push_back(std::move(taken));
        continue;
      }
    }
    ++built;
    ConsoleEntry entry = console_entry_from_row(row);
    if constexpr (std::is_const_v<Row>) out.push_back(TranscriptRow{row, std::move(entry)});
    else out.push_back(TranscriptRow{std::move(row), std::move(entry)});
  }
  cache.clear();
  if (rebuilt) *rebuilt = built;
  return out;
}

}  // namespace

std::vector<TranscriptRow> reuse_transcript_rows(std::span<const ConsoleRow> wire, TranscriptRowCache& cache,
                                                 std::size_t* rebuilt) {
  return reuse_rows(wire, cache, rebuilt);
}

namespace {

void forget_layout(ConversationConsole& console) {
  console.measured.reset();
  console.last_realised.reset();
  console.row_offsets.assign(1, 0.0f);
  bump(console.revision);
}

}  // namespace

std::expected<void, std::string> apply_remote_transcript(RemoteTranscript& transcript, ConsoleDocument&& document) {
  // The bounds first: an oversized document costs one pass over the row sizes.
  if (document.rows.size() > kRemoteTranscriptRows) return std::unexpected(std::string(kInvalidTranscriptBounds));
  for (const ConsoleRow& row : document.rows)
    if (row.output.size() > kRemoteRowOutputBytes) return std::unexpected(std::string(kInvalidTranscriptBounds));
  std::vector<std::string_view> ids;
  ids.reserve(document.rows.size());
  for (const ConsoleRow& row : document.rows) ids.push_back(row.id);
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
    return std::unexpected(std::string(kDuplicateTranscriptRow));

  ConversationConsole& c = transcript.console;
  c.display_name = document.display_name;
  c.provider = document.provider;
  c.trimmed = document.trimmed;
  // Before the document's rows move into the transcript, while the identities still
  // point into them.
  const auto present = [&](const std::string& id) { return std::binary_search(ids.begin(), ids.end(), std::string_view(id)); };
  std::erase_if(c.expanded_rows, [&](const std::string& id) { return !present(id); });
  if (c.selection && !(present(c.selection->anchor.row_id) && present(c.selection->focus.row_id)))
    c.selection.reset();
  if (c.scroll_anchor && !present(c.scroll_anchor->row_id)) c.scroll_anchor.reset();

  TranscriptRowCache cache;
  for (std::size_t i = 0; i < transcript.wire.size() && i < c.rows.size(); ++i) {
    std::string id = transcript.wire[i].id;
    cache.emplace(std::move(id), TranscriptRow{std::move(transcript.wire[i]), std::move(c.rows[i])});
  }
  auto rows = reuse_rows(std::span<ConsoleRow>(document.rows), cache, nullptr);
  transcript.wire.clear();
  c.rows.clear();
  transcript.wire.reserve(rows.size());
  c.rows.reserve(rows.size());
  for (TranscriptRow& row : rows) {
    transcript.wire.push_back(std::move(row.wire));
    c.rows.push_back(std::move(row.entry));
  }
  forget_layout(c);
  return {};
}

void reset_remote_transcript(RemoteTranscript& transcript) {
  transcript.wire.clear();
  transcript.console.rows.clear();
  transcript.console.selection.reset();
  forget_layout(transcript.console);
}

}  // namespace kestrane::console
