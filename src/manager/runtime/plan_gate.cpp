/*
 * Lets plan code read and change the manager's plan index through an abstract gate. Reads look
 * straight at the referenced runtime, which must outlive this object, while changes go to the
 * gated functions and their outcome is returned as it is.
 */
#include "manager/runtime/plan_gate.h"

#include "manager/runtime/gated.h"

namespace kestrane::manager {

// Refers into the live snapshot, so don't hold it across a change to the runtime.
const plans::PlanIndex& RuntimePlanIndexGate::index() const { return runtime_.snapshot.plan_index; }

bool RuntimePlanIndexGate::usable() const { return accepts_changes(runtime_); }

std::string RuntimePlanIndexGate::storage_error() const { return runtime_.storage_error; }

Outcome<void> RuntimePlanIndexGate::record_plan_metadata(WorkspaceId workspace, std::string_view name,
                                                         std::string_view title, std::string_view content_revision) {
  return record_plan_metadata_gated(runtime_, workspace, name, title, content_revision);
}

Outcome<void> RuntimePlanIndexGate::mark_plan_deleted(WorkspaceId workspace, std::string_view name) {
  return update_plan_index_gated(runtime_, workspace, name);
}

Outcome<std::string> RuntimePlanIndexGate::apply_plan_status(const plans::PlanStatusCommand& c) {
  // Copied field by field between the two command types: a field added to them but not here would
  // be lost without an error.
  PlanStatusCommand command;
  command.action = c.action;
  command.workspace_id = c.workspace_id;
  command.name = c.name;
  command.expected_content_revision = c.expected_content_revision;
  command.expected_metadata_revision = c.expected_metadata_revision;
  command.note = c.note;
  command.reason = c.reason;
  command.waivers = c.waivers;
  command.owner_group_id = c.owner_group_id;
  command.recorded_at = c.recorded_at;
  return apply_manager_command_gated(runtime_, std::nullopt, std::move(command));
}

}  // namespace kestrane::manager
