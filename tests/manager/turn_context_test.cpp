// The control turn's prompt and the checks on a manager's answer: one line feed with the
// context as the last line, the 160-character and 8-element overview, section references
// from 61,441 bytes, the 65,536-byte gate, the bridge catalogue only for managers without
// native tools; the decision's bounds and its match with the open turn; turn identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "json/record.h"
#include "manager/decision_form.h"
#include "manager/engine/roles.h"
#include "manager/engine_fixture.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "manager/runtime/turn_context.h"

namespace kestrane::manager {
namespace {

using testing::agent;
using testing::create_task_in;
using testing::kManager;
using testing::kRoom;
using testing::kRoomManager;
using testing::kWorker;
using testing::role;
using testing::standard_workspace;
using testing::task;
using json::Value;

// The id, the manager and the summary are set here and the rest stays at its defaults. Two events
// with the same id therefore differ in JSON length only by their summaries, which the 3000-byte
// test relies on.
PendingManagerEvent event(std::uint64_t id, std::string summary) {
  PendingManagerEvent e;
  e.id = id;
  e.manager_id = kManager;
  e.summary = std::move(summary);
  return e;
}

// A failed build is recorded as a non-fatal failure and yields an empty string, so the caller runs
// on. GoogleTest evaluates the text after << only when the check fails, so error() is not read
// from a successful result.
std::string prompt_of(const ManagerSnapshot& s, std::span<const PendingManagerEvent> events = {},
                      std::span<const Value> tools = {}, AgentId manager = kManager) {
  auto built = build_manager_turn_context(s, manager, "decision-7", events, tools);
  EXPECT_TRUE(built) << built.error();
  return built ? *built : std::string();
}

// Parses everything after the first line feed, which works because the prose ahead of it holds
// none. With no line feed at all, find gives npos, lf + 1 wraps to 0 and the whole text is parsed
// as JSON.
Value context_of(const std::string& prompt) {
  const std::size_t lf = prompt.find('\n');
  return json::read_json_value(prompt.substr(lf + 1)).value();
}

TEST(TurnContext, OneLineFeedAndTheContextAsTheLastLine) {
  ManagerSnapshot s = standard_workspace();
  const auto events = std::vector{event(40, "User instruction: hello")};
  const std::string prompt = prompt_of(s, events);
  // context_of depends on this count: a second line feed in the prose would make it parse prose
  // instead of the context.
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 1);
  EXPECT_TRUE(prompt.starts_with("You are a conversational assistant with a Kestrane manager role"));
  const Value c = context_of(prompt);
  EXPECT_EQ(c["response_mode"], "tool_calls");
  EXPECT_EQ(c["version"], 1);
  EXPECT_EQ(c["decision_id"], "decision-7");
  EXPECT_EQ(c["overview_only"], true);
  // Only the type is fixed here. The key may hold null or a task's number, but not a string or an
  // object.
  EXPECT_TRUE(c["objective_task_id"].is_null() || c["objective_task_id"].is_number());
  EXPECT_EQ(c["events"][0]["summary"], "User instruction: hello");
  EXPECT_EQ(c["events"][0]["truncated"], false);
  // The ids listed are those of the events passed in, so the one event with id 40 gives [40].
  EXPECT_EQ(c["selected_event_ids"], Value::array({40}));
  EXPECT_EQ(c["scope"]["scope"], "workspace");
  EXPECT_EQ(c["agents"].size(), 4u);
  EXPECT_TRUE(c["context_replacements"].empty());
  // A Codex manager reaches the tools natively: no catalogue.
  EXPECT_FALSE(c.contains("app_tools"));
  EXPECT_NE(prompt.find("Call the native kestrane_inspect"), std::string::npos);
  // The contract is whole: it names submit_result's arguments past 160 characters.
  EXPECT_EQ(c["delegated_result_contract"].get<std::string>().size(), 280u);
  // The line is written with its keys in byte order.
  EXPECT_EQ(prompt.substr(prompt.find('\n') + 1), json::write_json(c).value());
}

// The same tool list is passed both times, so what decides between catalogue and no catalogue is
// the manager's agent record and not whether tools were supplied.
TEST(TurnContext, OnlyAManagerWithoutNativeToolsGetsTheCatalogue) {
  ManagerSnapshot s = standard_workspace();
  agent(s, kManager).provider = store::ProviderKind::OpenCode;
  // Clearing the optional leaves native tools unreported, which differs from reporting false.
  // Together with the OpenCode provider, that makes this a bridge manager.
  agent(s, kManager).status.native_tools.reset();
  const std::vector<Value> tools{Value::object({{"name", "kestrane_inspect"}})};
  const std::string prompt = prompt_of(s, {}, tools);
  const Value c = context_of(prompt);
  ASSERT_TRUE(c.contains("app_tools"));
  EXPECT_EQ(c["app_tools"][0]["name"], "kestrane_inspect");
  EXPECT_NE(prompt.find("installed command bridge"), std::string::npos);
  // The provider is still OpenCode, so a reported native_tools of true is enough on its own to
  // drop the catalogue.
  agent(s, kManager).status.native_tools = true;
  EXPECT_FALSE(context_of(prompt_of(s, {}, tools)).contains("app_tools"));
}

TEST(TurnContext, BudgetsNeverGoBelowZeroAndInstructionsAreCutAt160) {
  ManagerSnapshot s = standard_workspace();
  ManagerRecord& m = role(s, kManager);
  // Three turns past the run limit would leave -3, or a huge number in unsigned arithmetic; the
  // context must show 0. The daily count below sits exactly on its allowance and also leaves 0.
  m.turns_this_run = m.policy.max_turns_per_run + 3;
  m.turns_today = m.policy.daily_turn_allowance;
  m.policy.instructions = std::string(160, 'i');
  Value c = context_of(prompt_of(s));
  EXPECT_EQ(c["budget"]["run_turns_remaining"], 0);
  EXPECT_EQ(c["budget"]["daily_turns_remaining"], 0);
  EXPECT_EQ(c["instructions_truncated"], false);
  EXPECT_EQ(c["instructions"].get<std::string>().size(), 160u);
  // One character past the limit: 161 go in, 160 come out and the flag turns true. The 160 above
  // were passed whole with the flag false.
  role(s, kManager).policy.instructions = std::string(161, 'i');
  c = context_of(prompt_of(s));
  EXPECT_EQ(c["instructions_truncated"], true);
  EXPECT_EQ(c["instructions"].get<std::string>().size(), 160u);
}

TEST(TurnContext, AnEventOver3000BytesIsListedCut) {
  ManagerSnapshot s = standard_workspace();
  // Find the summary length whose event's compact JSON is exactly 3000 bytes.
  PendingManagerEvent probe = event(9, "");
  // The JSON length with an empty summary is the fixed cost of the event. Each 's' needs no
  // escaping and adds one byte, so a summary of 3000 - empty characters gives exactly 3000 bytes.
  const std::size_t empty = json::write_json(probe).value().size();
  const auto exact = std::vector{event(9, std::string(3000 - empty, 's'))};
  ASSERT_EQ(json::write_json(exact[0]).value().size(), 3000u);
  Value c = context_of(prompt_of(s, exact));
  EXPECT_EQ(c["events"][0]["truncated"], false);
  EXPECT_EQ(c["events"][0]["summary"].get<std::string>().size(), 3000 - empty);
  // One byte over the budget does not cost one character: the summary falls from about 3000
  // characters to 160, and the entry is flagged.
  const auto over = std::vector{event(9, std::string(3001 - empty, 's'))};
  c = context_of(prompt_of(s, over));
  EXPECT_EQ(c["events"][0]["truncated"], true);
  EXPECT_EQ(c["events"][0]["summary"].get<std::string>().size(), 160u);
  // 500 characters within 3000 bytes are listed whole: the overview's cut does not apply.
  const auto long_summary = std::vector{event(9, std::string(500, 'l'))};
  EXPECT_EQ(context_of(prompt_of(s, long_summary))["events"][0]["summary"].get<std::string>().size(), 500u);
}

TEST(TurnContext, TwelveOutcomesShowTheEightNewest) {
  ManagerSnapshot s = standard_workspace();
  for (int i = 0; i < 12; ++i) {
    CommandOutcome o;
    o.manager_id = kManager;
    o.decision_id = "decision-1";
    o.command_id = "c" + std::to_string(i);
    o.message = "m" + std::to_string(i);
    // The loop sets no time on the outcomes, so their place in the list is what makes c11 the
    // newest. Eight entries counted back from c11 end at c4.
    s.outcomes.push_back(o);
  }
  const Value c = context_of(prompt_of(s));
  ASSERT_EQ(c["recent_outcomes"].size(), 8u);
  EXPECT_EQ(c["recent_outcomes"][0]["command_id"], "c11");
  EXPECT_EQ(c["recent_outcomes"][7]["command_id"], "c4");
}

TEST(TurnContext, ARoomManagerSeesItsRoomAndTheTasksItReviews) {
  ManagerSnapshot s = standard_workspace();
  role(s, kRoomManager).policy.mode = ManagerMode::AlwaysAvailable;
  const TaskId here = create_task_in(s, kRoom);
  // This task is in another room and has no link to the manager, so its id must be missing from
  // the list below.
  const TaskId elsewhere = create_task_in(s, 11);
  const TaskId reviewed = create_task_in(s, 11);
  // Being the reviewer is what brings this task into view, although its room is the same as that
  // of the task left out.
  task(s, reviewed).reviewer_id = kRoomManager;
  const Value c = context_of(prompt_of(s, {}, {}, kRoomManager));
  std::vector<std::uint64_t> ids;
  for (const auto& t : c["tasks"]) ids.push_back(t["id"].get<std::uint64_t>());
  // The comparison covers order as well as content: the tasks come in the order they were created,
  // whichever rule let them in.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{here, reviewed}));
  (void)elsewhere;
  EXPECT_EQ(c["scope"]["scope"], "group");
}

// The prompt with a catalogue whose one string has `n` bytes, for a bridge manager.
std::string prompt_with_padding(ManagerSnapshot& s, std::size_t n) {
  // The catalogue entry is a bare string and not an object. 'x' needs no escaping, so raising n by
  // one lengthens the prompt by exactly one byte as long as the same sections are replaced.
  const std::vector<Value> tools{Value(std::string(n, 'x'))};
  auto built = build_manager_turn_context(s, kManager, "decision-7", {}, tools);
  // A refusal is returned as text instead of failing the test, so the gate test can compare it
  // word for word.
  return built ? *built : built.error();
}

TEST(TurnContext, SectionsAreReplacedFrom61441BytesRecentOutcomesFirst) {
  ManagerSnapshot s = standard_workspace();
  // The padding travels in the catalogue, so the manager has to be one that gets a catalogue;
  // otherwise the length would not change with n.
  agent(s, kManager).provider = store::ProviderKind::Kiro;
  for (int i = 0; i < 3; ++i) create_task_in(s);
  role(s, kManager).policy.mode = ManagerMode::AlwaysAvailable;
  const std::string probe = prompt_with_padding(s, 0);
  // Counts the bytes after the line feed; the -1 leaves out the line feed itself. The fitting
  // target measures this context line alone, without the prose before it.
  const std::size_t line0 = probe.size() - probe.find('\n') - 1;
  // Exactly 61,440 bytes: sent whole.
  std::string whole = prompt_with_padding(s, kTurnContextFitBytes - line0);
  ASSERT_EQ(whole.size() - whole.find('\n') - 1, kTurnContextFitBytes);
  EXPECT_TRUE(context_of(whole)["context_replacements"].empty());
  // One byte more: "recent_outcomes" is replaced first, and is listed.
  const std::string over = prompt_with_padding(s, kTurnContextFitBytes - line0 + 1);
  const Value c = context_of(over);
  // The test fixes which section goes first, not how many follow it, so a change in the size of
  // the references does not break it.
  ASSERT_GE(c["context_replacements"].size(), 1u);
  EXPECT_EQ(c["context_replacements"][0]["section"], "recent_outcomes");
  EXPECT_EQ(c["recent_outcomes"]["reference"], true);
  EXPECT_EQ(c["recent_outcomes"]["read"]["tool"], "kestrane_inspect");
  EXPECT_EQ(c["recent_outcomes"]["detail"], "Complete records remain available and were not omitted.");
  // "tasks" replaced counts every task collected, not the overview's eight.
  for (int i = 0; i < 37; ++i) create_task_in(s);
  const Value big = context_of(prompt_with_padding(s, 58000));
  EXPECT_EQ(big["tasks"]["count"], 40);
}

// Unlike the fitting target, this limit applies to the whole prompt, prose and line feed included.
TEST(TurnContext, TheGateAt65536Bytes) {
  ManagerSnapshot s = standard_workspace();
  agent(s, kManager).provider = store::ProviderKind::Kiro;
  // Past the fitting target every section is a reference; the padding sets the length.
  const std::string probe = prompt_with_padding(s, 60000);
  // The helper returns refusals as text, so this stops the test before a refusal is parsed as a
  // context or measured as a prompt.
  ASSERT_FALSE(probe.starts_with("refused")) << probe;
  ASSERT_EQ(context_of(probe)["context_replacements"].size(), 6u);
  // Once all six sections are references, nothing is left to shrink and the length is base plus
  // the padding. A padding of 65536 - base then lands exactly on the limit, and one byte more
  // gives the 65537 named in the refusal.
  const std::size_t base = probe.size() - 60000;
  EXPECT_EQ(prompt_with_padding(s, kControlPayloadLimit - base).size(), kControlPayloadLimit);
  EXPECT_EQ(prompt_with_padding(s, kControlPayloadLimit - base + 1),
            "refused, no effect: manager_control_payload gate limit=65536 actual=65537; events remain pending and "
            "selected IDs were not acknowledged");
}

// kWorker is an agent without a manager role. The build reports this as an error instead of
// returning an empty context.
TEST(TurnContext, AManagerMustExist) {
  auto built = build_manager_turn_context(standard_workspace(), kWorker, "decision-1", {}, {});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "Manager missing");
}

// Every context built is a tool-call turn; a stored delivery of the decision form (its
// context without the tool-call members) is told apart and keeps the turn's identity.
TEST(TurnContext, EveryContextIsAToolCallTurnAndAStoredDecisionFormKeepsItsIdentity) {
  ManagerSnapshot s = standard_workspace();
  auto built = build_manager_turn_context(s, kManager, "decision-7", {}, {});
  ASSERT_TRUE(built);
  EXPECT_TRUE(is_tool_call_turn(context_of(*built)));
  const std::string stored = testing::decision_form(*built);
  EXPECT_FALSE(is_tool_call_turn(context_of(stored)));
  // The revision is taken from the snapshot's role and not written as a number, so the check holds
  // whatever revision the fixture starts with.
  EXPECT_EQ(read_turn_identity(stored), (TurnIdentity{"decision-7", role(s, kManager).role_revision}));
}

TEST(TurnContext, FirstJsonLineAndTurnIdentity) {
  // The prose and the blank line are skipped, the carriage return is left off the result, and the
  // second object is ignored.
  EXPECT_EQ(first_json_line("prose\r\n\r\n{\"a\":1}\r\n{\"b\":2}"), "{\"a\":1}");
  EXPECT_EQ(first_json_line("no json here\nat all"), std::nullopt);
  EXPECT_EQ(read_turn_identity("x\n{\"decision_id\":\"decision-3\",\"role_revision\":4}"),
            (TurnIdentity{"decision-3", 4}));
  // A number below zero is no revision, an id must be a string, and a line cut short is no JSON.
  // Each of the three gives no identity, neither a partial one nor an exception.
  EXPECT_EQ(read_turn_identity("{\"decision_id\":\"decision-3\",\"role_revision\":-1}"), std::nullopt);
  EXPECT_EQ(read_turn_identity("{\"decision_id\":7,\"role_revision\":1}"), std::nullopt);
  EXPECT_EQ(read_turn_identity("{\"decision_id\":\"d\""), std::nullopt);
  EXPECT_TRUE(is_tool_call_turn(json::read_json_value(R"({"native_tools":true})").value()));
  // An explicit response_mode of "decision" outweighs native_tools. Without a mode, native_tools
  // of true is enough, and an object with neither member is no tool-call turn.
  EXPECT_FALSE(is_tool_call_turn(json::read_json_value(R"({"response_mode":"decision","native_tools":true})").value()));
  EXPECT_FALSE(is_tool_call_turn(json::read_json_value(R"({})").value()));
}

// --- the decision's checks ------------------------------------------------------------

std::string decision_text(std::string summary, std::string commands = "[]", std::string id = "decision-7",
                          std::uint64_t revision = 1) {
  // Only the summary is written as escaped JSON. The id and the commands are pasted in as they
  // are, so commands must already be the text of a JSON array.
  return R"({"version":1,"decision_id":")" + id + R"(","role_revision":)" + std::to_string(revision) +
         R"(,"summary":)" + json::write_json(summary).value() + R"(,"commands":)" + commands +
         R"(,"next":"wait"})";
}

// The open turn is fixed at decision-7 with revision 1, the defaults of decision_text, so a test
// changes just the part it wants refused.
std::string check(const std::string& text) {
  auto checked = check_manager_decision(text, "decision-7", 1);
  return checked ? "ok" : checked.error();
}

// The commands differ only in their id, so a refusal in the tests below comes from the number of
// commands or their ids and not from another field.
std::string message_command(std::string id) {
  return R"({"id":")" + id + R"(","op":"send_message","target_agent_id":3,"text":"hi","causal_chain_id":"c","hop_count":0})";
}

TEST(DecisionChecks, SizeShapeAndIdentity) {
  EXPECT_EQ(check(decision_text("Waiting")), "ok");
  EXPECT_EQ(check(decision_text("Waiting") + "\n"), "ok");
  // White space after the object is accepted, other text is not. Only the prefix is compared
  // because the parser words the rest.
  EXPECT_TRUE(check(decision_text("Waiting") + "x").starts_with("Invalid manager decision JSON: "));
  std::string padded = decision_text("Waiting");
  // Fills up with trailing spaces to exactly the limit. The text with one more space is still
  // valid JSON, so the refusal that follows comes from its size alone.
  padded.append(kDecisionTextLimit - padded.size(), ' ');
  EXPECT_EQ(check(padded), "ok");
  EXPECT_EQ(check(padded + " "), "Manager decision exceeds 64 KiB");
  EXPECT_EQ(check(decision_text("Waiting", "[]", "decision-6")),
            "Manager decision does not match the active version, decision, or role revision");
  EXPECT_EQ(check(decision_text("Waiting", "[]", "decision-7", 0)),
            "Manager decision does not match the active version, decision, or role revision");
}

TEST(DecisionChecks, SummaryAndCommands) {
  EXPECT_EQ(check(decision_text(std::string(4096, 's'))), "ok");
  EXPECT_EQ(check(decision_text(std::string(4097, 's'))), "Decision summary must contain 1\u20134096 bytes");
  // Three spaces are within 1 to 4096 bytes by count, yet a summary of white space alone is
  // treated as empty.
  EXPECT_EQ(check(decision_text("   ")), "Decision summary must contain 1\u20134096 bytes");
  std::string sixteen = "[", seventeen;
  for (int i = 0; i < 16; ++i) sixteen += (i ? "," : "") + message_command("c" + std::to_string(i));
  // The seventeen must be copied before sixteen gets its closing bracket, or the list would be
  // closed in the middle.
  seventeen = sixteen + "," + message_command("c16") + "]";
  sixteen += "]";
  EXPECT_EQ(check(decision_text("s", sixteen)), "ok");
  EXPECT_EQ(check(decision_text("s", seventeen)), "Manager decision contains more than 16 commands");
  EXPECT_EQ(check(decision_text("s", "[" + message_command("a") + "," + message_command("a") + "]")),
            "Manager decision contains duplicate command IDs");
  // This list breaks two rules, a 129-byte id and a repeated one. The length is the one reported,
  // which fixes the order of precedence between the two.
  EXPECT_EQ(check(decision_text("s", "[" + message_command(std::string(129, 'i')) + "," + message_command("a") + "," +
                                         message_command("a") + "]")),
            "Command ID must contain 1\u2013128 bytes");
}

TEST(DecisionChecks, NextReadsFromAStringOrAOneKeyObject) {
  EXPECT_EQ(read_decision_next(R"("wait")").value(), DecisionNext::Wait);
  // In the object form the key names the step and its value may be null. An unknown name or a bare
  // number is refused and does not fall back to waiting.
  EXPECT_EQ(read_decision_next(R"({"request_review":null})").value(), DecisionNext::RequestReview);
  EXPECT_FALSE(read_decision_next(R"("later")"));
  EXPECT_FALSE(read_decision_next("3"));
}

}  // namespace
}  // namespace kestrane::manager
