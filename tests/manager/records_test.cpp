// The JSON forms of the manager's records: the golden state document, round trips of
// generated records in both text forms and as values, and the layouts' presence rules,
// unknown keys, array forms and word forms with their exact texts.
//
// Regenerate the golden files after an intended format change with
//   KESTRANE_REGENERATE_GOLDEN=1 ./manager_unit_test --gtest_filter='GoldenState*'
// and review the diff.
#include <gtest/gtest.h>

#include <string>

#include "manager/records/commands_json.h"
#include "manager/formats/encoding.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "manager/generate.h"
#include "manager/samples.h"
#include "support/golden.h"

namespace kestrane::manager {
namespace {

using testing::sample_snapshot;

// Reduces a read from text to one comparable string: "ok", or the error's text with its line and
// column.
template <class T>
std::string text_outcome(std::string_view text) {
  auto r = json::read_json<T>(text);
  return r ? std::string("ok") : r.error().text();
}

// Parses to a value first and then reads the record from it. Errors of the second step carry no
// position, and the prefix "unparsed: " keeps broken JSON apart from a record that does not fit
// its layout.
template <class T>
std::string value_outcome(std::string_view text) {
  auto parsed = json::read_json_value(text);
  if (!parsed) return "unparsed: " + parsed.error().text();
  auto r = json::read_value<T>(std::move(*parsed));
  return r ? std::string("ok") : r.error().text();
}

// Reads a value as the body of a buffered document would see it.
template <class T>
std::string buffered_outcome(std::string_view text) {
  json::TextReader reader(text);
  json::Content content;
  if (!json::read_content(reader, content)) return "unparsed";
  json::ContentContext ctx;
  // The same content is judged differently when it comes from a buffer, as the awaiting_review
  // cases below show, so the flag has to be set before the codec runs.
  ctx.buffered = true;
  T out{};
  if (!json::Codec<T>::read(std::move(content), out, ctx, json::FieldOptions{})) return ctx.error.text();
  return "ok";
}

TEST(GoldenState, EveryRecordKindReadsAndReencodesByteForByte) {
  const ManagerSnapshot snapshot = sample_snapshot();
  auto text = encode_manager_state_pretty(snapshot);
  ASSERT_TRUE(text) << text.error().text();
  kestrane::testing::expect_golden("manager", "manager-state.json", *text);

  const std::string golden =
      kestrane::testing::read_fixture(kestrane::testing::fixture_path("manager", "manager-state.json"));
  // Reads the stored file and not the text just encoded, so the test also shows that a document
  // already on disk still reads.
  auto read = read_manager_snapshot_json(golden);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, snapshot);
  auto again = encode_manager_state_pretty(*read);
  ASSERT_TRUE(again);
  // Equal records alone would not show a change in key order or spacing; comparing the bytes does.
  EXPECT_EQ(*again, golden);
}

TEST(GoldenState, EmptySnapshotStartsWithTheHandoffJournal) {
  auto text = encode_manager_state_pretty(fresh_manager_snapshot());
  ASSERT_TRUE(text);
  // The order of the keys is part of the format: handoffs come first, and generation comes last
  // with no line break after the closing brace.
  EXPECT_TRUE(text->starts_with("{\n  \"handoffs\": {\n    \"initialized\": false,")) << *text;
  EXPECT_TRUE(text->ends_with("\"payload_diagnostics\": [],\n  \"generation\": 0\n}")) << *text;
  kestrane::testing::expect_golden("manager", "manager-state.empty.json", *text);
}

TEST(GoldenState, QueuesAreWrittenOldestFirstAndPeerHopsInByteOrder) {
  const ManagerSnapshot s = sample_snapshot();
  auto text = encode_manager_state_compact(s);
  ASSERT_TRUE(text);
  // Byte order puts upper case before lower case and digits before letters: "Chain-a", then
  // "chain-1", then "chain-b". The keys are themselves JSON texts such as [1,"Chain-a"], which is
  // why their quotes are escaped.
  EXPECT_NE(text->find(R"("peer_hops":{"[1,\"Chain-a\"]":1,"[1,\"chain-1\"]":2,"[1,\"chain-b\"]":3})"),
            std::string::npos);
  const auto r2 = text->find(R"("detail":"r2")");
  const auto r4 = text->find(R"("detail":"r4")");
  EXPECT_EQ(text->find(R"("detail":"r1")"), std::string::npos);
  ASSERT_NE(r2, std::string::npos);
  EXPECT_LT(r2, r4);
  // The day number is signed and may be negative.
  EXPECT_NE(text->find(R"("utc_day":-3)"), std::string::npos);
  EXPECT_NE(text->find(R"("payload":"Build the reader.\u001f")"), std::string::npos);
  // Within the manager's records a provider is a lower-case word, unlike the store's own
  // ProviderKind, which reads "Codex" or "OpenCode".
  EXPECT_NE(text->find(R"("provider":"opencode")"), std::string::npos);
}

// Every record kind, generated at random from its declaration, reads back equal from its
// compact text, its indented text and its parsed value.
template <class T>
void round_trips(testing::Generator& generate, int count) {
  for (int i = 0; i < count; ++i) {
    const T record = generate.make<T>();
    for (auto style : {json::Style::compact, json::Style::indented}) {
      const std::string text = write_record_json(record, style);
      // A failed ASSERT leaves only this call of round_trips, so the caller still goes on to the
      // remaining record kinds.
      auto back = json::read_json<T>(text);
      ASSERT_TRUE(back) << back.error().text() << "\n" << text;
      EXPECT_EQ(*back, record) << text;
    }
    // The third way back goes through a parsed value, which has its own reading code and can fail
    // where both text forms pass.
    auto value = json::to_value(record);
    ASSERT_TRUE(value);
    auto from_value = json::read_value<T>(*value);
    ASSERT_TRUE(from_value) << from_value.error().text() << "\n" << value->dump();
    EXPECT_EQ(*from_value, record) << value->dump();
  }
}

TEST(RecordRoundTrip, GeneratedRecordsOfEveryKind) {
  // The seed is fixed and one generator serves every kind, so a failing record can be made again.
  // Adding or reordering lines may change the records generated after them.
  testing::Generator generate(20240601);
  round_trips<ManagerPolicy>(generate, 40);
  round_trips<ManagerRecord>(generate, 40);
  round_trips<AgentStatus>(generate, 40);
  round_trips<AgentRecord>(generate, 40);
  round_trips<WorkerTemplate>(generate, 20);
  round_trips<GroupRecord>(generate, 20);
  round_trips<ManagedTask>(generate, 60);
  round_trips<TaskStepJournal>(generate, 20);
  round_trips<Delivery>(generate, 40);
  round_trips<LaunchIntent>(generate, 40);
  round_trips<PendingManagerEvent>(generate, 20);
  round_trips<AuditRecord>(generate, 10);
  round_trips<CommandOutcome>(generate, 10);
  round_trips<QuarantinedReference>(generate, 10);
  round_trips<ToolReceipt>(generate, 20);
  round_trips<ReceiptTombstone>(generate, 10);
  round_trips<ReceiptNamespace>(generate, 10);
  round_trips<PayloadDiagnostic>(generate, 10);
  round_trips<HandoffJournal>(generate, 20);
  // Whole snapshots come last, with all the record kinds nested in their lists.
  round_trips<ManagerSnapshot>(generate, 10);
}

TEST(RecordRoundTrip, CompactAndIndentedDifferOnlyInWhiteSpace) {
  const ManagedTask task = sample_snapshot().tasks.front();
  const std::string compact = write_record_json(task, json::Style::compact);
  // The indented text is stripped of its layout and must then equal the compact one. Spaces inside
  // strings are content, so the loop has to know whether it is within quotes.
  std::string squeezed;
  bool in_string = false;
  const std::string indented = write_record_json(task, json::Style::indented);
  for (std::size_t i = 0; i < indented.size(); ++i) {
    const char c = indented[i];
    // A quote after a backslash belongs to the string's text and does not end it.
    if (c == '"' && (i == 0 || indented[i - 1] != '\\')) in_string = !in_string;
    if (!in_string && (c == ' ' || c == '\n')) continue;
    squeezed.push_back(c);
  }
  EXPECT_EQ(squeezed, compact);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
}

// One input and the exact text expected from reading it, "ok" when it is accepted.
struct Case {
  const char* text;
  const char* outcome;
};

TEST(RecordLayout, ProvenanceAndWords) {
  // The tag "kind" may come after the other members, so these are held back until the object ends.
  // The unknown `note` is therefore reported at column 65, the closing brace, while a second
  // `kind` is caught at column 35, right after its key. The legacy_unknown form lets an extra key
  // pass in an object but refuses an extra element in an array.
  const Case cases[] = {
      {R"({"kind":"assignee_submitted","agent_id":4,"attempt":1,"note":"x"})",
       "unknown field `note`, expected `agent_id` or `attempt` at line 1 column 65"},
      {R"({"agent_id":7,"attempt":2,"kind":"assignee_submitted"})", "ok"},
      {R"({"kind":"legacy_unknown","agent_id":7})", "ok"},
      {R"(["legacy_unknown"])", "ok"},
      {R"(["legacy_unknown",7])", "invalid length 1, expected 0 elements in sequence at line 1 column 20"},
      {R"({"kind":"session_harvested","agent_id":7,"attempt":2})",
       "missing field `delivery_id` at line 1 column 53"},
      {R"(["session_harvested",7,2])",
       "invalid length 2, expected struct variant TaskResultProvenance::SessionHarvested with 3 elements at line 1 column 25"},
      {R"({"kind":"assignee_submitted","kind":"legacy_unknown"})",
       "duplicate field `kind` at line 1 column 35"},
      {R"({"kind":"assignee_submitted","agent_id":7,"attempt":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 63"},
      {"null", "invalid type: null, expected internally tagged enum TaskResultProvenance at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_outcome<TaskResultProvenance>(c.text), c.outcome) << c.text;

  // A word form may also be written as an object with one key and null. An empty object in place
  // of the null is refused when read straight from text but accepted from a buffered document, so
  // both behaviours are pinned here.
  EXPECT_EQ(text_outcome<ManagedTaskState>(R"({"awaiting_review":{}})"),
            "invalid type: map, expected unit at line 1 column 19");
  EXPECT_EQ(buffered_outcome<ManagedTaskState>(R"({"awaiting_review":{}})"), "ok");
  EXPECT_EQ(text_outcome<ManagedTaskState>(R"({"awaiting_review":null})"), "ok");
  // Words are matched with their case, and the case differs by type: HandoffState uses `Waiting`,
  // DeliveryState uses `queued`.
  EXPECT_EQ(text_outcome<HandoffState>(R"("waiting")"),
            "unknown variant `waiting`, expected one of `Waiting`, `Delivered`, `Escalated`, "
            "`Cancelled` at line 1 column 9");
  EXPECT_EQ(text_outcome<DeliveryState>(R"("Queued")"),
            "unknown variant `Queued`, expected one of `queued`, `dispatching`, `sent`, `accepted`, "
            "`finished`, `failed`, `cancelled`, `uncertain`, `cancelling` at line 1 column 8");
  // The same word belongs to two enums, and each type must map it to its own member.
  EXPECT_EQ(json::read_json<DeliveryState>(R"("cancelling")").value(), DeliveryState::Cancelling);
  EXPECT_EQ(json::read_json<ManagedTaskState>(R"("cancelling")").value(), ManagedTaskState::Cancelling);
  // A variant with contents cannot be given as a bare word, and the message tells a variant with
  // one value from one with named members.
  EXPECT_EQ(text_outcome<CommandEffect>(R"("Dispatch")"),
            "invalid type: unit variant, expected newtype variant at line 1 column 10");
  EXPECT_EQ(text_outcome<CommandEffect>(R"("LaunchWorker")"),
            "invalid type: unit variant, expected struct variant at line 1 column 14");
  EXPECT_EQ(text_outcome<CommandEffect>(R"({"Dispatch":12})"), "ok");
  // Text may give the members as an array, and this one fails only because it has 3 of the 4
  // elements.
  EXPECT_EQ(text_outcome<CommandEffect>(R"({"LaunchWorker":[1,2,"w"]})"),
            "invalid length 3, expected struct variant CommandEffect::LaunchWorker with 4 elements at line 1 column 25");
  // From a parsed value the array form is refused outright, even with all 4 elements; only the
  // object form is read.
  EXPECT_EQ(value_outcome<CommandEffect>(R"({"LaunchWorker":[1,2,"w",null]})"),
            "invalid type: sequence, expected struct variant");
  // The fourth member may be left out of the object, and the unknown key `x` is ignored.
  EXPECT_EQ(value_outcome<CommandEffect>(R"({"LaunchWorker":{"template_id":1,"group_id":2,"display_name":"w","x":1}})"),
            "ok");
  EXPECT_EQ(text_outcome<store::ProviderKind>(R"("codex")"), "unknown variant `codex`, expected one of `Codex`, `Kiro`, `Cursor`, `OpenCode` at line 1 column 7");
}

// The two records a host projects beside the manager state: written with every key in
// declared order, read back in both forms; a gauge may leave out its size.
TEST(RecordLayout, TheSnapshotGaugeAndTheFieldMoveOrphans) {
  const SnapshotGauge gauge{1200, true, 8388608};
  EXPECT_EQ(json::write_json(gauge).value(), R"({"bytes":1200,"pending":true,"limit":8388608})");
  // A size that is not known is written as null and its key is kept, so the written object always
  // has the same three keys.
  EXPECT_EQ(json::write_json(SnapshotGauge{std::nullopt, false, 1}).value(), R"({"bytes":null,"pending":false,"limit":1})");
  EXPECT_EQ(json::read_json<SnapshotGauge>(R"([1200,true,8388608])").value(), gauge);
  EXPECT_EQ(json::read_value<SnapshotGauge>(json::to_value(gauge).value()).value(), gauge);
  // Reading is more lenient than writing: the size may be absent and an unknown key is passed
  // over.
  EXPECT_EQ(json::read_json<SnapshotGauge>(R"({"pending":true,"limit":3,"extra":0})").value(),
            (SnapshotGauge{std::nullopt, true, 3}));
  EXPECT_EQ(value_outcome<SnapshotGauge>(R"({"bytes":1})"), "missing field `pending`");
  // In an array each position has to be filled, including that of the optional size, since the
  // later elements are told apart only by their place.
  EXPECT_EQ(value_outcome<SnapshotGauge>(R"([1,true])"), "invalid length 2, expected struct SnapshotGauge with 3 elements");
  EXPECT_EQ(value_outcome<SnapshotGauge>(R"({"bytes":-1,"pending":true,"limit":1})"),
            "invalid value: integer `-1`, expected usize");

  // Each member has a value that shows its place, but total_bytes and content_bytes are both 40,
  // so only the key names in the text below tell those two apart.
  const FieldMoveOrphan orphan{7, "move-1", 3, 5, TaskField::AcceptanceCriteria, "00000000000000aa", 40, "first",
                               40, "digest"};
  const std::string text =
      R"({"workspace_id":7,"name":"move-1","task_id":3,"task_revision":5,"field":"acceptance_criteria",)"
      R"("plan_revision":"00000000000000aa","total_bytes":40,"excerpt":"first","content_bytes":40,)"
      R"("content_digest":"digest"})";
  // Written inside a list to cover the record as an element of an array.
  EXPECT_EQ(json::write_json(std::vector<FieldMoveOrphan>{orphan}).value(), "[" + text + "]");
  EXPECT_EQ(json::read_json<std::vector<FieldMoveOrphan>>("[" + text + "]").value(), std::vector<FieldMoveOrphan>{orphan});
  EXPECT_EQ(json::read_value<FieldMoveOrphan>(json::to_value(orphan).value()).value(), orphan);
  // The array form lists the members in the same order as the keys of the object form.
  EXPECT_EQ(json::read_json<FieldMoveOrphan>(
                R"([7,"move-1",3,5,"acceptance_criteria","00000000000000aa",40,"first",40,"digest"])")
                .value(),
            orphan);
  // Several members are absent, and the error names the first of them in declared order.
  EXPECT_EQ(value_outcome<FieldMoveOrphan>(R"({"workspace_id":7})"), "missing field `name`");
  EXPECT_EQ(value_outcome<FieldMoveOrphan>(R"("orphan")"),
            "invalid type: string \"orphan\", expected struct FieldMoveOrphan");
}

TEST(RecordLayout, PresenceAndArrayForms) {
  // ManagedTask: the six defaulted keys may be left off an array's end; the optional ones
  // keep their place.
  std::string nine = R"([1,1,1,"t","d","a",null,null,[]])";
  // The array stops before `state`, which has no default. Positions count from 0, so the missing
  // element is number 9.
  EXPECT_EQ(text_outcome<ManagedTask>(nine),
            "invalid length 9, expected struct ManagedTask with 21 elements at line 1 column 32");
  EXPECT_EQ(value_outcome<ManagedTask>(nine), "invalid length 9, expected struct ManagedTask with 21 elements");
  // These eighteen run through `last_review`; `cancellation`, `prior_cancellations` and
  // `amendment_history` are left off the end and take their defaults.
  const std::string eighteen = R"([1,1,1,"t","d","a",null,null,[],"todo",null,null,null,[],0,0,null,null])";
  EXPECT_EQ(text_outcome<ManagedTask>(eighteen), "ok");
  EXPECT_EQ(text_outcome<ManagedTask>(R"({"id":1,"workspace_id":1,"group_id":1,"description":"","acceptance_criteria":"","dependencies":[],"attempt":0,"revision":0})"),
            "missing field `title` at line 1 column 123");
  // Keys are matched with their case, and this record refuses a key it does not know instead of
  // ignoring it.
  EXPECT_EQ(text_outcome<ManagedTask>(R"({"Title":"x"})"),
            "unknown field `Title`, expected one of `id`, `workspace_id`, `group_id`, `title`, "
            "`description`, `acceptance_criteria`, `description_ref`, `acceptance_criteria_ref`, "
            "`plan_links`, `state`, `assignee_id`, `reviewer_id`, `parent_task_id`, `dependencies`, "
            "`attempt`, `revision`, `result`, `last_review`, `cancellation`, `prior_cancellations`, "
            "`amendment_history` at line 1 column 8");

  // The length in this message is the position of the first absent element that has no default,
  // not the number of elements given. For an empty array it is 1 because element 0 can be
  // defaulted; in the same way one element of AgentWorkRef gives 5 and two of WorkProgress give 3.
  EXPECT_EQ(text_outcome<LaunchIntent>("[]"),
            "invalid length 1, expected struct LaunchIntent with 11 elements at line 1 column 2");
  // Unlike ManagedTask, a launch ignores an unknown key, so whether the keys are closed has to be
  // checked for each record.
  EXPECT_EQ(text_outcome<LaunchIntent>(R"({"id":1,"effect":{"Dispatch":7},"state":"queued","extra":[1]})"), "ok");

  // An agent without a status gets the legacy status with its reason; an empty status
  // object has no reason.
  auto agent = json::read_json<AgentRecord>(
      R"({"id":1,"workspace_id":1,"group_id":1,"display_name":"a","provider":"kiro","generation":0,"active":true,"busy":false})");
  // The text leaves out both the session and the status, which the object form allows.
  ASSERT_TRUE(agent) << agent.error().text();
  EXPECT_EQ(agent->status, default_agent_status());
  EXPECT_EQ(agent->status.reason.value_or(""), kNoLifecycleObservation);
  // The ninth element is the null for the session; only the status after it is left off.
  auto nine_agent = json::read_json<AgentRecord>(R"([1,1,1,"a","kiro",0,true,false,null])");
  ASSERT_TRUE(nine_agent);
  EXPECT_EQ(nine_agent->status, default_agent_status());
  // Without that null the array is too short: the session is optional as a key but not as a
  // position.
  EXPECT_EQ(text_outcome<AgentRecord>(R"([1,1,1,"a","kiro",0,true,false])"),
            "invalid length 8, expected struct AgentRecord with 10 elements at line 1 column 31");
  auto empty_status = json::read_json<AgentStatus>("{}");
  ASSERT_TRUE(empty_status);
  // An empty object is a status that was given, so it is read as a plain AgentStatus and not as
  // the default used when the key is absent.
  EXPECT_EQ(*empty_status, AgentStatus{});
  EXPECT_FALSE(empty_status->reason);
  // An explicit null is neither of the two: the key is present, so the default does not apply, and
  // null is not a status.
  EXPECT_EQ(text_outcome<AgentRecord>(
                R"({"id":1,"workspace_id":1,"group_id":1,"display_name":"a","provider":"kiro","generation":0,"active":true,"busy":false,"status":null})"),
            "invalid type: null, expected struct AgentStatus at line 1 column 130");

  auto work = json::read_json<AgentWorkRef>(R"({"kind":"message","label":"m"})");
  ASSERT_TRUE(work);
  // Progress left out is filled in with a default that has its own detail text. The length check
  // on the next line notices a change to that text even if the reader and default_work_progress
  // change together.
  EXPECT_EQ(work->progress, default_work_progress());
  EXPECT_EQ(work->progress.detail.size(), 75u);
  EXPECT_EQ(text_outcome<AgentWorkRef>(R"(["message"])"),
            "invalid length 5, expected struct AgentWorkRef with 8 elements at line 1 column 11");
  EXPECT_EQ(text_outcome<WorkProgress>(R"(["unknown","x"])"),
            "invalid length 3, expected struct WorkProgress with 4 elements at line 1 column 15");

  // Thirteen elements stop just before the last one that must be present. A null in the fourteenth
  // place, as in the next check, is enough, and the other seven take their defaults.
  EXPECT_EQ(text_outcome<Delivery>(R"([1,1,1,0,null,null,null,null,0,"message","queued","p",null])"),
            "invalid length 13, expected struct Delivery with 21 elements at line 1 column 59");
  EXPECT_EQ(text_outcome<Delivery>(R"([1,1,1,0,null,null,null,null,0,"message","queued","p",null,null])"), "ok");
  // retry_after is a plain u64 and not an optional, so null is refused.
  EXPECT_EQ(text_outcome<Delivery>(R"({"id":1,"workspace_id":1,"target_agent_id":1,"process_generation":0,"task_attempt":0,"kind":"review","state":"sent","payload":"","retry_after":null})"),
            "invalid type: null, expected u64 at line 1 column 147");

  // Four elements are given but the error says 5, because the element at position 4 has a default
  // and the one after it has none.
  EXPECT_EQ(text_outcome<ManagerRecord>(R"([1,{"scope":"workspace","workspace_id":1},0,"paused"])"),
            "invalid length 5, expected struct ManagerRecord with 15 elements at line 1 column 53");
  // Ten of eleven are not enough: the policy's last element has no default in the array form.
  EXPECT_EQ(text_outcome<ManagerPolicy>(R"(["i","on_demand",null,[],1,1,1,0,1,null])"),
            "invalid length 10, expected struct ManagerPolicy with 11 elements at line 1 column 40");
  // The tag has to be a word; a number is refused as soon as it is read, before the other members
  // are looked at.
  EXPECT_EQ(text_outcome<ManagerScope>(R"({"scope":1,"workspace_id":3})"),
            "invalid type: integer `1`, expected variant identifier at line 1 column 10");
  EXPECT_EQ(text_outcome<ManagerScope>(R"({"scope":"group","workspace_id":3,"group_id":9,"label":"x"})"), "ok");

  // Each cursor is an array of exactly three elements, and the object's keys are numbers written
  // in quotes, so "12" is a key and "t12" in the next check is not.
  EXPECT_EQ(text_outcome<HandoffJournal>(R"({"initialized":true,"cursors":{"12":[3,"done"]},"receipts":[]})"),
            "invalid length 2, expected a tuple of size 3 at line 1 column 46");
  EXPECT_EQ(text_outcome<HandoffJournal>(R"({"initialized":true,"cursors":{"t12":[3,"done",1]},"receipts":[]})"),
            "invalid value: expected key to be a number in quotes at line 1 column 32");
  EXPECT_EQ(text_outcome<HandoffJournal>(R"({"cursors":{},"receipts":[]})"),
            "missing field `initialized` at line 1 column 28");
  // The fourth element of a namespace may be left off.
  EXPECT_EQ(text_outcome<ReceiptNamespace>(R"(["ns",1,false])"), "ok");
  EXPECT_EQ(text_outcome<ToolReceipt>(R"({"namespace":"n","call_id":"c","actor_id":1,"canonical_digest":"d","class":"applied","total_bytes":-1,"digest":"d"})"),
            "invalid value: integer `-1`, expected usize at line 1 column 101");
}

// The remote command ledger's records: a command's version is a u16, its keys are closed;
// a receipt defaults its payload flag and prompt binding but not its outcome or detail,
// in both forms; its outcome reads as a word or a one-key object.
TEST(RecordLayout, RemoteCommandsAndTheirReceipts) {
  const std::string command = R"({"version":2,"id":"1-ab","workspace":"w","incarnation":"i","action":{"operation":"archive_completed"}})";
  // The version is put in as raw text, so forms that a number type could not hold, such as 65536,
  // -1 or 2.0, reach the reader unchanged.
  auto with_version = [](std::string v) {
    return R"({"version":)" + v + R"(,"id":"1-ab","workspace":"w","incarnation":"i","action":{"operation":"archive_completed"}})";
  };
  // Owns its strings, unlike the Case above, because these texts are put together at run time and
  // a pointer into a temporary would dangle.
  struct Case {
    std::string text;
    std::string outcome;
  };
  // 65535 is the largest u16 and is accepted; 65536 is refused at column 16, right after its last
  // digit. 2.0 is refused by its type although its value is whole.
  const Case commands[] = {
      {command, "ok"},
      {with_version("65535"), "ok"},
      {with_version("65536"), "invalid value: integer `65536`, expected u16 at line 1 column 16"},
      {with_version("-1"), "invalid value: integer `-1`, expected u16 at line 1 column 13"},
      {with_version("2.0"), "invalid type: floating point `2.0`, expected u16 at line 1 column 14"},
      {R"({"version":2,"id":"1-ab","workspace":"w","incarnation":"i","action":{"operation":"archive_completed"},"target":1})", "unknown field `target`, expected one of `version`, `id`, `workspace`, `incarnation`, `action` at line 1 column 110"},
      // The action is one of the declared workspace actions, not any value.
      {R"({"version":2,"id":"1-ab","workspace":"w","incarnation":"i","action":null})", "invalid type: null, expected internally tagged enum Action at line 1 column 72"},
      {R"({"version":2,"id":"1-ab","workspace":"w","incarnation":"i"})", "missing field `action` at line 1 column 59"},
      {R"([2,"1-ab","w","i"])", "invalid length 4, expected struct Command with 5 elements at line 1 column 18"},
      {"7", "invalid type: integer `7`, expected struct Command at line 1 column 1"},
  };
  for (const Case& c : commands) EXPECT_EQ(text_outcome<RemoteCommand>(c.text), c.outcome) << c.text;
  // Only the start of the message is compared, so adding a workspace action after the first one
  // does not break this test.
  EXPECT_TRUE(text_outcome<RemoteCommand>(R"({"version":2,"id":"1-ab","workspace":"w","incarnation":"i","action":{"operation":"note"}})")
                  .starts_with("unknown variant `note`, expected one of `agent_specialties`"));

  // Holds the first seven members without braces, so each case can add its own ending; array_head
  // below has the same values by position.
  const std::string head = R"("principal":"p","device":"d","workspace":1,"remote_workspace":"r","id":"1-ab","digest":"x","command":)" + command;
  const std::string array_head = R"("p","d",1,"r","1-ab","x",)" + command;
  // The two defaulted members treat null differently: prompt_binding takes it as none,
  // payload_retained must be a boolean if its key is present. The seven-element array reports
  // length 9 because positions 7 and 8 are these two members and `outcome` at 9 is the first
  // without a default; with `outcome` given, `detail` at 10 is the next.
  const Case receipts[] = {
      {"{" + head + R"(,"outcome":"uncertain","detail":"t"})", "ok"},
      {"{" + head + R"(,"prompt_binding":null,"outcome":{"uncertain":null},"detail":"t"})", "ok"},
      {"{" + head + R"(,"outcome":"Uncertain","detail":"t"})", "unknown variant `Uncertain`, expected one of `accepted`, `executing`, `queued`, `completed`, `refused`, `failed`, `uncertain` at line 1 column 226"},
      {"{" + head + R"(,"outcome":{"uncertain":1},"detail":"t"})", "invalid type: integer `1`, expected unit at line 1 column 229"},
      {"{" + head + R"(,"outcome":3,"detail":"t"})", "expected value at line 1 column 216"},
      {"{" + head + R"(,"payload_retained":null,"outcome":"queued","detail":"t"})", "invalid type: null, expected a boolean at line 1 column 228"},
      {"{" + head + R"(,"detail":"t"})", "missing field `outcome` at line 1 column 218"},
      {"[" + array_head + "]", "invalid length 9, expected struct Receipt with 11 elements at line 1 column 129"},
      {"[" + array_head + R"(,true,null,"queued"])", "invalid length 10, expected struct Receipt with 11 elements at line 1 column 148"},
      {"[" + array_head + R"(,false,"delivery-4","queued","t"])", "ok"},
      {R"({"principal":"p","device":"d","workspace":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 45"},
  };
  for (const Case& c : receipts) EXPECT_EQ(text_outcome<Receipt>(c.text), c.outcome) << c.text;

  auto read = json::read_json<Receipt>("{" + head + R"(,"outcome":"completed","detail":"t"})");
  ASSERT_TRUE(read) << read.error().text();
  // A receipt that does not mention its payload counts as still holding it; the default here is
  // true and not the usual false.
  EXPECT_TRUE(read->payload_retained);
  EXPECT_FALSE(read->prompt_binding);
  EXPECT_EQ(read->command.version, 2u);
  EXPECT_EQ(read->outcome, CommandState::Completed);
}

TEST(RecordLayout, SnapshotObjectAndArrayForms) {
  EXPECT_EQ(text_outcome<ManagerSnapshot>("{}"), "missing field `version` at line 1 column 2");
  EXPECT_EQ(text_outcome<ManagerSnapshot>(R"({"version":2,"versions":1})"),
            "unknown field `versions`, expected one of `handoffs`, `capacity_defaults_applied`, "
            "`remote_commands`, `groups`, `version`, `next_id`, `next_audit_sequence`, `managers`, "
            "`agents`, `templates`, `tasks`, `task_step_journals`, `deliveries`, `outcomes`, "
            "`pending_events`, `audit`, `quarantined`, `launches`, `peer_hops`, `receipts`, "
            "`receipt_tombstones`, `receipt_namespaces`, `payload_diagnostics`, `generation` at line 1 column 23");
  // A member given twice is an error at its second key, whatever the values are.
  EXPECT_EQ(text_outcome<ManagerSnapshot>(R"({"tasks":[],"tasks":[]})"),
            "duplicate field `tasks` at line 1 column 19");
  // Three elements are given and position 3, `groups`, can be defaulted, so the first one lacking
  // is `version` at position 4.
  EXPECT_EQ(text_outcome<ManagerSnapshot>(R"([{"initialized":false,"cursors":{},"receipts":[]},false,[]])"),
            "invalid length 4, expected struct ManagerSnapshot with 24 elements at line 1 column 59");

  // Sixteen elements, from `handoffs` to `audit`. The next one, `quarantined`, is the last without
  // a default, so the cases below add to this text to cross that border.
  const std::string head = R"([{"initialized":false,"cursors":{},"receipts":[]},false,[],[],2,1,1,[],[],[],[],[],[],[],[],[])";
  EXPECT_EQ(text_outcome<ManagerSnapshot>(head + "]"),
            "invalid length 16, expected struct ManagerSnapshot with 24 elements at line 1 column 95");
  auto seventeen = json::read_json<ManagerSnapshot>(head + ",[]]");
  ASSERT_TRUE(seventeen) << seventeen.error().text();
  EXPECT_TRUE(seventeen->launches.empty());
  auto whole = json::read_json<ManagerSnapshot>(head + ",[],[],{},[],[],[],[],9]");
  // All 24 positions are filled here; peer_hops is the one object among the added elements, and
  // the final 9 is the generation.
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->generation, 9u);
  // An element after the 24th is not counted as a wrong length: the record is complete, and what
  // follows it is reported as trailing characters.
  EXPECT_EQ(text_outcome<ManagerSnapshot>(head + ",[],[],{},[],[],[],[],9,[]]"),
            "trailing characters at line 1 column 119");

  // The keys that are enough for a snapshot. The others, from `handoffs` to `generation`, are
  // filled with their defaults.
  const std::string required =
      R"({"version":2,"next_id":1,"next_audit_sequence":1,"managers":[],"agents":[],"templates":[],"tasks":[],"deliveries":[],"outcomes":[],"pending_events":[],"audit":[],"quarantined":[]})";
  auto minimal = json::read_json<ManagerSnapshot>(required);
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->capacity_defaults_applied);
  EXPECT_FALSE(minimal->handoffs.initialized);
  EXPECT_EQ(text_outcome<ManagerSnapshot>(R"({"version":4294967296})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 21");
  // -0 is read as a floating point number, so it does not count as the integer 0.
  EXPECT_EQ(text_outcome<ManagerSnapshot>(R"({"next_id":-0})"),
            "invalid type: floating point `-0.0`, expected u64 at line 1 column 13");
  // Hop counts are u8, so 255 is the largest that can be stored.
  EXPECT_EQ(text_outcome<ManagerSnapshot>(R"({"peer_hops":{"a":256}})"),
            "invalid value: integer `256`, expected u8 at line 1 column 21");
  // A list with a default may be absent, but null does not stand for an empty one.
  EXPECT_EQ(text_outcome<ManagerSnapshot>(R"({"receipts":null})"),
            "invalid type: null, expected a sequence at line 1 column 16");
  // Cuts off the closing brace to add one more member. Within a map a repeated key is no error and
  // the last value wins, so "a" ends up as 2; only the record's own keys may not be repeated.
  auto repeated = json::read_json<ManagerSnapshot>(
      required.substr(0, required.size() - 1) + R"(,"peer_hops":{"a":1,"a":2}})");
  ASSERT_TRUE(repeated) << repeated.error().text();
  EXPECT_EQ(repeated->peer_hops.at("a"), 2);
}

}  // namespace
}  // namespace kestrane::manager
