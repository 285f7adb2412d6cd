#include "plans/index_gate.h"

#include "plans/plans_index.h"

namespace kestrane::plans {

Outcome<void> ensure_plan_metadata(PlanIndexGate& gate, WorkspaceId workspace, const PlanDocument& document) {
  const PlanMetadata* m = find_plan_metadata(gate.index(), workspace, document.name);
  if (m && !m->orphaned && m->last_seen_title == document.title && m->last_seen_content_revision == document.revision)
    return {};
  return gate.record_plan_metadata(workspace, document.name, document.title, document.revision);
}

}  // namespace kestrane::plans
