// Durable tool receipts on the snapshot side: call-ID namespaces per actor, the bounded
// receipt queue with its body budget, the tombstones that keep an evicted receipt's
// identity, and the two operations that keep the snapshot from growing without end
// (archiving a workspace's finished work, evicting old delivery payloads).
//
// Capacity never locks out a live session: when tombstones are full, the namespace of the
// oldest tombstone whose session is no longer its agent's current one is retired (and a
// retired namespace's tombstones are freed, since every call in it is refused anyway);
// when namespaces are full, those of actors without an agent record and the unretired
// ones that hold nothing are dropped first, and failing those the oldest namespace of an
// ended session with what it holds (an ended session makes no more calls). Every call
// whose receipt or tombstone is held is still found, so it never acts twice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"

namespace kestrane::manager {

inline constexpr std::size_t kReceiptBodyBudget = 2097152;
inline constexpr std::size_t kFinishedPayloadBudget = 524288;
inline constexpr std::string_view kEvictionMarkerPrefix = "[delivery payload evicted;";

// The 64-bit FNV-1a hash of the bytes as 16 lower-case hexadecimal digits.
std::string fnv_digest_hex(std::string_view bytes);

// Stores a complete receipt. False when it could not be stored: its namespace is new and
// no namespace could be made room for.
bool record_tool_receipt(ManagerSnapshot& snapshot, ToolReceipt receipt);

// The receipt, else the tombstone, of one call (each list searched oldest first).
using ReceiptFound = std::variant<const ToolReceipt*, const ReceiptTombstone*>;
std::optional<ReceiptFound> find_tool_receipt(const ManagerSnapshot& snapshot, AgentId actor,
                                              std::string_view namespace_text,
                                              std::string_view call_id);

bool is_receipt_namespace_retired(const ManagerSnapshot& snapshot, AgentId actor,
                                  std::string_view namespace_text);

// The namespace bound to the actor's provider session, if one is.
std::optional<std::string> find_session_receipt_namespace(const ManagerSnapshot& snapshot,
                                                          AgentId actor,
                                                          std::string_view session_id);
// The same without copying its name: the observation of every frame asks this.
bool has_session_receipt_namespace(const ManagerSnapshot& snapshot, AgentId actor, std::string_view session_id);
// The namespace of the session, made ("ns-" and 16 hexadecimal digits of a new id) when
// there is none; "Receipt namespace capacity reached" when none can be made.
Outcome<std::string> ensure_session_receipt_namespace(ManagerSnapshot& snapshot, AgentId actor,
                                                      std::string_view session_id);

// Removes the deliveries the predicate selects, keeping the others' order, and clears the
// reply link of every surviving delivery that answered a removed one. Returns how many
// were removed.
std::size_t remove_deliveries(ManagerSnapshot& snapshot,
                              const std::function<bool(const Delivery&)>& remove);

// Drops the workspace's finished tasks that nothing still needs, their step journals, its
// settled deliveries, completed launch intents and the peer hop counts of chains that no
// longer have a delivery.
void archive_completed_work(ManagerSnapshot& snapshot, WorkspaceId workspace);

// Keeps the payloads of ended deliveries within 512 KiB, newest first, replacing the
// others by an eviction marker; then keeps at most 4096 deliveries by removing the oldest
// finished, failed or cancelled ones.
void evict_delivery_payloads(ManagerSnapshot& snapshot);

// "[delivery payload evicted; original_bytes=N digest=D]" for a payload.
std::string eviction_marker(std::string_view payload);
// Only a text of exactly the marker's form counts as one.
bool is_eviction_marker(std::string_view payload);

}  // namespace kestrane::manager
