// The MCP server mode (`--mcp-server`): JSON-RPC 2.0 on standard input and output, one
// object per line, with the methods initialize, tools/list and tools/call. It is a thin
// translator: the tool list and every call go over the agent's loopback tool bridge, and
// nothing is kept between requests. One thread, requests answered in arrival order.
#pragma once

#include <cstdint>
#include <expected>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/content.h"
#include "tools/bridge.h"
#include "tools/catalogue.h"
#include "tools/tool_client.h"

namespace kestrane::tools {

inline constexpr std::size_t kMcpFrameLimit = 65536;
inline constexpr std::string_view kMcpProtocolVersion = "2025-11-25";

struct McpConfiguration {
  std::string endpoint;
  std::string token;
  ClientTimings timings;
};

// What one server process keeps between requests: a random nonce of its own, and for each
// canonical request how many definite (applied or failed) answers it has had. A call's
// request ID is derived from the three, so a retry after an open outcome reuses its ID
// (and is answered from the receipt) while a call made again after a definite answer is a
// new call.
struct McpCallIds {
  std::string nonce;
  std::map<std::string, std::uint64_t> definite;

  std::string next(std::string_view canonical_request) const;
  void answered(std::string_view canonical_request) { ++definite[std::string(canonical_request)]; }
};

// Serves frames from `in` until it ends; the configuration is read from env first.
std::expected<void, std::string> run_mcp_server(const EnvLookup& env, std::istream& in, std::ostream& out);

// The response to one parsed frame: none for notifications and for the client's own
// responses; -32600 with no id for a frame that is no object (a batch, a bare value) and
// for a null id.
std::optional<json::Value> handle_mcp_request(const json::Value& request, const McpConfiguration& configuration,
                                              McpCallIds& ids);

json::Value mcp_error_response(const json::Value& id, std::int64_t code, std::string_view message);
// An error answering a frame with no request ID to echo: it has no "id" member at all.
json::Value mcp_frame_error(std::int64_t code, std::string_view message);
inline constexpr std::string_view kNotARequestObject = "Frame is not a request object; batches are not supported";
inline constexpr std::string_view kNullRequestId = "A request ID is a string or a number, never null";
json::Value mcp_tool_result(std::string_view text, bool is_error);
// {"name", "description", "inputSchema"} of a catalogue entry; none without a string name.
std::optional<json::Value> mcp_tool_definition(const json::Value& entry);
// The protocol version to answer a client asking for `requested`: its own when the server
// speaks it, else the server's.
std::string_view negotiate_mcp_protocol(std::string_view requested);
// Whether a bridge reply leaves the call's effect decided (applied, or failed with no
// effect), as against open.
bool is_definite_bridge_reply(const json::Value& reply);

// The "id" of a frame that could not be read as a whole (too long, not UTF-8, not JSON),
// found by walking the top-level members of the object it begins; none when the frame is
// no object or holds no readable id. Fed the frame's bytes in order, any amount at a time.
class McpIdScanner {
 public:
  void feed(std::string_view bytes);
  std::optional<json::Value> id() const;
  // The frame is an object whose members could all be walked, and none is "id".
  bool notification() const;
  // The frame is an object whose members could all be walked, to its closing brace.
  bool complete() const;

 private:
  enum class State { Start, Key, InKey, Colon, Value, InValue, InString, Done, Broken };
  State state_ = State::Start;
  State string_return_ = State::Start;
  bool escape_ = false;
  int depth_ = 0;  // nesting inside a member's value
  std::string key_;
  bool key_long_ = false;
  bool capturing_ = false;
  std::string captured_;
  std::optional<std::string> id_text_;
};

// The catalogue with the MCP form of the report schema; a false flag keeps only the
// tools every agent may call.
std::vector<json::Value> mcp_tool_list(bool full);
// The application's answer to kestrane_mcp_tools: the whole catalogue for a manager, the
// tools every agent may call for any other agent.
BridgeOutcome mcp_tools_outcome(bool manager);

}  // namespace kestrane::tools
