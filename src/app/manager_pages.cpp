#include "app/manager_pages.h"

#include <algorithm>
#include <set>
#include <string>
#include <variant>

#include "app/agent_launch.h"
#include "app/app.h"
#include "app/conversations.h"
#include "app/manager_host.h"
#include "app/plans_host.h"
#include "app/terminal_sessions.h"
#include "imgui.h"
#include "manager/engine/handoffs.h"
#include "manager/runtime/field_moves.h"
#include "manager/runtime/gated.h"
#include "manager/runtime/persistence.h"
#include "manager/view/manager_panel_model.h"
#include "manager/view/roles_panel.h"
#include "manager/view/task_views.h"
#include "ui/editor_state.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;

manager::ViewRefusal refusal_of(const App& app, const auto& outcome) {
  if (outcome) return std::nullopt;
  // The demonstration has no storage to wait for: its refusal says what it is.
  const manager::ManagerRuntime& rt = app.manager->runtime;
  if (rt.demonstration && outcome.error() == manager::kGateRefusal) return rt.notice;
  return outcome.error();
}

// Every local action asks the gate first, so an action that would change nothing of the
// snapshot (an orphan's file removed) is refused alike while saving is not possible.
manager::ViewRefusal gate_closed(const manager::ManagerRuntime& rt) {
  if (manager::accepts_changes(rt) && rt.storage_error.empty()) return std::nullopt;
  if (rt.demonstration) return rt.notice;
  return std::string(manager::kGateRefusal);
}

bool usable(const manager::ManagerRuntime& rt) { return !gate_closed(rt); }

// Why the pages draw their controls disabled, for a line above them. A save in flight
// says "Saving manager state…" in the header already and is over within moments: no line
// comes and goes with it. A storage error stays for the run (nothing clears it), so the
// line says how long.
std::string_view disabled_reason(const App& app, const manager::ManagerRuntime& rt) {
  if (usable(rt)) return {};
  if (rt.demonstration) return kManagerChangesOffInDemonstration;
  if (rt.storage_error.empty()) return {};
  if (!app.saving_enabled) return kManagerChangesWaitForSettings;
  if (!app.manager_persistence) return kManagerChangesOffInSelfCheck;
  return kManagerChangesStopped;
}

// The line above a region drawn disabled, and its text for the trace.
void show_disabled_reason(App& app, std::string_view reason, const char* key) {
  if (ui::disabled_reason_line(reason)) note_control(app, key);
  if (agent_trace_enabled(app)) app.manager->frame_texts[key] = reason.empty() ? std::string("-") : std::string(reason);
}

// A refusal that comes back from the plans worker's part of an action: shown as the Tasks
// page shows its refusals, in the status line.
void report_plan_work(App& app, const std::string& text) {
  app.status = text;
  app.manager->page_status = std::pair<int, std::string>(3, text);
}

// Plan file work of a task's action: `work` runs on the plans worker with copies of what
// it needs, `apply` in a later frame with its result (a refusal it returns is shown); the
// task's buttons draw busy meanwhile.
template <class Work, class Apply>
void start_plan_work(App& app, manager::TaskId task, Work work, Apply apply) {
  ManagerHost& host = *app.manager;
  host.plan_work_tasks.insert(task);
  App* owner = &app;  // finishes run in the host's poll, while the app lives
  host.plan_jobs.submit(
      [owner, task, work = std::move(work), apply = std::move(apply)]() -> plans::PlanJobs::Finish {
        auto result = work();
        return [owner, task, apply, result = std::move(result)] {
          owner->manager->plan_work_tasks.erase(task);
          if (auto refusal = apply(*owner, result)) report_plan_work(*owner, *refusal);
        };
      },
      [owner, task] {
        owner->manager->plan_work_tasks.erase(task);
        report_plan_work(*owner, std::string(plans::kPlanWorkStopped));
      });
}

// A page's notice in the status line, remembered so that leaving the page clears it.
void set_page_status(App& app, const std::string& text) {
  app.status = text;
  app.manager->page_status = std::pair<int, std::string>(app.workspace_view, text);
}

// The header both pages draw first: the storage error in light red, then the saving line.
void show_manager_header(const manager::ManagerRuntime& rt) {
  const auto light_red = ImVec4(1.0f, 128.0f / 255.0f, 128.0f / 255.0f, 1.0f);
  for (const std::string* text : {&rt.storage_error, &rt.gate_message})
    if (!text->empty()) {
      ImGui::PushStyleColor(ImGuiCol_Text, light_red);
      ImGui::TextWrapped("%s", text->c_str());
      ImGui::PopStyleColor();
    }
  if (!rt.notice.empty() && rt.notice != rt.storage_error) ImGui::TextWrapped("%s", rt.notice.c_str());
}

bool saving(const manager::ManagerRuntime& rt) { return rt.pending_commit || rt.dirty; }

// The saving line on the current line: it comes and goes with every save, so it takes a
// place that moves nothing else.
void show_saving(const manager::ManagerRuntime& rt) {
  if (!saving(rt)) return;
  ImGui::SameLine(0, 16);
  ImGui::TextUnformatted(kSavingManagerState.data());
}

// The header's texts for the trace: what a window test reads of the page's state.
void note_header(App& app, const manager::ManagerRuntime& rt) {
  auto& texts = app.manager->frame_texts;
  texts["manager-error"] = rt.storage_error.empty() ? rt.gate_message : rt.storage_error;
  texts["manager-saving"] = saving(rt) ? std::string(kSavingManagerState) : std::string();
  texts["manager-usable"] = usable(rt) ? "true" : "false";
  // The pages' controls are disabled while a save is in flight, and a task's change brings
  // the handoff cursor's own save within a second: a window test clicks once neither is to
  // come. Worked out only for the trace.
  if (agent_trace_enabled(app)) {
    const bool settled = usable(rt) && !saving(rt) &&
                         !manager::automatic_handoffs_pending(rt.snapshot, app.manager->dispatch_graphs);
    texts["manager-settled"] = settled ? "true" : "false";
  }
}

const store::Workspace* selected_workspace(const App& app) {
  if (app.selected_workspace >= app.settings.workspaces.size()) return nullptr;
  return &app.settings.workspaces[app.selected_workspace];
}

// Hands the catalog the plans the workspace's tasks link to, read again only when the
// view's revision or the workspace changed.
void update_linked_plans(ManagerHost& host, plans::PlanCatalog& catalog, const manager::ManagerView& view,
                         manager::WorkspaceId workspace) {
  if (host.linked_plans_revision == view.revision && host.linked_plans_workspace == workspace &&
      !host.linked_plans_stale)
    return;
  std::set<std::string> names;
  for (const manager::ManagedTask& task : view.snapshot.tasks)
    if (task.workspace_id == workspace)
      for (const plans::PlanLink& link : task.plan_links) names.insert(link.name);
  host.linked_plans_revision = view.revision;
  host.linked_plans_workspace = workspace;
  host.linked_plans_stale = false;
  catalog.set_linked_plans(std::vector<std::string>(names.begin(), names.end()));
}

// The console focus a panel's "Console" asked for: the first conversation of that agent.
void focus_agent_console(App& app, manager::AgentId agent) {
  app.selected_agent.reset();
  for (std::size_t i = 0; i < app.conversations.size(); ++i)
    if (app.conversations[i]->agent_id() == agent) {
      app.selected_agent = i;
      break;
    }
  app.selected_terminal.reset();
  app.terminal_keyboard_captured = false;
}

bool link_button(const char* label) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.0f, 237.0f / 255.0f, 1.0f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  const bool clicked = ImGui::SmallButton(label);
  ImGui::PopStyleColor(2);
  return clicked;
}

// The task a create just made (ids only grow), with the save generation that will hold it:
// the next one handed over, since no change is accepted while a save is in flight.
void remember_unsaved_create(App& app, std::string title) {
  const manager::ManagerRuntime& rt = manager_runtime(app);
  const auto newest = std::max_element(rt.snapshot.tasks.begin(), rt.snapshot.tasks.end(),
                                       [](const manager::ManagedTask& a, const manager::ManagedTask& b) {
                                         return a.id < b.id;
                                       });
  if (newest == rt.snapshot.tasks.end()) return;
  auto& unsaved = app.manager->unsaved_creates;
  if (unsaved.size() >= kMostUnsavedCreates) unsaved.erase(unsaved.begin());
  unsaved.push_back({newest->id, newest->workspace_id,
                     manager::saturating_increment(rt.persistence->last_generation), std::move(title)});
}

// A create whose save failed took its task out of memory with it: the title the form
// emptied goes back to it, unless the user has typed another meanwhile.
void settle_unsaved_creates(App& app) {
  ManagerHost& host = *app.manager;
  const manager::ManagerRuntime& rt = host.runtime;
  std::erase_if(host.unsaved_creates, [&](ManagerHost::UnsavedCreate& create) {
    if (rt.saved_snapshot.generation >= create.generation) return true;  // saved
    if (rt.storage_error.empty() || rt.pending_commit) return false;     // still on its way
    // Saving stopped before it held the task. A task still in memory (its commit never
    // handed over) is still shown; only a task gone with the failed save loses its title.
    if (!manager::find_task(rt.snapshot, create.task)) {
      manager::TaskDraft& draft = host.views.tasks_of(create.workspace).task_draft;
      if (draft.title.empty()) draft.title = std::move(create.title);
    }
    return true;
  });
}

}  // namespace

// --- the local actions -------------------------------------------------------------------

manager::ViewRefusal LocalTaskActions::archive_completed_work(manager::WorkspaceId workspace) {
  return refusal_of(app_, manager::archive_completed_work_gated(manager_runtime(app_), workspace));
}

manager::ViewRefusal LocalTaskActions::resolve_field_move_orphan(std::string_view directory,
                                                                 manager::WorkspaceId workspace,
                                                                 const manager::FieldMoveOrphan& orphan, bool relink) {
  if (auto closed = gate_closed(manager_runtime(app_))) return closed;
  if (relink) {
    start_plan_work(
        app_, orphan.task_id, [dir = std::string(directory), orphan] { return manager::check_orphan_plan(dir, orphan); },
        [orphan](App& app, const manager::Outcome<void>& checked) {
          return refusal_of(app, manager::finish_orphan_relink_gated(manager_runtime(app), std::nullopt, orphan, checked));
        });
    return std::nullopt;
  }
  if (auto allowed = manager::check_orphan_removal(manager_runtime(app_), workspace, orphan); !allowed) return allowed.error();
  start_plan_work(
      app_, orphan.task_id, [dir = std::string(directory), orphan] { return manager::delete_orphan_plan(dir, orphan); },
      [orphan](App& app, const manager::Outcome<void>& deleted) -> manager::ViewRefusal {
        if (!deleted) return deleted.error();
        manager::forget_field_move_orphan(manager_runtime(app), orphan);
        return std::nullopt;
      });
  return std::nullopt;
}

manager::ViewRefusal LocalTaskActions::apply_manager_command(manager::ManagerCommand command) {
  manager::ManagerRuntime& rt = manager_runtime(app_);
  const auto* create = std::get_if<manager::CreateTaskCommand>(&command);
  const bool creates = create != nullptr;
  std::string title = creates ? create->title : std::string();
  auto applied = manager::apply_manager_command_gated(rt, std::nullopt, std::move(command));
  if (applied && creates && rt.persistence) remember_unsaved_create(app_, std::move(title));
  return refusal_of(app_, applied);
}

manager::ViewRefusal LocalTaskActions::move_task_field_to_plan(std::string_view directory, manager::TaskId task,
                                                               std::uint64_t expected_revision,
                                                               manager::TaskField field, std::string title) {
  if (auto closed = gate_closed(manager_runtime(app_))) return closed;
  auto write = manager::prepare_field_move(manager_runtime(app_).snapshot, task, expected_revision, field, title);
  if (!write) return write.error();
  // Should the program end before the task takes the reference, the written file is an
  // orphan the next start offers.
  start_plan_work(
      app_, task, [dir = std::string(directory), write = *write] { return manager::write_field_move_plan(dir, write); },
      [task, expected_revision, field, write = *write](App& app, const manager::Outcome<std::string>& written) {
        return refusal_of(app,
            manager::finish_field_move_gated(manager_runtime(app), std::nullopt, task, expected_revision, field, write, written));
      });
  return std::nullopt;
}

manager::ViewRefusal LocalTaskActions::reinline_task_field(std::string_view directory, manager::TaskId task,
                                                           std::uint64_t expected_revision,
                                                           manager::TaskField field) {
  if (auto closed = gate_closed(manager_runtime(app_))) return closed;
  auto reference = manager::field_reference_to_reinline(manager_runtime(app_).snapshot, task, expected_revision, field);
  if (!reference) return reference.error();
  start_plan_work(
      app_, task,
      [dir = std::string(directory), task, field, reference = *reference] {
        return manager::read_reinline_body(dir, task, field, reference);
      },
      [task, expected_revision, field, name = reference->name](App& app, const manager::Outcome<std::string>& body) {
        return refusal_of(app,
            manager::finish_reinline_gated(manager_runtime(app), std::nullopt, task, expected_revision, field, name, body));
      });
  return std::nullopt;
}

manager::ViewRefusal LocalTaskActions::link_plan_to_task(std::string_view directory, manager::WorkspaceId workspace,
                                                         manager::TaskId task, std::uint64_t expected_revision,
                                                         std::string plan_name, plans::PlanLinkRole role,
                                                         plans::PlanLinkRequirement requirement) {
  if (auto closed = gate_closed(manager_runtime(app_))) return closed;
  start_plan_work(
      app_, task,
      [dir = std::string(directory), plan_name] { return plans::plan_revision_if_present(dir, plan_name); },
      [workspace, task, expected_revision, role, requirement](
          App& app, const plans::Outcome<std::optional<plans::PlanSummary>>& observed) -> manager::ViewRefusal {
        if (auto linked = manager::link_read_plan_to_task_gated(manager_runtime(app), workspace, task, expected_revision,
                                                                observed, role, requirement);
            !linked)
          return linked.error();
        // As the form does when a link is made at once: it closes, and the catalog rescans.
        manager::PlanLinkForm& form = app.manager->views.tasks_of(workspace).link_form;
        if (form.task_id == task) {
          form.open = false;
          form.plan_name.clear();
        }
        if (app.plans) app.plans->catalog.request_rescan();
        return std::nullopt;
      });
  return std::nullopt;
}

bool LocalTaskActions::plan_work_in_flight(manager::TaskId task) const {
  return app_.manager && app_.manager->plan_work_tasks.contains(task);
}

manager::ViewRefusal LocalPanelActions::apply_workspace_manager_action(manager::ManagerViewAction action) {
  if (workspace_ >= app_.settings.workspaces.size()) return std::string(launch_text::kWorkspaceGone);
  return refusal_of(app_, manager::workspace_manager_action_gated(
                              manager_runtime(app_), app_.settings.workspaces[workspace_].id,
                              manager::to_workspace_action(std::move(action)), manager::wall_now_seconds()));
}

manager::ViewRefusal LocalPanelActions::save_template_from_agent(manager::AgentId agent, std::string name) {
  if (auto closed = gate_closed(manager_runtime(app_))) return closed;
  const StructuredAgent* found = nullptr;
  for (const auto& c : app_.conversations)
    if (c->agent_id() == agent && !c->ended())
      if (const StructuredAgent* s = as_structured(c.get())) {
        found = s;
        break;
      }
  if (!found || workspace_ >= app_.settings.workspaces.size()) return std::string(kAgentUnavailable);
  const store::Workspace& workspace = app_.settings.workspaces[workspace_];
  const console::AgentConversation& conversation = found->conversation();
  const auto view = manager::cached_manager_view(manager_runtime(app_));
  const manager::AgentRecord* record = view->agent(agent);
  if (!record) return std::string(kAgentNotRegistered);
  if (found->room() >= workspace.group_ids.size()) return std::string(kAgentRoomGone);
  manager::WorkerTemplateRequest request;
  request.workspace_id = workspace.id;
  request.group_id = workspace.group_ids[found->room()];
  request.name = std::move(name);
  request.provider = record->provider;
  request.model = conversation.applied_model.empty() ? conversation.model : conversation.applied_model;
  request.allow_edits = conversation.allow_edits;
  return refusal_of(app_, manager::save_template_from_agent_gated(manager_runtime(app_), request));
}

manager::ViewRefusal LocalPanelActions::queue_agent_message(manager::AgentId agent, std::string text) {
  return refusal_of(app_, manager::send_panel_message_gated(manager_runtime(app_), agent, text));
}

// --- navigation --------------------------------------------------------------------------

void open_workspace_page(App& app, int view) {
  app.show_application_settings = app.show_application_connections = false;
  app.remote_view_shown = false;
  app.terminal_keyboard_captured = false;
  app.workspace_view = view;
}

void open_managers_page(App& app, std::optional<manager::GroupId> room) {
  const store::Workspace* workspace = selected_workspace(app);
  if (!workspace) return;
  manager::RolesPanelState& panel = app.manager->views.panel_of(workspace->id);
  panel.assign_scope = room;
  panel.assign_agent = 0;
  open_workspace_page(app, 5);
}

void open_task_from_plans(App& app, manager::TaskId task) {
  const store::Workspace* workspace = selected_workspace(app);
  if (!workspace) return;
  manager::ManagerViewState& view = app.manager->views.tasks_of(workspace->id);
  view.focus_task = task;
  view.selected_task = task;
  view.scroll_to_focus = true;
  app.workspace_view = 3;
}

std::size_t local_todo_count(const App& app) {
  return static_cast<std::size_t>(std::count_if(app.settings.tasks.begin(), app.settings.tasks.end(),
                                                [&](const store::Task& t) { return t.workspace == app.selected_workspace; }));
}

// --- the pages ---------------------------------------------------------------------------

std::optional<std::chrono::milliseconds> show_tasks_page(App& app, std::chrono::steady_clock::time_point now) {
  manager::ManagerRuntime& rt = manager_runtime(app);
  settle_unsaved_creates(app);
  show_manager_header(rt);
  note_header(app, rt);
  const store::Workspace* selected = selected_workspace(app);
  if (!selected) {
    ImGui::TextUnformatted("Select a workspace to see its tasks.");
    return std::nullopt;
  }
  const store::Workspace workspace = *selected;
  const std::shared_ptr<const manager::SnapshotGauge> gauge = manager::cached_snapshot_gauge(rt);
  const std::shared_ptr<const manager::ManagerView> view = manager::cached_manager_view(rt);

  // The local to-do board keeps its own tasks (workspaces.json); this link is its way in.
  const std::string todo = "Local to-do list (" + std::to_string(local_todo_count(app)) + ")";
  if (link_button(todo.c_str())) {
    app.workspace_view = 1;
    return std::nullopt;
  }
  note_control(app, "tasks-local-todo");
  show_saving(rt);
  app.manager->frame_texts["tasks-local-todo"] = todo;

  std::shared_ptr<const plans::PlanCatalogSnapshot> catalog;
  bool plans_loading = false;
  if (app.plans) {
    update_linked_plans(*app.manager, app.plans->catalog, *view, workspace.id);
    app.plans->catalog.refresh(workspace.directory, now);
    catalog = app.plans->catalog.published();
    plans_loading = app.plans->catalog.loading();
  }
  app.manager->frame_texts["tasks-plans"] = !catalog ? "none" : plans_loading ? "loading" : "listed";
  const std::vector<manager::FieldMoveOrphan> orphans = rt.field_move_orphans;

  LocalTaskActions actions(app);
  std::optional<std::string> status;
  manager::view::TaskPageContext context{.view = app.manager->views.tasks_of(workspace.id),
                                         .actions = actions,
                                         .snapshot = view->snapshot,
                                         .workspace = workspace,
                                         .detail_status = status};
  context.usable = usable(rt);
  context.disabled_reason = disabled_reason(app, rt);
  context.gauge = *gauge;
  context.orphans = orphans;
  context.plans = catalog;
  context.plans_loading = plans_loading;
  context.frame_time = ImGui::GetIO().DeltaTime;
  // The window's page area scrolls the page, the board with it.
  context.board_area = false;
  if (agent_trace_enabled(app)) {
    context.controls = &app.control_rects;
    context.texts = &app.manager->frame_texts;
  }
  const std::string form_error = context.view.task_draft.create_error;
  const manager::view::TaskPageOutcome outcome = manager::view::show_task_page(context);
  // The form's refusal in the status line goes once the user changes the form.
  if (outcome.form_edited && !form_error.empty() && app.status == form_error) {
    app.status.clear();
    app.manager->page_status.reset();
  }
  if (status) set_page_status(app, *status);
  if (outcome.open_plan && app.plans) {
    app.plans->page.pending_plan_open = *outcome.open_plan;
    app.workspace_view = 4;
  }
  if (outcome.plans_changed && app.plans) app.plans->catalog.request_rescan();
  if (outcome.repaint || plans_loading) return 16ms;
  return std::nullopt;
}

void show_managers_page(App& app) {
  manager::ManagerRuntime& rt = manager_runtime(app);
  show_manager_header(rt);
  note_header(app, rt);
  const store::Workspace* selected = selected_workspace(app);
  if (!selected) {
    ImGui::TextUnformatted("Select a workspace to see its managers.");
    return;
  }
  const store::Workspace workspace = *selected;
  const std::shared_ptr<const manager::ManagerView> view = manager::cached_manager_view(rt);
  const std::vector<manager::AgentRecord> agents = manager::workspace_agents(view->snapshot, workspace.id);
  ImGui::TextUnformatted("");
  show_saving(rt);
  LocalPanelActions actions(app, app.selected_workspace);
  std::optional<manager::AgentId> console_request;
  std::optional<std::string> message;
  manager::view::RolesPanelContext context{app.manager->views.panel_of(workspace.id),
                                           actions,
                                           view->snapshot,
                                           workspace,
                                           agents,
                                           console_request,
                                           message};
  context.dictation_key = ui::local_workspace_key(workspace.id);
  context.workspaces = app.settings.workspaces;
  context.usable = usable(rt);
  if (agent_trace_enabled(app)) {
    context.controls = &app.control_rects;
    context.texts = &app.manager->frame_texts;
  }
  // The window's page area scrolls the page, the panel with it: an area of its own inside
  // that one would lie across the page's least width, its upright scroll bar out of view
  // where the page is narrower and scrolls sideways.
  show_disabled_reason(app, disabled_reason(app, rt), "managers-disabled-reason");
  ImGui::BeginDisabled(!usable(rt));
  manager::view::show_roles_panel(context);
  ImGui::EndDisabled();
  if (message) set_page_status(app, *message);
  if (console_request) focus_agent_console(app, *console_request);
}

void settle_page_status(App& app) {
  if (!app.manager || !app.manager->page_status) return;
  const auto& [page, text] = *app.manager->page_status;
  const bool on_page = app.workspace_view == page && !app.show_application_settings && !app.show_application_connections;
  if (on_page) return;
  if (app.status == text) app.status.clear();
  app.manager->page_status.reset();
}

void trace_manager_page_texts(App& app) {
  if (!app.manager) return;
  if (agent_trace_enabled(app)) trace_text_changes(app, app.manager->traced_texts, app.manager->frame_texts);
  app.manager->frame_texts.clear();
}

}  // namespace kestrane::app
