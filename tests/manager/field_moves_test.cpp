// Task fields moved into plan files and back, against real files and a runtime that saves:
// the journal header, a move the gate does not admit (the file stays, the next start lists
// it as an orphan, relinking finishes the move), a pinned plan edited behind the task's
// back, and removing an orphan.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "manager/engine_fixture.h"
#include "manager/runtime/field_moves.h"
#include "manager/runtime/gated.h"
#include "manager/runtime/persistence.h"
#include "manager/runtime/response.h"
#include "manager/runtime/state_file.h"
#include "manager/test_files.h"
#include "support/temp_dir.h"
#include "sync/remote_ledger.h"

namespace kestrane::manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::create_command;
using testing::kNow;
using testing::kNowSeconds;
using testing::kRoom;
using testing::kWorkspace;
using testing::slurp;
using testing::standard_workspace;

// Each test drives a real runtime over its own temporary directory. The profile gives the paths,
// load() stands for a start of the program, and seed_task saves one known task whose field is then
// moved, so the plan file on disk and the task in the snapshot can be checked against each other.
// A change is not saved when the call that made it returns, so settle_until_saved has to run
// before a step that needs an open gate or reads the state file again.
struct FieldMovesProfile {
  // Members are initialised in this order, and each path below is built from an earlier one, so
  // dir has to stay first and workspace ahead of folder.
  kestrane::testing::TempDir dir{"kestrane-field-moves"};
  fs::path state = dir / "config" / "manager-state.json";
  fs::path workspace = dir / "work";
  std::string folder = workspace.string();

  FieldMovesProfile() { fs::create_directories(workspace); }
  // Calling this again on the same profile acts as a restart: the new runtime knows only what
  // reached the state file and the workspace folder.
  ManagerRuntime load() const {
    ManagerStateLoad l;
    l.path = state;
    l.settings_loaded = true;
    l.now_ms = kNow;
    l.ledger_check = sync::validate_remote_command_ledger;
    ManagerRuntime rt = load_manager_state(l);
    const WorkspaceFolder folders[] = {{kWorkspace, folder}};
    // The scan runs after the state is loaded because a journal file counts as an orphan only when
    // no loaded task refers to it.
    scan_field_move_orphans(rt, folders);
    return rt;
  }
};

// Polls up to 5000 times with a 1 ms sleep, so it gives up with false after at least five seconds.
// Both flags must be clear in the same pass: a finished commit does not count while the runtime is
// still dirty.
bool settle_until_saved(ManagerRuntime& rt) {
  for (int i = 0; i < 5000; ++i) {
    apply_manager_response(rt, kNowSeconds);
    if (!rt.pending_commit && !rt.dirty) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Task 12 at revision 7 with the description "abc", saved.
TaskId seed_task(ManagerRuntime& rt) {
  auto kept = save_gated_mutation(rt, [](ManagerSnapshot& s) -> Outcome<void> {
    s = standard_workspace();
    // Lifts the counter so that the new task gets id 12, which the literal headers in these tests
    // contain. Taking the maximum keeps the counter from moving back onto ids already in use.
    s.next_id = std::max<std::uint64_t>(s.next_id, 12);
    CreateTaskCommand c = create_command(kRoom, "Parser");
    c.description = "abc";
    auto created = apply_manager_command(s, std::nullopt, c, kNow);
    if (!created) return refuse(created.error());
    ManagedTask* t = find_task(s, 12);
    if (!t) return refuse("task 12 was not made");
    // Written directly, with no command, so that the revision in the expected header is fixed at
    // 7.
    t->revision = 7;
    return {};
  });
  // EXPECT is used here because the ASSERT macros return without a value and cannot stand in a
  // function that returns a TaskId.
  EXPECT_TRUE(kept) << (kept ? "" : kept.error());
  EXPECT_TRUE(settle_until_saved(rt));
  return 12;
}

TEST(FieldMoves, TheJournalHeaderAndTheMoveBack) {
  // "abc" is 3 bytes long, hence content_bytes=3. The text is spelled out in full so that a change
  // in the header format or the digest shows up here.
  EXPECT_EQ(field_move_header(12, 7, TaskField::Description, "abc"),
            "<!-- kestrane-field-move-v1 task=12 revision=7 field=Description content_bytes=3 "
            "content_digest=e71fa2190541574b -->");

  FieldMovesProfile p;
  ManagerRuntime rt = p.load();
  const TaskId t = seed_task(rt);
  auto moved = move_task_field_to_plan_gated(rt, p.folder, std::nullopt, t, 7, TaskField::Description, "Parser notes");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(moved->starts_with("Moved task field to plans/parser-notes.md at revision ")) << *moved;
  // The whole file is compared: the header, one newline, then the field text with no newline added
  // at the end.
  EXPECT_EQ(slurp(p.workspace / "plans" / "parser-notes.md"),
            "<!-- kestrane-field-move-v1 task=12 revision=7 field=Description content_bytes=3 "
            "content_digest=e71fa2190541574b -->\nabc");
  const ManagedTask* task = find_task(rt.snapshot, t);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(task->description_ref);
  EXPECT_EQ(task->description_ref->name, "parser-notes");
  ASSERT_TRUE(settle_until_saved(rt));

  // The move reports a revision of its own, so the current one is read from the task instead of
  // passing 7 again.
  auto back = reinline_task_field_gated(rt, p.folder, std::nullopt, t, task->revision, TaskField::Description);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "Re-inlined Description from pinned plan parser-notes");
  // Looked up again because the gated call has changed the snapshot since the last lookup.
  task = find_task(rt.snapshot, t);
  EXPECT_EQ(task->description, "abc");
  EXPECT_FALSE(task->description_ref);
  EXPECT_TRUE(fs::exists(p.workspace / "plans" / "parser-notes.md")) << "the file is kept";
}

TEST(FieldMoves, AMoveWhileSavingLeavesAnOrphanThatTheNextStartOffers) {
  FieldMovesProfile p;
  {
    // The inner scope ends the first runtime before a second one is loaded from the same state
    // path.
    ManagerRuntime rt = p.load();
    const TaskId t = seed_task(rt);
    // A change handed to the writer: the gate refuses until its acknowledgement.
    ASSERT_TRUE(apply_manager_command_gated(rt, std::nullopt, create_command(kRoom, "Other")));
    hand_over(rt);
    ASSERT_TRUE(rt.pending_commit);
    // The plan file is written before the gate refuses the task change, so this failure leaves a
    // file behind. That is why the error says the effect may exist.
    auto moved = move_task_field_to_plan_gated(rt, p.folder, std::nullopt, t, 7, TaskField::Description, "Parser notes");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(),
              "uncertain, effect may exist: plan file parser-notes was created but task state was not admitted; "
              "startup orphan recovery will offer it: Wait for saving, or resolve the manager storage error");
    EXPECT_EQ(find_task(rt.snapshot, t)->description, "abc");
    ASSERT_TRUE(settle_until_saved(rt));
  }

  ManagerRuntime rt = p.load();
  ASSERT_EQ(rt.field_move_orphans.size(), 1u);
  // A copy, since relinking empties the list this element lives in.
  const FieldMoveOrphan orphan = rt.field_move_orphans.front();
  EXPECT_EQ(orphan.name, "parser-notes");
  EXPECT_EQ(orphan.task_id, 12u);
  EXPECT_EQ(orphan.task_revision, 7u);
  EXPECT_EQ(orphan.field, TaskField::Description);
  EXPECT_EQ(orphan.content_bytes, 3u);
  EXPECT_EQ(orphan.content_digest, "e71fa2190541574b");
  EXPECT_EQ(orphan.excerpt, "abc");

  // Relinking finishes the move; the orphan is gone, and a new scan finds none.
  auto relinked = relink_field_move_orphan(rt, p.folder, std::nullopt, orphan);
  ASSERT_TRUE(relinked) << relinked.error();
  ASSERT_TRUE(find_task(rt.snapshot, 12)->description_ref);
  EXPECT_EQ(find_task(rt.snapshot, 12)->description_ref->name, "parser-notes");
  EXPECT_TRUE(rt.field_move_orphans.empty());
  // The reload below reads the reference from disk; unsaved, the plan would be listed as an orphan
  // once more.
  ASSERT_TRUE(settle_until_saved(rt));
  EXPECT_TRUE(p.load().field_move_orphans.empty());
}

TEST(FieldMoves, AnEditedPlanIsNotReinlinedAndAnOrphanCanBeRemoved) {
  FieldMovesProfile p;
  ManagerRuntime rt = p.load();
  const TaskId t = seed_task(rt);
  ASSERT_TRUE(move_task_field_to_plan_gated(rt, p.folder, std::nullopt, t, 7, TaskField::Description, "Parser notes"));
  ASSERT_TRUE(settle_until_saved(rt));
  {
    // Appending leaves the header as it was while the body grows from 3 to 8 bytes, so the content
    // no longer matches what was pinned. The scope closes the stream before the file is read.
    std::ofstream out(p.workspace / "plans" / "parser-notes.md", std::ios::app | std::ios::binary);
    out << "\nmore";
  }
  // A full copy, to show that the refused call changed nothing at all in the snapshot.
  const ManagerSnapshot before = rt.snapshot;
  auto back = reinline_task_field_gated(rt, p.folder, std::nullopt, t, find_task(rt.snapshot, t)->revision,
                                        TaskField::Description);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), "Pinned plan revision drifted; re-link explicitly before re-inlining");
  EXPECT_EQ(rt.snapshot, before);

  // A journal file no task points at, removed on request.
  const std::string body = "orphaned text";
  {
    fs::create_directories(p.workspace / "plans");
    std::ofstream out(p.workspace / "plans" / "left-behind.md", std::ios::binary);
    // Built with the same header function, so the byte count (13) and the digest agree with the
    // body.
    out << field_move_header(t, 3, TaskField::AcceptanceCriteria, body) << "\n" << body;
  }
  const WorkspaceFolder folders[] = {{kWorkspace, p.folder}};
  // The file appeared after load() had scanned, so a second scan is needed. It meets two journal
  // files, and parser-notes is left out because the task still refers to it, edited or not.
  scan_field_move_orphans(rt, folders);
  ASSERT_EQ(rt.field_move_orphans.size(), 1u) << "the referenced plan is no orphan";
  EXPECT_EQ(rt.field_move_orphans.front().name, "left-behind");
  auto removed = remove_field_move_orphan(rt, p.folder, kWorkspace, rt.field_move_orphans.front());
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(p.workspace / "plans" / "left-behind.md"));
  EXPECT_TRUE(rt.field_move_orphans.empty());
}

}  // namespace
}  // namespace kestrane::manager
