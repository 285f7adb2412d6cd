#include "app/agent_tools.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "app/connections_host.h"
#include "app/conversations.h"
#include "app/coordination_tools.h"
#include "app/manager_host.h"
#include "app/terminal_sessions.h"
#include "app/tool_dispatch.h"
#include "app/workspace_inspection.h"
#include "plans/plan_tool.h"
#include "plans/plan_jobs.h"
#include "codex/answers.h"
#include "codex/dispatch.h"
#include "manager/engine/receipts.h"
#include "manager/engine/roles.h"
#include "manager/runtime/runtime.h"
#include "tools/catalogue.h"
#include "tools/mcp_server.h"
#include "ui/window_host.h"

namespace kestrane::app {

using namespace std::chrono_literals;
using manager::ToolCall;
using manager::ToolReply;

// One answer waiting for its receipt step.
struct PendingAnswer {
  store::AgentId agent = 0;
  std::optional<std::string> session_id;
  ToolCall call;
  ToolReply result;
  bool effectful = false;
  bool retired_at_call = false;
  std::optional<tools::BridgeCall> bridge;  // the bridge origin's reply route
  codex::CodexToolCall codex;               // the Codex origin's request
};

struct PendingInspection {
  AdmittedInspection admitted;
  PendingAnswer answer;  // its origin and call; the result comes from the worker
};

// A call whose plan files the plans worker reads or writes: a listing reads every plan of
// the folder (up to 200 of 256 KiB), a declare_steps report its implementation plan, a task
// field's move writes its new plan and a re-inline reads its pinned one; no frame does
// either. The conversation's next call waits for it, so answers keep their order.
struct PendingPlanRead {
  std::uint64_t key = 0;
  store::AgentId caller = 0;  // its conversation's agent
  bool coordination = false;  // a Codex coordination call: answered at once when done
  PendingAnswer answer;       // its origin and call
  // What the worker did, once it has: a listing's answer, or the work the call runs with.
  std::optional<ToolReply> listing;
  CallPlanWork work;
  bool lost = false;  // the worker ended before this job's result came back
  bool done = false;
};

struct AgentToolQueues {
  std::deque<PendingInspection> inspections;
  std::deque<PendingAnswer> bridge_answers;
  std::deque<PendingAnswer> codex_answers;
  std::deque<PendingPlanRead> plan_reads;
  std::uint64_t next_plan_read = 1;
  plans::PlanJobs plan_jobs{ui::wake_window};

  PendingPlanRead* plan_read(std::uint64_t key) {
    for (PendingPlanRead& p : plan_reads)
      if (p.key == key) return &p;
    return nullptr;
  }
};

namespace {

constexpr auto kPassBudget = 4ms;

AgentToolQueues& queues_of(App& app) {
  if (!app.agent_tool_queues) app.agent_tool_queues = std::make_shared<AgentToolQueues>();
  return *app.agent_tool_queues;
}

bool is_application_tool(std::string_view tool) {
  const AgentTool* row = find_agent_tool(tool);
  return row && row->route == ToolRoute::Application;
}

tools::BridgeOutcome bridge_refusal(std::string text) {
  return tools::format_bridge_outcome(
      std::unexpected(tools::ToolFailure{std::move(text), tools::OutcomeClass::refused_no_effect}));
}

// The manager writes are settled: nothing waits to be written and no write is in flight
// (a standing storage error settles them too: the answers then say so).
bool manager_writes_settled(const App& app) {
  if (!app.manager) return true;
  const manager::ManagerRuntime& rt = app.manager->runtime;
  return !rt.pending_commit && (!rt.dirty || !rt.storage_error.empty());
}

codex::ToolOutcome codex_outcome(const ToolReply& reply) {
  if (reply) return *reply;
  return codex::ToolFailure{reply.error().text};
}

// The receipt facts of a call, noted when it is taken.
void note_receipt_facts(const App& app, std::size_t conversation, PendingAnswer& answer) {
  const ToolCaller caller = tool_caller_of(app, conversation);
  answer.agent = caller.agent;
  answer.session_id = caller.session_id;
  answer.effectful = is_effectful_call(answer.call);
  if (answer.effectful && app.manager && caller.session_id)
    if (auto ns = caller_namespace(app, caller))
      answer.retired_at_call = manager::is_receipt_namespace_retired(app.manager->runtime.snapshot, caller.agent, *ns);
}

// The folder of the conversation's workspace, if it still has one.
std::optional<std::string> workspace_dir_of(const App& app, std::size_t conversation) {
  if (conversation >= app.conversations.size()) return std::nullopt;
  const std::size_t w = app.conversations[conversation]->workspace();
  if (w >= app.settings.workspaces.size()) return std::nullopt;
  return app.settings.workspaces[w].directory;
}

// Hands the pending call's plan file job to the plans worker and queues the call; the
// job's result lands in the call's entry (in the owner's poll, while the owner lives).
template <class Job, class Land>
void submit_plan_read(AgentToolQueues& queues, PendingPlanRead pending, Job job, Land land) {
  AgentToolQueues* owner = &queues;
  const std::uint64_t key = pending.key = queues.next_plan_read++;
  queues.plan_jobs.submit(
      [owner, key, job = std::move(job), land]() -> plans::PlanJobs::Finish {
        return [owner, key, land, result = job()]() mutable {
          if (PendingPlanRead* p = owner->plan_read(key)) {
            land(*p, std::move(result));
            p->done = true;
          }
        };
      },
      [owner, key] {
        if (PendingPlanRead* p = owner->plan_read(key)) {
          p->lost = p->done = true;
          p->listing = ToolReply(std::unexpected(manager::tool_obstacle(
              p->answer.call.tool == "kestrane_plan" ? kPlanListingStopped : plans::kPlanWorkStopped)));
        }
      });
  queues.plan_reads.push_back(std::move(pending));
}

// The call's plan files go to the plans worker before it runs (nothing more now); false
// when the call reads none, or runs at once (a workspace that is gone: the tool itself
// says so).
bool start_plan_read(App& app, std::size_t conversation, PendingAnswer& answer, bool coordination) {
  const bool listing = answer.call.tool == "kestrane_plan" && plans::lists_plans(answer.call.arguments);
  std::optional<manager::WorkerImplementationPlan> plan;
  if (!listing && !coordination) plan = implementation_plan_to_read(answer.call);
  if (!listing && !plan) return false;
  auto dir = workspace_dir_of(app, conversation);
  if (!dir) return false;
  PendingPlanRead pending;
  pending.caller = app.conversations[conversation]->agent_id();
  pending.coordination = coordination;
  if (listing) {
    json::Value arguments = answer.call.arguments;
    pending.answer = std::move(answer);
    submit_plan_read(
        queues_of(app), std::move(pending),
        [dir = std::move(*dir), arguments = std::move(arguments)] {
          plans::PlanToolContext context;
          context.workspace_dir = dir;
          return plans::run_plan_tool(context, arguments);
        },
        [](PendingPlanRead& p, plans::Outcome<json::Value> read) {
          p.listing = read ? ToolReply(std::move(*read))
                           : ToolReply(std::unexpected(manager::ToolFailure(std::move(read.error()))));
        });
  } else {
    pending.answer = std::move(answer);
    submit_plan_read(
        queues_of(app), std::move(pending),
        [dir = std::move(*dir), plan = *plan] { return check_implementation_plan(dir, plan); },
        [](PendingPlanRead& p, manager::Outcome<plans::PlanSummary> read) {
          p.work.implementation_plan = std::move(read);
        });
  }
  return true;
}

// A task field call runs its checks now and leaves its file work to the plans worker;
// false when it was answered (refused, or replayed from its receipt).
bool start_task_field(App& app, std::size_t conversation, PendingAnswer& answer) {
  PendingPlanRead pending;
  answer.result = execute_kestrane_tool(app, conversation, answer.call, &pending.work);
  if (answer.result || answer.result.error().text != kTaskFieldPlanWork || !pending.work.task_field) return false;
  pending.caller = app.conversations[conversation]->agent_id();
  pending.answer = std::move(answer);
  TaskFieldPlanWork work = *pending.work.task_field;
  submit_plan_read(
      queues_of(app), std::move(pending), [work = std::move(work)] { return run_task_field_plan_work(work); },
      [](PendingPlanRead& p, manager::Outcome<std::string> done) { p.work.task_field->done = std::move(done); });
  return true;
}

// A task field call whose move wrote its file but whose second run was refused before the
// task took it: the file stays, and the answer says so rather than "no effect".
void keep_written_move_open(const PendingPlanRead& done, ToolReply& result) {
  const auto& work = done.work.task_field;
  if (result || result.error().kind == manager::ToolFailureKind::Uncertain || !work || !work->write) return;
  if (!done.lost && !(work->done && *work->done)) return;
  result = std::unexpected(manager::tool_uncertain(
      "uncertain, effect may exist: plan file " + work->write->name +
      " was created but task state was not admitted; startup orphan recovery will offer it: " + result.error().text));
}

// The receipt-backed path: an inspection or a plan file job starts (nothing more now) or
// the engine runs the call. False when the answer waits for a worker.
bool run_receipt_path(App& app, std::size_t conversation, PendingAnswer& answer) {
  note_receipt_facts(app, conversation, answer);
  AgentToolQueues& queues = queues_of(app);
  if ((answer.call.tool == "kestrane_plan" && plans::lists_plans(answer.call.arguments)) ||
      implementation_plan_to_read(answer.call)) {
    if (auto obstacle = caller_obstruction(app, conversation)) {
      answer.result = std::unexpected(std::move(*obstacle));
      return true;
    }
    if (start_plan_read(app, conversation, answer, false)) return false;
  }
  if (answer.call.tool == "kestrane_task_field") {
    if (start_task_field(app, conversation, answer)) return false;
    if (!answer.result)
      record_bridge_call_outcome(app, tool_caller_of(app, conversation), answer.call, answer.result.error());
    return true;
  }
  if (const AgentTool* row = find_agent_tool(answer.call.tool); row && row->route == ToolRoute::Inspection) {
    auto admitted = start_workspace_inspection(app, queues.inspections.size(), conversation, answer.call);
    if (admitted) {
      queues.inspections.push_back(PendingInspection{std::move(*admitted), std::move(answer)});
      return false;
    }
    answer.result = std::unexpected(manager::tool_refusal(admitted.error()));
    return true;
  }
  answer.result = execute_kestrane_tool(app, conversation, answer.call);
  if (!answer.result) record_bridge_call_outcome(app, tool_caller_of(app, conversation), answer.call, answer.result.error());
  return true;
}

void handle_bridge_call(App& app, std::size_t conversation, tools::BridgeCall call) {
  if (call.tool == "kestrane_mcp_tools") {
    const bool manager = app.manager && manager::find_manager_role(app.manager->runtime.snapshot,
                                                                   app.conversations[conversation]->agent_id());
    if (auto* agent = as_structured(app.conversations[conversation].get())) agent->mcp_listed_manager_tools = manager;
    // The trace says which list an agent's MCP client was given.
    if (agent_trace_enabled(app) && app.context.err_line)
      app.context.err_line("agent-trace mcp-tools " + std::to_string(app.conversations[conversation]->agent_id()) +
                           (manager ? " manager" : " agent"));
    call.answer(tools::mcp_tools_outcome(manager));
    return;
  }
  if (!find_agent_tool(call.tool)) {
    call.answer(bridge_refusal(std::string(tools::kNotAKestraneTool)));
    return;
  }
  if (is_application_tool(call.tool)) {
    std::string tool = call.tool, id = call.request_id;
    json::Value arguments = call.arguments;
    ApplicationCallReply reply(std::move(call));
    auto admitted =
        resolve_application_tool_caller(app, conversation, std::move(tool), std::move(id), std::move(arguments), reply);
    // A refused call is answered at once; an admitted one when the connection host reports.
    if (!admitted) std::get<tools::BridgeCall>(reply).answer(bridge_refusal(std::move(admitted.error())));
    return;
  }
  PendingAnswer answer;
  answer.call = ToolCall{call.request_id, call.tool, call.arguments};
  answer.bridge = std::move(call);
  if (run_receipt_path(app, conversation, answer)) queues_of(app).bridge_answers.push_back(std::move(answer));
}

void answer_codex_now(App& app, console::AgentConversation& conversation, const codex::CodexToolCall& call,
                      const ToolReply& reply, bool stop_on_failure) {
  if (!conversation.codex) return;
  if (auto sent = codex::answer_codex_tool_call(*conversation.codex, call, codex_outcome(reply)); !sent) {
    app.status = sent.error();
    if (stop_on_failure) codex::stop_codex_session(*conversation.codex);
  }
}

void handle_codex_call(App& app, std::size_t conversation, console::AgentConversation& c, bool managed) {
  codex::CodexToolCall call = std::move(c.codex->tool_calls.front());
  c.codex->tool_calls.pop_front();
  if (!find_agent_tool(call.tool)) {
    answer_codex_now(app, c, call, std::unexpected(std::string(tools::kNotAKestraneTool)), false);
    return;
  }
  if (is_application_tool(call.tool)) {
    std::string tool = call.tool, id = call.call_id;
    json::Value arguments = call.arguments;
    const ToolCaller caller = tool_caller_of(app, conversation);
    ApplicationCallReply reply(CodexApplicationCall{caller.agent, caller.generation, std::move(call)});
    auto admitted =
        resolve_application_tool_caller(app, conversation, std::move(tool), std::move(id), std::move(arguments), reply);
    if (!admitted)
      answer_codex_now(app, c, std::get<CodexApplicationCall>(reply).call, std::unexpected(std::move(admitted.error())),
                       false);
    return;
  }
  if (managed) {
    PendingAnswer answer;
    answer.call = ToolCall{call.call_id, call.tool, call.arguments};
    answer.codex = std::move(call);
    if (run_receipt_path(app, conversation, answer)) queues_of(app).codex_answers.push_back(std::move(answer));
    return;
  }
  if (c.coordination && !c.stopped) {
    PendingAnswer answer;
    answer.call = ToolCall{call.call_id, call.tool, call.arguments};
    answer.agent = c.agent_id;
    answer.codex = call;
    if (start_plan_read(app, conversation, answer, true)) return;
  }
  const ToolReply reply = !c.coordination || c.stopped
                              ? ToolReply(std::unexpected(std::string(kCoordinationNotEnabled)))
                              : run_coordination_tool(app, conversation, ToolCall{call.call_id, call.tool, call.arguments});
  // The coordination tools may have appended conversations: find the caller again.
  if (conversation < app.conversations.size())
    if (auto* agent = as_structured(app.conversations[conversation].get()))
      answer_codex_now(app, agent->conversation(), call, reply, true);
}

// Step 1.
void collect_inspections(App& app) {
  AgentToolQueues& queues = queues_of(app);
  for (auto it = queues.inspections.begin(); it != queues.inspections.end();) {
    auto result = poll_inspection(it->admitted);
    if (!result) {
      ++it;
      continue;
    }
    PendingInspection done = std::move(*it);
    it = queues.inspections.erase(it);
    const InspectionCaller caller = check_inspection_caller(app, done.admitted);
    if (!caller.conversation || !caller.authority)
      *result = std::unexpected(std::string(kInspectionCallerChanged));
    done.answer.result = std::move(*result);
    if (done.answer.bridge) {
      queues.bridge_answers.push_back(std::move(done.answer));
    } else if (caller.conversation) {
      // A Codex call whose session no longer exists is not answered.
      queues.codex_answers.push_back(std::move(done.answer));
    }
  }
}

// Step 1, for plan reads: the plans worker's finished reads are taken, and each call whose
// plan files are read is answered, or run, as the engine's answer would have been. A
// managed caller's call waits while the manager state is being saved, as its taking does.
void collect_plan_reads(App& app, bool runtime_busy) {
  AgentToolQueues& queues = queues_of(app);
  if (queues.plan_reads.empty()) return;
  queues.plan_jobs.poll();
  for (auto it = queues.plan_reads.begin(); it != queues.plan_reads.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    std::optional<std::size_t> conversation;
    for (std::size_t i = 0; i < app.conversations.size(); ++i)
      if (app.conversations[i]->agent_id() == it->answer.agent && !app.conversations[i]->stopped()) {
        conversation = i;
        break;
      }
    const bool runs = !it->listing;  // a call that runs now with what the worker did
    if (runs && conversation && runtime_busy && is_managed_conversation(app, *conversation)) {
      ++it;
      continue;
    }
    PendingPlanRead done = std::move(*it);
    it = queues.plan_reads.erase(it);
    PendingAnswer& answer = done.answer;
    if (!runs) {
      answer.result = std::move(*done.listing);
      keep_written_move_open(done, answer.result);
    } else if (conversation) {
      answer.result = execute_kestrane_tool(app, *conversation, answer.call, &done.work);
      keep_written_move_open(done, answer.result);
      if (!answer.result)
        record_bridge_call_outcome(app, tool_caller_of(app, *conversation), answer.call, answer.result.error());
    } else {
      answer.result = std::unexpected(manager::tool_obstacle(kSessionStopped));
      keep_written_move_open(done, answer.result);
    }
    if (answer.bridge) {
      queues.bridge_answers.push_back(std::move(answer));
      continue;
    }
    // A Codex call is answered only while its agent's session lives.
    if (!conversation) continue;
    auto* agent = as_structured(app.conversations[*conversation].get());
    if (!agent) continue;
    if (done.coordination)
      answer_codex_now(app, agent->conversation(), answer.codex, answer.result, true);
    else
      queues.codex_answers.push_back(std::move(answer));
  }
}

bool plan_read_in_flight(const AgentToolQueues& queues, store::AgentId agent) {
  return std::any_of(queues.plan_reads.begin(), queues.plan_reads.end(),
                     [&](const PendingPlanRead& p) { return p.caller == agent; });
}

// Step 2.
void release_answers(App& app) {
  AgentToolQueues& queues = queues_of(app);
  if (queues.bridge_answers.empty() && queues.codex_answers.empty()) return;
  if (!manager_writes_settled(app)) return;
  static const manager::ManagerSnapshot kNone = manager::fresh_manager_snapshot();
  const manager::ManagerSnapshot& snapshot = app.manager ? app.manager->runtime.snapshot : kNone;
  const std::string storage_error = app.manager ? app.manager->runtime.storage_error : std::string();
  std::deque<PendingAnswer> bridge = std::exchange(queues.bridge_answers, {});
  for (PendingAnswer& a : bridge) {
    const std::optional<std::string_view> session =
        a.session_id ? std::optional<std::string_view>(*a.session_id) : std::nullopt;
    const manager::ToolCallOutcome settled = manager::settle_tool_call_outcome(
        snapshot, storage_error, a.agent, session, a.call.call_id, manager::canonical_tool_call_digest(a.call),
        a.effectful, a.retired_at_call, a.result);
    a.bridge->answer(tools::BridgeOutcome{settled.outcome_class, settled.receipt_id, settled.digest, settled.detail,
                                          settled.result, settled.total_bytes});
  }
  std::deque<PendingAnswer> codex = std::exchange(queues.codex_answers, {});
  for (PendingAnswer& a : codex) {
    const std::optional<std::string_view> session =
        a.session_id ? std::optional<std::string_view>(*a.session_id) : std::nullopt;
    const ToolReply reply =
        manager::describe_receipt_outcome(snapshot, storage_error, a.agent, session, a.call, a.effectful,
                                          a.retired_at_call, a.result);
    for (auto& c : app.conversations) {
      if (c->agent_id() != a.agent || c->stopped()) continue;
      if (auto* agent = as_structured(c.get())) answer_codex_now(app, agent->conversation(), a.codex, reply, false);
      break;
    }
  }
}

}  // namespace

std::vector<json::Value> codex_agent_tools() { return tools::build_agent_tool_catalogue(); }

console::ToolBridgeStarter tool_bridge_starter(const App& app) {
  tools::BridgeOptions options;
  options.program = app.context.tool_program;
  // The window may sleep between frames: a call wakes it.
  options.on_call = ui::wake_window;
  return [options](providers::EnvPairs& env) -> std::expected<std::shared_ptr<void>, std::string> {
    auto bridge = tools::start_local_tool_bridge(env, options);
    if (!bridge) return std::unexpected(bridge.error());
    return std::shared_ptr<void>(std::shared_ptr<tools::LocalToolBridge>(std::move(*bridge)));
  };
}

tools::LocalToolBridge* conversation_bridge(console::AgentConversation& conversation) {
  return static_cast<tools::LocalToolBridge*>(conversation.tool_bridge.get());
}

std::size_t pending_plan_read_count(const App& app) {
  return app.agent_tool_queues ? app.agent_tool_queues->plan_reads.size() : 0;
}

std::size_t pending_inspection_count(const App& app) {
  return app.agent_tool_queues ? app.agent_tool_queues->inspections.size() : 0;
}

std::size_t pending_answer_count(const App& app) {
  return app.agent_tool_queues
             ? app.agent_tool_queues->bridge_answers.size() + app.agent_tool_queues->codex_answers.size()
             : 0;
}

bool dispatch_agent_tools(App& app) { return dispatch_agent_tools(app, [] { return std::chrono::steady_clock::now(); }); }

bool dispatch_agent_tools(App& app, const std::function<std::chrono::steady_clock::time_point()>& clock) {
  const bool runtime_busy =
      app.manager && (app.manager->runtime.pending_commit ||
                      (app.manager->runtime.dirty && app.manager->runtime.storage_error.empty()));
  collect_inspections(app);
  collect_plan_reads(app, runtime_busy);
  release_answers(app);
  AgentToolQueues& queues = queues_of(app);
  const auto waiting = [&] {
    return !queues.inspections.empty() || !queues.bridge_answers.empty() || !queues.codex_answers.empty() ||
           !queues.plan_reads.empty();
  };
  const std::size_t count = app.conversations.size();
  if (count == 0) return waiting();
  const auto started = clock();
  std::size_t& next = app.tool_dispatch_next;
  if (next >= count) next = 0;
  for (std::size_t visited = 0; visited < count; ++visited) {
    if (visited > 0 && clock() - started >= kPassBudget) return true;
    // Conversations appended by a launch during this round wait for the next one.
    const std::size_t index = (next) % count;
    next = (index + 1) % count;
    if (index >= app.conversations.size()) continue;
    auto* agent = as_structured(app.conversations[index].get());
    if (!agent) continue;
    auto& conversation = agent->conversation();
    // Calls are answered in the order they came: the next waits for a plan read in flight.
    if (!conversation.stopped && plan_read_in_flight(queues, agent->agent_id())) continue;
    const bool managed = is_managed_conversation(app, index);
    if (managed && runtime_busy) continue;
    if (conversation.tool_bridge) {
      // An agent whose session ended loses its bridge; its waiting calls hear that.
      if (conversation.stopped) {
        conversation.tool_bridge.reset();
      } else if (auto call = conversation_bridge(conversation)->try_take()) {
        handle_bridge_call(app, index, std::move(*call));
        continue;
      }
    }
    // A stopped session has nobody left to answer.
    if (conversation.codex && !conversation.stopped && !conversation.codex->tool_calls.empty())
      handle_codex_call(app, index, conversation, managed);
  }
  return waiting();
}

}  // namespace kestrane::app
