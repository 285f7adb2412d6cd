// The receipt side of the agents' own tools: which calls are read-only, the canonical
// request and its digest, storing a receipt, the replay step every effectful call passes
// before it may act, the receipt a failed call leaves, settling a finished call's outcome
// for the bridge and Codex reply paths, and reading a receipt back (kestrane_result).
//
// A receipt is found by the calling agent, its call-ID namespace and the call ID; a call
// that comes again with the same canonical digest is answered from it and never acts
// twice. Pure functions over the snapshot handed in; the caller runs the changing ones
// inside one save-gated change of the manager state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "json/content.h"
#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"

namespace kestrane::manager {

// One call of an agent's tool: its call ID (the Codex tool-call ID or the bridge
// request's ID), the tool's name and its arguments.
struct ToolCall {
  std::string call_id;
  std::string tool;
  json::Value arguments;
};

// How a failed call ended: what its receipt records and how its answer settles.
enum class ToolFailureKind {
  // Refused before anything could act, for a reason that passes (no usable session, no
  // receipt namespace yet, no manager state, the manager state unable to take a change):
  // it leaves no receipt, so the same call ID may run once the obstacle is gone.
  Obstacle,
  // Refused before anything could act (its arguments, a check of the state): a failed
  // receipt when one can be stored.
  Refused,
  // A failure whose text alone tells whether it may have acted ("uncertain", "outcome
  // unknown", "may be an orphan"): what texts from outside the tool table carry.
  Unclassified,
  // It may have acted: an uncertain receipt.
  Uncertain,
};

struct ToolFailure {
  std::string text;
  ToolFailureKind kind = ToolFailureKind::Unclassified;

  ToolFailure() = default;
  ToolFailure(std::string failure_text, ToolFailureKind failure_kind = ToolFailureKind::Unclassified)
      : text(std::move(failure_text)), kind(failure_kind) {}
  ToolFailure(std::string_view failure_text) : text(failure_text) {}
  ToolFailure(const char* failure_text) : text(failure_text) {}
  // Two failures are equal when they read the same: the text is what the agent is told.
  friend bool operator==(const ToolFailure& a, const ToolFailure& b) { return a.text == b.text; }
  friend bool operator==(const ToolFailure& a, const std::string& b) { return a.text == b; }
  friend bool operator==(const ToolFailure& a, std::string_view b) { return a.text == b; }
  friend bool operator==(const ToolFailure& a, const char* b) { return a.text == b; }
  friend std::ostream& operator<<(std::ostream& out, const ToolFailure& failure) { return out << failure.text; }
};

inline ToolFailure tool_obstacle(std::string_view text) { return {std::string(text), ToolFailureKind::Obstacle}; }
inline ToolFailure tool_refusal(std::string_view text) { return {std::string(text), ToolFailureKind::Refused}; }
inline ToolFailure tool_uncertain(std::string_view text) { return {std::string(text), ToolFailureKind::Uncertain}; }
// A refusal of the manager engine: the save gate's own is an obstacle, one whose text
// leaves an effect open is uncertain, any other was made before anything acted (a
// refused change is undone whole).
ToolFailure engine_refusal(std::string text);

// A tool's answer: its reply value, or its failure.
using ToolReply = std::expected<json::Value, ToolFailure>;

inline constexpr std::string_view kConflictingReplay = "refused, no effect: conflicting replay of a Kestrane tool call";
inline constexpr std::string_view kRetiredNamespace =
    "refused, no effect: this durable call-ID namespace is permanently retired";
inline constexpr std::string_view kCommitFailedPrefix = "uncertain, effect may exist: durable receipt commit failed: ";
inline constexpr std::string_view kUncertainPrefix = "uncertain, effect may exist: ";
inline constexpr std::size_t kCodexInlineLimit = 262144;

// The compact JSON array [tool, arguments] (keys in ascending byte order), or the writer's
// error text.
Outcome<std::string> canonical_tool_request(std::string_view tool, const json::Value& arguments);
// fnv_digest_hex of the canonical request ("" when it cannot be written).
std::string canonical_tool_call_digest(const ToolCall& call);
// "native:" + namespace + ":" + call ID.
std::string tool_receipt_id(std::string_view namespace_text, std::string_view call_id);
// The correlation ID a message gets when its call names none: the receipt ID when it
// fits the 128-byte bound, else "native:" and the receipt ID's 16-digit digest.
std::string default_correlation_id(std::string_view receipt_id);

// Builds the receipt (digests and size of the body) and stores it; false when it could
// not be stored. Runs inside a save-gated change.
bool append_tool_receipt(ManagerSnapshot& snapshot, AgentId actor, std::string_view namespace_text,
                         std::string_view call_id, std::string_view canonical_request, ReceiptClass outcome_class,
                         std::string body);

// The replay step: a fresh call may act; a known one is answered from its receipt.
struct FreshCall {};
using ReplayStep = std::variant<FreshCall, ToolReply>;
ReplayStep replay_tool_call_receipt(const ManagerSnapshot& snapshot, AgentId actor, std::string_view namespace_text,
                                    const ToolCall& call);

// {"body_unavailable", "class", "detail", "receipt_id"}: the reply for an applied receipt,
// the failure text (its compact JSON) otherwise.
ToolReply receipt_metadata_reply(ReceiptClass outcome_class, std::string_view receipt_id, std::string_view detail);

// The class a failed call's receipt records: uncertain when it may have acted.
ReceiptClass failed_call_class(const ToolFailure& failure);

// What an effectful call that ended in `failure` leaves behind: the receipt to store, or
// none (an obstacle, a namespace that is missing or retired, a call ID already known). The
// caller stores it in a save-gated change; a read-only call leaves nothing and is not
// asked.
struct FailureReceipt {
  std::string namespace_;
  std::string canonical_request;
  ReceiptClass outcome_class = ReceiptClass::Failed;
  std::string body;
};
std::optional<FailureReceipt> failure_receipt_for(const ManagerSnapshot& snapshot, AgentId actor,
                                                  std::optional<std::string_view> session_id, const ToolCall& call,
                                                  const ToolFailure& failure);

// The settled outcome handed to the reply paths.
struct ToolCallOutcome {
  std::string outcome_class;  // "applied", "failed" or "uncertain"
  std::string receipt_id;
  std::string digest;
  std::optional<std::string> detail;
  std::optional<json::Value> result;
  std::uint64_t total_bytes = 0;
  bool operator==(const ToolCallOutcome&) const = default;
};

// Settles a finished call against the saved state. `storage_error` is empty when there is
// none; `session_id` is the caller's provider session, if it has one.
ToolCallOutcome settle_tool_call_outcome(const ManagerSnapshot& snapshot, std::string_view storage_error, AgentId actor,
                                         std::optional<std::string_view> session_id, std::string_view call_id,
                                         std::string_view canonical_digest, bool effectful, bool retired_at_call,
                                         const ToolReply& result);

// The answer to a Codex tool call: the settled outcome, with a reply of 256 KiB or more
// (or an open outcome) pointing at its durable receipt. A read-only call's own answer is
// given as it is: it has no receipt to point at.
ToolReply describe_receipt_outcome(const ManagerSnapshot& snapshot, std::string_view storage_error, AgentId actor,
                                   std::optional<std::string_view> session_id, const ToolCall& call, bool effectful,
                                   bool retired_at_call, const ToolReply& result);

// kestrane_result: a page of one receipt's body of the caller's namespace, or what is left
// of it.
ToolReply run_result_tool(const ManagerSnapshot& snapshot, AgentId actor, std::string_view namespace_text,
                          const json::Value& arguments);

// The namespace kestrane_result reads: its "namespace" argument when that is a text (it
// must be one of the caller's), else the caller's current one.
Outcome<std::string> result_tool_namespace(const ManagerSnapshot& snapshot, AgentId actor,
                                           std::string_view caller_namespace, const json::Value& arguments);

// The compact text of a reply value, as its receipt body holds it.
std::string compact_reply_text(const json::Value& value);

}  // namespace kestrane::manager
