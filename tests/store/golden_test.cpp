// Golden files of the settings document and round trips of every record.
//
// Regenerate the files after an intended format change with
//   KESTRANE_REGENERATE_GOLDEN=1 ./store_tests --gtest_filter='Golden*'
// and review the diff.
#include <gtest/gtest.h>

#include "store/defaults.h"
#include "store/documents.h"
#include "store/normalize.h"
#include "store/settings_json.h"
#include "store/validation.h"
#include "support/golden.h"

namespace kestrane::store {
namespace {

using testing::rich_settings;

std::string golden_path(std::string_view name) { return kestrane::testing::fixture_path("store", name); }
std::string read_file(const std::string& path) { return kestrane::testing::read_fixture(path); }
void expect_golden(std::string_view name, const std::string& actual) {
  kestrane::testing::expect_golden("store", name, actual);
}

// The first-start document with a fixed folder, so the file does not depend
// on where the tests run.
Settings first_start() { return default_settings("/home/user/.local/share/Vantorell/scratch"); }

// Both layouts are pinned as text because the round trips compare values only and would not notice
// a change of spacing or key order.
TEST(GoldenSettings, FirstStartDocument) {
  expect_golden("first_start.indented.json", settings_to_json_text(first_start()));
  expect_golden("first_start.compact.json", settings_to_compact_json_text(first_start()));
}

TEST(GoldenSettings, RichDocument) {
  expect_golden("rich.indented.json", settings_to_json_text(rich_settings()));
  expect_golden("rich.compact.json", settings_to_compact_json_text(rich_settings()));
}

TEST(GoldenSettings, IndentedLayout) {
  const std::string text = settings_to_json_text(first_start());
  // Searching backwards from position 0 can match only at index 0, so this checks how the text
  // begins.
  EXPECT_EQ(text.rfind("{\n  \"remote_administration\": false,\n", 0), 0u);
  EXPECT_EQ(text.back(), '}');  // no line break after the final brace
  // An empty list or map has to stay on one line even in the indented layout.
  EXPECT_NE(text.find("\"accounts\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"campus_provider_colors\": {},"), std::string::npos);
}

// Each document is read back by two paths, from its text in both layouts and from a JSON value
// that was never turned into text, and both must give an equal document.
TEST(GoldenSettings, DocumentsReadBackEqual) {
  for (const Settings& s : {first_start(), rich_settings()}) {
    for (const std::string& text : {settings_to_json_text(s), settings_to_compact_json_text(s)}) {
      auto back = settings_from_json_text(text);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(*back, s);
    }
    auto from_value = json::read_value<Settings>(record_to_json_value(s));
    ASSERT_TRUE(from_value) << from_value.error().text();
    EXPECT_EQ(*from_value, s);
  }
}

// The array form of a record: its values in declared order.
template <class R>
json::Value array_form(const R& record) {
  // Picks the values out of the object form key by key; the first task of rich_settings becomes
  // [1, 0, "Write the parser", ...]. Only the outer record changes form and a nested one stays as
  // record_to_json_value left it, so the test below passes nested records in on their own.
  json::Value object = record_to_json_value(record);
  json::Value array = json::Value::array();
  for (std::string_view key : json::detail::RecordInfo<R>::keys) array.push_back(object[std::string(key)]);
  return array;
}

// Reads one record back from its object text in both styles, its object value, its array text and
// its array value. A failing ASSERT returns from this helper only, so the calling test goes on
// with its next record.
template <class R>
void expect_round_trips(const R& record) {
  // One template serves many record types, so the name in each message tells which type failed.
  const std::string name(json::Record<R>::name);
  for (json::Style style : {json::Style::compact, json::Style::indented}) {
    auto back = json::read_json<R>(write_record_json(record, style));
    ASSERT_TRUE(back) << name << ": " << back.error().text();
    EXPECT_EQ(*back, record) << name;
  }
  auto from_value = json::read_value<R>(record_to_json_value(record));
  ASSERT_TRUE(from_value) << name << ": " << from_value.error().text();
  EXPECT_EQ(*from_value, record) << name;

  const json::Value array = array_form(record);
  auto from_array_text = json::read_json<R>(array.dump());
  ASSERT_TRUE(from_array_text) << name << ": " << from_array_text.error().text();
  EXPECT_EQ(*from_array_text, record) << name << " array form";
  auto from_array_value = json::read_value<R>(array);
  ASSERT_TRUE(from_array_value) << name << ": " << from_array_value.error().text();
  EXPECT_EQ(*from_array_value, record) << name << " array form value";
}

// A loop over an empty list checks nothing, so a record type is covered here only while
// rich_settings holds at least one of it. Keep that document filled when a new record is added.
TEST(GoldenSettings, EveryRecordRoundTripsInObjectAndArrayForm) {
  const Settings s = rich_settings();
  expect_round_trips(s);
  for (const auto& r : s.accounts) expect_round_trips(r);
  for (const auto& r : s.workspaces) {
    expect_round_trips(r);
    expect_round_trips(r.collaboration);
    for (const auto& l : r.collaboration.links) expect_round_trips(l);
    for (const auto& l : r.collaboration.rules) expect_round_trips(l);
    for (const auto& [id, p] : r.collaboration.positions) expect_round_trips(p);
  }
  for (const auto& [key, r] : s.remote_workspace_bindings) expect_round_trips(r);
  for (const auto& r : s.profiles) expect_round_trips(r);
  for (const auto& r : s.conversations) {
    expect_round_trips(r);
    expect_round_trips(r.runtime);
    expect_round_trips(r.runtime.account_switch);
  }
  for (const auto& r : s.session_history) expect_round_trips(r);
  for (const auto& r : s.tasks) expect_round_trips(r);
}

// The expected texts are written out in full, so a dropped null, a reordered key or another
// enumeration spelling shows up here without a golden file.
TEST(GoldenSettings, AbsentValuesAreWrittenAsNull) {
  const Settings s = rich_settings();
  EXPECT_EQ(write_task_json_pretty(s.tasks[0]),
            "{\n  \"id\": 1,\n  \"workspace\": 0,\n  \"title\": \"Write the parser\",\n"
            "  \"description\": \"Accept\\r\\nboth forms\",\n  \"state\": \"Todo\",\n"
            "  \"assignee\": null,\n  \"assignee_id\": null\n}");
  EXPECT_EQ(write_link_json_compact(s.workspaces[0].collaboration.links[1]),
            R"({"from":21,"to":20,"label":"sync\tnow","kind":"collaborate","from_role":null,)"
            R"("to_role":"planner"})");
  // The rule repeats its whole link as a nested object, not an index into the list of links.
  EXPECT_EQ(write_link_rule_json_compact(s.workspaces[0].collaboration.rules[1]),
            R"({"link":{"from":21,"to":20,"label":"sync\tnow","kind":"collaborate",)"
            R"("from_role":null,"to_role":"planner"},"text":"","trigger":"changes_requested",)"
            R"("max_attempts":null})");
  // The document is const, so at() is used; operator[] is not available on a const map because it
  // may insert.
  const std::string binding = write_remote_workspace_binding_json_pretty(
      s.remote_workspace_bindings.at(1));
  EXPECT_NE(binding.find("\"remote_workspace_id\": null,\n  \"registration_revision\": null"),
            std::string::npos)
      << binding;
  EXPECT_NE(binding.find("\"issue\": \"duplicate_remote_workspace\""), std::string::npos);
}

// A document of an older release: no ids, no desk counts, no session history,
// unknown keys at several levels. It reads, is repaired, gets its history from
// the saved agents, and is written back in the current layout.
TEST(GoldenSettings, LegacyDocumentIsRepaired) {
  const std::string text = read_file(golden_path("legacy.json"));
  auto s = settings_from_json_text(text);
  ASSERT_TRUE(s) << s.error().text();
  // The result carries two answers: whether the repair succeeded, and, as its value, whether it
  // changed anything. This file must give yes to both.
  auto changed = normalize_settings(*s);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(*changed);
  // The question is put to the original text because the document in memory cannot answer it: a
  // missing list and an empty one both read as an empty vector.
  ASSERT_FALSE(settings_text_has_session_history(text));
  EXPECT_TRUE(import_legacy_sessions(*s));

  // The repair hands out ids from one sequence: workspace 1, its groups 2 to 4, the second
  // workspace 5, the first agent 7. The counter ends at 9, above all of these.
  EXPECT_EQ(s->workspaces[0].id, 1u);
  EXPECT_EQ(s->workspaces[0].group_ids, (std::vector<GroupId>{2, 3, 4}));
  EXPECT_EQ(s->workspaces[0].seats, (std::vector<std::size_t>{4, 4, 6}));
  EXPECT_EQ(s->workspaces[1].id, 5u);
  EXPECT_EQ(s->conversations[0].agent_id, 7u);
  EXPECT_EQ(s->conversations[0].group_id, 4u);
  EXPECT_EQ(s->conversations[1].provider, ProviderKind::Kiro);
  // The task now points at its agent by id, the same 7 that the repair gave to conversation 0.
  EXPECT_EQ(s->tasks[0].assignee_id, 7u);
  EXPECT_EQ(s->tasks[0].state, TaskState::Queued);
  EXPECT_EQ(s->next_identity, 9u);
  // The agent without a thread id has no session to resume and is skipped.
  ASSERT_EQ(s->session_history.size(), 1u);
  EXPECT_EQ(s->session_history[0].session_id, "th-1");
  EXPECT_TRUE(validate_settings(*s));

  // The checks above name the important values; the golden file also holds everything else in the
  // repaired document.
  expect_golden("legacy.repaired.indented.json", settings_to_json_text(*s));
}

}  // namespace
}  // namespace kestrane::store
