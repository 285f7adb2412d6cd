// The plans page's driver: what the window does each frame for the page of the selected
// workspace (bind it, list its plans folder about once a second, read the selected plan
// again, open a plan asked for by the task views) and how it carries out what the user did
// on the page and in its editor (select, edit, save with conflict recovery, create, delete,
// complete, reopen, open a task). The drawing is plans/view; it only records actions.
//
// The periodic listing, the titles and the re-read of the selected plan run on a scan
// worker, so the UI thread never waits for a folder scan; results of a scan that was asked
// for before the last change of the page's files are dropped, so an old listing cannot
// mark a just-written plan missing. A user's own action (a click) reads or writes the one
// plan it concerns at once, bounded by the plan size limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plans/index_gate.h"
#include "plans/plan_catalog.h"
#include "plans/plan_lifecycle.h"
#include "plans/plan_tasks.h"
#include "plans/plans_state.h"
#include "plans/scan_worker.h"

namespace kestrane::plans {

// One thing the user did on the page, recorded while it was drawn.
struct PlansPageAction {
  enum class Kind {
    Select,          // name
    BeginEdit,
    Save,            // overwrite
    DiscardDraft,
    ReloadFromDisk,
    Create,
    RequestDelete,   // name
    KeepPlan,
    Delete,          // name
    Refresh,
    DiscardLeftover, // position
    CompletePlan,    // name
    ReopenPlan,      // name
    OpenTask,        // task
  };
  Kind kind = Kind::Refresh;
  std::string name;
  TaskId task = 0;
  std::size_t position = 0;
  bool overwrite = false;
  bool operator==(const PlansPageAction&) const = default;
};

struct PageScanRequest {
  std::string folder;
  std::optional<std::string> selected;  // read in full as well
  std::uint64_t generation = 0;
};

struct PageScanResult {
  std::string folder;
  std::uint64_t generation = 0;
  Outcome<PlanFileListing> listing = PlanFileListing{};
  std::map<std::string, std::string> titles;  // of the listed plans whose title could be read
  std::optional<std::string> selected;
  std::optional<Outcome<PlanDocument>> document;
};

// The body of the page's scan worker: lists the folder's plan files, reads the titles of
// files that are new or changed since it last read them, and reads the selected plan.
void run_page_scan_worker(platform::Channel<PageScanRequest>& requests,
                          platform::Channel<PageScanResult>& results);

// The page's share of the window: its state and its four window fields, and the worker.
struct PlansPage {
  explicit PlansPage(std::function<void()> wakeup = {});

  PlansState state;
  std::optional<Instant> plans_listed_at;  // absent: the next frame lists the folder
  std::optional<std::string> pending_plan_open;
  std::string plan_lifecycle_text;
  std::string plan_waiver_text;
  // The task that "Open task" asked for, taken by the window.
  std::optional<TaskId> open_task;

  ScanWorker<PageScanRequest, PageScanResult> scanner;
  bool scan_in_flight = false;
  // Raised by every change of the page's files; scans asked for before it are dropped.
  std::uint64_t generation = 0;
};

// What the driver needs of the window for one frame.
struct PlansPageContext {
  std::string workspace_dir;
  WorkspaceId workspace_id = 0;
  std::span<const GroupId> rooms;  // the workspace's room identifiers
  PlanIndexGate* store = nullptr;
  std::span<const PlanTask> tasks;
  bool writable = false;        // the settings document loaded at start
  Instant now{};                // monotonic time of the frame
  std::uint64_t wall_seconds = 0;  // whole seconds since 1970-01-01 UTC, 0 before it
};

// Lists the folder again on the next frame (after an agent wrote a plan, say).
void relist_plans(PlansPage& page);

// The save gate would accept a change now.
bool plans_manager_ready(const PlansPageContext& ctx);

// Steps before drawing: bind the workspace, take scan results, ask for the next scan when
// one is due, open a plan asked for by the task views. Returns true while a scan is under
// way (the caller asks for a repaint soon).
bool update_plans_page(PlansPage& page, const PlansPageContext& ctx);

// After drawing: carries out the recorded actions in order.
void apply_plans_page_actions(PlansPage& page, const PlansPageContext& ctx,
                              std::span<const PlansPageAction> actions);

// Reads the named plan now and installs it (or records the failure).
void load_selected_plan(PlansPage& page, const PlansPageContext& ctx,
                        const std::optional<std::string>& name);

// Completes (reopen false) or reopens the named plan through the save gate.
void run_plan_lifecycle_action(PlansPage& page, const PlansPageContext& ctx,
                               const std::string& name, bool reopen);

// The list's size and age texts: "1023 B" or "1.0 KiB"; "just now", "6s ago", "1m ago",
// "1h ago", "2d ago".
std::string plan_size_text(std::uint64_t bytes);
std::string plan_age_text(std::optional<std::uint64_t> now_seconds, std::uint64_t updated);

}  // namespace kestrane::plans
