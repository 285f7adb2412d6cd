// The host's source of one shared document, and the batches built from it for viewers.
//
// A `DocumentSource` holds the current tree of one served document (and, for a
// conversation, its transcript rows), its cursor (epoch and sequence) and a bounded log
// of recent changes as patches. The host's projections change a source only through the
// operations here, which check every memory, row and sequence bound before anything
// changes and record each change under the next sequence number.
//
// `build_subscriber_batch` answers a subscriber from its cursor: incremental when the log
// still reaches back to it (each changed row once, a row it never saw whole, a row that
// came and went out of its sight not at all), a reset otherwise; a conversation's
// transcript is paged newest first, older pages on history requests.
//
// Owned and called by host administration on the UI thread; no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "sync/batch.h"
#include "sync/tree.h"

namespace kestrane::sync {

inline constexpr std::uint64_t kMaxSourceBytes = 33554432;
inline constexpr std::size_t kMaxSourceRows = 2000;
inline constexpr std::size_t kMaxLogEntries = 256;
inline constexpr std::uint64_t kMaxLogCost = 524288;
inline constexpr std::size_t kPageRows = 32;
inline constexpr std::uint64_t kPageRowBytes = 65536;
inline constexpr std::size_t kMaxBatchDeltas = 16384;

struct SourceRow {
  SharedTree row;
  RowKey key{};
  std::uint64_t stamp = 0;  // the caller's revision of the row
  std::uint64_t size = 0;
};

namespace source_change {
struct Root {
  Patches patches;
};
struct Row {
  std::optional<RowKey> previous_key;  // none when the row did not exist
  bool present = false;                // the row exists after the change
  RowKey key{};                        // after the change, when present
  std::string id;
  Patches patches;  // empty for a removal
};
}  // namespace source_change
using SourceChange = std::variant<source_change::Root, source_change::Row>;

struct SourceLogEntry {
  SourceChange change;
  std::uint64_t sequence = 0;
  std::uint64_t cost = 0;
};

struct DocumentSource {
  std::optional<std::uint64_t> projected_revision;  // the caller's: the state last projected
  Document document;
  StreamBinding binding;
  std::string epoch;
  std::uint64_t sequence = 0;
  std::deque<SourceLogEntry> log;
  std::uint64_t log_cost = 0;
  Tree root;  // null in a new source
  std::uint64_t root_size = 4;
  std::map<std::string, SourceRow> rows;
  std::uint64_t rows_memory = 0;

  Cursor cursor() const { return Cursor{epoch, sequence}; }
};

// A new source for the owner: its epoch is the binding's host incarnation, ":" and the
// owner's next generation, which advances ("Document source generation exhausted" once
// it is at the largest value).
Result<DocumentSource> new_document_source(std::uint64_t& next_generation, StreamBinding binding, Document document);

// Replaces the whole root ("Document state exceeds its memory limit"). The overloads
// taking a temporary move it in instead of copying it; a refused one is left as it was.
Result<void> check_document_memory(DocumentSource& source, const Tree& root);
Result<void> check_document_memory(DocumentSource& source, Tree&& root);
// Replaces one member of the root object ("Missing owner projection field", "Document
// memory limit").
Result<void> check_projection_limits(DocumentSource& source, const std::string& name, const Tree& value);
Result<void> check_projection_limits(DocumentSource& source, const std::string& name, Tree&& value);
// Stores one transcript row ("Transcript row limit", "Transcript memory limit", the row
// identity texts); an equal row only takes the new stamp.
Result<void> upsert_source_row(DocumentSource& source, const Tree& row, std::uint64_t stamp);
std::optional<std::uint64_t> source_row_stamp(const DocumentSource& source, const std::string& id);
// Removes every row not in `live`, in id order; stops at "Document cursor exhausted".
Result<void> prune_source_rows(DocumentSource& source, const std::set<std::string>& live);
// Takes the next sequence and logs a root change ("Document cursor exhausted").
Result<void> record_root_change(DocumentSource& source, Patches patches, std::uint64_t cost);
// Appends a log entry, dropping the oldest beyond 256 entries or 524,288 of cost.
void append_source_change(DocumentSource& source, std::uint64_t sequence, SourceChange change, std::uint64_t cost);

// The newest rows below `before` (all rows when none), ascending: up to 32 whose sizes add
// up to 64 KiB, and at least one when there is any.
std::vector<const SourceRow*> select_row_page(const DocumentSource& source, const std::optional<RowKey>& before);

// The batch for a subscriber at `cursor` holding rows from `lower`, or none when there is
// nothing to send; "Too many document changes" past 16,384 deltas.
Result<std::optional<Batch>> build_subscriber_batch(const DocumentSource& source, const std::optional<Cursor>& cursor,
                                                    const std::optional<RowKey>& lower, bool history);

}  // namespace kestrane::sync
