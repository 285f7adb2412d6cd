// What ties the application connection host to the window: its construction from the
// settings, its step in the frame (workspaces, agent presence, polls, routing of finished
// calls to the agents and owner operations that wait for them), the exit path's share,
// the "Application connections" page, the gate through which agents' application tool
// calls reach it, and the entry points host administration uses for remote viewers.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app.h"
#include "codex/dispatch.h"
#include "connections/host.h"
#include "connections/panel_model.h"
#include "json/content.h"
#include "tools/bridge.h"

namespace kestrane::app {

// Where the answer of an agent's application tool call goes: the agent's loopback bridge
// call, or a Codex tool request of that agent generation.
struct CodexApplicationCall {
  store::AgentId agent = 0;
  std::uint64_t generation = 0;
  codex::CodexToolCall call;
};
using ApplicationCallReply = std::variant<tools::BridgeCall, CodexApplicationCall>;

// How a host-owner operation (a remote viewer's connection command) ended.
struct OwnerOperationOutcome {
  enum class State { refused, uncertain, applied };
  std::string text;
  State state = State::refused;
  bool operator==(const OwnerOperationOutcome&) const = default;
};

struct ConnectionsHost {
  std::unique_ptr<connections::ApplicationHost> host;
  std::optional<Instant> shutdown_started_at;
  connections::PanelState panel;  // the window's one local panel
  std::map<std::uint64_t, std::string> pending_owner_operations;  // job → the operation's id
  std::map<std::string, OwnerOperationOutcome> owner_operation_outcomes;
  std::map<std::uint64_t, ApplicationCallReply> pending_application_calls;
  std::map<std::string, std::string> traced_texts;  // the panel's texts the trace last wrote
  // The frame's inputs to the host, kept so that their storage is reused.
  std::vector<store::WorkspaceId> workspace_ids;
  std::vector<connections::AgentPresence> agent_presence;
};

// The options of the program's own host: the store in the profile's configuration folder,
// the bundle beside the program (or CORVANE_RUNTIME_ROOT), detached workers.
connections::HostOptions program_connection_options(const AppContext& context,
                                                    std::vector<store::WorkspaceId> workspaces);
// Construction step: the host of the settings' workspaces.
void build_connections_host(App& app);

bool application_host_shutting_down(const App& app);
// The exit dialog's "Stop and exit" and the top bar's install choice: revokes every
// agent's application authority and disconnects every connection (once).
void shut_down_application_connections(App& app);
// What a close of the window would cut off: a connection that may have a sidecar at work,
// or work beside the periodic polls.
bool application_host_at_work(const App& app);
// Nothing left that the exit must wait for: no job running or deferred, no write queued.
bool application_host_idle(const App& app);
// Whether a metadata write is queued or running: the exit never cuts one off.
bool application_host_persisting(const App& app);

// The frame step; the repaint it asks for, if any.
std::optional<std::chrono::milliseconds> connections_host_step(App& app, Instant now);

// Every conversation with an agent ID in a workspace of the settings.
void agent_presence(const App& app, std::vector<connections::AgentPresence>& out);
// The agents of one workspace (settings index) as the panel lists them.
std::vector<connections::PanelAgent> panel_agents(const App& app, std::size_t workspace_index);

// Admits an agent's application tool call: the calling conversation must exist, be live
// and have a workspace. On success the reply record is taken and kept until the call's
// result is routed; on a refusal it is left to the caller, who answers with the text.
std::expected<void, std::string> resolve_application_tool_caller(App& app, std::size_t conversation, std::string tool,
                                                                 std::string request_id, json::Value arguments,
                                                                 ApplicationCallReply& reply);
std::size_t pending_application_call_count(const App& app);

// The "Application connections" page for the selected workspace, into the page area
// being drawn.
void show_application_connections_page(App& app);

// --- host administration's entry points -------------------------------------------------

// Adds a connection from its JSON record. A remote viewer may not name files on the host:
// its record with a discovery or credential path is refused.
std::optional<std::string> add_connection(App& app, const json::Value& config, bool from_viewer);
std::optional<std::string> project_connection_metadata(const App& app, store::WorkspaceId workspace,
                                                       std::string_view connection_id);
// Admits an owner decision; with an operation ID its outcome is recorded under it when the
// job is routed.
std::expected<std::uint64_t, std::string> apply_owner_access_action(App& app, store::WorkspaceId workspace,
                                                                    connections::OwnerAccessAction action,
                                                                    std::optional<std::string> operation_id = {});
// The workspace's application connections as the host projects them for viewers:
// "startup_error", "artifact_error", "pending", "connections", "events", "revisions".
json::Value application_connections_projection(const App& app, store::WorkspaceId workspace);

}  // namespace kestrane::app
