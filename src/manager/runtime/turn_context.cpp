/*
 * Turns a snapshot into the control prompt a manager's agent receives, and reads back what comes
 * in return. Building goes one way: records in the manager's scope are collected whole, copied
 * into a document, cut to a preview, extended with members that skip the cut, then shrunk section
 * by section until it fits. The instruction text in front ends in a line feed, so the JSON stands
 * on its own line, and read_turn_identity can find the turn's decision and role revision there
 * through first_json_line. check_manager_decision compares a JSON answer with the same kind of
 * pair, supplied by its caller.
 */
#include "manager/runtime/turn_context.h"

#include <algorithm>
#include <map>
#include <set>

#include "json/record.h"
#include "manager/records/commands_json.h"
#include "manager/formats/event_entries.h"
#include "manager/formats/queries.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "manager/records/values.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace kestrane::manager {
namespace {

using json::Value;

// Has to equal the length at which preview_json_value cuts strings: here it only decides the
// instructions_truncated flag, which would otherwise disagree with the text shown.
constexpr std::size_t kOverviewCharacters = 160;
constexpr std::size_t kRecentOutcomes = 16;

// The opening, either guidance and the closing hold no line feed except the closing's last byte,
// so together they form one line starting with "You". first_json_line therefore passes over the
// braces in the bridge examples; a line feed placed directly before such a brace would make the
// example look like the turn's document.
constexpr std::string_view kOpening =
    "You are a conversational assistant with a Kestrane manager role, not a command-only controller. Answer "
    "greetings, questions and discussion naturally; do not invent tasks, launch agents or require manager actions "
    "for ordinary conversation. ";
constexpr std::string_view kClosing =
    " You retain ordinary agent tools for research/coding when useful. App actions must use Kestrane tools. Launch "
    "accepts room, provider and prompt and queues both launch and first prompt. Act on the user's instructions in "
    "events. Use the current tool schemas, not claims about missing features in older transcript messages. Report "
    "actual results in plain language; do not return a JSON decision. A queued launch is not completed work.\n";
constexpr std::string_view kNativeGuidance =
    "Call the native kestrane_inspect, kestrane_launch, kestrane_manager, kestrane_message and kestrane_task tools. "
    "To create a room manager use room_manager:true in kestrane_launch, with the current expected_manager_revision "
    "from inspect (0 for no role). A name alone does not grant a role. Workspace managers can assign/replace, "
    "remove, pause/resume and configure room managers with kestrane_manager. Inspect providerCapabilities for exact "
    "advertised settings; never claim an unconfirmed setting was applied.";
constexpr std::string_view kBridgeGuidance =
    "Use your normal shell tool to invoke the app's installed command bridge. Pass JSON through stdin to preserve "
    "Windows quoting. Bash example: printf '%s' '{\"room\":\"Review\",\"provider\":\"codex\",\"prompt\":\"hello\"}' "
    "| \"$VANTORELL_KESTRANE_EXE\" --kestrane-tool kestrane_launch - launch-review-1. PowerShell example: "
    "'{\"room\":\"Review\",\"provider\":\"codex\",\"prompt\":\"hello\"}' | & $env:VANTORELL_KESTRANE_EXE "
    "--kestrane-tool kestrane_launch - launch-review-1. Choose a new request ID for a new action; reuse the exact "
    "same request ID AND arguments for retrying an uncertain action. Endpoint/authentication are supplied privately "
    "through environment variables; never print them or search for credentials. kestrane_inspect with "
    "'{\"view\":\"control_center\"}' returns one bounded operational view; '{}' remains the legacy preview, with "
    "section/id/offset plus nextOffset/revision for exact chunks and records[] for independent cursors. The "
    "app_tools field contains tool schemas. This is a local command transport, not MCP; do not search the computer "
    "for another API.";
constexpr std::string_view kDelegatedResultContract =
    "If assigned an objective yourself, coordinate its children and then use "
    "submit_result(task_id,attempt,expected_task_revision,summary,evidence:[]). The parent manager or user reviews "
    "it. Assigning to an already running group manager delegates coordination, not a plain worker chat.";
// Repeats the preview's limits in words, so a change to them in preview_json_value has to be made
// here too.
constexpr std::string_view kInspectionInstructions =
    "For one-call operational state use kestrane_inspect with view=control_center; it reports legacy lifecycle "
    "limits explicitly. This embedded overview still contains at most 8 array records and 160 characters per "
    "string. Read exact details through legacy section/id/offset paging or independent records[] cursors. Never "
    "treat omitted records as absent.";
constexpr std::string_view kToolAvailability =
    "Use the tools exposed by this session; report missing tools instead of claiming an action succeeded.";
constexpr std::string_view kSectionDetail = "Complete records remain available and were not omitted.";

// The sections replaced by references, in this order, when the document is too large.
constexpr std::array<std::string_view, 6> kFitSections{"recent_outcomes", "tasks",  "agents",
                                                      "templates",       "groups", "managers"};

// A record that cannot be converted becomes null instead of failing the prompt, and still counts
// as an element of its section.
template <class T>
Value value_of(const T& record) {
  auto v = json::to_value(record);
  return v ? std::move(*v) : Value();
}

// Zero stands for a value that cannot be written. For the document this ends the fitting loop at
// once, and the write_json after the loop then reports the error.
std::size_t compact_size(const Value& v) {
  auto text = json::write_json(v);
  return text ? text->size() : 0;
}

template <class T>
Value array_of(const std::vector<const T*>& records) {
  Value out = Value::array();
  for (const T* r : records) out.push_back(value_of(*r));
  return out;
}

// The workspace has to match in both cases. A room manager also sees a task of another room when
// it is that task's reviewer.
bool task_in_scope(const ManagedTask& t, const ManagerRecord& m) {
  if (t.workspace_id != scope_workspace(m.scope)) return false;
  if (const auto* room = std::get_if<GroupScope>(&m.scope))
    return t.group_id == room->group_id || t.reviewer_id == m.agent_id;
  return true;
}

// The "read" member holds arguments for the inspection tool, starting at offset 0. Count and bytes
// describe the complete section, not its preview, so the agent can tell how much there is to page
// through.
Value section_reference(std::string_view section, std::size_t count, std::size_t total_bytes) {
  Value read = Value::object();
  read["offset"] = 0;
  read["section"] = std::string(section);
  read["tool"] = "kestrane_inspect";
  Value ref = Value::object();
  ref["count"] = count;
  ref["detail"] = std::string(kSectionDetail);
  ref["read"] = std::move(read);
  ref["reference"] = true;
  ref["total_bytes"] = total_bytes;
  return ref;
}

// The same text answers a blank value and one that is too long, hence the lower bound of 1.
std::string size_text(std::string_view label, std::size_t limit) {
  return std::string(label) + " must contain 1\u2013" + std::to_string(limit) + " bytes";
}

// Clamps at 0 because the subtraction is unsigned: a limit of 5 with 7 used gives 0, where 5 - 7
// would wrap to 4294967294.
std::uint32_t remaining(std::uint32_t limit, std::uint32_t used) { return used >= limit ? 0 : limit - used; }

}  // namespace

// A manager passed as both arguments gets an entry too, so the turn context lists the manager
// itself among those of its workspace.
std::optional<json::Value> manager_summary_entry(const ManagerRecord& other, const ManagerRecord& self) {
  if (scope_workspace(other.scope) != scope_workspace(self.scope)) return std::nullopt;
  Value entry = Value::object();
  entry["agent_id"] = other.agent_id;
  entry["scope"] = value_of(other.scope);
  entry["state"] = value_of(other.state);
  return entry;
}

Outcome<std::string> build_manager_turn_context(const ManagerSnapshot& s, AgentId manager,
                                                std::string_view decision_id,
                                                std::span<const PendingManagerEvent> events,
                                                std::span<const json::Value> app_tools) {
  const ManagerRecord* self = nullptr;
  for (const auto& m : s.managers)
    if (m.agent_id == manager) {
      self = &m;
      break;
    }
  if (!self) return refuse("Manager missing");
  const WorkspaceId workspace = scope_workspace(self->scope);
  const ManagerPolicy& policy = self->policy;

  // The complete sections, as collected.
  std::map<std::string, Value, std::less<>> complete;
  {
    std::set<TaskId> run(self->run_task_ids.begin(), self->run_task_ids.end());
    std::vector<const ManagedTask*> tasks;
    for (const auto& t : s.tasks) {
      if (!task_in_scope(t, *self)) continue;
      // Outside AlwaysAvailable mode a task in scope is shown only if it is listed in the
      // manager's run or this manager reviews it.
      if (policy.mode != ManagerMode::AlwaysAvailable && !run.contains(t.id) && t.reviewer_id != manager) continue;
      tasks.push_back(&t);
    }
    complete["tasks"] = array_of(tasks);
  }
  {
    std::vector<const AgentRecord*> agents;
    for (const auto& a : s.agents)
      if (a.workspace_id == workspace) agents.push_back(&a);
    complete["agents"] = array_of(agents);
    std::vector<const GroupRecord*> groups;
    for (const auto& g : s.groups)
      if (g.workspace_id == workspace) groups.push_back(&g);
    complete["groups"] = array_of(groups);
    // Templates are walked and tested against the set, so an allowed identifier without a template
    // adds nothing and one listed twice adds no second entry.
    std::set<std::uint64_t> allowed(policy.allowed_templates.begin(), policy.allowed_templates.end());
    std::vector<const WorkerTemplate*> templates;
    for (const auto& t : s.templates)
      if (allowed.contains(t.id)) templates.push_back(&t);
    complete["templates"] = array_of(templates);
    std::vector<const CommandOutcome*> outcomes;
    // New outcomes are appended at the back, so walking from there puts the latest first and lets
    // the walk stop at 16 matches.
    for (auto it = s.outcomes.rbegin(); it != s.outcomes.rend() && outcomes.size() < kRecentOutcomes; ++it)
      if (it->manager_id == manager) outcomes.push_back(&*it);
    complete["recent_outcomes"] = array_of(outcomes);
    Value managers = Value::array();
    for (const auto& m : s.managers)
      if (auto entry = manager_summary_entry(m, *self)) managers.push_back(std::move(*entry));
    complete["managers"] = std::move(managers);
  }

  Value base = Value::object();
  base["version"] = 1;
  base["decision_id"] = std::string(decision_id);
  base["role_revision"] = self->role_revision;
  base["instructions"] = policy.instructions;
  base["scope"] = value_of(self->scope);
  // Copies, not moves: the fitting loop still needs the uncut sections for their counts and sizes.
  for (const auto& [key, section] : complete) base[key] = section;
  base["objective_task_id"] = policy.objective_task_id ? Value(*policy.objective_task_id) : Value();
  Value budget = Value::object();
  budget["daily_turns_remaining"] = remaining(policy.daily_turn_allowance, self->turns_today);
  budget["max_active_workers"] = policy.max_active_workers;
  budget["run_turns_remaining"] = remaining(policy.max_turns_per_run, self->turns_this_run);
  base["budget"] = std::move(budget);

  // Whatever is in base by now passes through the cuts, the instructions included. Members set on
  // doc afterwards, such as the events and tool schemas, are not shortened by this call.
  Value doc = preview_json_value(base);
  // Added whole after the overview: the contract is read by every manager agent, and its
  // sentence on submit_result would lose its arguments at 160 characters.
  doc["delegated_result_contract"] = std::string(kDelegatedResultContract);
  doc["overview_only"] = true;
  doc["inspection_instructions"] = std::string(kInspectionInstructions);
  // Counts characters of the full policy text, not bytes: 160 two-byte letters take 320 bytes and
  // still give false, while a 161st gives true.
  doc["instructions_truncated"] = text::utf8_chars(policy.instructions) > kOverviewCharacters;
  Value selected = Value::array();
  for (const auto& e : events) selected.push_back(e.id);
  doc["events"] = pending_event_entries(events);
  doc["selected_event_ids"] = std::move(selected);
  doc["context_replacements"] = Value::array();
  doc["response_mode"] = "tool_calls";
  doc["tool_availability"] = std::string(kToolAvailability);
  // One flag decides both the embedded schemas and the guidance text below, so a manager told to
  // use the bridge also gets the schemas for it.
  const bool native = agent_has_native_tools(s, manager);
  if (!native) {
    Value tools = Value::array();
    for (const auto& t : app_tools) tools.push_back(t);
    doc["app_tools"] = std::move(tools);
  }

  // The size is measured anew before each replacement, so once the document fits, the remaining
  // sections keep their preview. Of 40 tasks the preview shows 8, while the reference gives count
  // 40 and the bytes of all 40. The loop can run out with the document still too large, since
  // instructions, events and tool schemas are not replaced; the gate on the whole prompt catches
  // that.
  for (std::string_view section : kFitSections) {
    if (compact_size(doc) <= kTurnContextFitBytes) break;
    // Dereferenced without a check: each name in kFitSections needs a section of that name in
    // `complete`.
    const Value& whole = complete.find(section)->second;
    const std::size_t count = whole.is_array() ? whole.size() : 1;
    const std::size_t bytes = compact_size(whole);
    doc[std::string(section)] = section_reference(section, count, bytes);
    Value replaced = Value::object();
    replaced["count"] = count;
    replaced["section"] = std::string(section);
    replaced["total_bytes"] = bytes;
    doc["context_replacements"].push_back(std::move(replaced));
  }

  auto line = json::write_json(doc);
  if (!line) return refuse(line.error().text());
  std::string prompt;
  // Sized with the bridge guidance, the longer of the two, so the buffer holds either prompt.
  prompt.reserve(kOpening.size() + kBridgeGuidance.size() + kClosing.size() + line->size());
  prompt += kOpening;
  prompt += native ? kNativeGuidance : kBridgeGuidance;
  prompt += kClosing;
  prompt += *line;
  // The gate counts the instruction text too: a document of the full 61440 bytes leaves 4096 for
  // the text in front. Exactly 65536 passes. The snapshot is const here, so a refusal leaves the
  // events pending.
  if (prompt.size() > kControlPayloadLimit) {
    return refuse("refused, no effect: manager_control_payload gate limit=" + std::to_string(kControlPayloadLimit) +
                  " actual=" + std::to_string(prompt.size()) +
                  "; events remain pending and selected IDs were not acknowledged");
  }
  return prompt;
}

// A string in "response_mode" settles the answer, so any string but "tool_calls" gives false even
// beside a true "native_tools". A "response_mode" of another type is treated as absent.
bool is_tool_call_turn(const json::Value& document) {
  if (!document.is_object()) return false;
  if (auto mode = document.find("response_mode"); mode != document.end() && mode->is_string())
    return mode->get_ref<const std::string&>() == "tool_calls";
  if (auto native = document.find("native_tools"); native != document.end() && native->is_boolean())
    return native->get<bool>();
  return false;
}

// The result is a view into `text`, which must outlive it. In "Hi\r\n\r\n{}" the first line is
// passed over, the second is empty once its carriage return is gone, and "{}" is returned although
// no line feed ends it. A space before the brace keeps a line from matching.
std::optional<std::string_view> first_json_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.front() == '{') return line;
  }
  return std::nullopt;
}

// The size is checked before parsing, so an overlong answer never reaches the parser, and the
// first check that fails supplies the refusal text. Limits are in bytes.
Outcome<ControlDecision> check_manager_decision(std::string_view answer, std::string_view open_decision_id,
                                                std::uint64_t role_revision) {
  if (answer.size() > kDecisionTextLimit) return refuse("Manager decision exceeds 64 KiB");
  auto decision = read_control_decision_json(answer);
  if (!decision) return refuse("Invalid manager decision JSON: " + decision.error().text());
  // All three have to match, so a well-formed answer to an earlier turn, or one given before the
  // role was revised, is still refused.
  if (decision->version != 1 || decision->decision_id != open_decision_id || decision->role_revision != role_revision)
    return refuse("Manager decision does not match the active version, decision, or role revision");
  if (decision->summary.size() > kDecisionSummaryLimit || text::is_blank(decision->summary))
    return refuse(size_text("Decision summary", kDecisionSummaryLimit));
  if (decision->commands.size() > kDecisionCommandLimit)
    return refuse("Manager decision contains more than 16 commands");
  std::set<std::string_view> ids;
  for (const auto& c : decision->commands) {
    if (c.id.size() > kDecisionCommandIdLimit || text::is_blank(c.id)) return refuse(size_text("Command ID", kDecisionCommandIdLimit));
    // Outcomes are looked up by command ID within a decision, so apply_active would take a second
    // use of an ID for a replay of the first. The set's views point into decision->commands, which
    // stays unchanged during the loop.
    if (!ids.insert(c.id).second) return refuse("Manager decision contains duplicate command IDs");
    if (auto bounds = validate_manager_command_bounds(c.command); !bounds) return refuse(bounds.error());
  }
  return std::move(*decision);
}

json::Result<DecisionNext> read_decision_next(std::string_view text) { return json::read_json<DecisionNext>(text); }

// Reads the line that build_manager_turn_context puts last. The revision must be an unsigned
// integer: 3 is accepted, while -3, 3.0 and "3" give none.
std::optional<TurnIdentity> read_turn_identity(std::string_view payload) {
  auto line = first_json_line(payload);
  if (!line) return std::nullopt;
  auto parsed = json::read_json_value(*line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto id = parsed->find("decision_id");
  auto revision = parsed->find("role_revision");
  if (id == parsed->end() || !id->is_string()) return std::nullopt;
  if (revision == parsed->end() || !revision->is_number_unsigned()) return std::nullopt;
  return TurnIdentity{id->get<std::string>(), revision->get<std::uint64_t>()};
}

}  // namespace kestrane::manager
