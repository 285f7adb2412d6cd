#include "manager/records/commands_json.h"

namespace kestrane::manager {

std::string write_manager_command_json(const ManagerCommand& command, json::Style style) {
  return write_record_json(command, style);
}

json::Result<ManagerCommand> read_manager_command_from_json_value(json::Value value) {
  return json::read_value<ManagerCommand>(std::move(value));
}

json::Result<ManagerCommand> read_manager_command_from_content(json::Content content) {
  json::ContentContext ctx;
  ctx.buffered = true;
  ManagerCommand out;
  if (!json::Codec<ManagerCommand>::read(std::move(content), out, ctx, json::FieldOptions{})) {
    return std::unexpected(std::move(ctx.error));
  }
  return out;
}

json::Result<WorkerReport> read_worker_report(json::Value arguments) {
  return json::read_value<WorkerReport>(std::move(arguments));
}

json::Result<CollaborationRequest> read_collaboration_request(json::Value arguments) {
  return json::read_value<CollaborationRequest>(std::move(arguments));
}

json::Result<RoleRequest> read_role_request_from_json_value(json::Value arguments) {
  return json::read_value<RoleRequest>(std::move(arguments));
}

json::Result<ControlDecision> read_control_decision_json(std::string_view text) {
  return json::read_json<ControlDecision>(text);
}

}  // namespace kestrane::manager
