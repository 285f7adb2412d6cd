// A manager runtime over a temporary profile: a seed snapshot written as its state file
// and loaded, its agents live again as the dispatch cycle's first frame finds them, and
// steps against the real writer.
#pragma once

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "manager/engine_fixture.h"
#include "manager/runtime/gated.h"
#include "manager/runtime/persistence.h"
#include "manager/runtime/response.h"
#include "manager/runtime/runtime.h"
#include "manager/runtime/state_file.h"
#include "support/temp_dir.h"
#include "sync/remote_ledger.h"

namespace kestrane::manager::testing {

struct LiveRuntime {
  kestrane::testing::TempDir dir;
  std::filesystem::path state = dir / "config" / "manager-state.json";
  ManagerRuntime rt;
  std::uint64_t now = kNowSeconds;

  LiveRuntime(std::string_view folder, const ManagerSnapshot& seed) : dir(folder) {
    std::filesystem::create_directories(state.parent_path());
    EXPECT_TRUE(write_manager_state_file(state, seed, {}));
    rt = reload();
    observe();
    EXPECT_TRUE(settle());
  }

  ManagerRuntime reload() const {
    ManagerStateLoad l;
    l.path = state;
    l.settings_loaded = true;
    l.now_ms = kNow;
    l.ledger_check = sync::validate_remote_command_ledger;
    return load_manager_state(l);
  }

  // Every loaded agent observed live at `now`.
  void observe() {
    std::vector<AgentObservation> seen;
    std::set<AgentId> known;
    for (const auto& a : rt.snapshot.agents) {
      AgentObservation o;
      o.observation = observation_of(a.id, a.workspace_id, a.group_id, a.display_name, a.provider);
      o.observation.observed_at_ms = now * 1000;
      seen.push_back(o);
      known.insert(a.id);
    }
    reconcile_manager_agents(rt, seen, known);
  }

  void step() { apply_manager_response(rt, now); }

  // Steps until nothing waits for the writer.
  bool settle() {
    for (int i = 0; i < 5000; ++i) {
      step();
      if (!rt.pending_commit && !rt.dirty) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

}  // namespace kestrane::manager::testing
