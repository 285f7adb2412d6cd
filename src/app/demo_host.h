// The offline demonstration on the window ("--demo-smoke", only under an isolated
// candidate profile): build_app seeds one workspace with three demo accounts and Astra,
// then every frame advances the script of app/demo_script.h by at most one step. Every
// agent is our fixture provider (demo_agent.py beside the program, run by python3), the
// manager's orchestration stays disabled, and nothing of the run is written to the
// profile: the settings document is kept in memory only.
//
// A step waits for its time and for its agents' replies however long that takes; a step
// that cannot be carried out (an agent, room or role it names is gone or refused) stops
// the script with "NATIVE_DEMO_STOPPED {stage}: {reason}" and the window stays usable.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace kestrane::app {

struct DemoHost {
  std::uint64_t stage = 0;  // the next step to run; kStepCount once finished
  std::optional<Instant> stage_started;
  std::optional<Instant> last_frame;  // kept only while recording
  std::optional<Instant> started;
  bool changes_held = false;  // the Team panel shows "File changes"
  // The script switched the Team panel to "File changes" (it stays there once no longer
  // held): the finished demo switches it back, since that list looks for new changes
  // every second.
  bool changes_shown = false;
  bool stopped = false;       // a step could not be carried out
  // The script is done and its last screenshot taken: the links' flow and the file
  // changes' polling stop, so the window rests until something changes.
  bool at_rest = false;
  std::filesystem::path agent_script;
  std::string python;
  // The demo's rooms by name, as identities: a room the user renamed or moved is still
  // found, one the user removed is gone.
  std::map<std::string, store::GroupId, std::less<>> rooms;
};

// Wraps the profile's settings file for a demo run: the document loads as usual and
// every save is kept in memory, so the candidate profile's own settings stay untouched.
std::shared_ptr<SettingsFile> demo_settings_file(std::shared_ptr<SettingsFile> file);

// Called by build_app last, for "--demo-smoke".
void seed_demo_workspaces(App& app);

// Called first in every frame; does nothing without "--demo-smoke".
void advance_demo_script(App& app, Instant now);

// When the demo itself next needs a frame: while its script runs, often enough for the
// typing and the next step; once the script has ended, at the last step's screenshot; after
// that never, so the finished demo sleeps like any idle window.
std::optional<std::chrono::milliseconds> demo_repaint_after(const App& app, Instant now);

// The finished demo at rest: the campus draws without motion.
bool demo_at_rest(const App& app);

// A conversation named `name` exists, has no prompt waiting or running and has answered
// at least once.
bool demo_agent_ready(const std::vector<std::unique_ptr<Conversation>>& conversations, std::string_view name);

// The fixture provider: AppContext::demo_agent_script, else demo_agent.py beside this
// program's executable.
std::filesystem::path demo_agent_script(const AppContext& context);

}  // namespace kestrane::app
