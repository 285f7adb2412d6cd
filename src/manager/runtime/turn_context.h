// A manager's control turn as its agent sees it, and the checks on its answer.
//
// The prompt: a fixed instruction text (how to reach the application's tools), then on
// its own, last line a compact JSON document, the turn context: a bounded overview of what
// the manager may act on (its instructions, scope and budget, the tasks, agents, rooms,
// templates and managers around it, its recent command outcomes and the events that
// opened the turn). Strings are cut to 160 characters and arrays to 8 elements; sections
// that still do not fit in 61,440 bytes are replaced by references to the inspection
// tool; a prompt over 65,536 bytes is refused.
//
// The answer: a tool-call turn's answer is free text (the manager acted through its
// tools); a decision turn's answer is a JSON decision, checked here against fixed bounds
// and the open turn before anything of it acts.
//
// Pure functions over a snapshot; nothing here changes state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/content.h"
#include "manager/engine/engine.h"
#include "manager/records/commands.h"
#include "manager/records/records.h"
#include "manager/formats/snapshot.h"

namespace kestrane::manager {

// The document is fitted to this many compact bytes by replacing whole sections.
inline constexpr std::size_t kTurnContextFitBytes = 61440;
// The control prompt's gate.
inline constexpr std::size_t kControlPayloadLimit = 65536;

// Builds the control prompt for the manager whose agent is `manager`. `app_tools` is the
// agent tool catalogue, embedded for a manager that reaches the tools through the command
// bridge (no native tools). Every context built here is a tool-call turn; a control
// delivery of the decision form comes only from a stored state. Fails with "Manager
// missing" or the payload gate's text ("refused, no effect: manager_control_payload gate
// limit=65536 actual={n}; events remain pending and selected IDs were not acknowledged").
Outcome<std::string> build_manager_turn_context(const ManagerSnapshot& snapshot, AgentId manager,
                                                std::string_view decision_id,
                                                std::span<const PendingManagerEvent> events,
                                                std::span<const json::Value> app_tools);

// The document's "response_mode" is "tool_calls"; else its boolean "native_tools"; else
// false (a decision turn).
bool is_tool_call_turn(const json::Value& document);

// The first line (split at line feeds, one carriage return before each removed, empty
// lines skipped) whose first byte is "{".
std::optional<std::string_view> first_json_line(std::string_view text);

// The element of "managers" for `other` as `self` sees it: {"agent_id","scope","state"};
// none when `other`'s workspace is not `self`'s.
std::optional<json::Value> manager_summary_entry(const ManagerRecord& other, const ManagerRecord& self);

// --- the decision turn's answer --------------------------------------------------------

inline constexpr std::size_t kDecisionTextLimit = 65536;
inline constexpr std::size_t kDecisionSummaryLimit = 4096;
inline constexpr std::size_t kDecisionCommandLimit = 16;
inline constexpr std::size_t kDecisionCommandIdLimit = 128;

// Checks a manager's answer text against the open decision and the role's revision: size,
// JSON shape (only white space may follow), version 1 and the turn's identity, the
// summary, at most 16 commands with unique identifiers, each command's own bounds.
Outcome<ControlDecision> check_manager_decision(std::string_view answer, std::string_view open_decision_id,
                                                std::uint64_t role_revision);

// "wait" or "request_review", as a string or an object with one such key.
json::Result<DecisionNext> read_decision_next(std::string_view text);

// The (decision identifier, role revision) a control delivery's payload carries on its
// JSON line; none when there is no such line, it does not parse, or either member is
// missing or of another type.
struct TurnIdentity {
  std::string decision_id;
  std::uint64_t role_revision = 0;
  bool operator==(const TurnIdentity&) const = default;
};
std::optional<TurnIdentity> read_turn_identity(std::string_view payload);

}  // namespace kestrane::manager
