/*
 * Carries out worker reports and manager tool calls on a manager snapshot and answers each with a
 * JSON reply or a refusal text. Reports are dispatched by their type in apply_worker_report,
 * manager tools by their name in execute_manager_tool_call, which also records a receipt and an
 * outcome once a tool succeeds. The helpers check arguments, turn names into ids, let the engine
 * make the change and then read the snapshot again for the reply. Execution does not look for an
 * earlier outcome of the same call, so recorded_outcome_reply has to be asked before it.
 * Collaboration requests change a graph and only read the snapshot.
 */
#include "manager/tools/tool_engine.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <variant>

#include "json/record.h"
#include "manager/engine/receipts.h"
#include "manager/engine/reports.h"
#include "manager/engine/roles.h"
#include "manager/records/commands_json.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "manager/formats/status.h"
#include "manager/runtime/gated.h"
#include "store/settings_json.h"
#include "text/utf8.h"

namespace kestrane::manager {
namespace {

using json::Value;

// A value without a word becomes null in the reply instead of failing the call.
template <class E>
Value word_of(E value) {
  auto out = json::to_value(value);
  return out ? std::move(*out) : Value(nullptr);
}

const ManagedTask* task_of(const ManagerSnapshot& s, TaskId id) { return find_task(s, id); }

// Serves the rationale of a rejected review in byte pages to the agent that has to act on it. The
// caller names both the task revision that was reviewed and the digest of the text, so a later
// review of the same task cannot be mistaken for the one the assignment refers to.
Outcome<json::Value> read_feedback_of(const ManagerSnapshot& s, AgentId caller, const ReadFeedbackReport& r) {
  const ManagedTask* task = task_of(s, r.task_id);
  if (!task) return refuse("Task not found");
  if (task->assignee_id != caller) return refuse("Only the current task assignee may read its review feedback");
  // An accepted review is refused like a missing one: there are no changes for the worker to act
  // on.
  if (!task->last_review || task->last_review->accepted || task->last_review->task_revision != r.review_task_revision)
    return refuse("Review feedback changed or is unavailable; use the reference from the current assignment");
  const std::string& text = task->last_review->rationale;
  // Computed from the text on each read rather than stored, so a changed rationale is noticed
  // between two pages.
  const std::string revision = review_feedback_revision(text);
  if (revision != r.expected_feedback_revision)
    return refuse("Review feedback revision changed; use the reference from the current assignment");
  const std::uint64_t total = text.size();
  const std::uint64_t offset = r.offset;
  // An offset equal to the total passes and gives an empty last page, which also lets an empty
  // rationale be read at offset 0.
  if (offset > total ||
      (offset > 0 && offset < total && text::is_utf8_continuation(static_cast<unsigned char>(text[offset]))))
    return refuse("Invalid review feedback offset");
  // At least 4 bytes, the longest UTF-8 character, so that moving the end back to a character's
  // start still leaves progress. For 10000 bytes of ASCII text without a limit the first page ends
  // at 8192 and the second holds the remaining 1808.
  const std::uint64_t limit = r.limit ? std::clamp<std::uint64_t>(*r.limit, 4, 8192) : 8192;
  std::uint64_t end = std::min(offset + limit, total);
  while (end < total && end > 0 && text::is_utf8_continuation(static_cast<unsigned char>(text[end]))) --end;
  const bool more = end < total;
  return Value{{"task_id", r.task_id},
               {"review_task_revision", r.review_task_revision},
               {"feedback_revision", revision},
               {"reviewer_id", task->last_review->reviewer_id},
               {"content", text.substr(offset, end - offset)},
               {"offset", offset},
               {"next_offset", more ? Value(end) : Value(nullptr)},
               {"eof", !more},
               {"total_bytes", total},
               {"effective_limit", limit},
               {"detail", more ? "Pass next_offset to continue with the same feedback revision." : "Complete."}};
}

// Lets a worker leave out the task, attempt or revision and takes what is missing from its current
// assignment. With only task 7 given and an assignment of task 7, attempt 2, revision 5, the step
// is updated for 7, 2 and 5. When all three are given the assignment is not looked up, and
// update_task_step judges them as they stand.
Outcome<json::Value> update_step(ManagerSnapshot& s, AgentId caller, const UpdateStepReport& r, std::uint64_t now_ms) {
  // The zeros are placeholders: a missing value leads into the block below, which replaces it
  // before use.
  TaskId task = r.task_id.value_or(0);
  std::uint32_t attempt = r.attempt.value_or(0);
  std::uint64_t revision = r.expected_task_revision.value_or(0);
  if (!r.task_id || !r.attempt || !r.expected_task_revision) {
    auto assignment = find_reportable_assignment(s, caller);
    if (!assignment) return refuse(assignment.error());
    // Without this check the attempt and revision of one task could be combined with the id of
    // another.
    if (r.task_id && *r.task_id != assignment->task_id)
      return refuse("Supplied task " + std::to_string(*r.task_id) + " is not this agent's reportable assignment " +
                    std::to_string(assignment->task_id));
    task = assignment->task_id;
    // Values the worker did supply are kept, so a stale revision is passed on as given and not
    // quietly replaced by the current one.
    if (!r.attempt) attempt = assignment->attempt;
    if (!r.expected_task_revision) revision = assignment->revision;
  }
  auto progress = update_task_step(s, caller, task, attempt, revision, r.step_index, r.state, now_ms);
  if (!progress) return refuse(progress.error());
  // "detail" is the sentence the manager's outcome lines show for this reply.
  return Value{{"step", r.step_index},
               {"state", word_of(r.state)},
               {"done", progress->done},
               {"total", progress->total},
               {"verified", false},
               {"detail", "Step " + std::to_string(r.step_index) + " of task " + std::to_string(task) + " is " +
                              std::string(word_of(r.state)) + "; " + std::to_string(progress->done) + " of " +
                              std::to_string(progress->total) + " steps done (worker-reported, unverified)."}};
}

// Turns the report into a manager command issued by the worker itself, so a submission takes the
// same route as other commands.
Outcome<json::Value> submit(ManagerSnapshot& s, AgentId caller, const SubmitReport& r, std::uint64_t now_ms) {
  SubmitResultCommand command;
  command.task_id = r.task_id;
  command.attempt = r.attempt;
  command.expected_task_revision = r.expected_task_revision;
  command.summary = r.summary;
  // The label and reference come from the report. The flag is set to false here and is not taken
  // from the worker.
  for (const auto& e : r.evidence) command.evidence.push_back(EvidenceReference{e.label, e.reference, false});
  auto applied = execute_manager_command(s, caller, command, now_ms);
  if (!applied) return refuse(applied.error());
  // Looked up after the command, so the reply carries the revision the task has now and not the
  // one the worker sent.
  const ManagedTask* task = task_of(s, r.task_id);
  if (!task) return refuse("Task disappeared after report");
  return Value{{"status", "awaiting_review"},
               {"task_id", r.task_id},
               {"task_revision", task->revision},
               {"detail", applied->message}};
}

// The labels keep the order of the report. As with a submission, the task is looked up again
// afterwards, which gives the worker the revision to use in its next call.
Outcome<json::Value> declare(ManagerSnapshot& s, AgentId caller, const DeclareStepsReport& r) {
  std::vector<std::string> labels;
  for (const auto& step : r.steps) labels.push_back(step.label);
  auto progress = declare_task_steps(s, caller, r.task_id, r.attempt, r.expected_task_revision, labels);
  if (!progress) return refuse(progress.error());
  const ManagedTask* task = task_of(s, r.task_id);
  if (!task) return refuse("Task disappeared after step declaration");
  return Value{{"status", "steps_declared"},
               {"task_id", r.task_id},
               {"task_revision", task->revision},
               {"progress", record_to_json_value(*progress)},
               {"detail", "Worker-reported steps are durable but unverified."}};
}

// Null for an agent that is unknown, not live or in another workspace. The pointer leads into the
// snapshot's agent list, so it must not be kept across a change to that list.
const AgentRecord* live_agent(const ManagerSnapshot& s, AgentId id, WorkspaceId workspace) {
  for (const auto& a : s.agents)
    if (a.id == id && a.workspace_id == workspace && is_live_agent(a)) return &a;
  return nullptr;
}

// One text serves both the receipt and the outcome, so the two records of a call agree.
std::string receipt_body(const Value& reply) { return compact_reply_text(reply); }

// The provider kind of a launch's provider word (validated before).
store::ProviderKind provider_kind(std::string_view word) {
  if (word == "kiro") return store::ProviderKind::Kiro;
  if (word == "cursor") return store::ProviderKind::Cursor;
  if (word == "opencode") return store::ProviderKind::OpenCode;
  // Any word but the three above ends here, so a new provider needs its own line or it would be
  // launched as this one.
  return store::ProviderKind::Codex;
}

// Folds only the letters A to Z, whatever the locale: "Ops" equals "ops", while "É" and "é"
// differ. Folding keeps the length, so texts of different size are rejected at once.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Reads the single command object, stamps it with the time of this call and lets the engine apply
// it.
Outcome<json::Value> task_tool(ManagerSnapshot& s, const ManagerToolContext& ctx, std::uint64_t now_ms) {
  const Value& arguments = ctx.call.arguments;
  // The size test refuses extra keys beside the command, which would otherwise be ignored without
  // notice.
  if (!arguments.is_object() || arguments.size() != 1 || !arguments.contains("command"))
    return refuse("Supply exactly one command object");
  auto command = read_manager_command_from_json_value(arguments["command"]);
  if (!command) return refuse(command.error().text());
  const std::uint64_t now_seconds = now_ms / 1000;
  // For these five kinds of command the time comes from the call's clock and overwrites whatever
  // the arguments held; 12345 ms is recorded as 12 s. The visitor takes a reference so that the
  // stamp lands in the command itself, and the type test is made at compile time because other
  // commands need not have the field.
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, CancelTaskCommand> || std::is_same_v<C, AmendTaskCommand> ||
                      std::is_same_v<C, TaskLifecycleCommand> || std::is_same_v<C, PlanLinkCommand> ||
                      std::is_same_v<C, PlanStatusCommand>)
          c.recorded_at = now_seconds;
      },
      *command);
  auto applied = execute_manager_command(s, ctx.caller, *command, now_ms);
  if (!applied) return refuse(applied.error());
  return Value{{"status", "applied"}, {"detail", applied->message}};
}

Outcome<json::Value> manager_message(ManagerSnapshot& s, const ManagerToolContext& ctx, std::uint64_t now_ms) {
  const auto& message = ctx.message;
  // The message arrives already read from the arguments; an empty one means that they did not have
  // the required form.
  if (!message) return refuse("Supply an agent, message up to 16 KiB, and optional correlation ID up to 128 bytes");
  // A manager may name any active agent of the workspace. The narrower list of partners and
  // supervisors in choose_message_recipient does not apply here.
  auto recipient = choose_manager_message_recipient(s, ctx.workspace, message->agent);
  if (!recipient) return refuse(recipient.error());
  return send_structured_message(
      s,
      MessageSend{ctx.caller, *recipient, message->text, message->correlation_id ? *message->correlation_id : default_correlation_id(ctx.receipt_id),
                  message->reply_to_delivery_id},
      now_ms);
}

Outcome<json::Value> manager_role(ManagerSnapshot& s, const ManagerToolContext& ctx) {
  auto request = read_role_request_from_json_value(ctx.call.arguments);
  if (!request) return refuse(request.error().text());
  auto detail = administer_room_manager(s, ctx.caller, *request);
  if (!detail) return refuse(detail.error());
  return Value{{"status", "applied"}, {"detail", *detail}};
}

// A launch counts as pending until its assignment is complete or it has failed or been cancelled.
// A failed attempt thus does not block a new one for the same room, while a queued one does.
bool pending_room_manager_launch(const ManagerSnapshot& s, GroupId room) {
  for (const auto& l : s.launches) {
    if (!l.room_manager || l.assignment_complete) continue;
    if (l.state == DeliveryState::Failed || l.state == DeliveryState::Cancelled) continue;
    const auto* effect = std::get_if<LaunchWorkerEffect>(&l.effect);
    if (effect && effect->group_id == room) return true;
  }
  return false;
}

// Works in a fixed order: find the room, check the caller's scope, check all names, find or make a
// template, then issue one launch command for each agent. The checks come before the first change
// to the snapshot, and the template must exist before a command can name it.
Outcome<json::Value> launch_tool(ManagerSnapshot& s, const ManagerToolContext& ctx, std::uint64_t now_ms) {
  if (!ctx.launch) return refuse("Supply a name, existing room, provider model ID (or empty default), 1–15 agents and a task up to 16 KiB");
  const LaunchArguments& launch = *ctx.launch;
  std::vector<const GroupRecord*> rooms;
  // Room names are compared without regard to ASCII case, so rooms "Ops" and "ops" both match
  // "ops" and the launch is refused as ambiguous.
  for (const auto& g : s.groups)
    if (g.workspace_id == ctx.workspace && ascii_equal_ignoring_case(g.display_name, launch.group)) rooms.push_back(&g);
  if (rooms.size() != 1)
    return refuse("Room name must resolve to exactly one room in this workspace; call kestrane_inspect");
  const GroupId room = rooms[0]->id;
  const ManagerRecord* role = find_manager_role(s, ctx.caller);
  if (!role) return refuse("This agent has no manager role; only managers can coordinate managed work.");
  bool room_manager_launch = false;
  // A room manager may launch workers in its own room only and may not launch another room
  // manager. Replacing a room's manager is left to workspace managers, in the branch below.
  if (const auto* group = std::get_if<GroupScope>(&role->scope)) {
    if (group->group_id != room) return refuse("This room is outside this manager's assigned scope");
    if (launch.room_manager) return refuse("Only workspace managers can launch room managers");
  } else if (launch.room_manager) {
    // Stays 0 when the room has no manager, so a first manager is launched with an expected
    // revision of 0. If the present manager is at revision 3, a request that expects 2 is refused,
    // because the room changed since the caller looked.
    std::uint64_t current = 0;
    for (const auto& m : s.managers)
      if (const auto* g = std::get_if<GroupScope>(&m.scope); g && g->workspace_id == ctx.workspace && g->group_id == room)
        current = m.role_revision;
    if (current != launch.expected_manager_revision)
      return refuse("Room manager changed; inspect its current role_revision before replacement");
    if (pending_room_manager_launch(s, room)) return refuse("A room-manager launch is already pending for this room");
    room_manager_launch = true;
  }
  // Every name is checked before anything is made, so a refused launch queues none.
  std::vector<std::string> names;
  // One agent gets the plain name; three agents named "Dev" become "Dev 1", "Dev 2" and "Dev 3".
  for (std::uint64_t i = 1; i <= launch.count; ++i)
    names.push_back(launch.count == 1 ? launch.name : launch.name + " " + std::to_string(i));
  // Only active agents of this workspace block a name, and the comparison is exact, unlike the one
  // for rooms. An inactive agent's name can be used again.
  for (const auto& name : names)
    for (const auto& a : s.agents)
      if (a.workspace_id == ctx.workspace && a.active && a.display_name == name)
        return refuse("Agent " + name + " already exists");
  const store::ProviderKind kind = provider_kind(launch.provider);
  // An existing template is reused when workspace, room, provider, model and edit permission all
  // match, so repeated launches of the same kind do not pile up templates. The edit permission
  // comes from the call's context and not from the launch arguments.
  std::optional<std::uint64_t> template_id;
  for (const auto& t : s.templates)
    if (t.workspace_id == ctx.workspace && t.group_id == room && t.provider == kind && t.model == launch.model &&
        t.allow_edits == ctx.allow_edits) {
      template_id = t.id;
      break;
    }
  if (!template_id) {
    auto made = create_worker_template(s, ctx.workspace, room,
                                       launch.provider + " \xC2\xB7 " + launch.group + " \xC2\xB7 manager launch", kind,
                                       launch.model, ctx.allow_edits, ctx.caller);
    if (!made) return refuse(made.error());
    template_id = *made;
  }
  // The role is looked up again because this step needs to change it, while the earlier lookup was
  // for reading. The template joins the caller's own allowed list before the launch commands run,
  // and only once, however often it is reused.
  if (ManagerRecord* own = find_manager_role(s, ctx.caller)) {
    auto& allowed = own->policy.allowed_templates;
    if (std::find(allowed.begin(), allowed.end(), *template_id) == allowed.end()) allowed.push_back(*template_id);
  }
  Value agents = Value::array();
  std::string not_kept;
  for (const std::string& name : names) {
    not_kept += " " + name + " was launched for this run and is not restored after a restart.";
    LaunchWorkerCommand command;
    command.display_name = name;
    command.template_id = *template_id;
    command.group_id = room;
    auto applied = execute_manager_command(s, ctx.caller, command, now_ms);
    if (!applied) return refuse(applied.error());
    // Guards the next line, as taking the last element of an empty list is undefined behaviour.
    if (s.launches.empty()) return refuse("Launch intent was not retained");
    // The command returns no id, so the new launch is taken to be the last one in the list. The
    // reference is fetched anew in each round because adding the next launch may move the
    // elements.
    LaunchIntent& intent = s.launches.back();
    // The launch command above is given only a name, a template and a room. The prompt, the
    // room-manager mark, the expected revision and the reasoning effort are therefore written onto
    // the stored launch.
    intent.initial_prompt = launch.task;
    intent.room_manager = room_manager_launch;
    intent.expected_manager_revision = launch.expected_manager_revision;
    intent.reasoning_effort = launch.reasoning_effort;
    agents.push_back(Value{{"name", name}, {"task_id", nullptr}, {"launch_id", intent.id}});
  }
  return Value{{"status", "queued"},
               {"agents", std::move(agents)},
               {"detail", "Launch and initial prompt are durable; prompt dispatch waits for the worker session to become "
                          "ready." + not_kept}};
}

}  // namespace

// --- reports -----------------------------------------------------------------------------

std::string review_feedback_revision(std::string_view rationale) { return fnv_digest_hex(rationale); }

// The same reader that apply_worker_report uses, offered for a constant snapshot: reading feedback
// changes nothing, so a caller needs no writable copy for it.
Outcome<json::Value> read_review_feedback(const ManagerSnapshot& snapshot, AgentId caller,
                                          const ReadFeedbackReport& report) {
  return read_feedback_of(snapshot, caller, report);
}

Outcome<json::Value> apply_worker_report(ManagerSnapshot& snapshot, AgentId caller, const WorkerReport& report,
                                         std::uint64_t now_ms) {
  return std::visit(
      [&](const auto& r) -> Outcome<json::Value> {
        using R = std::decay_t<decltype(r)>;
        // The closing branch takes whatever type is left, which is the step declaration. A new
        // kind of report needs its own branch, or it would be handed to declare.
        if constexpr (std::is_same_v<R, ReadFeedbackReport>) return read_feedback_of(snapshot, caller, r);
        else if constexpr (std::is_same_v<R, UpdateStepReport>) return update_step(snapshot, caller, r, now_ms);
        else if constexpr (std::is_same_v<R, SubmitReport>) return submit(snapshot, caller, r, now_ms);
        else return declare(snapshot, caller, r);
      },
      report);
}

// --- messages ------------------------------------------------------------------------------

std::vector<AgentId> message_recipients_of(const ManagerSnapshot& snapshot, WorkspaceId workspace, AgentId sender,
                                           const store::Graph* graph) {
  // A sender that is not a live agent of this workspace gets an empty list, which
  // choose_message_recipient turns into a refusal.
  std::vector<AgentId> out;
  if (!live_agent(snapshot, sender, workspace)) return out;
  const std::vector<AgentId> owners = collect_agent_supervisors(snapshot, sender);
  // Without a graph the set stays empty and only the sender's supervisors can be reached.
  std::set<store::AgentId> partners;
  if (graph) partners = store::collaboration_partners(*graph, sender);
  // Walking the agents, rather than the two lists, keeps the snapshot's order and names an agent
  // once even if it is both supervisor and partner. Supervisors 4 and 9 with partner 4 give 4 and
  // 9. It also drops ids of agents that are gone, not live or in another workspace.
  for (const auto& a : snapshot.agents) {
    if (a.id == sender || a.workspace_id != workspace || !is_live_agent(a)) continue;
    const bool owner = std::find(owners.begin(), owners.end(), a.id) != owners.end();
    if (owner || partners.contains(a.id)) out.push_back(a.id);
  }
  return out;
}

// Resolves a name among the agents this sender may reach and tells three failures apart: nobody is
// reachable, the name fits nobody, or it fits several. Each has its own text, because the sender
// has a different way out of each.
Outcome<AgentId> choose_message_recipient(const ManagerSnapshot& snapshot, WorkspaceId workspace, AgentId sender,
                                          const store::Graph* graph, std::string_view name) {
  const std::vector<AgentId> ids = message_recipients_of(snapshot, workspace, sender, graph);
  std::vector<const AgentRecord*> candidates;
  for (const auto& a : snapshot.agents)
    if (std::find(ids.begin(), ids.end(), a.id) != ids.end()) candidates.push_back(&a);
  if (candidates.empty())
    return refuse(
        "No active linked partner or owning manager/reviewer is available; answer in this conversation instead.");
  std::vector<const AgentRecord*> matches;
  for (const AgentRecord* a : candidates)
    if (a->display_name == name) matches.push_back(a);
  // The comparison is exact, so asking for "reviewer" when "Builder" and "Reviewer" are reachable
  // ends here, and the refusal lists both names to choose from. Agents outside the sender's reach
  // are not listed.
  if (matches.empty()) {
    std::string names;
    for (const AgentRecord* a : candidates) {
      if (!names.empty()) names += ", ";
      names += a->display_name;
    }
    return refuse("You can message linked collaborators and the manager/reviewer that owns your work. Available "
                  "recipients: " +
                  names);
  }
  if (matches.size() > 1)
    return refuse("More than one active recipient is named " + std::string(name) + "; ask the user to rename one");
  return matches[0]->id;
}

// Searches the whole workspace by exact name among active agents. No match and several matches
// share one refusal.
Outcome<AgentId> choose_manager_message_recipient(const ManagerSnapshot& snapshot, WorkspaceId workspace,
                                                  std::string_view name) {
  std::optional<AgentId> found;
  std::size_t matches = 0;
  for (const auto& a : snapshot.agents)
    if (a.workspace_id == workspace && a.active && a.display_name == name) {
      found = a.id;
      ++matches;
    }
  // The remembered id is that of the last match, so it may be used only when there was exactly
  // one.
  if (matches != 1) return refuse("Recipient must identify one active agent in this workspace");
  return *found;
}

// Sends through the engine's message command and then finds the stored delivery, since the reply
// has to name its id and state and the command's result is used here only for its message.
Outcome<json::Value> send_structured_message(ManagerSnapshot& snapshot, const MessageSend& send,
                                             std::uint64_t now_ms) {
  SendMessageCommand command;
  command.target_agent_id = send.recipient;
  command.text = send.text;
  // The correlation ID also serves as the causal chain, and the message starts that chain at hop
  // 0.
  command.causal_chain_id = send.correlation_id;
  command.hop_count = 0;
  command.reply_to_delivery_id = send.reply_to_delivery_id;
  auto applied = execute_manager_command(snapshot, send.sender, command, now_ms);
  if (!applied) return refuse(applied.error());
  const Delivery* delivery = nullptr;
  // Searched from the newest end, because earlier messages between the same two agents may carry
  // the same correlation ID. If deliveries 5 and 9 both fit, this finds 9, the one just added.
  for (auto it = snapshot.deliveries.rbegin(); it != snapshot.deliveries.rend(); ++it)
    if (it->kind == DeliveryKind::Message && it->target_agent_id == send.recipient &&
        it->sender_agent_id == send.sender && it->correlation_id == send.correlation_id) {
      delivery = &*it;
      break;
    }
  if (!delivery) return refuse("Structured message Delivery was not retained");
  // A delivery need not have an event. The reply then reports the trigger as not recorded, with a
  // null reason, and the send still succeeds.
  const PendingManagerEvent* event = nullptr;
  for (const auto& e : snapshot.pending_events)
    if (e.delivery_id == delivery->id) {
      event = &e;
      break;
    }
  Value trigger{{"recorded", event != nullptr},
                {"wake_blocked_reason",
                 event && event->wake_blocked_reason ? Value(*event->wake_blocked_reason) : Value(nullptr)}};
  // The reply vouches only for the stored delivery. Whether the text was included or handled is
  // null rather than false, as nothing is known about it at this moment.
  return Value{{"receipt_class", "applied"},
               {"duplicate", false},
               {"delivery_id", delivery->id},
               {"delivery_state", word_of(delivery->state)},
               {"correlation_id", send.correlation_id},
               {"provider_turn_started", false},
               {"context_included", nullptr},
               {"handled", nullptr},
               {"trigger", std::move(trigger)},
               {"detail", applied->message}};
}

// --- recorded outcomes ---------------------------------------------------------------------

std::optional<ToolReply> recorded_outcome_reply(const ManagerSnapshot& snapshot, AgentId caller,
                                                std::string_view receipt_id, std::string_view canonical_request) {
  // Looks for an earlier outcome of the same call and has three results: empty when there is none,
  // so the call may be executed; the stored reply when the request is the same; an error when the
  // same receipt ID comes with another request. The caller is part of the match, so equal receipt
  // IDs of two managers do not meet.
  for (const auto& o : snapshot.outcomes) {
    if (o.manager_id != caller || o.decision_id != receipt_id) continue;
    if (o.canonical_payload != canonical_request) return ToolReply(std::unexpected(std::string(kConflictingOutcome)));
    auto value = json::read_json_value(o.message);
    // A stored reply that cannot be read is an error and not an empty result, which would let a
    // call that was already applied run a second time.
    if (!value) return ToolReply(std::unexpected(value.error().text()));
    return ToolReply(std::move(*value));
  }
  return std::nullopt;
}

Outcome<void> record_applied_call(ManagerSnapshot& snapshot, AgentId caller, std::string_view namespace_text,
                                  std::string_view call_id, std::string_view canonical_request,
                                  std::string_view receipt_id, const json::Value& reply, bool with_outcome) {
  const ToolCallIdentity identity{caller, std::string(namespace_text), std::string(call_id),
                                  std::string(canonical_request)};
  const std::string body = receipt_body(reply);
  // The receipt goes first: if it is refused the function returns before the outcome is written,
  // so no outcome stands without its receipt.
  if (auto stored = append_tool_receipt(snapshot, identity, ReceiptClass::Applied, body); !stored) return stored;
  if (with_outcome) push_tool_outcome(snapshot, identity, receipt_id, body);
  return {};
}

// --- manager tools -------------------------------------------------------------------------

Outcome<json::Value> execute_manager_tool_call(ManagerSnapshot& snapshot, const ManagerToolContext& context,
                                               std::uint64_t now_ms) {
  const std::string& tool = context.call.tool;
  // Preset to the refusal for an unknown tool, which the last branch returns as it is.
  Outcome<json::Value> reply = refuse("Unknown Kestrane manager tool");
  if (tool == "kestrane_task") reply = task_tool(snapshot, context, now_ms);
  else if (tool == "kestrane_message") reply = manager_message(snapshot, context, now_ms);
  else if (tool == "kestrane_manager") reply = manager_role(snapshot, context);
  else if (tool == "kestrane_launch") reply = launch_tool(snapshot, context, now_ms);
  else return reply;
  // Refused calls leave here without a receipt or an outcome; only a successful reply is recorded.
  if (!reply) return reply;
  if (auto recorded = record_applied_call(snapshot, context.caller, context.namespace_, context.call.call_id,
                                          context.canonical_request, context.receipt_id, *reply, true);
      !recorded)
    return refuse(recorded.error());
  return reply;
}

// Gives an agent named as a task's reviewer the scope it needs for that one review, whatever its
// own role. For task 7 in room 3 with reviewer 5 and assignee 8, caller 5 gets the scope of room 3
// and caller 8 gets none. Other tools and other commands give no authority.
std::optional<ManagerScope> resolve_reviewer_authority(const ManagerSnapshot& snapshot, WorkspaceId workspace,
                                                       AgentId caller, std::string_view tool,
                                                       const json::Value& arguments) {
  if (tool != "kestrane_task") return std::nullopt;
  // Without a command the value stays null. An unreadable command is no error here, it simply
  // gives no authority.
  Value command_value = nullptr;
  if (arguments.is_object())
    if (auto found = arguments.find("command"); found != arguments.end()) command_value = *found;
  auto command = read_manager_command_from_json_value(std::move(command_value));
  if (!command) return std::nullopt;
  const auto* review = std::get_if<ReviewResultCommand>(&*command);
  if (!review) return std::nullopt;
  // The task must lie in this workspace and the caller must not be its assignee, so nobody gains
  // the right to review their own work. A task without an assignee passes.
  for (const auto& t : snapshot.tasks)
    if (t.id == review->task_id && t.workspace_id == workspace && t.reviewer_id == caller &&
        (!t.assignee_id || *t.assignee_id != caller))
      return ManagerScope(GroupScope{workspace, t.group_id});
  return std::nullopt;
}

// --- collaboration -------------------------------------------------------------------------

Outcome<AgentId> resolve_scoped_agent(const ManagerSnapshot& snapshot, WorkspaceId workspace,
                                      const ManagerScope& scope, std::string_view name) {
  std::optional<AgentId> found;
  std::size_t matches = 0;
  // Null for a scope that is not a room, which turns the room test below off. With a live
  // "Builder" in room 1 and another in room 2, the manager of room 1 finds its own, while a
  // workspace manager is refused because two agents match.
  const auto* room = std::get_if<GroupScope>(&scope);
  for (const auto& a : snapshot.agents) {
    if (a.workspace_id != workspace || !is_live_agent(a) || a.display_name != name) continue;
    if (room && a.group_id != room->group_id) continue;
    found = a.id;
    ++matches;
  }
  if (matches != 1)
    return refuse("Agent name must identify exactly one active agent in this manager's scope; call kestrane_inspect");
  return *found;
}

const std::string& collaboration_expected_revision(const CollaborationRequest& request) {
  // The stated return type matters: without it the lambda would return a copy, and the function
  // would hand out a reference to a destroyed text. The function only reads the revision.
  // apply_collaboration_request does not look at it, so any comparison with the graph has to be
  // made before that call.
  return std::visit([](const auto& r) -> const std::string& { return r.expected_revision; }, request);
}

// Applies one of three requests to the graph and echoes the names the manager used beside the
// resolved result. Names are resolved within the manager's scope before the graph is touched, so
// an unknown or ambiguous agent leaves it unchanged.
Outcome<json::Value> apply_collaboration_request(const ManagerSnapshot& snapshot, WorkspaceId workspace,
                                                 const ManagerScope& scope, store::Graph& graph,
                                                 const CollaborationRequest& request) {
  auto resolve = [&](std::string_view name) { return resolve_scoped_agent(snapshot, workspace, scope, name); };
  if (const auto* set = std::get_if<SetRolesRequest>(&request)) {
    auto agent = resolve(set->agent);
    if (!agent) return refuse(agent.error());
    if (auto done = store::set_agent_specialties(graph, *agent, set->roles, true); !done) return refuse(done.error());
    Value roles = Value::array();
    for (auto role : set->roles) roles.push_back(word_of(role));
    return Value{{"operation", "set_roles"}, {"agent", set->agent}, {"agent_id", *agent}, {"roles", std::move(roles)}};
  }
  if (const auto* add = std::get_if<AddLinkRequest>(&request)) {
    auto from = resolve(add->from_agent);
    if (!from) return refuse(from.error());
    auto to = resolve(add->to_agent);
    if (!to) return refuse(to.error());
    store::Link link{*from, *to, add->label, add->kind, add->from_role, add->to_role};
    if (auto done = store::add_collaboration_route(graph, link, true, true); !done) return refuse(done.error());
    return Value{{"operation", "add_link"},
                 {"link", store::record_to_json_value(link)},
                 {"from_agent", add->from_agent},
                 {"to_agent", add->to_agent}};
  }
  // The two other kinds have returned by now, so this access holds. A further kind of request
  // would need its own branch above, since std::get throws on a mismatch.
  const auto& remove = std::get<RemoveLinkRequest>(request);
  auto from = resolve(remove.from_agent);
  if (!from) return refuse(from.error());
  auto to = resolve(remove.to_agent);
  if (!to) return refuse(to.error());
  auto removed = store::remove_collaboration_route(
      graph, store::RouteRequest{*from, *to, remove.kind, remove.from_role, remove.to_role});
  if (!removed) return refuse(removed.error());
  // The link in the reply is the one the graph gave back on removal, not one rebuilt from the
  // request, which carries no label here.
  return Value{{"operation", "remove_link"},
               {"link", store::record_to_json_value(*removed)},
               {"from_agent", remove.from_agent},
               {"to_agent", remove.to_agent}};
}

}  // namespace kestrane::manager
