// The manager runtime as the owner of the plan index for the plans views and the plan
// tool: reads the live snapshot's index, and makes their changes through the save gate
// (a plan lifecycle command goes to the manager engine as the user's command).
#pragma once

#include "manager/runtime/runtime.h"
#include "plans/index_gate.h"

namespace kestrane::manager {

class RuntimePlanIndexGate final : public plans::PlanIndexGate {
 public:
  explicit RuntimePlanIndexGate(ManagerRuntime& runtime) : runtime_(runtime) {}

  const plans::PlanIndex& index() const override;
  bool usable() const override;
  std::string storage_error() const override;
  Outcome<void> record_plan_metadata(WorkspaceId workspace, std::string_view name, std::string_view title,
                                     std::string_view content_revision) override;
  Outcome<void> mark_plan_deleted(WorkspaceId workspace, std::string_view name) override;
  Outcome<std::string> apply_plan_status(const plans::PlanStatusCommand& command) override;

 private:
  ManagerRuntime& runtime_;
};

}  // namespace kestrane::manager
