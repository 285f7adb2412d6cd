// What the plans views and the plan tool need of the owner of the live plan index: read
// it, know whether a change would be accepted now, and make the three changes they make
// (record what a plan file holds, mark a deleted plan's metadata orphaned, apply a plan
// lifecycle command as the user). The manager runtime owns the index, which travels in
// its snapshot and is saved with it; it implements this through its save gate, which
// refuses with kGateRefusal while saving is busy or in error and otherwise keeps or
// undoes each change whole.
#pragma once

#include <string>
#include <string_view>

#include "plans/plan_lifecycle.h"
#include "plans/plans.h"
#include "plans/records.h"

namespace kestrane::plans {

// The refusal of every change while the owner does not accept changes (the manager
// runtime's save gate refuses with it too).
inline constexpr std::string_view kGateRefusal = "Wait for saving, or resolve the manager storage error";

class PlanIndexGate {
 public:
  virtual ~PlanIndexGate() = default;
  virtual const PlanIndex& index() const = 0;
  // A change would be accepted now.
  virtual bool usable() const = 0;
  // Empty while changes may be saved.
  virtual std::string storage_error() const = 0;
  // Records a plan's title and content revision (creating its metadata).
  virtual Outcome<void> record_plan_metadata(WorkspaceId workspace, std::string_view name, std::string_view title,
                                             std::string_view content_revision) = 0;
  // Marks a deleted plan's metadata orphaned; succeeds without metadata too.
  virtual Outcome<void> mark_plan_deleted(WorkspaceId workspace, std::string_view name) = 0;
  // Completes, reopens or sets the owner of a plan as the user; the outcome's message.
  virtual Outcome<std::string> apply_plan_status(const PlanStatusCommand& command) = 0;
};

// Records the document's title and revision unless the index already holds exactly them
// (so re-reading an unchanged plan changes nothing and causes no save).
Outcome<void> ensure_plan_metadata(PlanIndexGate& gate, WorkspaceId workspace, const PlanDocument& document);

}  // namespace kestrane::plans
