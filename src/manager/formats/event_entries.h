// The "events" array of a manager's turn context: each pending event's id and summary, the
// summary cut when the whole event would not fit the entry budget.
#pragma once

#include <cstddef>
#include <span>

#include "json/content.h"
#include "manager/records/records.h"
#include "manager/records/words.h"

namespace kestrane::manager {

inline constexpr std::size_t kEventEntryBudget = 3000;  // bytes of the event's compact JSON
inline constexpr std::size_t kTruncatedSummaryChars = 160;

// [{"id", "summary", "truncated"}, …] in order. An event whose compact JSON exceeds 3000
// bytes (or cannot be written) keeps the first 160 characters of its summary and is
// marked truncated.
json::Value pending_event_entries(std::span<const PendingManagerEvent> events);

}  // namespace kestrane::manager
