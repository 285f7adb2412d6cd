// The window's share of the manager: its state, loaded once at start from
// "manager-state.json" beside the settings document (with the plan index the plans host
// loaded), checked, and written back when loading brought an older document to the
// current form. A state that does not load is kept on disk exactly as it is and nothing
// is written for the rest of the run.
//
// The engine, its runtime (with the save gate and the persistence writer of every change)
// and the manager's views join here; until then nothing of the manager is shown.
//
// Threads: the UI thread owns the host; the one write of an upgraded state runs on a
// thread of its own with a copy, and its result comes back through a channel the frame
// polls. The destructor joins that thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "manager/snapshot.h"
#include "platform/channel.h"

namespace kestrane::app {

class App;

struct ManagerHost {
  ManagerHost() = default;
  ~ManagerHost();
  ManagerHost(const ManagerHost&) = delete;
  ManagerHost& operator=(const ManagerHost&) = delete;

  manager::ManagerSnapshot snapshot = manager::fresh_manager_snapshot();
  // Where the state lives; none for a self-check run or without a settings file.
  std::optional<std::filesystem::path> path;
  // Empty while manager state may be saved.
  std::string storage_error;
  bool saving() const { return writer.joinable() && !done; }

  std::thread writer;
  std::shared_ptr<platform::Channel<std::string>> results;  // "" when the write succeeded
  bool done = false;
};

// Built in build_app after the plans host: loads, checks and, when it was upgraded and the
// manager may persist, saves the state.
std::shared_ptr<ManagerHost> make_manager_host(const App& app, bool self_check);

// Per frame: the result of a pending write. True while it runs.
bool poll_manager(App& app);

}  // namespace kestrane::app
