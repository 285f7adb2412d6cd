// The workspace actions' layout: one sample of each of the 37 actions against its golden
// compact text (and three against their indented form), read back on both paths; and a
// table of texts the readers accept or refuse, with the refusal's words.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "actions/action.h"
#include "json/content.h"
#include "json/text_reader.h"

namespace kestrane::actions {
namespace {

// Reads a whole golden file from the source tree, so the tests don't depend on the directory they
// run in. A file that can't be opened gives an empty string and no error here; the callers then
// fail, because the first golden line is absent or the texts differ.
std::string fixture(std::string_view name) {
  std::ifstream in(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/actions/" + std::string(name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes through the compact writer and reports a writer error without stopping the test, so a
// caller may go on with whatever text was written before the failure.
std::string compact(const Action& action) {
  std::string out;
  json::Error error;
  EXPECT_TRUE(write_action_compact(action, out, error)) << error.text();
  return out;
}

// The indented twin of compact(), with the same non-fatal error check.
std::string pretty(const Action& action) {
  std::string out;
  json::Error error;
  EXPECT_TRUE(write_action_pretty(action, out, error)) << error.text();
  return out;
}

// The content path: the text held as a received command's body holds it.
json::Result<Action> read_held(std::string_view text) {
  // Two stages, each able to fail: the text is first parsed into a Content, then the action is
  // built from it. A parse error stays in the reader and is handed on from there; an error of the
  // second stage is returned as it comes.
  json::TextReader reader(text);
  json::Content content;
  if (!json::read_content(reader, content)) return std::unexpected(reader.error());
  return read_action_content(std::move(content));
}

// One sample per alternative, in the order the Action variant declares them: the golden test
// compares position with index(), and other tests pick samples by number. A new action needs its
// sample at the matching position and its line at the same place in all.compact.jsonl.
std::vector<Action> samples() {
  store::Graph graph;
  // The graph, policy and config are built first because the list below only names them. Agent 11
  // stands in both maps of the graph, and 65535 is the largest coordinate that fits the u16 the
  // readers expect.
  graph.specialties[11] = {store::Specialty::Builder};
  graph.positions[11] = store::Placement{7, 100, 65535};
  manager::ManagerPolicy policy;
  policy.objective_task_id = 4;
  // value() throws if this literal stops parsing, so a broken sample ends the calling test instead
  // of passing on as an empty config.
  json::Value config = json::read_json_value(R"({"workspaceId":1,"displayName":"Notes","connectionId":"c1"})").value();
  // The values are picked for their effect on the text: quotes and a tab that need escaping,
  // std::nullopt for optional members, negative and fractional frame numbers, a newline in the
  // plan, and raw bytes that are written as numbers.
  return {
      AgentSpecialties{11, {store::Specialty::Reviewer, store::Specialty::Planner}, "rev"},
      AgentPlacement{11, 7, 10, 65535, "rev"},
      Collaboration{"rev", graph},
      AccountPolicy{11, 2, "acct", true, false, {3, 3, 1}, true},
      AgentStartup{11, "prof", false},
      SavedAgent{11, "prof", true},
      ForgetTerminalProfile{"Shell", "prof"},
      ProviderSession{11, 2, "prov", session::Create{"gpt-5", true, false}},
      DeleteWorkspace{"rev"},
      AgentPresentation{11, 2, "Builder", "Builder 2", 7, 8},
      ArchiveCompleted{},
      RecoverFieldPlan{"plan-a", "prev", true},
      LinkExistingPlan{4, 9, "plan-a", plans::PlanLinkRole::Evidence, plans::PlanLinkRequirement::Supporting},
      TaskField{4, 9, manager::TaskField::AcceptanceCriteria, std::nullopt},
      PauseWorkspace{{{11, 3}, {12, 1}}},
      TemplateFromAgent{11, 2, "Reviewer", "prov"},
      RegisterConnection{config},
      SwitchAccount{11, 2, 5},
      EnableQueuedWork{11, 2},
      RetireAgent{11, 2},
      WorkspaceSettings{"Lab", "/home/me/lab", "rev"},
      StartTerminal{7, "Shell", "/bin/sh", {"-c", "echo \"hi\"\ttab"}, true, "rev"},
      Delivery{12, manager::DeliveryState::Queued, std::nullopt, false, ""},
      CancelLaunch{5},
      ResumeHistory{std::string(64, 'a')},
      StartAgent{7, store::ProviderKind::OpenCode, std::nullopt, "rev"},
      Connection{"c1", "conn", connection::Pair{"https://notes.example", "secret-token", std::nullopt}},
      Room{"rev", room::Place{7, {0, -100000, 320.5f, 200}}},
      Plan{"plan-a", std::nullopt, plan::Write{"# Plan\n"}},
      ProviderSetting{11, 2, "prov", "config:mode", "fast"},
      Terminal{4, terminal::Input{{104, 105, 13}}},
      Message{12, 3, "hi"},
      Manager{manager::AssignTaskCommand{4, 2, 11}},
      Role{manager::WorkspaceScope{1}, 0, std::nullopt, policy},
      RoleRunning{11, 3, true},
      AgentControl{11, 2, false},
      Approval{11, 2, "7", "bind-7", "accept"},
  };
}

TEST(Actions, EveryVariantWritesItsGoldenCompactTextAndReadsBack) {
  const std::vector<Action> all = samples();
  // Fatal, because a wrong count would shift the pairing of samples with golden lines and make the
  // failures below meaningless.
  ASSERT_EQ(all.size(), kActionCount);
  std::istringstream golden(fixture("all.compact.jsonl"));
  std::string line;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Pins the declaration order and not just the set of actions: held content accepts the index
    // as a tag, so moving an alternative changes what a number such as 31 means.
    ASSERT_EQ(all[i].index(), i) << "one sample per variant, in index order";
    ASSERT_TRUE(std::getline(golden, line)) << "golden line " << i;
    EXPECT_EQ(compact(all[i]), line) << action_name(all[i]);
    // The direct text path. The result is compared as a value here, which also catches a member
    // that the writer and the golden line both leave out.
    auto text = read_action_json(line);
    ASSERT_TRUE(text) << action_name(all[i]) << ": " << text.error().text();
    EXPECT_EQ(*text, all[i]) << action_name(all[i]);
    // The held path is compared by writing the action again, so a difference shows up as readable
    // text.
    auto held = read_held(line);
    ASSERT_TRUE(held) << held.error().text();
    EXPECT_EQ(compact(*held), line) << "the content path reads the same action";
    // Reading the indented form and writing it compactly must give the golden line, so the two
    // writers may differ in whitespace but not in content.
    auto indented = read_action_json(pretty(all[i]));
    ASSERT_TRUE(indented) << indented.error().text();
    EXPECT_EQ(compact(*indented), line) << "the indented form reads back to the same text";
  }
  // Catches a golden line left over after a sample was removed. The newline that ends the last
  // line doesn't count as another line, but an extra blank line does.
  EXPECT_FALSE(std::getline(golden, line)) << "one golden line per variant";
}

TEST(Actions, IndentedFormMatchesItsGoldenFile) {
  const std::vector<Action> all = samples();
  std::string out;
  // Positions 27, 31 and 33 in samples() are Room, Message and Role: nested tagged values, a flat
  // action, and one with an absent optional and a policy object. Reordering the variant changes
  // which samples these numbers select.
  for (std::size_t i : {std::size_t{27}, std::size_t{31}, std::size_t{33}}) out += pretty(all[i]) + "\n";
  // Compares the whole file byte for byte, including the newline added after the last sample.
  EXPECT_EQ(out, fixture("some.pretty.json"));
}

// Spells the expected text out in the test, so regenerating the golden file can't hide a change of
// this layout. The default-built values show that tag and name depend on the type alone: the tag
// is the lower-case word on the wire, the name the C++ spelling.
TEST(Actions, MessageIsWrittenExactlyAsTheViewerSendsIt) {
  EXPECT_EQ(compact(Message{12, 3, "hi"}), R"({"operation":"message","agent":12,"generation":3,"text":"hi"})");
  EXPECT_EQ(action_tag(Message{}), "message");
  EXPECT_EQ(action_name(Approval{}), "Approval");
}

// The leniency that must stay: members in any order, an array in place of an object with the tag
// first, absent optional members, and unknown members beside an action or room step that has none
// of its own. Repeated roles collapse, so builder, builder, planner reads as a set of two.
TEST(Actions, ReadersAcceptTheseForms) {
  struct Case {
    std::string_view text;
    Action expected;
  };
  const Case cases[] = {
      {R"(["start_agent",3,"codex",null,"R"])", StartAgent{3, store::ProviderKind::Codex, std::nullopt, "R"}},
      {R"({"text":"T","generation":4,"agent":7,"operation":"message"})", Message{7, 4, "T"}},
      {R"(["message",12,3,"hi"])", Message{12, 3, "hi"}},
      {R"({"operation":"task_field","task":4,"expected_revision":1,"field":{"description":null}})",
       TaskField{4, 1, manager::TaskField::Description, std::nullopt}},
      {R"({"operation":"role","scope":{"scope":"group","workspace_id":1,"group_id":2,"extra":0},"expected_revision":5})",
       Role{manager::GroupScope{1, 2}, 5, std::nullopt, std::nullopt}},
      {R"({"operation":"archive_completed","note":1})", ArchiveCompleted{}},
      {R"(["archive_completed"])", ArchiveCompleted{}},
      {R"({"operation":"agent_specialties","agent":1,"roles":["builder","builder",{"planner":{}}],"expected_revision":""})",
       AgentSpecialties{1, {store::Specialty::Planner, store::Specialty::Builder}, ""}},
      {R"({"operation":"agent_placement","agent":1,"group":2,"x":0,"y":65535,"expected_revision":"R"})",
       AgentPlacement{1, 2, 0, 65535, "R"}},
      {R"({"operation":"pause_workspace","roles":[]})", PauseWorkspace{}},
      {R"({"operation":"room","expected_revision":"R","action":{"action":"tidy","x":[1]}})", Room{"R", room::Tidy{}}},
      {R"(["room","R",["seats",3,6]])", Room{"R", room::Seats{3, 6}}},
      {R"({"operation":"terminal","terminal":12,"action":{"bytes":[3],"action":"input"}})",
       Terminal{12, terminal::Input{{3}}}},
      {R"({"operation":"terminal","terminal":1,"action":{"action":"resize","cols":0,"rows":0}})",
       Terminal{1, terminal::Resize{0, 0}}},
      {R"({"operation":"connection","connection":"c","expected_revision":"r","action":["pair","e","t",null]})",
       Connection{"c", "r", connection::Pair{"e", "t", std::nullopt}}},
      {R"({"operation":"plan","name":"p","action":{"action":"append","content":""}})",
       Plan{"p", std::nullopt, plan::Append{""}}},
      {R"({"operation":"register_connection","config":null})", RegisterConnection{}},
      {R"({"operation":"delivery","delivery":12,"expected_state":"queued","retry":false,"reason":""})",
       Delivery{12, manager::DeliveryState::Queued, std::nullopt, false, ""}},
  };
  // A refused text ends the loop, since there is no value to compare; a wrong value is only
  // recorded and the next case still runs.
  for (const Case& c : cases) {
    auto read = read_action_json(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().text();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
  // A role read without its optional members is written with both as null.
  EXPECT_EQ(compact(Role{manager::WorkspaceScope{1}, 0, std::nullopt, std::nullopt}),
            R"({"operation":"role","scope":{"scope":"workspace","workspace_id":1},"expected_revision":0,)"
            R"("agent":null,"policy":null})");
}

// Pins where leniency ends. Lengths in array form don't count the tag: ["message",12,3] is length
// 2 where 3 elements are expected, and one value too many gives length 4. An optional member can't
// be dropped from an array either: in ["start_agent",3,"codex","R"] the "R" lands in the optional
// number's place and is refused as a non-u64.
TEST(Actions, ReadersRefuseTheseFormsWithTheseWords) {
  struct Case {
    std::string_view text;
    // A part of the refusal, not all of it, so a case can stop before a long list of names or
    // leave out the position.
    std::string_view words;
  };
  const Case cases[] = {
      {R"({"operation":"room","expected_revision":"R","action":{"name":"N"}})", "missing field `action`"},
      {R"({"operation":"message","agent":1,"agent":1,"generation":1,"text":""})", "duplicate field `agent`"},
      {R"({"operation":"message","operation":"message","agent":1,"generation":1,"text":""})",
       "duplicate field `operation`"},
      {R"({"agent":1})", "missing field `operation`"},
      {R"([])", "missing field `operation`"},
      {R"("archive_completed")", "invalid type: string \"archive_completed\", expected internally tagged enum Action"},
      {R"({"operation":"collaboration","expected_revision":"r","graph":{"positions":{"07":{"group":1,"x":0,"y":0}}}})",
       "Noncanonical agent map key"},
      {R"({"operation":"pause_workspace","roles":[[7]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"operation":"pause_workspace","roles":[[7,3,1]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"operation":"Message","agent":1,"generation":1,"text":""})", "unknown variant `Message`, expected one of `agent_specialties`"},
      {R"({"operation":"message","agent":1,"generation":1,"text":"","note":1})",
       "unknown field `note`, expected one of `agent`, `generation`, `text`"},
      {R"(["message",12,3])", "invalid length 2, expected struct variant Action::Message with 3 elements"},
      {R"(["message",12,3,"hi",1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["archive_completed",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["start_agent",3,"codex",null])", "invalid length 3, expected struct variant Action::StartAgent with 4 elements"},
      {R"(["start_agent",3,"codex","R"])", "invalid type: string \"R\", expected u64"},
      {R"({"operation":"start_agent","group":3,"provider":"Codex","expected_revision":""})",
       "unknown variant `Codex`, expected one of `codex`, `kiro`, `cursor`, `opencode`"},
      {R"({"operation":"agent_placement","agent":1,"group":2,"x":65536,"y":0,"expected_revision":"R"})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"operation":"delete_workspace","expected_revision":7})", "invalid type: integer `7`, expected a string"},
      {R"({"operation":31,"agent":1,"generation":1,"text":""})", "invalid type: integer `31`, expected variant identifier"},
      {R"({"operation":"room","expected_revision":"R","action":"tidy"})",
       "invalid type: string \"tidy\", expected internally tagged enum RoomAction"},
      {R"(["room","R",["tidy",1]])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"operation":"room","expected_revision":"R","action":{"action":"place","group":1,"frame":[0,0,1]}})",
       "invalid length 3, expected an array of length 4"},
      {R"({"operation":"room","expected_revision":"R","action":{"action":"delete","group":2,"name":"N"}})",
       "unknown field `name`, expected `group`"},
      {R"({"operation":"room","expected_revision":"R","action":{"action":"seats","group":2,"count":-1}})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"operation":"terminal","terminal":1,"action":{"action":"input","bytes":"hi"}})",
       "invalid type: string \"hi\", expected a sequence"},
      {R"({"operation":"terminal","terminal":1,"action":{"action":"input","bytes":[256]}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"operation":"terminal","terminal":1,"action":{"action":"resize","rows":65536,"cols":1}})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"operation":"provider_session","agent":1,"generation":1,"expected_revision":"",)"
       R"("action":{"action":"create","model":"","allow_edits":false}})",
       "missing field `coordination`"},
      {R"({"operation":"connection","connection":"c","expected_revision":"r","action":["pair","e","t"]})",
       "invalid length 2, expected struct variant ConnectionAction::Pair with 3 elements"},
      {R"({"operation":"plan","name":"p","action":{"action":"append"}})", "missing field `content`"},
      {R"(["plan","p",null])", "invalid length 2, expected struct variant Action::Plan with 3 elements"},
  };
  for (const Case& c : cases) {
    auto read = read_action_json(c.text);
    // Must be fatal: error() may be called only on a result that holds no value.
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().text().find(c.words), std::string::npos) << c.text << "\n  got: " << read.error().text();
  }
}

// The two paths differ here on purpose of the layout: the number 31 is refused as a tag by the
// text reader in the table above, but held content takes it as the position of Message. Nested
// tags follow the same rule, so action 4 of a room is tidy.
TEST(Actions, HeldContentTakesAVariantIndexAsTheTag) {
  auto message = read_held(R"({"operation":31,"agent":12,"generation":3,"text":"hi"})");
  ASSERT_TRUE(message) << message.error().text();
  EXPECT_EQ(*message, Action(Message{12, 3, "hi"}));
  auto tidy = read_held(R"({"operation":"room","expected_revision":"R","action":{"action":4}})");
  ASSERT_TRUE(tidy) << tidy.error().text();
  EXPECT_EQ(*tidy, Action(Room{"R", room::Tidy{}}));

  struct Case {
    std::string_view text;
    std::string_view words;
  };
  // The numbers are the first ones past the end: with 37 actions the last valid index is 36. The
  // bound belongs to the enum being read, so the nested cases name 6, 3, 7, 8 and 5, and the plan
  // case shows the rule holds in array form too. A negative number gets other words, as it isn't
  // taken for an index at all.
  const Case refused[] = {
      {R"({"operation":37})", "invalid value: integer `37`, expected variant index 0 <= i < 37"},
      {R"({"operation":"room","expected_revision":"R","action":{"action":6}})", "variant index 0 <= i < 6"},
      {R"({"operation":"plan","name":"p","expected_revision":null,"action":[3]})", "variant index 0 <= i < 3"},
      {R"({"operation":"terminal","terminal":1,"action":{"action":7}})", "variant index 0 <= i < 7"},
      {R"({"operation":"connection","connection":"c","expected_revision":"r","action":{"action":8}})",
       "variant index 0 <= i < 8"},
      {R"({"operation":"provider_session","agent":1,"generation":1,"expected_revision":"","action":{"action":5}})",
       "variant index 0 <= i < 5"},
      {R"({"operation":-1})", "expected variant identifier"},
  };
  for (const Case& c : refused) {
    auto read = read_held(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().text().find(c.words), std::string::npos) << c.text << "\n  got: " << read.error().text();
  }
}

// Output must not depend on input order. Keys are sorted at both depths: b, a becomes a, b, and
// inside it d, c becomes c, d. The roles are given as watcher, orchestrator and come out in the
// enumeration's order.
TEST(Actions, FreeFormConfigIsWrittenWithSortedKeysAndSetsInEnumerationOrder) {
  auto read = read_action_json(R"({"operation":"register_connection","config":{"b":1,"a":{"d":2,"c":3}}})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(compact(*read), R"({"operation":"register_connection","config":{"a":{"c":3,"d":2},"b":1}})");
  EXPECT_EQ(compact(AgentSpecialties{1, {store::Specialty::Watcher, store::Specialty::Orchestrator}, "r"}),
            R"({"operation":"agent_specialties","agent":1,"roles":["orchestrator","watcher"],"expected_revision":"r"})");
}

// Arguments are the current text, the text the editor believed was there, and the new one.
// std::nullopt means the edit was made and current was overwritten; otherwise the words say why it
// was refused. The steps build on each other through current, so their order matters.
TEST(Actions, ActivityGuardComparesFirstThenCountsCharacters) {
  std::string current = "idle";
  const std::string wide(120, 'x');
  std::string multibyte;
  for (int i = 0; i < 120; ++i) multibyte += "\xC3\xA9";  // é, two bytes each
  // The new text has 120 characters in 240 bytes, exactly at the limit, so a limit counted in
  // bytes would refuse it.
  EXPECT_EQ(remote_edit_conflict_text(current, "idle", multibyte), std::nullopt);
  EXPECT_EQ(current, multibyte);
  // The expected text matches, so only the length, 121 characters, can cause this refusal.
  EXPECT_EQ(remote_edit_conflict_text(current, multibyte, wide + "y"),
            std::optional<std::string_view>("Terminal activity is limited to 120 characters"));
  EXPECT_EQ(current, multibyte) << "a refusal leaves the text as it was";
  // Both faults at once: "Idle" isn't the current text and the new value is too long. Getting the
  // reload message proves that the comparison comes first.
  EXPECT_EQ(remote_edit_conflict_text(current, "Idle", wide + "y"),
            std::optional<std::string_view>("Terminal activity changed; reload before editing"));
  EXPECT_EQ(remote_edit_conflict_text(current, multibyte, ""), std::nullopt);
  EXPECT_EQ(current, "") << "an empty value clears the text";
}

// JSON has no NaN, so the writer succeeds with null in its place, while the reader wants a number
// there. Such a frame is therefore lost on a round trip. The check is on the text because NaN
// never equals itself; it also shows whole floats keeping their ".0".
TEST(Actions, ANonFiniteFrameIsWrittenAsNullAndCannotBeReadBack) {
  const Action place = Room{"r", room::Place{1, {std::numeric_limits<float>::quiet_NaN(), 0, 1, 1}}};
  const std::string text = compact(place);
  EXPECT_NE(text.find("[null,0.0,1.0,1.0]"), std::string::npos) << text;
  EXPECT_FALSE(read_action_json(text));
}

}  // namespace
}  // namespace kestrane::actions
