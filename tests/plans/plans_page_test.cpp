// The plans page's driver against a real workspace folder and its real scan worker: edits
// from outside while the editor is dirty, a file deleted or renamed under the editor,
// creating, deleting, completing and reopening, and the background plan catalog.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "plans/plans_page.h"
#include "plans/scan_worker.h"
#include "plans/support.h"

namespace kestrane::plans {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::slurp;
using testing::Wakeups;
using testing::Workspace;
using Kind = PlansPageAction::Kind;

// Makes an action with just a kind and, where needed, a plan name. The remaining fields keep their
// defaults.
PlansPageAction act(Kind kind, std::string name = {}) {
  PlansPageAction a;
  a.kind = kind;
  a.name = std::move(name);
  return a;
}
// A save names no plan and acts on the selected one. With overwrite set it may replace a version
// on disk that conflicts with the draft.
PlansPageAction save(bool overwrite = false) {
  PlansPageAction a = act(Kind::Save);
  a.overwrite = overwrite;
  return a;
}

// Holds one page with everything it talks to. The order of the members matters: page is built from
// wake's callback, so wake must come before it, and is then also destroyed after it.
struct PageFixture {
  Workspace w;
  Wakeups wake;
  testing::MemoryPlanGate store;
  std::vector<PlanTask> tasks;
  std::vector<GroupId> rooms = {5};
  PlansPage page{wake.callback()};
  Instant now{std::chrono::seconds(1000)};
  bool writable = true;

  // Builds the context afresh for every call, so a test can change tasks, rooms, writable or now
  // between calls. The tasks and rooms are put in the store as well, so that the gate and the page
  // agree on them.
  PlansPageContext ctx() {
    PlansPageContext c;
    c.workspace_dir = w.dir();
    c.workspace_id = 7;
    c.rooms = rooms;
    store.tasks = tasks;
    store.rooms = rooms;
    c.store = &store;
    c.tasks = tasks;
    c.writable = writable;
    c.now = now;
    // A fixed wall time, which CompleteWithWaiversAndReopen expects back as the time of
    // completion.
    c.wall_seconds = 1767225600;
    return c;
  }
  // Takes the result of a scan under way, if any.
  void settle() {
    // Taking one result may leave another scan under way, hence the loop; the bound keeps a fault
    // from hanging the test. The wakeups are counted before the update, so a worker that finishes
    // between the update and the wait is still noticed.
    for (int i = 0; i < 100 && page.scan_in_flight; ++i) {
      const int before = wake.seen();
      update_plans_page(page, ctx());
      if (page.scan_in_flight) {
        ASSERT_TRUE(wake.wait_for(before + 1));
      }
    }
  }
  // One listing: ask for a scan, wait for its result and take it.
  void scan() {
    // A scan still under way would be mistaken for the new one, so it is finished first. Moving
    // the clock on by 2 seconds makes the next listing due.
    settle();
    now += 2s;
    const int before = wake.seen();
    ASSERT_TRUE(update_plans_page(page, ctx()));
    ASSERT_TRUE(wake.wait_for(before + 1));
    update_plans_page(page, ctx());
    ASSERT_FALSE(page.scan_in_flight);
  }
  // Runs the actions in order within one call, so a test can select a plan and begin editing it in
  // one step.
  void apply(std::vector<PlansPageAction> actions) { apply_plans_page_actions(page, ctx(), actions); }
  PlansState& s() { return page.state; }
};

TEST(PlansPage, ListsTitlesAndSelects) {
  PageFixture f;
  f.w.put_plan("beta", "# Beta plan\n");
  f.w.put_plan("alpha", "no heading");
  f.scan();
  ASSERT_EQ(f.s().entries.size(), 2u);
  // The listing is sorted by name: alpha comes first although beta was written first.
  EXPECT_EQ(f.s().entries[0].name, "alpha");
  // Without a heading in the file, the plan's name serves as its title.
  EXPECT_EQ(plan_display_title(f.s(), "alpha"), "alpha");
  EXPECT_EQ(plan_display_title(f.s(), "beta"), "Beta plan");
  f.apply({act(Kind::Select, "beta")});
  ASSERT_TRUE(f.s().open_document);
  EXPECT_EQ(f.s().open_document->title, "Beta plan");
  // The next listing re-reads the selected plan and records its metadata.
  f.scan();
  EXPECT_NE(find_plan_metadata(f.store.index(), 7, "beta"), nullptr);
  EXPECT_FALSE(fs::exists(f.w.plans() / "x")) << "nothing but reads";

  // A plan can also be opened by leaving its name here. The next update selects it, loads its
  // content and clears the request.
  f.page.pending_plan_open = "alpha";
  update_plans_page(f.page, f.ctx());
  EXPECT_EQ(f.s().selected, "alpha");
  EXPECT_EQ(f.s().open_document->content, "no heading");
  EXPECT_FALSE(f.page.pending_plan_open);
}

TEST(PlansPage, ConflictingEditFromOutsideWhileDirty) {
  PageFixture f;
  f.w.put_plan("plan", "# Plan\nv1\n");
  f.scan();
  f.apply({act(Kind::Select, "plan"), act(Kind::BeginEdit)});
  // Writes straight into the draft, as typing would. The draft was begun on the v1 text, and that
  // is what the next listing is compared against.
  find_plan_entry(f.s(), "plan")->text = "# Plan\nmine\n";
  // An agent rewrites the file while the user types.
  f.w.put_plan("plan", "# Plan\nagent\n");
  f.scan();
  ASSERT_TRUE(f.s().conflict_revision);
  // The conflict holds the revision now on disk, not the one the draft was begun on.
  EXPECT_EQ(*f.s().conflict_revision, plan_revision("# Plan\nagent\n"));
  EXPECT_EQ(find_plan_entry(f.s(), "plan")->text, "# Plan\nmine\n") << "the draft survives the reload";
  EXPECT_EQ(f.s().open_document->content, "# Plan\nagent\n");

  // A plain save refuses to overwrite the agent's version.
  f.apply({save()});
  EXPECT_EQ(slurp(f.w.plan("plan")), "# Plan\nagent\n");
  EXPECT_TRUE(has_plan_draft(f.s(), "plan"));
  // "Overwrite with my text" replaces it at its current revision.
  f.apply({save(true)});
  EXPECT_EQ(slurp(f.w.plan("plan")), "# Plan\nmine\n");
  EXPECT_FALSE(has_plan_draft(f.s(), "plan"));
  // The notice shows only the first 8 characters of the revision.
  EXPECT_EQ(f.s().notice, "Saved plan.md at revision " + plan_revision("# Plan\nmine\n").substr(0, 8));
  EXPECT_FALSE(f.s().conflict_revision);
}

TEST(PlansPage, ReloadDiscardsAndSameTextEndsTheDraft) {
  PageFixture f;
  f.w.put_plan("plan", "v1");
  f.scan();
  f.apply({act(Kind::Select, "plan"), act(Kind::BeginEdit)});
  find_plan_entry(f.s(), "plan")->text = "v2";
  f.w.put_plan("plan", "outside");
  f.scan();
  f.apply({act(Kind::ReloadFromDisk)});
  EXPECT_FALSE(has_plan_draft(f.s(), "plan"));
  EXPECT_EQ(f.s().open_document->content, "outside");

  f.apply({act(Kind::BeginEdit)});
  find_plan_entry(f.s(), "plan")->text = "same";
  // There is no listing between this write and the save, so the page still holds "outside". The
  // save must look at the file itself to find that it already has the draft's text.
  f.w.put_plan("plan", "same");
  f.apply({save()});
  EXPECT_EQ(f.s().notice, "This plan already contains exactly your text; nothing was written.");
  EXPECT_FALSE(has_plan_draft(f.s(), "plan"));
}

TEST(PlansPage, FileDeletedUnderTheEditor) {
  PageFixture f;
  f.w.put_plan("plan", "# Plan\n");
  f.scan();
  f.apply({act(Kind::Select, "plan"), act(Kind::BeginEdit)});
  find_plan_entry(f.s(), "plan")->text = "# Plan\nunsaved work\n";
  fs::remove(f.w.plan("plan"));
  f.scan();
  EXPECT_TRUE(selected_draft_missing(f.s()));
  // The plan is gone from disk, but its draft and its selection stay, so the unsaved text can
  // still be reached.
  EXPECT_EQ(drafts_without_files(f.s()), (std::vector<std::string>{"plan"}));
  EXPECT_EQ(f.s().selected, "plan");
  EXPECT_EQ(find_plan_entry(f.s(), "plan")->text, "# Plan\nunsaved work\n");
  // "Save as a new file" recreates it from the draft.
  f.apply({save()});
  // No overwrite flag was needed, since there was no file to replace.
  EXPECT_EQ(slurp(f.w.plan("plan")), "# Plan\nunsaved work\n");
  EXPECT_FALSE(has_plan_draft(f.s(), "plan"));
  f.scan();
  EXPECT_FALSE(selected_draft_missing(f.s()));
}

TEST(PlansPage, FileRenamedUnderTheEditor) {
  PageFixture f;
  f.w.put_plan("old-name", "# Doc\n");
  f.scan();
  f.apply({act(Kind::Select, "old-name"), act(Kind::BeginEdit)});
  find_plan_entry(f.s(), "old-name")->text = "# Doc\nmine\n";
  // A rename looks like one file gone and another one new. The draft stays with the old name and
  // is not moved to new-name.
  fs::rename(f.w.plan("old-name"), f.w.plan("new-name"));
  f.scan();
  EXPECT_TRUE(selected_draft_missing(f.s()));
  ASSERT_EQ(f.s().entries.size(), 1u);
  EXPECT_EQ(f.s().entries[0].name, "new-name");
  // Put back under the old name by someone else before the save: never overwritten.
  f.w.put_plan("old-name", "# Doc\nrestored by git\n");
  f.apply({save()});
  // The page has not listed the folder since the file came back, so it still saves as if creating
  // a new one. Creating refuses an existing file, which is what protects the restored text.
  EXPECT_EQ(f.s().error, "A plan named old-name already exists; supply its expected_revision to replace it");
  EXPECT_EQ(slurp(f.w.plan("old-name")), "# Doc\nrestored by git\n");
  EXPECT_TRUE(has_plan_draft(f.s(), "old-name"));
  // The next listing finds the file; the draft then conflicts with it instead.
  f.scan();
  EXPECT_FALSE(selected_draft_missing(f.s()));
  EXPECT_EQ(f.s().conflict_revision, plan_revision("# Doc\nrestored by git\n"));
}

TEST(PlansPage, CreateDeleteAndStaleScans) {
  PageFixture f;
  // The title is trimmed before use: the heading becomes "Release Plan" and the file name
  // "release-plan".
  f.s().new_plan_title = "  Release Plan ";
  // A scan asked for before the create must not mark the new plan missing.
  f.now += 2s;
  // The scan has listed the empty folder and its result is waiting, but is not taken until after
  // the create. Applied then, it would report the new plan as missing.
  const int before = f.wake.seen();
  ASSERT_TRUE(update_plans_page(f.page, f.ctx()));
  ASSERT_TRUE(f.wake.wait_for(before + 1));
  f.apply({act(Kind::Create)});
  EXPECT_EQ(slurp(f.w.plan("release-plan")), "# Release Plan\n\n");
  EXPECT_EQ(f.s().notice, "Created plans/release-plan.md");
  EXPECT_EQ(f.s().selected, "release-plan");
  // The new plan is open as it was written: no unsaved text until it is edited.
  EXPECT_FALSE(has_plan_draft(f.s(), "release-plan"));
  EXPECT_EQ(unsaved_text_count(f.s()), 0u);
  ASSERT_TRUE(f.s().open_document);
  EXPECT_EQ(f.s().open_document->content, "# Release Plan\n\n");
  EXPECT_TRUE(f.s().new_plan_title.empty());
  update_plans_page(f.page, f.ctx());  // takes the old result and drops it
  EXPECT_EQ(f.s().selected, "release-plan");
  // Finishes whatever scan the last update may have started, so that a late result is also checked
  // against the selection.
  f.settle();
  EXPECT_EQ(f.s().selected, "release-plan");
  f.scan();
  EXPECT_EQ(f.s().selected, "release-plan");
  EXPECT_EQ(f.s().entries.size(), 1u);

  f.s().new_plan_title = "Release Plan";
  // A second create with the same title leads to the same name and is refused, not treated as a
  // replacement.
  f.apply({act(Kind::Create)});
  EXPECT_EQ(f.s().error, "A plan named release-plan already exists; supply its expected_revision to replace it");

  f.apply({act(Kind::RequestDelete, "release-plan")});
  // Takes the file away between the request and the confirmation, so that the delete itself fails.
  // Once the file is back, the same confirmation can simply be repeated.
  fs::remove(f.w.plan("release-plan"));
  f.apply({act(Kind::Delete, "release-plan")});
  EXPECT_EQ(f.s().error, "Could not delete release-plan.md: No such file or directory (os error 2)");
  EXPECT_EQ(f.s().pending_delete, "release-plan") << "a failed delete keeps the confirmation";
  f.w.put_plan("release-plan", "x");
  f.apply({act(Kind::Delete, "release-plan")});
  EXPECT_EQ(f.s().notice, "Deleted plans/release-plan.md");
  // Deleting the file does not delete the plan's entry in the index; it only marks it orphaned.
  EXPECT_TRUE(find_plan_metadata(f.store.index(), 7, "release-plan")->orphaned);
}

TEST(PlansPage, ReadOnlySessionChangesNothing) {
  PageFixture f;
  f.writable = false;
  f.w.put_plan("plan", "x");
  f.scan();
  f.apply({act(Kind::Select, "plan"), act(Kind::BeginEdit)});
  find_plan_entry(f.s(), "plan")->text = "y";
  f.s().new_plan_title = "New";
  // Tries each kind of write in turn. The request to delete is refused as well, so no confirmation
  // is left pending below.
  f.apply({save(), act(Kind::Create), act(Kind::RequestDelete, "plan"), act(Kind::Delete, "plan")});
  EXPECT_EQ(f.s().error, "Plans are read-only in this session because workspace settings did not load.");
  EXPECT_EQ(slurp(f.w.plan("plan")), "x");
  EXPECT_FALSE(fs::exists(f.w.plan("new")));
  EXPECT_FALSE(f.s().pending_delete);
}

TEST(PlansPage, CompleteWithWaiversAndReopen) {
  PageFixture f;
  f.w.put_plan("plan", "# Plan\n");
  const std::string rev = plan_revision("# Plan\n");
  // Makes a task with one Deliverable link to "plan", pinned to its present content. Only the
  // workspace, whether it is finished and the requirement vary.
  auto linked = [&](TaskId id, WorkspaceId ws, bool done, PlanLinkRequirement req) {
    return PlanTask{id, ws, "Task " + std::to_string(id), done ? "done" : "todo", done ? "Done" : "Todo", done,
                    {PlanLink{"plan", PlanLinkRole::Deliverable, req, rev, 1, 0}}};
  };
  // Only task 1 blocks the completion: task 2 is finished, task 3 is merely supporting and task 4
  // belongs to workspace 8.
  f.tasks = {linked(1, 7, false, PlanLinkRequirement::Required), linked(2, 7, true, PlanLinkRequirement::Required),
             linked(3, 7, false, PlanLinkRequirement::Supporting), linked(4, 8, false, PlanLinkRequirement::Required)};
  f.scan();
  f.apply({act(Kind::CompletePlan, "plan")});
  EXPECT_EQ(f.s().error, "Required linked tasks are unfinished: Task 1 (1)");
  f.page.plan_lifecycle_text = "all done";
  // This one text is the reason for a waiver on each required link that is still unfinished. It is
  // trimmed, so the stored reason is "follow-up later".
  f.page.plan_waiver_text = " follow-up later ";
  f.apply({act(Kind::CompletePlan, "plan")});
  // The plan was at 1 and the refused attempt above did not raise it, so the completion makes it
  // 2.
  EXPECT_EQ(f.s().notice, "Updated plan plan to metadata revision 2");
  EXPECT_TRUE(f.page.plan_lifecycle_text.empty());
  const PlanMetadata* m = find_plan_metadata(f.store.index(), 7, "plan");
  ASSERT_TRUE(m && m->completion);
  EXPECT_EQ(m->completion->note, "all done");
  ASSERT_EQ(m->completion->waivers.size(), 1u) << "only the unfinished required link of this workspace";
  EXPECT_EQ(m->completion->waivers[0].task_id, 1u);
  EXPECT_EQ(m->completion->waivers[0].reason, "follow-up later");
  EXPECT_EQ(m->completion->completed_at, 1767225600u);

  // Editing a complete plan is refused; a draft from before cannot be saved.
  f.apply({act(Kind::Select, "plan")});
  // The draft is based on the revision that is on disk, so there is no conflict, and the save is
  // refused only because the plan is complete.
  f.s().drafts["plan"] = PlanDraft{"changed", rev, false};
  f.apply({save()});
  EXPECT_EQ(f.s().error, "This plan is complete; reopen it before editing content");
  EXPECT_EQ(slurp(f.w.plan("plan")), "# Plan\n");

  // The same text box that gave the completion its note gives the reopening its reason.
  f.page.plan_lifecycle_text = "scope grew";
  f.apply({act(Kind::ReopenPlan, "plan")});
  EXPECT_EQ(f.s().notice, "Updated plan plan to metadata revision 3");
  EXPECT_EQ(find_plan_metadata(f.store.index(), 7, "plan")->reopen_history.back().reason, "scope grew");
}

TEST(PlansPage, LifecycleRefusedWhileTheGateIsClosed) {
  PageFixture f;
  f.w.put_plan("plan", "# Plan\n");
  testing::MemoryPlanGate closed;
  // The plan is active, so reopening it would fail in any case. Getting the storage message
  // instead shows that the gate is checked before the plan's state.
  ASSERT_TRUE(observe_plan_metadata(closed.plan_index, 7, "plan", "Plan", plan_revision("# Plan\n")));
  closed.open = false;
  PlansPageContext c = f.ctx();
  c.store = &closed;
  f.page.plan_lifecycle_text = "because";
  apply_plans_page_actions(f.page, c, std::vector<PlansPageAction>{act(Kind::ReopenPlan, "plan")});
  EXPECT_EQ(f.s().error, "Wait for saving, or resolve the manager storage error");
  // The typed reason is kept after a refusal, so it need not be typed again. A successful change
  // clears it.
  EXPECT_EQ(f.page.plan_lifecycle_text, "because");
  EXPECT_FALSE(plans_manager_ready(c));
}

TEST(PlansPage, SwitchingWorkspaceKeepsDraftsAsLeftovers) {
  PageFixture f;
  f.w.put_plan("a", "a");
  f.w.put_plan("b", "b");
  f.scan();
  // Leaves two drafts open at once. Neither text was changed, but a draft that has been begun is
  // kept all the same.
  f.apply({act(Kind::Select, "a"), act(Kind::BeginEdit), act(Kind::Select, "b"), act(Kind::BeginEdit)});
  Workspace other;
  other.put_plan("c", "c");
  PlansPageContext c = f.ctx();
  c.workspace_dir = other.dir();
  c.workspace_id = 8;
  // Only a millisecond has passed since the last listing, so it is the change of folder, not the
  // clock, that starts this scan.
  c.now += 1ms;
  const int before = f.wake.seen();
  ASSERT_TRUE(update_plans_page(f.page, c)) << "the new folder is listed on the same frame";
  ASSERT_EQ(f.s().leftover_drafts.size(), 2u);
  // Each leftover draft remembers the folder it came from, since plan names are only unique within
  // one folder.
  EXPECT_EQ(f.s().leftover_drafts[0].folder, f.w.dir());
  ASSERT_TRUE(f.wake.wait_for(before + 1));
  update_plans_page(f.page, c);
  ASSERT_EQ(f.s().entries.size(), 1u);
  EXPECT_EQ(f.s().entries[0].name, "c");
}

TEST(PlansPage, SizesAndAges) {
  EXPECT_EQ(plan_size_text(1023), "1023 B");
  EXPECT_EQ(plan_size_text(1024), "1.0 KiB");
  EXPECT_EQ(plan_size_text(262144), "256.0 KiB");
  struct Case {
    std::uint64_t ago;
    std::string text;
  };
  const std::uint64_t now = 1000000;
  // Each unit runs past its round number: seconds up to 90, minutes up to 5400 seconds, hours up
  // to 172800. The value is rounded down, so 91 seconds is 1m and 5401 is 1h.
  for (const auto& c : std::vector<Case>{{5, "just now"}, {6, "6s ago"}, {90, "90s ago"}, {91, "1m ago"},
                                         {5401, "1h ago"}, {172800, "48h ago"}, {172801, "2d ago"}})
    EXPECT_EQ(plan_age_text(now, now - c.ago), c.text) << c.ago;
  // A time in the future counts as now. Subtracting it in unsigned arithmetic would give a huge
  // age instead.
  EXPECT_EQ(plan_age_text(now, now + 50), "just now");
  EXPECT_EQ(plan_age_text(std::nullopt, 5), "just now");
}

TEST(PlanCatalog, PublishesScansAndReadsOnlyChangedFiles) {
  Workspace w;
  Wakeups wake;
  w.put_plan("a", "# A\n");
  w.put_plan("b", "# B\n");
  PlanCatalog catalog(wake.callback());
  Instant now{std::chrono::seconds(50)};
  // The first refresh only starts a scan and returns. Until a later refresh takes the result, the
  // published list is the empty one with token 0.
  catalog.refresh(w.dir(), now);
  EXPECT_TRUE(catalog.loading());
  EXPECT_EQ(catalog.published()->token, 0u);
  ASSERT_TRUE(wake.wait_for(1));
  catalog.refresh(w.dir(), now);
  EXPECT_FALSE(catalog.loading());
  auto first = catalog.published();
  ASSERT_EQ(first->plans.size(), 2u);
  EXPECT_EQ(first->token, 1u);
  EXPECT_EQ(catalog_plan_revision(*first, "a"), plan_revision("# A\n"));
  EXPECT_FALSE(catalog_plan_revision(*first, "zzz"));

  // An unchanged folder keeps the token.
  now += 2s;
  catalog.refresh(w.dir(), now);
  ASSERT_TRUE(wake.wait_for(2));
  catalog.refresh(w.dir(), now);
  EXPECT_EQ(catalog.published(), first);

  // Scans reuse unchanged files: a file rewritten with the same size and time is not read
  // again, unless a full rescan is asked for.
  const auto time = fs::last_write_time(w.plan("a"));
  w.put_plan("a", "# Z\n");
  // Both texts are 4 bytes long, so with the old time put back nothing in the listing shows the
  // change. Without this line the new time would cause the file to be read.
  fs::last_write_time(w.plan("a"), time);
  now += 2s;
  catalog.refresh(w.dir(), now);
  ASSERT_TRUE(wake.wait_for(3));
  catalog.refresh(w.dir(), now);
  EXPECT_EQ(catalog.published()->plans[0].title, "A");
  // The clock is not moved here: a requested rescan does not wait until the next listing is due.
  catalog.request_rescan();
  catalog.refresh(w.dir(), now);
  ASSERT_TRUE(wake.wait_for(4));
  catalog.refresh(w.dir(), now);
  EXPECT_EQ(catalog.published()->plans[0].title, "Z");
  // Four scans have been taken, but the published list changed only with the first and the last,
  // so the token is 2.
  EXPECT_EQ(catalog.published()->token, 2u);

  // A switch shows an empty, loading list at once and drops the old folder's results.
  Workspace other;
  now += 2s;
  catalog.refresh(other.dir(), now);
  EXPECT_TRUE(catalog.loading());
  EXPECT_TRUE(catalog.published()->plans.empty());
  ASSERT_TRUE(wake.wait_for(5));
  catalog.refresh(other.dir(), now);
  EXPECT_FALSE(catalog.loading()) << "an empty folder still ends loading";
}

TEST(PlanCatalog, LinkedPlansBeyondTheListingLimitAreSummarised) {
  Workspace w;
  char name[8];
  for (int i = 0; i < 205; ++i) {
    // The zeros in front make the order of the names the same as the order of the numbers, so the
    // listing's limit cuts off p200 to p204.
    std::snprintf(name, sizeof name, "p%03d", i);
    w.put_plan(name, "# Plan " + std::string(name) + "\n");
  }
  // One name beyond the limit, one already listed and one with no file. Only p204 adds a row,
  // giving 200 + 1; p003 is not repeated and "absent" is left out.
  const std::string linked[] = {"p204", "p003", "absent"};
  const PlanScanResult plain = scan_plans_folder(w.dir(), false, {});
  ASSERT_TRUE(plain.truncated);
  EXPECT_EQ(plain.plans.size(), 200u);
  const PlanScanResult with_links = scan_plans_folder(w.dir(), false, {}, linked);
  ASSERT_EQ(with_links.plans.size(), 201u);
  EXPECT_EQ(with_links.plans.back().name, "p204");
  EXPECT_EQ(with_links.plans.back().revision, plan_revision("# Plan p204\n"));
  EXPECT_TRUE(std::is_sorted(with_links.plans.begin(), with_links.plans.end(),
                             [](const PlanSummary& a, const PlanSummary& b) { return a.name < b.name; }));
}

TEST(ScanWorker, AWorkerThatEndsIsDroppedAndStartedAgain) {
  Wakeups wake;
  int started = 0;
  // The first argument makes a new body for every start, so counting its calls counts the starts.
  ScanWorker<int, int> worker(
      [&] {
        ++started;
        // Answers one request, then fails as a scan that ran out of memory would.
        return ScanWorker<int, int>::Body([](platform::Channel<int>& requests, platform::Channel<int>& results) {
          auto r = requests.recv();
          if (r) results.send(*r * 2);
          // An exception that leaves a thread's function ends the whole process, so reaching the
          // checks below also shows that the worker caught it.
          throw std::runtime_error("scan failed");
        });
      },
      wake.callback());
  ASSERT_EQ(worker.offer(21), platform::SendResult::Sent);
  ASSERT_TRUE(wake.wait_for(1));
  // A worker that has ended does not count as lost while its answer is unread; otherwise that
  // answer would be dropped with it.
  EXPECT_FALSE(worker.lost()) << "its answer is still waiting";
  EXPECT_EQ(worker.take(), 42);
  // The end of the thread comes some time after its answer, so the test polls for it, up to 1000
  // times with a pause of 1 ms.
  for (int i = 0; i < 1000 && !worker.lost(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(worker.running());
  // Offering a request to a worker that has ended starts a new one and hands it the request, so
  // the caller needs no separate restart.
  ASSERT_EQ(worker.offer(1), platform::SendResult::Sent);
  EXPECT_EQ(started, 2);
  ASSERT_TRUE(wake.wait_for(2));
  EXPECT_EQ(worker.take(), 2);
}

TEST(PlanCatalog, FailedListingKeepsPreviousPlans) {
  Workspace w;
  w.put_plan("a", "x");
  PlanScanResult first = scan_plans_folder(w.dir(), true, {});
  ASSERT_EQ(first.plans.size(), 1u);
  // The real folder has to go before a link can take its name.
  fs::remove_all(w.plans());
  fs::create_symlink(w.outside, w.plans());
  // The earlier plans are passed in and come back unchanged next to the failure text, so a listing
  // that fails does not look like an empty folder.
  PlanScanResult second = scan_plans_folder(w.dir(), true, first.plans);
  EXPECT_EQ(second.plans, first.plans);
  EXPECT_NE(second.failure.find("is a link, not a real folder"), std::string::npos);

  std::vector<PlanFileEntry> entries = {{"a", 1, 2}, {"b", 3, 4}};
  // Rows keep the order and numbers of the entries. "b" has no known title, so its name is used.
  EXPECT_EQ(plan_file_rows(entries, {{"a", "Alpha"}}),
            (std::vector<PlanFileRow>{{"a", "Alpha", 1, 2}, {"b", "b", 3, 4}}));
  // Only drafts whose name is not among the entries are returned, each with the number it came
  // with.
  EXPECT_EQ(orphan_draft_rows({{"a", 1}, {"gone", 2}}, entries),
            (std::vector<std::pair<std::string, std::uint8_t>>{{"gone", 2}}));
}

}  // namespace
}  // namespace kestrane::plans
