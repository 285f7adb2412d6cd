// What the "Application connections" panel shows and does, without drawing: its state
// (the form's texts, each card's pairing form, chosen agent and pending confirmation),
// the lines it shows and the records and decisions its buttons make. The same model
// serves a local workspace (through its host) and one hosted elsewhere (through queued
// host actions), behind PanelPort.
//
// Every per-connection entry is keyed by (workspace, connection ID), so two workspaces
// that use the same connection ID never share a pairing form, a choice or a confirmation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connections/host.h"
#include "connections/store.h"

namespace kestrane::connections {

struct PairingInput {
  std::string endpoint;
  std::string token;  // wiped as soon as it is submitted
  std::string expiry_label;
};

using PanelKey = std::pair<WorkspaceId, std::string>;

struct PanelState {
  std::string connection_id_input;
  std::string display_name_input;
  std::string rerari_key_input;
  std::string discovery_path_input;
  std::string credential_path_input;
  std::string capabilities_input;
  std::string status_line;
  std::map<PanelKey, PairingInput> pairing_inputs;
  std::map<PanelKey, AgentId> selected_agents;
  std::set<PanelKey> forget_confirmations;
  bool allow_all_input = false;
  // How tall each card was when last drawn: a card scrolled out of sight takes its room
  // without being laid out again.
  std::map<PanelKey, float> card_heights;
};

// One agent of the workspace as the panel lists it.
struct PanelAgent {
  std::string name;
  AgentId agent_id = 0;
  bool running = false;
};

// What one frame of the panel shows.
struct PanelData {
  std::optional<std::string> startup_error;   // the host's metadata problem
  std::optional<std::string> artifact_error;  // the host's sidecar problem
  std::size_t pending = 0;                    // work beside the owner polls
  std::vector<ConnectionView> connections;
  std::vector<StatusEvent> events;            // oldest first
};

// The panel's way to the host; each returns a refusal text or nothing.
class PanelPort {
 public:
  virtual ~PanelPort() = default;
  virtual std::optional<std::string> add_connection(const ConnectionConfig& config) = 0;
  virtual std::optional<std::string> apply(WorkspaceId workspace, OwnerAccessAction action) = 0;
};

// Where a window test learns what the panel drew: each control a person would click or
// type into, by name, right after it is drawn, and the texts shown, by key.
struct PanelTrace {
  std::function<void(std::string_view name)> control;
  std::map<std::string, std::string> texts;
};

// The port of a workspace on this machine.
class LocalPanelPort final : public PanelPort {
 public:
  explicit LocalPanelPort(ApplicationHost& host) : host_(host) {}
  std::optional<std::string> add_connection(const ConnectionConfig& config) override;
  std::optional<std::string> apply(WorkspaceId workspace, OwnerAccessAction action) override;

 private:
  ApplicationHost& host_;
};

// The local panel's data for a workspace, its views for the default caller.
PanelData local_panel_data(const ApplicationHost& host, WorkspaceId workspace, AgentId default_caller);

// The first running agent, else the desktop owner (agent 1).
AgentId default_caller(const std::vector<PanelAgent>& agents);

// The record the add form makes: trimmed texts, the comma-separated capabilities trimmed
// with empty pieces dropped (repeats kept), blank paths absent.
ConnectionConfig config_from_form(const PanelState& state, WorkspaceId workspace);

// "Add disconnected connection": on success the six texts and the status line are
// emptied (the checkbox stays); on refusal everything typed stays and the status says why.
void submit_add_form(PanelState& state, PanelPort& port, WorkspaceId workspace);
// "Pair and connect": the token leaves the form whatever happens (wiped), the endpoint
// and the expiry label stay.
void submit_pairing(PanelState& state, PanelPort& port, WorkspaceId workspace, const std::string& connection_id);
// Any other button of a card.
void submit_action(PanelState& state, PanelPort& port, WorkspaceId workspace, OwnerAccessAction action);

// "Default caller access: {eligible|not eligible} · requested capabilities: {list|none}".
std::string access_line(const ConnectionView& view);
// "Discovery path: {set on the host|none} · credential reference: {…}": whether the host
// holds each path; a viewer never sees the paths themselves.
std::string paths_line(const ConnectionView& view);
// "{n} active session(s)".
std::string sessions_line(const ConnectionView& view);

struct OutcomeLine {
  std::string text;  // "{target} · {word} · {message}"
  OutcomeClass cls = OutcomeClass::completed;
};
// The newest 16 events of the workspace, newest first.
std::vector<OutcomeLine> outcome_lines(const std::vector<StatusEvent>& events, WorkspaceId workspace);

// The agent a card acts on: its stored choice, else the first agent (then stored).
std::optional<AgentId> selected_agent(PanelState& state, const PanelKey& key, const std::vector<PanelAgent>& agents);

}  // namespace kestrane::connections
