// The records of the plans subsystem as plain data: the plan index ("plans-index.json")
// with one `PlanMetadata` per plan, its completion, waivers, reopenings and invalidation;
// the `PlanLink` that a task holds for each plan it uses; the `PlanFieldReference` of a
// task field moved into a plan; and `Plan`, the arguments of the agents' plan tool.
// Member order is the order of the keys in every JSON form (plans/records_json.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrane::plans {

using WorkspaceId = std::uint64_t;
using GroupId = std::uint64_t;
using TaskId = std::uint64_t;

enum class PlanStatus : std::uint8_t { Active, Complete };
enum class PlanLinkRole : std::uint8_t { ImplementationSpec, Deliverable, Evidence };
enum class PlanLinkRequirement : std::uint8_t { Required, Supporting };
// What a plan status command does: complete the plan, reopen it, or set its owning room.
enum class PlanStatusAction : std::uint8_t { Complete, Reopen, SetOwner };

// The display forms shown where a plan's task links are listed.
std::string_view plan_link_role_label(PlanLinkRole role);                // "ImplementationSpec"
std::string_view plan_link_requirement_label(PlanLinkRequirement req);   // "Required"
std::string_view plan_status_action_label(PlanStatusAction action);      // "SetOwner"

struct PlanWaiver {
  TaskId task_id = 0;
  PlanLinkRole role = PlanLinkRole::ImplementationSpec;
  std::string reason;
  std::string actor;
  std::uint64_t recorded_at = 0;
  bool operator==(const PlanWaiver&) const = default;
};

struct CompletionInvalidation {
  std::string reason;
  std::uint64_t recorded_at = 0;
  bool operator==(const CompletionInvalidation&) const = default;
};

struct PlanCompletion {
  std::string actor;
  std::uint64_t completed_at = 0;
  std::string content_revision;
  std::string note;
  std::vector<PlanWaiver> waivers;
  std::optional<CompletionInvalidation> invalidated;
  bool operator==(const PlanCompletion&) const = default;
};

struct PlanReopenRecord {
  std::string actor;
  std::uint64_t reopened_at = 0;
  std::string reason;
  std::string prior_content_revision;  // empty when the plan had no completion record
  bool operator==(const PlanReopenRecord&) const = default;
};

struct PlanMetadata {
  WorkspaceId workspace_id = 0;
  std::string name;
  PlanStatus status = PlanStatus::Active;
  std::uint64_t metadata_revision = 0;
  std::optional<PlanCompletion> completion;
  std::optional<GroupId> owner_group_id;
  std::vector<PlanReopenRecord> reopen_history;  // oldest first, at most 16
  std::string last_seen_title;
  std::string last_seen_content_revision;
  bool orphaned = false;
  bool operator==(const PlanMetadata&) const = default;
};

struct PlanIndex {
  std::uint32_t version = 1;
  std::vector<PlanMetadata> plans;  // in creation order
  // The manager save that wrote this index together with "manager-state.json" (0 in a
  // file written before the two were numbered).
  std::uint64_t generation = 0;
  bool operator==(const PlanIndex&) const = default;
};

struct PlanLink {
  std::string name;
  PlanLinkRole role = PlanLinkRole::ImplementationSpec;
  PlanLinkRequirement requirement = PlanLinkRequirement::Required;
  std::string pinned_content_revision;
  std::uint64_t pinned_metadata_revision = 0;
  std::uint64_t linked_at = 0;
  bool operator==(const PlanLink&) const = default;
};

struct PlanFieldReference {
  std::string name;
  std::string revision;
  std::uint64_t source_task_revision = 0;
  std::uint64_t total_bytes = 0;
  std::string excerpt;
  bool operator==(const PlanFieldReference&) const = default;
};

// The arguments of one plan tool call; empty texts count as not given.
struct Plan {
  std::string operation;
  std::string name;
  std::string title;
  std::string content;
  std::string expected_revision;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;
  bool operator==(const Plan&) const = default;
};

}  // namespace kestrane::plans
