// The control center: the bounded, read-only summary of a workspace's managed work that a
// manager agent reads through the inspection tool. It classifies every agent (from its
// canonical status or its legacy flags, with the work attributed to it), every task (a
// blocker, a review to do, changes to act on, an uncertain outcome, a missing or inactive
// assignee, a dependency chain that can no longer complete), every delivery and pending
// manager event, and says what needs attention in a fixed, stable order.
//
// It reads the inspection snapshot (the JSON object of the inspection's sections)
// leniently: a missing array is empty, an id counts only when it is a non-negative
// integer (else 0), a word only when it is a text, a flag only when it is true. Nothing
// in the snapshot makes it fail. Pure functions: no state, no shared data, any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/content.h"
#include "manager/records/words.h"

namespace kestrane::manager {

// One run of the classification. `agent_limit` bounds the agent entries: every agent is
// listed in the first two tiers; the last two list the alerting and working agents first,
// so that a workspace full of agents still fits the response budget.
struct ProjectionTier {
  bool include_text = true;
  std::size_t item_limit = 8;
  std::size_t blocked_limit = 128;
  std::size_t needs_me_limit = 128;
  std::size_t communication_limit = 32;
  std::optional<std::size_t> agent_limit;
};

inline constexpr std::array<ProjectionTier, 4> kProjectionTiers{{
    {true, 8, 128, 128, 32, std::nullopt},
    {false, 8, 128, 128, 32, std::nullopt},
    {false, 4, 64, 64, 16, 64},
    {false, 0, 32, 32, 8, 16},
}};

// Compact JSON text of the classification result, before its stamp keys.
inline constexpr std::size_t kControlCenterBudget = 245760;

// --- building blocks ---------------------------------------------------------------------

// {"items": the first `limit` items, "shown_count", "total_count": total, "truncated",
// "follow_up"}.
json::Value bounded_list(std::vector<json::Value> items, std::uint64_t total, std::size_t limit, json::Value follow_up);
// {"section", "id" (only when given), "offset": 0}.
json::Value follow_up_cursor(std::string_view section, std::optional<std::uint64_t> id = std::nullopt);

// The attention order: severity (critical, high, medium, anything else), then kind by
// bytes, then subject id, then secondary id.
struct AttentionSortKey {
  int severity = 3;
  std::string kind;
  std::uint64_t subject_id = 0;
  std::uint64_t secondary_id = 0;
  auto operator<=>(const AttentionSortKey&) const = default;
};
AttentionSortKey attention_sort_key(const json::Value& item);

// A state word ("state" when it is a text, else "unknown_legacy") mapped to its count.
json::Value count_by_state(const json::Value& records);

// --- records ---------------------------------------------------------------------------

bool is_open_delivery_state(std::string_view state);
json::Value step_progress_summary(const json::Value& task, const json::Value& journals);
json::Value result_provenance_summary(const json::Value& task);
json::Value control_task_record(const json::Value& task, const json::Value& journals, bool include_text);
json::Value control_delivery_record(const json::Value& delivery);

// --- classification and projection ----------------------------------------------------------

// The sixteen-key control-center object of one tier, before its stamp keys.
json::Value classify_control_center(const json::Value& snapshot, const ProjectionTier& tier);

// The first tier whose result fits the budget, stamped with its "revision" (FNV-1a of its
// compact text), "changed_since" (against the revision the caller holds, when it gave a
// text) and "generated_at_ms". Fails only when even the last tier is over budget.
Outcome<json::Value> project_control_center(const json::Value& snapshot,
                                            std::optional<std::string_view> since_revision,
                                            std::uint64_t generated_at_ms);

}  // namespace kestrane::manager
