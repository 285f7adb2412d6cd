// The headless state of the views of workspaces hosted on other computers: one
// `WorkspaceUiState` per remote workspace key, made on first use and kept as long as the
// window; what one frame of a view derives from its viewer snapshot (connected, the host's
// administration switch, the documents it asks for, the outcome lines).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspector/agent_summary.h"
#include "json/content.h"
#include "remote/window/agent_state.h"
#include "remote/window/connections_state.h"
#include "remote/network/shared_state.h"
#include "remote/window/history_state.h"
#include "remote/window/readers.h"
#include "remote/window/terminals_state.h"
#include "remote/window/tabs_state.h"
#include "store/settings.h"
#include "sync/control.h"
#include "sync/document.h"

namespace kestrane::remote {

// The tabs of a remote workspace view, in their stored order.
enum class RemoteTab : std::uint8_t {
  Campus = 0,
  Tasks = 1,
  Managers = 2,
  Plans = 3,
  History = 4,
  Connections = 5,
  Details = 6,
  Terminals = 7,
};

// What the Campus tab read from the last workspace document it saw. Documents are shared
// values compared by pointer: a frame without a new document reads nothing again.
struct CampusDocument {
  sync::SharedTree source;
  std::optional<store::Workspace> workspace;  // none: "workspace" is not a workspace record
  std::string revision;
  std::optional<bool> administration;
  std::vector<std::vector<inspector::CampusAgentEntry>> rooms;
  std::vector<ProviderOffer> offers;  // startable already requires the host's administration
  std::vector<KeptAgent> kept_agents;
  std::vector<HostAccount> accounts;
  bool agent_placement = false;  // the host moves agents within their rooms
};

// A room deletion asked for on the campus, answered in a later frame: the room and the
// workspace revision when it was asked.
struct PendingRoomDeletion {
  store::GroupId group = 0;
  std::string revision;
  bool operator==(const PendingRoomDeletion&) const = default;
};

// At most how often a drawn view asks for its documents again; between its frames the
// viewer keeps the documents it asked for in step by itself.
inline constexpr std::chrono::seconds kDocumentRefresh{1};

struct WorkspaceUiState {
  // Stored as a number: a value past Terminals draws no tab content.
  std::uint8_t current_tab = static_cast<std::uint8_t>(RemoteTab::Campus);
  std::uint8_t previous_tab = static_cast<std::uint8_t>(RemoteTab::Campus);
  // The tab the strip shows. Only a change of it (a click, or the strip following a tab
  // set by a control) moves the current tab, so its first frame overrides no stored tab.
  std::uint8_t strip_tab = static_cast<std::uint8_t>(RemoteTab::Campus);
  // When the main view last asked for its documents; none: ask at once.
  std::optional<std::chrono::steady_clock::time_point> refreshed_at;
  std::string status_line;
  std::string new_room_name;
  std::optional<std::uint64_t> selected_campus_item;
  CampusDocument campus;
  AgentSectionsState agent_sections;
  // History and Terminals open in the side panel beside the main view, with their own
  // refresh stamp; none: the panel is closed.
  std::optional<RemoteTab> side_tab;
  std::optional<std::chrono::steady_clock::time_point> side_refreshed_at;
  HistoryState history;
  RemoteTerminalsState terminals;
  RemoteTabsState tabs;
  // The campus's choices for the other tabs (its agent and terminal are History's and
  // Terminals' selections, its managers' room the roles panel's scope).
  std::optional<store::GroupId> launch_room;  // for the Terminals tab's launch form
  // The account new agents start with; none: the host's default.
  std::optional<std::uint64_t> default_account;
  std::optional<PendingRoomDeletion> pending_room_deletion;
  // The provider session a resumed history row waits for, once the host has it running.
  std::optional<std::string> awaited_session;
  RemoteConnectionsState connections;
  // The outcome lines the main view's region last showed, as a hash: other lines scroll it
  // to the newest.
  std::uint32_t outcome_signature = 0;
};

// Moves a current tab of History or Terminals into the side panel (asking for its
// documents at once) and puts the tab before it back in the main view.
void place_side_tab(WorkspaceUiState& state);

using WorkspaceUiStates = std::map<std::string, WorkspaceUiState, std::less<>>;

// The state of that workspace, inserted with its defaults when the key is new.
WorkspaceUiState& workspace_ui_state_entry(WorkspaceUiStates& states, std::string_view key);

// Makes `tab` current, the one before it the previous tab; the strip follows on its next
// frame.
void choose_tab(WorkspaceUiState& state, RemoteTab tab);

// The campus's reading of `document` (the snapshot's workspace document, or none),
// read again only when it is another value than the one last read.
const CampusDocument& campus_document(WorkspaceUiState& state, const sync::SharedTree& document);

// A status that begins with "Connected" (its first nine bytes).
bool view_connected(std::string_view status);

// The document the snapshot holds for that descriptor, if any.
const json::Value* snapshot_document(const ViewerSnapshot& view, const sync::Document& document);

// The reads this frame asks of the viewer: when connected and the last refresh is absent
// or a whole second old, the workspace and manager documents (the stamp moves to `now`);
// otherwise none.
std::vector<sync::ClientControl> due_document_requests(WorkspaceUiState& state, bool connected,
                                                       std::chrono::steady_clock::time_point now);

// The lines under a view: each host receipt as "{state}: {detail}" in command id order,
// then each refusal of a command, each document error and the status line, in the
// accent colour. Replies the view has hidden (a refusal its task form took and the user
// has acted on since) are left out.
struct OutcomeLine {
  std::string text;
  bool accent = false;
  bool operator==(const OutcomeLine&) const = default;
};
std::vector<OutcomeLine> outcome_lines(const ViewerSnapshot& view, const WorkspaceUiState& state);

// "Accepted", "Executing", "Queued", "Completed", "Refused", "Failed", "Uncertain".
std::string_view command_state_text(manager::CommandState state);

}  // namespace kestrane::remote
