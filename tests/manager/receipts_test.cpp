// Durable receipts, namespaces, archiving and payload eviction, including the reclaiming
// of capacity that keeps live sessions working however long the program runs.
#include <gtest/gtest.h>

#include <random>

#include "manager/engine/receipts.h"
#include "manager/formats/checks.h"

namespace kestrane::manager {
namespace {

// Builds a receipt whose sizes and digests agree with its contents. Passing nullopt as the body
// gives a receipt without one: total_bytes is 0 and the digest is that of the empty text.
ToolReceipt receipt(AgentId actor, std::string ns, std::string call, std::optional<std::string> body = "ok") {
  ToolReceipt r;
  r.namespace_ = std::move(ns);
  r.call_id = std::move(call);
  r.actor_id = actor;
  r.canonical_digest = fnv_digest_hex(r.call_id);
  r.class_ = ReceiptClass::Applied;
  // The size is taken before the body is moved away in the next line, and the digest after it,
  // from r.body. Reading body after the move would see a moved-from string.
  r.total_bytes = body ? body->size() : 0;
  r.body = std::move(body);
  r.digest = fnv_digest_hex(r.body.value_or(""));
  return r;
}

// An agent bound to a provider session. Named apart from checks_test's agent(id, live):
// compiled in one batch, a string literal would silently pick that bool overload.
AgentRecord session_agent(AgentId id, std::optional<std::string> session) {
  AgentRecord a;
  a.id = id;
  a.workspace_id = 1;
  a.group_id = 1;
  a.display_name = "agent";
  // With nullopt the agent has no current session.
  a.session_id = std::move(session);
  return a;
}

// True for a full receipt and for a tombstone alike, since the lookup returns either; a test that
// cares which one it got has to inspect the variant itself.
bool found(const ManagerSnapshot& s, AgentId actor, std::string_view ns, std::string_view call) {
  return find_tool_receipt(s, actor, ns, call).has_value();
}

TEST(Receipts, QueueTombstonesAndBodyBudget) {
  ManagerSnapshot s = fresh_manager_snapshot();
  s.agents = {session_agent(5, "ses")};
  // Calls c0 to c256 are one more than the 256 receipts kept, so exactly the oldest, c0, is
  // reduced to a tombstone.
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(record_tool_receipt(s, receipt(5, "ns", "c" + std::to_string(i))));
  EXPECT_EQ(s.receipts.size(), 256u);
  ASSERT_EQ(s.receipt_tombstones.size(), 1u);
  EXPECT_EQ(s.receipt_tombstones[0].call_id, "c0");
  auto old = find_tool_receipt(s, 5, "ns", "c0");
  ASSERT_TRUE(old);
  EXPECT_TRUE(std::holds_alternative<const ReceiptTombstone*>(*old));
  // The actor is part of the key: the same namespace and call id under agent 6 find nothing.
  EXPECT_FALSE(found(s, 6, "ns", "c0"));
  EXPECT_TRUE(validate_manager_snapshot(s));

  ManagerSnapshot b = fresh_manager_snapshot();
  // The budget is shared by the bodies of all receipts. The first leaves 10 bytes, the second
  // fills them exactly and keeps its body, and the third is one byte over and is stored without
  // it.
  ASSERT_TRUE(record_tool_receipt(b, receipt(5, "ns", "big", std::string(kReceiptBodyBudget - 10, 'x'))));
  ASSERT_TRUE(record_tool_receipt(b, receipt(5, "ns", "fits", std::string(10, 'y'))));
  EXPECT_TRUE(b.receipts.back().body);
  ASSERT_TRUE(record_tool_receipt(b, receipt(5, "ns", "over", std::string(1, 'z'))));
  EXPECT_FALSE(b.receipts.back().body);
  // total_bytes still tells the size of the dropped body.
  EXPECT_EQ(b.receipts.back().total_bytes, 1u);
}

TEST(Receipts, SessionNamespaces) {
  ManagerSnapshot s = fresh_manager_snapshot();
  auto first = ensure_session_receipt_namespace(s, 5, "ses-a");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "ns-0000000000000001");
  // Asking again for the same actor and session returns the existing namespace, so this can be
  // called before each use without filling the table.
  EXPECT_EQ(ensure_session_receipt_namespace(s, 5, "ses-a").value(), *first);
  auto other = ensure_session_receipt_namespace(s, 6, "ses-a");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
  EXPECT_EQ(s.receipt_namespaces.size(), 2u);
  EXPECT_EQ(find_session_receipt_namespace(s, 6, "ses-a"), *other);
  // Two actors with the same namespace text stay apart.
  s.receipt_namespaces.push_back({*first, 6, true, ""});
  // The entry pushed above repeats agent 5's text for agent 6 and is marked retired. A lookup by
  // text alone would retire agent 5's namespace along with it.
  EXPECT_TRUE(is_receipt_namespace_retired(s, 6, *first));
  EXPECT_FALSE(is_receipt_namespace_retired(s, 5, *first));
}

TEST(Receipts, FullTombstonesRetireAnEndedSessionFirst) {
  ManagerSnapshot s = fresh_manager_snapshot();
  s.agents = {session_agent(5, "current"), session_agent(6, "later")};
  // Agent 6's current session is "later", so "earlier" counts as ended even though the agent still
  // exists; agent 5's "current" is live.
  const std::string ended = ensure_session_receipt_namespace(s, 6, "earlier").value();
  const std::string live = ensure_session_receipt_namespace(s, 5, "current").value();
  // The ended session's calls are the oldest tombstones, then the live session's.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(record_tool_receipt(s, receipt(6, ended, "e" + std::to_string(i))));
  // With the 100 calls above this makes kMaxTombstones + kMaxReceipts calls in all, which fills
  // both queues exactly and retires nothing yet.
  for (std::size_t i = 0; i < kMaxTombstones + kMaxReceipts - 100; ++i)
    ASSERT_TRUE(record_tool_receipt(s, receipt(5, live, "l" + std::to_string(i))));
  ASSERT_EQ(s.receipt_tombstones.size(), kMaxTombstones);
  // This call pushes a receipt out of the full queue while no tombstone slot is free, so a
  // namespace has to be given up to make room.
  ASSERT_TRUE(record_tool_receipt(s, receipt(5, live, "next")));
  EXPECT_TRUE(is_receipt_namespace_retired(s, 6, ended));
  EXPECT_FALSE(is_receipt_namespace_retired(s, 5, live));
  // Retiring a namespace takes its tombstones with it, so the ended session's calls are no longer
  // found, while l0, the live session's oldest call, still is.
  EXPECT_FALSE(found(s, 6, ended, "e0"));
  EXPECT_TRUE(found(s, 5, live, "l0"));
  EXPECT_TRUE(found(s, 5, live, "next"));
  EXPECT_TRUE(validate_manager_snapshot(s));

  // Only live sessions hold tombstones: the evicted receipt's own namespace is retired.
  ManagerSnapshot only = fresh_manager_snapshot();
  only.agents = {session_agent(5, "current")};
  const std::string ns = ensure_session_receipt_namespace(only, 5, "current").value();
  // Fills both queues again, this time from a single live session, so the next call finds no ended
  // one to give up.
  for (std::size_t i = 0; i < kMaxTombstones + kMaxReceipts; ++i)
    ASSERT_TRUE(record_tool_receipt(only, receipt(5, ns, "c" + std::to_string(i))));
  ASSERT_TRUE(record_tool_receipt(only, receipt(5, ns, "one more")));
  EXPECT_TRUE(is_receipt_namespace_retired(only, 5, ns));
  // Every tombstone belonged to the namespace just retired, so the queue is emptied at once.
  EXPECT_TRUE(only.receipt_tombstones.empty());
}

TEST(Receipts, FullNamespacesDropTheUnusedFirst) {
  ManagerSnapshot s = fresh_manager_snapshot();
  // Agent 5 gets the odd numbers below, so "s3" is one of its own namespaces and the only one in
  // the table that is current.
  s.agents = {session_agent(5, "s3")};
  for (std::size_t i = 0; i < kMaxNamespaces; ++i) {
    // Odd numbers go to agent 5 and even ones to actor 9, so the table holds ended sessions of a
    // known agent as well as sessions of an actor without a record.
    ASSERT_TRUE(ensure_session_receipt_namespace(s, i % 2 ? 5 : 9, "s" + std::to_string(i)));
  }
  // One namespace holds a call; actor 9 has no agent record.
  const std::string held = find_session_receipt_namespace(s, 5, "s1").value();
  // The session "s1" has ended, but its namespace now holds a receipt and must not be dropped
  // while unused ones remain.
  ASSERT_TRUE(record_tool_receipt(s, receipt(5, held, "kept")));
  // The table is full, so this succeeds only if room is made first.
  auto fresh = ensure_session_receipt_namespace(s, 5, "s-new");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(found(s, 5, held, "kept"));
  EXPECT_TRUE(find_session_receipt_namespace(s, 5, "s3"));  // the current session stays
  EXPECT_FALSE(find_session_receipt_namespace(s, 5, "s5"));
  EXPECT_FALSE(find_session_receipt_namespace(s, 9, "s0"));
  // Below the maximum even with the new entry added, so more than one unused namespace was dropped
  // in a single pass.
  EXPECT_LT(s.receipt_namespaces.size(), kMaxNamespaces);
  EXPECT_TRUE(validate_manager_snapshot(s)) << validate_manager_snapshot(s).error();

  // Nothing droppable: every namespace is a current or a holding one.
  ManagerSnapshot full = fresh_manager_snapshot();
  // Each agent has the session "s" as its current one, so no entry in the full table may go.
  for (std::size_t i = 0; i < kMaxNamespaces; ++i) {
    full.agents.push_back(session_agent(100 + i, "s"));
    ASSERT_TRUE(ensure_session_receipt_namespace(full, 100 + i, "s"));
  }
  // Agent 100 already has its namespace for "s"; a second session needs a new entry, and the
  // request is refused instead of taking another agent's.
  EXPECT_EQ(ensure_session_receipt_namespace(full, 100, "t").error(), "Receipt namespace capacity reached");
  // A receipt under a namespace that was not handed out before is accepted while the table has
  // room, as with "ns" in the first test, but is refused when it is full.
  EXPECT_FALSE(record_tool_receipt(full, receipt(100, "other", "c")));
}

TEST(Receipts, SoakOfManySessionsNeverLocksOut) {
  ManagerSnapshot s = fresh_manager_snapshot();
  for (AgentId a = 1; a <= 8; ++a) s.agents.push_back(session_agent(a, std::nullopt));
  // A fixed seed makes mt19937 give the same sequence in each run, so a failure can be repeated.
  std::mt19937 rng(99);
  std::vector<std::tuple<AgentId, std::string, std::string>> calls;
  int sessions = 0;
  for (int call = 0; call < 10000; ++call) {
    // A new session starts every 50 calls and the agents take turns, so each of the 8 gets a new
    // one every 400 calls. Over 10,000 calls that makes 200 sessions, 25 for each agent, and
    // leaves many ended ones to reclaim.
    if (call % 50 == 0 && sessions < 200) {
      AgentRecord& a = s.agents[sessions % 8];
      a.session_id = "session-" + std::to_string(sessions++);
      ASSERT_TRUE(ensure_session_receipt_namespace(s, a.id, *a.session_id));
    }
    AgentRecord& a = s.agents[rng() % 8];
    // Until call 350 some agents have not had their first turn and have no session to record
    // under.
    if (!a.session_id) continue;
    const std::string ns = find_session_receipt_namespace(s, a.id, *a.session_id).value();
    // The point of the soak: however much has been reclaimed, an agent's current session can still
    // record.
    ASSERT_FALSE(is_receipt_namespace_retired(s, a.id, ns)) << "call " << call;
    const std::string id = "call-" + std::to_string(call);
    ASSERT_TRUE(record_tool_receipt(s, receipt(a.id, ns, id, std::string(rng() % 3000, 'b'))));
    calls.emplace_back(a.id, ns, id);
  }
  ASSERT_TRUE(validate_manager_snapshot(s)) << validate_manager_snapshot(s).error();
  // Every call whose namespace still holds it is found; the newest calls all are.
  std::size_t held = 0;
  for (const auto& [actor, ns, id] : calls) {
    if (is_receipt_namespace_retired(s, actor, ns)) continue;
    if (found(s, actor, ns, id)) ++held;
  }
  // Call ids are unique, so equal counts mean that each receipt and tombstone still stored can be
  // found and that none is left over from a retired namespace.
  EXPECT_EQ(held, s.receipts.size() + s.receipt_tombstones.size());
  // 300 is more than the 256 receipts kept, so the check reaches into the tombstones too. At least
  // 9,650 calls were recorded, so the unsigned subtraction cannot wrap.
  for (std::size_t i = calls.size() - 300; i < calls.size(); ++i) {
    const auto& [actor, ns, id] = calls[i];
    EXPECT_TRUE(found(s, actor, ns, id)) << id;
  }
}

// A delivery with a payload of the given size. Finished is the default state; callers pass Queued
// or Uncertain to get one that the clean-up must treat differently.
Delivery settled(DeliveryId id, std::size_t bytes, DeliveryState state = DeliveryState::Finished) {
  Delivery d;
  d.id = id;
  d.workspace_id = 1;
  d.target_agent_id = 5;
  d.state = state;
  d.payload = std::string(bytes, 'p');
  return d;
}

TEST(PayloadEviction, NewestFirstWithinTheBudget) {
  ManagerSnapshot s = fresh_manager_snapshot();
  // Oldest first in the list: 100,000, then 300,000, then the newest 300,000.
  s.deliveries = {settled(1, 100000), settled(2, 300000), settled(3, 300000),
                  settled(4, 900000, DeliveryState::Queued)};
  // Walks from the newest: the last 300,000 bytes are kept, the next 300,000 would make 600,000
  // and are evicted, and the oldest 100,000 fit again. A payload that is too large is passed over
  // and does not end the walk.
  evict_delivery_payloads(s);
  EXPECT_EQ(s.deliveries[2].payload.size(), 300000u);
  EXPECT_EQ(s.deliveries[1].payload,
            "[delivery payload evicted; original_bytes=300000 digest=" + fnv_digest_hex(std::string(300000, 'p')) + "]");
  EXPECT_EQ(s.deliveries[0].payload.size(), 100000u);
  EXPECT_EQ(s.deliveries[3].payload.size(), 900000u);  // not ended: untouched
  // A second pass must change nothing. Evicting a marker again would replace the recorded size and
  // digest with those of the marker itself.
  const ManagerSnapshot once = s;
  evict_delivery_payloads(s);
  EXPECT_EQ(s, once);
}

TEST(PayloadEviction, OnlyAWholeMarkerIsSkipped) {
  EXPECT_TRUE(is_eviction_marker(eviction_marker("abc")));
  EXPECT_TRUE(is_eviction_marker("[delivery payload evicted; original_bytes=0 digest=cbf29ce484222325]"));
  // Each of these breaks one part of the form: no size or digest, a leading zero, upper-case hex
  // digits, text after the bracket, and an empty number.
  for (const char* fake : {"[delivery payload evicted; please keep the rest of this instruction",
                           "[delivery payload evicted; original_bytes=012 digest=cbf29ce484222325]",
                           "[delivery payload evicted; original_bytes=12 digest=CBF29CE484222325]",
                           "[delivery payload evicted; original_bytes=12 digest=cbf29ce484222325] tail",
                           "[delivery payload evicted; original_bytes= digest=cbf29ce484222325]"}) {
    EXPECT_FALSE(is_eviction_marker(fake)) << fake;
  }
  // A long instruction that merely starts like a marker counts against the budget.
  ManagerSnapshot s = fresh_manager_snapshot();
  std::string sneaky = std::string(kEvictionMarkerPrefix) + std::string(600000, 'x');
  s.deliveries = {settled(1, 0)};
  // Were the prefix alone enough, this payload would be taken for one already evicted and would
  // keep its 600,000 bytes for good.
  s.deliveries[0].payload = sneaky;
  evict_delivery_payloads(s);
  EXPECT_TRUE(is_eviction_marker(s.deliveries[0].payload));
}

TEST(PayloadEviction, HistoryBoundRemovesTheOldestSettled) {
  ManagerSnapshot s = fresh_manager_snapshot();
  // 4,097 deliveries are one more than the bound. Ids 1 and 2 are uncertain and may not go, so the
  // oldest that can be removed is id 3.
  for (DeliveryId id = 1; id <= 4097; ++id)
    s.deliveries.push_back(settled(id, 1, id <= 2 ? DeliveryState::Uncertain : DeliveryState::Finished));
  // Indices 2 and 3 hold ids 3 and 4: the delivery to be removed and a queued message that replies
  // to it.
  s.deliveries[2].kind = s.deliveries[3].kind = DeliveryKind::Message;
  s.deliveries[3].state = DeliveryState::Queued;
  s.deliveries[3].reply_to_delivery_id = 3;  // answers the delivery about to be removed
  evict_delivery_payloads(s);
  ASSERT_EQ(s.deliveries.size(), 4096u);
  EXPECT_EQ(s.deliveries[0].id, 1u);  // uncertain ones stay
  // Id 4 has moved up to index 2, which shows that id 3 was the one removed.
  EXPECT_EQ(s.deliveries[2].id, 4u);
  // The link to the removed delivery is cleared, so the reply does not point at an id that is
  // gone.
  EXPECT_FALSE(s.deliveries[2].reply_to_delivery_id);
  EXPECT_TRUE(validate_manager_snapshot(s)) << validate_manager_snapshot(s).error();
}

TEST(Archive, KeepsWhatIsStillNeeded) {
  ManagerSnapshot s = fresh_manager_snapshot();
  // Fills in the texts and places a task in workspace 1; only the id, state and dependencies
  // differ between the cases.
  auto task = [](TaskId id, ManagedTaskState state, std::vector<TaskId> deps = {}) {
    ManagedTask t;
    t.id = id;
    t.workspace_id = 1;
    t.group_id = 1;
    t.title = "t";
    t.description = "d";
    t.acceptance_criteria = "a";
    t.state = state;
    t.dependencies = std::move(deps);
    return t;
  };
  // Tasks 1, 3, 4, 5 and 6 have ended, but all except 5 have a reason to stay: 1 is a dependency
  // of the open task 2, 3 has an uncertain delivery, 4 is named by a launch and 6 is moved to
  // another workspace below.
  s.tasks = {task(1, ManagedTaskState::Done), task(2, ManagedTaskState::Todo, {1}),
             task(3, ManagedTaskState::Done), task(4, ManagedTaskState::Cancelled),
             task(5, ManagedTaskState::Failed), task(6, ManagedTaskState::Done)};
  s.tasks[5].workspace_id = 2;  // another workspace
  Delivery uncertain = settled(10, 1, DeliveryState::Uncertain);
  uncertain.task_id = 3;
  // Finished, so it is removed, although a queued reply still points to it and shares its
  // correlation id.
  Delivery message = settled(11, 1);
  message.kind = DeliveryKind::Message;
  message.correlation_id = "chain";
  Delivery reply = settled(12, 1, DeliveryState::Queued);
  reply.kind = DeliveryKind::Message;
  reply.correlation_id = "chain";
  reply.reply_to_delivery_id = 11;
  s.deliveries = {uncertain, message, reply};
  LaunchIntent reserved;
  reserved.id = 20;
  // The last member is the task the worker is launched for, here 4. The launch is finished but its
  // assignment is not marked complete, so both the launch and task 4 stay.
  reserved.effect = LaunchWorkerEffect{1, 1, "w", 4};
  reserved.state = DeliveryState::Finished;
  LaunchIntent done = reserved;
  done.id = 21;
  // No task and a completed assignment: nothing holds this launch, so it is dropped.
  done.effect = LaunchWorkerEffect{1, 1, "w", std::nullopt};
  done.assignment_complete = true;
  s.launches = {reserved, done};
  // Hop counts are kept by workspace and correlation id. In workspace 1 "chain" is still used by
  // the queued reply and "gone" by nothing; the same "gone" in workspace 2 is out of reach of this
  // call.
  s.peer_hops[peer_hop_key(1, "chain")] = 1;
  s.peer_hops[peer_hop_key(1, "gone")] = 2;
  s.peer_hops[peer_hop_key(2, "gone")] = 2;

  archive_completed_work(s, 1);
  std::vector<TaskId> ids;
  for (const auto& t : s.tasks) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<TaskId>{1, 2, 3, 4, 6}));  // 5 dropped; 4 reserved by a launch
  // The uncertain delivery and the queued reply remain, in that order, and the reply's link to the
  // removed message is cleared.
  ASSERT_EQ(s.deliveries.size(), 2u);
  EXPECT_FALSE(s.deliveries[1].reply_to_delivery_id);
  ASSERT_EQ(s.launches.size(), 1u);
  EXPECT_EQ(s.launches[0].id, 20u);
  EXPECT_TRUE(s.peer_hops.contains(peer_hop_key(1, "chain")));
  EXPECT_FALSE(s.peer_hops.contains(peer_hop_key(1, "gone")));
  EXPECT_TRUE(s.peer_hops.contains(peer_hop_key(2, "gone")));
}

}  // namespace
}  // namespace kestrane::manager
