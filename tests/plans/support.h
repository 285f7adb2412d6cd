// Real folders for the plans tests: a workspace folder in a private temporary folder, with
// helpers to put files, links and FIFOs into its plans folder and read them back.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "plans/index_gate.h"
#include "plans/plan_lifecycle.h"
#include "plans/plans_index.h"
#include "support/temp_dir.h"

namespace kestrane::plans::testing {

namespace fs = std::filesystem;

// A content revision a plan link pins.
inline constexpr std::string_view kRev = "0123456789abcdef";

inline void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in a folder, sorted (temporary files of a failed write would show up here).
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A workspace folder ("ws") inside a temporary folder, and a folder beside it ("outside")
// that no plan operation may ever reach.
struct Workspace {
  kestrane::testing::TempDir temp{"kestrane-plans"};
  fs::path root = temp / "ws";
  fs::path outside = temp / "outside";
  Workspace() {
    fs::create_directories(root);
    fs::create_directories(outside);
  }
  std::string dir() const { return root.string(); }
  fs::path plans() const { return root / "plans"; }
  fs::path plan(std::string_view name) const { return plans() / (std::string(name) + ".md"); }
  void put_plan(std::string_view name, std::string_view bytes) const { put(plan(name), bytes); }
};

// A plan index owner in memory: the gate closes when `open` is false; a plan lifecycle
// command runs as the user over the tasks and rooms the test sets.
class MemoryPlanGate final : public PlanIndexGate {
 public:
  PlanIndex plan_index;
  bool open = true;
  std::vector<PlanTask> tasks;
  std::vector<GroupId> rooms;
  int changes = 0;  // kept changes

  const PlanIndex& index() const override { return plan_index; }
  bool usable() const override { return open; }
  std::string storage_error() const override { return open ? std::string() : std::string("storage closed"); }
  Outcome<void> record_plan_metadata(WorkspaceId workspace, std::string_view name, std::string_view title,
                                     std::string_view revision) override {
    return change([&](PlanIndex& index) -> Outcome<void> {
      auto observed = observe_plan_metadata(index, workspace, name, title, revision);
      if (!observed) return std::unexpected(observed.error());
      return {};
    });
  }
  Outcome<void> mark_plan_deleted(WorkspaceId workspace, std::string_view name) override {
    return change([&](PlanIndex& index) -> Outcome<void> {
      mark_plan_orphaned(index, workspace, name);
      return {};
    });
  }
  Outcome<std::string> apply_plan_status(const PlanStatusCommand& command) override {
    return change([&](PlanIndex& index) { return apply_plan_status_command(index, tasks, rooms, command); });
  }

 private:
  template <class F>
  auto change(F&& f) -> decltype(f(std::declval<PlanIndex&>())) {
    if (!open) return std::unexpected(std::string(kGateRefusal));
    PlanIndex copy = plan_index;
    auto result = f(copy);
    if (!result) return result;
    if (auto valid = validate_plan_index(copy); !valid) return std::unexpected(valid.error());
    plan_index = std::move(copy);
    ++changes;
    return result;
  }
};

// Counts a worker's wake-ups so a test can wait for a result without sleeping. The count
// lives in shared state, so a detached worker that wakes after the test ended touches
// nothing freed.
struct Wakeups {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::function<void()> callback() const {
    return [s = state] {
      std::lock_guard lock(s->mutex);
      ++s->count;
      s->cv.notify_all();
    };
  }
  bool wait_for(int n) const {
    std::unique_lock lock(state->mutex);
    return state->cv.wait_for(lock, std::chrono::seconds(10), [&] { return state->count >= n; });
  }
  int seen() const {
    std::lock_guard lock(state->mutex);
    return state->count;
  }
};

}  // namespace kestrane::plans::testing
