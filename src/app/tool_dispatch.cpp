#include "app/tool_dispatch.h"

#include <algorithm>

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
namespace {

using json::Value;
using manager::ToolCall;
using manager::ToolReply;

ToolReply fail(std::string text) { return std::unexpected(std::move(text)); }
ToolReply fail(std::string_view text) { return std::unexpected(std::string(text)); }
ToolReply fail(const char* text) { return std::unexpected(std::string(text)); }

template <class T>
ToolReply from(manager::Outcome<T> outcome) {
  if (!outcome) return fail(std::move(outcome.error()));
  return std::move(*outcome);
}

manager::ManagerRuntime& runtime_of(App& app) { return app.manager->runtime; }

const store::Workspace* workspace_of(const App& app, const ToolCaller& caller) {
  if (!caller.workspace_index || *caller.workspace_index >= app.settings.workspaces.size()) return nullptr;
  return &app.settings.workspaces[*caller.workspace_index];
}

std::string receipt_id_of(std::string_view ns, std::string_view call_id) {
  return manager::tool_receipt_id(ns, call_id);
}

bool settings_writable(const App& app) {
  return app.saving_enabled && app.context.settings_file != nullptr && !app.smoke_started;
}

std::optional<std::string> save_settings_now(App& app) {
  if (!app.context.settings_file) return std::string("Host settings storage is unavailable");
  if (app.smoke_started) return std::nullopt;  // a self-check run keeps changes in memory
  if (auto saved = app.context.settings_file->save(app.settings); !saved) return saved.error();
  return std::nullopt;
}

// --- reports -------------------------------------------------------------------------------

manager::Outcome<plans::PlanSummary> check_implementation_plan(std::string_view directory,
                                                               const manager::WorkerImplementationPlan& plan) {
  auto found = plans::plan_revision_if_present(directory, plan.name);
  if (!found) return manager::refuse(found.error());
  if (!*found)
    return manager::refuse(
        "Implementation plan was not found; create plans/<name>.md with kestrane_plan or ordinary file tools first");
  if (!(*found)->revision) return manager::refuse("Implementation plan revision is unavailable");
  if (plan.expected_revision && *plan.expected_revision != *(*found)->revision)
    return manager::refuse("Implementation plan revision changed: current=" + *(*found)->revision +
                           " expected=" + *plan.expected_revision);
  plans::PlanSummary out = **found;
  out.name = plan.name;
  return out;
}

ToolReply run_report_tool(App& app, const ToolCaller& caller, std::string_view ns, const ToolCall& call) {
  auto report = tools::read_report_arguments(call.arguments);
  if (!report) return fail(report.error().text());
  manager::ManagerRuntime& rt = runtime_of(app);
  if (const auto* feedback = std::get_if<manager::ReadFeedbackReport>(&*report))
    return from(manager::read_review_feedback(rt.snapshot, caller.agent, *feedback));
  std::optional<manager::PlanObservation> observation;
  if (const auto* declare = std::get_if<manager::DeclareStepsReport>(&*report); declare && declare->implementation_plan) {
    const store::Workspace* workspace = workspace_of(app, caller);
    if (!workspace) return fail("Workspace unavailable");
    auto plan = check_implementation_plan(workspace->directory, *declare->implementation_plan);
    if (!plan) return fail(plan.error());
    observation = manager::PlanObservation{caller.workspace, plan->name, plan->title, *plan->revision};
  }
  auto canonical = manager::canonical_tool_request(call.tool, call.arguments);
  if (!canonical) return fail(canonical.error());
  const manager::ToolCallIdentity identity{caller.agent, std::string(ns), call.call_id, *canonical};
  const std::string receipt = receipt_id_of(ns, call.call_id);
  return from(manager::worker_report_gated(
      rt, identity, receipt, *report, observation,
      [](manager::ManagerSnapshot& s, manager::AgentId agent, const manager::WorkerReport& r) {
        return manager::apply_worker_report(s, agent, r, manager::wall_now_ms());
      }));
}

// --- messages ------------------------------------------------------------------------------

ToolReply run_message_tool(App& app, const ToolCaller& caller, std::string_view ns, const ToolCall& call) {
  auto message = tools::read_message_arguments(call.arguments);
  if (!message) return fail(message.error().text());
  if (auto refusal = tools::validate_message_arguments(*message)) return fail(*refusal);
  auto canonical = manager::canonical_tool_request(call.tool, call.arguments);
  if (!canonical) return fail(canonical.error());
  const std::string receipt = receipt_id_of(ns, call.call_id);
  manager::ManagerRuntime& rt = runtime_of(app);
  if (auto earlier = manager::recorded_outcome_reply(rt.snapshot, caller.agent, receipt, *canonical)) return *earlier;
  const store::Workspace* workspace = workspace_of(app, caller);
  if (!workspace) return fail("Workspace unavailable");
  auto recipient =
      manager::choose_message_recipient(rt.snapshot, caller.workspace, caller.agent, &workspace->collaboration,
                                        message->agent);
  if (!recipient) return fail(recipient.error());
  const manager::MessageSend send{caller.agent, *recipient, message->text,
                                  message->correlation_id.value_or(manager::default_correlation_id(receipt)),
                                  message->reply_to_delivery_id};
  auto sent = manager::save_gated_mutation(rt, [&](manager::ManagerSnapshot& s) -> manager::Outcome<Value> {
    auto reply = manager::send_structured_message(s, send, manager::wall_now_ms());
    if (!reply) return reply;
    if (auto recorded = manager::record_applied_call(s, caller.agent, ns, call.call_id, *canonical, receipt, *reply, true);
        !recorded)
      return manager::refuse(recorded.error());
    return reply;
  });
  if (!sent && manager::is_gate_limit_refusal(sent.error())) rt.gate_message = sent.error();
  return from(std::move(sent));
}

// --- launches and the other manager tools ------------------------------------------------------

std::string_view provider_display(std::string_view word) {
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

bool provider_installed(const App& app, std::string_view word) {
  const providers::ProviderCli cli = provider_cli(word);
  for (const auto& [found, command] : app.provider_installations)
    if (found == cli && command) return true;
  return false;
}

ToolReply run_manager_tool(App& app, const ToolCaller& caller, std::string_view ns, const ToolCall& call,
                           const std::string& canonical, const std::string& receipt) {
  manager::ManagerToolContext context;
  context.receipt_id = receipt;
  context.canonical_request = canonical;
  context.call = call;
  context.workspace = caller.workspace;
  context.caller = caller.agent;
  context.allow_edits = caller.allow_edits;
  context.namespace_ = std::string(ns);
  if (call.tool == "kestrane_launch") {
    auto launch = tools::read_launch_arguments(call.arguments);
    if (!launch) return fail(launch.error().text());
    if (auto refusal = tools::validate_launch_arguments(*launch)) return fail(*refusal);
    if (!provider_installed(app, launch->provider))
      return fail(std::string(provider_display(launch->provider)) + " is not installed; use Providers & installations");
    context.launch = std::move(*launch);
  } else if (call.tool == "kestrane_message") {
    auto message = tools::read_message_arguments(call.arguments);
    if (!message) return fail(message.error().text());
    if (auto refusal = tools::validate_message_arguments(*message)) return fail(*refusal);
    context.message = std::move(*message);
  }
  return from(manager::run_manager_tool_gated(runtime_of(app), [&](manager::ManagerSnapshot& s) {
    return manager::execute_manager_tool_call(s, context, manager::wall_now_ms());
  }));
}

// --- moves and control ---------------------------------------------------------------------

std::optional<std::size_t> room_index_of(const store::Workspace& workspace, store::GroupId room) {
  for (std::size_t i = 0; i < workspace.group_ids.size(); ++i)
    if (workspace.group_ids[i] == room) return i;
  return std::nullopt;
}

ToolReply run_move_tool(App& app, const ToolCaller& caller, std::string_view ns, const ToolCall& call,
                        const std::string& canonical) {
  manager::ManagerRuntime& rt = runtime_of(app);
  if (!settings_writable(app) || !manager::accepts_changes(rt))
    return fail("Settings and command receipts must be writable");
  auto move = tools::read_move_agent_arguments(call.arguments);
  if (!move) return fail(move.error().text());
  auto resolved = tools::resolve_room_by_name(*move, rt.snapshot, caller.agent, caller.workspace);
  if (!resolved) return fail(resolved.error());
  const store::Workspace* workspace = workspace_of(app, caller);
  if (!workspace) return fail("Workspace unavailable");
  StructuredAgent* target = nullptr;
  for (auto& c : app.conversations)
    if (c->agent_id() == resolved->agent_id && c->workspace() == *caller.workspace_index && !c->stopped())
      target = as_structured(c.get());
  if (!target) return fail("Live agent session is unavailable");
  const auto room = room_index_of(*workspace, resolved->to_room);
  if (!room) return fail("Room name must identify exactly one room in this workspace");
  // A move takes a free desk of its destination, as a move in the window does.
  const std::size_t desks = *room < workspace->seats.size() ? workspace->seats[*room] : 0;
  if (resolved->to_room != resolved->from_room && room_occupancy(app, *caller.workspace_index, *room) >= desks)
    return fail(action_text::kNoFreeDesk);
  target->set_place(*caller.workspace_index, *room);
  if (resolved->to_room != resolved->from_room) {
    store::Workspace& editable = app.settings.workspaces[*caller.workspace_index];
    editable.collaboration.positions.erase(resolved->agent_id);
    for (auto& profile : app.settings.conversations)
      if (profile.agent_id == resolved->agent_id) {
        profile.group_id = resolved->to_room;
        profile.group = *room;
      }
    if (auto failed = save_settings_now(app))
      return fail("uncertain, room moved but placement cleanup could not be saved: " + *failed);
  }
  const Value reply{{"status", "applied"},          {"agent", move->agent},         {"from_room", move->from_room},
                    {"room", move->room},           {"reason", move->reason},       {"session_preserved", true},
                    {"tasks_unchanged", true}};
  const manager::ToolCallIdentity identity{caller.agent, std::string(ns), call.call_id, canonical};
  if (auto stored = manager::move_agent_gated(rt, resolved->agent_id, resolved->to_room, identity,
                                              manager::compact_reply_text(reply));
      !stored)
    return fail("uncertain, room moved but command receipt could not be committed: " + stored.error());
  return reply;
}

ToolReply run_control_tool(App& app, std::size_t conversation, const ToolCaller& caller, std::string_view ns,
                           const manager::ManagerScope& scope, const ToolCall& call) {
  auto request = tools::read_agent_control_arguments(call.arguments);
  if (!request) return fail(request.error().text());
  if (store::is_blank(request->reason))
    return fail("Supply a durable reason for stopping or interrupting an agent; no effect");
  if (manager::scope_workspace(scope) != caller.workspace)
    return fail("Manager scope does not cover this workspace; no effect");
  std::optional<std::size_t> target;
  for (std::size_t i = 0; i < app.conversations.size(); ++i) {
    const auto& c = app.conversations[i];
    if (!caller.workspace_index || c->workspace() != *caller.workspace_index || c->name() != request->agent ||
        c->stopped())
      continue;
    if (target) return fail("That name matches more than one live agent in this workspace; no effect");
    target = i;
  }
  if (!target) return fail("No live agent of that name in this workspace; it may already be stopped");
  if (*target == conversation) return fail("A manager cannot stop or interrupt its own running turn; no effect");
  manager::ManagerRuntime& rt = runtime_of(app);
  const store::AgentId target_agent = app.conversations[*target]->agent_id();
  if (const auto* room = std::get_if<manager::GroupScope>(&scope)) {
    const manager::AgentRecord* record = manager::find_agent(rt.snapshot, target_agent);
    if (!record || record->group_id != room->group_id)
      return fail("Room manager scope does not cover that agent's room; no effect");
  }
  // Decision: only the workspace manager may act on an agent that holds a manager role.
  if (std::holds_alternative<manager::GroupScope>(scope) && manager::find_manager_role(rt.snapshot, target_agent))
    return fail("Only the workspace manager can stop or interrupt a manager; no effect");
  // The request reaches the provider before its receipt is stored: while none can be
  // stored the call is refused unsent, so a retry under the same call ID cannot act twice.
  if (!manager::accepts_changes(rt)) return fail(manager::kGateRefusal);
  auto* agent = as_structured(app.conversations[*target].get());
  if (!agent) return fail("That agent has no live provider conversation to stop; no effect");
  console::AgentConversation& c = agent->conversation();
  const bool stop = request->operation == tools::AgentControlOperation::stop;
  std::string detail;
  if (!stop) {
    if (c.codex) {
      if (auto sent = codex::interrupt_codex_turn(*c.codex); !sent) return fail(sent.error());
      detail = "Interrupt sent to the Codex turn";
    } else if (c.acp) {
      if (auto sent = acp::cancel_acp_turn(*c.acp); !sent) return fail(sent.error());
      detail = "Cancel sent to the ACP turn";
    } else {
      return fail("That agent has no live provider conversation to interrupt; no effect");
    }
  } else {
    if (c.codex) codex::stop_codex_session(*c.codex);
    else if (c.acp) acp::stop_acp_session(*c.acp);
    else return fail("That agent has no live provider conversation to stop; no effect");
    c.stopped = true;
    detail = "Provider session stop requested";
  }
  const std::string word = stop ? "stop" : "interrupt";
  auto canonical = manager::canonical_tool_request(call.tool, call.arguments);
  if (!canonical) return fail(canonical.error());
  const std::string receipt = receipt_id_of(ns, call.call_id);
  const Value reply{{"status", "requested"},
                    {"operation", word},
                    {"agent", request->agent},
                    {"reason", request->reason},
                    {"detail", detail},
                    {"completion",
                     "Requested on the provider. This is not a review outcome, it does not change task state, and it "
                     "is not proof the provider discarded work it had already performed."}};
  const manager::ToolCallIdentity identity{caller.agent, std::string(ns), call.call_id, *canonical};
  if (auto stored = manager::agent_control_gated(rt, identity, receipt, manager::compact_reply_text(reply)); !stored)
    return fail("uncertain, effect may exist: the agent was asked to " + word +
                " but the durable receipt was not admitted: " + stored.error());
  return reply;
}

// --- collaboration -------------------------------------------------------------------------

ToolReply run_collaboration_tool(App& app, const ToolCaller& caller, std::string_view ns,
                                 const manager::ManagerScope& scope, const ToolCall& call, const std::string& canonical,
                                 const std::string& receipt) {
  manager::ManagerRuntime& rt = runtime_of(app);
  if (!settings_writable(app) || !manager::accepts_changes(rt))
    return fail("Host settings and manager receipts must both be writable");
  auto request = tools::read_collaboration_arguments(call.arguments);
  if (!request) return fail(request.error().text());
  if (!caller.workspace_index || *caller.workspace_index >= app.settings.workspaces.size())
    return fail("Workspace unavailable");
  store::Workspace& workspace = app.settings.workspaces[*caller.workspace_index];
  if (manager::collaboration_expected_revision(*request) != fingerprint_workspace(workspace))
    return fail("Workspace changed; call kestrane_inspect and retry with its current workspace_configuration_revision");
  store::Graph graph = workspace.collaboration;
  auto result = manager::apply_collaboration_request(rt.snapshot, caller.workspace, scope, graph, *request);
  if (!result) return fail(result.error());
  store::Graph previous = std::exchange(workspace.collaboration, std::move(graph));
  if (auto failed = save_settings_now(app)) {
    app.settings.workspaces[*caller.workspace_index].collaboration = std::move(previous);
    return fail(*failed);
  }
  const Value reply{{"status", "applied"},
                    {"detail", "Collaboration configuration saved; specialties and handoffs grant no manager authority"},
                    {"workspace_configuration_revision", fingerprint_workspace(app.settings.workspaces[*caller.workspace_index])},
                    {"result", *result}};
  const manager::ToolCallIdentity identity{caller.agent, std::string(ns), call.call_id, canonical};
  if (auto stored = manager::collaboration_request_gated(rt, identity, receipt, manager::compact_reply_text(reply));
      !stored)
    return fail("uncertain, effect exists in host settings but its durable tool receipt could not be committed: " +
                stored.error());
  return reply;
}

// --- task fields ---------------------------------------------------------------------------

// Moves a task's description or acceptance criteria into a new plan file, or brings it
// back inline, then stores the call's receipt. A receipt that cannot be stored puts the
// manager state back as it was before the move; a plan file already written stays, and
// the next start offers it as an orphan.
ToolReply run_task_field_tool(App& app, const ToolCaller& caller, std::string_view ns,
                              const manager::ManagerScope& scope, const ToolCall& call) {
  manager::ManagerRuntime& rt = runtime_of(app);
  const Value& a = call.arguments;
  if (!a.is_object()) return fail("kestrane_task_field expects an object");
  auto member = [&](const char* key) -> const Value* {
    auto found = a.find(key);
    return found == a.end() ? nullptr : &*found;
  };
  const Value* action = member("action");
  if (!action || !action->is_string()) return fail("Supply action");
  auto is_unsigned = [](const Value* v) {
    return v && (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0));
  };
  const Value* task_id = member("task_id");
  if (!is_unsigned(task_id)) return fail("Supply task_id");
  const Value* revision = member("expected_task_revision");
  if (!is_unsigned(revision)) return fail("Supply expected_task_revision");
  const Value* field = member("field");
  if (!field || !field->is_string() || (*field != "description" && *field != "acceptance_criteria"))
    return fail("Choose description or acceptance_criteria");
  const manager::TaskId id = task_id->get<std::uint64_t>();
  const std::uint64_t expected = revision->get<std::uint64_t>();
  const manager::TaskField which =
      *field == "description" ? manager::TaskField::Description : manager::TaskField::AcceptanceCriteria;
  const manager::ManagedTask* task = manager::find_task(rt.snapshot, id);
  if (!task || task->workspace_id != caller.workspace) return fail("Task not found in this workspace");
  if (const auto* room = std::get_if<manager::GroupScope>(&scope); room && room->group_id != task->group_id)
    return fail("Task is outside this manager's scope");
  const bool move = *action == "move_to_plan";
  const Value* title = member("title");
  if (move) {
    if (!title || !title->is_string()) return fail("Supply a collision-safe new plan title");
  } else if (*action != "reinline") {
    return fail("Choose move_to_plan or reinline");
  }
  const store::Workspace* workspace = workspace_of(app, caller);
  if (!workspace) return fail("Workspace unavailable");
  auto canonical = manager::canonical_tool_request(call.tool, call.arguments);
  if (!canonical) return fail(canonical.error());
  // What a refused receipt puts back (a rare path: the copy is cheap beside the file work).
  manager::ManagerSnapshot before = rt.snapshot;
  auto detail = move ? manager::move_task_field_to_plan_gated(rt, workspace->directory, caller.agent, id, expected,
                                                              which, title->get_ref<const std::string&>())
                     : manager::reinline_task_field_gated(rt, workspace->directory, caller.agent, id, expected, which);
  if (!detail) return fail(std::move(detail.error()));
  const Value reply{{"detail", *detail}, {"status", "applied"}};
  const manager::ToolCallIdentity identity{caller.agent, std::string(ns), call.call_id, *canonical};
  if (auto stored = manager::store_tool_receipt_gated(rt, identity, manager::compact_reply_text(reply)); !stored) {
    manager::replace_manager_snapshot_gated(rt, std::move(before));
    return fail(
        "uncertain, effect may exist: task field operation completed but its durable receipt was not committed; an "
        "orphan plan may require recovery: " +
        stored.error());
  }
  return reply;
}

// --- plans ---------------------------------------------------------------------------------

ToolReply run_plan_mutation(App& app, std::size_t conversation, const ToolCaller& caller, std::string_view ns,
                            const ToolCall& call) {
  auto canonical = manager::canonical_tool_request(call.tool, call.arguments);
  if (!canonical) return fail(canonical.error());
  // The file is written before its receipt: while no receipt can be stored (a write in
  // flight, a storage error) the edit is refused untouched, so a retry under the same call
  // ID is safe, rather than left uncertain with no receipt to answer that retry.
  if (!manager::accepts_changes(runtime_of(app))) return fail(manager::kGateRefusal);
  auto answer = run_plan_tool(app, conversation, call.arguments);
  if (!answer) return fail(answer.error());
  const manager::ToolCallIdentity identity{caller.agent, std::string(ns), call.call_id, *canonical};
  if (auto stored = manager::store_tool_receipt_gated(runtime_of(app), identity, manager::compact_reply_text(*answer));
      !stored)
    return fail("uncertain, effect may exist: plan mutation completed but its durable receipt was not admitted: " +
                stored.error());
  return std::move(*answer);
}

bool is_read_only_plan(const json::Value& arguments) {
  return !manager::is_effectful_tool_call(ToolCall{"", "kestrane_plan", arguments});
}

bool is_read_feedback(const json::Value& arguments) {
  return !manager::is_effectful_tool_call(ToolCall{"", "kestrane_report", arguments});
}

}  // namespace

ToolCaller tool_caller_of(const App& app, std::size_t conversation) {
  ToolCaller out;
  const Conversation& c = *app.conversations[conversation];
  out.agent = c.agent_id();
  out.stopped = c.stopped();
  if (c.workspace() < app.settings.workspaces.size()) {
    out.workspace_index = c.workspace();
    out.workspace = app.settings.workspaces[c.workspace()].id;
  }
  if (const auto* structured = as_structured(&c)) {
    const console::AgentConversation& conv = structured->conversation();
    out.generation = conv.generation;
    out.allow_edits = conv.allow_edits;
    out.session_id = console::active_session_id(conv);
  }
  return out;
}

std::optional<std::string> caller_namespace(const App& app, const ToolCaller& caller) {
  if (!app.manager || !caller.session_id) return std::nullopt;
  return manager::find_session_receipt_namespace(app.manager->runtime.snapshot, caller.agent, *caller.session_id);
}

bool is_managed_conversation(const App& app, std::size_t conversation) {
  if (!app.manager || conversation >= app.conversations.size()) return false;
  const store::AgentId agent = app.conversations[conversation]->agent_id();
  const manager::ManagerSnapshot& s = app.manager->runtime.snapshot;
  if (manager::find_manager_role(s, agent)) return true;
  for (const auto& t : s.tasks)
    if (t.assignee_id == agent && !manager::is_finished_task_state(t.state)) return true;
  return false;
}

manager::ToolReply execute_kestrane_tool(App& app, std::size_t conversation, const manager::ToolCall& call) {
  if (!app.manager) return fail("Manager state is unavailable");
  const ToolCaller caller = tool_caller_of(app, conversation);
  if (caller.stopped) return fail(kSessionStopped);
  if (!caller.session_id) return fail(kSessionNotReady);
  const auto ns = caller_namespace(app, caller);
  if (!ns) return fail(kNamespaceInitializing);
  manager::ManagerRuntime& rt = runtime_of(app);
  const std::string& tool = call.tool;

  // Read-only calls: no replay step, no authority.
  if (tool == "kestrane_result") {
    auto chosen = manager::result_tool_namespace(rt.snapshot, caller.agent, *ns, call.arguments);
    if (!chosen) return fail(chosen.error());
    return manager::run_result_tool(rt.snapshot, caller.agent, *chosen, call.arguments);
  }
  if (tool == "kestrane_report" && is_read_feedback(call.arguments)) return run_report_tool(app, caller, *ns, call);
  if (tool == "kestrane_plan" && is_read_only_plan(call.arguments)) {
    auto answer = run_plan_tool(app, conversation, call.arguments);
    if (!answer) return fail(answer.error());
    return std::move(*answer);
  }
  if (tool == "kestrane_inspect") return fail("Workspace inspections are served by the inspection worker");

  // The replay step: a known call is answered from its receipt.
  auto replay = manager::replay_tool_call_receipt(rt.snapshot, caller.agent, *ns, call);
  if (auto* known = std::get_if<ToolReply>(&replay)) return *known;

  if (tool == "kestrane_plan") return run_plan_mutation(app, conversation, caller, *ns, call);
  if (tool == "kestrane_report") return run_report_tool(app, caller, *ns, call);

  // Authority.
  const auto reviewer =
      manager::resolve_reviewer_authority(rt.snapshot, caller.workspace, caller.agent, tool, call.arguments);
  const manager::ManagerRecord* role = manager::find_manager_role(rt.snapshot, caller.agent);
  std::optional<manager::ManagerScope> scope;
  if (!role) {
    if (tool == "kestrane_message") return run_message_tool(app, caller, *ns, call);
    if (!reviewer) return fail(kNoManagerRole);
    scope = *reviewer;
  } else {
    if (role->state != manager::ManagerRunState::Running) return fail(kManagerPaused);
    scope = role->scope;
  }

  if (tool == "kestrane_agent") return run_control_tool(app, conversation, caller, *ns, *scope, call);
  if (tool == "kestrane_task_field") return run_task_field_tool(app, caller, *ns, *scope, call);

  auto canonical = manager::canonical_tool_request(tool, call.arguments);
  if (!canonical) return fail(canonical.error());
  const std::string receipt = receipt_id_of(*ns, call.call_id);
  if (auto earlier = manager::recorded_outcome_reply(rt.snapshot, caller.agent, receipt, *canonical)) return *earlier;
  if (tool == "kestrane_collaboration")
    return run_collaboration_tool(app, caller, *ns, *scope, call, *canonical, receipt);
  if (tool == "kestrane_move_agent") return run_move_tool(app, caller, *ns, call, *canonical);
  return run_manager_tool(app, caller, *ns, call, *canonical, receipt);
}

void record_bridge_call_outcome(App& app, const ToolCaller& caller, const manager::ToolCall& call,
                                std::string_view error) {
  if (!app.manager) return;
  manager::ManagerRuntime& rt = runtime_of(app);
  if (!manager::accepts_changes(rt)) return;
  auto receipt = manager::failure_receipt_for(rt.snapshot, caller.agent, caller.session_id, call, error);
  if (!receipt) return;
  const manager::ToolCallIdentity identity{caller.agent, receipt->namespace_, call.call_id,
                                           receipt->canonical_request};
  (void)manager::bridge_outcome_gated(rt, identity, receipt->outcome_class, receipt->body);
}

}  // namespace kestrane::app
