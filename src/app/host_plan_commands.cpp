// The plan, task and manager commands of the host command executor. Each checks in the
// call what needs no plan file (gate, workspace, names, the task or plan belonging to the
// admitted workspace, the plan index), hands the file work to the plans worker with
// copies of what it needs, and applies its result through the manager's save gate in a
// later frame.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/app.h"
#include "app/host_commands.h"
#include "app/host_documents.h"
#include "app/manager_host.h"
#include "app/workspace_windows.h"
#include "manager/runtime/field_moves.h"
#include "manager/runtime/gated.h"
#include "plans/plans.h"
#include "plans/plans_index.h"

namespace kestrane::app {
namespace {

// A task operation's error: one that may have left an effect says so by its first word.
DispatchResult task_error(const std::string& text) {
  // The match is exact and case sensitive: "uncertain: save failed" becomes an uncertain result,
  // while "Uncertain" or a text with the word further on becomes a refusal. The text itself is
  // passed on unchanged in both cases.
  return text.starts_with("uncertain") ? uncertain(text) : refused(text);
}

// Looks the workspace up by its identity and gives null when the settings no longer hold it. The
// pointer goes into the settings' own list, so it is good only within the current call; callers
// copy the directory out before work goes to the worker.
const store::Workspace* admitted_workspace(const App& app, store::WorkspaceId admitted) {
  for (const store::Workspace& w : app.settings.workspaces)
    if (w.id == admitted) return &w;
  return nullptr;
}

// Both stores have to accept changes: settings saving must be enabled and the manager must take
// changes. Either one closed makes the caller refuse before a job is submitted, so no plan file is
// touched.
bool settings_and_manager_writable(App& app) {
  return app_storage(app).saving_enabled && manager::accepts_changes(manager_runtime(app));
}

// The task, when it is a managed task of the admitted workspace. The ledger checks this
// when a viewer's command is accepted; it is checked again here for every caller.
bool task_in_workspace(const App& app, store::WorkspaceId admitted, manager::TaskId id) {
  // An unknown task gives null and so counts as outside the workspace; callers answer both cases
  // with the same refusal.
  const manager::ManagedTask* task = manager::find_task(app.manager->runtime.snapshot, id);
  return task && task->workspace_id == admitted;
}

// Runs `work` on the plans worker and `finish` with its result in a later frame; the
// result goes to `settle`.
template <class Work, class Finish>
void on_plans_worker(App& app, SettleHostCommand settle, Work work, Finish finish) {
  App* owner = &app;  // finishes run in the manager host's poll, while the app lives
  // Two callbacks go in: the job itself and the answer for work that was stopped. The latter is
  // uncertain rather than refused, because stopped work may already have changed a file.
  app.manager->plan_jobs.submit(
      [owner, settle, work = std::move(work), finish = std::move(finish)]() -> plans::PlanJobs::Finish {
        // This part runs on the worker, so `work` must hold its own copies and not reach into the
        // app.
        auto result = work();
        // The returned closure carries the result back to the UI side, where `finish` may use the
        // app and the manager again. `finish` is copied here, so what it captures has to be
        // copyable.
        return [owner, settle, finish, result = std::move(result)] { settle(finish(*owner, result)); };
      },
      [settle] { settle(uncertain(plans::kPlanWorkStopped)); });
}

// --- Plan ------------------------------------------------------------------------------

struct PlanWritten {
  plans::Outcome<std::string> revision;  // the new revision, or the write's own refusal
  bool conflict = false;                 // `revision` then holds the current revision
  // Stays empty after a refusal or a conflict. Otherwise it holds the outcome of reading the file
  // again, which can itself be an error, so there are two levels to test before the document is
  // reached.
  std::optional<plans::Outcome<plans::PlanDocument>> read_back;
};

// Turns the worker's record into the viewer's answer. The order of the tests matters: the error
// goes first because `*w.revision` is valid only without one, then the conflict, where a current
// revision of "r7" answers "Plan changed; current revision r7". Up to there the answer is a
// refusal, since this command's write did not take effect; after it, failures are uncertain.
DispatchResult finish_plan_write(App& app, store::WorkspaceId admitted, const PlanWritten& w) {
  if (!w.revision) return refused(w.revision.error());
  if (w.conflict) return refused("Plan changed; current revision " + *w.revision);
  // The file is changed; what follows only records it, so its failure leaves it as is.
  if (!w.read_back) return uncertain(plans::kPlanWorkStopped);
  if (!*w.read_back) return uncertain(w.read_back->error());
  const plans::PlanDocument& document = **w.read_back;
  // The index takes name, title and revision from the document read back, so the three belong to
  // one state of the file. The answer below names the revision that the write itself reported.
  if (auto recorded =
          manager::record_plan_metadata_gated(manager_runtime(app), admitted, document.name, document.title, document.revision);
      !recorded)
    return uncertain(recorded.error());
  return applied(std::string(host_text::kPlanSaved) + *w.revision);
}

// Handles write, append and delete of a plan file. A returned result is the final answer and
// `settle` is not used; an empty return means that the job was submitted and `settle` receives the
// answer later. The other start functions here follow the same contract.
std::optional<DispatchResult> start_plan(App& app, store::WorkspaceId admitted, const actions::Plan& a,
                                         SettleHostCommand settle) {
  if (!settings_and_manager_writable(app)) return refused(host_text::kPlanGate);
  const store::Workspace* workspace = admitted_workspace(app, admitted);
  if (!workspace) return refused(host_text::kWorkspaceUnavailable);
  auto name = plans::validate_plan_name(a.name);
  if (!name) return refused(name.error());
  const std::string dir = workspace->directory;
  if (std::holds_alternative<actions::plan::Delete>(a.action)) {
    // An empty refusal means that the file was deleted.
    struct Deleted {
      std::optional<std::string> refusal;
    };
    on_plans_worker(
        app, std::move(settle),
        [dir, name = *name, expected = a.expected_revision]() -> Deleted {
          auto plan = plans::read_plan(dir, name);
          if (!plan) return {plan.error()};
          // A delete without an expected revision is refused just like one with an old revision,
          // so a viewer has to name the content it means to remove. The comparison uses the file
          // as read on the worker, not the index.
          if (!expected || *expected != plan->revision) return {std::string(host_text::kPlanDeleteStale)};
          if (auto gone = plans::delete_plan(dir, name); !gone) return {gone.error()};
          return {};
        },
        [admitted, dir, name = *name](App& owner, const Deleted& d) {
          if (d.refusal) return refused(*d.refusal);
          // From here on the file is gone. The empty document tells the viewers' side that there
          // is nothing to show, and a failure to update the index can no longer be a plain
          // refusal, so it is reported as uncertain.
          if (owner.host_documents) note_plan_changed(*owner.host_documents, dir, name, std::nullopt);
          if (auto updated = manager::update_plan_index_gated(manager_runtime(owner), admitted, name); !updated)
            return uncertain(updated.error());
          return applied(host_text::kPlanDeleted);
        });
    return std::nullopt;
  }
  // Whether the plan may be edited is judged from the manager's plan index, which belongs to the
  // UI side, so it is asked here and not on the worker.
  if (auto editable =
          plans::ensure_plan_editable(plans::find_plan_metadata(manager_runtime(app).snapshot.plan_index, admitted, *name));
      !editable)
    return refused(editable.error());
  const bool append = std::holds_alternative<actions::plan::Append>(a.action);
  // This check is what allows the worker to dereference `expected` for an append. A plain write
  // may come without a revision and passes the optional on as it is.
  if (append && !a.expected_revision) return refused(host_text::kAppendRevision);
  const std::string content = std::visit(
      [](const auto& p) -> std::string {
        // Takes the text from whichever action has a `content` member; one without it would yield
        // an empty string. Delete has already returned above.
        if constexpr (requires { p.content; }) return p.content;
        else return {};
      },
      a.action);
  on_plans_worker(
      app, std::move(settle),
      [dir, name = *name, content, append, expected = a.expected_revision]() -> PlanWritten {
        // Starts with an empty revision and no conflict; the branches below either fill in the
        // revision or return early with a refusal or conflict and no read-back.
        PlanWritten w{std::string(), false, std::nullopt};
        if (append) {
          auto outcome = plans::append_plan(dir, name, content, *expected);
          if (!outcome) return {std::unexpected(outcome.error()), false, std::nullopt};
          if (const auto* c = std::get_if<plans::PlanAppendConflict>(&*outcome)) return {c->current_revision, true, std::nullopt};
          w.revision = std::get<plans::PlanAppended>(*outcome).revision;
        } else {
          auto outcome = plans::write_plan(dir, name, content, expected);
          if (!outcome) return {std::unexpected(outcome.error()), false, std::nullopt};
          if (const auto* c = std::get_if<plans::PlanConflict>(&*outcome)) return {c->current_revision, true, std::nullopt};
          w.revision = std::visit(
              [](const auto& o) -> std::string {
                // The conflict was returned above, so what remains is a completed write. An
                // outcome type without a `revision` member gives an empty revision text.
                if constexpr (requires { o.revision; }) return o.revision;
                else return {};
              },
              *outcome);
        }
        // Reached only after a successful write or append. Reading here keeps the disk access off
        // the UI thread and supplies the title for the index as well as the content for the
        // viewers.
        w.read_back = plans::read_plan(dir, name);
        return w;
      },
      [admitted, dir, name = *name](App& owner, const PlanWritten& w) {
        // The file changed: its viewers get the read-back at once (a failed one is read again).
        if (owner.host_documents && w.revision && !w.conflict)
          note_plan_changed(*owner.host_documents, dir, name,
                            w.read_back && *w.read_back ? w.read_back : std::nullopt);
        return finish_plan_write(owner, admitted, w);
      });
  return std::nullopt;
}

// --- Manager ---------------------------------------------------------------------------

std::optional<DispatchResult> start_manager(App& app, store::WorkspaceId admitted, const actions::Manager& a,
                                            SettleHostCommand settle) {
  const store::Workspace* workspace = admitted_workspace(app, admitted);
  if (!workspace) return refused(host_text::kWorkspaceGone);
  // The command is copied because the host sets `recorded_at` from its own clock, replacing
  // whatever time the command arrived with.
  manager::ManagerCommand command = a.command;
  std::string plan_name, expected;
  bool reads_plan = true;
  if (auto* link = std::get_if<manager::PlanLinkCommand>(&command)) {
    if (!task_in_workspace(app, admitted, link->task_id)) return refused(host_text::kTaskOutside);
    link->recorded_at = manager::wall_now_seconds();
    plan_name = link->name;
    expected = link->expected_content_revision;
    // Adding or changing a link depends on the plan's content, so the file is read first; Remove
    // skips that and is answered within the call.
    reads_plan = link->action != manager::PlanLinkAction::Remove;
  } else if (auto* status = std::get_if<manager::PlanStatusCommand>(&command)) {
    if (status->workspace_id != admitted) return refused(host_text::kPlanOutside);
    status->recorded_at = manager::wall_now_seconds();
    plan_name = status->name;
    expected = status->expected_content_revision;
  } else {
    // Any other manager command is refused here, before a name is checked or a file is read.
    return refused(host_text::kNotPlanCommand);
  }
  auto name = plans::validate_plan_name(plan_name);
  if (!name) return refused(name.error());
  // A removed link needs no plan: it goes even after the plan's content changed.
  if (!reads_plan) {
    // The empty plan argument says that no content was observed for this command.
    auto done = manager::apply_observed_plan_command_gated(manager_runtime(app), admitted, command, std::nullopt);
    if (!done) return refused(done.error());
    return applied(*done);
  }
  on_plans_worker(
      app, std::move(settle), [dir = workspace->directory, name = *name] { return plans::read_plan(dir, name); },
      [admitted, command, expected](App& owner, const plans::Outcome<plans::PlanDocument>& plan) {
        if (!plan) return refused(plan.error());
        // The revision from the command is compared with the file as just read. Only when they are
        // equal does the manager get the command, together with that same document, so what it
        // records matches the content the viewer saw.
        if (plan->revision != expected) return refused(host_text::kPlanContentStale);
        auto done = manager::apply_observed_plan_command_gated(manager_runtime(owner), admitted, command, *plan);
        if (!done) return refused(done.error());
        return applied(*done);
      });
  return std::nullopt;
}

// --- TaskField -------------------------------------------------------------------------

std::optional<DispatchResult> start_viewer_task_field(App& app, store::WorkspaceId admitted, const actions::TaskField& a,
                                               SettleHostCommand settle) {
  if (!settings_and_manager_writable(app)) return refused(host_text::kPlanGate);
  const store::Workspace* workspace = admitted_workspace(app, admitted);
  if (!workspace) return refused(host_text::kWorkspaceGone);
  if (!task_in_workspace(app, admitted, a.task)) return refused(host_text::kTaskOutside);
  const std::string dir = workspace->directory;
  // The title decides the direction: with one, the field's text moves out into a plan file;
  // without one, the text of the referenced plan is brought back into the task.
  if (a.title) {
    // Prepared from the snapshot in this call, so a stale revision or unsuitable field can be
    // refused before a file is written. The same `write` then goes to both the worker and the
    // finish, so they agree on what was written.
    auto write = manager::prepare_field_move(manager_runtime(app).snapshot, a.task, a.expected_revision, a.field, *a.title);
    if (!write) return task_error(write.error());
    // Should the program end before the task takes the reference, the written file is an
    // orphan the next start offers.
    on_plans_worker(
        app, std::move(settle), [dir, write = *write] { return manager::write_field_move_plan(dir, write); },
        [a, write = *write](App& owner, const manager::Outcome<std::string>& written) {
          // `written` is handed over even when it holds an error, so the manager decides what a
          // failed write means for the task. The task's expected revision goes along again,
          // because the task may have changed while the worker ran.
          auto done = manager::finish_field_move_gated(manager_runtime(owner), std::nullopt, a.task, a.expected_revision,
                                                       a.field, write, written);
          return done ? applied(*done) : task_error(done.error());
        });
    return std::nullopt;
  }
  // Resolves the field to its plan reference while the snapshot is at hand. The worker gets a copy
  // of the reference, and the finish keeps its name to tell the manager which plan the body came
  // from.
  auto reference = manager::field_reference_to_reinline(manager_runtime(app).snapshot, a.task, a.expected_revision, a.field);
  if (!reference) return task_error(reference.error());
  on_plans_worker(
      app, std::move(settle),
      [dir, a, reference = *reference] { return manager::read_reinline_body(dir, a.task, a.field, reference); },
      [a, name = reference->name](App& owner, const manager::Outcome<std::string>& body) {
        auto done = manager::finish_reinline_gated(manager_runtime(owner), std::nullopt, a.task, a.expected_revision, a.field,
                                                   name, body);
        return done ? applied(*done) : task_error(done.error());
      });
  return std::nullopt;
}

// --- LinkExistingPlan ------------------------------------------------------------------

std::optional<DispatchResult> start_link_existing(App& app, store::WorkspaceId admitted,
                                                  const actions::LinkExistingPlan& a, SettleHostCommand settle) {
  if (!settings_and_manager_writable(app)) return refused(host_text::kStorageGate);
  const store::Workspace* workspace = admitted_workspace(app, admitted);
  if (!workspace) return refused(host_text::kWorkspaceGone);
  if (!task_in_workspace(app, admitted, a.task)) return refused(host_text::kTaskOutside);
  auto name = plans::validate_plan_name(a.name);
  if (!name) return refused(name.error());
  on_plans_worker(
      app, std::move(settle),
      [dir = workspace->directory, name = *name] { return plans::plan_revision_if_present(dir, name); },
      [admitted, a](App& owner, const plans::Outcome<std::optional<plans::PlanSummary>>& observed) {
        if (auto linked = manager::link_read_plan_to_task_gated(manager_runtime(owner), admitted, a.task, a.expected_revision,
                                                                observed, a.role, a.requirement);
            !linked)
          return refused(linked.error());
        return applied(host_text::kPlanLinked);
      });
  return std::nullopt;
}

// --- RecoverFieldPlan ------------------------------------------------------------------

std::optional<DispatchResult> start_recovery(App& app, store::WorkspaceId admitted, const actions::RecoverFieldPlan& a,
                                             SettleHostCommand settle) {
  if (!settings_and_manager_writable(app)) return refused(host_text::kStorageGate);
  const store::Workspace* workspace = admitted_workspace(app, admitted);
  if (!workspace) return refused(host_text::kWorkspaceGone);
  const manager::FieldMoveOrphan* found = nullptr;
  for (const manager::FieldMoveOrphan& o : manager_runtime(app).field_move_orphans)
    if (o.workspace_id == admitted && o.name == a.name && o.plan_revision == a.plan_revision) found = &o;
  if (!found) return refused(host_text::kRecoveryStale);
  // Copied because the list of orphans can change before the worker's result is applied, which
  // would leave `found` dangling.
  const manager::FieldMoveOrphan orphan = *found;
  const std::string dir = workspace->directory;
  if (a.relink) {
    on_plans_worker(
        app, std::move(settle), [dir, orphan] { return manager::check_orphan_plan(dir, orphan); },
        [orphan](App& owner, const manager::Outcome<void>& checked) {
          // The worker's check is passed on with its error, if any, and the manager makes the
          // relink depend on it.
          if (auto done = manager::finish_orphan_relink_gated(manager_runtime(owner), std::nullopt, orphan, checked); !done)
            return refused(done.error());
          return applied(host_text::kRecovered);
        });
    return std::nullopt;
  }
  // Asked before the job is submitted, since a deleted file could not be brought back by a later
  // refusal.
  if (auto allowed = manager::check_orphan_removal(manager_runtime(app), admitted, orphan); !allowed)
    return refused(allowed.error());
  on_plans_worker(
      app, std::move(settle), [dir, orphan] { return manager::delete_orphan_plan(dir, orphan); },
      [orphan](App& owner, const manager::Outcome<void>& deleted) {
        if (!deleted) return refused(deleted.error());
        // Forgotten only after the file is deleted; when the deletion fails, the entry stays in
        // the list and the recovery can be tried again.
        manager::forget_field_move_orphan(manager_runtime(owner), orphan);
        return applied(host_text::kRecovered);
      });
  return std::nullopt;
}

}  // namespace

// These five types must stay in step with the branches of `start_plan_command`. A type added only
// here would be routed there and end in its final refusal.
bool is_plan_command(const actions::Action& action) {
  return std::holds_alternative<actions::Plan>(action) || std::holds_alternative<actions::Manager>(action) ||
         std::holds_alternative<actions::TaskField>(action) ||
         std::holds_alternative<actions::LinkExistingPlan>(action) ||
         std::holds_alternative<actions::RecoverFieldPlan>(action);
}

std::optional<DispatchResult> start_plan_command(App& app, store::WorkspaceId admitted, const actions::Action& action,
                                                 SettleHostCommand settle) {
  // The start functions use the manager's runtime and its plan jobs without testing for null, so
  // this check has to come before them.
  if (!app.manager) return refused(host_text::kNoDispatcher);
  if (const auto* a = std::get_if<actions::Plan>(&action)) return start_plan(app, admitted, *a, std::move(settle));
  if (const auto* a = std::get_if<actions::Manager>(&action)) return start_manager(app, admitted, *a, std::move(settle));
  if (const auto* a = std::get_if<actions::TaskField>(&action))
    return start_viewer_task_field(app, admitted, *a, std::move(settle));
  if (const auto* a = std::get_if<actions::LinkExistingPlan>(&action))
    return start_link_existing(app, admitted, *a, std::move(settle));
  if (const auto* a = std::get_if<actions::RecoverFieldPlan>(&action))
    return start_recovery(app, admitted, *a, std::move(settle));
  return refused(host_text::kNoDispatcher);
}

// Plan commands go to the worker path; others run at once and are answered either in this call or,
// when they queued settings saves, through `settle` after the last of those saves.
std::optional<DispatchResult> start_host_command(App& app, store::WorkspaceId admitted, const actions::Action& action,
                                                 SettleHostCommand settle) {
  if (is_plan_command(action)) return start_plan_command(app, admitted, action, std::move(settle));
  // The command's settings saves are written off the frame: it answers when they end.
  std::vector<DeferredSave> deferred;
  // While this is set, saves made by the command can collect in the local list. When it is null
  // the list stays empty and the result is returned directly below.
  app.deferred_saves = saves_off_frame(app) ? &deferred : nullptr;
  DispatchResult result = execute_host_command(app, admitted, action);
  // Must be cleared before the function returns, because it points at a local variable.
  app.deferred_saves = nullptr;
  if (deferred.empty()) return result;
  bool uncertain = false, invalid_refused = false;
  for (const DeferredSave& save : deferred) {
    // One flagged save is enough for the whole command: with flags false and true, `uncertain`
    // ends up true.
    uncertain = uncertain || save.failure_uncertain;
    invalid_refused = invalid_refused || save.invalid_refused;
  }
  // Copied into a string of its own because the answer is built after `deferred` is gone. The
  // first save's prefix serves the whole command.
  const std::string prefix(deferred.front().failure_prefix);
  for (std::size_t i = 0; i < deferred.size(); ++i) {
    // Each save keeps its own undo, and they are queued in the order in which the command made
    // them.
    DeferredSettingsChange change{std::move(deferred[i].undo), {}, deferred[i].grows};
    // Only the last change carries the answer, so `settle` is not called once per save: with three
    // saves, the first two have no callback and the third answers. This also makes it correct to
    // move `settle` and `result` here inside a loop.
    if (i + 1 == deferred.size())
      change.settle = [settle = std::move(settle), result = std::move(result), uncertain, invalid_refused,
                       prefix](const SettingsSaveOutcome& outcome) {
        // A good save lets the command's own result stand, and so does a result that was not
        // applied, since its text already says why. Otherwise the applied result is replaced by
        // the save's error.
        if (outcome || !result.applied()) return settle(result);
        // Invalid settings give a plain refusal with the error text alone, even when `uncertain`
        // is set, which is why this test comes before the next line.
        if (outcome.error().invalid && invalid_refused) return settle({DispatchKind::Refused, outcome.error().text});
        settle({uncertain ? DispatchKind::Uncertain : DispatchKind::Refused, prefix + outcome.error().text});
      };
    defer_settings_save(app, std::move(change));
  }
  return std::nullopt;
}

}  // namespace kestrane::app
