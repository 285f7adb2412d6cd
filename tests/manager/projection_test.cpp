// The Manager document a remote viewer receives, read back into a view: one damaged or
// mistyped section stays empty and the others are read; the same document is read once.
#include <gtest/gtest.h>

#include <memory>

#include "manager/engine/workspace_actions.h"
#include "manager/engine_fixture.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "manager/runtime/projection.h"
#include "plans/records_json.h"

namespace kestrane::manager {
namespace {

using testing::create_task_in;
using testing::kNow;
using testing::kWorker;
using testing::standard_workspace;

// Lays the snapshot out under the key names the projection reads, and these differ from the member
// names: groups go under "rooms", managers under "roles", pending_events under "events". Only
// these lists are carried, so the tests compare list by list with the source snapshot instead of
// comparing whole snapshots.
json::Value document_of(const ManagerSnapshot& s) {
  json::Value d = json::Value::object();
  d["tasks"] = json::to_value(s.tasks).value();
  d["agents"] = json::to_value(s.agents).value();
  d["rooms"] = json::to_value(s.groups).value();
  d["roles"] = json::to_value(s.managers).value();
  d["deliveries"] = json::to_value(s.deliveries).value();
  d["events"] = json::to_value(s.pending_events).value();
  d["plans"] = json::to_value(s.plan_index.plans).value();
  d["gauge"] = json::Value::object();  // further members are not read
  return d;
}

// Two tasks are created so that index 1 of the task list exists; the damage below writes to
// d["tasks"][1].
ManagerSnapshot sample() {
  ManagerSnapshot s = standard_workspace();
  create_task_in(s);
  create_task_in(s);
  // EXPECT_TRUE is needed here because the ASSERT_ macros return without a value and do not
  // compile in a function that returns a snapshot.
  EXPECT_TRUE(route_user_instruction(s, kWorker, "Look again", kNow));
  return s;
}

TEST(Projection, TheSameDocumentIsReadOnceAndANewOneIsTheNextGeneration) {
  const ManagerSnapshot s = sample();
  ProjectionCache cache;
  // The pointer is kept so that the very same document can be handed in twice; the second call
  // must return the same view and leave the revision at 1.
  auto document = std::make_shared<const json::Value>(document_of(s));
  auto first = project_manager_sections(cache, document);
  auto again = project_manager_sections(cache, document);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first->revision, 1u);
  EXPECT_EQ(first->snapshot.tasks, s.tasks);
  EXPECT_EQ(first->snapshot.agents, s.agents);
  EXPECT_EQ(first->snapshot.groups, s.groups);
  EXPECT_EQ(first->snapshot.managers, s.managers);
  EXPECT_EQ(first->snapshot.deliveries, s.deliveries);
  EXPECT_EQ(first->snapshot.plan_index.plans, s.plan_index.plans);
  // ASSERT stops the test on a null result, because the next line dereferences the task.
  ASSERT_NE(first->task(s.tasks.back().id), nullptr);
  EXPECT_EQ(first->task(s.tasks.back().id)->title, s.tasks.back().title);
  EXPECT_NE(first->agent(kWorker), nullptr);

  // Equal content in a new allocation counts as a new document: the cache goes by the document's
  // identity, not by comparing it, so a new view with revision 2 comes back.
  auto copy = project_manager_sections(cache, std::make_shared<const json::Value>(document_of(s)));
  EXPECT_NE(copy, first);
  EXPECT_EQ(copy->revision, 2u);
  EXPECT_EQ(first->revision, 1u) << "an earlier view is never changed";
}

TEST(Projection, ADamagedSectionStaysEmptyAndTheOthersAreRead) {
  const ManagerSnapshot s = sample();
  struct Case {
    const char* name;
    void (*damage)(json::Value&);
    // Whether the agents section is still expected to be read after the damage.
    bool agents;
  };
  // The first case spoils one record of a list and must lose the whole list; the second is valid
  // JSON of the wrong type. The third removes a key altogether, and empties the tasks as well so
  // that the shared checks for no tasks hold for it too.
  const Case cases[] = {
      {"one bad tasks record", [](json::Value& d) { d["tasks"][1]["state"] = "sleeping"; }, true},
      {"tasks an object", [](json::Value& d) { d["tasks"] = json::Value::object(); }, true},
      {"no agents", [](json::Value& d) { d.erase("agents"); d["tasks"] = json::Value::array(); }, false},
  };
  for (const Case& c : cases) {
    json::Value d = document_of(s);
    c.damage(d);
    // A new cache for each case: with an earlier good view in it, the damaged tasks would be kept
    // from that view instead of staying empty.
    ProjectionCache cache;
    auto view = project_manager_sections(cache, std::make_shared<const json::Value>(std::move(d)));
    EXPECT_TRUE(view->snapshot.tasks.empty()) << c.name;
    EXPECT_TRUE(view->task_positions.empty()) << c.name;
    EXPECT_EQ(view->snapshot.agents.empty(), !c.agents) << c.name;
    // The position index has to follow its list, with one entry for each agent read, or a lookup
    // by id would point at nothing.
    EXPECT_EQ(view->agent_positions.size(), c.agents ? s.agents.size() : 0u) << c.name;
    EXPECT_EQ(view->snapshot.deliveries, s.deliveries) << c.name;
    EXPECT_EQ(view->snapshot.managers, s.managers) << c.name;
    EXPECT_EQ(view->snapshot.pending_events, s.pending_events) << c.name;
    EXPECT_EQ(view->snapshot.plan_index.plans, s.plan_index.plans) << c.name;
  }

  // Without agents, task lookups still work.
  json::Value d = document_of(s);
  // Unlike the third case above, the tasks are kept here, so a lookup has something to find.
  d.erase("agents");
  ProjectionCache cache;
  auto view = project_manager_sections(cache, std::make_shared<const json::Value>(std::move(d)));
  EXPECT_EQ(view->agent(kWorker), nullptr);
  ASSERT_NE(view->task(s.tasks.front().id), nullptr);

  // Not an object at all: every list empty, the default snapshot's counters.
  ProjectionCache other;
  auto empty = project_manager_sections(other, std::make_shared<const json::Value>(json::Value::array()));
  EXPECT_EQ(empty->snapshot, fresh_manager_snapshot());
  // A null document gives the same result as one of the wrong type.
  EXPECT_EQ(project_manager_sections(other, nullptr)->snapshot, fresh_manager_snapshot());
}

TEST(Projection, ADamagedSectionKeepsItsLastGoodCopyAndNamesItsError) {
  const ManagerSnapshot s = sample();
  ProjectionCache cache;
  // This cache lives through the whole test, since the good view read here is the source of the
  // tasks kept below.
  auto good = project_manager_sections(cache, std::make_shared<const json::Value>(document_of(s)));
  EXPECT_TRUE(good->section_errors.count("tasks") == 0);

  // The next document has one task this viewer cannot read and one delivery fewer.
  json::Value d = document_of(s);
  d["tasks"][1]["state"] = "sleeping";
  // An empty array is a section that reads well, so it replaces the earlier deliveries with none;
  // only a section that fails to read falls back to its last good copy.
  d["deliveries"] = json::Value::array();
  auto damaged = project_manager_sections(cache, std::make_shared<const json::Value>(std::move(d)));
  EXPECT_EQ(damaged->snapshot.tasks, s.tasks) << "the last good tasks stay, not an empty board";
  ASSERT_NE(damaged->task(s.tasks.front().id), nullptr);
  ASSERT_TRUE(damaged->section_errors.contains("tasks"));
  EXPECT_FALSE(damaged->section_errors.at("tasks").empty());
  EXPECT_TRUE(damaged->snapshot.deliveries.empty()) << "the sections that read are taken";
  EXPECT_EQ(damaged->snapshot.agents, s.agents);
  EXPECT_FALSE(damaged->section_errors.contains("deliveries"));
  EXPECT_FALSE(damaged->section_errors.contains("agents"));

  // Once it reads again, the error goes.
  auto mended = project_manager_sections(cache, std::make_shared<const json::Value>(document_of(s)));
  // Errors belong to one view and are not carried over to the next one.
  EXPECT_FALSE(mended->section_errors.contains("tasks"));
}

TEST(Projection, EachSectionThatDidNotReadIsOneLineNamingItAndItsError) {
  const ManagerSnapshot s = sample();
  json::Value d = document_of(s);
  d["tasks"][1]["state"] = "sleeping";
  d["roles"] = json::Value::object();
  ProjectionCache cache;
  auto view = project_manager_sections(cache, std::make_shared<const json::Value>(std::move(d)));
  std::vector<std::string> lines;
  // Only the lines about the two damaged sections are kept, so the test does not depend on what is
  // reported for members that document_of leaves out or writes as an empty object.
  for (const std::string& line : section_error_lines(*view))
    if (line.find("\"tasks\"") != std::string::npos || line.find("\"roles\"") != std::string::npos) lines.push_back(line);
  // One line for each damaged section; the size must hold before both are indexed.
  ASSERT_EQ(lines.size(), 2u);
  // "roles" comes first although "tasks" was damaged first: the lines follow the section names,
  // not the order of damage.
  EXPECT_EQ(lines[0], "The host's \"roles\" section could not be read: section is not an array");
  EXPECT_TRUE(lines[1].starts_with("The host's \"tasks\" section could not be read: ")) << lines[1];
  EXPECT_NE(lines[1].find("sleeping"), std::string::npos) << lines[1];

  ProjectionCache other;
  auto not_object = project_manager_sections(other, std::make_shared<const json::Value>(json::Value::array()));
  // A document of the wrong type gives exactly one line for the whole, not one for each section.
  EXPECT_EQ(section_error_lines(*not_object),
            std::vector<std::string>{"The host's manager document could not be read: manager document is not an object"});
  ProjectionCache whole;
  auto full = project_manager_sections(whole, std::make_shared<const json::Value>(document_of(s)));
  for (const std::string& line : section_error_lines(*full))
    EXPECT_EQ(line.find("\"tasks\""), std::string::npos) << line;
}

}  // namespace
}  // namespace kestrane::manager
