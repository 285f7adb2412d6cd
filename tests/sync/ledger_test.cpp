// The remote command ledger: a command registered and executed once however often it
// arrives, the identity and window rules (every id carries its deadline), sensitive input,
// pruning, host results of actions carried out elsewhere, and the load-time check.
#include <gtest/gtest.h>

#include <string>

#include "json/record.h"
#include "manager/formats/snapshot_json.h"
#include "manager/engine_fixture.h"
#include "sync/ledger_fixture.h"
#include "sync/remote_ledger.h"

namespace kestrane::sync {
namespace {

using manager::CommandState;
using manager::DeliveryKind;
using manager::kAwaitingHostResult;
using manager::kMessageQueuedOnHost;
using manager::ManagerSnapshot;
using manager::Receipt;
using manager::RemoteCommand;
using manager::testing::agent;
using manager::testing::kNow;
using manager::testing::kWorker;
using manager::testing::kWorkspace;
using manager::testing::standard_workspace;
using sync::testing::viewer;

// The result is unwrapped without a check, so `text` has to be valid action JSON; a typo in a
// literal stops the test here, before the ledger sees the command.
actions::Action action(std::string_view text) { return actions::read_action_json(text).value(); }

// Builds a command that matches `viewer()`'s workspace and incarnation and `workspace()`'s worker,
// so a test needs to alter just the part it is about. `id` is taken as given, which lets tests
// pass ids without a deadline. `text` is spliced into the JSON unescaped: a quote or backslash in
// it would break the parse.
RemoteCommand message_command(std::string id, std::string text = "Look at the failing test") {
  RemoteCommand c;
  c.version = 2;
  c.id = std::move(id);
  c.workspace = "remote-ws";
  c.incarnation = "inc-1";
  c.action = action(R"({"operation":"message","agent":)" + std::to_string(kWorker) + R"(,"generation":1,"text":")" +
                   text + R"("})");
  return c;
}

// Composes an id from its deadline in milliseconds, a dash and a suffix: `in(1000, "keep")` gives
// the digits of kNow + 1000 followed by "-keep". Equal arguments give equal ids, so commands
// sharing one ledger and one deadline need different suffixes.
std::string in(std::uint64_t ms_ahead, std::string_view rest = "a") {
  return std::to_string(kNow + ms_ahead) + "-" + std::string(rest);
}

// The measure of whether a message really ran: executing one adds a delivery of this kind,
// registering does not. Each comparison adds 0 or 1 to the count.
std::size_t user_instructions(const ManagerSnapshot& s) {
  std::size_t n = 0;
  for (const auto& d : s.deliveries) n += d.kind == DeliveryKind::UserInstruction;
  return n;
}

ManagerSnapshot workspace() {
  ManagerSnapshot s = standard_workspace();
  // Has to equal the `"generation":1` that `message_command` writes; the target check refuses a
  // command whose agent has changed generation.
  agent(s, kWorker).generation = 1;
  return s;
}

// Walks the two phases in order: registration only records the command as Accepted, and execution,
// called later with the id alone, works from the stored entry.
TEST(Ledger, ACommandSentTwiceExecutesOnce) {
  ManagerSnapshot s = workspace();
  const RemoteCommand c = message_command(in(30000));
  auto first = register_remote_command(s, viewer(), true, c, kNow);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->outcome, CommandState::Accepted);
  EXPECT_EQ(first->detail, "Durable acceptance pending");
  EXPECT_EQ(user_instructions(s), 0u) << "nothing runs before the registration is saved";

  // The last argument tells whether the host allows workspace edits; passing false refuses the
  // message instead of queueing it.
  auto executed = execute_registered_command(s, viewer(), true, c.id, kNow + 10, true);
  ASSERT_TRUE(executed) << executed.error();
  EXPECT_EQ(executed->outcome, CommandState::Queued);
  EXPECT_EQ(executed->detail, kMessageQueuedOnHost);
  // The binding names the delivery row the message was queued as, which later links the receipt to
  // that row in the console.
  ASSERT_TRUE(executed->prompt_binding);
  EXPECT_TRUE(executed->prompt_binding->starts_with("delivery-"));
  EXPECT_EQ(user_instructions(s), 1u);

  // The retry is answered from the entry; executing it again changes nothing.
  auto again = register_remote_command(s, viewer(), true, c, kNow + 20);
  ASSERT_TRUE(again) << again.error();
  // The retry gets the entry's present state, Queued with its binding, and not the Accepted answer
  // of the first registration.
  EXPECT_EQ(*again, *executed);
  // Comparing whole snapshots catches any side effect of the second execution, not just a second
  // delivery.
  const ManagerSnapshot before = s;
  auto twice = execute_registered_command(s, viewer(), true, c.id, kNow + 30, true);
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, *executed);
  EXPECT_EQ(s, before);
  EXPECT_EQ(user_instructions(s), 1u);
  EXPECT_EQ(s.remote_commands.size(), 1u);
  EXPECT_TRUE(validate_remote_command_ledger(s.remote_commands));

  // Reusing an id is a retry only if the payload is the same. Here the text differs, so the call
  // fails and the existing entry stays as the only one.
  EXPECT_EQ(register_remote_command(s, viewer(), true, message_command(c.id, "Something else"), kNow + 40).error(),
            "Command ID already binds a different payload");
  EXPECT_EQ(s.remote_commands.size(), 1u);
}

TEST(Ledger, WhatIsRefusedBeforeRegistration) {
  struct Case {
    const char* name;
    RemoteCommand command;
    bool live;
    std::string error;
  };
  // Each command below starts out acceptable and has one thing spoilt, so the error it gets can be
  // traced to that one rule.
  RemoteCommand other_incarnation = message_command(in(1000));
  other_incarnation.incarnation = "inc-2";
  // The underscore is what spoils this id; its deadline is well inside the window.
  RemoteCommand bad_identity = message_command(in(1000, "a_b"));
  RemoteCommand v3 = message_command(in(1000));
  v3.version = 3;
  // Refused for version 1 too: an entry without a deadline could never be pruned.
  RemoteCommand v1_plain = message_command("plain-id");
  v1_plain.version = 1;
  // The first two rows fix both ends of the window: a deadline 0 ms ahead is already too late and
  // 65,001 ms is too far, while 65,000 ms is accepted after the loop.
  const Case cases[] = {
      {"65,001 ms ahead", message_command(in(65001)), true, "Command expired or exceeds its dispatch window"},
      {"at its deadline", message_command(in(0)), true, "Command expired or exceeds its dispatch window"},
      {"version 2 without deadline", message_command("plain-id"), true, "Command needs an expiring identity"},
      {"version 1 without deadline", v1_plain, true, "Command needs an expiring identity"},
      {"authority revoked", message_command(in(1000)), false, "Remote authority expired or revoked"},
      {"other incarnation", other_incarnation, true, "Remote target or incarnation changed"},
      {"unsupported version", v3, true, "Remote target or incarnation changed"},
      {"identity characters", bad_identity, true, "Invalid command identity"},
  };
  for (const Case& c : cases) {
    // A fresh workspace per case keeps the empty-ledger check meaningful: an entry left by one
    // case would fail the next.
    ManagerSnapshot s = workspace();
    auto r = register_remote_command(s, viewer(), c.live, c.command, kNow);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_TRUE(s.remote_commands.empty()) << c.name;
  }
  ManagerSnapshot s = workspace();
  EXPECT_TRUE(register_remote_command(s, viewer(), true, message_command(in(65000)), kNow)) << "the window's edge";
  RemoteAuthority expired = viewer();
  // An authority whose expiry equals the current time has expired, even though the `live` argument
  // is true. The clock and the flag are separate conditions that give the same error.
  expired.expires_at_ms = kNow;
  EXPECT_EQ(register_remote_command(s, expired, true, message_command(in(1000, "b")), kNow).error(),
            "Remote authority expired or revoked");

  RemoteCommand stranger = message_command(in(1000, "c"));
  // Agent 999 is not in the workspace, so the target check refuses the command although its id,
  // viewer and incarnation are all in order.
  stranger.action = action(R"({"operation":"message","agent":999,"generation":1,"text":"hi"})");
  EXPECT_EQ(register_remote_command(s, viewer(), true, stranger, kNow).error(),
            "Target is outside the admitted workspace or changed generation");
}

TEST(Ledger, NoEntryOutlivesItsDeadlineAndFinalEntriesArePruned) {
  // A ledger written before every id needed a deadline: its final deadline-less entry can
  // never run again and goes at the next prune; an accepted one is refused first.
  ManagerSnapshot s = workspace();
  ASSERT_TRUE(register_remote_command(s, viewer(), true, message_command(in(1000, "keep")), kNow));
  // Copying a registered receipt gives the old entries the viewer's own identity fields, so the
  // `find_receipt` lookups below fail because the entries were pruned, not because they belong to
  // someone else.
  Receipt legacy = s.remote_commands.front();
  // The id is held twice, in the receipt and in its command, and both copies are changed together
  // to keep the entry consistent.
  legacy.id = legacy.command.id = "old-1";
  legacy.command.version = 1;
  legacy.outcome = CommandState::Completed;
  Receipt waiting = legacy;
  waiting.id = waiting.command.id = "old-2";
  waiting.outcome = CommandState::Accepted;
  s.remote_commands.push_back(legacy);
  s.remote_commands.push_back(waiting);
  // At kNow the "keep" entry still has 1000 ms to run, so it is the one entry of three that
  // survives.
  prune_remote_command_ledger(s.remote_commands, kNow);
  EXPECT_EQ(find_receipt(s.remote_commands, viewer(), "old-1"), nullptr);
  EXPECT_EQ(find_receipt(s.remote_commands, viewer(), "old-2"), nullptr) << "refused, then pruned";
  ASSERT_EQ(s.remote_commands.size(), 1u);

  // An accepted entry past its deadline is refused by the prune, and goes once its
  // retention ends.
  const std::string id = s.remote_commands.front().id;
  // Exactly at the deadline the entry already counts as expired: its outcome turns to Refused, but
  // it stays so that a late retry can still be answered.
  prune_remote_command_ledger(s.remote_commands, kNow + 1000);
  ASSERT_EQ(s.remote_commands.size(), 1u);
  EXPECT_EQ(s.remote_commands.front().outcome, CommandState::Refused);
  EXPECT_EQ(s.remote_commands.front().detail, "Command expired or exceeds its dispatch window");
  auto late = execute_registered_command(s, viewer(), true, id, kNow + 1001, true);
  // Executing a refused entry is not an error: the call succeeds and returns the stored receipt,
  // so callers must read the outcome as well.
  ASSERT_TRUE(late);
  EXPECT_EQ(late->outcome, CommandState::Refused) << "it never runs";
  EXPECT_EQ(user_instructions(s), 0u);
  // The retention limit is inclusive. With a deadline of kNow + 1000, the entry is still held at
  // kNow + 1000 + kLedgerRetentionMs and goes one millisecond later.
  prune_remote_command_ledger(s.remote_commands, kNow + 1000 + kLedgerRetentionMs);
  EXPECT_EQ(s.remote_commands.size(), 1u) << "held through the deadline plus two minutes";
  prune_remote_command_ledger(s.remote_commands, kNow + 1001 + kLedgerRetentionMs);
  EXPECT_TRUE(s.remote_commands.empty());

  // A final entry goes once its deadline plus two minutes has passed; an accepted one
  // that never ran is refused at its deadline and goes with it.
  ManagerSnapshot p = workspace();
  const RemoteCommand done = message_command(in(1000, "done"));
  const RemoteCommand open = message_command(in(1000, "open"));
  ASSERT_TRUE(register_remote_command(p, viewer(), true, done, kNow));
  ASSERT_TRUE(register_remote_command(p, viewer(), true, open, kNow));
  // Only `done` is executed, so two entries with the same deadline reach the prune in different
  // states: one queued, one still accepted.
  ASSERT_TRUE(execute_registered_command(p, viewer(), true, done.id, kNow + 1, true));
  // The last millisecond at which both entries are still held.
  const std::uint64_t later = kNow + 1000 + kLedgerRetentionMs;
  RemoteAuthority still = viewer();
  // No prune is called directly from here on: registering a new command does the pruning. The new
  // id takes its deadline from `later`, as one built from kNow would have expired.
  ASSERT_TRUE(register_remote_command(p, still, true, message_command(std::to_string(later + 1000) + "-next"), later));
  // The three are `done`, `open` and the new "next" command.
  EXPECT_EQ(p.remote_commands.size(), 3u) << "kept until the two minutes have passed";
  // This points into the ledger, so it is read before the next registration, which removes
  // entries.
  const Receipt* never_ran = find_receipt(p.remote_commands, viewer(), open.id);
  ASSERT_NE(never_ran, nullptr);
  EXPECT_EQ(never_ran->outcome, CommandState::Refused);
  ASSERT_TRUE(
      register_remote_command(p, still, true, message_command(std::to_string(later + 2000) + "-last"), later + 1));
  // One millisecond on, `done` and `open` are both gone, leaving "next" and "last".
  ASSERT_EQ(p.remote_commands.size(), 2u);
  EXPECT_EQ(find_receipt(p.remote_commands, viewer(), done.id), nullptr);
  EXPECT_EQ(find_receipt(p.remote_commands, viewer(), open.id), nullptr);
}

TEST(Ledger, ActionsCarriedOutByTheHostAwaitTheirResult) {
  ManagerSnapshot s = workspace();
  RemoteCommand c = message_command(in(5000));
  // Stopping a terminal is not something the ledger does itself: execution only moves the entry to
  // Executing, and the host reports back through `record_remote_command_result`.
  c.action = action(R"({"operation":"terminal","terminal":4,"action":{"action":"stop"}})");
  ASSERT_TRUE(register_remote_command(s, viewer(), true, c, kNow));
  auto executing = execute_registered_command(s, viewer(), true, c.id, kNow + 1, true);
  ASSERT_TRUE(executing) << executing.error();
  EXPECT_EQ(executing->outcome, CommandState::Executing);
  EXPECT_EQ(executing->detail, kAwaitingHostResult);
  // The result is matched to its entry by viewer and id; Applied turns Executing into Completed.
  ASSERT_TRUE(record_remote_command_result(s, viewer(), c.id, {ExternalResultKind::Applied, "Typed"}));
  const Receipt* r = find_receipt(s.remote_commands, viewer(), c.id);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->outcome, CommandState::Completed);

  // Edits disabled on the host: refused, with the reason kept.
  RemoteCommand m = message_command(in(5000, "m"));
  ASSERT_TRUE(register_remote_command(s, viewer(), true, m, kNow));
  // Disabled edits do not stop registration. They show at execution, as a successful call whose
  // receipt says Refused, with no delivery added.
  auto refused = execute_registered_command(s, viewer(), true, m.id, kNow + 1, false);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->outcome, CommandState::Refused);
  EXPECT_EQ(refused->detail, "Host workspace edits are disabled");
  EXPECT_EQ(user_instructions(s), 0u);
  EXPECT_TRUE(validate_remote_command_ledger(s.remote_commands));

  // A doubled identity fails the load-time check.
  std::vector<Receipt> doubled = s.remote_commands;
  // The ledger was valid just above, so the repeated entry is the only reason left for the check
  // to fail.
  doubled.push_back(doubled.front());
  EXPECT_FALSE(validate_remote_command_ledger(doubled));
}

// Sensitive input is not kept: a terminal input is stored without its bytes, matched by
// its digest on a retry, and reloads as the redacted form.
TEST(Ledger, ATerminalInputIsStoredWithoutItsBytesAndReloads) {
  ManagerSnapshot s = workspace();
  RemoteCommand c = message_command(in(5000, "input"));
  // Built directly from bytes, including a carriage return, rather than through the JSON helper.
  c.action = actions::Terminal{4, actions::terminal::Input{{'l', 's', '\r'}}};
  auto r = register_remote_command(s, viewer(), true, c, kNow);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->payload_retained);
  // The digest is taken before the bytes are dropped. One computed from the stored form would be
  // the same for every input to this terminal, and a changed command could not be told from a
  // retry.
  EXPECT_EQ(r->digest, command_digest(c).value()) << "the digest covers the command as received";
  const auto& stored = std::get<actions::Terminal>(r->command.action);
  // Only the bytes are emptied; the action keeps its kind.
  EXPECT_EQ(std::get<actions::terminal::Input>(stored.action).bytes, std::vector<std::uint8_t>{});
  EXPECT_EQ(register_remote_command(s, viewer(), true, c, kNow + 1)->id, c.id) << "a retry matches by digest";
  RemoteCommand changed = c;
  // Once stored, this would look just like the first input, so the refusal rests on the digest
  // alone.
  changed.action = actions::Terminal{4, actions::terminal::Input{{'x'}}};
  EXPECT_EQ(register_remote_command(s, viewer(), true, changed, kNow + 1).error(),
            "Command ID already binds a different payload");

  // Saves and reloads the whole snapshot, showing that the emptied input and its digest survive
  // the round trip and still pass the load-time check.
  auto text = json::write_json(s, json::Style::indented);
  ASSERT_TRUE(text);
  auto reloaded = json::read_json<ManagerSnapshot>(*text);
  ASSERT_TRUE(reloaded) << reloaded.error().text();
  EXPECT_EQ(reloaded->remote_commands, s.remote_commands);
  EXPECT_TRUE(validate_remote_command_ledger(reloaded->remote_commands));
  // Bytes found in a receipt marked redacted fail the load-time check.
  Receipt forged = reloaded->remote_commands.front();
  // The receipt still says its payload was not retained, so a byte in it contradicts that flag.
  std::get<actions::terminal::Input>(std::get<actions::Terminal>(forged.command.action).action).bytes = {'x'};
  EXPECT_FALSE(validate_remote_command_ledger(std::vector<Receipt>{forged}));
}

// A viewer's new application connection carries the stored record, whose workspace is
// "workspaceId": it is admitted for its own workspace, kept only as that workspace's
// number, and checked again on that when it runs.
TEST(Ledger, AViewersConnectionRecordIsTargetedByItsWorkspaceIdAndKeptWithoutItsPaths) {
  const std::string ws = std::to_string(kWorkspace);
  // `workspace` is spliced in as a bare JSON number, so it has to be digits. The command's own
  // workspace stays "remote-ws" throughout; only the record inside the action varies.
  const auto command = [&](std::string id, std::string workspace) {
    RemoteCommand c = message_command(in(5000, id));
    c.action = action(R"({"operation":"register_connection","config":{"connectionId":"crm","displayName":"CRM",)"
                     R"("workspaceId":)" + workspace + R"(,"discoveryPath":"/srv/discovery.json"}})");
    return c;
  };
  ManagerSnapshot s = workspace();
  const RemoteCommand own = command("own", ws);
  auto registered = register_remote_command(s, viewer(), true, own, kNow);
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_FALSE(registered->payload_retained);
  // The connection's id, display name and path are gone, and the workspace is stored under
  // "workspace_id" instead of the incoming "workspaceId".
  EXPECT_EQ(registered->command.action,
            action(R"({"operation":"register_connection","config":{"workspace_id":)" + ws + "}}"));
  // Execution has only the reduced form to work from, so the workspace number kept in it must be
  // enough to pass the target check again.
  auto executing = execute_registered_command(s, viewer(), true, own.id, kNow + 1, true);
  ASSERT_TRUE(executing) << executing.error();
  EXPECT_EQ(executing->outcome, CommandState::Executing);
  EXPECT_TRUE(validate_remote_command_ledger(s.remote_commands));

  EXPECT_EQ(register_remote_command(s, viewer(), true, command("other", std::to_string(kWorkspace + 1)), kNow).error(),
            "Target is outside the admitted workspace or changed generation");
  RemoteCommand unnamed = command("unnamed", ws);
  // A record that names no workspace is refused as well; the command's own workspace field does
  // not stand in for it.
  std::get<actions::RegisterConnection>(unnamed.action).config.erase("workspaceId");
  EXPECT_EQ(register_remote_command(s, viewer(), true, unnamed, kNow).error(),
            "Target is outside the admitted workspace or changed generation");
}

// What a viewer's message shows in its agent's console: its record id, text, target and
// the row it is bound to, only once the host queued it.
TEST(Ledger, AViewersQueuedMessageIsAnInstructionForTheConsole) {
  ManagerSnapshot s = workspace();
  const RemoteCommand c = message_command(in(30000));
  ASSERT_TRUE(register_remote_command(s, viewer(), true, c, kNow));
  EXPECT_EQ(mirrored_remote_instruction(s.remote_commands.front()), std::nullopt) << "accepted, not yet queued";
  ASSERT_TRUE(execute_registered_command(s, viewer(), true, c.id, kNow + 1, true));
  // This refers to an element of the ledger's vector. It is last used before the next
  // registration, which may move the elements.
  const Receipt& entry = s.remote_commands.front();
  const std::string record = remote_record_id(entry);
  // Spelled out in full, so a change in how the record id is derived fails here.
  EXPECT_EQ(record, "remote-c3954827bbe6a82fc050716a1449d726dcf69bb0b011bd85dc55bc0b79dc46ab");
  auto instruction = mirrored_remote_instruction(entry);
  ASSERT_TRUE(instruction);
  EXPECT_EQ(instruction->record_id, record);
  EXPECT_EQ(instruction->text, "Look at the failing test");
  EXPECT_EQ(instruction->agent, kWorker);
  EXPECT_EQ(instruction->generation, 1u);
  EXPECT_EQ(instruction->workspace, kWorkspace);
  // The row id is optional, and the lookups below dereference it, so the test stops here if it is
  // missing.
  ASSERT_TRUE(instruction->row_id);
  EXPECT_TRUE(prompt_binding_is_pending(entry, s));

  // A row bound to a remote message in the given workspace is keyed by its record id. A row with
  // no such match keeps its own id, as the next two checks show for another workspace and for an
  // unknown delivery.
  EXPECT_EQ(instruction_row_key(s.remote_commands, kWorkspace, *instruction->row_id), record);
  EXPECT_EQ(instruction_row_key(s.remote_commands, kWorkspace + 1, *instruction->row_id), *instruction->row_id)
      << "another workspace's row";
  EXPECT_EQ(instruction_row_key(s.remote_commands, kWorkspace, "delivery-999999"), "delivery-999999");

  // Other actions and refused messages are not instructions.
  RemoteCommand typed = message_command(in(5000, "t"));
  typed.action = action(R"({"operation":"terminal","terminal":4,"action":{"action":"stop"}})");
  ASSERT_TRUE(register_remote_command(s, viewer(), true, typed, kNow));
  ASSERT_TRUE(execute_registered_command(s, viewer(), true, typed.id, kNow + 1, true));
  // Taking the terminal action to Completed shows that it is left out for its kind, not for being
  // unfinished.
  ASSERT_TRUE(record_remote_command_result(s, viewer(), typed.id, {ExternalResultKind::Applied, "Typed"}));
  EXPECT_EQ(mirrored_remote_instruction(*find_receipt(s.remote_commands, viewer(), typed.id)), std::nullopt);
  const RemoteCommand refused = message_command(in(5000, "r"));
  ASSERT_TRUE(register_remote_command(s, viewer(), true, refused, kNow));
  // With edits disabled the message is refused and gets no row, so there is nothing for the
  // console to show.
  ASSERT_TRUE(execute_registered_command(s, viewer(), true, refused.id, kNow + 1, false));
  EXPECT_EQ(mirrored_remote_instruction(*find_receipt(s.remote_commands, viewer(), refused.id)), std::nullopt);
}

}  // namespace
}  // namespace kestrane::sync
