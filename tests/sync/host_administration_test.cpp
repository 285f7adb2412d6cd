// The save-gated steps of host administration against the real writer: a viewer's command
// registered, carried out and settled through the gate, once however often it arrives and
// saved with the snapshot; refused whole while saving is busy; and a viewer's plan
// command, applied as the user only for a registered command whose authority still holds,
// that leaves no observation behind when refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "json/record.h"
#include "manager/engine_fixture.h"
#include "manager/live_runtime.h"
#include "manager/runtime/gated.h"
#include "manager/runtime/persistence.h"
#include "manager/runtime/response.h"
#include "manager/runtime/runtime.h"
#include "manager/runtime/state_file.h"
#include "plans/plans_index.h"
#include "support/temp_dir.h"
#include "sync/ledger_fixture.h"
#include "sync/remote_gated.h"
#include "sync/remote_ledger.h"

namespace kestrane::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace manager;
using namespace manager::testing;
using namespace sync::testing;

// A runtime over a temporary profile seeded with the standard workspace.
struct Host : LiveRuntime {
  // seed() is static because it runs before the base class is constructed, when no member of Host
  // may be used yet.
  Host() : LiveRuntime("kestrane-host-admin", seed()) {}
  static ManagerSnapshot seed() {
    ManagerSnapshot s = standard_workspace();
    // message() writes generation 1 into its payload, so the seeded worker carries the same
    // number; change one and the other has to follow.
    agent(s, kWorker).generation = 1;
    return s;
  }
};


// Two calls with the same rest and different text give one command ID with two payloads, which the
// rebinding check below relies on. The text goes into the JSON unescaped, so it must hold no quote
// or backslash.
RemoteCommand message(std::string rest, std::string text = "Look at the failing test") {
  return command(std::move(rest), R"({"operation":"message","agent":)" + std::to_string(kWorker) +
                                      R"(,"generation":1,"text":")" + text + R"("})");
}

// Counts the effect that a message command leaves in the snapshot. A count that stays at 1 after
// repeats shows that the command was carried out once.
std::size_t user_instructions(const ManagerSnapshot& s) {
  std::size_t n = 0;
  for (const auto& d : s.deliveries) n += d.kind == DeliveryKind::UserInstruction;
  return n;
}

TEST(HostAdministration, AViewersCommandRunsOnceAndIsSavedWithTheSnapshot) {
  Host h;
  const RemoteCommand c = message("m");
  auto registered = remote_command_gated(h.rt, viewer(), c, kNow, true);
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(registered->outcome, CommandState::Accepted);
  EXPECT_EQ(registered->detail, "Durable acceptance pending");
  // Registering changes the snapshot in memory and marks it dirty; the commit only becomes pending
  // in the apply_manager_response call that follows.
  EXPECT_TRUE(h.rt.dirty);

  // While the registration is being saved nothing of the ledger can change.
  apply_manager_response(h.rt, kNowSeconds);
  ASSERT_TRUE(h.rt.pending_commit);
  // A copy, not a reference, so that the comparison after the three refused calls is with the
  // state before them.
  const ManagerSnapshot during = h.rt.snapshot;
  const std::uint64_t revision = h.rt.revision;
  EXPECT_EQ(execute_registered_command_gated(h.rt, viewer(), c.id, kNow + 1, true, true).error(), kGateRefusal);
  // A new ID, so that accepting it would have to add an entry to the ledger. The three calls here
  // cover registering, executing and recording a result, and each has to give the same gate
  // refusal.
  EXPECT_EQ(remote_command_gated(h.rt, viewer(), message("n"), kNow + 1, true).error(), kGateRefusal);
  EXPECT_EQ(record_remote_command_gated(h.rt, viewer(), c.id, {ExternalResultKind::Applied, "x"}).error(),
            kGateRefusal);
  EXPECT_EQ(h.rt.snapshot, during);
  // The runtime's revision is kept outside the snapshot, so a refused call that only raised it
  // would slip past the comparison above.
  EXPECT_EQ(h.rt.revision, revision);
  // The pending commit has to finish first, or the gate would refuse the execution below as it did
  // above.
  ASSERT_TRUE(h.settle());

  auto executed = execute_registered_command_gated(h.rt, viewer(), c.id, kNow + 2, true, true);
  ASSERT_TRUE(executed) << executed.error();
  EXPECT_EQ(executed->outcome, CommandState::Queued);
  EXPECT_EQ(executed->detail, kMessageQueuedOnHost);
  EXPECT_EQ(user_instructions(h.rt.snapshot), 1u);
  // The same command again: answered from its entry, carried out no second time.
  auto again = remote_command_gated(h.rt, viewer(), c, kNow + 3, true);
  ASSERT_TRUE(again) << again.error();
  // The whole receipt is compared, so the repeat has to report the queued state and not the
  // earlier acceptance.
  EXPECT_EQ(*again, *executed);
  ASSERT_TRUE(execute_registered_command_gated(h.rt, viewer(), c.id, kNow + 4, true, true));
  EXPECT_EQ(user_instructions(h.rt.snapshot), 1u);
  // The same ID with another text is an error rather than a repeat: an ID stays bound to the
  // payload it was first registered with.
  EXPECT_EQ(remote_command_gated(h.rt, viewer(), message("m", "Something else"), kNow + 5, true).error(),
            "Command ID already binds a different payload");
  // reload() starts from what was saved, so the executed state has to be settled before it.
  ASSERT_TRUE(h.settle());

  // A restart finds the entry and the delivery it queued.
  ManagerRuntime restarted = h.reload();
  ASSERT_TRUE(restarted.storage_error.empty()) << restarted.storage_error;
  const Receipt* kept = find_receipt(restarted.snapshot.remote_commands, viewer(), c.id);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->outcome, CommandState::Queued);
  EXPECT_EQ(user_instructions(restarted.snapshot), 1u);
}

TEST(HostAdministration, AHostResultSettlesOnlyACommandThatAwaitsIt) {
  Host h;
  // Unlike a message, which ends up queued, a terminal command stops at executing and waits for
  // the host to report what happened.
  const RemoteCommand typed = command("t", R"({"operation":"terminal","terminal":4,"action":{"action":"stop"}})");
  ASSERT_TRUE(remote_command_gated(h.rt, viewer(), typed, kNow, true));
  // The command is registered but not yet executing, so a result is too early here. An ID with no
  // entry gets a different error, checked next.
  EXPECT_EQ(record_remote_command_gated(h.rt, viewer(), typed.id, {ExternalResultKind::Applied, "Typed"}).error(),
            "Command is not awaiting an external result");
  EXPECT_EQ(record_remote_command_gated(h.rt, viewer(), std::to_string(kNow + 30000) + "-none",
                                        {ExternalResultKind::Applied, "Typed"})
                .error(),
            "Unknown command");
  auto executing = execute_registered_command_gated(h.rt, viewer(), typed.id, kNow + 1, true, true);
  ASSERT_TRUE(executing) << executing.error();
  EXPECT_EQ(executing->outcome, CommandState::Executing);
  EXPECT_EQ(executing->detail, kAwaitingHostResult);

  struct Case {
    ExternalResultKind kind;
    CommandState state;
  };
  // Refused and uncertain results keep their names as command states, while an applied one becomes
  // completed.
  const Case cases[] = {{ExternalResultKind::Refused, CommandState::Refused},
                        {ExternalResultKind::Uncertain, CommandState::Uncertain},
                        {ExternalResultKind::Applied, CommandState::Completed}};
  for (const Case& c : cases) {
    // Each case needs its own runtime, because a settled command never awaits a result again. The
    // separate ledgers also let the same command ID be registered afresh.
    Host each;
    ASSERT_TRUE(remote_command_gated(each.rt, viewer(), typed, kNow, true));
    ASSERT_TRUE(execute_registered_command_gated(each.rt, viewer(), typed.id, kNow + 1, true, true));
    ASSERT_TRUE(record_remote_command_gated(each.rt, viewer(), typed.id, {c.kind, "Observed on the host"}));
    const Receipt* r = find_receipt(each.rt.snapshot.remote_commands, viewer(), typed.id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->outcome, c.state);
    EXPECT_EQ(r->detail, "Observed on the host");
    // Even a second result of the same kind is turned away, so the first one stands.
    EXPECT_EQ(record_remote_command_gated(each.rt, viewer(), typed.id, {c.kind, "twice"}).error(),
              "Command is not awaiting an external result");
  }
}

// A viewer's plan command comes as a registered command that host administration carries
// out itself: executing, with the plan file read just before.
struct PlanCommandHost : Host {
  TaskId task = 0;
  RemoteCommand registered;
  // Workspace, name, title and content revision as read from the plan file. The title and revision
  // have to reappear in the plan metadata once the link is applied.
  PlanObservation observation{kWorkspace, "release-notes", "Release notes", "fedcba9876543210"};

  // Uses EXPECT throughout because fatal assertions cannot be used in a constructor, so a failed
  // step is reported and the test still runs on.
  PlanCommandHost() {
    auto created = apply_manager_command_gated(rt, std::nullopt, create_command(kRoom));
    EXPECT_TRUE(created) << created.error();
    task = rt.snapshot.tasks.back().id;
    registered = command("p", R"({"operation":"link_existing_plan","task":)" + std::to_string(task) +
                                  R"(,"expected_revision":1,"name":"release-notes","role":"evidence","requirement":"required"})");
    auto r = remote_command_gated(rt, viewer(), registered, kNow, true);
    EXPECT_TRUE(r) << r.error();
    EXPECT_TRUE(settle());
    // The executing state is not settled here; the success case below saves it together with the
    // link and the result.
    auto e = execute_registered_command_gated(rt, viewer(), registered.id, kNow + 1, true, true);
    EXPECT_TRUE(e && e->outcome == CommandState::Executing) << (e ? e->detail : e.error());
  }
  // The caller gives the task revision so that a case can pass a wrong one. The content revision
  // comes from the observation, which ties the link to the content that was read.
  ManagerCommand link(std::uint64_t expected_task_revision) const {
    PlanLinkCommand c = link_spec(task, expected_task_revision, observation.name);
    c.expected_content_revision = observation.content_revision;
    return c;
  }
  // Looked up anew on each call, since a revision kept from earlier may be out of date. The task
  // has to exist, as the pointer is not checked.
  std::uint64_t task_revision() { return find_task(rt.snapshot, task)->revision; }
};

TEST(HostAdministration, APlanCommandActsAsTheUserOnlyForARegisteredCommandWhoseAuthorityHolds) {
  struct Case {
    const char* what;
    std::string command_id;  // empty: the registered one
    bool live;
    bool wrong_revision;
    bool not_a_plan_command;
    // When empty, only the refusal itself is checked and its text is left open.
    std::string error;
  };
  const Case cases[] = {
      {"unregistered command", std::to_string(kNow + 30000) + "-other", true, false, false, "Unknown command"},
      {"authority revoked", "", false, false, false, "Remote authority expired or revoked"},
      {"not a plan command", "", true, false, true, "Only plan link and plan lifecycle commands are applied here"},
      {"the engine refuses", "", true, true, false, ""},
  };
  for (const Case& c : cases) {
    PlanCommandHost h;
    // Taken after the fixture is built, so it already holds the task and the executing command,
    // and any difference comes from the refused call.
    const ManagerSnapshot before = h.rt.snapshot;
    const std::uint64_t revision = h.task_revision();
    // The constructor has already applied a create command like this one, so its refusal here
    // comes from its kind and not from its content. The wrong revision is one above the task's
    // current one.
    ManagerCommand cmd = c.not_a_plan_command ? ManagerCommand(create_command(kRoom))
                                              : h.link(c.wrong_revision ? revision + 1 : revision);
    auto applied = plan_command_gated(h.rt, viewer(), c.command_id.empty() ? h.registered.id : c.command_id,
                                      kNow + 2, c.live, cmd, h.observation);
    ASSERT_FALSE(applied) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(applied.error(), c.error) << c.what;
    }
    // Refused whole: the observation the host read is not recorded either.
    EXPECT_EQ(h.rt.snapshot, before) << c.what;
    EXPECT_EQ(plans::find_plan_metadata(h.rt.snapshot.plan_index, kWorkspace, "release-notes"), nullptr) << c.what;
  }

  // The success case starts from a fresh host with the same setup, so only the arguments differ
  // from the refused cases.
  PlanCommandHost h;
  auto applied = plan_command_gated(h.rt, viewer(), h.registered.id, kNow + 2, true, h.link(h.task_revision()),
                                    h.observation);
  ASSERT_TRUE(applied) << applied.error();
  const plans::PlanMetadata* seen = plans::find_plan_metadata(h.rt.snapshot.plan_index, kWorkspace, "release-notes");
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->last_seen_title, "Release notes");
  EXPECT_EQ(seen->last_seen_content_revision, "fedcba9876543210");
  const ManagedTask* linked = find_task(h.rt.snapshot, h.task);
  ASSERT_NE(linked, nullptr);
  ASSERT_EQ(linked->plan_links.size(), 1u);
  EXPECT_EQ(linked->plan_links.front().name, "release-notes");
  // The host then settles the command with what it observed.
  ASSERT_TRUE(record_remote_command_gated(h.rt, viewer(), h.registered.id, {ExternalResultKind::Applied, *applied}));
  ASSERT_TRUE(h.settle());
  ManagerRuntime restarted = h.reload();
  ASSERT_TRUE(restarted.storage_error.empty()) << restarted.storage_error;
  ASSERT_NE(plans::find_plan_metadata(restarted.snapshot.plan_index, kWorkspace, "release-notes"), nullptr);
  // Shows that the result recorded after the link was saved too: the entry comes back completed,
  // not executing.
  EXPECT_EQ(find_receipt(restarted.snapshot.remote_commands, viewer(), h.registered.id)->outcome,
            CommandState::Completed);
}

}  // namespace
}  // namespace kestrane::sync
