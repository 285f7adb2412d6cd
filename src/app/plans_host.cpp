#include "app/plans_host.h"

#include <string>

#include "app/app.h"
#include "app/conversations.h"
#include "plans/plan_tool.h"
#include "plans/view/plans_view.h"
#include "ui/window_host.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;

const platform::Clock& system_clock() {
  static const platform::SystemClock clock;
  return clock;
}

std::uint64_t wall_seconds(const PlansHost& host) {
  const auto since = (host.clock ? *host.clock : system_clock()).wall_now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The local task board's states in the spellings the plans views show.
void describe_state(store::TaskState state, plans::PlanTask& task) {
  switch (state) {
    case store::TaskState::Todo: task.state_id = "todo", task.state_label = "Todo"; break;
    case store::TaskState::Queued: task.state_id = "queued", task.state_label = "Queued"; break;
    case store::TaskState::Done: task.state_id = "done", task.state_label = "Done"; break;
  }
  task.done = state == store::TaskState::Done;
}

}  // namespace

PlansHost::PlansHost(plans::PlanIndexStore::Options options)
    : index(std::move(options)), page(ui::wake_window), catalog(ui::wake_window) {}

std::shared_ptr<PlansHost> make_plans_host(const App& app, bool self_check) {
  plans::PlanIndexStore::Options options;
  options.wakeup = ui::wake_window;
  if (!self_check && app.context.settings_file) {
    if (auto path = app.context.settings_file->path())
      options.path = path->parent_path() / std::string(plans::kPlanIndexFileName);
  }
  options.persist = app.manager_persistence;
  return std::make_shared<PlansHost>(std::move(options));
}

std::vector<plans::PlanTask> plan_tasks(const App& app) {
  std::vector<plans::PlanTask> out;
  for (const auto& t : app.settings.tasks) {
    if (t.workspace >= app.settings.workspaces.size()) continue;
    plans::PlanTask task;
    task.id = t.id;
    task.workspace_id = app.settings.workspaces[t.workspace].id;
    task.title = t.title;
    describe_state(t.state, task);
    out.push_back(std::move(task));
  }
  return out;
}

bool poll_plans(App& app) { return app.plans && app.plans->index.poll(); }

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
  ctx.store = &host.index;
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
                        host.index.index(),
                        tasks,
                        ctx.writable,
                        plans::plans_manager_ready(ctx),
                        host.index.storage_error(),
                        ctx.wall_seconds == 0 ? std::nullopt : std::optional<std::uint64_t>(ctx.wall_seconds)};
  view.controls = &app.control_rects;
  const auto actions = plans::show_workspace_plans(view);
  plans::apply_plans_page_actions(host.page, ctx, actions);
  if (host.page.open_task) {
    host.focused_task = host.page.open_task;
    host.page.open_task.reset();
    app.workspace_view = 3;
  }
  return scanning ? 100ms : 1000ms;
}

plans::Outcome<json::Value> run_plan_tool(App& app, std::size_t conversation,
                                          const json::Value& arguments) {
  plans::PlanToolContext ctx;
  const std::vector<plans::PlanTask> tasks = plan_tasks(app);
  ctx.tasks = tasks;
  ctx.store = app.plans ? &app.plans->index : nullptr;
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
  static const plans::PlanIndex kEmpty;
  const std::vector<plans::PlanTask> tasks = plan_tasks(app);
  return plans::list_plans_summary(app.plans ? app.plans->index.index() : kEmpty, tasks, w.id, w.directory);
}

}  // namespace kestrane::app
