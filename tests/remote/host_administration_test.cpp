// Host administration frame by frame: the viewers' requests through the host request
// queue, a host whose executor, connection host and documents the test sees, and the
// manager runtime against the real writer (each frame followed by the writer's
// acknowledgement, so the save gate is idle again, unless a case keeps it busy). The
// frame's clock is the test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "manager/live_runtime.h"
#include "remote/host_administration.h"
#include "support/save_failure.h"
#include "sync/ledger_fixture.h"

namespace kestrane::remote {
namespace {

using namespace manager;
using namespace manager::testing;
using sync::ExternalResult;
using sync::ExternalResultKind;
using sync::testing::command;
using sync::testing::viewer;
using kestrane::testing::fail_next_save;

struct Session final : sync::SessionHandle {
  std::atomic<bool> live{true};
  bool admitted() const override { return live; }
};

class FakeHost final : public AdministeredHost {
 public:
  explicit FakeHost(ManagerRuntime& rt) : rt_(rt) {}
  ManagerRuntime& manager() override { return rt_; }
  bool remote_administration() const override { return administration; }
  HostDispatch execute(WorkspaceId workspace, const actions::Action& action, const std::string& key) override {
    executed.push_back(action);
    if (on_execute) on_execute();
    EXPECT_EQ(workspace, kWorkspace);
    if (defer_execution) {
      deferred.push_back(key);
      return Dispatched{};
    }
    return result;
  }
  ConnectionDispatch dispatch_connection(WorkspaceId, const actions::Connection&, const std::string& key) override {
    dispatched.push_back(key);
    if (connection_result) return *connection_result;
    return Dispatched{};
  }
  sync::Result<std::string> encode_document(const sync::RemoteAuthority&, const sync::Document&) override {
    if (clock) *clock += encode_cost;
    ++encoded;
    return std::string(R"({"rooms":[]})");
  }
  sync::reply::SyncSample serve_sample(const sync::RemoteAuthority&, const sync::request::Sample&,
                                       std::uint64_t) override {
    ++samples;
    return {sync::reply::Unchanged{}};
  }

  bool administration = true;
  ExternalResult result{ExternalResultKind::Applied, "Host terminal stopped"};
  std::optional<ExternalResult> connection_result;
  bool defer_execution = false;  // the executor hands its work to a worker
  std::vector<std::string> deferred;
  std::vector<actions::Action> executed;
  std::function<void()> on_execute;  // at the moment the host carries an action out
  std::vector<std::string> dispatched;
  int samples = 0;
  int encoded = 0;
  // The frame's clock, turned by each document encoded.
  std::chrono::steady_clock::time_point* clock = nullptr;
  std::chrono::microseconds encode_cost{0};

 private:
  ManagerRuntime& rt_;
};

// A request as the host server hands it over, with the receiving end of its reply.
struct Sent {
  sync::ReplyReceiver receiver;
  std::optional<sync::Reply> reply;
  bool answered() {
    if (reply) return true;
    if (auto taken = receiver.take()) {
      EXPECT_TRUE(taken->has_value()) << "the request was dropped unanswered";
      reply = std::move(*taken);
    }
    return reply.has_value();
  }
};

struct Host : LiveRuntime {
  // The frame's budget runs on a clock of the test's own: only the work the fake host
  // says it did spends it, so a loaded machine never splits a frame of these tests.
  Host() : LiveRuntime("kestrane-host-run", seed()), host(rt) {
    state.steady_now = [this] { return steady; };
    host.clock = &steady;
  }
  static ManagerSnapshot seed() {
    ManagerSnapshot s = standard_workspace();
    agent(s, kWorker).generation = 1;
    return s;
  }

  std::shared_ptr<Sent> send(sync::ClientControl control, sync::RemoteAuthority authority = viewer()) {
    auto [sender, receiver] = sync::make_reply_slot([] {});
    auto sent = std::make_shared<Sent>();
    sent->receiver = std::move(receiver);
    sync::HostRequest request{std::move(control), std::move(authority), nullptr, session, std::move(sender)};
    EXPECT_EQ(queue->try_send(std::move(request)), platform::SendResult::Sent);
    return sent;
  }
  std::shared_ptr<Sent> command(const RemoteCommand& c, sync::RemoteAuthority authority = viewer()) {
    return send(sync::control::Command{c}, std::move(authority));
  }

  // One frame, then the writer's acknowledgement of what it saved.
  bool frame() {
    const bool waiting = run_host_administration(state, host, *queue, clock_ms);
    EXPECT_TRUE(settle());
    return waiting;
  }
  // Frames until the request is answered; the number of the frame that answered it.
  int frames_until_answered(Sent& sent, int limit = 10) {
    for (int n = 1; n <= limit; ++n) {
      frame();
      if (sent.answered()) return n;
    }
    return 0;
  }
  const Receipt* receipt(const std::string& id) const {
    return sync::find_receipt(rt.snapshot.remote_commands, viewer(), id);
  }

  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<sync::HostRequestQueue> queue = sync::make_host_request_queue();
  HostAdministration state;
  FakeHost host;
  std::uint64_t clock_ms = kNow;
  std::chrono::steady_clock::time_point steady{};
};

RemoteCommand stop_terminal(std::string rest) {
  return command(std::move(rest), R"({"operation":"terminal","terminal":4,"action":{"action":"stop"}})");
}
// An action of the manager state, carried out by the ledger itself.
// `shift` moves every role revision away from the one the host holds.
RemoteCommand pause(std::string rest, const ManagerSnapshot& s, std::uint64_t shift = 0) {
  std::string roles;
  for (const auto& m : s.managers)
    if (scope_workspace(m.scope) == kWorkspace)
      roles += (roles.empty() ? "[" : ",[") + std::to_string(m.agent_id) + "," +
               std::to_string(m.role_revision + shift) + "]";
  return command(std::move(rest), R"({"operation":"pause_workspace","roles":[)" + roles + "]}");
}
RemoteCommand disconnect(std::string rest) {
  return command(std::move(rest),
                 R"({"operation":"connection","connection":"c1","expected_revision":"conn","action":{"action":"disconnect"}})");
}

sync::reply::CommandReceipt receipt_reply(const Sent& sent) {
  const auto* r = std::get_if<sync::reply::CommandReceipt>(&*sent.reply);
  EXPECT_NE(r, nullptr);
  return r ? *r : sync::reply::CommandReceipt{};
}
std::string refusal(const Sent& sent) {
  if (const auto* r = std::get_if<sync::reply::CommandRefused>(&*sent.reply)) return r->detail;
  if (const auto* r = std::get_if<sync::reply::DocumentRefused>(&*sent.reply)) return "document: " + r->detail;
  if (const auto* r = std::get_if<sync::reply::SyncSample>(&*sent.reply))
    if (const auto* refused = std::get_if<sync::reply::Refused>(&r->outcome)) return "sample: " + refused->text;
  ADD_FAILURE() << "not a refusal";
  return {};
}

TEST(HostAdministrationRun, AHostCommandIsAnsweredInTheFourthFrameAndAManagerActionInTheThird) {
  Host h;
  auto typed = h.command(stop_terminal("t"));
  const RemoteCommand paused = pause("m", h.rt.snapshot);
  auto said = h.command(paused);
  EXPECT_TRUE(h.frame());  // both registered
  ASSERT_NE(h.receipt(stop_terminal("t").id), nullptr);
  EXPECT_EQ(h.receipt(stop_terminal("t").id)->outcome, CommandState::Accepted);
  EXPECT_FALSE(typed->answered());
  EXPECT_TRUE(h.frame());  // started: the pause is applied in the manager state, the other executing
  EXPECT_EQ(h.receipt(stop_terminal("t").id)->outcome, CommandState::Executing);
  EXPECT_TRUE(h.host.executed.empty());
  EXPECT_TRUE(h.frame());  // the pause answered; the other carried out and recorded
  ASSERT_TRUE(said->answered());
  EXPECT_EQ(receipt_reply(*said), (sync::reply::CommandReceipt{paused.id, CommandState::Completed,
                                                                "Workspace manager dispatch paused"}));
  EXPECT_EQ(h.host.executed.size(), 1u);
  EXPECT_FALSE(typed->answered());
  EXPECT_FALSE(h.frame());  // answered, nothing waits
  ASSERT_TRUE(typed->answered());
  EXPECT_EQ(receipt_reply(*typed), (sync::reply::CommandReceipt{stop_terminal("t").id, CommandState::Completed,
                                                                 "Host terminal stopped"}));

  // Sent again, and asked about: answered from the receipt, carried out no second time.
  auto again = h.command(stop_terminal("t"));
  auto asked = h.send(sync::control::ReceiptQuery{stop_terminal("t").id});
  EXPECT_EQ(h.frames_until_answered(*again), 1);
  ASSERT_TRUE(asked->answered());
  EXPECT_EQ(receipt_reply(*again), receipt_reply(*typed));
  EXPECT_EQ(receipt_reply(*asked), receipt_reply(*typed));
  EXPECT_EQ(h.host.executed.size(), 1u);

  // The same id with another payload, whatever the receipt's state.
  RemoteCommand changed = stop_terminal("t");
  std::get<actions::Terminal>(changed.action).terminal = 5;
  auto other = h.command(changed);
  auto other_message = h.command(pause("m", h.rt.snapshot, 1));
  EXPECT_EQ(h.frames_until_answered(*other), 1);
  ASSERT_TRUE(other_message->answered());
  EXPECT_EQ(refusal(*other), admin_text::kOtherPayload);
  EXPECT_EQ(refusal(*other_message), admin_text::kOtherPayload);
  EXPECT_EQ(h.host.executed.size(), 1u);
}

TEST(HostAdministrationRun, AnExecutingCommandWhoseAuthorityEndsIsSettledBeforeItIsRefused) {
  Host h;
  sync::RemoteAuthority brief = viewer();
  brief.expires_at_ms = kNow + 2;
  auto typed = h.command(stop_terminal("t"), brief);
  h.frame();
  h.clock_ms = kNow + 1;
  h.frame();
  ASSERT_EQ(h.receipt(stop_terminal("t").id)->outcome, CommandState::Executing);
  h.clock_ms = kNow + 2;  // the authority has ended before the host carried it out
  EXPECT_TRUE(h.frame());
  EXPECT_FALSE(typed->answered());
  EXPECT_EQ(h.receipt(stop_terminal("t").id)->outcome, CommandState::Refused);
  EXPECT_EQ(h.receipt(stop_terminal("t").id)->detail, admin_text::kExpiredBeforeDispatch);
  EXPECT_EQ(h.frames_until_answered(*typed), 1);
  EXPECT_EQ(refusal(*typed), admin_text::kExpiredCommand);
  EXPECT_TRUE(h.host.executed.empty());
  EXPECT_TRUE(h.state.dispatch_results.empty());
}

TEST(HostAdministrationRun, AReceiptQueryCarriesOutOnlyARetainedCommand) {
  struct Case {
    const char* name;
    RemoteCommand command;
    std::size_t executed;
    sync::reply::CommandReceipt answer;
  };
  const RemoteCommand input =
      command("i", R"({"operation":"terminal","terminal":4,"action":{"action":"input","bytes":[104,105,13]}})");
  const Case cases[] = {
      {"typed input", input, 0, {input.id, CommandState::Refused, std::string(admin_text::kNotRetained)}},
      {"stop", stop_terminal("s"), 1, {stop_terminal("s").id, CommandState::Completed, "Host terminal stopped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host h;
    auto sent = h.command(c.command);
    h.frame();
    h.frame();
    ASSERT_EQ(h.receipt(c.command.id)->outcome, CommandState::Executing);
    // The viewer's connection went away with the command; it asks about it after
    // reconnecting.
    h.state.pending.clear();
    auto asked = h.send(sync::control::ReceiptQuery{c.command.id});
    EXPECT_EQ(h.frames_until_answered(*asked), 2);
    EXPECT_EQ(receipt_reply(*asked), c.answer);
    EXPECT_EQ(h.host.executed.size(), c.executed);
  }
}

TEST(HostAdministrationRun, ExpiredRequestsAreAnsweredByKind) {
  Host h;
  const sync::Document workspace = sync::Document{sync::doc::Workspace{}};
  auto read = h.send(sync::control::Read{"r1", sync::PageRequest{workspace, std::nullopt, 0, 4096}});
  auto sample = h.send(sync::control::Sync{"s1", sync::request::Sample{std::nullopt, workspace, std::nullopt, false}});
  auto query = h.send(sync::control::ReceiptQuery{stop_terminal("x").id});
  auto sent = h.command(stop_terminal("y"));
  h.session->live = false;
  EXPECT_FALSE(h.frame());
  for (auto* s : {read.get(), sample.get(), query.get(), sent.get()}) ASSERT_TRUE(s->answered());
  EXPECT_EQ(refusal(*read), "document: " + std::string(admin_text::kExpired));  // mended: a read is refused as a read
  EXPECT_EQ(refusal(*sample), "sample: " + std::string(admin_text::kExpired));
  EXPECT_EQ(refusal(*query), admin_text::kExpiredCommand);
  EXPECT_EQ(refusal(*sent), admin_text::kExpiredCommand);
  EXPECT_TRUE(h.rt.snapshot.remote_commands.empty());
  EXPECT_EQ(h.host.samples, 0);
}

TEST(HostAdministrationRun, WhileACommitIsInFlightReadsAndSamplesAreStillAnswered) {
  Host h;
  // A commit handed to the writer and not yet acknowledged: the save gate stays closed
  // until the next frame's step takes the acknowledgement.
  note_live_change(h.rt);
  h.step();
  ASSERT_TRUE(h.rt.pending_commit);
  std::vector<std::shared_ptr<Sent>> commands;
  for (int i = 0; i < 40; ++i) commands.push_back(h.command(stop_terminal("c" + std::to_string(i))));
  const sync::Document workspace = sync::Document{sync::doc::Workspace{}};
  auto read = h.send(sync::control::Read{"r1", sync::PageRequest{workspace, std::nullopt, 0, 4096}});
  auto first = h.send(sync::control::Sync{"s1", sync::request::Sample{std::nullopt, workspace, std::nullopt, false}});
  auto second = h.send(sync::control::Sync{"s2", sync::request::Sample{std::nullopt, workspace, std::nullopt, false}});
  EXPECT_TRUE(run_host_administration(h.state, h.host, *h.queue, h.clock_ms));
  EXPECT_EQ(h.state.pending.size(), 32u);  // 32 taken per frame; the rest wait in the queue
  EXPECT_FALSE(read->answered());
  EXPECT_TRUE(run_host_administration(h.state, h.host, *h.queue, h.clock_ms));
  ASSERT_TRUE(read->answered());  // mended: intake goes on while commands wait
  EXPECT_TRUE(std::holds_alternative<sync::reply::DocumentPage>(*read->reply));
  EXPECT_TRUE(first->answered());
  EXPECT_FALSE(second->answered());  // one sample per frame
  EXPECT_TRUE(run_host_administration(h.state, h.host, *h.queue, h.clock_ms));
  EXPECT_TRUE(second->answered());
  EXPECT_EQ(h.host.samples, 2);
  for (auto& c : commands) EXPECT_FALSE(c->answered());
  EXPECT_EQ(h.state.pending.size(), 40u);
  EXPECT_TRUE(h.rt.snapshot.remote_commands.empty());
  // Once the commit is acknowledged, every command goes on.
  for (auto& c : commands) EXPECT_GT(h.frames_until_answered(*c), 0);
  EXPECT_EQ(h.host.executed.size(), 40u);
}

TEST(HostAdministrationRun, AFrameLeavesWhatItsBudgetCannotTakeToTheNextInOrder) {
  Host h;
  h.state.frame_budget = std::chrono::microseconds(750);
  h.host.encode_cost = std::chrono::microseconds(300);  // the budget holds two reads and ends in the third
  const sync::Document workspace = sync::Document{sync::doc::Workspace{}};
  const auto read = [&](int i) {
    return h.send(sync::control::Read{"r" + std::to_string(i), sync::PageRequest{workspace, std::nullopt, 0, 4096}});
  };
  std::vector<std::shared_ptr<Sent>> reads;
  for (int i = 0; i < 6; ++i) reads.push_back(read(i));
  auto typed = h.command(stop_terminal("t"));
  EXPECT_TRUE(run_host_administration(h.state, h.host, *h.queue, h.clock_ms));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(reads[i]->answered(), i < 3) << i;
  EXPECT_EQ(h.receipt(stop_terminal("t").id), nullptr);  // not looked at yet
  EXPECT_EQ(h.state.pending.size(), 4u);
  EXPECT_EQ(h.state.deferred, 4u);

  // What was left takes the place of new requests: 28 of these 40 are taken.
  for (int i = 6; i < 46; ++i) reads.push_back(read(i));
  h.host.encode_cost = std::chrono::microseconds(0);
  EXPECT_TRUE(run_host_administration(h.state, h.host, *h.queue, h.clock_ms));
  for (int i = 0; i < 34; ++i) EXPECT_TRUE(reads[i]->answered()) << i;
  for (int i = 34; i < 46; ++i) EXPECT_FALSE(reads[i]->answered()) << i;
  ASSERT_NE(h.receipt(stop_terminal("t").id), nullptr);  // registered, in its turn
  EXPECT_EQ(h.state.deferred, 0u);

  // However dear a request, each frame takes at least one.
  h.host.encode_cost = std::chrono::milliseconds(5);
  const int before = h.host.encoded;
  (void)run_host_administration(h.state, h.host, *h.queue, h.clock_ms);
  EXPECT_EQ(h.host.encoded, before + 1);
  h.host.encode_cost = std::chrono::microseconds(0);
  EXPECT_GT(h.frames_until_answered(*typed), 0);
  for (auto& r : reads) EXPECT_TRUE(r->answered());
  EXPECT_EQ(receipt_reply(*typed).outcome, CommandState::Completed);
}

// Reads and samples are served between the window's frames; a command tells the window
// to draw, since it changes what the host shows.
TEST(HostAdministrationRun, OnlyATakenCommandCountsAsAChange) {
  Host h;
  const sync::Document workspace = sync::Document{sync::doc::Workspace{}};
  bool changed = false;
  EXPECT_FALSE(run_host_administration(h.state, h.host, *h.queue, h.clock_ms, &changed));
  EXPECT_FALSE(changed);  // nothing came
  auto read = h.send(sync::control::Read{"r1", sync::PageRequest{workspace, std::nullopt, 0, 4096}});
  auto sample = h.send(sync::control::Sync{"s1", sync::request::Sample{std::nullopt, workspace, std::nullopt, false}});
  EXPECT_FALSE(run_host_administration(h.state, h.host, *h.queue, h.clock_ms, &changed));
  EXPECT_TRUE(read->answered());
  EXPECT_TRUE(sample->answered());
  EXPECT_FALSE(changed);
  auto command = h.command(stop_terminal("c1"));
  (void)run_host_administration(h.state, h.host, *h.queue, h.clock_ms, &changed);
  EXPECT_TRUE(changed);
}

TEST(HostAdministrationRun, AConnectionOperationWaitsForTheConnectionHost) {
  {
    Host h;
    auto sent = h.command(disconnect("d"));
    h.frame();
    h.frame();
    EXPECT_TRUE(h.frame());  // handed to the connection host
    ASSERT_EQ(h.host.dispatched.size(), 1u);
    EXPECT_TRUE(h.state.external_dispatches.contains(h.host.dispatched[0]));
    // The viewer's session ends while it runs: the request waits for the result.
    h.session->live = false;
    EXPECT_TRUE(h.frame());
    EXPECT_TRUE(h.frame());
    EXPECT_FALSE(sent->answered());
    settle_external_dispatch(h.state, h.host.dispatched[0],
                             {ExternalResultKind::Applied, "Host application owner operation completed"});
    EXPECT_TRUE(h.frame());  // recorded
    EXPECT_EQ(h.receipt(disconnect("d").id)->outcome, CommandState::Completed);
    EXPECT_EQ(h.frames_until_answered(*sent), 1);
    EXPECT_EQ(refusal(*sent), admin_text::kExpiredCommand);
    EXPECT_TRUE(h.host.executed.empty());
  }
  struct Case {
    const char* name;
    bool administration;
    std::optional<ExternalResult> result;
    std::string detail;
  };
  const Case cases[] = {
      {"administration off", false, std::nullopt, std::string(admin_text::kAdministrationOff)},
      {"stale registration", true, ExternalResult{ExternalResultKind::Refused, "Connection registration changed; refresh before acting"},
       "Connection registration changed; refresh before acting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host h;
    auto sent = h.command(disconnect("d"));
    h.frame();  // registered
    h.frame();  // started, with administration on
    h.host.administration = c.administration;
    h.host.connection_result = c.result;
    EXPECT_EQ(h.frames_until_answered(*sent), 2);
    EXPECT_EQ(receipt_reply(*sent), (sync::reply::CommandReceipt{disconnect("d").id, CommandState::Refused, c.detail}));
    EXPECT_TRUE(h.state.external_dispatches.empty());
    EXPECT_TRUE(h.state.dispatch_results.empty());
  }
}

// A host command whose work goes on in a worker (plan file work) is carried out once: the
// receipt stays executing, a repeat and a receipt query wait, until the worker's result is
// recorded and answered.
TEST(HostAdministrationRun, AHostCommandHandedToAWorkerIsAnsweredWhenItsResultComes) {
  Host h;
  h.host.defer_execution = true;
  auto sent = h.command(stop_terminal("w"));
  h.frame();
  h.frame();
  EXPECT_TRUE(h.frame());  // carried out: handed to the worker
  ASSERT_EQ(h.host.deferred.size(), 1u);
  EXPECT_TRUE(h.state.external_dispatches.contains(h.host.deferred[0]));
  auto again = h.command(stop_terminal("w"));
  auto asked = h.send(sync::control::ReceiptQuery{stop_terminal("w").id});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(h.frame());
  EXPECT_FALSE(sent->answered());
  EXPECT_FALSE(again->answered());
  EXPECT_FALSE(asked->answered());
  EXPECT_EQ(h.receipt(stop_terminal("w").id)->outcome, CommandState::Executing);
  EXPECT_EQ(h.host.executed.size(), 1u);
  settle_external_dispatch(h.state, h.host.deferred[0], {ExternalResultKind::Uncertain, "Plan metadata missing"});
  EXPECT_EQ(h.frames_until_answered(*sent), 2);
  for (auto* each : {sent.get(), again.get(), asked.get()}) {
    ASSERT_TRUE(each->answered());
    EXPECT_EQ(receipt_reply(*each),
              (sync::reply::CommandReceipt{stop_terminal("w").id, CommandState::Uncertain, "Plan metadata missing"}));
  }
  EXPECT_EQ(h.host.executed.size(), 1u);
  EXPECT_TRUE(h.state.external_dispatches.empty());
  EXPECT_TRUE(h.state.dispatch_results.empty());
}

// A command that waits many frames for its worker is digested once, on its first look:
// the waiting request keeps its digest, and every later frame compares that one (a
// tampered copy shows it is not taken again).
TEST(HostAdministrationRun, AWaitingCommandIsDigestedOncePerRequest) {
  Host h;
  h.host.defer_execution = true;
  const RemoteCommand c = stop_terminal("d");
  auto sent = h.command(c);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(h.frame());
  ASSERT_EQ(h.state.pending.size(), 1u);
  ASSERT_TRUE(h.state.pending.front().command_digest.has_value());
  EXPECT_EQ(*h.state.pending.front().command_digest, sync::command_digest(c).value());
  EXPECT_EQ(*h.state.pending.front().command_digest, h.receipt(c.id)->digest);
  EXPECT_FALSE(sent->answered());
  h.state.pending.front().command_digest = std::string(64, '0');
  EXPECT_EQ(h.frames_until_answered(*sent), 1);
  EXPECT_EQ(refusal(*sent), admin_text::kOtherPayload);
}

TEST(HostAdministrationRun, RefusalsOfTheLedgerAndUnknownReceiptsAreAnsweredAtOnce) {
  Host h;
  RemoteCommand elsewhere = stop_terminal("w");
  elsewhere.workspace = "other-ws";
  auto refused_command = h.command(elsewhere);
  auto unknown = h.send(sync::control::ReceiptQuery{stop_terminal("u").id});
  EXPECT_FALSE(h.frame());
  ASSERT_TRUE(refused_command->answered());
  ASSERT_TRUE(unknown->answered());
  EXPECT_EQ(refusal(*refused_command), "Remote target or incarnation changed");
  EXPECT_EQ(refusal(*unknown), admin_text::kNoReceipt);
  // Host administration turned off before the command was carried out.
  auto sent = h.command(stop_terminal("t"));
  h.frame();
  h.frame();
  h.host.administration = false;
  EXPECT_EQ(h.frames_until_answered(*sent), 2);
  EXPECT_EQ(receipt_reply(*sent).detail, admin_text::kAdministrationTurnedOff);
  EXPECT_TRUE(h.host.executed.empty());
}

// A host whose manager storage is blocked (a failed save, or a start that kept the state
// file or could not save) cannot change its ledger again in this run. A command or receipt
// query that needs it is refused in the first frame with the gate's refusal, nothing is
// carried out, and a final receipt in memory is still answered as it stands.
TEST(HostAdministrationRun, AHostWhoseManagerIsBlockedRefusesCommandsAndQueriesAtOnce) {
  enum class Block { SaveFailed, StatePreserved, SettingsNeedRepair };
  struct Case {
    const char* name;
    Block block;
    std::string_view error_prefix;
    bool receipts_kept;  // the receipts saved before the block are in memory
  };
  const Case cases[] = {
      {"a save failed", Block::SaveFailed, kSaveFailedPrefix, true},
      {"started with a damaged state file", Block::StatePreserved, kPreservedPrefix, false},
      {"started with settings to repair", Block::SettingsNeedRepair, kSavingDisabled, true},
  };
  const std::string gate(kGateRefusal);
  const RemoteCommand done = stop_terminal("f"), executing = stop_terminal("a"), accepted = stop_terminal("b");
  // Each case in its own call, so that a case that fails leaves the others to run.
  const auto run = [&](const Case& c) {
    Host h;
    // Saved before the block: one completed, one executing and one accepted receipt (their
    // viewers' connections went away before the host went on).
    auto finished = h.command(done);
    ASSERT_GT(h.frames_until_answered(*finished), 0);
    auto started = h.command(executing);
    h.frame();
    h.frame();
    h.state.pending.clear();
    auto registered = h.command(accepted);
    h.frame();
    h.state.pending.clear();
    ASSERT_EQ(h.receipt(executing.id)->outcome, CommandState::Executing);
    ASSERT_EQ(h.receipt(accepted.id)->outcome, CommandState::Accepted);

    std::shared_ptr<Sent> before_block;  // a command that was waiting when the block came
    const std::filesystem::path& state_file = h.LiveRuntime::state;
    if (c.block == Block::SaveFailed) {
      fail_next_save(state_file);
      before_block = h.command(stop_terminal("n"));
      EXPECT_TRUE(run_host_administration(h.state, h.host, *h.queue, h.clock_ms));  // registered
      h.step();  // handed to the writer
      ASSERT_TRUE(h.rt.pending_commit);
      EXPECT_TRUE(run_host_administration(h.state, h.host, *h.queue, h.clock_ms));
      EXPECT_FALSE(before_block->answered());  // a commit in flight: the command waits
      ASSERT_TRUE(h.settle());
    } else {
      if (c.block == Block::StatePreserved) {
        std::ofstream(state_file, std::ios::trunc) << "{ damaged";
      }
      ManagerStateLoad load;
      load.path = state_file;
      load.settings_loaded = c.block != Block::SettingsNeedRepair;
      load.now_ms = kNow;
      load.ledger_check = sync::validate_remote_command_ledger;
      h.rt = load_manager_state(load);
    }
    ASSERT_TRUE(h.rt.storage_error.starts_with(c.error_prefix)) << h.rt.storage_error;
    const auto ledger = h.rt.snapshot.remote_commands;

    auto fresh = h.command(stop_terminal("c"));
    auto repeated = h.command(accepted);
    auto asked_accepted = h.send(sync::control::ReceiptQuery{accepted.id});
    auto asked_unknown = h.send(sync::control::ReceiptQuery{stop_terminal("u").id});
    auto asked_executing = h.send(sync::control::ReceiptQuery{executing.id});
    auto asked_done = h.send(sync::control::ReceiptQuery{done.id});
    EXPECT_FALSE(h.frame());  // all answered in the first frame, nothing waits
    for (auto* s : {fresh.get(), repeated.get(), asked_accepted.get(), asked_unknown.get(), asked_executing.get(),
                    asked_done.get()})
      ASSERT_TRUE(s->answered());
    if (before_block) {
      ASSERT_TRUE(before_block->answered());
      EXPECT_EQ(refusal(*before_block), gate);
    }
    EXPECT_EQ(refusal(*fresh), gate);
    EXPECT_EQ(refusal(*repeated), gate);
    EXPECT_EQ(refusal(*asked_accepted), gate);
    EXPECT_EQ(refusal(*asked_unknown), gate);
    if (c.block == Block::SettingsNeedRepair) {
      // The start settled what was executing: a final receipt, answered as it stands.
      EXPECT_EQ(receipt_reply(*asked_executing).outcome, CommandState::Uncertain);
    } else {
      EXPECT_EQ(refusal(*asked_executing), gate);
    }
    if (c.receipts_kept) {
      EXPECT_EQ(receipt_reply(*asked_done),
                (sync::reply::CommandReceipt{done.id, CommandState::Completed, "Host terminal stopped"}));
    } else {
      EXPECT_EQ(refusal(*asked_done), gate);
    }
    EXPECT_EQ(h.host.executed.size(), 1u);  // only the command finished before the block
    EXPECT_EQ(h.rt.snapshot.remote_commands, ledger);

    // A request whose authority has ended, about a receipt left executing, is answered on
    // the expired path at once: the receipt cannot be settled on this host now.
    if (c.block == Block::SaveFailed) {
      sync::RemoteAuthority ended = viewer();
      ended.expires_at_ms = h.clock_ms;
      auto late = h.send(sync::control::ReceiptQuery{executing.id}, ended);
      EXPECT_FALSE(h.frame());
      ASSERT_TRUE(late->answered());
      EXPECT_EQ(refusal(*late), admin_text::kExpiredCommand);
      EXPECT_EQ(h.receipt(executing.id)->outcome, CommandState::Executing);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// A host whose manager cannot record the result of an action that has run (its record's
// save failed, so memory is again what the disk holds: the receipt executing) answers that
// it ran and its result could not be recorded, uncertain, on the live path and on the
// expired one, and carries it out no second time however often it is asked. An action
// refused before it ran changed nothing and is still refused, for its own reason.
TEST(HostAdministrationRun, AnActionThatRanOnAHostThatCannotRecordItIsAnsweredUncertainNotRefused) {
  struct Case {
    const char* name;
    bool in_worker;       // its work goes on in a worker, which reports after the block
    bool administration;  // host administration still on when it is carried out
    bool authority_ends;  // the viewer's authority has ended by the time it is answered
    std::optional<std::string> executor_refusal;  // the executor's own refusal
    std::optional<std::string> refusal;           // none: answered uncertain
    std::size_t executed;
  };
  const std::string refused_stop = "Terminal changed; refresh before stopping it";
  const Case cases[] = {
      {"carried out on the host", false, true, false, std::nullopt, std::nullopt, 1},
      {"carried out by a worker that reports after the block", true, true, false, std::nullopt, std::nullopt, 1},
      {"carried out, and the viewer's authority ended since", false, true, true, std::nullopt, std::nullopt, 1},
      {"refused before it ran", false, false, false, std::nullopt, std::string(admin_text::kAdministrationTurnedOff),
       0},
      {"refused by the executor", false, true, false, refused_stop, refused_stop, 1},
      {"refused before it ran, and the viewer's authority ended since", false, false, true, std::nullopt,
       std::string(admin_text::kExpiredCommand), 0},
  };
  const auto run = [&](const Case& c) {
    Host h;
    h.host.defer_execution = c.in_worker;
    if (c.executor_refusal) h.host.result = {ExternalResultKind::Refused, *c.executor_refusal};
    sync::RemoteAuthority authority = viewer();
    if (c.authority_ends) authority.expires_at_ms = kNow + 10;
    const RemoteCommand stop = stop_terminal("r");
    auto sent = h.command(stop, authority);
    h.frame();  // registered
    h.frame();  // started
    ASSERT_EQ(h.receipt(stop.id)->outcome, CommandState::Executing);
    h.host.administration = c.administration;
    fail_next_save(h.LiveRuntime::state);
    h.frame();  // carried out (or handed to the worker); a result is recorded, and its save fails
    if (c.in_worker) {
      ASSERT_EQ(h.host.deferred.size(), 1u);
      // Another change's save fails while the worker runs; then the worker reports.
      note_live_change(h.rt);
      ASSERT_TRUE(h.settle());
      settle_external_dispatch(h.state, h.host.deferred[0], {ExternalResultKind::Applied, "Host plan saved"});
    }
    ASSERT_TRUE(h.rt.storage_error.starts_with(kSaveFailedPrefix)) << h.rt.storage_error;
    ASSERT_EQ(h.receipt(stop.id)->outcome, CommandState::Executing);
    if (c.authority_ends) h.clock_ms = kNow + 10;
    const auto expect_answer = [&](const Sent& answered) {
      if (c.refusal) {
        EXPECT_EQ(refusal(answered), *c.refusal);
      } else {
        const auto* r = std::get_if<sync::reply::CommandReceipt>(&*answered.reply);
        ASSERT_NE(r, nullptr) << "refused: " << refusal(answered);
        EXPECT_EQ(r->id, stop.id);
        EXPECT_EQ(r->outcome, CommandState::Uncertain);
        EXPECT_EQ(r->detail, admin_text::kRanUnrecorded);
      }
    };
    EXPECT_EQ(h.frames_until_answered(*sent), 1);
    expect_answer(*sent);
    // Asked again and sent again: the same answer, and nothing runs a second time.
    auto asked = h.send(sync::control::ReceiptQuery{stop.id}, authority);
    auto again = h.command(stop, authority);
    EXPECT_EQ(h.frames_until_answered(*asked), 1);
    ASSERT_TRUE(again->answered());
    expect_answer(*asked);
    expect_answer(*again);
    EXPECT_EQ(h.host.executed.size(), c.executed);
    EXPECT_EQ(h.receipt(stop.id)->outcome, CommandState::Executing);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// A final receipt is answered only once the save that holds it is on disk, whether the
// ledger made it final when the command started (an action of the manager state, or a
// refused start) or the host carried it out and its result was recorded. While that save
// is on its way the request waits. A save that fails takes memory back to what the disk
// holds, and the answer is what is then true: a change of the manager state was undone
// (refused with the gate's refusal), an action the host carried out ran (uncertain). A
// hand-over to the writer that is refused leaves the change in memory only: whatever may
// have taken effect is uncertain. Sent again and asked about, the answer is the same, and
// nothing runs a second time.
TEST(HostAdministrationRun, AFinalReceiptIsAnsweredOnlyOnceItsSaveIsOnDisk) {
  enum class Kind { ManagerState, RefusedStart, OnTheHost };
  enum class Save { Succeeds, Fails, HandOverRefused };
  struct Case {
    const char* name;
    Kind kind;
    Save save;
    // The answer, and the receipt in memory afterwards.
    std::variant<sync::reply::CommandReceipt, std::string> answer;  // a receipt, or a refusal's text
    CommandState after;
  };
  const std::string gate(kGateRefusal);
  const sync::reply::CommandReceipt paused{"", CommandState::Completed, "Workspace manager dispatch paused"};
  const sync::reply::CommandReceipt edits_off{"", CommandState::Refused, "Host workspace edits are disabled"};
  const sync::reply::CommandReceipt stopped{"", CommandState::Completed, "Host terminal stopped"};
  const sync::reply::CommandReceipt unrecorded{"", CommandState::Uncertain, std::string(admin_text::kRanUnrecorded)};
  const Case cases[] = {
      {"a pause, saved", Kind::ManagerState, Save::Succeeds, paused, CommandState::Completed},
      {"a pause whose save fails", Kind::ManagerState, Save::Fails, gate, CommandState::Accepted},
      {"a pause whose hand-over is refused", Kind::ManagerState, Save::HandOverRefused, unrecorded,
       CommandState::Completed},
      {"a refused start, saved", Kind::RefusedStart, Save::Succeeds, edits_off, CommandState::Refused},
      {"a refused start whose save fails", Kind::RefusedStart, Save::Fails, gate, CommandState::Accepted},
      {"a refused start whose hand-over is refused", Kind::RefusedStart, Save::HandOverRefused, edits_off,
       CommandState::Refused},
      {"a host action, saved", Kind::OnTheHost, Save::Succeeds, stopped, CommandState::Completed},
      {"a host action whose record's save fails", Kind::OnTheHost, Save::Fails, unrecorded, CommandState::Executing},
      {"a host action whose record's hand-over is refused", Kind::OnTheHost, Save::HandOverRefused, unrecorded,
       CommandState::Completed},
  };
  const auto run = [&](const Case& c) {
    Host h;
    const RemoteCommand sent_command = c.kind == Kind::ManagerState ? pause("h", h.rt.snapshot) : stop_terminal("h");
    const std::string& id = sent_command.id;
    const auto run_frame = [&] { return run_host_administration(h.state, h.host, *h.queue, h.clock_ms); };
    const auto expect_answer = [&](const Sent& answered) {
      if (const auto* text = std::get_if<std::string>(&c.answer)) {
        EXPECT_EQ(refusal(answered), *text);
        return;
      }
      sync::reply::CommandReceipt expected = std::get<sync::reply::CommandReceipt>(c.answer);
      expected.id = id;
      const auto* r = std::get_if<sync::reply::CommandReceipt>(&*answered.reply);
      ASSERT_NE(r, nullptr) << "refused: " << refusal(answered);
      EXPECT_EQ(*r, expected) << "answered " << static_cast<int>(r->outcome) << ": " << r->detail;
    };
    auto sent = h.command(sent_command);
    h.frame();  // registered, and saved
    if (c.kind == Kind::OnTheHost) {
      h.frame();  // started: executing, and saved
      ASSERT_EQ(h.receipt(id)->outcome, CommandState::Executing);
    }
    if (c.kind == Kind::RefusedStart) h.host.administration = false;
    if (c.save == Save::Fails) fail_next_save(h.LiveRuntime::state);
    const std::uint64_t holding = saturating_increment(h.rt.persistence->last_generation);
    EXPECT_TRUE(run_frame());  // started into its final outcome, or carried out and recorded
    ASSERT_NE(h.receipt(id)->outcome, CommandState::Accepted);
    ASSERT_NE(h.receipt(id)->outcome, CommandState::Executing);
    if (c.save == Save::HandOverRefused) h.rt.persistence->queued = kCommitQueueCapacity;
    h.step();  // handed to the writer, or refused
    if (c.save == Save::HandOverRefused) {
      ASSERT_FALSE(h.rt.storage_error.empty());
    } else {
      ASSERT_TRUE(h.rt.pending_commit);
      // The save is on its way: the answer waits, however often the frames come.
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(run_frame());
      EXPECT_FALSE(sent->answered()) << "answered before its save was on disk";
      ASSERT_TRUE(h.settle());
    }
    if (c.save == Save::Fails) {
      ASSERT_TRUE(h.rt.storage_error.starts_with(kSaveFailedPrefix)) << h.rt.storage_error;
    }

    EXPECT_FALSE(run_frame());
    ASSERT_TRUE(sent->answered());
    expect_answer(*sent);
    if (c.save == Save::Succeeds) {
      // What the viewer was told is what the disk holds.
      EXPECT_GE(h.rt.saved_snapshot.generation, holding);
      auto on_disk = read_manager_state_file(h.LiveRuntime::state, sync::validate_remote_command_ledger);
      ASSERT_TRUE(on_disk) << on_disk.error();
      const Receipt* saved = sync::find_receipt(on_disk->snapshot.remote_commands, viewer(), id);
      ASSERT_NE(saved, nullptr);
      EXPECT_EQ(saved->outcome, h.receipt(id)->outcome);
      EXPECT_EQ(saved->detail, h.receipt(id)->detail);
    }
    EXPECT_EQ(h.receipt(id)->outcome, c.after);

    auto asked = h.send(sync::control::ReceiptQuery{id});
    auto again = h.command(sent_command);
    EXPECT_FALSE(run_frame());
    ASSERT_TRUE(asked->answered());
    ASSERT_TRUE(again->answered());
    expect_answer(*asked);
    expect_answer(*again);
    EXPECT_EQ(h.host.executed.size(), c.kind == Kind::OnTheHost ? 1u : 0u);
    EXPECT_EQ(h.receipt(id)->outcome, c.after);
    if (c.save == Save::Succeeds) {
      EXPECT_TRUE(h.state.dispatch_results.empty());
      EXPECT_TRUE(h.state.unsaved_records.empty());
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// The host carries an action out only once the save that holds its start (the receipt
// executing) is on disk. The start passes the gate while no save is in flight, and the
// gate stays open until the next frame hands the change over: a second request of the
// same id in the same run (sent again, or asked about), or a run that serves a request
// between frames, finds the receipt executing before that save. It waits, and the action
// runs, at most once, with the disk saying executing, so that a failed save or a restart
// never finds accepted, as not done, a command that ran. A save of the start that fails,
// or is refused at the hand-over, is answered at once, and as what is true: nothing ran,
// and the gate's refusal says so.
TEST(HostAdministrationRun, AnActionIsCarriedOutOnlyOnceTheSaveOfItsStartIsOnDisk) {
  enum class Before { SentAgain, AskedAbout, ServedBetweenFrames };
  enum class Save { Succeeds, Fails, HandOverRefused };
  struct Case {
    const char* name;
    Before before;
    Save save;
  };
  const Case cases[] = {
      {"sent again in the run that starts it, saved", Before::SentAgain, Save::Succeeds},
      {"sent again in the run that starts it, the save fails", Before::SentAgain, Save::Fails},
      {"sent again in the run that starts it, the hand-over refused", Before::SentAgain, Save::HandOverRefused},
      {"asked about in the run that starts it, saved", Before::AskedAbout, Save::Succeeds},
      {"asked about in the run that starts it, the save fails", Before::AskedAbout, Save::Fails},
      {"asked about in the run that starts it, the hand-over refused", Before::AskedAbout, Save::HandOverRefused},
      {"a request served between frames, saved", Before::ServedBetweenFrames, Save::Succeeds},
      {"a request served between frames, the save fails", Before::ServedBetweenFrames, Save::Fails},
      {"a request served between frames, the hand-over refused", Before::ServedBetweenFrames, Save::HandOverRefused},
  };
  const auto run = [&](const Case& c) {
    Host h;
    const RemoteCommand stop = stop_terminal("s");
    const std::filesystem::path& state_file = h.LiveRuntime::state;
    // What the state file says of the receipt each time the host carries the action out.
    std::vector<std::optional<CommandState>> on_disk_at_execution;
    h.host.on_execute = [&] {
      auto on_disk = read_manager_state_file(state_file, sync::validate_remote_command_ledger);
      EXPECT_TRUE(on_disk) << on_disk.error();
      const Receipt* saved = on_disk ? sync::find_receipt(on_disk->snapshot.remote_commands, viewer(), stop.id) : nullptr;
      on_disk_at_execution.push_back(saved ? std::optional(saved->outcome) : std::nullopt);
    };
    const auto run_frame = [&] { return run_host_administration(h.state, h.host, *h.queue, h.clock_ms); };
    auto sent = h.command(stop);
    h.frame();  // registered, and saved
    ASSERT_EQ(h.receipt(stop.id)->outcome, CommandState::Accepted);

    std::vector<std::shared_ptr<Sent>> answered_later{sent};
    if (c.before == Before::SentAgain) answered_later.push_back(h.command(stop));
    if (c.before == Before::AskedAbout) answered_later.push_back(h.send(sync::control::ReceiptQuery{stop.id}));
    EXPECT_TRUE(run_frame());  // started: executing in memory, the snapshot waiting for the next hand-over
    if (c.before == Before::ServedBetweenFrames) {
      // A read arrives before the next frame; serving it runs the administration again.
      const sync::Document workspace = sync::Document{sync::doc::Workspace{}};
      auto read = h.send(sync::control::Read{"r1", sync::PageRequest{workspace, std::nullopt, 0, 4096}});
      EXPECT_TRUE(run_frame());
      EXPECT_TRUE(read->answered());
    }
    EXPECT_TRUE(h.host.executed.empty()) << "carried out before its start was on disk";
    EXPECT_EQ(h.receipt(stop.id)->outcome, CommandState::Executing);
    EXPECT_FALSE(h.rt.pending_commit);
    EXPECT_TRUE(h.rt.dirty);

    // The next frame's manager step hands the start to the writer.
    if (c.save == Save::Fails) fail_next_save(state_file);
    if (c.save == Save::HandOverRefused) h.rt.persistence->queued = kCommitQueueCapacity;
    h.step();
    if (c.save == Save::HandOverRefused) {
      ASSERT_FALSE(h.rt.storage_error.empty());
    } else {
      ASSERT_TRUE(h.rt.pending_commit);
      EXPECT_TRUE(run_frame());  // the save on its way: the gate is shut
      EXPECT_TRUE(h.host.executed.empty());
      ASSERT_TRUE(h.settle());
    }
    if (c.save == Save::Fails) {
      ASSERT_TRUE(h.rt.storage_error.starts_with(kSaveFailedPrefix)) << h.rt.storage_error;
      EXPECT_EQ(h.receipt(stop.id)->outcome, CommandState::Accepted);  // what the disk holds
    }
    // Frames until both are answered; a blocked host saves nothing more.
    const auto all_answered = [&] {
      return std::ranges::all_of(answered_later, [](const auto& each) { return each->answered(); });
    };
    for (int i = 0; i < 10 && !all_answered(); ++i) {
      (void)run_frame();
      if (h.rt.storage_error.empty()) {
        ASSERT_TRUE(h.settle());
      }
    }

    EXPECT_LE(h.host.executed.size(), 1u);
    for (const auto& outcome : on_disk_at_execution)
      EXPECT_EQ(outcome, CommandState::Executing)
          << "carried out while the disk held " << (outcome ? static_cast<int>(*outcome) : -1);
    for (auto& each : answered_later) {
      ASSERT_TRUE(each->answered());
      if (!h.host.executed.empty()) {
        const auto* r = std::get_if<sync::reply::CommandReceipt>(&*each->reply);
        ASSERT_NE(r, nullptr) << "a command that ran answered refused: " << refusal(*each);
        EXPECT_NE(r->outcome, CommandState::Refused) << r->detail;
      }
      if (c.save == Save::Succeeds) {
        EXPECT_EQ(receipt_reply(*each),
                  (sync::reply::CommandReceipt{stop.id, CommandState::Completed, "Host terminal stopped"}));
      } else {
        EXPECT_EQ(refusal(*each), kGateRefusal);  // true: nothing ran
      }
    }
    EXPECT_EQ(h.host.executed.size(), c.save == Save::Succeeds ? 1u : 0u);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// The expired path answers at once, before the record's save is on disk: it tells the
// viewer to reconcile through the receipt, and says nothing of what became of the command.
// That save fails; asked again, the host answers that the action ran and could not be
// recorded, uncertain, and carries it out no second time.
TEST(HostAdministrationRun, AnExpiredAnswerBeforeAFailedSaveIsFollowedByUncertain) {
  Host h;
  sync::RemoteAuthority authority = viewer();
  authority.expires_at_ms = kNow + 10;
  const RemoteCommand stop = stop_terminal("h");
  auto sent = h.command(stop, authority);
  h.frame();  // registered
  h.frame();  // started
  ASSERT_EQ(h.receipt(stop.id)->outcome, CommandState::Executing);
  fail_next_save(h.LiveRuntime::state);
  EXPECT_TRUE(run_host_administration(h.state, h.host, *h.queue, h.clock_ms));  // carried out and recorded
  ASSERT_EQ(h.receipt(stop.id)->outcome, CommandState::Completed);
  h.step();  // the record handed to the writer
  ASSERT_TRUE(h.rt.pending_commit);
  h.clock_ms = kNow + 10;
  EXPECT_FALSE(run_host_administration(h.state, h.host, *h.queue, h.clock_ms));
  ASSERT_TRUE(sent->answered());
  EXPECT_EQ(refusal(*sent), admin_text::kExpiredCommand);
  ASSERT_TRUE(h.settle());
  ASSERT_TRUE(h.rt.storage_error.starts_with(kSaveFailedPrefix)) << h.rt.storage_error;
  ASSERT_EQ(h.receipt(stop.id)->outcome, CommandState::Executing);

  auto asked = h.send(sync::control::ReceiptQuery{stop.id}, authority);
  auto again = h.command(stop, authority);
  EXPECT_EQ(h.frames_until_answered(*asked), 1);
  ASSERT_TRUE(again->answered());
  for (const Sent* each : {asked.get(), again.get()}) {
    const auto* r = std::get_if<sync::reply::CommandReceipt>(&*each->reply);
    ASSERT_NE(r, nullptr) << "refused: " << refusal(*each);
    EXPECT_EQ(*r, (sync::reply::CommandReceipt{stop.id, CommandState::Uncertain,
                                               std::string(admin_text::kRanUnrecorded)}));
  }
  EXPECT_EQ(h.host.executed.size(), 1u);
}

}  // namespace
}  // namespace kestrane::remote
