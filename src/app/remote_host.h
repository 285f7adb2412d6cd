// The application's share of the remote workspace connection: the network's options for
// this process, its construction, the frame step that drives it from workspace discovery
// and the manager state, the open view's lines under the side panel's list, and the
// readiness pair. Everything here runs on the UI thread and never waits.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "remote/network/remote_network.h"
#include "remote/network/shared_state.h"
#include "remote/window/workspace_state.h"
#include "ui/window_host.h"

namespace kestrane::app {

class App;
struct HostReadiness;

// What the window keeps of other computers' workspaces (App::remote_views).
struct RemoteViews {
  // The views, by workspace key; a teardown of the runtimes (sign-out) drops them all.
  remote::WorkspaceUiStates workspaces;
  // The active view as this frame draws it: taken once a frame after the runtimes ran and
  // again when a view is opened, so every part of the window reads the same documents and
  // none copies the viewer's state again.
  remote::ViewerSnapshot frame_view;
};

// This process's options: the gateway address (CORVANE_WORKSPACE_GATEWAY_URL or the
// built-in one) and, for an isolated candidate profile only, the CA its
// "account-service.json" names and the ICE addresses of its "remote-network.json".
remote::RemoteNetworkOptions process_remote_network_options();

// Step 8: the network, when the context gives its options (none: remote work is off).
void build_remote_network(App& app);

// Step 18: one frame of the runtimes and the host runtime's state for the readiness line.
// Nothing here asks for a repaint: the runtimes wake the window when a view changes.
void run_remote_runtimes(App& app);

// Takes the active view's snapshot the frame draws from (RemoteViews::frame_view): after
// the runtimes ran and whenever another view becomes the active one.
void take_remote_frame_view(App& app);

// The discovery state as the runtimes read it; a subscription asks discovery's worker for
// this computer's host binding.
remote::DiscoveryView remote_discovery_view(App& app);

// The open view's lines (its label, status and rooms) for the side panel and the trace.
std::vector<std::string> remote_view_lines(const remote::ViewerSnapshot& view);

// Under the side panel's list: the open view's lines.
void show_remote_view(App& app);

// What the host's window says, below the lists of viewers, while its host runtime refuses
// every new viewer: until those sessions' teardowns end, or the program restarts.
inline constexpr std::string_view kHostRefusesViewers =
    "Refusing new viewers: earlier remote sessions could not be released. New viewers are accepted again once "
    "those sessions end, or after Kestrane restarts.";
void show_host_refusal(App& app);

// Whether the central area shows the open remote view: its row was clicked, no settings
// page is open and a view is open (in the frame's snapshot).
bool remote_workspace_shown(const App& app);

// What the header strip says while the central area shows a host's workspace: the view's
// heading ("{workspace} · {computer}"), and the host's rooms and active agents as its
// records have them. None while no remote view is shown.
struct RemoteHeader {
  std::string title;
  int rooms = 0;
  int active = 0;
};
std::optional<RemoteHeader> remote_header(const App& app);

// The central area's view of the open remote workspace, in the current window, with its
// side panel (History, Terminals) along the right of the area from `min` to `max`: drawn
// from the active viewer's snapshot, its changes submitted to the host; the result is when
// the next document refresh is due.
std::optional<std::chrono::milliseconds> show_remote_workspace_area(App& app, std::chrono::steady_clock::time_point now,
                                                                    ImVec2 min, ImVec2 max);
// How much of the central area's width the open remote view's side panel takes in this
// frame (0 while none is shown); the view's pages keep to the rest.
float remote_side_panel_width(const App& app, const ImRect& central_area);

// The frame's keys for the open remote view's composer, before any widget sees them.
void consume_remote_console_keys(App& app, ui::FrameInput& frame);

// The side panel's team while a remote workspace is viewed: the host's campus entries and
// its git changes or recent sessions.
void show_remote_side_team(App& app);

// "listener=" of the readiness line.
void fill_remote_readiness(const App& app, HostReadiness& readiness);

}  // namespace kestrane::app
