/*
 * Finds a scope's workspace and builds the starting progress and status that records.h uses as
 * member initialisers, each with a text saying nothing was observed.
 */
#include "manager/records/records.h"

namespace kestrane::manager {

WorkspaceId scope_workspace(const ManagerScope& scope) {
  // Works because both alternatives have workspace_id; one without it would not compile.
  return std::visit([](const auto& s) { return s.workspace_id; }, scope);
}

WorkProgress default_work_progress() {
  WorkProgress p;
  p.knowledge = ProgressKnowledge::Unknown;
  p.detail = std::string(kNoStepCheckpoint);
  return p;
}

AgentStatus default_agent_status() {
  AgentStatus s;
  s.phase = AgentPhase::Stopped;
  s.quality = StatusQuality::Legacy;
  s.reason = std::string(kNoLifecycleObservation);
  return s;
}

}  // namespace kestrane::manager
