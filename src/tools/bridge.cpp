#include "tools/bridge.h"

#include <fmt/format.h>

#include <thread>

#include "json/digest.h"
#include "json/record.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "text/utf8.h"

namespace kestrane::tools {

// The request line as the client writes it; the reader takes the members in any order
// or the four values as an array, and refuses unknown or repeated members.
struct BridgeRequest {
  std::string token;
  std::string request_id;
  std::string tool;
  json::Value arguments;
};

}  // namespace kestrane::tools

namespace kestrane::json {
template <>
struct Record<tools::BridgeRequest> {
  using T = tools::BridgeRequest;
  static constexpr std::string_view name = "Request";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = std::tuple{field<&T::token>("token", secret), field<&T::request_id>("request_id"),
                                            field<&T::tool>("tool"), field<&T::arguments>("arguments")};
};
}  // namespace kestrane::json

namespace kestrane::tools {
namespace {

constexpr std::string_view kInvalidRequest = "Invalid local tool request";
constexpr std::string_view kAuthenticationFailed = "Local tool authentication failed";
constexpr std::string_view kBadRequestId = "Provide a stable request ID up to 128 bytes";
constexpr std::string_view kQueueUnavailable = "Kestrane tool queue unavailable";
constexpr std::string_view kSessionClosed = "Provider session closed; inspect outcome before retrying";
constexpr std::string_view kOwnerClosed = "Kestrane closed; outcome unknown";
constexpr std::string_view kNotConfirmed = "Tool outcome not confirmed; retry only with the SAME request ID";
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

struct Server {
  std::shared_ptr<CallQueue> calls;
  std::string token;
  std::shared_ptr<std::atomic<bool>> stop;
  platform::UniqueFd listener;
  BridgeOptions timings;
};

std::string receipt_detail(std::string_view outcome_class) {
  if (outcome_class == "failed") return "The effect did not happen; read the durable failure with kestrane_result.";
  if (outcome_class == "applied") return "The effect was applied; read the durable result with kestrane_result.";
  return "The effect may exist; reconcile through kestrane_result before retrying.";
}

json::Value receipt_object(const BridgeOutcome& outcome) {
  return json::Value{{"body_unavailable_inline", true},   {"class", outcome.outcome_class},
                     {"detail", receipt_detail(outcome.outcome_class)}, {"digest", outcome.digest},
                     {"receipt_id", outcome.receipt_id}, {"total_bytes", outcome.total_bytes}};
}

// Waits for the owner's answer to a queued call, or gives the text of why none came.
std::expected<BridgeOutcome, std::string_view> await_answer(const Server& server, ReplyChannel& reply) {
  for (int i = 0; i < server.timings.answer_slices; ++i) {
    if (server.stop->load()) return std::unexpected(kSessionClosed);
    if (auto outcome = reply.recv_for(server.timings.answer_slice)) return std::move(*outcome);
    if (reply.is_closed()) {
      // An answer sent just before the call was dropped is still in the channel.
      if (auto outcome = reply.try_recv()) return std::move(*outcome);
      return std::unexpected(kOwnerClosed);
    }
  }
  return std::unexpected(kNotConfirmed);
}

BridgeOutcome serve_connection(const Server& server, const platform::UniqueFd& connection) {
  (void)platform::set_read_timeout(connection, server.timings.io_timeout);
  (void)platform::set_write_timeout(connection, server.timings.io_timeout);
  auto line = platform::read_line_bounded(connection, kRequestLineLimit + 1);
  if (!line) return bridge_failure_outcome(line.error().text(), std::nullopt);
  if (!text::valid_utf8(*line)) return bridge_failure_outcome(kInvalidUtf8, std::nullopt);
  if (line->size() > kRequestLineLimit)
    return bridge_failure_outcome(fmt::format("refused, no effect: bridge_request_line gate limit={} actual={}",
                                              kRequestLineLimit, line->size()),
                                  std::nullopt);
  auto request = json::read_json<BridgeRequest>(*line);
  if (!request) return bridge_failure_outcome(kInvalidRequest, std::nullopt);
  const std::string& id = request->request_id;
  if (!tokens_equal(request->token, server.token)) return bridge_failure_outcome(kAuthenticationFailed, id);
  if (id.empty() || id.size() > kRequestIdLimit) return bridge_failure_outcome(kBadRequestId, id);

  auto reply = ReplyChannel::create(1);
  auto sender = std::make_shared<ReplySender>();
  sender->channel = reply;
  BridgeCall call{id, std::move(request->tool), std::move(request->arguments), std::move(sender)};
  if (server.calls->try_send(std::move(call)) != platform::SendResult::Sent)
    return bridge_failure_outcome(kQueueUnavailable, id);
  auto answer = await_answer(server, *reply);
  if (!answer) return bridge_failure_outcome(answer.error(), id);
  return std::move(*answer);
}

void run_local_tool_bridge(Server server) {
  while (!server.stop->load()) {
    auto accepted = platform::accept_pending(server.listener);
    if (!accepted) break;
    if (!*accepted) {
      std::this_thread::sleep_for(server.timings.poll_interval);
      continue;
    }
    platform::UniqueFd connection = std::move(**accepted);
    BridgeOutcome outcome = serve_connection(server, connection);
    std::string text = compact_json(bridge_outcome_to_reply(outcome));
    text.push_back('\n');
    (void)platform::send_all(connection, text);
  }
  // The owner sees the closed queue; the listener closes with the thread.
  server.calls->close();
}

}  // namespace

void BridgeCall::answer(BridgeOutcome outcome) const {
  if (reply) (void)reply->channel->try_send(std::move(outcome));
}

LocalToolBridge::LocalToolBridge(std::shared_ptr<CallQueue> calls, std::shared_ptr<std::atomic<bool>> stop)
    : calls_(std::move(calls)), stop_(std::move(stop)) {}

LocalToolBridge::~LocalToolBridge() {
  stop_->store(true);
  calls_->close();
  // The calls still queued are dropped unanswered, which closes their reply channels.
  while (calls_->try_recv()) {
  }
}

std::optional<BridgeCall> LocalToolBridge::try_take() { return calls_->try_recv(); }

bool LocalToolBridge::serving() const { return !calls_->is_closed(); }

std::size_t LocalToolBridge::waiting() const { return calls_->size(); }

std::expected<std::unique_ptr<LocalToolBridge>, std::string> start_local_tool_bridge(EnvPairs& env,
                                                                                     const BridgeOptions& options) {
  auto listener = platform::listen_loopback();
  if (!listener) return std::unexpected(listener.error().text());
  auto token = platform::random_hex(32);
  if (!token) return std::unexpected(std::string("Could not initialize local tool credentials"));
  auto address = platform::local_address(*listener);
  if (!address) return std::unexpected(address.error().text());
  env.emplace_back(std::string(kEndpointVariable), address->text());
  env.emplace_back(std::string(kTokenVariable), *token);
  std::string program = options.program;
  if (program.empty()) {
    auto exe = platform::current_executable();
    if (!exe) return std::unexpected(exe.error().text());
    program = exe->string();
  }
  env.emplace_back(std::string(kExeVariable), text::decode_utf8_lossy(program));

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto calls = CallQueue::create(kCallQueueCapacity);
  Server server{calls, std::move(*token), stop, std::move(*listener), options};
  try {
    std::thread(run_local_tool_bridge, std::move(server)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return std::make_unique<LocalToolBridge>(std::move(calls), std::move(stop));
}

BridgeOutcome bridge_failure_outcome(std::string_view text, std::optional<std::string_view> request_id) {
  BridgeOutcome out;
  const bool open = text.find("unknown") != std::string_view::npos ||
                    text.find("not confirmed") != std::string_view::npos ||
                    text.find("closed") != std::string_view::npos;
  out.outcome_class = open ? "uncertain" : "failed";
  if (request_id) out.receipt_id = "uncommitted:" + std::string(*request_id);
  out.error = std::string(text);
  out.digest = json::fnv1a64_hex(text);
  out.total_bytes = text.size();
  return out;
}

BridgeOutcome format_bridge_outcome(const ToolResult& result) {
  BridgeOutcome out;
  if (result) {
    std::string body = compact_json(*result);
    out.outcome_class = "applied";
    out.result = *result;
    out.digest = json::fnv1a64_hex(body);
    out.total_bytes = body.size();
    return out;
  }
  out.outcome_class = result.error().outcome_class == OutcomeClass::uncertain ? "uncertain" : "failed";
  out.error = result.error().text;
  out.digest = json::fnv1a64_hex(result.error().text);
  out.total_bytes = result.error().text.size();
  return out;
}

json::Value bridge_outcome_to_reply(const BridgeOutcome& outcome) {
  json::Value receipt = receipt_object(outcome);
  json::Value body = json::Value::object();
  if (outcome.outcome_class == "applied") {
    body["result"] = outcome.result ? *outcome.result : receipt;
    body["success"] = true;
  } else {
    body["error"] = outcome.error ? json::Value(*outcome.error) : receipt;
    body["success"] = false;
  }
  // The whole reply line, line feed included, must fit the client's bound.
  if (compact_json(body).size() >= kReplyLineLimit) {
    const bool applied = outcome.outcome_class == "applied";
    body = json::Value{{applied ? "result" : "error", std::move(receipt)}, {"success", applied}};
  }
  return body;
}

std::string compact_json(const json::Value& value) {
  auto text = json::write_json(value);
  return text ? std::move(*text) : std::string("null");
}

bool tokens_equal(std::string_view a, std::string_view b) {
  // Every byte of the longer text is looked at, whatever the contents.
  const std::size_t n = std::max(a.size(), b.size());
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}

}  // namespace kestrane::tools
