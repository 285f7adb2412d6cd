/*
 * Turns one lifecycle command into a call of the index operation that its action selects, passing
 * on the caller's two expected revisions and the revision the index last saw of the file. A plan
 * without metadata, or whose file is gone, ends the command before the index is changed. A refusal
 * by the index operation comes back with its own text.
 */
#include "plans/plan_lifecycle.h"

#include <algorithm>

namespace kestrane::plans {

Outcome<std::string> apply_plan_status_command(PlanIndex& index, std::span<const PlanTask> tasks,
                                               std::span<const GroupId> rooms,
                                               const PlanStatusCommand& c, std::string_view actor_label) {
  const PlanMetadata* entry = find_plan_metadata(index, c.workspace_id, c.name);
  if (!entry) return std::unexpected(std::string("Plan metadata not found; refresh plans first"));
  if (entry->orphaned)
    return std::unexpected(std::string("The plan file is missing; lifecycle mutation is refused"));
  // The plan's current revision is the one last observed of its file (every caller
  // observes the file just before it sends the command).
  const std::string current = entry->last_seen_content_revision;
  const std::string actor(actor_label);
  // Starts as a failure, so an action that matched no case would be refused and not reported as an
  // update.
  Outcome<std::uint64_t> revision = std::unexpected(std::string());
  switch (c.action) {
    case PlanStatusAction::Reopen:
      revision = reopen_plan(index, c.workspace_id, c.name, c.expected_metadata_revision,
                             c.expected_content_revision, current, actor, c.recorded_at, c.reason);
      break;
    case PlanStatusAction::SetOwner:
      // A command without an owner skips this check and passes the empty value on.
      if (c.owner_group_id && std::find(rooms.begin(), rooms.end(), *c.owner_group_id) == rooms.end())
        return std::unexpected(std::string("Plan owner room is outside the workspace"));
      revision = set_plan_owner(index, c.workspace_id, c.name, c.expected_metadata_revision,
                                c.expected_content_revision, current, c.owner_group_id);
      break;
    case PlanStatusAction::Complete: {
      const auto linked = collect_plan_link_tasks(tasks, c.workspace_id, c.name);
      // Works on a copy because the command is const. Whatever actor and time the waivers carried
      // are overwritten, so they agree with those of the completion itself.
      std::vector<PlanWaiver> waivers = c.waivers;
      for (auto& w : waivers) {
        w.actor = actor;
        w.recorded_at = c.recorded_at;
      }
      revision = complete_plan(index, c.workspace_id, c.name, c.expected_metadata_revision,
                               c.expected_content_revision, current, actor, c.recorded_at, c.note,
                               linked, std::move(waivers));
      break;
    }
  }
  if (!revision) return std::unexpected(revision.error());
  return "Updated plan " + c.name + " to metadata revision " + std::to_string(*revision);
}

}  // namespace kestrane::plans
