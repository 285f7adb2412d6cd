#include "console/remote_transcript.h"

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

std::vector<TranscriptRow> reuse_transcript_rows(std::span<const ConsoleRow> wire, TranscriptRowCache& cache,
                                                 std::size_t* rebuilt) {
  std::vector<TranscriptRow> out;
  out.reserve(wire.size());
  std::size_t built = 0;
  for (const ConsoleRow& row : wire) {
    if (auto kept = cache.find(row.id); kept != cache.end()) {
      TranscriptRow taken = std::move(kept->second);
      cache.erase(kept);  // each cached row serves once
      if (taken.wire == row) {
        out.push_back(std::move(taken));
        continue;
      }
    }
    ++built;
    out.push_back(TranscriptRow{row, console_entry_from_row(row)});
  }
  cache.clear();
  if (rebuilt) *rebuilt = built;
  return out;
}

}  // namespace kestrane::console
