// The loopback tool bridge of one ACP agent: a TCP listener on 127.0.0.1, a per-launch
// token and one server thread that reads one request line per connection, hands the call
// to the UI thread through a bounded queue and writes one reply line with the answer.
//
// Connections are served side by side: the server thread polls them all, and each gets
// one deadline for its whole request line, checked and authenticated as soon as it is in.
//
// Threads: the server thread owns the listener, the token and the queue's sending end;
// the UI thread holds the `LocalToolBridge` and drains its queue with try_recv, answering
// each call once through the call's one-slot reply channel with try_send. They share only
// the queue, the reply channels and the stop flag. The bridge runs no tool itself.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/content.h"
#include "platform/channel.h"

namespace kestrane::tools {

inline constexpr std::size_t kRequestLineLimit = 65536;
inline constexpr std::size_t kReplyLineLimit = 262144;
inline constexpr std::size_t kRequestIdLimit = 128;
inline constexpr std::size_t kCallQueueCapacity = 8;

inline constexpr std::string_view kEndpointVariable = "VANTORELL_KESTRANE_ENDPOINT";
inline constexpr std::string_view kTokenVariable = "VANTORELL_KESTRANE_TOKEN";
inline constexpr std::string_view kExeVariable = "VANTORELL_KESTRANE_EXE";

// The answer to one call. `result` is used only for class "applied", `error` only for
// the others; either may be absent.
struct BridgeOutcome {
  std::string outcome_class;  // "applied", "failed" or "uncertain"
  std::string receipt_id;
  std::string digest;  // 16 lowercase hex digits of the FNV-1a hash of the body text
  std::optional<std::string> error;
  std::optional<json::Value> result;
  std::uint64_t total_bytes = 0;
};

using ReplyChannel = platform::Channel<BridgeOutcome>;

// The sending end of a call's reply channel: when the last copy of the call is dropped
// the channel closes, so the waiting server thread learns that no answer will come.
struct ReplySender {
  ReplySender() = default;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  std::shared_ptr<ReplyChannel> channel;
  std::function<void()> closed;  // tells the server thread, which waits on its sockets
  ~ReplySender() {
    if (channel) channel->close();
    if (closed) closed();
  }
};

// One queued call; the token stays with the server thread.
struct BridgeCall {
  std::string request_id;
  std::string tool;
  json::Value arguments;
  std::shared_ptr<ReplySender> reply;  // capacity 1

  // Answers the call once; never waits, and a caller that gave up is ignored.
  void answer(BridgeOutcome outcome) const;
};

using CallQueue = platform::Channel<BridgeCall>;

// How a request to an outside application ended: the one vocabulary of tool failures,
// application connections and their sidecar. Its spellings (below) are the JSON names
// everywhere: "refused_no_effect", "accepted", "completed", "failed_no_effect",
// "cancelled", "uncertain". refused_no_effect and failed_no_effect had no effect;
// uncertain may have reached the application and must be reconciled, not replayed.
enum class OutcomeClass : std::uint8_t { refused_no_effect, accepted, completed, failed_no_effect, cancelled, uncertain };

inline constexpr std::array<std::string_view, 6> kOutcomeClassNames{
    "refused_no_effect", "accepted", "completed", "failed_no_effect", "cancelled", "uncertain"};
constexpr std::string_view outcome_class_name(OutcomeClass c) {
  return kOutcomeClassNames[static_cast<std::size_t>(c)];
}

// The result of a tool that answered at once: a value, or a failure with its class.
struct ToolFailure {
  std::string text;
  OutcomeClass outcome_class = OutcomeClass::failed_no_effect;
};
using ToolResult = std::expected<json::Value, ToolFailure>;

// Timings of the server thread (the defaults are the bridge's own; tests shorten them)
// and the program agents are told to start for the tool modes.
struct BridgeOptions {
  std::string program;  // empty: the running program
  std::chrono::milliseconds poll_interval{25};
  std::chrono::milliseconds io_timeout{2000};
  std::chrono::milliseconds answer_slice{100};
  int answer_slices = 300;  // 30 s in all
  std::size_t max_connections = 64;  // more wait in the listener's backlog
};

// The owner's handle. Dropping it sets the stop flag, then drops the queue (discarding
// the calls still in it); the thread ends within one poll interval when idle.
class LocalToolBridge {
 public:
  LocalToolBridge(std::shared_ptr<CallQueue> calls, std::shared_ptr<std::atomic<bool>> stop);
  LocalToolBridge(const LocalToolBridge&) = delete;
  LocalToolBridge& operator=(const LocalToolBridge&) = delete;
  ~LocalToolBridge();

  // The oldest waiting call; never waits.
  std::optional<BridgeCall> try_take();
  // False once the server thread has ended on its own.
  bool serving() const;
  // How many calls wait in the queue.
  std::size_t waiting() const;

 private:
  std::shared_ptr<CallQueue> calls_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Starts a bridge and appends VANTORELL_KESTRANE_ENDPOINT, _TOKEN and _EXE to env (in
// that order). A failure leaves no thread and no listener behind.
std::expected<std::unique_ptr<LocalToolBridge>, std::string> start_local_tool_bridge(
    EnvPairs& env, const BridgeOptions& options = {});

// The outcome of a call the bridge answers itself.
BridgeOutcome bridge_failure_outcome(std::string_view text, std::optional<std::string_view> request_id);

// The outcome of a tool that answered at once.
BridgeOutcome format_bridge_outcome(const ToolResult& result);

// The reply body; its compact text is never 262,144 bytes or longer.
json::Value bridge_outcome_to_reply(const BridgeOutcome& outcome);

// The compact JSON text of a value (object members in ascending byte order).
std::string compact_json(const json::Value& value);

// Whether two tokens are equal, in time that does not depend on where they differ.
bool tokens_equal(std::string_view a, std::string_view b);

}  // namespace kestrane::tools

namespace kestrane::json {
template <class T>
struct Enum;
// Read from the name or from an object whose one key is the name with a null value.
template <>
struct Enum<tools::OutcomeClass> {
  static constexpr std::array<std::string_view, 6> names = tools::kOutcomeClassNames;
};
}  // namespace kestrane::json
