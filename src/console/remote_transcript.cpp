#include "console/remote_transcript.h"

#include <algorithm>
#include <optional>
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
    std::optional<TranscriptRow> earlier;
    if (auto kept = cache.find(row.id); kept != cache.end()) {
      TranscriptRow taken = std::move(kept->second);
      cache.erase(kept);  // each cached row serves once
      if (taken.wire == row) {
        out.push_back(std::move(taken));
        continue;
      }
      earlier = std::move(taken);
    }
    ++built;
    ConsoleEntry entry = console_entry_from_row(row);
    // A row that grew (a streaming answer) keeps the wrapped lines of its start.
    if (earlier) keep_layout_of_start(entry, earlier->entry);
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

// The rows were replaced, those taken over unchanged with their line counts: the next
// measure pass counts only the others (a revision of a long conversation changes a few).
void rows_replaced(ConversationConsole& console) {
  console.measure_kept_rows = true;
  console.last_realised.reset();
  bump(console.revision);
}

}  // namespace

namespace {

// The view state that outlives an update only with its rows; `ids` sorted.
void keep_view_state_of(ConversationConsole& c, const std::vector<std::string_view>& ids) {
  const auto present = [&](const std::string& id) { return std::binary_search(ids.begin(), ids.end(), std::string_view(id)); };
  std::erase_if(c.expanded_rows, [&](const std::string& id) { return !present(id); });
  if (c.selection && !(present(c.selection->anchor.row_id) && present(c.selection->focus.row_id)))
    c.selection.reset();
  if (c.scroll_anchor && !present(c.scroll_anchor->row_id)) c.scroll_anchor.reset();
}

std::expected<void, std::string> check_row_ids(std::vector<std::string_view>& ids) {
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
    return std::unexpected(std::string(kDuplicateTranscriptRow));
  return {};
}

void take_head(ConversationConsole& c, ConsoleDocument& document) {
  c.display_name = std::move(document.display_name);
  c.provider = std::move(document.provider);
  c.trimmed = document.trimmed;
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
  if (auto checked = check_row_ids(ids); !checked) return checked;

  ConversationConsole& c = transcript.console;
  // Before the document's rows move into the transcript, while the identities still
  // point into them.
  keep_view_state_of(c, ids);
  take_head(c, document);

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
  recount_text_bytes(c);
  rows_replaced(c);
  return {};
}

namespace {

// Every row of the revision stands where the transcript's row of its identity stands:
// kept as it was or read again there, none added or gone (a streaming answer growing).
bool rows_stay_in_place(const RemoteTranscript& transcript, std::size_t held, const std::vector<IncomingRow>& rows) {
  if (rows.size() != held || held != transcript.wire.size() || held != transcript.console.rows.size()) return false;
  for (std::size_t i = 0; i < held; ++i) {
    const IncomingRow& row = rows[i];
    if (row.read ? row.read->id != transcript.wire[i].id : row.kept != i) return false;
  }
  return true;
}

// The view state names only a few rows (each is looked for among them all).
bool few_view_rows(const ConversationConsole& c) {
  constexpr std::size_t kFew = 8;
  return c.expanded_rows.size() + (c.selection ? 2 : 0) + (c.scroll_anchor ? 1 : 0) <= kFew;
}

// The revision's rows in place of the transcript's, their identities unchanged: those
// read again replace theirs, the kept ones are not touched. The identities need no check:
// they are the transcript's, already distinct.
void replace_rows_in_place(RemoteTranscript& transcript, ConsoleDocument& head, std::vector<IncomingRow>& rows) {
  ConversationConsole& c = transcript.console;
  const auto present = [&](const std::string& id) {
    return std::any_of(transcript.wire.rbegin(), transcript.wire.rend(), [&](const ConsoleRow& r) { return r.id == id; });
  };
  std::erase_if(c.expanded_rows, [&](const std::string& id) { return !present(id); });
  if (c.selection && !(present(c.selection->anchor.row_id) && present(c.selection->focus.row_id)))
    c.selection.reset();
  if (c.scroll_anchor && !present(c.scroll_anchor->row_id)) c.scroll_anchor.reset();
  take_head(c, head);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].read) continue;
    ConsoleEntry entry = console_entry_from_row(*rows[i].read);
    // A streaming answer that grew keeps the wrapped lines of its start.
    keep_layout_of_start(entry, c.rows[i]);
    c.text_bytes = c.text_bytes - row_text_bytes(c.rows[i]) + row_text_bytes(entry);
    c.rows[i] = std::move(entry);
    transcript.wire[i] = std::move(*rows[i].read);
  }
  rows_replaced(c);
}

}  // namespace

std::expected<void, std::string> apply_remote_transcript(RemoteTranscript& transcript, ConsoleDocument&& head,
                                                         std::vector<IncomingRow>&& rows) {
  ConversationConsole& c = transcript.console;
  if (rows.size() > kRemoteTranscriptRows) return std::unexpected(std::string(kInvalidTranscriptBounds));
  const std::size_t held = std::min(transcript.wire.size(), c.rows.size());
  for (const IncomingRow& row : rows)
    if (row.read && row.read->output.size() > kRemoteRowOutputBytes)
      return std::unexpected(std::string(kInvalidTranscriptBounds));
  // The usual revision: no identity to sort and check, no row moved.
  if (rows_stay_in_place(transcript, held, rows) && few_view_rows(c)) {
    replace_rows_in_place(transcript, head, rows);
    return {};
  }
  std::vector<std::string_view> ids;
  ids.reserve(rows.size());
  for (const IncomingRow& row : rows) {
    if (row.read) {
      if (row.read->output.size() > kRemoteRowOutputBytes) return std::unexpected(std::string(kInvalidTranscriptBounds));
      ids.push_back(row.read->id);
    } else {
      // A kept row that is not there is the caller's mistake; refuse rather than guess.
      if (row.kept >= held) return std::unexpected(std::string(kInvalidTranscriptBounds));
      ids.push_back(transcript.wire[row.kept].id);
    }
  }
  // Two places keeping one row share its identity, so this refuses them too.
  if (auto checked = check_row_ids(ids); !checked) return checked;

  keep_view_state_of(c, ids);
  take_head(c, head);
  std::vector<ConsoleRow> wire;
  std::vector<ConsoleEntry> entries;
  wire.reserve(rows.size());
  entries.reserve(rows.size());
  for (IncomingRow& row : rows) {
    if (row.read) {
      entries.push_back(console_entry_from_row(*row.read));
      // A row read again at its place (a streaming answer that grew) keeps the wrapped
      // lines of its start; no kept row can be that one, as identities are unique.
      const std::size_t at = wire.size();
      if (at < held && transcript.wire[at].id == row.read->id) keep_layout_of_start(entries.back(), c.rows[at]);
      wire.push_back(std::move(*row.read));
    } else {
      wire.push_back(std::move(transcript.wire[row.kept]));
      entries.push_back(std::move(c.rows[row.kept]));
    }
  }
  transcript.wire = std::move(wire);
  c.rows = std::move(entries);
  recount_text_bytes(c);
  rows_replaced(c);
  return {};
}

void reset_remote_transcript(RemoteTranscript& transcript) {
  transcript.wire.clear();
  transcript.console.rows.clear();
  transcript.console.text_bytes = 0;
  transcript.console.selection.reset();
  forget_layout(transcript.console);
}

}  // namespace kestrane::console
