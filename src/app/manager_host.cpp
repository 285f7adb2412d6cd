#include "app/manager_host.h"

#include "app/app.h"
#include "manager/runtime/field_moves.h"
#include "manager/runtime/persistence.h"
#include "manager/runtime/state_file.h"
#include "sync/remote_ledger.h"
#include "tools/catalogue.h"
#include "ui/window_host.h"

namespace kestrane::app {

std::shared_ptr<ManagerHost> make_manager_host(const App& app, bool self_check) {
  if (self_check) {
    auto host = std::make_shared<ManagerHost>(manager::disabled_manager_runtime(std::string(kSelfCheckStorage)));
    host->runtime.storage_error_reported = true;  // the run says what it checks
    return host;
  }
  manager::ManagerStateLoad load;
  if (app.context.settings_file) {
    if (auto settings = app.context.settings_file->path())
      load.path = settings->parent_path() / std::string(manager::kManagerStateFileName);
  }
  load.settings_loaded = app.manager_persistence;
  load.now_ms = manager::wall_now_ms();
  load.wakeup = ui::wake_window;
  load.ledger_check = sync::validate_remote_command_ledger;
  auto host = std::make_shared<ManagerHost>(manager::load_manager_state(load));
  // Settings that did not load are reported already, with what that disables.
  if (host->runtime.storage_error == manager::kSavingDisabled) host->runtime.storage_error_reported = true;
  // Managers that reach the tools through the command bridge read the catalogue in their
  // turn context.
  host->runtime.tool_catalogue = std::make_shared<const std::vector<json::Value>>(tools::build_agent_tool_catalogue());
  // The plan files of moves that an earlier run did not finish, listed for recovery.
  std::vector<manager::WorkspaceFolder> folders;
  for (const auto& w : app.settings.workspaces) folders.push_back(manager::WorkspaceFolder{w.id, w.directory});
  manager::scan_field_move_orphans(host->runtime, folders);
  return host;
}

manager::ManagerRuntime& manager_runtime(App& app) { return app.manager->runtime; }
const manager::ManagerRuntime& manager_runtime(const App& app) { return app.manager->runtime; }

}  // namespace kestrane::app
