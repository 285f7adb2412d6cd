/*
 * Turns the panel's typed texts and button presses into records and actions for a PanelPort, and
 * host data into the lines the panel shows. Form input runs from PanelState through
 * config_from_form or submit_pairing to the port, and a refusal comes back as text in status_line.
 * Both pairing and the other card buttons end in submit_action, so they report in the same way.
 * Display goes the other way: local_panel_data gathers one snapshot from the host, and the line
 * functions format it without changing anything.
 */
#include "connections/panel_model.h"

#include <fmt/format.h>

#include "platform/thread.h"
#include "text/white_space.h"

namespace kestrane::connections {

std::optional<std::string> LocalPanelPort::add_connection(const ConnectionConfig& config) {
  return host_.add_application_connection(config);
}

std::optional<std::string> LocalPanelPort::apply(WorkspaceId workspace, OwnerAccessAction action) {
  // The host answers with an expected, while the port reports only refusals, so a success value is
  // dropped and an error is moved out as the text.
  auto started = host_.apply_owner_access_action(workspace, std::move(action));
  if (!started) return std::move(started.error());
  return std::nullopt;
}

PanelData local_panel_data(const ApplicationHost& host, WorkspaceId workspace, AgentId caller) {
  PanelData data;
  data.startup_error = host.metadata_problem();
  data.artifact_error = host.sidecar_problem();
  data.pending = host.pending_work();
  data.connections = host.project_connection_views(workspace, caller);
  for (const ApplicationOutcome& o : host.workspace_outcomes(workspace)) data.events.push_back(status_event_of(o));
  return data;
}

// List order decides between several running agents, and an empty list or one with none running
// falls through to kOwnerAgent.
AgentId default_caller(const std::vector<PanelAgent>& agents) {
  for (const PanelAgent& a : agents)
    if (a.running) return a.agent_id;
  return kOwnerAgent;
}

namespace {
std::string trimmed(std::string_view s) { return std::string(text::trim_white_space(s)); }
std::optional<std::string> trimmed_or_none(std::string_view s) {
  std::string t = trimmed(s);
  return t.empty() ? std::nullopt : std::optional<std::string>(std::move(t));
}
}  // namespace

ConnectionConfig config_from_form(const PanelState& s, WorkspaceId workspace) {
  ConnectionConfig c = new_connection_config(workspace, trimmed(s.connection_id_input), trimmed(s.display_name_input),
                                             trimmed(s.rerari_key_input));
  c.allow_all_workspace_agents = s.allow_all_input;
  std::string_view rest = s.capabilities_input;
  for (;;) {
    // Without a comma, find gives npos and substr takes the whole rest, so the last piece is
    // handled before the loop ends. "read, ,write," gives "read", drops the blank piece, gives
    // "write", then meets an empty rest and stops.
    const auto comma = rest.find(',');
    std::string piece = trimmed(rest.substr(0, comma));
    if (!piece.empty()) c.requested_capabilities.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  c.discovery_path = trimmed_or_none(s.discovery_path_input);
  c.credential_path = trimmed_or_none(s.credential_path_input);
  return c;
}

void submit_add_form(PanelState& s, PanelPort& port, WorkspaceId workspace) {
  if (auto refused = port.add_connection(config_from_form(s, workspace))) {
    s.status_line = std::move(*refused);
    return;
  }
  // status_line is cleared with the inputs so that an earlier refusal does not outlive the
  // successful add.
  for (std::string* field : {&s.connection_id_input, &s.display_name_input, &s.rerari_key_input,
                             &s.discovery_path_input, &s.credential_path_input, &s.capabilities_input, &s.status_line})
    field->clear();
}

void submit_pairing(PanelState& s, PanelPort& port, WorkspaceId workspace, const std::string& connection_id) {
  // operator[] makes an empty form if the card has none yet. The reference stays valid below,
  // since nothing here inserts or erases under this key again.
  PairingInput& input = s.pairing_inputs[PanelKey{workspace, connection_id}];
  PairAction pair;
  pair.connection_id = connection_id;
  pair.endpoint = trimmed(input.endpoint);
  // The secret copy has to be taken before the wipe. The wipe in turn has to come before clear and
  // shrink_to_fit, which release the buffer without overwriting it.
  pair.token = platform::SecretBytes(input.token);
  platform::wipe(input.token);
  input.token.clear();
  input.token.shrink_to_fit();
  pair.expiry_label = trimmed_or_none(input.expiry_label);
  submit_action(s, port, workspace, std::move(pair));
}

void submit_action(PanelState& s, PanelPort& port, WorkspaceId workspace, OwnerAccessAction action) {
  if (auto refused = port.apply(workspace, std::move(action))) {
    s.status_line = std::move(*refused);
  } else {
    s.status_line.clear();
  }
}

std::string access_line(const ConnectionView& view) {
  std::string caps;
  for (const std::string& c : view.config.requested_capabilities) caps += (caps.empty() ? "" : ", ") + c;
  return fmt::format("Default caller access: {} · requested capabilities: {}", view.eligible ? "eligible" : "not eligible",
                     caps.empty() ? "none" : caps);
}

std::string paths_line(const ConnectionView& view) {
  const auto state = [](bool has) { return has ? "set on the host" : "none"; };
  // Either the flag or a path in the config counts as set, so a view that carries only the flag
  // still reads "set on the host".
  return fmt::format("Discovery path: {} · credential reference: {}",
                     state(view.has_discovery_path || view.config.discovery_path),
                     state(view.has_credential_path || view.config.credential_path));
}

std::string sessions_line(const ConnectionView& view) { return fmt::format("{} active session(s)", view.active_sessions); }

std::vector<OutcomeLine> outcome_lines(const std::vector<StatusEvent>& events, WorkspaceId workspace) {
  std::vector<OutcomeLine> out;
  // The bound counts lines kept, not events scanned. With 40 events alternating between two
  // workspaces, the walk skips the other workspace's and stops after 16 of this one's 20.
  for (auto it = events.rbegin(); it != events.rend() && out.size() < 16; ++it) {
    if (it->workspace_id != workspace) continue;
    out.push_back(OutcomeLine{fmt::format("{} · {} · {}", it->connection_id.value_or("workspace"),
                                          outcome_word(it->outcome), it->message),
                              it->outcome});
  }
  return out;
}

std::optional<AgentId> selected_agent(PanelState& s, const PanelKey& key, const std::vector<PanelAgent>& agents) {
  // The lookup uses find because operator[] would store agent 0 as a choice even when there is no
  // agent to pick.
  if (auto it = s.selected_agents.find(key); it != s.selected_agents.end()) return it->second;
  if (agents.empty()) return std::nullopt;
  s.selected_agents[key] = agents.front().agent_id;
  return agents.front().agent_id;
}

}  // namespace kestrane::connections
