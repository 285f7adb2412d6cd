// The receipt side of the agents' tools: canonical digests, the replay step, the receipts
// failed calls leave, settling an outcome, the Codex answer and kestrane_result paging.
#include <gtest/gtest.h>

#include "json/record.h"
#include "manager/engine/receipts.h"
#include "manager/formats/checks.h"
#include "manager/tools/tool_receipts.h"

namespace kestrane::manager {
namespace {

using json::Value;

constexpr AgentId kAgent = 5;

// A snapshot with one agent and the receipt namespace of its session. Tests write receipts
// straight into it, with no tool run, and then ask the receipt functions what they make of them.
struct Fixture {
  ManagerSnapshot snapshot = fresh_manager_snapshot();
  std::string ns;
  Fixture() {
    AgentRecord agent;
    agent.id = kAgent;
    agent.workspace_id = 1;
    agent.group_id = 1;
    agent.display_name = "worker";
    agent.session_id = "ses";
    // The agent goes in before its namespace is asked for, and its session id is the one passed
    // there; a failure would throw from value() and end the test at once.
    snapshot.agents.push_back(agent);
    ns = ensure_session_receipt_namespace(snapshot, kAgent, "ses").value();
  }
  // Stores the canonical form of the call's tool and arguments, the same form a replay is compared
  // with. The form is dereferenced unchecked, so the call must be one that can be made canonical.
  bool store(const ToolCall& call, ReceiptClass c, std::string body) {
    return append_tool_receipt(snapshot, kAgent, ns, call.call_id, *canonical_tool_request(call.tool, call.arguments),
                               c, std::move(body));
  }
  ReplayStep replay(const ToolCall& call) const { return replay_tool_call_receipt(snapshot, kAgent, ns, call); }
};

// The same id with another text stands for a client that reuses a call id for a changed request.
ToolCall message_call(std::string id, std::string text = "hello") {
  return ToolCall{std::move(id), "kestrane_message", Value{{"agent_id", 7}, {"message", std::move(text)}}};
}

// Returns a reference into the step, so with a temporary step the result must be used within the
// same expression, as the tests do.
const ToolReply& reply_of(const ReplayStep& step) {
  // A fresh step reads as the error "(fresh)", so a test that expected a stored reply fails with a
  // readable text instead of following a null pointer. It is static because a reference to it is
  // returned.
  static const ToolReply none = std::unexpected(std::string("(fresh)"));
  const ToolReply* reply = std::get_if<ToolReply>(&step);
  return reply ? *reply : none;
}

TEST(ToolReceipts, KeysInAnotherOrderGiveTheSameDigest) {
  // The two texts differ in key order at both levels, while the array keeps its order.
  auto first = json::read_json_value(R"({"b": {"y": 1, "x": [2, 1]}, "a": "text"})");
  auto second = json::read_json_value(R"({"a": "text", "b": {"x": [2, 1], "y": 1}})");
  ASSERT_TRUE(first && second);
  const ToolCall a{"c", "kestrane_task", *first};
  const ToolCall b{"c", "kestrane_task", *second};
  EXPECT_EQ(canonical_tool_call_digest(a), canonical_tool_call_digest(b));
  // The canonical text is a compact array of tool name and arguments with the keys sorted. The
  // array [2,1] stays as it is, because the order of its elements has meaning.
  EXPECT_EQ(*canonical_tool_request("kestrane_task", *first), R"(["kestrane_task",{"a":"text","b":{"x":[2,1],"y":1}}])");
  // The tool name is part of the digest, so equal arguments under another tool make a different
  // call.
  EXPECT_NE(canonical_tool_call_digest(a), canonical_tool_call_digest(ToolCall{"c", "kestrane_plan", *first}));
}

TEST(ToolReceipts, AKnownCallIsAnsweredFromItsReceiptAndAChangedOneIsRefused) {
  Fixture f;
  const ToolCall call = message_call("call-1");
  EXPECT_TRUE(std::holds_alternative<FreshCall>(f.replay(call)));
  ASSERT_TRUE(f.store(call, ReceiptClass::Applied, R"({"delivery_id":12})"));
  // The stored body is parsed again, so the caller gets a document and not its text.
  EXPECT_EQ(reply_of(f.replay(call)), ToolReply(Value{{"delivery_id", 12}}));
  // The call id is known but the message differs, so the receipt's answer is withheld.
  EXPECT_EQ(reply_of(f.replay(message_call("call-1", "changed"))).error(), kConflictingReplay);

  const ToolCall failed = message_call("call-2");
  // A failure's body is a JSON string; the reply gives its text without the quotes.
  ASSERT_TRUE(f.store(failed, ReceiptClass::Failed, R"("Agent not found in this workspace")"));
  EXPECT_EQ(reply_of(f.replay(failed)).error(), "Agent not found in this workspace");
  const ToolCall odd = message_call("call-3");
  // A body that cannot be parsed still has to give a failure, so a fixed text takes its place.
  ASSERT_TRUE(f.store(odd, ReceiptClass::Failed, "not json"));
  EXPECT_EQ(reply_of(f.replay(odd)).error(), "Stored tool failure");
  // A stored text that already says the outcome is open is not said twice.
  const ToolCall open = message_call("call-4");
  // The text already begins with the prefix, so just the closing advice is added.
  ASSERT_TRUE(f.store(open, ReceiptClass::Uncertain, R"("uncertain, effect may exist: the session closed")"));
  EXPECT_EQ(reply_of(f.replay(open)).error(),
            "uncertain, effect may exist: the session closed; reconcile before retrying");
  const ToolCall bare = message_call("call-5");
  // "7" is valid JSON but not a string, so a fixed text stands in for it, and prefix and advice
  // are both added.
  ASSERT_TRUE(f.store(bare, ReceiptClass::Uncertain, "7"));
  EXPECT_EQ(reply_of(f.replay(bare)).error(), "uncertain, effect may exist: stored uncertain outcome; reconcile before retrying");
}

TEST(ToolReceipts, ATombstonedCallIsNotRunAgain) {
  Fixture f;
  const ToolCall first = message_call("first");
  ASSERT_TRUE(f.store(first, ReceiptClass::Applied, "{}"));
  const ToolCall failed = message_call("failed");
  ASSERT_TRUE(f.store(failed, ReceiptClass::Failed, R"("no")"));
  // As many receipts as the limit allows follow the first two, which pushes those two out of the
  // full records. What remains of them has no body but must still stop a second run.
  for (std::size_t i = 0; i < kMaxReceipts; ++i)
    ASSERT_TRUE(f.store(message_call("later-" + std::to_string(i)), ReceiptClass::Applied, "{}"));
  const std::string receipt = tool_receipt_id(f.ns, "first");
  // The class survives without the body: an applied call is answered with a success document, a
  // failed one with an error whose text is the same kind of document.
  EXPECT_EQ(reply_of(f.replay(first)), ToolReply(Value{{"body_unavailable", true},
                                                       {"class", "applied"},
                                                       {"detail", "Known call was not re-executed"},
                                                       {"receipt_id", receipt}}));
  EXPECT_EQ(reply_of(f.replay(failed)).error(),
            R"({"body_unavailable":true,"class":"failed","detail":"Known call was not re-executed","receipt_id":")" +
                tool_receipt_id(f.ns, "failed") + "\"}");
  // The tombstone still tells a changed request from the original, so the conflict check outlives
  // the body.
  EXPECT_EQ(reply_of(f.replay(message_call("first", "other"))).error(), kConflictingReplay);
}

TEST(ToolReceipts, ARetiredNamespaceRefusesEveryCall) {
  Fixture f;
  for (auto& ns : f.snapshot.receipt_namespaces)
    if (ns.namespace_ == f.ns) ns.retired = true;
  // This call was never stored, so the refusal comes from the namespace alone; in an active one
  // the call would be fresh.
  EXPECT_EQ(reply_of(f.replay(message_call("any"))).error(), kRetiredNamespace);
}

TEST(ToolReceipts, AFailedCallLeavesAReceiptUnlessNothingCouldHaveActed) {
  Fixture f;
  const ToolCall call = message_call("c1");
  // This builds a receipt and does not store it, which is why the same call id can be used again
  // and again below until a receipt is really stored.
  auto failed = failure_receipt_for(f.snapshot, kAgent, "ses", call, tool_refusal("Task not found in this workspace"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->outcome_class, ReceiptClass::Failed);
  // The body is the text as a JSON string, the form in which a replay reads it back.
  EXPECT_EQ(failed->body, R"("Task not found in this workspace")");
  EXPECT_EQ(failed->namespace_, f.ns);
  // A plain text carries no class of its own, so its wording decides: "uncertain" or "orphan"
  // makes the outcome uncertain.
  auto open = failure_receipt_for(f.snapshot, kAgent, "ses", call, "uncertain, effect may exist: the turn ended");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->outcome_class, ReceiptClass::Uncertain);
  EXPECT_EQ(failure_receipt_for(f.snapshot, kAgent, "ses", call, "Outcome unknown; reuse the same request ID: x")->outcome_class,
            ReceiptClass::Failed);  // the match is case-sensitive
  EXPECT_EQ(failure_receipt_for(f.snapshot, kAgent, "ses", call, "the launch may be an orphan")->outcome_class,
            ReceiptClass::Uncertain);

  // The class comes with the failure, whatever its text says.
  EXPECT_EQ(failure_receipt_for(f.snapshot, kAgent, "ses", call, tool_uncertain("the session closed"))->outcome_class,
            ReceiptClass::Uncertain);
  // The word "uncertain" is in the text, but the refusal already states its class and the wording
  // is not consulted.
  EXPECT_EQ(failure_receipt_for(f.snapshot, kAgent, "ses", call, tool_refusal("not uncertain at all"))->outcome_class,
            ReceiptClass::Failed);

  // These obstacles arise before the tool could act. A receipt would turn a passing condition into
  // the lasting answer for that call id, and a later retry would get it again.
  for (auto refusal : {"Agent session is stopped", "Agent session is not ready",
                       "Durable receipt namespace is initializing; retry after manager state is saved",
                       "Wait for saving, or resolve the manager storage error", "Manager state is unavailable"})
    EXPECT_FALSE(failure_receipt_for(f.snapshot, kAgent, "ses", call, tool_obstacle(refusal))) << refusal;
  // Reading feedback changes nothing, yet its failure leaves a receipt like that of any other
  // report.
  EXPECT_TRUE(failure_receipt_for(f.snapshot, kAgent, "ses",
                                  ToolCall{"c", "kestrane_report", Value{{"operation", "read_feedback"}}}, "x"));
  // Without a session, or with one that is not the agent's, there is no namespace to file the
  // receipt in.
  EXPECT_FALSE(failure_receipt_for(f.snapshot, kAgent, std::nullopt, call, "x"));
  EXPECT_FALSE(failure_receipt_for(f.snapshot, kAgent, "other session", call, "x"));
  ASSERT_TRUE(f.store(call, ReceiptClass::Applied, "{}"));
  // Once a receipt exists, a later failure of the same call yields none, so an applied outcome is
  // not overwritten by a failed one.
  EXPECT_FALSE(failure_receipt_for(f.snapshot, kAgent, "ses", call, "x"));
}

TEST(ToolReceipts, SettlingReadsTheSavedReceipt) {
  Fixture f;
  const ToolCall call = message_call("c1");
  const std::string digest = canonical_tool_call_digest(call);
  // The digest is taken from the call passed in, so a changed call under a known id shows up as a
  // conflict. The flag made from the tool name is false for kestrane_inspect, which leaves no
  // receipt.
  auto settle = [&](std::string_view storage_error, bool retired, const ToolReply& result, const ToolCall& c) {
    return settle_tool_call_outcome(f.snapshot, storage_error, kAgent, "ses", c.call_id, canonical_tool_call_digest(c),
                                    c.tool != "kestrane_inspect", retired, result);
  };
  // Nothing stored yet.
  ToolCallOutcome missing = settle("", false, Value::object(), call);
  // The reply says success, but without a stored receipt that cannot be confirmed, so the outcome
  // is left open and not called applied.
  EXPECT_EQ(missing.outcome_class, "uncertain");
  EXPECT_EQ(missing.detail, "Effect may exist but its durable receipt is unavailable");
  // 55 is the length of the detail text itself, without quotes.
  EXPECT_EQ(missing.total_bytes, 55u);
  EXPECT_EQ(missing.receipt_id, "");
  // An obstacle before any effect stands as itself.
  ToolCallOutcome refused = settle("", false, std::unexpected(tool_obstacle("Agent session is not ready")), call);
  EXPECT_EQ(refused.outcome_class, "failed");
  EXPECT_EQ(refused.detail, "Agent session is not ready");
  // Under a storage error every refusal made before any effect stands as itself, with no
  // receipt: nothing acted, so nothing is left open.
  const ToolFailure early_failures[] = {
      tool_obstacle("Agent session is stopped"), tool_obstacle("Agent session is not ready"),
      tool_obstacle("Durable receipt namespace is initializing; retry after manager state is saved"),
      tool_obstacle("Wait for saving, or resolve the manager storage error"),
      tool_obstacle("Manager state is unavailable"), tool_refusal("Launch count must be 1 to 8")};
  for (const ToolFailure& failure : early_failures) {
    // Without the early class, the storage error would make each of these uncertain and ask the
    // agent to reconcile a call that did nothing.
    ToolCallOutcome early = settle("disk full", false, std::unexpected(failure), call);
    EXPECT_EQ(early.outcome_class, "failed") << failure.text;
    EXPECT_EQ(early.detail, failure.text);
    EXPECT_EQ(early.receipt_id, "") << failure.text;
  }
  // What may have acted stays open.
  for (const ToolFailure& failure : {tool_uncertain("uncertain, room moved but placement cleanup could not be saved"),
                                     ToolFailure("Task not found in this workspace")}) {
    ToolCallOutcome open = settle("disk full", false, std::unexpected(failure), call);
    // The second failure is a plain text with no class, so it gives no assurance that nothing
    // acted. The detail then reports the storage error and not the failure's own text.
    EXPECT_EQ(open.outcome_class, "uncertain") << failure.text;
    EXPECT_EQ(open.detail, "uncertain, effect may exist: durable receipt commit failed: disk full");
  }

  // The cases above depend on there being no receipt for this call; those below depend on this
  // one.
  ASSERT_TRUE(f.store(call, ReceiptClass::Applied, R"({"ok":true})"));
  ToolCallOutcome applied = settle("", false, Value{{"ok", true}}, call);
  EXPECT_EQ(applied.outcome_class, "applied");
  EXPECT_EQ(applied.result, (Value{{"ok", true}}));
  EXPECT_EQ(applied.receipt_id, tool_receipt_id(f.ns, "c1"));
  EXPECT_EQ(applied.digest, fnv_digest_hex(R"({"ok":true})"));
  // The size and digest are those of the stored body: {"ok":true} is 11 bytes.
  EXPECT_EQ(applied.total_bytes, 11u);

  // The receipt is in the snapshot, but a storage error means it may not have reached the disk, so
  // the outcome is open again and no result is given.
  ToolCallOutcome storage = settle("disk full", false, Value{{"ok", true}}, call);
  EXPECT_EQ(storage.outcome_class, "uncertain");
  EXPECT_EQ(storage.detail, "uncertain, effect may exist: durable receipt commit failed: disk full");
  EXPECT_FALSE(storage.result);

  // A retired namespace outweighs an applied receipt and a good reply.
  ToolCallOutcome retired = settle("", true, Value{{"ok", true}}, call);
  EXPECT_EQ(retired.outcome_class, "failed");
  EXPECT_EQ(retired.detail, kRetiredNamespace);

  ToolCallOutcome conflict = settle("", false, Value{{"ok", true}}, message_call("c1", "changed"));
  EXPECT_EQ(conflict.outcome_class, "failed");
  EXPECT_EQ(conflict.detail, kConflictingReplay);

  // The reply is an error, but the receipt says the effect took place. The receipt decides, and
  // the result tells the agent where to read the body.
  ToolCallOutcome lost = settle("", false, std::unexpected(std::string("reply lost")), call);
  EXPECT_EQ(lost.outcome_class, "applied");
  EXPECT_EQ((*lost.result)["detail"],
            "Effect applied; its inline body is unavailable: reply lost. Read the durable body with kestrane_result.");

  // The storage error does not matter for a call that writes nothing. With no stored body to hash,
  // the digest is that of the fixed word "read-only".
  ToolCallOutcome read_only = settle("disk full", false, Value{{"x", 1}}, ToolCall{"r", "kestrane_inspect", Value::object()});
  EXPECT_EQ(read_only.outcome_class, "applied");
  EXPECT_EQ(read_only.digest, fnv_digest_hex("read-only"));
  (void)digest;
}

TEST(ToolReceipts, ACodexAnswerOfAQuarterMebibytePointsAtItsReceipt) {
  Fixture f;
  const ToolCall call = message_call("big");
  // 300,000 characters are more than the 262,144 bytes of a quarter mebibyte, so this answer is
  // too large to be given inline.
  const Value big{{"text", std::string(300000, 'x')}};
  const std::string body = compact_reply_text(big);
  ASSERT_TRUE(f.store(call, ReceiptClass::Applied, body));
  auto answer = describe_receipt_outcome(f.snapshot, "", kAgent, "ses", call, true, false, big);
  ASSERT_TRUE(answer);
  // The large answer remains a success. The agent gets the size and the receipt id, with which it
  // can fetch the body in pages.
  EXPECT_EQ((*answer)["detail"], "Effect applied; read the durable receipt body.");
  EXPECT_EQ((*answer)["body_unavailable_inline"], true);
  EXPECT_EQ((*answer)["total_bytes"], body.size());
  EXPECT_EQ((*answer)["receipt_id"], tool_receipt_id(f.ns, "big"));

  // Small answers pass as they are.
  const ToolCall small = message_call("small");
  ASSERT_TRUE(f.store(small, ReceiptClass::Applied, "{}"));
  EXPECT_EQ(describe_receipt_outcome(f.snapshot, "", kAgent, "ses", small, true, false, Value::object()),
            ToolReply(Value::object()));
  // A refusal before any effect stays itself and leaves no receipt.
  const ToolCall early = message_call("early");
  auto not_ready = describe_receipt_outcome(f.snapshot, "", kAgent, "ses", early, true, false,
                                            std::unexpected(tool_obstacle("Agent session is not ready")));
  EXPECT_EQ(not_ready.error().text, "Agent session is not ready");
  EXPECT_FALSE(find_tool_receipt(f.snapshot, kAgent, f.ns, "early"));
  // An open outcome is the receipt's metadata as the error text.
  auto storage = describe_receipt_outcome(f.snapshot, "disk full", kAgent, "ses", small, true, false, Value::object());
  ASSERT_FALSE(storage);
  // An error can carry just text, so the metadata is written into it as JSON, and the test has to
  // parse it to read the fields.
  auto object = json::read_json_value(storage.error().text);
  ASSERT_TRUE(object);
  EXPECT_EQ((*object)["class"], "uncertain");
  EXPECT_EQ((*object)["detail"], "Effect may exist; reconcile the durable receipt before retrying.");
  // A read-only answer has no receipt and is given whole.
  const Value large_view{{"content", std::string(300000, 'v')}};
  // This view is as large as the answer above, but with no receipt to point at, shortening it
  // would lose the content.
  EXPECT_EQ(describe_receipt_outcome(f.snapshot, "", kAgent, "ses", ToolCall{"i", "kestrane_inspect", Value::object()},
                                     false, false, large_view),
            ToolReply(large_view));
}

TEST(ToolReceipts, AResultIsReadInPagesGuardedByItsDigest) {
  Fixture f;
  const ToolCall call = message_call("paged");
  const std::string body = R"({"a":"0123456789"})";
  ASSERT_TRUE(f.store(call, ReceiptClass::Applied, body));
  // A limit of 1 is raised to 4, so the first page is the four bytes {"a" and the next one starts
  // at offset 4.
  auto page = run_result_tool(f.snapshot, kAgent, f.ns, Value{{"call_id", "paged"}, {"limit", 1}});
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["content"], "{\"a\"");
  EXPECT_EQ((*page)["effective_limit"], 4);
  EXPECT_EQ((*page)["next_offset"], 4);
  const std::string revision = (*page)["revision"];
  std::string read = (*page)["content"];
  std::uint64_t offset = 4;
  // The body has 18 bytes: the first page took 0 to 4, and pages of 8 give 4 to 12 and then 12 to
  // 18, which ends the loop. Joining them has to give the body again, with no byte lost or
  // repeated.
  while (true) {
    auto next = run_result_tool(f.snapshot, kAgent, f.ns,
                                Value{{"call_id", "paged"}, {"offset", offset}, {"limit", 8}, {"revision", revision}});
    ASSERT_TRUE(next) << next.error();
    read += (*next)["content"].get<std::string>();
    if ((*next)["eof"] == true) break;
    // Read after the check for the end, so the loop does not count on a next offset in the last
    // page.
    offset = (*next)["next_offset"];
  }
  EXPECT_EQ(read, body);
  // A page past the start needs the revision from the first one; otherwise pages of two different
  // bodies could be joined unnoticed.
  EXPECT_EQ(run_result_tool(f.snapshot, kAgent, f.ns, Value{{"call_id", "paged"}, {"offset", 4}}).error(),
            "Receipt revision changed or is missing; restart at offset 0");
  // The limit is capped at the upper end too: 100,000 becomes 32,768, and the page reports the
  // limit really used.
  EXPECT_EQ((*run_result_tool(f.snapshot, kAgent, f.ns, Value{{"call_id", "paged"}, {"limit", 100000}}))["effective_limit"],
            32768);
  EXPECT_EQ(run_result_tool(f.snapshot, kAgent, f.ns, Value{{"call_id", "none"}}).error(),
            "Receipt not found in the calling namespace");
  EXPECT_EQ(run_result_tool(f.snapshot, kAgent, f.ns, Value::object()).error(), "Supply call_id");
  // An unknown key is refused and not ignored, so a misspelled one does not pass as its default.
  EXPECT_EQ(run_result_tool(f.snapshot, kAgent, f.ns, Value{{"call_id", "paged"}, {"other", 1}}).error(),
            "kestrane_result accepts call_id, namespace, offset, limit and revision");
  // Another agent's namespace is not the caller's to read.
  EXPECT_EQ(result_tool_namespace(f.snapshot, 6, "mine", Value{{"namespace", f.ns}}).error(),
            "Receipt namespace does not belong to the calling agent");
  // The agent may name another namespace than its current one, here "mine", as long as it is its
  // own. This lets it read receipts from an earlier session.
  EXPECT_EQ(result_tool_namespace(f.snapshot, kAgent, "mine", Value{{"namespace", f.ns}}).value(), f.ns);
}

TEST(ToolReceipts, ThousandsOfSessionsNeverMeetARefusal) {
  Fixture f;
  for (int session = 0; session < 5000; ++session) {
    const std::string id = "ses-" + std::to_string(session);
    // The agent's session id is moved on first, so that the namespace asked for belongs to its
    // current session.
    f.snapshot.agents[0].session_id = id;
    auto ns = ensure_session_receipt_namespace(f.snapshot, kAgent, id);
    ASSERT_TRUE(ns) << session << ": " << ns.error();
    // The call id is the same in each session. It must still be fresh, because receipts are looked
    // up within one namespace and each session has its own.
    const ToolCall call = message_call("c");
    const ReplayStep step = replay_tool_call_receipt(f.snapshot, kAgent, *ns, call);
    ASSERT_TRUE(std::holds_alternative<FreshCall>(step)) << session << ": " << reply_of(step).error();
    // Each session leaves a receipt, so old namespaces and receipts pile up as they would over a
    // long life, and neither may block the next session.
    ASSERT_TRUE(append_tool_receipt(f.snapshot, kAgent, *ns, "c", *canonical_tool_request(call.tool, call.arguments),
                                    ReceiptClass::Applied, "{}"))
        << session;
  }
}

TEST(ToolReceipts, ALongReceiptIdGetsADigestAsItsCorrelation) {
  EXPECT_EQ(default_correlation_id("native:ns:c"), "native:ns:c");
  // The id is 212 characters, 12 of prefix and 200 of call id, and so over the limit of 128.
  const std::string long_id = "native:ns-1:" + std::string(200, 'c');
  // The digest covers the whole id, prefix included, so long ids that share a beginning still get
  // different correlations.
  EXPECT_EQ(default_correlation_id(long_id), "native:" + fnv_digest_hex(long_id));
  // Exactly 128 characters still pass unchanged; the limit itself is allowed.
  EXPECT_EQ(default_correlation_id(std::string(128, 'a')), std::string(128, 'a'));
}

}  // namespace
}  // namespace kestrane::manager
