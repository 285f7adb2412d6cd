// Manager commands, worker reports, collaboration requests, role requests and control
// decisions on their three paths (a tool call's parsed arguments, buffered content, JSON
// text), with the exact refusal texts agents see.
#include <gtest/gtest.h>

#include <string>

#include "manager/records/commands_json.h"
#include "manager/generate.h"

namespace kestrane::manager {
namespace {

// Reads JSON into commands, worker reports, collaboration and role requests and control decisions,
// and compares the result with an exact text. Tool arguments go through this function into a value
// tree before the typed reader sees them, so their refusals carry no position, while the readers
// that work on text add line and column. Manager commands are run through a third path as well,
// buffered content, which accepts variant numbers as tags. Most tests are tables of input and
// expected text. The commands are also written back and read again to show that nothing is lost.
json::Value parse(std::string_view text) {
  auto v = json::read_json_value(text);
  EXPECT_TRUE(v) << v.error().text();
  return v ? *v : json::Value();
}

// The three paths of a command, as "ok" plus its compact text, or the refusal text.
std::string tool_path(std::string_view text) {
  // On success the command is written out again, so a comparison covers the values that were read
  // and not just the fact that reading worked.
  auto c = read_manager_command_from_json_value(parse(text));
  return c ? write_manager_command_json(*c) : c.error().text();
}
std::string buffered_path(std::string_view text) {
  json::TextReader reader(text);
  json::Content content;
  // Malformed JSON gives a word of its own here, so it cannot be mistaken for a refusal by the
  // command reader.
  if (!json::read_content(reader, content)) return "unparsed";
  // The content is handed over by move and must not be used afterwards.
  auto c = read_manager_command_from_content(std::move(content));
  return c ? write_manager_command_json(*c) : c.error().text();
}
std::string text_path(std::string_view text) {
  // This reader still knows where it is in the text, so its refusals end with a line and column
  // that the other two paths do not have.
  auto c = json::read_json<ManagerCommand>(text);
  return c ? write_manager_command_json(*c) : c.error().text();
}

// The written form: the tag first, then the fields in a fixed order. Inputs with other key orders,
// the array form and numeric tags must all come out as exactly this text.
constexpr std::string_view kAssign = R"({"op":"assign_task","task_id":1,"expected_task_revision":2,"agent_id":3})";

TEST(ManagerCommand, AssignTaskInAnyKeyOrderAndInArrayForm) {
  // The tag may come last, so the reader has to hold on to the fields before it knows which
  // command they belong to. In the array form the tag must be the first element.
  for (const char* text : {R"({"agent_id":3,"expected_task_revision":2,"task_id":1,"op":"assign_task"})",
                           R"({"task_id":1,"op":"assign_task","agent_id":3,"expected_task_revision":2})",
                           R"(["assign_task",1,2,3])"}) {
    EXPECT_EQ(tool_path(text), kAssign) << text;
    EXPECT_EQ(buffered_path(text), kAssign) << text;
    EXPECT_EQ(text_path(text), kAssign) << text;
  }
  // The length leaves out the tag: the array has three elements, but only two belong to the
  // command. Too many elements give a different text from too few.
  EXPECT_EQ(tool_path(R"(["assign_task",1,2])"),
            "invalid length 2, expected struct variant ManagerCommand::AssignTask with 3 elements");
  EXPECT_EQ(tool_path(R"(["assign_task",1,2,3,4])"), "invalid length 4, expected 3 elements in sequence");
  // Column 19 is the closing bracket, where the array turns out to be too short.
  EXPECT_EQ(text_path(R"(["assign_task",1,2])"),
            "invalid length 2, expected struct variant ManagerCommand::AssignTask with 3 elements at line 1 column 19");
}

TEST(ManagerCommand, NumericTagsOnlyInBufferedContent) {
  // Variant numbers start at 0 in the order listed in the unknown-variant text, so 1 is
  // assign_task. With twelve variants, 11 is the last valid number and 12 is refused.
  EXPECT_EQ(buffered_path(R"({"op":1,"task_id":1,"expected_task_revision":2,"agent_id":3})"), kAssign);
  EXPECT_EQ(buffered_path(R"({"op":12,"task_id":1})"),
            "invalid value: integer `12`, expected variant index 0 <= i < 12");
  EXPECT_EQ(buffered_path(R"([1,1,2,3])"), kAssign);
  // The same input that buffered content accepts is refused here: tool arguments must name the
  // command in words.
  EXPECT_EQ(tool_path(R"({"op":1,"task_id":1,"expected_task_revision":2,"agent_id":3})"),
            "invalid type: integer `1`, expected variant identifier");
  // Column 7 is the digit itself, so the tag is refused before the rest of the object is read.
  EXPECT_EQ(text_path(R"({"op":1})"), "invalid type: integer `1`, expected variant identifier at line 1 column 7");
  // A negative number is refused as the wrong type, not as an index out of range.
  EXPECT_EQ(buffered_path(R"({"op":-1})"), "invalid type: integer `-1`, expected variant identifier");
}

TEST(ManagerCommand, TagAndBodyRefusals) {
  struct Case {
    const char* text;
    // Usually a refusal text, but for inputs that are accepted it is the command as written back,
    // so both kinds share one table.
    const char* outcome;
  };
  // Numbers are strict: 7.0 is not an integer, and 2 to the power of 64 is refused as a floating
  // point number because no 64-bit integer holds it. The values 256 and 4294967296 are one above
  // the u8 and u32 ranges. In the array form of send_message the final reply ID may be left out
  // and is written as null; leaving out the hop count too is refused. A unit value such as reopen
  // may also be a map with one key, and is written back as a plain string.
  const Case cases[] = {
      {R"({"task_id":1})", "missing field `op`"},
      {R"({"Op":"assign_task"})", "missing field `op`"},
      {"[]", "missing field `op`"},
      {R"({"op":"Assign_task"})",
       "unknown variant `Assign_task`, expected one of `create_task`, `assign_task`, `launch_worker`, "
       "`send_message`, `submit_result`, `review_result`, `request_help`, `cancel_task`, `amend_task`, "
       "`task_lifecycle`, `plan_link`, `plan_status`"},
      {"null", "invalid type: null, expected internally tagged enum ManagerCommand"},
      {R"("create_task")", "invalid type: string \"create_task\", expected internally tagged enum ManagerCommand"},
      {R"({"op":"assign_task","task_id":1,"expected_task_revision":2,"agent_id":3,"id":"c1"})",
       "unknown field `id`, expected one of `task_id`, `expected_task_revision`, `agent_id`"},
      {R"({"op":"create_task","title":"t","description":"d","acceptance_criteria":"a","group_id":1})",
       "missing field `dependencies`"},
      {R"({"op":"create_task","description":"d","acceptance_criteria":"a","dependencies":[]})",
       "missing field `title`"},
      {R"({"op":"assign_task","task_id":-7})", "invalid value: integer `-7`, expected u64"},
      {R"({"op":"assign_task","task_id":7.0})", "invalid type: floating point `7.0`, expected u64"},
      {R"({"op":"assign_task","task_id":"7"})", "invalid type: string \"7\", expected u64"},
      {R"({"op":"assign_task","task_id":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"op":"send_message","target_agent_id":1,"text":"t","causal_chain_id":"c","hop_count":256})",
       "invalid value: integer `256`, expected u8"},
      {R"(["send_message",1,null,"t","c",9])",
       R"({"op":"send_message","target_agent_id":1,"related_task_id":null,"text":"t","causal_chain_id":"c","hop_count":9,"reply_to_delivery_id":null})"},
      {R"(["send_message",1,null,"t","c"])",
       "invalid length 4, expected struct variant ManagerCommand::SendMessage with 6 elements"},
      {R"(["launch_worker",1,2,"w"])",
       "invalid length 3, expected struct variant ManagerCommand::LaunchWorker with 4 elements"},
      {R"({"op":"review_result","task_id":1,"expected_task_revision":1,"accept":"true","rationale":"r"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"op":"task_lifecycle","action":"complete","task_id":1,"expected_task_revision":1,"reason":"r","recorded_at":1})",
       "unknown variant `complete`, expected `reopen`"},
      {R"({"op":"task_lifecycle","action":{"reopen":{}},"task_id":1,"expected_task_revision":1,"reason":"r","recorded_at":1})",
       R"({"op":"task_lifecycle","action":"reopen","task_id":1,"expected_task_revision":1,"reason":"r","recorded_at":1})"},
      {R"({"op":"task_lifecycle","action":{"reopen":1},"task_id":1,"expected_task_revision":1,"reason":"r","recorded_at":1})",
       "invalid type: integer `1`, expected unit"},
      {R"({"op":"plan_link","action":{},"task_id":1})", "invalid value: map, expected map with a single key"},
      {R"({"op":"plan_link","action":"add","name":"p"})", "missing field `task_id`"},
      {R"({"op":"cancel_task","task_id":1,"expected_task_revision":1,"reason":"r","recorded_at":1,"note":"x"})",
       "unknown field `note`, expected one of `task_id`, `expected_task_revision`, `reason`, `recorded_at`"},
      {R"({"op":"submit_result","task_id":1,"attempt":4294967296,"expected_task_revision":1,"summary":"s","evidence":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"op":"submit_result","task_id":1,"attempt":1,"expected_task_revision":1,"summary":"s","evidence":null})",
       "invalid type: null, expected a sequence"},
      {R"({"op":"submit_result","task_id":1,"attempt":1,"expected_task_revision":1,"summary":"s","evidence":[{"label":"l","reference":"r","verified":true,"note":"n"}]})",
       "unknown field `note`, expected one of `label`, `reference`, `verified`"},
      {R"({"op":"plan_status","action":"set_owner","workspace_id":1,"name":"p","expected_content_revision":"x","expected_metadata_revision":1,"reason":"","waivers":[],"recorded_at":0})",
       "missing field `note`"},
      {R"({"op":"plan_status","action":"complete","workspace_id":1,"name":"p","expected_content_revision":"x","expected_metadata_revision":1,"note":"","reason":"","waivers":[[4,"Deliverable","r","a",1]],"recorded_at":0})",
       "unknown variant `Deliverable`, expected one of `implementation_spec`, `deliverable`, `evidence`"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_path(c.text), c.outcome) << c.text;
}

TEST(ManagerCommand, WrittenFormsAndRoundTrips) {
  // One optional field is given as null and the other, acceptance_criteria, is left out. Both mean
  // the same to the reader.
  auto amend = read_manager_command_from_json_value(
      parse(R"({"op":"amend_task","task_id":1,"expected_task_revision":2,"description":null,"reason":"r","recorded_at":9})"));
  ASSERT_TRUE(amend);
  // The written form names both optional fields and gives null for each, so the reader's two ways
  // of saying nothing become one.
  EXPECT_EQ(write_manager_command_json(*amend),
            R"({"op":"amend_task","task_id":1,"expected_task_revision":2,"description":null,"acceptance_criteria":null,"reason":"r","recorded_at":9})");
  // Indentation is two spaces per level, and the key order is the same as in the compact form.
  EXPECT_EQ(write_manager_command_json(*amend, json::Style::indented),
            "{\n  \"op\": \"amend_task\",\n  \"task_id\": 1,\n  \"expected_task_revision\": 2,\n"
            "  \"description\": null,\n  \"acceptance_criteria\": null,\n  \"reason\": \"r\",\n"
            "  \"recorded_at\": 9\n}");
  // The seed is fixed, so a failing command comes up again on the next run.
  testing::Generator generate(7);
  for (int i = 0; i < 300; ++i) {
    const auto command = generate.make<ManagerCommand>();
    // Both styles must read back to the same command, as whitespace carries no meaning.
    for (auto style : {json::Style::compact, json::Style::indented}) {
      const std::string text = write_manager_command_json(command, style);
      auto back = json::read_json<ManagerCommand>(text);
      ASSERT_TRUE(back) << back.error().text() << "\n" << text;
      EXPECT_EQ(*back, command);
      // Writing the same command twice gives the same bytes.
      EXPECT_EQ(write_manager_command_json(*back, style), text);
    }
    // This trip goes through a value tree without any text, so it tests the tool path separately
    // from the text reader.
    auto value = json::to_value(command);
    ASSERT_TRUE(value);
    auto from_tool = read_manager_command_from_json_value(*value);
    ASSERT_TRUE(from_tool) << from_tool.error().text();
    EXPECT_EQ(*from_tool, command);
  }
}

// Only the fact of acceptance is returned, not the report. Values filled in by the reader need a
// check of their own, as at the end of the test below.
std::string report_outcome(std::string_view text) {
  auto r = read_worker_report(parse(text));
  return r ? std::string("ok") : r.error().text();
}

TEST(WorkerReport, Readers) {
  struct Case {
    const char* text;
    const char* outcome;
  };
  // The first three fields of update_step may be left out, which explains the odd lengths: an
  // array with only the tag fails at the fourth element, the step index, so it is reported as
  // length 3, and so is one with two elements after the tag. A step state may be a string or a map
  // with one key whose value is null or an empty map. Evidence may be absent, but null is not
  // accepted as an empty list.
  const Case cases[] = {
      {R"({"operation":"update_step","step_index":2,"state":"done"})", "ok"},
      {R"({"operation":"update_step","step_index":2,"state":{"done":null}})", "ok"},
      {R"({"operation":"update_step","step_index":2,"state":{"done":{}}})", "ok"},
      {R"({"operation":"update_step","step_index":2,"state":{"done":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"operation":"update_step","step_index":2,"state":{}})", "invalid value: map, expected map with a single key"},
      {R"({"operation":"update_step","step_index":2,"state":2})", "invalid type: integer `2`, expected string or map"},
      {R"({"operation":"update_step","step_index":2,"state":"Done"})",
       "unknown variant `Done`, expected one of `not_started`, `in_progress`, `done`, `failed`, `skipped`"},
      {R"({"operation":"update_step","step_index":-1,"state":"done"})", "invalid value: integer `-1`, expected usize"},
      {R"({"operation":"update_step"})", "missing field `step_index`"},
      {R"({"operation":"update_step","step_index":1})", "missing field `state`"},
      {R"(["update_step",1,2])", "invalid length 3, expected struct variant WorkerReport::UpdateStep with 5 elements"},
      {R"(["update_step"])", "invalid length 3, expected struct variant WorkerReport::UpdateStep with 5 elements"},
      {R"(["update_step",null,null,null,0,"done",1])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"operation":"submit","task_id":1,"attempt":1,"expected_task_revision":1,"summary":"s"})", "ok"},
      {R"({"operation":"submit","task_id":1,"attempt":1,"expected_task_revision":1,"summary":"s","evidence":null})",
       "invalid type: null, expected a sequence"},
      {R"({"operation":"submit","task_id":1,"attempt":1,"expected_task_revision":1,"summary":"s","evidence":[{"label":"l"}]})",
       "missing field `reference`"},
      {R"({"operation":"read_feedback","task_id":1,"review_task_revision":1,"expected_feedback_revision":3})",
       "invalid type: integer `3`, expected a string"},
      {R"(["read_feedback",1,1,"r"])", "ok"},
      {R"({"operation":"declare_steps","task_id":1,"attempt":1,"expected_task_revision":1,"steps":[{"label":"a"},["b"]]})", "ok"},
      {R"({"operation":"declare_steps","task_id":1,"attempt":1,"expected_task_revision":1,"steps":[{"label":"a","state":"done"}]})",
       "unknown field `state`, expected `label`"},
      {R"({"operation":"declare_steps","summary":"s"})",
       "unknown field `summary`, expected one of `task_id`, `attempt`, `expected_task_revision`, `steps`, `implementation_plan`"},
      {R"({"operation":"declare_steps","task_id":1,"attempt":1,"expected_task_revision":1,"steps":[],"implementation_plan":{"expected_revision":"x"}})",
       "missing field `name`"},
      {R"({"operation":"Submit"})",
       "unknown variant `Submit`, expected one of `declare_steps`, `update_step`, `submit`, `read_feedback`"},
      {R"({"task_id":1})", "missing field `operation`"},
      {"7", "invalid type: integer `7`, expected internally tagged enum WorkerReport"},
  };
  for (const auto& c : cases) EXPECT_EQ(report_outcome(c.text), c.outcome) << c.text;
  // The array stops after the revision, so offset and limit have to be filled in by the reader.
  auto feedback = read_worker_report(parse(R"(["read_feedback",1,2,"r"])"));
  ASSERT_TRUE(feedback);
  // std::get throws if the report holds another kind, so reading the wrong variant fails the test
  // here.
  const auto& rf = std::get<ReadFeedbackReport>(*feedback);
  // An absent offset means starting at 0, while an absent limit stays unset and is not turned into
  // a number.
  EXPECT_EQ(rf.offset, 0u);
  EXPECT_FALSE(rf.limit);
}

// Like the report helper, this shows only whether the request was accepted; the fields of accepted
// requests are checked directly.
std::string collaboration_outcome(std::string_view text) {
  auto r = read_collaboration_request(parse(text));
  return r ? std::string("ok") : r.error().text();
}

TEST(CollaborationRequest, Readers) {
  // The kind is given as a map with an empty map inside, which reads the same as the plain string.
  // The roles and the label are left out.
  auto add = read_collaboration_request(
      parse(R"({"operation":"add_link","from_agent":"a","to_agent":"b","kind":{"handoff":{}},"expected_revision":"r"})"));
  ASSERT_TRUE(add) << add.error().text();
  const auto& link = std::get<AddLinkRequest>(*add);
  EXPECT_EQ(link.kind, store::LinkKind::Handoff);
  EXPECT_FALSE(link.from_role);
  // A label that is left out becomes an empty string, yet an explicit null is refused in the table
  // below. A role left out stays unset.
  EXPECT_EQ(link.label, "");
  // The builder role is listed twice, which is accepted and merged.
  auto roles = read_collaboration_request(
      parse(R"({"operation":"set_roles","agent":"a","roles":["builder","builder","orchestrator"],"expected_revision":"r"})"));
  ASSERT_TRUE(roles);
  // Roles are compared as a set, so neither the repetition nor the order in the request matters.
  EXPECT_EQ(std::get<SetRolesRequest>(*roles).roles,
            (store::SpecialtySet{store::Specialty::Orchestrator, store::Specialty::Builder}));
  struct Case {
    const char* text;
    const char* outcome;
  };
  // The add_link array has five elements after the tag. The sixth, the label, can be filled in, so
  // the failure comes at the required revision and the length is given as 6. A link is removed
  // without a label: remove_link refuses the key instead of ignoring it.
  const Case cases[] = {
      {R"({"operation":"add_link","from_agent":"a","to_agent":"b","kind":"handoff","label":null,"expected_revision":"r"})",
       "invalid type: null, expected a string"},
      {R"({"operation":"set_roles","agent":"a","roles":"builder","expected_revision":"r"})",
       "invalid type: string \"builder\", expected a sequence"},
      {R"({"operation":"remove_link","from_agent":"a","to_agent":"b","kind":"handoff","label":"","expected_revision":"r"})",
       "unknown field `label`, expected one of `from_agent`, `to_agent`, `kind`, `from_role`, `to_role`, `expected_revision`"},
      {R"(["add_link","a","b","handoff",null,null])",
       "invalid length 6, expected struct variant CollaborationRequest::AddLink with 7 elements"},
      {R"({"operation":"add_link","from_agent":"a","to_agent":"b","kind":"Handoff","expected_revision":"r"})",
       "unknown variant `Handoff`, expected `collaborate` or `handoff`"},
      {R"({"operation":"link"})", "unknown variant `link`, expected one of `set_roles`, `add_link`, `remove_link`"},
  };
  for (const auto& c : cases) EXPECT_EQ(collaboration_outcome(c.text), c.outcome) << c.text;
}

// These requests use the value path, so no position is attached to a refusal.
std::string role_outcome(std::string_view text) {
  auto r = read_role_request_from_json_value(parse(text));
  return r ? std::string("ok") : r.error().text();
}

TEST(RoleRequest, Readers) {
  struct Case {
    const char* text;
    const char* outcome;
  };
  // This is a plain struct, not a tagged enum, so the operation is an ordinary field and counts
  // towards the array length. In an object, agent and policy can be left out; in an array they
  // have to be present, as null if need be. When several required fields are absent, the first in
  // declared order is named. A policy that is given must be complete: one with only instructions
  // is refused for its mode.
  const Case cases[] = {
      {R"({"operation":"pause","room":"r","expected_revision":3})", "ok"},
      {R"({"operation":"pause","room":"r","expected_revision":3,"policy":null})", "ok"},
      {R"({"operation":"pause","room":"r"})", "missing field `expected_revision`"},
      {R"({"operation":"pause"})", "missing field `room`"},
      {R"({"operation":"pause","room":"r","expected_revision":"3"})", "invalid type: string \"3\", expected u64"},
      {R"(["pause","r",3])", "invalid length 3, expected struct Request with 5 elements"},
      {R"(["pause","r",3,null,null])", "ok"},
      {R"({"operation":{"configure":null},"room":"r","expected_revision":0})", "ok"},
      {R"({"operation":"Configure","room":"r","expected_revision":0})",
       "unknown variant `Configure`, expected one of `assign`, `remove`, `pause`, `resume`, `configure`"},
      {R"({"operation":"pause","room":"r","expected_revision":0,"mode":"x"})",
       "unknown field `mode`, expected one of `operation`, `room`, `expected_revision`, `agent`, `policy`"},
      {R"({"operation":"configure","room":"r","expected_revision":0,"policy":{"instructions":"i"}})",
       "missing field `mode`"},
      {"true", "invalid type: boolean `true`, expected struct Request"},
  };
  for (const auto& c : cases) EXPECT_EQ(role_outcome(c.text), c.outcome) << c.text;
}

// Decisions are read straight from text, so the refusals below end with a position.
std::string decision_outcome(std::string_view text) {
  auto r = read_control_decision_json(text);
  return r ? std::string("ok") : r.error().text();
}

TEST(ControlDecision, CommandsBesideTheirIds) {
  // The ID sits among the fields of the command, first in one entry and last in the other. The
  // second entry also uses a variant number as its tag, which is accepted here just as it is for
  // buffered content.
  auto d = read_control_decision_json(
      R"({"version":1,"decision_id":"d1","role_revision":2,"summary":"s","commands":[)"
      R"({"id":"c1","op":"assign_task","task_id":1,"expected_task_revision":2,"agent_id":3},)"
      R"({"op":1,"task_id":1,"expected_task_revision":2,"agent_id":3,"id":"c2"}],"next":"wait"})");
  ASSERT_TRUE(d) << d.error().text();
  ASSERT_EQ(d->commands.size(), 2u);
  EXPECT_EQ(d->commands[0].id, "c1");
  // The written command has no ID: the reader takes it out before the command's own fields are
  // checked, and so it is not refused as an unknown field.
  EXPECT_EQ(write_manager_command_json(d->commands[1].command), kAssign);
  struct Case {
    const char* text;
    const char* outcome;
  };
  // The required fields other than the commands come first, so each row fails on its command
  // alone. This text is 89 characters long and the columns below count from there: in the first
  // row the second id key ends 14 characters later, at column 103.
  const std::string head = R"({"version":1,"decision_id":"d","role_revision":0,"summary":"s","next":"wait","commands":[)";
  // A repeated key is refused whether it is the ID or a field of the command. A command given as
  // an array is refused too, although arrays are accepted for commands elsewhere, since the ID
  // needs a key. In the last row the tag 5 selects review_result, whose fields the text lists.
  const Case cases[] = {
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 103"},
      {R"({"id":"a","op":"assign_task","task_id":1,"task_id":1})", "duplicate field `task_id` at line 1 column 139"},
      {R"({"op":"assign_task","task_id":1,"expected_task_revision":2,"agent_id":3})", "missing field `id` at line 1 column 161"},
      {R"({"id":"a","title":"x"})", "missing field `op` at line 1 column 112"},
      {R"(["a"])", "invalid type: sequence, expected struct DecisionCommand at line 1 column 89"},
      {R"({"id":"a","op":5,"title":"x"})",
       "unknown field `title`, expected one of `task_id`, `expected_task_revision`, `accept`, `rationale` at line 1 column 119"},
  };
  // Each row is completed to a full decision by closing the list and the object.
  for (const auto& c : cases) EXPECT_EQ(decision_outcome(head + c.text + "]}"), c.outcome) << c.text;
  // Column 20 is the end of the unknown key, so it is refused before its value is read and before
  // any absent field is noticed.
  EXPECT_EQ(decision_outcome(R"({"version":1,"extra":2})"),
            "unknown field `extra`, expected one of `version`, `decision_id`, `role_revision`, `summary`, "
            "`commands`, `next` at line 1 column 20");
  // The same refusal applies after all required fields have been read: 89 characters, then the
  // bracket, the comma and the key end at column 94.
  EXPECT_EQ(decision_outcome(head + R"(],"x":1})"),
            "unknown field `x`, expected one of `version`, `decision_id`, `role_revision`, `summary`, "
            "`commands`, `next` at line 1 column 94");
  // The reader gets past version 2 and stops only at the unknown next step, whose closing quote is
  // column 90.
  EXPECT_EQ(decision_outcome(R"({"version":2,"decision_id":"d","role_revision":0,"summary":"s","commands":[],"next":"stop"})"),
            "unknown variant `stop`, expected `wait` or `request_review` at line 1 column 90");
}

}  // namespace
}  // namespace kestrane::manager
