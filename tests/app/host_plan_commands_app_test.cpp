// The host command executor's plan, task and manager commands inside the window
// application, on a real plans folder: what needs no file is refused in the call; plan file
// work runs on the plans worker and the result comes in a later frame; every refusal leaves
// the plans folder and the manager state as they were; tasks and plans of another
// workspace are outside the admitted one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "app/app_fixture.h"
#include "app/dispatch_print.h"
#include "app/host_commands.h"
#include "app/manager_host.h"
#include "app/workspace_windows.h"
#include "manager/runtime/field_moves.h"
#include "manager/runtime/gated.h"
#include "manager/runtime/runtime.h"
#include "plans/plans.h"
#include "plans/plans_index.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kestrane::app {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::MemorySettingsFile;

}  // namespace

namespace {

// The tests compare whole results against these two, so a command has to match in both kind and
// text. A refusal with the right kind but other wording fails.
DispatchResult refused_result(std::string text) { return {DispatchKind::Refused, std::move(text)}; }
DispatchResult applied_result(std::string text) { return {DispatchKind::Applied, std::move(text)}; }

using kestrane::testing::slurp;

// Every file of the plans folder with its bytes.
std::map<std::string, std::string> folder(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // With an error code passed in, a folder that cannot be opened gives an empty map instead of an
  // exception, so a comparison then fails on its content.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) files[entry.path().filename().string()] = slurp(entry.path());
  return files;
}

// A window application over a temporary folder with two workspaces: "w", the admitted one, whose
// plans folder is real, and "o", which supplies a task that commands admitted to "w" must not
// reach. Member order matters: the paths are built from temp, and h, declared after temp, is
// destroyed before it.
struct PlanHost {
  kestrane::testing::TempDir temp{"kestrane-host-plans"};
  fs::path config = temp / "config";
  fs::path plans_dir = temp / "w" / "plans";
  std::shared_ptr<MemorySettingsFile> file = std::make_shared<MemorySettingsFile>();
  std::unique_ptr<Harness> h;
  // Zero until the constructor reads the real id. run() also takes zero as "no workspace named",
  // so no test may rely on zero as an admitted id.
  store::WorkspaceId ws = 0;
  manager::TaskId task = 0, other_task = 0;

  // Checks in here are EXPECT because the fatal ASSERT forms cannot be used in a constructor. A
  // setup failure is therefore reported while the test body still runs.
  PlanHost() {
    fs::create_directories(config);
    fs::create_directories(plans_dir);
    fs::create_directories(temp / "o");
    file->where = config / "workspaces.json";
    store::Settings s = store::default_settings((temp / "w").string());
    // The settings that name "w" are put into the file before the Harness is built on it, so "w"
    // is workspaces[0] and the one created below becomes workspaces[1].
    file->load_result = MemorySettingsFile::Loaded{s, false};
    h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file);
    EXPECT_TRUE(create_workspace(app().settings, app_storage(app()), "Other", (temp / "o").string()));
    ws = app().settings.workspaces[0].id;
    EXPECT_TRUE(settled());
    task = create_task(app().settings.workspaces[0], "Ship");
    other_task = create_task(app().settings.workspaces[1], "Elsewhere");
  }
  App& app() { return *h->app; }
  manager::ManagerRuntime& rt() { return app().manager->runtime; }
  // Both conditions are needed: the runtime has to be settled and must hold no change still marked
  // dirty. Callers check the returned value, because the frames may end without reaching that
  // state.
  bool settled() { return h->frames_until([&] { return manager::is_settled(rt()) && !rt().dirty; }); }
  // Applies the command straight to the runtime, past the host executor under test. The first
  // group of w is what places the task in that workspace. w is read only before the frames run, so
  // it need not outlive them.
  manager::TaskId create_task(const store::Workspace& w, std::string title) {
    manager::CreateTaskCommand c;
    c.title = std::move(title);
    c.description = "Describe it.";
    c.acceptance_criteria = "It is described.";
    c.group_id = w.group_ids[0];
    EXPECT_TRUE(manager::apply_manager_command_gated(rt(), std::nullopt, c));
    EXPECT_TRUE(settled());
    // Relies on a new task being added at the end of the list, with nothing else creating tasks
    // while the frames run.
    return rt().snapshot.tasks.back().id;
  }
  // The task must exist, as the lookup is dereferenced unchecked. The reference points into the
  // live snapshot, so ask again after each command instead of keeping it; expected revisions are
  // read this way just before use.
  const manager::ManagedTask& current(manager::TaskId id) { return *manager::find_task(rt().snapshot, id); }
  // The dispatch cycle's handoff check, once a second, brings its cursors up to date with
  // the tasks: a change of its own, which must land before a command whose refusal is
  // checked to leave the snapshot as it was.
  bool handoffs_caught_up() {
    const manager::ManagerSnapshot& s = rt().snapshot;
    if (!s.handoffs.initialized) return false;
    for (const manager::ManagedTask& t : s.tasks) {
      // A cursor counts only if revision, state and attempt all match. A task that went from
      // revision 1 to 2 with a cursor still at 1 makes this false until the next check. Cursors
      // without a task are not looked at.
      const auto found = s.handoffs.cursors.find(t.id);
      if (found == s.handoffs.cursors.end() || found->second != manager::HandoffCursor{t.revision, t.state, t.attempt})
        return false;
    }
    return true;
  }
  // The snapshot once that check and every save are done, for a refusal to be compared to.
  manager::ManagerSnapshot quiet_snapshot() {
    // The order matters: the handoff update is itself a change to the runtime, so waiting for the
    // saves first could return a state about to change again. The result is a copy, which later
    // commands cannot alter.
    EXPECT_TRUE(h->frames_until([&] { return handoffs_caught_up(); }) && settled());
    return rt().snapshot;
  }

  // The command's result: at once, or, when it went to the plans worker, in a later frame
  // (`deferred` says which), after its manager change is saved.
  DispatchResult run(const actions::Action& action, bool* deferred = nullptr, store::WorkspaceId admitted = 0) {
    // The callback writes to this local by reference, so run() has to stay in its frame loop until
    // the result is in.
    std::optional<DispatchResult> settled_result;
    auto now = start_host_command(app(), admitted ? admitted : ws, action,
                                  [&](DispatchResult r) { settled_result = std::move(r); });
    // Set before the early return, so that both paths report it and a value left from an earlier
    // call is overwritten.
    if (deferred) *deferred = !now;
    if (now) return *now;
    // An empty return promises a later answer. A callback already made by now would mean that the
    // command had finished inside the call while claiming to be deferred.
    EXPECT_FALSE(settled_result) << "settled inside the call";
    EXPECT_TRUE(h->frames_until([&] { return settled_result.has_value(); }));
    EXPECT_TRUE(settled());
    return settled_result.value_or(refused_result("never settled"));
  }
  // Sends no expected revision, so it suits only names not yet in the folder; an existing one is
  // refused. The revision returned is computed from the content alone, which is how the tests know
  // it without asking the host.
  std::string write_plan(std::string name, std::string content) {
    const DispatchResult r = run(actions::Plan{name, std::nullopt, actions::plan::Write{content}});
    EXPECT_TRUE(r.applied()) << r.text;
    return plans::plan_revision(content);
  }
};

// The cases are one sequence on one file, each starting from what the last one left, so they
// cannot be reordered or run alone. The append at `first` turns "# Road\n" into "# Road\nmore\n",
// whose revision is `second`; from then on a deletion at `first` is stale and one at `second`
// succeeds.
TEST(HostPlanCommands, PlansAreWrittenAppendedAndDeletedOnThePlansWorker) {
  PlanHost p;
  const std::string first = plans::plan_revision("# Road\n");
  const std::string second = plans::plan_revision("# Road\nmore\n");
  struct Case {
    const char* name;
    actions::Plan plan;
    DispatchResult expected;
    // False for what can be refused from the command alone: an append with no revision and a name
    // that fails validation. Comparing a revision, or finding that the plan exists, takes the file
    // and so the worker.
    bool deferred;
    std::optional<std::string> file;  // road.md afterwards; none: absent
  };
  const Case cases[] = {
      {"a new plan without a revision", {"road", std::nullopt, actions::plan::Write{"# Road\n"}},
       applied_result("Host plan saved at revision " + first), true, "# Road\n"},
      {"the same write again", {"road", std::nullopt, actions::plan::Write{"# Other\n"}},
       refused_result("A plan named road already exists; supply its expected_revision to replace it"), true, "# Road\n"},
      {"an append without a revision", {"road", std::nullopt, actions::plan::Append{"more\n"}},
       refused_result("Append requires a revision"), false, "# Road\n"},
      {"an append at a stale revision", {"road", std::string(16, '0'), actions::plan::Append{"more\n"}},
       refused_result("Plan changed; current revision " + first), true, "# Road\n"},
      {"an append", {"road", first, actions::plan::Append{"more\n"}},
       applied_result("Host plan saved at revision " + second), true, "# Road\nmore\n"},
      {"a name outside the folder", {"../road", std::nullopt, actions::plan::Write{"x"}},
       refused_result(plans::validate_plan_name("../road").error()), false, "# Road\nmore\n"},
      {"a deletion at a stale revision", {"road", first, actions::plan::Delete{}},
       refused_result("Plan changed; refresh before deleting"), true, "# Road\nmore\n"},
      {"a deletion without a revision", {"road", std::nullopt, actions::plan::Delete{}},
       refused_result("Plan changed; refresh before deleting"), true, "# Road\nmore\n"},
      {"a deletion", {"road", second, actions::plan::Delete{}}, applied_result("Host plan deleted"), true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, since an applied case before it has changed the plan index.
    const manager::ManagerSnapshot before = p.quiet_snapshot();
    bool deferred = false;
    EXPECT_EQ(p.run(c.plan, &deferred), c.expected);
    EXPECT_EQ(deferred, c.deferred);
    if (c.file) {
      EXPECT_EQ(slurp(p.plans_dir / "road.md"), *c.file);
    }
    else EXPECT_FALSE(fs::exists(p.plans_dir / "road.md"));
    // Only refusals are compared: an applied command records its plan in the index, so the
    // snapshot is expected to differ.
    if (!c.expected.applied()) {
      EXPECT_EQ(p.rt().snapshot, before);
    }
    // Where "../road" would land if the name were joined to the plans folder unchecked: one level
    // up, beside it.
    EXPECT_FALSE(fs::exists(p.temp / "w" / "road.md"));
  }
  // What was written is recorded in the plan index; the deletion marks it orphaned.
  const plans::PlanMetadata* entry = plans::find_plan_metadata(p.rt().snapshot.plan_index, p.ws, "road");
  ASSERT_NE(entry, nullptr);
  // The entry outlives its file and still holds the revision of the content that was deleted.
  EXPECT_EQ(entry->last_seen_content_revision, second);
  EXPECT_TRUE(entry->orphaned);
}

// Every refusal in the first table has to come in the call itself and leave both the snapshot and
// the bytes of the folder alone. As no case may change anything, one copy of each, taken after the
// setup, serves all of them.
TEST(HostPlanCommands, PlanCommandsAreRefusedByTheirGatesWorkspaceAndIndexBeforeAnyFile) {
  PlanHost p;
  const std::string revision = p.write_plan("done", "# Done\n");
  // Completed as a viewer would complete it; a complete plan keeps its content.
  manager::PlanStatusCommand complete;
  complete.action = plans::PlanStatusAction::Complete;
  complete.workspace_id = p.ws;
  complete.name = "done";
  // The status command names two revisions: that of the file's content, known from the write, and
  // that of the index entry, which has to be read from the snapshot.
  complete.expected_content_revision = revision;
  complete.expected_metadata_revision =
      plans::find_plan_metadata(p.rt().snapshot.plan_index, p.ws, "done")->metadata_revision;
  complete.note = "Shipped";
  const DispatchResult completed = p.run(actions::Manager{complete});
  ASSERT_TRUE(completed.applied()) << completed.text;
  ASSERT_EQ(plans::find_plan_metadata(p.rt().snapshot.plan_index, p.ws, "done")->status, plans::PlanStatus::Complete);
  ASSERT_TRUE(p.settled());
  const auto files = folder(p.plans_dir);
  const manager::ManagerSnapshot before = p.quiet_snapshot();
  struct Case {
    const char* name;
    actions::Action action;
    std::string expected;
    // Left at zero, the case runs in the fixture's own workspace; 987654 is an id that no
    // workspace here has.
    store::WorkspaceId admitted = 0;
  };
  // The link to "../done" carries the task's current revision, so that the plan name is what gets
  // it refused. The two cases in a missing workspace differ in wording because each command has
  // its own text for it.
  const Case cases[] = {
      {"a complete plan's write", actions::Plan{"done", revision, actions::plan::Write{"# New\n"}},
       "This plan is complete; reopen it before editing content"},
      {"a complete plan's append", actions::Plan{"done", revision, actions::plan::Append{"x"}},
       "This plan is complete; reopen it before editing content"},
      {"a workspace that is gone", actions::Plan{"done", revision, actions::plan::Delete{}},
       "Workspace is no longer available", 987654},
      {"a task of another workspace", actions::TaskField{p.other_task, 1, manager::TaskField::Description, "T"},
       "Task is outside the admitted workspace"},
      {"a missing task", actions::TaskField{999, 1, manager::TaskField::Description, "T"},
       "Task is outside the admitted workspace"},
      {"a link to a task of another workspace",
       actions::LinkExistingPlan{p.other_task, 1, "done", plans::PlanLinkRole::Evidence,
                                 plans::PlanLinkRequirement::Supporting},
       "Task is outside the admitted workspace"},
      {"a link to a plan outside the folder",
       actions::LinkExistingPlan{p.task, p.current(p.task).revision, "../done", plans::PlanLinkRole::Evidence,
                                 plans::PlanLinkRequirement::Supporting},
       plans::validate_plan_name("../done").error()},
      {"a recovery nothing records", actions::RecoverFieldPlan{"done", revision, true},
       "Recovery record changed; refresh before recovering the plan"},
      {"a recovery in a workspace that is gone", actions::RecoverFieldPlan{"done", revision, false},
       "Workspace no longer exists", 987654},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at the value that would fail, so the check below passes only if run() reported an
    // answer in the call.
    bool deferred = true;
    EXPECT_EQ(p.run(c.action, &deferred, c.admitted), refused_result(c.expected));
    EXPECT_FALSE(deferred);
    EXPECT_EQ(p.rt().snapshot, before);
    EXPECT_EQ(folder(p.plans_dir), files);
  }

  // With settings saving off, each command's own gate text.
  p.app().saving_enabled = false;
  // The gate comes before the other checks: the same recovery of "done" that was refused above for
  // its missing record now gets the storage text. The expected wording differs between commands,
  // with plan and task field naming workspace storage and the other two only storage.
  const Case gated[] = {
      {"plan", actions::Plan{"done", revision, actions::plan::Delete{}}, "Host workspace storage is not writable"},
      {"task field", actions::TaskField{p.task, 1, manager::TaskField::Description, "T"},
       "Host workspace storage is not writable"},
      {"link", actions::LinkExistingPlan{p.task, 1, "done", plans::PlanLinkRole::Evidence,
                                         plans::PlanLinkRequirement::Supporting},
       "Host storage is not writable"},
      {"recovery", actions::RecoverFieldPlan{"done", revision, true}, "Host storage is not writable"},
  };
  for (const Case& c : gated) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.run(c.action), refused_result(c.expected));
    EXPECT_EQ(folder(p.plans_dir), files);
  }
  EXPECT_EQ(p.rt().snapshot, before);
}

TEST(HostPlanCommands, ManagerPlanCommandsCheckTheContentTheHostReadsAndUseTheHostsClock) {
  PlanHost p;
  const std::string revision = p.write_plan("design", "# Design\n");
  const std::uint64_t metadata = plans::find_plan_metadata(p.rt().snapshot.plan_index, p.ws, "design")->metadata_revision;
  // Builds a link command that is valid except for what the caller varies. The task revision is
  // read when this is called, so build the command after the last change to the task, as the
  // removal below does after the addition.
  auto link = [&](manager::PlanLinkAction action, std::string content, manager::TaskId task) {
    manager::PlanLinkCommand c;
    c.action = action;
    c.task_id = task;
    c.expected_task_revision = p.current(task).revision;
    c.name = "design";
    c.role = plans::PlanLinkRole::ImplementationSpec;
    c.expected_content_revision = std::move(content);
    c.expected_metadata_revision = metadata;
    c.recorded_at = 7;  // the viewer's, never kept
    return actions::Manager{c};
  };
  // Names a plan that exists in the admitted workspace, but under the other workspace's id, so the
  // workspace is what refuses it.
  manager::PlanStatusCommand elsewhere;
  elsewhere.workspace_id = p.app().settings.workspaces[1].id;
  elsewhere.name = "design";
  elsewhere.expected_content_revision = revision;
  // A valid kind of manager command that touches no plan, which this route turns away.
  manager::CreateTaskCommand create;
  create.title = "New";

  const manager::ManagerSnapshot before = p.quiet_snapshot();
  struct Case {
    const char* name;
    actions::Action action;
    std::string expected;
  };
  const Case refusals[] = {
      {"a task command", actions::Manager{create}, "This command does not need an external plan operation"},
      {"a stale content revision", link(manager::PlanLinkAction::Add, std::string(16, 'f'), p.task),
       "Plan content changed on the host; refresh before changing links or lifecycle"},
      {"a task of another workspace", link(manager::PlanLinkAction::Add, revision, p.other_task),
       "Task is outside the admitted workspace"},
      {"a plan of another workspace", actions::Manager{elsewhere}, "Plan is outside the admitted workspace"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.run(c.action), refused_result(c.expected));
    EXPECT_EQ(p.rt().snapshot, before);
  }

  bool deferred = false;
  const DispatchResult added = p.run(link(manager::PlanLinkAction::Add, revision, p.task), &deferred);
  ASSERT_TRUE(added.applied()) << added.text;
  EXPECT_TRUE(deferred) << "the plan was read in the call";
  ASSERT_EQ(p.current(p.task).plan_links.size(), 1u);
  EXPECT_EQ(p.current(p.task).plan_links[0].pinned_content_revision, revision);
  // The 7 sent by the viewer would fail this, while any present-day Unix time passes, in seconds
  // or in milliseconds.
  EXPECT_GT(p.current(p.task).plan_links[0].linked_at, 1'000'000'000u);

  // The plan changes on disk: a removal still goes, reading no plan.
  std::ofstream(p.plans_dir / "design.md") << "# Design, edited\n";
  // The file no longer has the revision sent here; an addition with such a stale revision was
  // refused above. That the removal applies, and within the call, shows that the content is not
  // consulted.
  const DispatchResult removed = p.run(link(manager::PlanLinkAction::Remove, revision, p.task), &deferred);
  EXPECT_TRUE(removed.applied()) << removed.text;
  EXPECT_FALSE(deferred);
  EXPECT_TRUE(p.current(p.task).plan_links.empty());
}

// Follows one field out to a plan and back. Each command reads the task's revision afresh, because
// the one before it may have changed the task.
TEST(HostPlanCommands, ATaskFieldMovesIntoAPlanAndBackAndAnExistingPlanIsLinked) {
  PlanHost p;
  bool deferred = false;
  const DispatchResult moved =
      p.run(actions::TaskField{p.task, p.current(p.task).revision, manager::TaskField::Description, "Ship notes"},
            &deferred);
  EXPECT_TRUE(deferred);
  ASSERT_TRUE(moved.applied()) << moved.text;
  // Only the start is compared, since the revision at the end depends on file content the test
  // does not compute. The title "Ship notes" becomes the plan name ship-notes.
  EXPECT_TRUE(moved.text.starts_with("Moved task field to plans/ship-notes.md at revision ")) << moved.text;
  ASSERT_TRUE(p.current(p.task).description_ref);
  EXPECT_TRUE(fs::exists(p.plans_dir / "ship-notes.md"));
  // Moved again: the field already refers to a plan.
  EXPECT_EQ(p.run(actions::TaskField{p.task, p.current(p.task).revision, manager::TaskField::Description, "Again"}),
            refused_result("Task field is already a plan reference"));

  // No title means the opposite direction: the text is taken from the plan back into the task.
  const DispatchResult back =
      p.run(actions::TaskField{p.task, p.current(p.task).revision, manager::TaskField::Description, std::nullopt});
  EXPECT_EQ(back, applied_result("Re-inlined Description from pinned plan ship-notes"));
  EXPECT_EQ(p.current(p.task).description, "Describe it.");

  const auto link = [&](std::string name) {
    return actions::LinkExistingPlan{p.task, p.current(p.task).revision, std::move(name),
                                     plans::PlanLinkRole::Evidence, plans::PlanLinkRequirement::Supporting};
  };
  const manager::ManagerSnapshot before = p.quiet_snapshot();
  EXPECT_EQ(p.run(link("no-such-plan")), refused_result("Choose an existing plan"));
  EXPECT_EQ(p.rt().snapshot, before);
  // Can only succeed because re-inlining left ship-notes.md in the folder, where it is now an
  // ordinary plan to link.
  EXPECT_EQ(p.run(link("ship-notes")), applied_result("Host linked the current plan revision to the task"));
  ASSERT_EQ(p.current(p.task).plan_links.size(), 1u);
  EXPECT_EQ(p.current(p.task).plan_links[0].name, "ship-notes");
}

// Two field moves whose files were written but whose tasks never took them: one orphan is
// relinked to its task, the other removed, each checked against its journal on the
// plans worker.
TEST(HostPlanCommands, AnInterruptedFieldMovesOrphansAreRelinkedOrRemoved) {
  PlanHost p;
  const std::string dir = p.app().settings.workspaces[0].directory;
  const std::uint64_t revision = p.current(p.task).revision;
  // Does the first two steps of a field move by hand, preparing it and writing its plan, and stops
  // before the task is updated. The task keeps its revision, so both moves can be prepared from
  // the same one.
  auto written = [&](manager::TaskField field, std::string title) {
    auto write = manager::prepare_field_move(p.rt().snapshot, p.task, revision, field, title);
    EXPECT_TRUE(write);
    EXPECT_TRUE(manager::write_field_move_plan(dir, *write));
    return write->name;
  };
  const std::string acceptance = written(manager::TaskField::AcceptanceCriteria, "Ship acceptance");
  const std::string notes = written(manager::TaskField::Description, "Ship notes");
  const manager::WorkspaceFolder folders[] = {{p.ws, dir}};
  // The moves were made behind the runtime's back, so it has to scan the folder before it can list
  // them as orphans.
  manager::scan_field_move_orphans(p.rt(), folders);
  std::map<std::string, std::string> orphans;  // name, plan revision
  // Copied out because a recovery takes its entry off the runtime's list, and the revisions are
  // still needed for the later commands.
  for (const auto& o : p.rt().field_move_orphans) orphans[o.name] = o.plan_revision;
  ASSERT_EQ(orphans.size(), 2u);

  EXPECT_EQ(p.run(actions::RecoverFieldPlan{acceptance, std::string(16, '0'), true}),
            refused_result("Recovery record changed; refresh before recovering the plan"));
  bool deferred = false;
  // The last field picks the outcome: true relinks the plan to its task, false removes it. That
  // this succeeds also shows that the refused attempt before it used up nothing.
  EXPECT_EQ(p.run(actions::RecoverFieldPlan{acceptance, orphans[acceptance], true}, &deferred),
            applied_result("Host completed plan recovery"));
  EXPECT_TRUE(deferred);
  ASSERT_TRUE(p.current(p.task).acceptance_criteria_ref);
  EXPECT_EQ(p.current(p.task).acceptance_criteria_ref->name, acceptance);
  // Relinked, it is no orphan any more.
  EXPECT_EQ(p.run(actions::RecoverFieldPlan{acceptance, orphans[acceptance], false}),
            refused_result("Recovery record changed; refresh before recovering the plan"));
  // The refused removal must leave this file alone, as the task's acceptance criteria now refer to
  // it.
  EXPECT_TRUE(fs::exists(p.plans_dir / (acceptance + ".md")));

  // Still accepted although the relinking has changed the task since this move was prepared.
  EXPECT_EQ(p.run(actions::RecoverFieldPlan{notes, orphans[notes], false}, &deferred),
            applied_result("Host completed plan recovery"));
  EXPECT_TRUE(deferred);
  EXPECT_FALSE(fs::exists(p.plans_dir / (notes + ".md")));
  EXPECT_TRUE(p.rt().field_move_orphans.empty());
  // The task never took this move, so its own text was there all along and removing the plan loses
  // nothing.
  EXPECT_EQ(p.current(p.task).description, "Describe it.");
}

// The executor's callers that cannot wait for the plans worker are refused at once.
TEST(HostPlanCommands, TheImmediateExecutorRefusesPlanCommands) {
  PlanHost p;
  // This form takes no callback, so it has no way to deliver a result that comes in a later frame.
  // The same write through start_host_command is deferred and applied.
  EXPECT_EQ(execute_host_command(p.app(), p.ws, actions::Plan{"road", std::nullopt, actions::plan::Write{"x"}}),
            refused_result("Operation does not have an external dispatcher"));
  EXPECT_FALSE(fs::exists(p.plans_dir / "road.md"));
}

}  // namespace
}  // namespace kestrane::app
