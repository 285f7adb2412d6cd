// The "Application connections" panel for a workspace hosted on another computer, without
// drawing: nothing of it runs here. The cards, readiness lines and outcomes come from the
// host's connections document, and every button becomes a host action appended to the
// view's outgoing list, which the remote window sends; the host checks each one (its
// registration revision among them) and answers with a receipt. A pairing token travels
// only inside its action: this machine keeps no copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action.h"
#include "connections/panel_model.h"
#include "json/content.h"

namespace kestrane::connections {

namespace remote_text {
inline constexpr std::string_view kAdministrationUnavailable = "Host connection administration is unavailable";
inline constexpr std::string_view kWorkspaceChanged = "Remote connection workspace changed";
inline constexpr std::string_view kRevisionUnavailable = "Host registration revision unavailable";
}  // namespace remote_text

// What the remote window gives the panel for one frame.
struct RemoteConnectionContext {
  const json::Value* projection = nullptr;           // the host's connections document
  std::vector<actions::Action>* outgoing = nullptr;  // the window's pending host actions
  WorkspaceId workspace = 0;                         // the workspace the document describes
  bool administration = false;  // connected, and the host allows remote administration
};

// A JSON integer that is not negative, however it was built.
std::optional<std::uint64_t> non_negative_integer(const json::Value& value);

// The agents of the host's manager document ("agents"): each element with an unsigned "id"
// and a text "display_name", running when its "active" is true; others are skipped.
std::vector<PanelAgent> remote_panel_agents(const json::Value* agents);

// The cards: empty when the document describes another workspace or any element of its
// "connections" does not read. Eligibility is worked out here again for `caller` from each
// record; phase, sessions and last error stay as the host sent them.
std::vector<ConnectionView> read_remote_connections(const RemoteConnectionContext& context, WorkspaceId workspace,
                                                    AgentId caller);
// The host's outcomes, oldest first; empty under the same conditions.
std::vector<StatusEvent> read_remote_connection_events(const RemoteConnectionContext& context, WorkspaceId workspace);
// Everything one frame of the panel shows ("pending" counts only as a non-negative integer).
PanelData remote_panel_data(const RemoteConnectionContext& context, WorkspaceId workspace, AgentId caller);

// Appends `RegisterConnection` with the record, or says why not.
std::optional<std::string> queue_remote_connection_metadata(const RemoteConnectionContext& context,
                                                            const ConnectionConfig& config);
// Appends `Connection` with the connection's revision from the document, or says why not.
std::optional<std::string> queue_remote_connection_action(const RemoteConnectionContext& context,
                                                          WorkspaceId workspace, OwnerAccessAction action);

// The panel's port for a remote workspace: both ways only queue.
class RemotePanelPort final : public PanelPort {
 public:
  explicit RemotePanelPort(const RemoteConnectionContext& context) : context_(context) {}
  std::optional<std::string> add_connection(const ConnectionConfig& config) override;
  std::optional<std::string> apply(WorkspaceId workspace, OwnerAccessAction action) override;

 private:
  const RemoteConnectionContext& context_;
};

}  // namespace kestrane::connections
