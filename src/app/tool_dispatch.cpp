/*
 * Runs one tool call made by an agent's conversation. execute_kestrane_tool identifies the caller,
 * finds the tool in a fixed table and runs an engine read, or a tool of another route, at once.
 * For an engine call with an effect it first looks for an earlier receipt, settles the caller's
 * authority and derives the canonical request and receipt ID; the handler finds all of this in a
 * ToolRun. Handlers that act outside the manager state, on a provider, the settings or a plan
 * file, store their receipt after the effect, so a receipt that fails then is answered as
 * uncertain, not as refused.
 */
#include "app/tool_dispatch.h"

#include <algorithm>
#include <utility>

#include "acp/launch.h"
#include "acp/requests.h"
#include "app/agent_launch.h"
#include "app/conversations.h"
#include "app/host_commands.h"
#include "app/manager_host.h"
#include "app/plans_host.h"
#include "app/workspace_actions.h"
#include "codex/dispatch.h"
#include "codex/turns.h"
#include "json/record.h"
#include "manager/engine/receipts.h"
#include "manager/engine/roles.h"
#include "manager/formats/status.h"
#include "manager/runtime/field_moves.h"
#include "manager/runtime/gated.h"
#include "manager/runtime/runtime.h"
#include "manager/tools/tool_engine.h"
#include "plans/plans.h"
#include "store/text.h"
#include "tools/arguments.h"

namespace kestrane::app {

// One call on its way through the table: who makes it, under which authority, and, for an
// effectful call, its canonical request and receipt ID.
struct ToolRun {
  // The references point at the arguments and locals of execute_kestrane_tool, so a run must not
  // be kept once that call returns.
  App& app;
  std::size_t conversation = 0;
  const ToolCaller& caller;
  const std::string& ns;  // the caller's receipt namespace
  const manager::ToolCall& call;
  // Points at a local of execute_kestrane_tool. It is set before an effectful manager-authority
  // handler runs, which is why run_control and run_collaboration dereference it unchecked; it
  // stays null for reads, for tools of the caller's own authority and for a message from an agent
  // without a manager role.
  const manager::ManagerScope* scope = nullptr;  // the authority a manager-authority call acts under
  CallPlanWork* plan_work = nullptr;  // what the plans worker does for the call; none: done in place
  // Stays false for a reviewer acting under an assignment, even though scope is set then.
  bool as_manager = false;                       // the caller holds a running manager role
  // Both strings stay empty for a call that only reads; run_plan takes an empty canonical as the
  // sign of such a call.
  std::string canonical{};
  std::string receipt{};

  // Complete only after canonical has been filled in, so it belongs to the effectful path.
  manager::ToolCallIdentity identity() const { return {caller.agent, ns, call.call_id, canonical}; }
};

namespace {

using json::Value;
using manager::ToolCall;
using manager::ToolFailure;
using manager::ToolReply;

// Builds the error side of a reply. The helpers below differ in the class of failure they give it,
// and that class tells the agent whether an effect may stand and whether the call can be repeated.
ToolReply failed(ToolFailure failure) { return std::unexpected(std::move(failure)); }
// Refused before anything could act.
ToolReply refuse(std::string_view text) { return failed(manager::tool_refusal(text)); }
// Refused for a reason that passes, before anything could act: no receipt is left.
ToolReply obstruct(std::string_view text) { return failed(manager::tool_obstacle(text)); }
// After an effect that may stand.
ToolReply uncertain(std::string_view text) { return failed(manager::tool_uncertain(text)); }

// Turns an engine outcome into a reply: an error text becomes an engine refusal, and a value is
// moved out and converted, so T must convert to ToolReply.
template <class T>
ToolReply from(manager::Outcome<T> outcome) {
  if (!outcome) return failed(manager::engine_refusal(std::move(outcome.error())));
  return std::move(*outcome);
}

// Needs app.manager to be set. caller_obstruction establishes that for the handlers, and
// record_bridge_call_outcome tests it itself.
manager::ManagerRuntime& runtime_of(App& app) { return app.manager->runtime; }

// Null when the caller has no workspace or its index is past the end of the settings list. The
// pointer goes into that list, so it must not be held across a change to the list's size.
const store::Workspace* workspace_of(const App& app, const ToolCaller& caller) {
  if (!caller.workspace_index || *caller.workspace_index >= app.settings.workspaces.size()) return nullptr;
  return &app.settings.workspaces[*caller.workspace_index];
}

// False in a self-check run even with a settings file present, so a move or a collaboration change
// is refused there before it touches anything.
bool settings_writable(const App& app) {
  return app.saving_enabled && app.context.settings_file != nullptr && !app.smoke_started;
}

// The result is the error text; an empty optional means there is nothing to report. A missing
// settings file is an error even in a self-check run, because it is tested first.
std::optional<std::string> save_settings_now(App& app) {
  if (!app.context.settings_file) return std::string("Host settings storage is unavailable");
  if (app.smoke_started) return std::nullopt;  // a self-check run keeps changes in memory
  if (auto saved = app.context.settings_file->save(app.settings); !saved) return saved.error();
  return std::nullopt;
}

// An argument reader: the tool's typed arguments, or the refusal they get.
template <class T>
using Read = std::expected<T, std::string>;

// A handler behind its argument reader: arguments that do not read are refused before
// anything could act.
template <auto Reader, auto Handler>
ToolReply with_arguments(ToolRun& run) {
  // Reader and Handler are template arguments, so each pairing becomes a function that takes just
  // the ToolRun and can stand in the tool table beside run_plan and run_result.
  auto arguments = Reader(run.call.arguments);
  if (!arguments) return refuse(arguments.error());
  return Handler(run, std::move(*arguments));
}

// --- argument readers ----------------------------------------------------------------------

template <class T>
Read<T> read_or_refuse(json::Result<T> read) {
  // The structured read error is flattened to its text here, since the refusal built by
  // with_arguments carries a string.
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

Read<manager::WorkerReport> read_report(const Value& a) { return read_or_refuse(tools::read_report_arguments(a)); }
Read<tools::MoveAgent> read_move(const Value& a) { return read_or_refuse(tools::read_move_agent_arguments(a)); }
Read<tools::AgentControlRequest> read_control(const Value& a) {
  return read_or_refuse(tools::read_agent_control_arguments(a));
}
Read<manager::CollaborationRequest> read_collaboration(const Value& a) {
  return read_or_refuse(tools::read_collaboration_arguments(a));
}
// Works in two steps: the arguments are read into a typed message, then the values are validated.
// A failure of either comes back as the refusal text, so run_message sees just messages that
// passed both.
Read<tools::Message> read_message(const Value& a) {
  auto message = read_or_refuse(tools::read_message_arguments(a));
  if (!message) return message;
  if (auto refusal = tools::validate_message_arguments(*message)) return std::unexpected(std::move(*refusal));
  return message;
}
Read<tools::Launch> read_launch(const Value& a) {
  auto launch = read_or_refuse(tools::read_launch_arguments(a));
  if (!launch) return launch;
  if (auto refusal = tools::validate_launch_arguments(*launch)) return std::unexpected(std::move(*refusal));
  return launch;
}

// kestrane_task_field: move a task's description or acceptance criteria into a new plan,
// or bring it back inline.
struct TaskFieldRequest {
  // False means the field is brought back inline; read_task_field refuses an action that is
  // neither of the two.
  bool move = false;
  manager::TaskId task = 0;
  // The task revision the caller last saw; it is handed on with each engine step of the move or
  // the return.
  std::uint64_t expected_revision = 0;
  manager::TaskField field = manager::TaskField::Description;
  // Stays empty when the field is brought back inline, and a title sent with that action is
  // ignored.
  std::string title;  // of the new plan (a move)
};

// The order of the checks decides which refusal the agent sees first, and an unknown action is
// found last. For example, {"action":"delete"} alone is answered with "Supply task_id", not with
// the choice of actions.
Read<TaskFieldRequest> read_task_field(const Value& a) {
  if (!a.is_object()) return std::unexpected("kestrane_task_field expects an object");
  // A missing key gives null, while a key holding a JSON null gives a pointer to that null value,
  // which then fails the type tests below. The pointers go into the arguments, so nothing here may
  // outlive them.
  auto member = [&](const char* key) -> const Value* {
    auto found = a.find(key);
    return found == a.end() ? nullptr : &*found;
  };
  // Accepts a whole number held as signed or unsigned as long as it is not negative: 7 passes,
  // while -1, 7.0 and "7" do not. The unsigned test comes first, so a value above the signed
  // 64-bit range is not read as a signed one.
  auto is_unsigned = [](const Value* v) {
    return v && (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0));
  };
  const Value* action = member("action");
  if (!action || !action->is_string()) return std::unexpected("Supply action");
  const Value* task_id = member("task_id");
  if (!is_unsigned(task_id)) return std::unexpected("Supply task_id");
  const Value* revision = member("expected_task_revision");
  if (!is_unsigned(revision)) return std::unexpected("Supply expected_task_revision");
  const Value* field = member("field");
  // Once this check has passed, the field is one of two words, so the conditional further down can
  // treat whatever is not "description" as the acceptance criteria.
  if (!field || !field->is_string() || (*field != "description" && *field != "acceptance_criteria"))
    return std::unexpected("Choose description or acceptance_criteria");
  TaskFieldRequest out;
  out.task = task_id->get<std::uint64_t>();
  out.expected_revision = revision->get<std::uint64_t>();
  out.field = *field == "description" ? manager::TaskField::Description : manager::TaskField::AcceptanceCriteria;
  out.move = *action == "move_to_plan";
  // Only the type of the title is checked here; an empty string gets through to the engine's own
  // preparation of the move.
  if (out.move) {
    const Value* title = member("title");
    if (!title || !title->is_string()) return std::unexpected("Supply a collision-safe new plan title");
    out.title = title->get<std::string>();
  } else if (*action != "reinline") {
    return std::unexpected("Choose move_to_plan or reinline");
  }
  return out;
}

// --- reports -------------------------------------------------------------------------------

ToolReply run_report(ToolRun& run, manager::WorkerReport report) {
  manager::ManagerRuntime& rt = runtime_of(run.app);
  // Reading feedback is answered from the snapshot and returns before any receipt is written. It
  // must stay in step with report_reads_only, since execute_kestrane_tool leaves canonical and
  // receipt empty for such a call.
  if (const auto* feedback = std::get_if<manager::ReadFeedbackReport>(&report))
    return from(manager::read_review_feedback(rt.snapshot, run.caller.agent, *feedback));
  // Filled in only when declared steps name an implementation plan; every other report goes to the
  // engine without an observation.
  std::optional<manager::PlanObservation> observation;
  if (const auto* declare = std::get_if<manager::DeclareStepsReport>(&report); declare && declare->implementation_plan) {
    const store::Workspace* workspace = workspace_of(run.app, run.caller);
    if (!workspace) return refuse("Workspace unavailable");
    // In the window the plans worker read it before the call was run (no frame reads a plan).
    const manager::Outcome<plans::PlanSummary> plan =
        run.plan_work && run.plan_work->implementation_plan
            ? *run.plan_work->implementation_plan
            : check_implementation_plan(workspace->directory, *declare->implementation_plan);
    // A plan that is absent, unreadable or at another revision than expected refuses the whole
    // report before any of it is applied.
    if (!plan) return refuse(plan.error());
    // The revision can be dereferenced because check_implementation_plan refuses a plan that has
    // none.
    observation = manager::PlanObservation{run.caller.workspace, plan->name, plan->title, *plan->revision};
  }
  return from(manager::worker_report_gated(
      rt, run.identity(), run.receipt, std::move(report), observation,
      [](manager::ManagerSnapshot& s, manager::AgentId agent, const manager::WorkerReport& r) {
        // The clock is read as the report is applied, not when the call arrived.
        return manager::apply_worker_report(s, agent, r, manager::wall_now_ms());
      }));
}

// --- manager tools and messages --------------------------------------------------------------

std::string_view provider_display(std::string_view word) {
  // Any word outside these three falls back to Codex, as it does in provider_cli. A provider added
  // to one list must be added to the other, or run_launch would test one installation and name a
  // different one.
  if (word == "kiro") return "Kiro CLI";
  if (word == "cursor") return "Cursor";
  if (word == "opencode") return "OpenCode";
  return "Codex";
}

providers::ProviderCli provider_cli(std::string_view word) {
  if (word == "kiro") return providers::ProviderCli::KiroCli;
  if (word == "cursor") return providers::ProviderCli::Cursor;
  if (word == "opencode") return providers::ProviderCli::OpenCode;
  return providers::ProviderCli::Codex;
}

// An installation entry counts only if it carries a command, so a provider that is listed without
// one is still reported as not installed.
bool provider_installed(const App& app, std::string_view word) {
  const providers::ProviderCli cli = provider_cli(word);
  for (const auto& [found, command] : app.provider_installations)
    if (found == cli && command) return true;
  return false;
}

// kestrane_task, kestrane_manager, kestrane_launch and a manager's kestrane_message: the
// engine acts and writes the receipt in the same change.
ToolReply run_in_manager_engine(ToolRun& run, std::optional<tools::Launch> launch,
                                std::optional<tools::Message> message) {
  // Gathers what the engine needs to act and to write the receipt itself, which is why these tools
  // have no separate storing step as run_move and run_control do.
  manager::ManagerToolContext context;
  context.receipt_id = run.receipt;
  context.canonical_request = run.canonical;
  context.call = run.call;
  context.workspace = run.caller.workspace;
  context.caller = run.caller.agent;
  context.allow_edits = run.caller.allow_edits;
  context.namespace_ = run.ns;
  // At most one of the two is set: run_launch passes a launch, a manager's run_message passes a
  // message, and run_manager_tool passes neither.
  context.launch = std::move(launch);
  context.message = std::move(message);
  return from(manager::run_manager_tool_gated(runtime_of(run.app), [&](manager::ManagerSnapshot& s) {
    return manager::execute_manager_tool_call(s, context, manager::wall_now_ms());
  }));
}

// Serves both kestrane_task and kestrane_manager. Their arguments are not read into a type here;
// they travel as sent inside context.call, together with the tool's name.
ToolReply run_manager_tool(ToolRun& run) { return run_in_manager_engine(run, std::nullopt, std::nullopt); }

ToolReply run_launch(ToolRun& run, tools::Launch launch) {
  // Tested before the engine is entered, so a launch for a missing provider changes nothing in the
  // manager state.
  if (!provider_installed(run.app, launch.provider))
    return refuse(std::string(provider_display(launch.provider)) + " is not installed; use Providers & installations");
  return run_in_manager_engine(run, std::move(launch), std::nullopt);
}

// Any agent messages those it works with; a manager's message goes through its role.
ToolReply run_message(ToolRun& run, tools::Message message) {
  // True only for a running manager role; a paused manager was already refused in
  // execute_kestrane_tool and does not fall through to the plain agent path.
  if (run.as_manager) return run_in_manager_engine(run, std::nullopt, std::move(message));
  manager::ManagerRuntime& rt = runtime_of(run.app);
  const store::Workspace* workspace = workspace_of(run.app, run.caller);
  if (!workspace) return refuse("Workspace unavailable");
  // The agent name in the message is resolved against the manager state and the workspace's
  // collaboration graph, so an agent can be refused a recipient that does exist.
  auto recipient = manager::choose_message_recipient(rt.snapshot, run.caller.workspace, run.caller.agent,
                                                     &workspace->collaboration, message.agent);
  if (!recipient) return refuse(recipient.error());
  // A message without a correlation ID gets one derived from the call's receipt ID.
  const manager::MessageSend send{run.caller.agent, *recipient, message.text,
                                  message.correlation_id.value_or(manager::default_correlation_id(run.receipt)),
                                  message.reply_to_delivery_id};
  // The message and its receipt are made in one mutation. If the receipt cannot be recorded, the
  // mutation itself returns a refusal, although the message has by then been put into s.
  auto sent = manager::save_gated_mutation(rt, [&](manager::ManagerSnapshot& s) -> manager::Outcome<Value> {
    auto reply = manager::send_structured_message(s, send, manager::wall_now_ms());
    if (!reply) return reply;
    if (auto recorded = manager::record_applied_call(s, run.caller.agent, run.ns, run.call.call_id, run.canonical,
                                                     run.receipt, *reply, true);
        !recorded)
      return manager::refuse(recorded.error());
    return reply;
  });
  // A limit refusal is also kept in the runtime's gate message, besides being returned to the
  // agent.
  if (!sent && manager::is_gate_limit_refusal(sent.error())) rt.gate_message = sent.error();
  return from(std::move(sent));
}

// --- moves and control ---------------------------------------------------------------------

ToolReply run_move(ToolRun& run, tools::MoveAgent move) {
  App& app = run.app;
  const ToolCaller& caller = run.caller;
  manager::ManagerRuntime& rt = runtime_of(app);
  // A move changes the saved settings and then needs a receipt, so both stores are checked before
  // the first change.
  if (!settings_writable(app) || !manager::accepts_changes(rt))
    return refuse("Settings and command receipts must be writable");
  auto resolved = tools::resolve_room_by_name(move, rt.snapshot, caller.agent, caller.workspace);
  if (!resolved) return refuse(resolved.error());
  // After this check caller.workspace_index is known to be set and in range, which the loop and
  // the settings access below rely on.
  if (!workspace_of(app, caller)) return refuse("Workspace unavailable");
  StructuredAgent* target = nullptr;
  // The agent must be live and in the caller's own workspace. An agent that has no structured
  // conversation leaves target null and is refused like a missing one.
  for (auto& c : app.conversations)
    if (c->agent_id() == resolved->agent_id && c->workspace() == *caller.workspace_index && !c->stopped())
      target = as_structured(c.get());
  if (!target) return refuse("Live agent session is unavailable");
  // The host's own agent edit moves it, with the rules a viewer's move obeys (a free desk
  // of the destination, no workspace manager role) and the saved agent following it.
  const std::string name = target->name();
  // The name is given as both the old and the new one, so the edit changes just the room. The
  // conversation's generation goes along to tie the edit to this particular session.
  const DispatchResult host = execute_host_command(
      app, caller.workspace,
      actions::AgentPresentation{resolved->agent_id, target->conversation().generation, name, name,
                                 resolved->from_room, resolved->to_room});
  if (host.kind == DispatchKind::Refused) return refuse(host.text);
  // The host itself can be unsure whether its edit took hold. That must not be reported as a
  // refusal, which would tell the agent that nothing happened.
  if (host.kind == DispatchKind::Uncertain) return uncertain("uncertain, room change may exist: " + host.text);
  // The saved desk position belongs to the room the agent has left, so it is dropped; a move
  // within the same room keeps it.
  if (resolved->to_room != resolved->from_room) {
    app.settings.workspaces[*caller.workspace_index].collaboration.positions.erase(resolved->agent_id);
    // The room change has already been made at this point, so a failed save is uncertain and not a
    // refusal.
    if (auto failed = save_settings_now(app))
      return uncertain("uncertain, room moved but placement cleanup could not be saved: " + *failed);
  }
  const Value reply{{"status", "applied"},          {"agent", move.agent},         {"from_room", move.from_room},
                    {"room", move.room},           {"reason", move.reason},       {"session_preserved", true},
                    {"tasks_unchanged", true}};
  // The receipt comes last and holds the same reply the agent gets. The move is not undone if
  // storing it fails, hence the uncertain answer.
  if (auto stored = manager::move_agent_gated(rt, resolved->agent_id, resolved->to_room, run.identity(),
                                              manager::compact_reply_text(reply));
      !stored)
    return uncertain("uncertain, room moved but command receipt could not be committed: " + stored.error());
  return reply;
}

// Stops or interrupts another agent's provider session on a manager's behalf. The checks run from
// the reason to the scope to the target, and nothing is sent until all have passed, because a
// request to a provider cannot be taken back.
ToolReply run_control(ToolRun& run, tools::AgentControlRequest request) {
  App& app = run.app;
  const ToolCaller& caller = run.caller;
  const manager::ManagerScope& scope = *run.scope;
  if (store::is_blank(request.reason))
    return refuse("Supply a durable reason for stopping or interrupting an agent; no effect");
  if (manager::scope_workspace(scope) != caller.workspace)
    return refuse("Manager scope does not cover this workspace; no effect");
  std::optional<std::size_t> target;
  // Goes on after the first match so that a duplicate name is noticed: with two live agents called
  // "build" the call is refused, while one live and one stopped "build" gives the live one. A
  // caller without a workspace matches nothing.
  for (std::size_t i = 0; i < app.conversations.size(); ++i) {
    const auto& c = app.conversations[i];
    if (!caller.workspace_index || c->workspace() != *caller.workspace_index || c->name() != request.agent ||
        c->stopped())
      continue;
    if (target) return refuse("That name matches more than one live agent in this workspace; no effect");
    target = i;
  }
  if (!target) return refuse("No live agent of that name in this workspace; it may already be stopped");
  // Both values index app.conversations, which is not changed between the search and this
  // comparison.
  if (*target == run.conversation) return refuse("A manager cannot stop or interrupt its own running turn; no effect");
  manager::ManagerRuntime& rt = runtime_of(app);
  const store::AgentId target_agent = app.conversations[*target]->agent_id();
  // A room manager reaches only agents whose record places them in its own room; an agent the
  // manager state does not know is refused too.
  if (const auto* room = std::get_if<manager::GroupScope>(&scope)) {
    const manager::AgentRecord* record = manager::find_agent(rt.snapshot, target_agent);
    if (!record || record->group_id != room->group_id)
      return refuse("Room manager scope does not cover that agent's room; no effect");
  }
  // Decision: only the workspace manager may act on an agent that holds a manager role.
  if (std::holds_alternative<manager::GroupScope>(scope) && manager::find_manager_role(rt.snapshot, target_agent))
    return refuse("Only the workspace manager can stop or interrupt a manager; no effect");
  // The request reaches the provider before its receipt is stored: while none can be
  // stored the call is refused unsent, so a retry under the same call ID cannot act twice.
  if (!manager::accepts_changes(rt)) return obstruct(manager::kGateRefusal);
  auto* agent = as_structured(app.conversations[*target].get());
  if (!agent) return refuse("That agent has no live provider conversation to stop; no effect");
  console::AgentConversation& c = agent->conversation();
  const bool stop = request.operation == tools::AgentControlOperation::stop;
  std::string detail;
  if (!stop) {
    if (c.codex) {
      // A request that could not be sent counts as no effect: the call is refused and the
      // conversation stays as it was. The ACP branch works in the same way.
      if (auto sent = codex::interrupt_codex_turn(*c.codex); !sent) return refuse(sent.error());
      detail = "Interrupt sent to the Codex turn";
    } else if (c.acp) {
      if (auto sent = acp::cancel_acp_turn(*c.acp); !sent) return refuse(sent.error());
      detail = "Cancel sent to the ACP turn";
    } else {
      return refuse("That agent has no live provider conversation to interrupt; no effect");
    }
  } else {
    if (c.codex) codex::stop_codex_session(*c.codex);
    else if (c.acp) acp::stop_acp_session(*c.acp);
    else return refuse("That agent has no live provider conversation to stop; no effect");
    // Set for a stop only; after an interrupt the conversation stays open for further turns.
    c.stopped = true;
    detail = "Provider session stop requested";
  }
  const std::string word = stop ? "stop" : "interrupt";
  // The status is "requested", not "applied" as in run_move, because the handler does not wait for
  // the provider to act on it.
  const Value reply{{"status", "requested"},
                    {"operation", word},
                    {"agent", request.agent},
                    {"reason", request.reason},
                    {"detail", detail},
                    {"completion",
                     "Requested on the provider. This is not a review outcome, it does not change task state, and it "
                     "is not proof the provider discarded work it had already performed."}};
  // The provider has already been asked, so a receipt that fails now must be answered as
  // uncertain; a refusal would invite a second stop or interrupt.
  if (auto stored = manager::agent_control_gated(rt, run.identity(), run.receipt, manager::compact_reply_text(reply));
      !stored)
    return uncertain("uncertain, effect may exist: the agent was asked to " + word +
                     " but the durable receipt was not admitted: " + stored.error());
  return reply;
}

// --- collaboration -------------------------------------------------------------------------

ToolReply run_collaboration(ToolRun& run, manager::CollaborationRequest request) {
  App& app = run.app;
  const ToolCaller& caller = run.caller;
  manager::ManagerRuntime& rt = runtime_of(app);
  if (!settings_writable(app) || !manager::accepts_changes(rt))
    return refuse("Host settings and manager receipts must both be writable");
  // Repeats the test of workspace_of because the workspace is changed below and that function
  // gives read-only access.
  if (!caller.workspace_index || *caller.workspace_index >= app.settings.workspaces.size())
    return refuse("Workspace unavailable");
  store::Workspace& workspace = app.settings.workspaces[*caller.workspace_index];
  // The caller must name the configuration it last saw. If the workspace has changed since, its
  // fingerprint differs and the request is refused, so it cannot overwrite a change the caller
  // does not know of.
  if (manager::collaboration_expected_revision(request) != fingerprint_workspace(workspace))
    return refuse("Workspace changed; call kestrane_inspect and retry with its current workspace_configuration_revision");
  // The request is applied to a copy, so a refused one leaves the workspace's graph untouched.
  store::Graph graph = workspace.collaboration;
  auto result = manager::apply_collaboration_request(rt.snapshot, caller.workspace, *run.scope, graph, request);
  if (!result) return refuse(result.error());
  // The new graph must be in app.settings before the save, since the save writes the settings as a
  // whole; the old one is kept to put back if that fails.
  store::Graph previous = std::exchange(workspace.collaboration, std::move(graph));
  if (auto failed = save_settings_now(app)) {
    // With the old graph back in memory no effect is left there, which is why this is a refusal
    // while a receipt failure further down is uncertain.
    app.settings.workspaces[*caller.workspace_index].collaboration = std::move(previous);
    return refuse(*failed);
  }
  // The fingerprint is taken after the change, so the agent can use it as the expected revision of
  // its next request.
  const Value reply{{"status", "applied"},
                    {"detail", "Collaboration configuration saved; specialties and handoffs grant no manager authority"},
                    {"workspace_configuration_revision", fingerprint_workspace(app.settings.workspaces[*caller.workspace_index])},
                    {"result", *result}};
  // The settings are already saved and are not rolled back if the receipt fails.
  if (auto stored = manager::collaboration_request_gated(rt, run.identity(), run.receipt,
                                                         manager::compact_reply_text(reply));
      !stored)
    return uncertain("uncertain, effect exists in host settings but its durable tool receipt could not be committed: " +
                     stored.error());
  return reply;
}

// --- task fields ---------------------------------------------------------------------------

// Moves a task's description or acceptance criteria into a new plan file, or brings it
// back inline, then stores the call's receipt. A receipt that cannot be stored puts the
// manager state back as it was before the move; a plan file already written stays, and
// the next start offers it as an orphan.
ToolReply run_task_field(ToolRun& run, TaskFieldRequest request) {
  manager::ManagerRuntime& rt = runtime_of(run.app);
  const manager::ManagedTask* task = manager::find_task(rt.snapshot, request.task);
  if (!task || task->workspace_id != run.caller.workspace) return refuse("Task not found in this workspace");
  // A room manager may touch only tasks of its own room; a workspace scope passes with the
  // workspace check above.
  if (const auto* room = std::get_if<manager::GroupScope>(run.scope); room && room->group_id != task->group_id)
    return refuse("Task is outside this manager's scope");
  const store::Workspace* workspace = workspace_of(run.app, run.caller);
  if (!workspace) return refuse("Workspace unavailable");
  // With a plans worker the call takes two passes. The first checks the request against the
  // snapshot, leaves the file work in work->task_field and returns an obstacle;
  // run_task_field_plan_work then does the file work, and the second pass finds its result in done
  // and finishes the change. Without a worker everything happens in one pass.
  CallPlanWork* work = run.plan_work;
  if (work && !work->task_field) {
    // The file work goes to the plans worker first; the call runs again when it is done.
    TaskFieldPlanWork next{workspace->directory, request.task, request.expected_revision, request.field, {}, {}, {}};
    // Exactly one of write and reference is set, and that is how run_task_field_plan_work and the
    // second pass tell a move from a return inline.
    if (request.move) {
      auto write = manager::prepare_field_move(rt.snapshot, request.task, request.expected_revision, request.field,
                                               request.title);
      if (!write) return failed(manager::engine_refusal(std::move(write.error())));
      next.write = std::move(*write);
    } else {
      auto reference =
          manager::field_reference_to_reinline(rt.snapshot, request.task, request.expected_revision, request.field);
      if (!reference) return failed(manager::engine_refusal(std::move(reference.error())));
      next.reference = std::move(*reference);
    }
    work->task_field = std::move(next);
    // Must be an obstacle and not a refusal: it leaves no receipt, so the second pass under the
    // same call ID is not answered by the replay step with this interim reply.
    return obstruct(kTaskFieldPlanWork);
  }
  // What a refused receipt puts back (a rare path: the copy is cheap beside the file work).
  manager::ManagerSnapshot before = rt.snapshot;
  manager::Outcome<std::string> detail;
  // The worker has finished, so only the manager state is left to change here. The other branch
  // also reads or writes the plan file itself, from the workspace's directory.
  if (work && work->task_field && work->task_field->done) {
    const TaskFieldPlanWork& done = *work->task_field;
    detail = done.write ? manager::finish_field_move_gated(rt, run.caller.agent, request.task, request.expected_revision,
                                                           request.field, *done.write, *done.done)
                        : manager::finish_reinline_gated(rt, run.caller.agent, request.task, request.expected_revision,
                                                         request.field, done.reference->name, *done.done);
  } else {
    detail = request.move
                 ? manager::move_task_field_to_plan_gated(rt, workspace->directory, run.caller.agent, request.task,
                                                          request.expected_revision, request.field, request.title)
                 : manager::reinline_task_field_gated(rt, workspace->directory, run.caller.agent, request.task,
                                                      request.expected_revision, request.field);
  }
  if (!detail) return failed(manager::engine_refusal(std::move(detail.error())));
  const Value reply{{"detail", *detail}, {"status", "applied"}};
  if (auto stored = manager::store_tool_receipt_gated(rt, run.identity(), manager::compact_reply_text(reply));
      !stored) {
    manager::replace_manager_snapshot_gated(rt, std::move(before));
    return uncertain(
        "uncertain, effect may exist: task field operation completed but its durable receipt was not committed; an "
        "orphan plan may require recovery: " +
        stored.error());
  }
  return reply;
}

// --- plans and results ---------------------------------------------------------------------

ToolReply run_plan(ToolRun& run) {
  // execute_kestrane_tool fills in the canonical request only for calls that change something, so
  // list, read, status and links arrive here with an empty one and skip both receipt steps.
  const bool effectful = !run.canonical.empty();
  // The file is written before its receipt: while no receipt can be stored (a write in
  // flight, a storage error) the edit is refused untouched, so a retry under the same call
  // ID is safe, rather than left uncertain with no receipt to answer that retry.
  if (effectful && !manager::accepts_changes(runtime_of(run.app))) return obstruct(manager::kGateRefusal);
  auto answer = run_plan_tool(run.app, run.conversation, run.call.arguments);
  // The failure is passed on as the plan tool gave it, not rewrapped as a refusal.
  if (!answer) return failed(ToolFailure(std::move(answer.error())));
  if (!effectful) return std::move(*answer);
  // Stores the answer that is also returned, so a repeat of this call ID can be answered from the
  // receipt without editing the plan again.
  if (auto stored = manager::store_tool_receipt_gated(runtime_of(run.app), run.identity(),
                                                      manager::compact_reply_text(*answer));
      !stored)
    return uncertain("uncertain, effect may exist: plan mutation completed but its durable receipt was not admitted: " +
                     stored.error());
  return std::move(*answer);
}

// Reads stored results from the snapshot and changes nothing. The arguments take part in choosing
// the namespace, so it need not be the one of the caller's present session.
ToolReply run_result(ToolRun& run) {
  manager::ManagerRuntime& rt = runtime_of(run.app);
  auto chosen = manager::result_tool_namespace(rt.snapshot, run.caller.agent, run.ns, run.call.arguments);
  if (!chosen) return refuse(chosen.error());
  return manager::run_result_tool(rt.snapshot, run.caller.agent, *chosen, run.call.arguments);
}

// Fills the handler column for tools of the other two routes. It does no work for them: a call
// that reaches the dispatcher is refused with the name of the host that serves it.
ToolReply run_elsewhere(ToolRun& run) {
  const AgentTool* tool = find_agent_tool(run.call.tool);
  if (tool && tool->route == ToolRoute::Inspection)
    return refuse("Workspace inspections are served by the inspection worker");
  return refuse("Application tools are served by the application connection host");
}

// --- the table -----------------------------------------------------------------------------

bool always(const Value&) { return true; }
// For the reads-only column: whatever its arguments, a call of such a tool counts as effectful,
// and on the engine route it passes through the replay and authority steps.
bool never(const Value&) { return false; }

// Null when the arguments are not an object or "operation" is missing or not a string. The
// predicates below read null as "not a read", so {"operation": 3} takes the effectful path and is
// left to the handler to refuse. The pointer goes into the arguments.
const std::string* operation_of(const Value& arguments) {
  if (!arguments.is_object()) return nullptr;
  auto found = arguments.find("operation");
  if (found == arguments.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}
// Lists the reads, not the edits, so an operation missing from it is treated as effectful: "read"
// gives true, an unknown word gives false. A new reading operation has to be added here to skip
// the receipt steps.
bool plan_reads_only(const Value& arguments) {
  const std::string* operation = operation_of(arguments);
  return operation && (*operation == "list" || *operation == "read" || *operation == "status" || *operation == "links");
}
// Decides on the operation word alone, before the arguments are fully read, and must match the
// report that run_report answers without a receipt.
bool report_reads_only(const Value& arguments) {
  const std::string* operation = operation_of(arguments);
  return operation && *operation == "read_feedback";
}

// The agents' sixteen tools, each declared once: its name, where it runs, whether a call
// with the given arguments only reads, whose authority it acts under, and its handler
// (behind the argument reader of its typed arguments).
constexpr AgentTool kAgentTools[] = {
    {"kestrane_inspect", ToolRoute::Inspection, always, ToolAuthority::Own, run_elsewhere},
    {"kestrane_result", ToolRoute::Engine, always, ToolAuthority::Own, run_result},
    {"kestrane_report", ToolRoute::Engine, report_reads_only, ToolAuthority::Own, with_arguments<read_report, run_report>,
     true},
    {"kestrane_plan", ToolRoute::Engine, plan_reads_only, ToolAuthority::Own, run_plan},
    {"kestrane_message", ToolRoute::Engine, never, ToolAuthority::Messaging, with_arguments<read_message, run_message>},
    {"kestrane_task", ToolRoute::Engine, never, ToolAuthority::Manager, run_manager_tool},
    {"kestrane_manager", ToolRoute::Engine, never, ToolAuthority::Manager, run_manager_tool},
    {"kestrane_launch", ToolRoute::Engine, never, ToolAuthority::Manager, with_arguments<read_launch, run_launch>},
    {"kestrane_agent", ToolRoute::Engine, never, ToolAuthority::Manager, with_arguments<read_control, run_control>},
    {"kestrane_task_field", ToolRoute::Engine, never, ToolAuthority::Manager,
     with_arguments<read_task_field, run_task_field>},
    {"kestrane_collaboration", ToolRoute::Engine, never, ToolAuthority::Manager,
     with_arguments<read_collaboration, run_collaboration>},
    {"kestrane_move_agent", ToolRoute::Engine, never, ToolAuthority::Manager, with_arguments<read_move, run_move>},
    {"application_connections", ToolRoute::Application, always, ToolAuthority::Own, run_elsewhere},
    {"application_actions", ToolRoute::Application, always, ToolAuthority::Own, run_elsewhere},
    {"application_observe", ToolRoute::Application, always, ToolAuthority::Own, run_elsewhere},
    {"application_invoke", ToolRoute::Application, never, ToolAuthority::Own, run_elsewhere},
};

}  // namespace

// Takes the caller's details from the app as they stand now. The index must be in range, as it is
// used unchecked.
ToolCaller tool_caller_of(const App& app, std::size_t conversation) {
  ToolCaller out;
  const Conversation& c = *app.conversations[conversation];
  out.agent = c.agent_id();
  out.stopped = c.stopped();
  // A conversation whose workspace is no longer in the settings leaves workspace_index empty, and
  // the handlers test for that before using the settings.
  if (c.workspace() < app.settings.workspaces.size()) {
    out.workspace_index = c.workspace();
    out.workspace = app.settings.workspaces[c.workspace()].id;
  }
  // A conversation of another kind keeps no session ID, so caller_obstruction later holds its
  // calls back as not ready.
  if (const auto* structured = as_structured(&c)) {
    const console::AgentConversation& conv = structured->conversation();
    out.generation = conv.generation;
    out.allow_edits = conv.allow_edits;
    out.session_id = console::active_session_id(conv);
  }
  return out;
}

// None has three causes: no manager, no session yet, or no namespace recorded for this agent's
// session. caller_obstruction tests the first two beforehand so that each gets its own message.
std::optional<std::string> caller_namespace(const App& app, const ToolCaller& caller) {
  if (!app.manager || !caller.session_id) return std::nullopt;
  return manager::find_session_receipt_namespace(app.manager->runtime.snapshot, caller.agent, *caller.session_id);
}

// An agent is managed while it holds a manager role, in whatever run state, or while an unfinished
// task is assigned to it. An index past the end gives false.
bool is_managed_conversation(const App& app, std::size_t conversation) {
  if (!app.manager || conversation >= app.conversations.size()) return false;
  const store::AgentId agent = app.conversations[conversation]->agent_id();
  const manager::ManagerSnapshot& s = app.manager->runtime.snapshot;
  if (manager::find_manager_role(s, agent)) return true;
  for (const auto& t : s.tasks)
    if (t.assignee_id == agent && !manager::is_finished_task_state(t.state)) return true;
  return false;
}

// Reads the plan from disk and needs nothing from the app, so it can run away from the frame. A
// read error, a missing plan and a missing revision are refused with separate texts, and a
// successful result therefore has a revision.
manager::Outcome<plans::PlanSummary> check_implementation_plan(std::string_view directory,
                                                               const manager::WorkerImplementationPlan& plan) {
  auto found = plans::plan_revision_if_present(directory, plan.name);
  if (!found) return manager::refuse(found.error());
  if (!*found)
    return manager::refuse(
        "Implementation plan was not found; create plans/<name>.md with kestrane_plan or ordinary file tools first");
  if (!(*found)->revision) return manager::refuse("Implementation plan revision is unavailable");
  // The expected revision is optional, and without one any current revision is accepted. With "a1"
  // expected and "b2" on disk, the refusal names both so the agent can correct its call.
  if (plan.expected_revision && *plan.expected_revision != *(*found)->revision)
    return manager::refuse("Implementation plan revision changed: current=" + *(*found)->revision +
                           " expected=" + *plan.expected_revision);
  plans::PlanSummary out = **found;
  // The name asked for replaces the one in the summary, and run_report records it in the
  // observation.
  out.name = plan.name;
  return out;
}

// The file half of a two-pass run_task_field call, working from the request alone. If write is
// empty, reference must be set, as the first pass makes sure; the result belongs in the work's
// done.
manager::Outcome<std::string> run_task_field_plan_work(const TaskFieldPlanWork& work) {
  if (work.write) return manager::write_field_move_plan(work.directory, *work.write);
  return manager::read_reinline_body(work.directory, work.task, work.field, *work.reference);
}

// Tells which plan file a call will need before the call is run. Arguments that do not read give
// none, not an error, because the same reader refuses them when the call itself runs.
std::optional<manager::WorkerImplementationPlan> implementation_plan_to_read(const manager::ToolCall& call) {
  if (call.tool != "kestrane_report") return std::nullopt;
  auto report = tools::read_report_arguments(call.arguments);
  if (!report) return std::nullopt;
  const auto* declare = std::get_if<manager::DeclareStepsReport>(&*report);
  if (!declare || !declare->implementation_plan) return std::nullopt;
  return *declare->implementation_plan;
}

std::span<const AgentTool> agent_tools() { return kAgentTools; }

// The name must match exactly. The result points into the constant table, so it stays valid for
// the life of the program; an unknown name gives null.
const AgentTool* find_agent_tool(std::string_view name) {
  for (const AgentTool& tool : kAgentTools)
    if (tool.name == name) return &tool;
  return nullptr;
}

// An unknown tool is not effectful, so the caller learns that it does not exist from
// execute_kestrane_tool and not from here.
bool is_effectful_call(const manager::ToolCall& call) {
  const AgentTool* tool = find_agent_tool(call.tool);
  return tool && !tool->reads_only(call.arguments);
}

// Says why the conversation cannot make calls yet or any more. Each answer is an obstacle, which
// leaves no receipt, so the same call ID can be used again once the reason has passed. With a
// manager present, the index must be in range.
std::optional<manager::ToolFailure> caller_obstruction(const App& app, std::size_t conversation) {
  if (!app.manager) return manager::tool_obstacle("Manager state is unavailable");
  const ToolCaller caller = tool_caller_of(app, conversation);
  if (caller.stopped) return manager::tool_obstacle(kSessionStopped);
  if (!caller.session_id) return manager::tool_obstacle(kSessionNotReady);
  if (!caller_namespace(app, caller)) return manager::tool_obstacle(kNamespaceInitializing);
  return std::nullopt;
}

// The order of the steps matters: an obstacle is found first, reads leave early, replay comes
// before authority, and the canonical request and receipt ID are ready before a handler with an
// effect runs.
manager::ToolReply execute_kestrane_tool(App& app, std::size_t conversation, const manager::ToolCall& call,
                                         CallPlanWork* plan_work) {
  if (auto obstacle = caller_obstruction(app, conversation)) return failed(std::move(*obstacle));
  const ToolCaller caller = tool_caller_of(app, conversation);
  // Has a value here because caller_obstruction has just tested the same lookup. It stays in a
  // local since the run keeps a reference to it.
  const auto ns = caller_namespace(app, caller);
  const AgentTool* tool = find_agent_tool(call.tool);
  if (!tool) return refuse(kNotAKestraneTool);
  ToolRun run{app, conversation, caller, *ns, call};
  run.plan_work = plan_work;
  // Tools of other routes leave before the receipt and authority steps, even one that is not a
  // read, because run_elsewhere has no effect to record.
  if (tool->route != ToolRoute::Engine) return tool->run(run);
  // A call that only reads has no replay step and needs no authority.
  if (tool->reads_only(call.arguments)) return tool->run(run);

  manager::ManagerRuntime& rt = runtime_of(app);
  // The replay step: a known call is answered from its receipt.
  auto replay = manager::replay_tool_call_receipt(rt.snapshot, caller.agent, *ns, call);
  // As this comes before the authority check, a repeated call gets its first answer even if the
  // caller's manager role has since been paused or taken away.
  if (auto* known = std::get_if<ToolReply>(&replay)) return *known;

  // Authority: a running manager role, or for a review result the reviewer's assignment.
  std::optional<manager::ManagerScope> scope;
  if (tool->authority != ToolAuthority::Own) {
    if (const manager::ManagerRecord* role = manager::find_manager_role(rt.snapshot, caller.agent)) {
      // Applies to messages too: an agent whose manager role is paused cannot send one as an
      // ordinary agent instead.
      if (role->state != manager::ManagerRunState::Running) return refuse(kManagerPaused);
      scope = role->scope;
      run.as_manager = true;
    } else if (tool->authority == ToolAuthority::Manager) {
      // Without a role, the scope can come from a review assignment that covers this tool and
      // these arguments. A message does not reach this branch and goes on with no scope.
      scope = manager::resolve_reviewer_authority(rt.snapshot, caller.workspace, caller.agent, call.tool,
                                                  call.arguments);
      if (!scope) return refuse(kNoManagerRole);
    }
  }
  // The pointer is to the local above, which outlives the handler's run.
  run.scope = scope ? &*scope : nullptr;

  auto canonical = manager::canonical_tool_request(call.tool, call.arguments);
  if (!canonical) return refuse(canonical.error());
  run.canonical = std::move(*canonical);
  // Built from the namespace and call ID without the arguments, so a call ID reused with other
  // arguments gives the same receipt ID. The canonical request is passed beside it below so the
  // two cases can be told apart.
  run.receipt = manager::tool_receipt_id(*ns, call.call_id);
  // A second lookup, now by receipt ID and canonical request; an outcome found there is returned
  // and the handler does not run again.
  if (auto earlier = manager::recorded_outcome_reply(rt.snapshot, caller.agent, run.receipt, run.canonical))
    return *earlier;
  return tool->run(run);
}

// Stores a receipt for a call that ended in a failure, when one is due. It reports nothing back:
// with no manager, an unknown tool or a closed gate, the failure goes unrecorded.
void record_bridge_call_outcome(App& app, const ToolCaller& caller, const manager::ToolCall& call,
                                const manager::ToolFailure& failure) {
  if (!app.manager) return;
  const AgentTool* tool = find_agent_tool(call.tool);
  // A failed read is normally left out, since repeating it does no harm. A tool marked
  // records_failed_reads is the exception.
  if (!tool || (tool->reads_only(call.arguments) && !tool->records_failed_reads)) return;
  manager::ManagerRuntime& rt = runtime_of(app);
  if (!manager::accepts_changes(rt)) return;
  // The session ID may be absent here, unlike in a running handler, so the namespace and canonical
  // request for the identity come from the receipt and not from a ToolRun.
  auto receipt = manager::failure_receipt_for(rt.snapshot, caller.agent, caller.session_id, call, failure);
  if (!receipt) return;
  const manager::ToolCallIdentity identity{caller.agent, receipt->namespace_, call.call_id,
                                           receipt->canonical_request};
  (void)manager::bridge_outcome_gated(rt, identity, receipt->outcome_class, receipt->body);
}

}  // namespace kestrane::app
