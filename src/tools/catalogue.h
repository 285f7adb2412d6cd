// The agent tool catalogue: the one description of the program's own tools given to
// agents (name, a paragraph for the agent, a JSON Schema of the arguments). It describes
// and carries nothing out. Every builder here is a constant: it takes no input, builds a
// new value on each call and keeps nothing, so any thread may call it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/content.h"

namespace kestrane::tools {

// The per-call content limit of the plan tool.
inline constexpr std::size_t kPlanToolContentBytes = 8192;

// {"type": "function", "name", "description", "inputSchema"} for every tool, in order:
// the twelve kestrane_ tools, then the application-connection tools.
std::vector<json::Value> build_agent_tool_catalogue();

// The catalogue's tool names, in its order, and the refusal of a call by any other name
// (whichever way the call came: the bridge, the MCP server, a Codex dynamic tool call).
inline constexpr std::array<std::string_view, 16> kAgentToolNames{
    "kestrane_inspect",        "kestrane_launch",     "kestrane_message",    "kestrane_report",
    "kestrane_task",           "kestrane_manager",    "kestrane_collaboration", "kestrane_move_agent",
    "kestrane_agent",          "kestrane_result",     "kestrane_task_field", "kestrane_plan",
    "application_connections", "application_actions", "application_observe", "application_invoke"};
inline constexpr std::string_view kNotAKestraneTool = "That name is not a Kestrane tool.";
bool is_agent_tool_name(std::string_view name);

// The application-connection tools' records: name, description, input schema.
struct ApplicationToolSchema {
  std::string name;
  std::string description;
  json::Value input_schema;
};
std::vector<ApplicationToolSchema> build_application_tool_schemas();

// The schema of a whole manager decision, whose "commands" items offer the twelve
// manager command variants; kestrane_task offers those variants without their "id".
json::Value build_manager_command_schema();

// The two forms of the kestrane_report schema: a choice of four closed objects for the
// catalogue, one closed object for MCP clients.
json::Value report_tool_schema();
json::Value report_tool_mcp_schema();

// The provider of a launch whose arguments leave it out.
std::string default_launch_provider();

}  // namespace kestrane::tools
