// The JSON forms of the plan records: golden files of the index document and of the
// records tasks carry, the strict readers (unknown and repeated keys, array forms, the
// "string or map" enumerations) and the plan tool's arguments.
//
// Regenerate the golden files after an intended format change with
//   KESTRANE_REGENERATE_GOLDEN=1 ./plans_unit_test --gtest_filter='GoldenPlans*'
// and review the diff.
#include <gtest/gtest.h>

#include "plans/plans_index.h"
#include "plans/records_json.h"
#include "support/golden.h"

namespace kestrane::plans {
namespace {

// Fixes the golden group to "plans", so the tests pass just a file name. The call is fully
// qualified because this wrapper has the same name and would otherwise hide the three-argument
// function.
void expect_golden(std::string_view name, const std::string& actual) {
  kestrane::testing::expect_golden("plans", name, actual);
}

// Builds the index that the golden and round-trip tests share: one plan with a reopen history, one
// with nearly all optional parts set, and one with a sparse completion. The golden files hold its
// written form, so changing a value or the order of the plans here means regenerating them. The
// result must also pass validate_plan_index, which IndexDocument checks first.
PlanIndex rich_index() {
  PlanIndex index;
  PlanMetadata active;
  active.workspace_id = 7;
  active.name = "roadmap";
  active.metadata_revision = 3;
  // The quotes and the non-ASCII letter here, and the tab in the first reopen reason below, put
  // string escaping into the golden text and the round trip.
  active.last_seen_title = "Road \"map\" é";
  active.last_seen_content_revision = "e71fa2190541574b";
  active.reopen_history = {{"user", 1767225600, "Scope\tchanged", "cbf29ce484222325"},
                           {"agent 12", 1767225700, "again", ""}};
  PlanMetadata complete;
  // This is 2^64 - 1, the largest 64-bit unsigned value. A writer or reader that went through a
  // double or a signed integer would change it and fail the round trip.
  complete.workspace_id = 18446744073709551615ull;
  complete.name = "a--b";
  complete.status = PlanStatus::Complete;
  complete.metadata_revision = 18446744073709551615ull;
  complete.owner_group_id = 42;
  complete.orphaned = true;
  // Fills each nested part: an empty note, two waivers with different roles, and an invalidation
  // dated 100 seconds after the completion (1767225900 against 1767225800).
  complete.completion = PlanCompletion{
      "user", 1767225800, "0123456789abcdef", "",
      {{9, PlanLinkRole::Deliverable, "shipped separately", "user", 1767225800},
       {10, PlanLinkRole::Evidence, "n/a", "user", 1767225801}},
      CompletionInvalidation{"Required Deliverable link added or promoted by task 11 (Docs)", 1767225900}};
  PlanMetadata bare;
  bare.workspace_id = 7;
  bare.name = "empty";
  bare.metadata_revision = 1;
  // An active plan may still carry a completion record, and validation accepts it. Time zero, an
  // empty waiver list and no invalidation cover the smallest completion.
  bare.status = PlanStatus::Active;
  bare.completion = PlanCompletion{"x", 0, "0000000000000000", "note", {}, std::nullopt};
  index.plans = {active, complete, bare};
  return index;
}

TEST(GoldenPlans, IndexDocument) {
  const PlanIndex index = rich_index();
  // Stops the test before any golden comparison if the sample index breaks a validation rule, so a
  // bad sample is not mistaken for a format change.
  ASSERT_TRUE(validate_plan_index(index)) << validate_plan_index(index).error();
  expect_golden("plans-index.indented.json", write_plan_index_json(index));
  expect_golden("plans-index.compact.json", write_plan_record_json(index, json::Style::compact));
  expect_golden("plans-index.empty.json", write_plan_index_json(PlanIndex{}));
}

TEST(GoldenPlans, TaskRecords) {
  const PlanLink link{"spec-1", PlanLinkRole::ImplementationSpec, PlanLinkRequirement::Supporting,
                      "0123456789ABCDEF", 2, 1767225600};
  const PlanFieldReference ref{"moved", "0123456789abcdef", 5, 1234, "First line…"};
  expect_golden("plan_link.compact.json", write_plan_record_json(link, json::Style::compact));
  expect_golden("plan_link.indented.json", write_plan_record_json(link, json::Style::indented));
  expect_golden("plan_field_reference.compact.json", write_plan_record_json(ref, json::Style::compact));
}

// Reads the sample back along two routes, JSON text in both styles and a JSON value with no text
// between, and compares whole indexes. A field that a writer drops or a reader ignores shows up as
// an inequality if the sample sets it to something other than its default.
TEST(GoldenPlans, DocumentsReadBackEqual) {
  const PlanIndex index = rich_index();
  for (const auto style : {json::Style::indented, json::Style::compact}) {
    auto back = read_plan_index_json(write_plan_record_json(index, style));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, index);
  }
  auto from_value = json::read_value<PlanIndex>(plan_record_to_json_value(index));
  ASSERT_TRUE(from_value) << from_value.error().text();
  EXPECT_EQ(*from_value, index);
  const std::string text = write_plan_index_json(index);
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix check.
  // It also pins the key order and the two-space indent.
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"plans\": [\n", 0), 0u);
  // The document ends at its closing brace, with no newline after it.
  EXPECT_EQ(text.back(), '}');
}

// Pins the exact error text, including the position. In {"version":1,"extra":0} the unknown key's
// closing quote is the 20th character, so the error names column 20: the key is refused before its
// value is read.
TEST(PlanRecords, IndexReadingTable) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Array forms give the fields in declaration order and may stop early once the required ones are
  // present. So [1] reads as an index, and a plan of four elements reads, while [7,"a","active"]
  // fails with length 3 because metadata_revision is missing. 4294967296 is 2^32, one more than a
  // u32 holds.
  const std::vector<Case> cases = {
      {R"({"version":1})", ""},
      {R"([1])", ""},
      {R"([1,[[7,"a","active",1]]])", ""},
      {R"({"version":1,"plans":[{"workspace_id":7,"name":"a","status":{"complete":null},"metadata_revision":1,
           "completion":["u",1,"0000000000000000","n"]}]})",
       ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({})", "missing field `version` at line 1 column 2"},
      {R"([])", "invalid length 0, expected struct PlanIndex with 3 elements at line 1 column 2"},
      {R"({"version":1,"extra":0})",
       "unknown field `extra`, expected one of `version`, `plans`, `generation` at line 1 column 20"},
      {R"({"version":1,"version":1})", "duplicate field `version` at line 1 column 22"},
      {R"({"version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":1,"plans":[[7,"a","active"]]})",
       "invalid length 3, expected struct PlanMetadata with 10 elements at line 1 column 38"},
      {R"({"version":1,"plans":[{"workspace_id":7,"name":"a","status":"Active","metadata_revision":1}]})",
       "unknown variant `Active`, expected `active` or `complete` at line 1 column 68"},
      {R"({"version":1,"plans":[{"workspace_id":7,"name":"a","status":"active","metadata_revision":1,"title":""}]})",
       "unknown field `title`, expected one of `workspace_id`, `name`, `status`, `metadata_revision`, "
       "`completion`, `owner_group_id`, `reopen_history`, `last_seen_title`, `last_seen_content_revision`, "
       "`orphaned` at line 1 column 98"},
      {R"({"version":1,"plans":[{"workspace_id":7,"name":"a","status":"active","metadata_revision":1,"reopen_history":null}]})",
       "invalid type: null, expected a sequence at line 1 column 112"},
      {R"({"version":1,"plans":[{"workspace_id":7,"name":"a","status":"active","metadata_revision":1,"completion":{"actor":"u","completed_at":1,"content_revision":"x"}}]})",
       "missing field `note` at line 1 column 157"},
  };
  for (const auto& c : cases) {
    auto r = read_plan_index_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << "\n" << r.error().text();
    } else {
      // ASSERT rather than EXPECT, because the next line asks for the error, which exists only
      // when reading failed. It leaves the whole test, so later cases do not run after such a
      // failure.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
  }
}

// Reads single records from parsed values instead of text. The messages match the style of the
// text reader but carry no line and column, since a value has no position.
TEST(PlanRecords, ValueReaders) {
  using json::Value;
  auto waiver = json::read_value<PlanWaiver>(
      Value::parse(R"({"task_id":3,"role":"evidence","reason":"r","actor":"a","recorded_at":1})"));
  ASSERT_TRUE(waiver) << waiver.error().text();
  EXPECT_EQ(waiver->role, PlanLinkRole::Evidence);
  auto extra = json::read_value<PlanWaiver>(
      Value::parse(R"({"task_id":3,"role":"evidence","reason":"r","actor":"a","recorded_at":1,"x":0})"));
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().text(),
            "unknown field `x`, expected one of `task_id`, `role`, `reason`, `actor`, `recorded_at`");
  EXPECT_EQ(json::read_value<PlanLinkRole>(Value("implementation")).error().text(),
            "unknown variant `implementation`, expected one of `implementation_spec`, `deliverable`, "
            "`evidence`");
  EXPECT_EQ(json::read_value<PlanStatus>(Value(3)).error().text(),
            "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(*json::read_value<PlanStatus>(Value::parse(R"({"complete":null})")), PlanStatus::Complete);
  auto ref = json::read_value<PlanFieldReference>(
      Value::parse(R"({"name":"m","revision":"r","total_bytes":5,"excerpt":"e"})"));
  ASSERT_TRUE(ref) << ref.error().text();
  // A missing source_task_revision reads as 0, while a missing total_bytes, checked next, is an
  // error.
  EXPECT_EQ(ref->source_task_revision, 0u);
  EXPECT_FALSE(json::read_value<PlanFieldReference>(Value::parse(R"({"name":"m","revision":"r","excerpt":"e"})")));
  // A default record still writes its ten keys, with null for an absent completion or owner group,
  // so the written shape does not depend on which optional fields are set.
  const Value written = plan_record_to_json_value(PlanMetadata{});
  EXPECT_TRUE(written.at("completion").is_null());
  EXPECT_TRUE(written.at("owner_group_id").is_null());
  EXPECT_EQ(written.size(), 10u);
}

// Covers the plan tool's arguments as an object or an array. Just operation is required, and
// unknown keys are refused.
TEST(PlanRecords, ToolArguments) {
  using json::Value;
  struct Case {
    std::string json;
    std::string error;
  };
  // Null is accepted for limit, which is optional, but refused for name, which is a plain string
  // that may only be left out. An array may have one to seven elements: none lacks the operation,
  // and an eighth is refused even though the first seven are valid.
  const std::vector<Case> cases = {
      {R"({"operation":"list"})", ""},
      {R"(["list"])", ""},
      {R"({"operation":"read","name":"a","limit":null})", ""},
      {R"([])", "invalid length 0, expected struct Plan with 7 elements"},
      {R"({})", "missing field `operation`"},
      {R"({"operation":"read","limit":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"operation":"read","name":null})", "invalid type: null, expected a string"},
      {R"({"operation":"read","path":"x"})",
       "unknown field `path`, expected one of `operation`, `name`, `title`, `content`, "
       "`expected_revision`, `offset`, `limit`"},
      {R"(["list","","","","",0,null,1])", "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = read_plan_arguments(Value::parse(c.json));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.json << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error().text(), c.error) << c.json;
    }
  }
  // Elements left off the end of the array take their defaults: empty strings, offset 0 and no
  // limit.
  auto list = read_plan_arguments(Value::parse(R"(["list"])"));
  EXPECT_EQ(*list, (Plan{"list", "", "", "", "", 0, std::nullopt}));
}

}  // namespace
}  // namespace kestrane::plans
