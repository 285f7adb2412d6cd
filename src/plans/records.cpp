/*
 * Gives plan enumeration values their display words and converts the plan index to and from text
 * through the shared record declarations, without checking its bounds.
 */
#include "plans/records_json.h"

namespace kestrane::plans {

std::string_view plan_link_role_label(PlanLinkRole role) {
  switch (role) {
    case PlanLinkRole::ImplementationSpec: return "ImplementationSpec";
    case PlanLinkRole::Deliverable: return "Deliverable";
    case PlanLinkRole::Evidence: return "Evidence";
  }
  // Reached only by a value outside the enumeration, which gives empty text.
  return "";
}

std::string_view plan_link_requirement_label(PlanLinkRequirement req) {
  // Everything but Required reads as Supporting, so a third enumerator would need its own case.
  return req == PlanLinkRequirement::Required ? "Required" : "Supporting";
}

std::string_view plan_status_action_label(PlanStatusAction action) {
  switch (action) {
    case PlanStatusAction::Complete: return "Complete";
    case PlanStatusAction::Reopen: return "Reopen";
    case PlanStatusAction::SetOwner: return "SetOwner";
  }
  return "";
}

json::Result<PlanIndex> read_plan_index_json(std::string_view text) {
  return json::read_json<PlanIndex>(text);
}

std::string write_plan_index_json(const PlanIndex& index) {
  return write_plan_record_json(index, json::Style::indented);
}

}  // namespace kestrane::plans
