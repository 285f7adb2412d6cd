// A transcript a viewer receives as wire rows, again and again while the conversation
// grows: the console rows built from an earlier copy are kept when their wire row did not
// change, so an update costs what changed, not the transcript's length.
//
// Pure; the viewer's thread.
#pragma once

#include <cstddef>
#include <map>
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

}  // namespace kestrane::console
