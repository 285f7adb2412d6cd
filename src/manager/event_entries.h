// Two small projections of the manager's records that the runtime's consumers share: the
// "events" array of a manager's turn context (each pending event's id and summary, the
// summary cut when the whole event would not fit the entry budget) and the console row
// ids under which delivered messages are mirrored into an agent's console, so that a
// message mirrored again is recognised and shown once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/content.h"
#include "manager/records.h"
#include "manager/words.h"

namespace kestrane::manager {

inline constexpr std::size_t kEventEntryBudget = 3000;  // bytes of the event's compact JSON
inline constexpr std::size_t kTruncatedSummaryChars = 160;

// [{"id", "summary", "truncated"}, …] in order. An event whose compact JSON exceeds 3000
// bytes (or cannot be written) keeps the first 160 characters of its summary and is
// marked truncated.
json::Value pending_event_entries(std::span<const PendingManagerEvent> events);

struct DeliveredMessage {
  std::string request_id;  // "delivery-{id}" for an ordinary delivery
  std::string text;
};
// A completed remote message of the command ledger: the request id of the message it
// carried, its workspace and its record id ("remote-…").
struct LedgerMessage {
  std::optional<std::string> request_id;
  WorkspaceId workspace = 0;
  std::string record_id;
};
// For each message, the record id of the ledger entry of this workspace that carried it,
// else its own request id.
std::vector<std::string> delivery_row_ids(std::span<const DeliveredMessage> messages,
                                          std::span<const LedgerMessage> ledger, WorkspaceId workspace);

}  // namespace kestrane::manager
