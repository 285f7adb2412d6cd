#include "app/agent_tools.h"

#include <chrono>
#include <string_view>

#include "app/conversations.h"
#include "app/plans_host.h"
#include "codex/answers.h"
#include "tools/catalogue.h"
#include "tools/arguments.h"
#include "tools/mcp_server.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kPassBudget = 4ms;

tools::BridgeOutcome failed(std::string text) {
  return tools::format_bridge_outcome(
      std::unexpected(tools::ToolFailure{std::move(text), tools::OutcomeClass::refused_no_effect}));
}

// The tools that act through the manager engine, which this build does not carry out yet.
bool needs_manager(std::string_view tool) {
  return tool == "kestrane_inspect" || tool == "kestrane_result" || tool == "kestrane_report" ||
         tool == "kestrane_task" || tool == "kestrane_manager" || tool == "kestrane_collaboration" ||
         tool == "kestrane_task_field";
}

// The refusal of a manager tool's arguments, read into the tool's record, if they do not read.
std::optional<std::string> refused_manager_arguments(std::string_view tool, const json::Value& arguments) {
  auto text = [](const auto& record) -> std::optional<std::string> {
    if (record) return std::nullopt;
    return record.error().text();
  };
  if (tool == "kestrane_task") return text(tools::read_task_arguments(arguments));
  if (tool == "kestrane_report") return text(tools::read_report_arguments(arguments));
  if (tool == "kestrane_collaboration") return text(tools::read_collaboration_arguments(arguments));
  if (tool == "kestrane_manager") return text(tools::read_manager_arguments(arguments));
  return std::nullopt;
}

std::string manager_unavailable(std::string_view tool) {
  return std::string(tool) + " needs the manager, which is not available in this build; nothing was done";
}

// Reads the arguments into the tool's record and runs its check; the refusal text, if any.
template <class Reader>
std::optional<std::string> refused_arguments(Reader read, const json::Value& arguments) {
  auto record = read(arguments);
  if (!record) return record.error().text();
  using Record = std::decay_t<decltype(*record)>;
  if constexpr (std::is_same_v<Record, tools::Launch>) return tools::validate_launch_arguments(*record);
  if constexpr (std::is_same_v<Record, tools::Message>) return tools::validate_message_arguments(*record);
  return std::nullopt;
}

bool listed_agent(const App& app, store::AgentId agent) {
  if (agent == 0) return false;
  for (const auto& c : app.conversations)
    if (c->agent_id() == agent) return true;
  return false;
}

// A Codex agent's dynamic tool call, run like a bridge call and answered through its
// own protocol: the result value, or the failure text.
void answer_codex_call(App& app, std::size_t index, codex::CodexSession& session) {
  codex::CodexToolCall call = std::move(session.tool_calls.front());
  session.tool_calls.pop_front();
  const tools::BridgeOutcome outcome =
      run_agent_tool(app, index, tools::BridgeCall{call.call_id, call.tool, call.arguments, nullptr});
  codex::ToolOutcome answer = codex::ToolFailure{outcome.error.value_or("Tool outcome unavailable")};
  if (outcome.outcome_class == "applied")
    answer = outcome.result ? *outcome.result : tools::bridge_outcome_to_reply(outcome)["result"];
  // A failed write ends the session, which its poll reports.
  (void)codex::answer_codex_tool_call(session, call, answer);
}

}  // namespace

std::vector<json::Value> codex_agent_tools() { return tools::build_agent_tool_catalogue(); }

console::ToolBridgeStarter tool_bridge_starter(const App& app) {
  tools::BridgeOptions options;
  options.program = app.context.tool_program;
  return [options](providers::EnvPairs& env) -> std::expected<std::shared_ptr<void>, std::string> {
    auto bridge = tools::start_local_tool_bridge(env, options);
    if (!bridge) return std::unexpected(bridge.error());
    return std::shared_ptr<void>(std::shared_ptr<tools::LocalToolBridge>(std::move(*bridge)));
  };
}

tools::LocalToolBridge* conversation_bridge(console::AgentConversation& conversation) {
  return static_cast<tools::LocalToolBridge*>(conversation.tool_bridge.get());
}

tools::BridgeOutcome run_agent_tool(App& app, std::size_t conversation, const tools::BridgeCall& call) {
  const std::string& tool = call.tool;
  if (tool == "kestrane_mcp_tools") {
    const bool listed = conversation < app.conversations.size() &&
                        listed_agent(app, app.conversations[conversation]->agent_id());
    return tools::mcp_tools_outcome(listed);
  }
  if (tool == "kestrane_plan") {
    auto answer = run_plan_tool(app, conversation, call.arguments);
    if (!answer) return failed(std::move(answer.error()));
    return tools::format_bridge_outcome(std::move(*answer));
  }
  if (tool.starts_with("application_"))
    return failed("Application connections are not available in this build; nothing was done");
  if (needs_manager(tool)) {
    // A call that does not read hears what is wrong with it first.
    if (auto refusal = refused_manager_arguments(tool, call.arguments)) return failed(std::move(*refusal));
    return failed(manager_unavailable(tool));
  }
  // The agent tools check their arguments first, so a bad call hears what is wrong with
  // it; acting on other agents needs the manager's authority.
  std::optional<std::string> refusal;
  if (tool == "kestrane_launch")
    refusal = refused_arguments(tools::read_launch_arguments, call.arguments);
  else if (tool == "kestrane_message")
    refusal = refused_arguments(tools::read_message_arguments, call.arguments);
  else if (tool == "kestrane_agent")
    refusal = refused_arguments(tools::read_agent_control_arguments, call.arguments);
  else if (tool == "kestrane_move_agent") {
    auto move = tools::read_move_agent_arguments(call.arguments);
    if (!move) return failed(move.error().text());
    // No manager roles exist in this build, so the move check refuses every caller.
    const store::AgentId caller =
        conversation < app.conversations.size() ? app.conversations[conversation]->agent_id() : 0;
    auto resolved = tools::resolve_room_by_name(*move, tools::MoveFacts{}, caller, 0);
    if (!resolved) return failed(resolved.error());
    return failed(manager_unavailable(tool));
  } else
    return failed("That name is not a Kestrane tool.");
  if (refusal) return failed(std::move(*refusal));
  return failed(manager_unavailable(tool));
}

bool dispatch_agent_tools(App& app) {
  const auto started = std::chrono::steady_clock::now();
  const std::size_t count = app.conversations.size();
  if (count == 0) return false;
  std::size_t& next = app.tool_dispatch_next;
  if (next >= count) next = 0;
  for (std::size_t visited = 0; visited < count; ++visited) {
    const std::size_t index = (next + visited) % count;
    if (visited > 0 && std::chrono::steady_clock::now() - started >= kPassBudget) {
      next = index;
      return true;
    }
    auto* agent = as_structured(app.conversations[index].get());
    if (!agent) continue;
    auto& conversation = agent->conversation();
    if (conversation.codex && !conversation.stopped && !conversation.codex->tool_calls.empty())
      answer_codex_call(app, index, *conversation.codex);
    if (!conversation.tool_bridge) continue;
    // An agent whose session ended loses its bridge; its waiting calls hear that.
    if (conversation.stopped) {
      conversation.tool_bridge.reset();
      continue;
    }
    auto call = conversation_bridge(conversation)->try_take();
    if (!call) continue;
    call->answer(run_agent_tool(app, index, *call));
  }
  next = (next + 1) % count;
  return false;
}

}  // namespace kestrane::app
