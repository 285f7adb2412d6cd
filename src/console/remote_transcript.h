// A transcript a viewer receives as wire rows, again and again while the conversation
// grows: the console rows built from an earlier copy are kept when their wire row did not
// change, so an update costs what changed, not the transcript's length.
//
// Pure; the viewer's thread.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/records.h"

namespace kestrane::console {

// A console row with the wire row it was built from.
struct TranscriptRow {
  ConsoleRow wire;
  ConsoleEntry entry;
};
// The rows of the previous update, by row identity.
using TranscriptRowCache = std::map<std::string, TranscriptRow, std::less<>>;

// A console row prepared from a wire row (long output shortened as the console does).
ConsoleEntry console_entry_from_row(const ConsoleRow& row);

// The rows in wire order: a cached row whose wire row is equal is taken over as it was,
// any other is built anew. Consumes the cache (what is left in it is dropped); `rebuilt`
// counts the rows built anew.
std::vector<TranscriptRow> reuse_transcript_rows(std::span<const ConsoleRow> wire, TranscriptRowCache& cache,
                                                 std::size_t* rebuilt = nullptr);

// The transcript of a conversation a remote window shows: a console whose rows are the
// last applied document's, with the wire rows they were built from in the same order.
// The console also carries the conversation's view (marked rows, selection, pointed row)
// and its composer.
struct RemoteTranscript {
  ConversationConsole console;
  std::vector<ConsoleRow> wire;
};

// The bounds one received conversation must keep.
inline constexpr std::size_t kRemoteTranscriptRows = 2'000;
inline constexpr std::size_t kRemoteRowOutputBytes = 262'400;
inline constexpr std::string_view kInvalidTranscriptBounds = "Invalid remote transcript bounds";
inline constexpr std::string_view kDuplicateTranscriptRow = "Duplicate transcript row identity";

// Replaces the rows by the document's: a row whose wire row did not change keeps what was
// built from it; marked rows, the selection and the pointed row stay only while their rows
// remain. A document past the bounds or with a repeated row id changes nothing; an
// applied one's rows are taken over, not copied.
std::expected<void, std::string> apply_remote_transcript(RemoteTranscript& transcript, ConsoleDocument&& document);

// One row of a new document: read anew, or else the same as the transcript's row at
// `kept` (what was built from it is taken over without reading the row again).
struct IncomingRow {
  std::optional<ConsoleRow> read;
  std::size_t kept = 0;
};

// As above, for a document whose rows come as `rows` (its own `rows` are ignored): a
// growing answer costs its last row, not the conversation. A kept row must name a row of
// the transcript; the checks and what a refused document leaves are the same.
std::expected<void, std::string> apply_remote_transcript(RemoteTranscript& transcript, ConsoleDocument&& head,
                                                         std::vector<IncomingRow>&& rows);

// The conversation is gone from the viewer: no rows, no selection.
void reset_remote_transcript(RemoteTranscript& transcript);

}  // namespace kestrane::console
