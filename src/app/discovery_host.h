// The application's share of workspace discovery: the setup this process builds it from,
// the choice of the configuration at start-up (which also decides the sign-in's scopes),
// the frame step, the settings page's section and the side panel's list, and the readiness
// pairs. Everything here runs on the UI thread and never waits.
#pragma once

#include <chrono>
#include <optional>

#include "discovery/view/devices_view.h"
#include "discovery/worker.h"
#include "signin/runtime.h"

namespace kestrane::app {

class App;
struct HostReadiness;

// This process's setup: CORVANE_DISCOVERY_URL, CORVANE_DISCOVERY_SCOPES_READY and
// CORVANE_COMPUTER_NAME; the device key in the profile's vault (a namespace of its own
// under a candidate profile); the system's clocks and random source.
discovery::DiscoverySetup process_discovery_setup();

// Step 5: the configuration, when discovery is allowed in this run and the environment
// and the computer's name give one. Without an address override the service is the
// sign-in issuer's origin, trusting what the sign-in trusts. With a configuration the
// sign-in asks for the workspace scopes too.
std::optional<discovery::DiscoveryConfiguration> choose_discovery_configuration(App& app,
                                                                                signin::ProductLoginSetup& login);
// Step 7: the discovery state, its worker started when there is a configuration.
void start_app_discovery(App& app, std::optional<discovery::DiscoveryConfiguration> configuration);

// Step 14: the account context, the window's workspaces and the worker's outcomes. The
// repaint delay asked for: 250 ms while busy, or the refresh deadline's.
std::optional<std::chrono::milliseconds> discovery_step(App& app);

// The settings page's section: the devices view (its action applied after the sign-in is
// brought up to date), the "View a remote workspace" card, then the administration
// checkbox. The repaint delay asked for.
std::optional<std::chrono::milliseconds> show_discovery_section(App& app);

// The side panel's list of the other computers' workspaces; a row opens a remote view,
// whose lines follow the list.
void show_remote_workspace_entries(App& app);

// Shows the remote view in the central area, first opening the viewer of `choice` when it
// is not the open one (none: the open one).
void open_remote_workspace_view(App& app, const std::optional<discovery::RemoteChoice>& choice);

// "discovery=" and "discovery_error=" of the readiness line.
void fill_discovery_readiness(const App& app, HostReadiness& readiness);

}  // namespace kestrane::app
