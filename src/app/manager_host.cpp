#include "app/manager_host.h"

#include "app/app.h"
#include "app/plans_host.h"
#include "manager/state_file.h"
#include "ui/window_host.h"

namespace kestrane::app {

ManagerHost::~ManagerHost() {
  if (writer.joinable()) writer.join();
}

std::shared_ptr<ManagerHost> make_manager_host(const App& app, bool self_check) {
  auto host = std::make_shared<ManagerHost>();
  if (self_check || !app.context.settings_file) return host;
  auto settings = app.context.settings_file->path();
  if (!settings) return host;
  host->path = settings->parent_path() / std::string(manager::kManagerStateFileName);
  const plans::PlanIndex* index = app.plans ? &app.plans->index.index() : nullptr;
  auto loaded = manager::read_manager_state_file(*host->path, index);
  if (!loaded) {
    host->storage_error = "Manager state preserved, not overwritten: " + loaded.error();
    return host;
  }
  host->snapshot = std::move(loaded->snapshot);
  if (!app.manager_persistence) {
    host->storage_error = "Manager saving disabled while workspace settings need repair";
    return host;
  }
  if (!loaded->upgraded) return host;
  // The plans host owns the plan index and its file; only the state is written here.
  host->results = platform::Channel<std::string>::create();
  host->results->set_wakeup(ui::wake_window);
  host->writer = std::thread([results = host->results, path = *host->path, snapshot = host->snapshot] {
    auto written = manager::write_manager_state_file(path, snapshot, {}, manager::IndexWrite::Separately);
    results->send(written ? std::string() : written.error());
  });
  return host;
}

bool poll_manager(App& app) {
  if (!app.manager || !app.manager->results || app.manager->done) return false;
  ManagerHost& host = *app.manager;
  auto result = host.results->try_recv();
  if (!result) return true;
  host.done = true;
  if (!result->empty()) host.storage_error = "Manager state save failed; manager changes are refused until restart: " + *result;
  return false;
}

}  // namespace kestrane::app
