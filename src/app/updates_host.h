// The application's share of updates: the services this process checks and downloads
// with, the frame step, the title bar entry, the "Update Corvane" window and the exit
// path's install. Everything here runs on the UI thread and never waits: the checks,
// downloads and installer checks run on the update workers.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "updates/update_state.h"

namespace kestrane::app {

class App;

// This process's update services: the built-in channel, or under an isolated candidate
// profile the one its "update-channel.json" names (a file that cannot be used turns the
// checks off for the run, said on standard error); the cache
// ${XDG_CACHE_HOME:-~/.cache}/corvane-updates, or the candidate's data folder's; the
// window's wake-up.
updates::UpdateServices process_update_services();

// Construction: the update state from the context's services (none: no check ever runs),
// its first check due 8 seconds after start.
void build_updates(App& app);

// Step 3: takes the update worker's result and starts a due check. An installer checked
// again after "Close Corvane and install" stops the agents and application connections
// here and the exit path goes on. The repaint delay asked for, if any.
std::optional<std::chrono::milliseconds> updates_step(App& app, std::chrono::steady_clock::time_point now);

// The title bar entry's text (none while no release is offered), and its click.
std::optional<std::string> update_entry_text(const App& app);
void update_entry_clicked(App& app);

// The "Update Corvane" window, while open.
inline constexpr const char* kUpdateWindowTitle = "Update Corvane";
void show_update_window(App& app);

// The exit path's step once the host has stopped: Proceed when nothing is to be installed
// or the installer has started, Wait while it is being checked and started, Withdrawn
// when it could not start (the window reopens with why and stays open).
enum class ExitInstall { Proceed, Wait, Withdrawn };
ExitInstall exit_install_step(App& app);

}  // namespace kestrane::app
