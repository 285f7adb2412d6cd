// Control deliveries of the decision form: what a manager whose session reached no tools
// was once sent, and what a stored state may still hold. The program builds tool-call
// turns only, so tests make the decision form from one: the turn context without its
// tool-call members, after a line that asks for the decision.
#pragma once

#include <string>
#include <string_view>

#include "json/record.h"
#include "manager/runtime/runtime.h"
#include "manager/runtime/turn_context.h"

namespace kestrane::manager::testing {

inline std::string decision_form(std::string_view payload) {
  json::Value doc = json::read_json_value(first_json_line(payload).value()).value();
  doc.erase("response_mode");
  doc.erase("tool_availability");
  doc.erase("app_tools");
  return "You are a Kestrane manager: answer this turn with one JSON decision and nothing else.\n" +
         json::write_json(doc).value();
}

// Puts every control delivery to `manager` that is queued or on its way and still of the
// tool-call form into the decision form, in memory (the next save keeps it), where the
// turn's answer is read against it; true when one changed.
inline bool queue_in_decision_form(ManagerRuntime& rt, AgentId manager) {
  bool changed = false;
  for (auto& d : rt.snapshot.deliveries) {
    const bool open = d.state == DeliveryState::Queued || d.state == DeliveryState::Dispatching;
    if (d.kind != DeliveryKind::Control || d.target_agent_id != manager || !open) continue;
    auto line = first_json_line(d.payload);
    if (!line) continue;
    auto doc = json::read_json_value(*line);
    if (!doc || !is_tool_call_turn(*doc)) continue;
    d.payload = decision_form(d.payload);
    changed = true;
  }
  if (changed) note_live_change(rt);
  return changed;
}

}  // namespace kestrane::manager::testing
