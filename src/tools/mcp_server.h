// The MCP server mode (`--mcp-server`): JSON-RPC 2.0 on standard input and output, one
// object per line, with the methods initialize, tools/list and tools/call. It is a thin
// translator: the tool list and every call go over the agent's loopback tool bridge, and
// nothing is kept between requests. One thread, requests answered in arrival order.
#pragma once

#include <cstdint>
#include <expected>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/content.h"
#include "tools/bridge.h"
#include "tools/tool_client.h"

namespace kestrane::tools {

inline constexpr std::size_t kMcpFrameLimit = 65536;

struct McpConfiguration {
  std::string endpoint;
  std::string token;
  ClientTimings timings;
};

// Serves frames from `in` until it ends; the configuration is read from env first.
std::expected<void, std::string> run_mcp_server(const EnvLookup& env, std::istream& in, std::ostream& out);

// The response to one parsed frame; none for notifications and non-objects.
std::optional<json::Value> handle_mcp_request(const json::Value& request, const McpConfiguration& configuration);

json::Value mcp_error_response(const json::Value& id, std::int64_t code, std::string_view message);
json::Value mcp_tool_result(std::string_view text, bool is_error);
// {"name", "description", "inputSchema"} of a catalogue entry; none without a string name.
std::optional<json::Value> mcp_tool_definition(const json::Value& entry);
// "mcp-" and the FNV-1a hash of name, U+001F and the canonical text of the arguments.
std::string mcp_call_request_id(std::string_view tool, const json::Value& arguments);
std::string canonical_json_text(const json::Value& value);

// The catalogue with the MCP form of the report schema; a false flag keeps only the
// tools every agent may call.
std::vector<json::Value> mcp_tool_list(bool full);
// The application's answer to kestrane_mcp_tools (the flag does not change it).
BridgeOutcome mcp_tools_outcome(bool flag);

}  // namespace kestrane::tools
