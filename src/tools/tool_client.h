// The one-shot tool client (`--kestrane-tool TOOL JSON_ARGUMENTS REQUEST_ID`) and the two
// operations it is built from, which the MCP server mode uses too: reading the bridge's
// credentials from the environment and carrying one call over the loopback bridge.
//
// The client keeps no state and never retries: an agent retries with the same request
// ID, and the application answers the repetition from the call's receipt.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/content.h"

namespace kestrane::tools {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct BridgeCredentials {
  std::string endpoint;
  std::string token;
};

// Time-outs of one call; the defaults are the client's own, tests shorten them.
struct ClientTimings {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds write{2000};
  std::chrono::milliseconds read{35000};
};

// VANTORELL_KESTRANE_ENDPOINT and VANTORELL_KESTRANE_TOKEN; a value that is not valid
// UTF-8 counts as missing.
std::expected<BridgeCredentials, std::string> read_bridge_credentials(const EnvLookup& env);

// Sends one request line and returns the reply line exactly as read (line feed
// included), or the failure text. The reply is not looked into.
std::expected<std::string, std::string> call_local_tool_bridge(std::string_view endpoint, std::string_view token,
                                                               std::string_view tool, const json::Value& arguments,
                                                               std::string_view request_id,
                                                               const ClientTimings& timings = {});

// A watch of the agent's tool list over the bridge (its tool kMcpWatchTool): `changed` is
// called, on the watch's own thread, each time the application says the agent's list
// changed, until the watch goes or the bridge closes the connection.
class ToolListWatch {
 public:
  // Connects and asks for the watch; the failure text when the bridge cannot be reached.
  static std::expected<std::unique_ptr<ToolListWatch>, std::string> start(std::string_view endpoint,
                                                                          std::string_view token,
                                                                          std::string_view request_id,
                                                                          std::function<void()> changed,
                                                                          const ClientTimings& timings = {});
  ~ToolListWatch();  // ends the watch and waits for its thread
  ToolListWatch(const ToolListWatch&) = delete;
  ToolListWatch& operator=(const ToolListWatch&) = delete;

  struct State;

 private:
  explicit ToolListWatch(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// The mode: `rest` are the arguments after --kestrane-tool; "-" as JSON_ARGUMENTS reads
// them from `in`. The reply line goes to `out` followed by a line feed.
std::expected<void, std::string> run_kestrane_tool_command(const std::vector<std::string>& rest, const EnvLookup& env,
                                                           std::istream& in, std::ostream& out);

}  // namespace kestrane::tools
