// Host administration inside the window application: a viewer's command that arrives over
// the in-memory data channel, through the host document server into the remote network's
// host request queue, is carried out by the window's frames and answered with its
// completed receipt, which the manager state keeps on disk; an idle host asks for no
// repaint.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/dispatch_print.h"
#include "app/host_administration.h"
#include "app/host_agent_commands.h"
#include "app/host_commands.h"
#include "app/host_viewer.h"
#include "app/manager_host.h"
#include "app/remote_view_driver.h"
#include "app/rooms_support.h"
#include "app/window_run.h"
#include "app/workspace_actions.h"
#include "app/workspace_windows.h"
#include "manager/runtime/persistence.h"
#include "plans/plans.h"
#include "remote/host_administration.h"
#include "remote/window/history_state.h"
#include "store/operations.h"
#include "store/settings_file.h"
#include "store/settings_json.h"
#include "sync/remote_ledger.h"
#include "support/eventually.h"
#include "support/save_failure.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;
using testing::FailingWrites;
using testing::HostedApp;
using testing::TransportViewer;
using testing::slurp;

TEST(HostAdministrationApp, AViewersCommandIsCarriedOutByTheFramesAndItsReceiptCompleted) {
  HostedApp t;
  App& app = *t.h.app;
  ASSERT_TRUE(app.remote_network);
  ASSERT_TRUE(app.manager);
  // Idle: nothing waits, no repaint is asked for by host administration.
  EXPECT_FALSE(run_host_administration(app));

  TransportViewer viewer(t);
  const manager::RemoteCommand command =
      viewer.command("tidy", actions::Room{cached_workspace_fingerprint(app.settings.workspaces[0]), actions::room::Tidy{}});
  const auto receipt = viewer.send(command);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->outcome, manager::CommandState::Completed);
  EXPECT_EQ(receipt->detail, "Host room configuration saved");
  EXPECT_TRUE(viewer.asked_for_repaint);
  EXPECT_FALSE(t.file->saved.empty());  // the settings were saved by the command

  // The receipt is kept in the manager state and reaches its file.
  const manager::Receipt* kept =
      sync::find_receipt(manager_runtime(app).snapshot.remote_commands, viewer.authority(app), command.id);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->outcome, manager::CommandState::Completed);
  const auto state_file = t.file->where.parent_path() / "manager-state.json";
  EXPECT_TRUE(t.h.frames_until([&] { return slurp(state_file).find("Host room configuration saved") != std::string::npos; }));
  EXPECT_FALSE(run_host_administration(app));
}

// Writes on the settings writer's thread wait while `hold` is on (`held` counts them); the
// window's own saves go through at once. The writer's callback shares the state, and the
// hold ends with its holder however the test ends (a failed assertion returns early while
// a write waits), so a write never waits on a state that is gone, nor for ever.
struct HeldWrites {
  struct State {
    std::atomic<bool> hold{true};
    std::atomic<int> held{0};
  };
  explicit HeldWrites(testing::MemorySettingsFile& file) {
    file.refuse_save = [state = state, ui = std::this_thread::get_id()](const store::Settings&)
        -> std::optional<std::string> {
      if (std::this_thread::get_id() == ui) return std::nullopt;
      ++state->held;
      while (state->hold) std::this_thread::sleep_for(1ms);
      return std::nullopt;
    };
  }
  ~HeldWrites() { hold = false; }
  HeldWrites(const HeldWrites&) = delete;
  HeldWrites& operator=(const HeldWrites&) = delete;

  const std::shared_ptr<State> state = std::make_shared<State>();
  std::atomic<bool>& hold = state->hold;
  std::atomic<int>& held = state->held;
};

// A test that leaves a write held when it ends early lets it go: the write ends, and the
// command it carries is answered.
TEST(HostAdministrationApp, AWriteHeldByATestThatEndsEarlyGoesOn) {
  HostedApp t;
  App& app = *t.h.app;
  TransportViewer viewer(t);
  const std::size_t saved_before = t.file->saved.size();
  const store::Workspace& w = app.settings.workspaces[0];
  std::optional<HeldWrites> writes(std::in_place, *t.file);
  const std::string id = viewer.submit(actions::WorkspaceSettings{"Renamed", w.directory, cached_workspace_fingerprint(w)});
  ASSERT_TRUE(kestrane::testing::eventually([&] { return viewer.pump() && writes->held > 0; }));
  writes.reset();  // as an early return ends it, with the write still held
  auto answer = [&]() -> std::optional<sync::Reply> {
    const auto replies = viewer.snapshot().command_replies;
    if (auto it = replies.find(id); it != replies.end()) return it->second;
    return std::nullopt;
  };
  ASSERT_TRUE(kestrane::testing::eventually([&] { return viewer.pump() && answer(); }));
  const std::optional<sync::Reply> settled = answer();
  const auto* done = std::get_if<sync::reply::CommandReceipt>(&*settled);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(*done, (sync::reply::CommandReceipt{id, manager::CommandState::Completed,
                                                std::string(host_text::kWorkspaceSaved)}));
  ASSERT_GT(t.file->saved.size(), saved_before);
  EXPECT_EQ(t.file->saved.back().workspaces[0].name, "Renamed");
}

// A viewer's settings command is written off the frame: while its write is held the
// frames go on and its receipt stays open, and it completes once the write has ended. A
// write that fails puts the workspace back as the file has it, and the receipt says why.
TEST(HostAdministrationApp, AViewersSettingsCommandIsAnsweredWhenItsWriteOffTheFrameEnds) {
  HostedApp t;
  App& app = *t.h.app;
  TransportViewer viewer(t);
  HeldWrites writes(*t.file);
  std::atomic<bool>& hold = writes.hold;
  const std::atomic<int>& held = writes.held;
  const std::size_t saved_before = t.file->saved.size();
  const std::string directory = app.settings.workspaces[0].directory;
  const std::string id =
      viewer.submit(actions::WorkspaceSettings{"Renamed", directory, cached_workspace_fingerprint(app.settings.workspaces[0])});
  auto answer = [&]() -> std::optional<sync::Reply> {
    const auto replies = viewer.snapshot().command_replies;
    if (auto it = replies.find(id); it != replies.end()) return it->second;
    return std::nullopt;
  };
  ASSERT_TRUE(kestrane::testing::eventually([&] { return viewer.pump() && held > 0; }));
  // The write is held on the writer's thread; the frames are not.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(viewer.pump());
  EXPECT_FALSE(answer());
  EXPECT_EQ(app.settings.workspaces[0].name, "Renamed");
  EXPECT_EQ(t.file->saved.size(), saved_before);
  hold = false;
  ASSERT_TRUE(kestrane::testing::eventually([&] { return viewer.pump() && answer(); }));
  const std::optional<sync::Reply> settled = answer();
  const auto* done = std::get_if<sync::reply::CommandReceipt>(&*settled);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->outcome, manager::CommandState::Completed);
  EXPECT_EQ(done->detail, host_text::kWorkspaceSaved);
  ASSERT_GT(t.file->saved.size(), saved_before);
  EXPECT_EQ(t.file->saved.back().workspaces[0].name, "Renamed");

  // A failed write: the receipt is refused with the write's error, memory is the file's.
  t.file->refuse_save = [&](const store::Settings& s) -> std::optional<std::string> {
    if (s.workspaces[0].name == "Lost") return std::string("No space left on device");
    return std::nullopt;
  };
  const store::Workspace kept = app.settings.workspaces[0];
  const std::string lost =
      viewer.submit(actions::WorkspaceSettings{"Lost", directory, cached_workspace_fingerprint(app.settings.workspaces[0])});
  auto refused = [&]() -> std::optional<sync::reply::CommandReceipt> {
    const auto replies = viewer.snapshot().command_replies;
    if (auto it = replies.find(lost); it != replies.end())
      if (const auto* r = std::get_if<sync::reply::CommandReceipt>(&it->second)) return *r;
    return std::nullopt;
  };
  ASSERT_TRUE(kestrane::testing::eventually([&] { return viewer.pump() && refused(); }));
  EXPECT_EQ(refused()->outcome, manager::CommandState::Refused);
  EXPECT_EQ(refused()->detail, "Could not save settings: No space left on device");
  EXPECT_EQ(app.settings.workspaces[0], kept);
  EXPECT_EQ(t.file->saved.back().workspaces[0].name, "Renamed");
}

// A viewer's rename that ran on the host, whose manager then cannot record its result: a
// save of the manager's fails while the rename's write is on its way (its state file's
// place is taken, as a full disk fails it). The viewer is told that it ran and could not
// be recorded, uncertain, and its window gives nothing back to be sent again. A refusal
// would have: the window puts a refused prompt back in the empty composer, which the
// command stands for here (prompts are carried out in the manager's own ledger change, so
// none reaches this path).
TEST(HostAdministrationApp, ACommandThatRanOnAHostThatCannotRecordItIsUncertainAndTheComposerGetsNothingBack) {
  HostedApp t;
  App& app = *t.h.app;
  testing::RemoteViewDriver v(t);
  HeldWrites writes(*t.file);
  std::atomic<bool>& hold = writes.hold;
  const std::atomic<int>& held = writes.held;
  const store::Workspace& w = app.settings.workspaces[0];
  const std::string id =
      v.viewer.submit(actions::Room{cached_workspace_fingerprint(w), actions::room::Rename{w.group_ids[0], "Forge"}});
  const std::string conversation = remote::conversation_key(v.viewer.snapshot().workspace_key, 5);
  v.state.history.outstanding[id] = remote::OutstandingMessage{conversation, "Rename the first room"};
  const auto receipt = [&] {
    return sync::find_receipt(manager_runtime(app).snapshot.remote_commands, v.viewer.authority(app), id);
  };
  // Carried out: the room is renamed and its write held, the receipt executing on disk.
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    return v.viewer.pump() && held > 0 && receipt() && manager::is_settled(manager_runtime(app));
  }));
  ASSERT_EQ(receipt()->outcome, manager::CommandState::Executing);
  EXPECT_EQ(app.settings.workspaces[0].groups[0], "Forge");
  const auto state_file = t.file->where.parent_path() / "manager-state.json";
  ASSERT_TRUE(std::filesystem::exists(state_file));
  kestrane::testing::fail_next_save(state_file);
  manager::note_live_change(manager_runtime(app));
  ASSERT_TRUE(t.h.frames_until([&] { return !manager_runtime(app).storage_error.empty(); }));
  EXPECT_TRUE(manager_runtime(app).storage_error.starts_with(manager::kSaveFailedPrefix))
      << manager_runtime(app).storage_error;
  hold = false;

  ASSERT_TRUE(v.until([&] { return v.receipt_done(id); }));
  const auto* answer = std::get_if<sync::reply::CommandReceipt>(&v.snapshot.command_replies.at(id));
  EXPECT_NE(answer, nullptr) << "answered as refused";
  if (answer) {
    EXPECT_EQ(*answer, (sync::reply::CommandReceipt{id, manager::CommandState::Uncertain,
                                                    std::string(remote::admin_text::kRanUnrecorded)}));
  }
  v.draw();
  EXPECT_TRUE(v.state.history.outstanding.empty());
  EXPECT_EQ(remote::remote_conversation_entry(v.state.history, conversation).transcript.console.draft, "");
  EXPECT_TRUE(v.shows("Uncertain: " + std::string(remote::admin_text::kRanUnrecorded)));
  // Memory is what the disk holds: the receipt stays executing, and the rename ran once.
  ASSERT_NE(receipt(), nullptr);
  EXPECT_EQ(receipt()->outcome, manager::CommandState::Executing);
  EXPECT_EQ(app.settings.workspaces[0].groups[0], "Forge");
}

// Whether the host still holds the request of a command id: while it does, it has not
// answered it.
bool waiting(const App& app, std::string_view id) {
  if (!app.host_administration) return false;
  return std::ranges::any_of(app.host_administration->pending, [&](const sync::HostRequest& r) {
    const auto* c = std::get_if<sync::control::Command>(&r.control);
    return c && c->command.id == id;
  });
}

// The host's frames until it answers the command it holds now: after each one, `check` is
// told whether that frame answered it. False when it is not held, or not let go in time.
bool frames_until_answered(TransportViewer& viewer, const App& app, std::string_view id,
                           const std::function<void(bool answered)>& check) {
  if (!waiting(app, id)) return false;
  bool answered = false;
  const bool ended = kestrane::testing::eventually([&] {
    if (!viewer.pump()) return true;
    answered = !waiting(app, id);
    check(answered);
    return answered;
  });
  return ended && answered;
}

// A viewer's rename that ran on the host and whose record then failed to save (its state
// file's place is taken, as a full disk fails it): memory is again what the disk holds, the
// receipt executing. The viewer is never told completed: it hears that the rename ran and
// could not be recorded, uncertain, and so again when it sends the rename again, which is
// carried out no second time.
TEST(HostAdministrationApp, ACommandWhoseRecordFailedToSaveIsNeverAnsweredCompleted) {
  HostedApp t;
  App& app = *t.h.app;
  TransportViewer viewer(t);
  HeldWrites writes(*t.file);
  const store::Workspace& w = app.settings.workspaces[0];
  const manager::RemoteCommand rename = viewer.command(
      "forge", actions::Room{cached_workspace_fingerprint(w), actions::room::Rename{w.group_ids[0], "Forge"}});
  viewer.request(sync::control::Command{rename});
  const auto receipt = [&] {
    return sync::find_receipt(manager_runtime(app).snapshot.remote_commands, viewer.authority(app), rename.id);
  };
  // Carried out: the room is renamed and its write held, the receipt executing on disk.
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    return viewer.pump() && writes.held > 0 && receipt() && manager::is_settled(manager_runtime(app));
  }));
  ASSERT_EQ(receipt()->outcome, manager::CommandState::Executing);
  const auto state_file = t.file->where.parent_path() / "manager-state.json";
  ASSERT_TRUE(std::filesystem::exists(state_file));
  kestrane::testing::fail_next_save(state_file);
  writes.hold = false;

  const sync::reply::CommandReceipt unrecorded{rename.id, manager::CommandState::Uncertain,
                                               std::string(remote::admin_text::kRanUnrecorded)};
  ASSERT_TRUE(kestrane::testing::eventually([&] { return viewer.pump() && !viewer.answers(rename.id).empty(); }));
  const auto* first = std::get_if<sync::reply::CommandReceipt>(viewer.answers(rename.id)[0]);
  ASSERT_NE(first, nullptr) << "answered as refused";
  EXPECT_EQ(*first, unrecorded) << "answered " << first->detail;
  EXPECT_TRUE(manager_runtime(app).storage_error.starts_with(manager::kSaveFailedPrefix))
      << manager_runtime(app).storage_error;
  ASSERT_EQ(receipt()->outcome, manager::CommandState::Executing);

  const int written = writes.held;
  const auto again = viewer.send(rename);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, unrecorded);
  ASSERT_EQ(viewer.answers(rename.id).size(), 2u);
  EXPECT_EQ(writes.held, written);
  EXPECT_EQ(receipt()->outcome, manager::CommandState::Executing);
  EXPECT_EQ(app.settings.workspaces[0].groups[0], "Forge");
}

// An action of the manager state is final once it starts, inside the manager's own
// change; its answer waits for the save that holds it. Saved, it is answered completed only
// in a frame after the writer acknowledged it, with the receipt in the state file. A save
// that fails undoes the change: the viewer is never told completed, but refused with the
// gate's refusal, as it is when it sends the command again.
TEST(HostAdministrationApp, AManagerActionIsAnsweredOnlyOnceItsSaveIsOnDisk) {
  struct Case {
    const char* name;
    bool save_fails;
  };
  const Case cases[] = {{"saved", false}, {"its save fails", true}};
  const auto run = [&](const Case& c) {
    HostedApp t;
    App& app = *t.h.app;
    TransportViewer viewer(t);
    const manager::ManagerRuntime& rt = manager_runtime(app);
    const manager::RemoteCommand pause = viewer.command("pause", actions::PauseWorkspace{});
    viewer.request(sync::control::Command{pause});
    const auto receipt = [&](const std::vector<manager::Receipt>& ledger) {
      return sync::find_receipt(ledger, viewer.authority(app), pause.id);
    };
    // Started: final in memory; the next frame's manager step hands its save over.
    ASSERT_TRUE(kestrane::testing::eventually([&] {
      return viewer.pump() && receipt(rt.snapshot.remote_commands) &&
             receipt(rt.snapshot.remote_commands)->outcome == manager::CommandState::Completed;
    }));
    ASSERT_TRUE(receipt(rt.saved_snapshot.remote_commands));
    ASSERT_EQ(receipt(rt.saved_snapshot.remote_commands)->outcome, manager::CommandState::Accepted);
    const auto state_file = t.file->where.parent_path() / "manager-state.json";
    if (c.save_fails) {
      kestrane::testing::fail_next_save(state_file);
    }
    // The frame that answers it has taken the writer's acknowledgement of its save.
    std::optional<manager::CommandState> saved_when_answered;
    ASSERT_TRUE(frames_until_answered(viewer, app, pause.id, [&](bool answered) {
      if (!answered) return;
      const manager::Receipt* saved = receipt(rt.saved_snapshot.remote_commands);
      saved_when_answered = saved ? std::optional(saved->outcome) : std::nullopt;
    }));
    EXPECT_EQ(saved_when_answered, c.save_fails ? manager::CommandState::Accepted : manager::CommandState::Completed);
    ASSERT_TRUE(kestrane::testing::eventually([&] { return viewer.pump() && !viewer.answers(pause.id).empty(); }));
    const sync::Reply answer = *viewer.answers(pause.id)[0];
    if (!c.save_fails) {
      const auto* done = std::get_if<sync::reply::CommandReceipt>(&answer);
      ASSERT_NE(done, nullptr) << std::get<sync::reply::CommandRefused>(answer).detail;
      EXPECT_EQ(*done, (sync::reply::CommandReceipt{pause.id, manager::CommandState::Completed,
                                                    "Workspace manager dispatch paused"}));
      auto on_disk = manager::read_manager_state_file(state_file, sync::validate_remote_command_ledger);
      ASSERT_TRUE(on_disk) << on_disk.error();
      ASSERT_TRUE(receipt(on_disk->snapshot.remote_commands));
      EXPECT_EQ(receipt(on_disk->snapshot.remote_commands)->outcome, manager::CommandState::Completed);
      return;
    }
    const auto* refused = std::get_if<sync::reply::CommandRefused>(&answer);
    ASSERT_NE(refused, nullptr) << "answered " << std::get<sync::reply::CommandReceipt>(answer).detail;
    EXPECT_EQ(*refused, (sync::reply::CommandRefused{pause.id, std::string(manager::kGateRefusal)}));
    EXPECT_TRUE(rt.storage_error.starts_with(manager::kSaveFailedPrefix)) << rt.storage_error;
    ASSERT_TRUE(receipt(rt.snapshot.remote_commands));
    EXPECT_EQ(receipt(rt.snapshot.remote_commands)->outcome, manager::CommandState::Accepted);
    viewer.request(sync::control::Command{pause});
    ASSERT_TRUE(kestrane::testing::eventually([&] { return viewer.pump() && viewer.answers(pause.id).size() == 2; }));
    const sync::Reply* resent = viewer.answers(pause.id)[1];
    const auto* again = std::get_if<sync::reply::CommandRefused>(resent);
    ASSERT_NE(again, nullptr) << "answered " << std::get<sync::reply::CommandReceipt>(*resent).detail;
    EXPECT_EQ(*again, *refused);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// A viewer's rename whose receipt a frame has just started (executing in memory, its save
// waiting for the next frame) while a request of the viewer wakes the window to serve it
// between frames: the serve does not carry the rename out. The room is renamed, once, only
// in a frame after the state file holds the receipt executing. A save of the start that
// fails, or whose hand-over is refused, is answered at once with the gate's refusal, which
// is true: the room keeps its name and no write holds the new one.
TEST(HostAdministrationApp, ARenameServedBetweenFramesIsCarriedOutOnlyOnceItsStartIsOnDisk) {
  enum class Save { Succeeds, Fails, HandOverRefused };
  struct Case {
    const char* name;
    Save save;
  };
  const Case cases[] = {
      {"its start saved", Save::Succeeds},
      {"the save of its start fails", Save::Fails},
      {"the hand-over of its start refused", Save::HandOverRefused},
  };
  const auto run = [&](const Case& c) {
    HostedApp t;
    App& app = *t.h.app;
    TransportViewer viewer(t);
    manager::ManagerRuntime& rt = manager_runtime(app);
    const store::Workspace& w = app.settings.workspaces[0];
    const std::string name = w.groups[0];
    const manager::RemoteCommand rename = viewer.command(
        "forge", actions::Room{cached_workspace_fingerprint(w), actions::room::Rename{w.group_ids[0], "Forge"}});
    const auto receipt = [&](const std::vector<manager::Receipt>& ledger) {
      return sync::find_receipt(ledger, viewer.authority(app), rename.id);
    };
    const auto state_file = t.file->where.parent_path() / "manager-state.json";
    // Each time the room takes the new name (the host carried the rename out), what the
    // state file held of the receipt then.
    std::vector<std::optional<manager::CommandState>> on_disk_when_renamed;
    bool renamed = false;
    const auto note_rename = [&] {
      const bool now = app.settings.workspaces[0].groups[0] == "Forge";
      if (now && !renamed) {
        auto on_disk = manager::read_manager_state_file(state_file, sync::validate_remote_command_ledger);
        const manager::Receipt* saved = on_disk ? receipt(on_disk->snapshot.remote_commands) : nullptr;
        on_disk_when_renamed.push_back(saved ? std::optional(saved->outcome) : std::nullopt);
      }
      renamed = now;
    };
    const auto turn = [&] {
      const bool going = viewer.pump();
      note_rename();
      return going;
    };
    viewer.request(sync::control::Command{rename});
    // Started by a frame: executing in memory, accepted in the state file.
    ASSERT_TRUE(kestrane::testing::eventually([&] {
      const manager::Receipt* r = receipt(rt.snapshot.remote_commands);
      return !turn() || (r && r->outcome != manager::CommandState::Accepted);
    }));
    ASSERT_EQ(receipt(rt.snapshot.remote_commands)->outcome, manager::CommandState::Executing);
    ASSERT_NE(receipt(rt.saved_snapshot.remote_commands), nullptr);
    ASSERT_EQ(receipt(rt.saved_snapshot.remote_commands)->outcome, manager::CommandState::Accepted);
    ASSERT_FALSE(rt.pending_commit);
    if (c.save == Save::Fails) kestrane::testing::fail_next_save(state_file);
    (void)serve_host_requests_between_frames(app);
    note_rename();
    EXPECT_TRUE(on_disk_when_renamed.empty()) << "renamed by the serve, before its start was on disk";
    if (c.save == Save::HandOverRefused) rt.persistence->queued = manager::kCommitQueueCapacity;

    ASSERT_TRUE(kestrane::testing::eventually([&] { return !turn() || !viewer.answers(rename.id).empty(); }));
    ASSERT_FALSE(viewer.answers(rename.id).empty());
    const sync::Reply answer = *viewer.answers(rename.id)[0];
    if (c.save == Save::Succeeds) {
      const auto* done = std::get_if<sync::reply::CommandReceipt>(&answer);
      ASSERT_NE(done, nullptr) << std::get<sync::reply::CommandRefused>(answer).detail;
      EXPECT_EQ(*done, (sync::reply::CommandReceipt{rename.id, manager::CommandState::Completed,
                                                    std::string(host_text::kRoomsSaved)}));
      EXPECT_EQ(on_disk_when_renamed, std::vector<std::optional<manager::CommandState>>{manager::CommandState::Executing});
      return;
    }
    EXPECT_FALSE(rt.storage_error.empty());
    const auto* refused = std::get_if<sync::reply::CommandRefused>(&answer);
    ASSERT_NE(refused, nullptr) << "answered " << std::get<sync::reply::CommandReceipt>(answer).detail;
    EXPECT_EQ(*refused, (sync::reply::CommandRefused{rename.id, std::string(manager::kGateRefusal)}));
    EXPECT_TRUE(on_disk_when_renamed.empty()) << "a rename answered refused ran";
    EXPECT_EQ(app.settings.workspaces[0].groups[0], name);
    std::lock_guard lock(t.file->saved_mutex);
    EXPECT_TRUE(std::ranges::none_of(t.file->saved, [](const store::Settings& s) {
      return !s.workspaces.empty() && s.workspaces[0].groups[0] == "Forge";
    }));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// Commands of one frame share one write, and a failed write undoes them all, newest
// first, whichever changed the workspace last.
TEST(HostAdministrationApp, ChangesOfOneWriteAreUndoneTogetherWhenItFails) {
  HostedApp t;
  App& app = *t.h.app;
  const store::WorkspaceId w = app.settings.workspaces[0].id;
  const store::Workspace kept = app.settings.workspaces[0];
  t.file->save_error = "Read-only file system";
  std::vector<DispatchResult> results;
  auto settle = [&](DispatchResult r) { results.push_back(std::move(r)); };
  const auto rename = [&](std::string name) {
    return actions::Room{cached_workspace_fingerprint(app.settings.workspaces[0]),
                         actions::room::Rename{app.settings.workspaces[0].group_ids[0], std::move(name)}};
  };
  EXPECT_FALSE(start_host_command(app, w, rename("First"), settle));
  EXPECT_FALSE(start_host_command(app, w, rename("Second"), settle));
  EXPECT_FALSE(start_host_command(app, w, actions::Room{cached_workspace_fingerprint(app.settings.workspaces[0]),
                                                        actions::room::Tidy{}},
                                  settle));
  EXPECT_EQ(app.settings.workspaces[0].groups[0], "Second");
  flush_settings_saves(app);
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    collect_settings_saves(app);
    return results.size() == 3;
  }));
  for (const DispatchResult& r : results)
    EXPECT_EQ(r, (DispatchResult{DispatchKind::Uncertain, "Could not save settings: Read-only file system"}));
  EXPECT_EQ(app.settings.workspaces[0], kept);
}

// workspaces.json on disk, written by the store's own file functions. The writes of the
// settings writer's thread are numbered from 1 and wait while held (for the test's patience
// at most); those numbered `fail_first` to `fail_last` fail for real (the file cannot
// grow, so it keeps its content; the limit is the process's, so the test's own saves at
// once never run beside such a write). `before_save_at_once` runs on the test's thread
// before a save at once writes.
class WriterHeldDiskFile final : public SettingsFile {
 public:
  explicit WriterHeldDiskFile(std::filesystem::path where)
      : file_(where, where.parent_path().string()), where_(std::move(where)) {}
  std::expected<Loaded, std::string> load() override { return file_.load(); }
  std::expected<void, std::string> save(const store::Settings& settings) override {
    if (std::this_thread::get_id() == ui_) {
      if (before_save_at_once) before_save_at_once();
      return file_.save(settings);
    }
    int number = 0;
    {
      std::unique_lock lock(mutex_);
      number = ++begun_;
      changed_.notify_all();
      changed_.wait_for(lock, kestrane::testing::kPatience, [&] { return !held_; });
    }
    std::expected<void, std::string> saved;
    if (number >= fail_first && number <= fail_last) {
      FailingWrites failing;
      saved = file_.save(settings);
    } else {
      saved = file_.save(settings);
    }
    std::lock_guard lock(mutex_);
    ++ended_;
    changed_.notify_all();
    return saved;
  }
  std::expected<std::filesystem::path, std::string> path() const override { return where_; }
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    held_ = on;
    changed_.notify_all();
  }
  bool begun_at_least(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kestrane::testing::kPatience, [&] { return begun_ >= n; });
  }
  bool ended_at_least(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kestrane::testing::kPatience, [&] { return ended_ >= n; });
  }
  void fail(int first, int last = std::numeric_limits<int>::max()) {
    fail_first = first;
    fail_last = last;
  }

  std::atomic<int> fail_first{0}, fail_last{-1};
  std::function<void()> before_save_at_once;

 private:
  StoreSettingsFile file_;
  std::filesystem::path where_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int begun_ = 0, ended_ = 0;
  const std::thread::id ui_ = std::this_thread::get_id();
};

// A hosting window whose settings live on disk, the viewers' commands started as host
// administration starts them, and their settled results by name.
struct SavesOnDisk {
  kestrane::testing::TempDir root{"kestrane-saves-on-disk"};
  std::filesystem::path path = root.path() / "config" / "workspaces.json";
  std::shared_ptr<WriterHeldDiskFile> file = [this] {
    store::Settings s = store::default_settings((root.path() / "project").string());
    s.remote_administration = true;
    EXPECT_TRUE(store::save_settings_file(path, s));
    return std::make_shared<WriterHeldDiskFile>(path);
  }();
  HostedApp t{root.path() / "project", [this](AppContext& c) { c.settings_file = file; }};
  App& app = *t.h.app;
  std::map<std::string, DispatchResult> results;

  void start(std::string name, const actions::Action& action) {
    auto now = start_host_command(app, app.settings.workspaces[0].id, action,
                                  [this, name](DispatchResult r) { results.emplace(name, std::move(r)); });
    ASSERT_FALSE(now) << name << " settled before its write: " << now->text;
  }
  actions::Action rename(std::size_t room, std::string name) const {
    const store::Workspace& w = app.settings.workspaces[0];
    return actions::Room{cached_workspace_fingerprint(w), actions::room::Rename{w.group_ids[room], std::move(name)}};
  }
  actions::Action desks(std::size_t room, std::uint64_t count) const {
    const store::Workspace& w = app.settings.workspaces[0];
    return actions::Room{cached_workspace_fingerprint(w), actions::room::Seats{w.group_ids[room], count}};
  }
  // The host user's own edit in the campus, saved at once.
  void rename_locally(std::size_t room, std::string_view name) {
    ASSERT_TRUE(rename_room(app.settings, app_storage(app), 0, room, name));
  }
  bool settled(std::size_t n) {
    return kestrane::testing::eventually([&] {
      (void)collect_settings_saves(app);
      return results.size() == n;
    });
  }
  std::string on_disk() const { return slurp(path); }
};

DispatchResult failed_save(DispatchKind kind, const std::string& error) {
  return {kind, "Could not save settings: " + error};
}

// The error of a write that cannot grow its file, as the store reports it.
std::string file_too_large() {
  kestrane::testing::TempDir scratch{"kestrane-too-large"};
  FailingWrites failing;
  auto saved = store::save_settings_file(scratch.path() / "workspaces.json", store::default_settings("/work"));
  return saved ? std::string() : saved.error();
}

// A save at once goes beside the writer's held write, whose older document then renames
// after it: the file holds the first command only. The second command, queued behind, is
// in the save's document, but that is the file's last word only once the writer's write
// of it again ends, and that write fails: the second command is settled as failed and
// undone, not reported saved by the save beside; the first, which the file holds, is
// saved. The host user's edit stays in memory, its failure in the status line.
TEST(HostAdministrationApp, ACommandTheFileDoesNotHoldAfterASaveBesideTheWriterIsSettledFailed) {
  SavesOnDisk s;
  const std::string error = file_too_large();
  ASSERT_FALSE(error.empty());
  const store::Workspace before = s.app.settings.workspaces[0];
  s.file->hold(true);
  s.file->fail(2);
  s.start("forge", s.rename(0, "Forge"));
  const store::Settings first_write = s.app.settings;
  flush_settings_saves(s.app);
  ASSERT_TRUE(s.file->begun_at_least(1));
  const store::Workspace& now = s.app.settings.workspaces[0];
  s.start("lab", actions::WorkspaceSettings{"Lab", now.directory, cached_workspace_fingerprint(now)});
  flush_settings_saves(s.app);
  s.rename_locally(2, "Loft");
  s.file->hold(false);
  ASSERT_TRUE(s.settled(2));
  EXPECT_EQ(s.results.at("forge"), applied(host_text::kRoomsSaved));
  EXPECT_EQ(s.results.at("lab"), failed_save(DispatchKind::Refused, error));
  EXPECT_EQ(s.on_disk(), store::settings_to_json_text(first_write));
  const store::Workspace& w = s.app.settings.workspaces[0];
  EXPECT_EQ(w.name, before.name);
  EXPECT_EQ(w.groups, (std::vector<std::string>{"Forge", before.groups[1], "Loft"}));
  EXPECT_EQ(s.app.status, "Could not save workspace: " + error);
}

// A failed write whose command the next write's document holds as well: the command made
// since in the same workspace stays in memory and reaches the file with it, and both are
// settled by that write, or, when that write fails too, by a save at once made before it,
// whose document holds them both.
TEST(HostAdministrationApp, AFailedWriteIsSettledByTheNextBatchWhichKeepsTheLaterCommand) {
  struct Case {
    std::string what;
    bool saved_at_once;  // the host user saves at once before the next batch is handed over
    int failing;         // the writer's writes that fail, from the first
  };
  const std::vector<Case> cases = {
      {"the next batch's write succeeds", false, 1},
      {"the next batch's write fails after a save at once", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SavesOnDisk s;
    s.file->hold(true);
    s.file->fail(1, c.failing);
    s.start("forge", s.rename(0, "Forge"));
    flush_settings_saves(s.app);
    ASSERT_TRUE(s.file->begun_at_least(1));
    s.start("yard", s.rename(1, "Yard"));  // in the frame's batch, not handed over
    s.file->hold(false);
    ASSERT_TRUE(kestrane::testing::eventually([&] {
      (void)collect_settings_saves(s.app);
      return s.app.settings_writer->outstanding() == 0;
    }));
    EXPECT_TRUE(s.results.empty()) << "settled before the write of the document that holds it";
    if (c.saved_at_once) s.rename_locally(2, "Loft");
    flush_settings_saves(s.app);
    ASSERT_TRUE(s.settled(2));
    EXPECT_EQ(s.results.at("forge"), applied(host_text::kRoomsSaved));
    EXPECT_EQ(s.results.at("yard"), applied(host_text::kRoomsSaved));
    const store::Workspace& w = s.app.settings.workspaces[0];
    EXPECT_EQ(w.groups[0], "Forge");
    EXPECT_EQ(w.groups[1], "Yard");
    EXPECT_EQ(s.on_disk(), store::settings_to_json_text(s.app.settings));
  }
}

// The host user renames a room at once while a viewer's room rename waits behind an older
// write; the older write renames after the user's save, and the write of the viewer's
// rename fails. Its undo takes back that rename alone: the user's rename, made since in
// the same workspace, stays.
TEST(HostAdministrationApp, AnUndoKeepsTheHostUsersLaterEditOfTheSameWorkspace) {
  SavesOnDisk s;
  const std::string error = file_too_large();
  const store::Workspace before = s.app.settings.workspaces[0];
  s.file->hold(true);
  s.file->fail(2);
  s.start("desks", s.desks(2, 5));
  const store::Settings first_write = s.app.settings;
  flush_settings_saves(s.app);
  ASSERT_TRUE(s.file->begun_at_least(1));
  s.start("forge", s.rename(0, "Forge"));
  flush_settings_saves(s.app);
  s.rename_locally(1, "Loft");
  s.file->hold(false);
  ASSERT_TRUE(s.settled(2));
  EXPECT_EQ(s.results.at("desks"), applied(host_text::kRoomsSaved));
  EXPECT_EQ(s.results.at("forge"), failed_save(DispatchKind::Uncertain, error));
  const store::Workspace& w = s.app.settings.workspaces[0];
  EXPECT_EQ(w.groups, (std::vector<std::string>{before.groups[0], "Loft", before.groups[2]}));
  EXPECT_EQ(w.seats[2], 5u);
  EXPECT_EQ(s.on_disk(), store::settings_to_json_text(first_write));
}

// A viewer's command whose own write fails while the writer's second write of a save at
// once, whose document holds the command too, is still to come: that write settles it, and
// it reaches the file, so it is saved.
TEST(HostAdministrationApp, AFailedCommandThatASaveAtOncesSecondWriteHoldsIsSavedWithIt) {
  SavesOnDisk s;
  s.file->hold(true);
  s.file->fail(2, 2);
  s.start("desks", s.desks(2, 5));
  flush_settings_saves(s.app);
  ASSERT_TRUE(s.file->begun_at_least(1));
  s.start("forge", s.rename(0, "Forge"));
  flush_settings_saves(s.app);
  // The user's save begins beside the held write, which then ends; the writer takes the
  // viewer's write, which fails, before the save hands its document over, and that second
  // write is held.
  s.file->before_save_at_once = [&] {
    s.file->hold(false);
    EXPECT_TRUE(s.file->ended_at_least(2));
    s.file->hold(true);
  };
  s.rename_locally(1, "Loft");
  s.file->before_save_at_once = {};
  ASSERT_TRUE(s.file->begun_at_least(3));
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    (void)collect_settings_saves(s.app);
    return s.app.settings_writer->outstanding() == 1;
  }));
  EXPECT_EQ(s.results.size(), 1u) << "the viewer's rename settled before the write of the document that holds it";
  s.file->hold(false);
  ASSERT_TRUE(s.settled(2));
  EXPECT_EQ(s.results.at("desks"), applied(host_text::kRoomsSaved));
  EXPECT_EQ(s.results.at("forge"), applied(host_text::kRoomsSaved));
  const store::Workspace& w = s.app.settings.workspaces[0];
  EXPECT_EQ(w.groups[0], "Forge");
  EXPECT_EQ(w.groups[1], "Loft");
  EXPECT_EQ(s.on_disk(), store::settings_to_json_text(s.app.settings));
  EXPECT_EQ(s.app.settings_writer->outstanding(), 0u);
}

// The host user's save at once goes beside the writer's held write of a viewer's command;
// that write fails, so the save, whose document holds the command, is the file's last word.
// The writer's second write of that document fails too: the file holds it all the same, so
// the command is saved, nothing is undone and no failure is reported.
TEST(HostAdministrationApp, ACommandASaveAtOnceWroteIsSavedThoughBothWritesOfTheWriterFail) {
  SavesOnDisk s;
  s.file->hold(true);
  s.file->fail(1, 2);
  s.start("forge", s.rename(0, "Forge"));
  flush_settings_saves(s.app);
  ASSERT_TRUE(s.file->begun_at_least(1));
  s.rename_locally(1, "Loft");
  const store::Settings saved = s.app.settings;
  const std::string status = s.app.status;
  s.file->hold(false);
  ASSERT_TRUE(s.settled(1));
  ASSERT_TRUE(s.file->ended_at_least(2));
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    (void)collect_settings_saves(s.app);
    return s.app.settings_writer->outstanding() == 0;
  }));
  EXPECT_EQ(s.results.at("forge"), applied(host_text::kRoomsSaved));
  EXPECT_EQ(s.app.settings, saved);
  EXPECT_EQ(s.on_disk(), store::settings_to_json_text(saved));
  EXPECT_EQ(s.app.status, status);
}

// A viewer's rename or room move of an agent or a terminal goes to the settings writer as
// every other viewer's command does: nothing is saved on the frame's thread, and the
// command is settled once the writer's write, held here, has ended, with the file holding
// the change.
TEST(HostAdministrationApp, AViewersRenamesAndMovesAreWrittenOffTheFrameAndSettledAfterTheWrite) {
  HostedApp t;
  App& app = *t.h.app;
  const store::WorkspaceId w = app.settings.workspaces[0].id;
  const store::GroupId first = app.settings.workspaces[0].group_ids[0], second = app.settings.workspaces[0].group_ids[1];
  // Two agents of the workspace, kept by the frames' own saving and recorded by the
  // manager; two terminals with their saved settings.
  const store::AgentId builder = store::next_identity(app.settings), scout = store::next_identity(app.settings);
  for (const auto& [name, id] : {std::pair{"Builder", builder}, std::pair{"Scout", scout}}) {
    app.conversations.push_back(testing::idle_conversation(name, id, 0, 0));
    as_structured(app.conversations.back().get())->conversation().generation = 1;
  }
  for (const auto& [name, id] : {std::pair{"Shell", 41u}, std::pair{"Make", 42u}}) {
    auto terminal = std::make_unique<testing::FakeTerminal>(name, 0, true, 0);
    terminal->id_ = id;
    app.terminals.push_back(std::move(terminal));
    app.settings.profiles.push_back({name, 0, 0, "/bin/sh", {}});
  }
  const auto kept = [&](const store::Settings& s, store::AgentId id) -> const store::ConversationProfile* {
    for (const auto& p : s.conversations)
      if (p.agent_id == id) return &p;
    return nullptr;
  };
  ASSERT_TRUE(t.h.frames_until([&] {
    const auto& records = manager_runtime(app).snapshot;
    return kept(app.settings, builder) && kept(app.settings, scout) && manager::find_workspace_agent(records, w, builder) &&
           manager::find_workspace_agent(records, w, scout) && manager::is_settled(manager_runtime(app));
  }));

  const std::thread::id ui = std::this_thread::get_id();
  std::atomic<int> on_frame{0}, held{0};
  std::atomic<bool> hold{true};
  t.file->refuse_save = [&](const store::Settings&) -> std::optional<std::string> {
    if (std::this_thread::get_id() == ui) {
      ++on_frame;
      return std::nullopt;
    }
    ++held;
    while (hold) std::this_thread::sleep_for(1ms);
    return std::nullopt;
  };
  const auto profile = [&](const store::Settings& s, std::string_view name) -> const store::LaunchProfile* {
    for (const auto& p : s.profiles)
      if (p.name == name) return &p;
    return nullptr;
  };
  struct Case {
    std::string what;
    actions::Action action;
    std::string_view done;
    std::function<bool(const store::Settings&)> holds;  // the change, in memory and on disk
  };
  const std::vector<Case> cases = {
      {"an agent renamed", actions::AgentPresentation{builder, 1, "Builder", " Mason ", first, first},
       host_text::kPresentationSaved,
       [&](const store::Settings& s) { return kept(s, builder) && kept(s, builder)->name == "Mason"; }},
      {"an agent moved", actions::AgentPresentation{scout, 1, "Scout", "Scout", first, second},
       host_text::kPresentationSaved,
       [&](const store::Settings& s) { return kept(s, scout) && kept(s, scout)->group_id == second; }},
      {"a terminal renamed", actions::Terminal{41, actions::terminal::Metadata{"Shell", "Console", first, first}},
       host_text::kTerminalMetadataSaved,
       [&](const store::Settings& s) { return profile(s, "Console") && !profile(s, "Shell"); }},
      {"a terminal renamed and moved", actions::Terminal{42, actions::terminal::Metadata{"Make", "Maker", first, second}},
       host_text::kTerminalMetadataSaved,
       [&](const store::Settings& s) { return profile(s, "Maker") && profile(s, "Maker")->group == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    on_frame = held = 0;
    hold = true;
    std::vector<DispatchResult> results;
    EXPECT_FALSE(start_host_command(app, w, c.action, [&](DispatchResult r) { results.push_back(std::move(r)); }))
        << "settled before its write";
    EXPECT_EQ(on_frame, 0) << "saved on the frame's thread";
    EXPECT_TRUE(c.holds(app.settings));
    flush_settings_saves(app);
    ASSERT_TRUE(kestrane::testing::eventually([&] { return held > 0; }));
    (void)collect_settings_saves(app);
    EXPECT_TRUE(results.empty()) << "settled while its write is held";
    const std::size_t saved = t.file->saved.size();
    hold = false;
    ASSERT_TRUE(kestrane::testing::eventually([&] {
      (void)collect_settings_saves(app);
      return !results.empty();
    }));
    EXPECT_EQ(results, (std::vector<DispatchResult>{{DispatchKind::Applied, std::string(c.done)}}));
    ASSERT_GT(t.file->saved.size(), saved);
    EXPECT_TRUE(c.holds(t.file->saved.back()));
    EXPECT_EQ(on_frame, 0);
  }
}

// A command that the document's rules refuse, or that would take the file past its 1 MiB,
// is checked before it joins the frame's write and refused alone with its own text, as a
// save at once refuses it; the other commands of the same write are applied and saved.
TEST(HostAdministrationApp, ABadCommandIsRefusedAloneAndTheOthersOfItsWriteAreSaved) {
  struct Case {
    std::string what;
    std::function<actions::Action(const store::Workspace&)> bad;
    DispatchResult refusal;
  };
  const std::vector<Case> cases = {
      {"a room frame the document does not allow",
       [](const store::Workspace& w) {
         return actions::Room{cached_workspace_fingerprint(w), actions::room::Place{w.group_ids[1], {0, 0, 100, 100}}};
       },
       {DispatchKind::Refused, "Invalid room placement"}},
      {"a project folder past the file's limit",
       [](const store::Workspace& w) {
         return actions::WorkspaceSettings{"Huge", std::string(store::kMaxSettingsBytes, 'd'),
                                           cached_workspace_fingerprint(w)};
       },
       {DispatchKind::Refused, "Could not save settings: Workspace settings exceed 1 MiB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostedApp t;
    App& app = *t.h.app;
    // As the real file: a document whose text exceeds its limit is refused.
    t.file->refuse_save = [](const store::Settings& s) -> std::optional<std::string> {
      if (store::settings_to_json_text(s).size() > store::kMaxSettingsBytes) return std::string(store::kSettingsTooLarge);
      return std::nullopt;
    };
    const store::WorkspaceId w = app.settings.workspaces[0].id;
    const store::Workspace before = app.settings.workspaces[0];
    std::map<std::string, DispatchResult> results;
    const auto start = [&](std::string name, actions::Action action) {
      auto now = start_host_command(app, w, action, [&, name](DispatchResult r) { results.emplace(name, std::move(r)); });
      if (now) results.emplace(name, std::move(*now));
    };
    const auto& ws = app.settings.workspaces[0];
    start("rename", actions::Room{cached_workspace_fingerprint(ws), actions::room::Rename{ws.group_ids[0], "Forge"}});
    start("bad", c.bad(ws));
    start("desks", actions::Room{cached_workspace_fingerprint(ws), actions::room::Seats{ws.group_ids[2], 9}});
    flush_settings_saves(app);
    ASSERT_TRUE(kestrane::testing::eventually([&] {
      (void)collect_settings_saves(app);
      return results.size() == 3;
    }));
    EXPECT_EQ(results.at("bad"), c.refusal);
    EXPECT_EQ(results.at("rename"), (DispatchResult{DispatchKind::Applied, std::string(host_text::kRoomsSaved)}));
    EXPECT_EQ(results.at("desks"), (DispatchResult{DispatchKind::Applied, std::string(host_text::kRoomsSaved)}));
    store::Workspace expected = before;
    expected.groups[0] = "Forge";
    expected.seats[2] = 9;
    EXPECT_EQ(app.settings.workspaces[0], expected);
    ASSERT_FALSE(t.file->saved.empty());
    EXPECT_EQ(t.file->saved.back().workspaces[0], expected);
  }
}

// A plan command's file work runs on the plans worker; the receipt completes in a later
// frame with the revision the host wrote.
TEST(HostAdministrationApp, AViewersPlanWriteIsCarriedOutOnThePlansWorkerAndItsReceiptCompleted) {
  HostedApp t;
  App& app = *t.h.app;
  TransportViewer viewer(t);
  const manager::RemoteCommand command =
      viewer.command("plan", actions::Plan{"road", std::nullopt, actions::plan::Write{"# Road\n"}});
  const auto receipt = viewer.send(command);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->outcome, manager::CommandState::Completed);
  EXPECT_EQ(receipt->detail, "Host plan saved at revision " + plans::plan_revision("# Road\n"));
  EXPECT_EQ(slurp(std::filesystem::path(app.settings.workspaces[0].directory) / "plans" / "road.md"), "# Road\n");
  // Sent again, it is answered from its receipt and writes nothing twice.
  const auto again = viewer.send(command);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *receipt);
}

// Membership is the manager's record of the agent in the admitted workspace: an agent the
// window shows at a desk but the manager does not record is no member, for the executor
// as for the ledger's target check.
TEST(HostAdministrationApp, AnAgentWithoutAManagerRecordIsNotAMember) {
  HostedApp t;
  App& app = *t.h.app;
  const store::Workspace& w = app.settings.workspaces[0];
  app.conversations.push_back(testing::idle_conversation("Visitor", 977, 0, 0));
  ASSERT_EQ(manager::find_workspace_agent(manager_runtime(app).snapshot, w.id, 977), nullptr);
  const store::Settings before = app.settings;
  const std::string revision = cached_workspace_fingerprint(w);
  EXPECT_EQ(execute_host_command(app, w.id, actions::AgentSpecialties{977, {store::Specialty::Planner}, revision}),
            (DispatchResult{DispatchKind::Refused, "Selected agent is not in this workspace"}));
  EXPECT_EQ(execute_host_command(app, w.id, actions::AgentPlacement{977, w.group_ids[0], 1, 1, revision}),
            (DispatchResult{DispatchKind::Refused, "Placement target is not in this workspace room"}));
  EXPECT_EQ(app.settings, before);
}

// Every action of the table, given to the executor with tokens the host never published:
// the ones this host carries out are refused by their checks, and those carried out by
// the ledger or the connection host, or without a handler on this host, are refused with
// "Operation does not have an external dispatcher"; none changes anything.
TEST(HostAdministrationApp, EveryActionTheExecutorDoesNotCarryOutIsRefusedAndChangesNothing) {
  HostedApp t;
  App& app = *t.h.app;
  const std::set<std::string> handled = {"AgentSpecialties",   "AgentPlacement",    "Collaboration",   "DeleteWorkspace",
                                         "RegisterConnection", "WorkspaceSettings", "Room",            "ProviderSession",
                                         "ProviderSetting",    "AgentControl",      "Approval",        "TemplateFromAgent",
                                         "StartTerminal",      "Terminal",          "ForgetTerminalProfile",
                                         "StartAgent",         "ResumeHistory",     "SavedAgent",      "AgentStartup",
                                         "AgentPresentation",  "RetireAgent",       "EnableQueuedWork", "SwitchAccount",
                                         "AccountPolicy"};
  std::ifstream in(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/actions/all.compact.jsonl");
  std::string line;
  std::size_t seen = 0;
  while (std::getline(in, line)) {
    auto action = actions::read_action_json(line);
    ASSERT_TRUE(action) << line;
    const std::string name(actions::action_name(*action));
    SCOPED_TRACE(name);
    ++seen;
    const store::Settings before = app.settings;
    const manager::ManagerSnapshot records = manager_runtime(app).snapshot;
    const DispatchResult r = execute_host_command(app, app.settings.workspaces[0].id, *action);
    EXPECT_EQ(r.kind, DispatchKind::Refused) << r.text;
    if (!handled.contains(name)) EXPECT_EQ(r.text, "Operation does not have an external dispatcher");
    else EXPECT_NE(r.text, "Operation does not have an external dispatcher");
    EXPECT_EQ(app.settings, before);
    EXPECT_EQ(manager_runtime(app).snapshot, records);
  }
  EXPECT_EQ(seen, 37u);
}

TEST(HostAdministrationApp, RoomsAndTheWorkspaceRegistrationAreCreatedAndDeletedThroughTheSettingsLayer) {
  HostedApp t;
  App& app = *t.h.app;
  const store::WorkspaceId ws = app.settings.workspaces[0].id;
  auto revision = [&] { return cached_workspace_fingerprint(app.settings.workspaces[0]); };
  auto room = [&](actions::RoomAction a) { return execute_host_command(app, ws, actions::Room{revision(), std::move(a)}); };

  EXPECT_EQ(room(actions::room::Create{"Lab"}), (DispatchResult{DispatchKind::Applied, "Host room created"}));
  // Each change saves a new document: the workspace is looked up afresh after each.
  auto rooms = [&] { return app.settings.workspaces[0].group_ids; };
  ASSERT_EQ(app.settings.workspaces[0].groups.back(), "Lab");
  const store::GroupId lab = rooms().back();
  // A stopped terminal still holds its desk.
  app.terminals.push_back(std::make_unique<testing::FakeTerminal>("Shell", 0, false, rooms().size() - 1));
  EXPECT_EQ(room(actions::room::Delete{lab}),
            (DispatchResult{DispatchKind::Refused, "Move or stop occupied and reserved agents before deleting the room"}));
  app.terminals.clear();
  EXPECT_EQ(room(actions::room::Delete{lab}), (DispatchResult{DispatchKind::Applied, "Host room deleted"}));
  EXPECT_EQ(std::ranges::count(rooms(), lab), 0);
  EXPECT_EQ(room(actions::room::Delete{lab}), (DispatchResult{DispatchKind::Refused, "Room no longer exists"}));
  EXPECT_EQ(t.file->saved.back(), app.settings);

  // The registration goes while another workspace remains.
  ASSERT_TRUE(create_workspace(app.settings, app_storage(app), "Other", "/work/other"));
  EXPECT_EQ(execute_host_command(app, ws, actions::DeleteWorkspace{revision()}),
            (DispatchResult{DispatchKind::Applied, "Host removed the workspace registration; its files remain on disk"}));
  for (const auto& left : app.settings.workspaces) EXPECT_NE(left.id, ws);
  EXPECT_EQ(execute_host_command(app, ws, actions::DeleteWorkspace{std::string(64, 'a')}),
            (DispatchResult{DispatchKind::Refused, "Workspace no longer exists"}));
}

}  // namespace
}  // namespace kestrane::app
