#include "app/plans_host.h"

#include <string>

#include "app/app.h"
#include "app/conversations.h"
#include "app/manager_host.h"
#include "app/manager_pages.h"
#include "app/terminal_sessions.h"
#include "manager/engine/operations.h"
#include "plans/plan_tool.h"
#include "plans/view/plans_view.h"
#include "ui/window_host.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;

std::uint64_t wall_seconds(const PlansHost& host) {
  const auto since = (host.clock ? *host.clock : platform::process_clock()).wall_now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// What the page shows of the selected plan, for the diagnostic trace: its name, its
// linked tasks (a row, its pins and any waiver per line), whether the manager takes a
// lifecycle change now, and the notice and error lines.
void trace_plans_page(App& app, PlansHost& host, const std::vector<plans::PlanTask>& tasks,
                      plans::WorkspaceId workspace) {
  std::map<std::string, std::string> texts;
  const plans::PlansState& state = host.page.state;
  if (state.selected) {
    texts["plans-selected"] = *state.selected;
    std::string rows;
    for (const auto& row : plans::linked_task_rows(app.manager->runtime.snapshot.plan_index, tasks, workspace,
                                                   *state.selected)) {
      if (!rows.empty()) rows += "\n";
      rows += row.line + "\n" + row.pins;
      if (row.waiver) rows += "\n" + *row.waiver;
    }
    texts["plans-linked-tasks"] = rows;
  }
  texts["plans-manager-ready"] = manager::accepts_changes(app.manager->runtime) ? "true" : "false";
  if (!state.notice.empty()) texts["plans-notice"] = state.notice;
  if (!state.error.empty()) texts["plans-error"] = state.error;
  trace_text_changes(app, host.traced_texts, texts);
}

}  // namespace

PlansHost::PlansHost() : page(ui::wake_window), catalog(ui::wake_window) {}

std::shared_ptr<PlansHost> make_plans_host(const App&) { return std::make_shared<PlansHost>(); }

std::vector<plans::PlanTask> plan_tasks(const App& app) {
  // The manager's tasks with their plan links, as the cached view of this revision holds them.
  auto view = manager::cached_manager_view(app.manager->runtime);
  return manager::plan_tasks_of(view->snapshot.tasks);
}

std::chrono::milliseconds show_plans_page(App& app, std::chrono::steady_clock::time_point now) {
  if (!app.plans) return 1000ms;
  PlansHost& host = *app.plans;
  if (app.selected_workspace >= app.settings.workspaces.size()) {
    ImGui::TextUnformatted("Select a workspace to see its plans.");
    return 1000ms;
  }
  const store::Workspace& workspace = app.settings.workspaces[app.selected_workspace];
  const std::vector<plans::PlanTask> tasks = plan_tasks(app);
  plans::PlansPageContext ctx;
  ctx.workspace_dir = workspace.directory;
  ctx.workspace_id = workspace.id;
  ctx.rooms = workspace.group_ids;
  ctx.store = &app.manager->plan_gate;
  ctx.tasks = tasks;
  ctx.writable = app.saving_enabled;
  ctx.now = now;
  ctx.wall_seconds = wall_seconds(host);

  const bool scanning = plans::update_plans_page(host.page, ctx);
  plans::PlansView view{host.page.state,
                        host.page.plan_lifecycle_text,
                        host.page.plan_waiver_text,
                        plans::PlansViewWorkspace{workspace.directory, workspace.id, workspace.group_ids,
                                                  workspace.groups},
                        app.manager->runtime.snapshot.plan_index,
                        tasks,
                        ctx.writable,
                        plans::plans_manager_ready(ctx),
                        app.manager->runtime.storage_error,
                        ctx.wall_seconds == 0 ? std::nullopt : std::optional<std::uint64_t>(ctx.wall_seconds)};
  // Where the controls were drawn is kept only for the diagnostic trace, as on the other pages.
  const bool traced = agent_trace_enabled(app);
  if (traced) view.controls = &app.control_rects;
  const auto actions = plans::show_workspace_plans(view);
  plans::apply_plans_page_actions(host.page, ctx, actions);
  if (traced) trace_plans_page(app, host, tasks, workspace.id);
  if (host.page.open_task) {
    const plans::TaskId task = *host.page.open_task;
    host.page.open_task.reset();
    open_task_from_plans(app, task);
  }
  return scanning ? 100ms : 1000ms;
}

plans::Outcome<json::Value> run_plan_tool(App& app, std::size_t conversation,
                                          const json::Value& arguments) {
  plans::PlanToolContext ctx;
  const std::vector<plans::PlanTask> tasks = plan_tasks(app);
  ctx.tasks = tasks;
  ctx.store = &app.manager->plan_gate;
  if (conversation < app.conversations.size()) {
    const Conversation& c = *app.conversations[conversation];
    if (c.workspace() < app.settings.workspaces.size()) {
      const store::Workspace& w = app.settings.workspaces[c.workspace()];
      ctx.workspace_dir = w.directory;
      ctx.workspace_id = w.id;
    }
    if (const auto* agent = dynamic_cast<const StructuredAgent*>(&c))
      ctx.allow_edits = agent->conversation().allow_edits;
  }
  if (app.plans) ctx.relist = [&app] { plans::relist_plans(app.plans->page); };
  return plans::run_plan_tool(ctx, arguments);
}

json::Value describe_workspace_plans(const App& app, std::size_t workspace) {
  if (workspace >= app.settings.workspaces.size()) return plans::missing_workspace_summary();
  const store::Workspace& w = app.settings.workspaces[workspace];
  const std::vector<plans::PlanTask> tasks = plan_tasks(app);
  return plans::list_plans_summary(app.manager->runtime.snapshot.plan_index, tasks, w.id, w.directory);
}

}  // namespace kestrane::app
