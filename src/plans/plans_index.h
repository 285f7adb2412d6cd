// The plan index: the lifecycle of every plan of every workspace (active or complete, the
// completion with its waivers, reopenings, invalidation, owner room, last observed title
// and revision, orphaned after deletion), the rules of the links from tasks to plans, and
// the file "plans-index.json" that holds the index.
//
// Every operation is a plain function over the index or one task's link list; a failed
// one leaves both exactly as they were. Plans themselves are never read here: callers pass
// a plan's current content revision. Only load_plans_index and write_plans_index touch
// the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "plans/plans.h"
#include "plans/records.h"

namespace kestrane::plans {

inline constexpr std::uint32_t kPlanIndexVersion = 1;
inline constexpr std::size_t kMaxPlanIndexEntries = 20000;
inline constexpr std::size_t kMaxPlanIndexBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxReopenHistory = 16;
inline constexpr std::size_t kMaxWaivers = 1000;
inline constexpr std::size_t kMaxTaskPlanLinks = 8;
inline constexpr std::size_t kMaxActorBytes = 200;
inline constexpr std::size_t kMaxReasonBytes = 2000;
inline constexpr std::size_t kMaxNoteBytes = 4000;
inline constexpr std::size_t kMaxObservedTitleBytes = 500;
inline constexpr std::string_view kPlanIndexFileName = "plans-index.json";

// A plan's completion measured against its file.
enum class CompletionState : std::uint8_t { Active, Complete, Stale, Invalidated };
std::string_view completion_state_word(CompletionState s);  // "active", "stale", ...

// A task link measured against the plan (computed, never stored).
struct DriftCurrent {
  bool operator==(const DriftCurrent&) const = default;
};
struct DriftDrifted {
  std::string current_content_revision;
  std::uint64_t current_metadata_revision = 0;  // 0 without an index entry
  bool operator==(const DriftDrifted&) const = default;
};
struct DriftMissing {
  std::string last_seen_title;
  std::string last_seen_content_revision;
  bool operator==(const DriftMissing&) const = default;
};
using PlanLinkDrift = std::variant<DriftCurrent, DriftDrifted, DriftMissing>;

// The drift's text form: "Current", or "Drifted { current_content_revision: \"…\",
// current_metadata_revision: 3 }", or "Missing { last_seen_title: \"…\",
// last_seen_content_revision: \"…\" }".
std::string plan_link_drift_text(const PlanLinkDrift& drift);

// One link to a plan from a task of the plan's workspace, as complete_plan weighs it.
struct PlanLinkedTask {
  std::string task_title;
  TaskId task_id = 0;
  PlanLinkRequirement requirement = PlanLinkRequirement::Required;
  bool done = false;
  PlanLinkRole role = PlanLinkRole::ImplementationSpec;
};

// One "title (id)" text per required link of an unfinished task whose (task, role) is not
// waived, in the order given: what a completion still waits for.
std::vector<std::string> unfinished_required_links(std::span<const PlanLinkedTask> links,
                                                   const std::set<std::pair<TaskId, PlanLinkRole>>& waived);

// --- lookups and observations --------------------------------------------------------

const PlanMetadata* find_plan_metadata(const PlanIndex& index, WorkspaceId workspace,
                                       std::string_view name);
PlanMetadata* find_plan_metadata(PlanIndex& index, WorkspaceId workspace, std::string_view name);

// Creates the entry (active, metadata revision 1) or refreshes its last seen title and
// revision and clears `orphaned`.
Outcome<PlanMetadata*> observe_plan_metadata(PlanIndex& index, WorkspaceId workspace,
                                             std::string_view name, std::string_view title,
                                             std::string_view content_revision);
void mark_plan_orphaned(PlanIndex& index, WorkspaceId workspace, std::string_view name);
// "This plan is complete; reopen it before editing content" for a complete entry.
Outcome<void> ensure_plan_editable(const PlanMetadata* entry);
CompletionState plan_completion_state(const PlanMetadata& entry,
                                      std::string_view current_content_revision);
// Without a current revision the plan file does not exist.
PlanLinkDrift plan_link_drift(const PlanIndex& index, WorkspaceId workspace, const PlanLink& link,
                              const std::optional<std::string>& current_content_revision);

// --- lifecycle changes ---------------------------------------------------------------

Outcome<PlanMetadata*> check_plan_revision(PlanIndex& index, WorkspaceId workspace,
                                           std::string_view name,
                                           std::uint64_t expected_metadata_revision,
                                           std::string_view expected_content_revision,
                                           std::string_view current_content_revision);
// The new metadata revision.
Outcome<std::uint64_t> complete_plan(PlanIndex& index, WorkspaceId workspace, std::string_view name,
                                     std::uint64_t expected_metadata_revision,
                                     std::string_view expected_content_revision,
                                     std::string_view current_content_revision,
                                     std::string_view actor, std::uint64_t completed_at,
                                     std::string_view note,
                                     std::span<const PlanLinkedTask> linked_tasks,
                                     std::vector<PlanWaiver> waivers);
Outcome<std::uint64_t> reopen_plan(PlanIndex& index, WorkspaceId workspace, std::string_view name,
                                   std::uint64_t expected_metadata_revision,
                                   std::string_view expected_content_revision,
                                   std::string_view current_content_revision,
                                   std::string_view actor, std::uint64_t reopened_at,
                                   std::string_view reason);
Outcome<std::uint64_t> set_plan_owner(PlanIndex& index, WorkspaceId workspace, std::string_view name,
                                      std::uint64_t expected_metadata_revision,
                                      std::string_view expected_content_revision,
                                      std::string_view current_content_revision,
                                      std::optional<GroupId> owner);
// True when an invalidation was recorded; false when there was nothing to invalidate.
Outcome<bool> invalidate_plan_completion(PlanIndex& index, WorkspaceId workspace,
                                         std::string_view name, std::string_view reason,
                                         std::uint64_t recorded_at);

// --- task links ----------------------------------------------------------------------

Outcome<void> validate_plan_link(const PlanLink& link);
// True when appended, false when an identical link (linked_at aside) was already there.
Outcome<bool> link_plan_to_task(std::vector<PlanLink>& links, const PlanLink& link);
Outcome<bool> unlink_plan_from_task(std::vector<PlanLink>& links, std::string_view name,
                                    PlanLinkRole role);
Outcome<void> validate_task_plan_links(std::span<const PlanLink> links);

// --- the whole index and its file ----------------------------------------------------

Outcome<void> validate_plan_index(const PlanIndex& index);
// A missing file gives an empty index of version 1. The file is read within its 2 MiB
// bound, never through a link, and never when it is not a regular file.
Outcome<PlanIndex> load_plans_index(const std::filesystem::path& path);
// The file's text: validated and encoded within 2 MiB.
Outcome<std::string> encode_plans_index(const PlanIndex& index);
// Validates, encodes within 2 MiB and replaces the file atomically (creating its folder).
Outcome<void> write_plans_index(const std::filesystem::path& path, const PlanIndex& index);

}  // namespace kestrane::plans
