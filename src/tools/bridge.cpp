#include "tools/bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "json/digest.h"
#include "json/record.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "platform/pty.h"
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
  static constexpr auto fields = Fields{field<&T::token>("token", secret), field<&T::request_id>("request_id"),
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

using Clock = std::chrono::steady_clock;

// How long an idle server thread sleeps before it looks again on its own.
constexpr std::chrono::milliseconds kIdleSlice{3'600'000};

struct Server {
  std::shared_ptr<CallQueue> calls;
  std::string token;
  std::shared_ptr<std::atomic<bool>> stop;
  platform::UniqueFd listener;
  BridgeOptions timings;
  // Wakes the server thread when an answer is sent or a call dropped (answers come on
  // channels, which poll cannot wait on); absent, the thread looks every 2 ms while an
  // answer is awaited. Both ends live while any call can still wake it, so a late
  // answer never writes into a closed pipe.
  std::shared_ptr<const platform::CancelPipe> wake;
  // Raised by the owner each time the agent's tool list changes.
  std::shared_ptr<std::atomic<std::uint64_t>> tools_epoch;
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

// One connection of the server, from accept to the reply's last byte. A client gets one
// deadline for its whole request line, so one that trickles bytes is dropped when it
// passes and holds no one else back.
struct Connection {
  // Watching: a tool-list watch, open without a deadline until the peer goes.
  enum class Stage { Reading, Waiting, Writing, Watching };
  platform::UniqueFd socket;
  Stage stage = Stage::Reading;
  std::string line;
  Clock::time_point deadline;  // of the line while reading, of the answer, of the reply write
  std::shared_ptr<ReplyChannel> reply;
  std::string request_id;
  std::string out;
  std::size_t written = 0;
  std::uint64_t seen_epoch = 0;  // a watch's: the list change it last told of
};

std::string reply_line(const BridgeOutcome& outcome) {
  std::string text = compact_json(bridge_outcome_to_reply(outcome));
  text.push_back('\n');
  return text;
}

void start_writing(const Server& server, Connection& c, const BridgeOutcome& outcome) {
  c.reply.reset();
  c.out = reply_line(outcome);
  c.written = 0;
  c.stage = Connection::Stage::Writing;
  c.deadline = Clock::now() + server.timings.io_timeout;
}

// The request line is whole: check it, authenticate it and queue the call, or refuse it.
void take_line(const Server& server, Connection& c) {
  auto refuse = [&](std::string_view text, std::optional<std::string_view> id) {
    start_writing(server, c, bridge_failure_outcome(text, id));
  };
  if (!text::valid_utf8(c.line)) return refuse(kInvalidUtf8, std::nullopt);
  if (c.line.size() > kRequestLineLimit)
    return refuse(fmt::format("refused, no effect: bridge_request_line gate limit={} actual={}", kRequestLineLimit,
                              c.line.size()),
                  std::nullopt);
  auto request = json::read_json<BridgeRequest>(c.line);
  c.line.clear();
  c.line.shrink_to_fit();
  if (!request) return refuse(kInvalidRequest, std::nullopt);
  const std::string id = request->request_id;
  if (!tokens_equal(request->token, server.token)) return refuse(kAuthenticationFailed, id);
  if (id.empty() || id.size() > kRequestIdLimit) return refuse(kBadRequestId, id);
  if (request->tool == kMcpWatchTool) {
    c.stage = Connection::Stage::Watching;
    c.seen_epoch = server.tools_epoch ? server.tools_epoch->load() : 0;
    c.request_id = id;
    return;
  }
  auto reply = ReplyChannel::create(1);
  auto sender = std::make_shared<ReplySender>();
  if (server.wake) {
    auto wake = [pipe = server.wake] {
      // A full pipe already holds a wake-up: a failed write loses nothing.
      (void)platform::write_all(pipe->signal.get(), std::string_view("\x01", 1));
    };
    reply->set_wakeup(wake);
    sender->closed = wake;
  }
  sender->channel = reply;
  BridgeCall call{id, std::move(request->tool), std::move(request->arguments), std::move(sender)};
  if (server.calls->try_send(std::move(call)) != platform::SendResult::Sent) return refuse(kQueueUnavailable, id);
  c.reply = std::move(reply);
  c.request_id = id;
  c.stage = Connection::Stage::Waiting;
  c.deadline = Clock::now() + server.timings.answer_slice * server.timings.answer_slices;
}

// Takes what has arrived, up to the first line feed and never more than one byte over the
// line bound; the rest of the data is never looked at.
void read_some(const Server& server, Connection& c) {
  char buffer[8192];
  for (;;) {
    const std::size_t room = kRequestLineLimit + 1 - c.line.size();
    auto n = platform::recv_nonblocking(c.socket, std::span<char>(buffer, std::min(sizeof buffer, room)));
    if (!n) return start_writing(server, c, bridge_failure_outcome(n.error().text(), std::nullopt));
    if (!*n) return;  // nothing more for now
    if (**n == 0) return take_line(server, c);  // the end of the data ends the line
    std::string_view got(buffer, **n);
    if (auto feed = got.find('\n'); feed != std::string_view::npos) {
      c.line.append(got.substr(0, feed + 1));
      return take_line(server, c);
    }
    c.line.append(got);
    if (c.line.size() > kRequestLineLimit) return take_line(server, c);
  }
}

// False once the reply is written whole (or can no longer be): the connection closes.
bool write_some(Connection& c) {
  while (c.written < c.out.size()) {
    auto n = platform::send_nonblocking(c.socket, std::string_view(c.out).substr(c.written));
    if (!n) return false;  // a failed write is not reported anywhere
    if (!*n) return true;
    c.written += **n;
  }
  return false;
}

// Moves a connection on as far as it can go now; false when it is done.
bool advance(const Server& server, Connection& c, bool ready, Clock::time_point now) {
  if (c.stage == Connection::Stage::Reading) {
    if (ready) read_some(server, c);
    if (c.stage == Connection::Stage::Reading && now >= c.deadline)
      start_writing(server, c, bridge_failure_outcome(platform::OsError::from_errno(EAGAIN).text(), std::nullopt));
  }
  if (c.stage == Connection::Stage::Waiting) {
    if (server.stop->load()) {
      start_writing(server, c, bridge_failure_outcome(kSessionClosed, c.request_id));
    } else if (auto outcome = c.reply->try_recv()) {
      start_writing(server, c, *outcome);
    } else if (c.reply->is_closed()) {
      // An answer sent just before the call was dropped is still in the channel.
      if (auto late = c.reply->try_recv()) start_writing(server, c, *late);
      else start_writing(server, c, bridge_failure_outcome(kOwnerClosed, c.request_id));
    } else if (now >= c.deadline) {
      // Giving up drops the reply channel, so an answer sent later is lost.
      start_writing(server, c, bridge_failure_outcome(kNotConfirmed, c.request_id));
    }
  }
  if (c.stage == Connection::Stage::Writing) {
    if (!write_some(c)) return false;
    if (now >= c.deadline) return false;
  }
  if (c.stage == Connection::Stage::Watching) {
    if (ready) {
      // A watch sends nothing more; its end (or an error) is the peer going away.
      char buffer[256];
      for (;;) {
        auto n = platform::recv_nonblocking(c.socket, std::span<char>(buffer, sizeof buffer));
        if (!n || (*n && **n == 0)) return false;
        if (!*n) break;
      }
    }
    const std::uint64_t epoch = server.tools_epoch ? server.tools_epoch->load() : 0;
    if (epoch != c.seen_epoch && c.written >= c.out.size()) {
      c.seen_epoch = epoch;
      c.out = std::string(kToolsChangedLine);
      c.written = 0;
    }
    // A write that fails leaves the line unwritten; the peer's hang-up then ends it.
    if (c.written < c.out.size()) (void)write_some(c);
  }
  return true;
}

void run_local_tool_bridge(Server server) {
  std::vector<Connection> connections;
  std::vector<platform::SocketWait> waits;
  while (!server.stop->load()) {
    const bool room = connections.size() < server.timings.max_connections;
    waits.clear();
    waits.push_back({&server.listener, room, false});
    bool waiting = false;
    bool deadlines = false;  // a connection other than a watch has a deadline to keep
    for (const auto& c : connections) {
      const bool watching = c.stage == Connection::Stage::Watching;
      waits.push_back({&c.socket, c.stage == Connection::Stage::Reading || watching,
                       c.stage == Connection::Stage::Writing || (watching && c.written < c.out.size())});
      waiting = waiting || c.stage == Connection::Stage::Waiting;
      deadlines = deadlines || !watching;
    }
    if (server.wake) waits.push_back({&server.wake->wait, true, false});
    // An answer arrives on a channel, not a socket: without the wake pipe, look often while
    // one is awaited. With no deadline to keep (no connection, or only watches) the owner's
    // stop and its list changes come through the wake pipe: the thread sleeps until
    // something happens.
    const auto slice = waiting && !server.wake ? std::min(server.timings.poll_interval, std::chrono::milliseconds(2))
                       : !deadlines && server.wake ? kIdleSlice
                                                   : server.timings.poll_interval;
    if (!platform::wait_sockets(waits, slice)) break;
    if (server.wake && waits.back().ready) {
      char drained[64];
      while (true) {
        auto n = platform::read_some(server.wake->wait.get(), drained);
        if (!n || *n == 0) break;
      }
    }
    const auto now = Clock::now();
    std::vector<Connection> kept;
    kept.reserve(connections.size() + 1);
    for (std::size_t i = 0; i < connections.size(); ++i)
      if (advance(server, connections[i], waits[i + 1].ready, now)) kept.push_back(std::move(connections[i]));
    connections = std::move(kept);
    if (room && waits[0].ready) {
      for (;;) {
        if (connections.size() >= server.timings.max_connections) break;
        auto accepted = platform::accept_pending(server.listener);
        if (!accepted) {
          server.stop->store(true);  // an accept failure ends the thread
          break;
        }
        if (!*accepted) break;
        Connection c;
        c.socket = std::move(**accepted);
        (void)platform::set_socket_nonblocking(c.socket, true);
        c.deadline = Clock::now() + server.timings.io_timeout;
        if (advance(server, c, true, Clock::now())) connections.push_back(std::move(c));
      }
    }
  }
  // The waiting calls hear that the session closed; the others are dropped.
  for (auto& c : connections) {
    if (c.stage == Connection::Stage::Waiting) {
      c.out = reply_line(bridge_failure_outcome(kSessionClosed, c.request_id));
      c.written = 0;
      (void)write_some(c);
    }
  }
  // The owner sees the closed queue; the listener closes with the thread.
  server.calls->close();
}

}  // namespace

void BridgeCall::answer(BridgeOutcome outcome) const {
  if (reply) (void)reply->channel->try_send(std::move(outcome));
}

LocalToolBridge::LocalToolBridge(std::shared_ptr<CallQueue> calls, std::shared_ptr<std::atomic<bool>> stop,
                                 std::shared_ptr<const platform::CancelPipe> wake,
                                 std::shared_ptr<std::atomic<std::uint64_t>> tools_epoch)
    : calls_(std::move(calls)), stop_(std::move(stop)), wake_(std::move(wake)), tools_epoch_(std::move(tools_epoch)) {}

void LocalToolBridge::announce_tools_changed() {
  if (!tools_epoch_) return;
  ++*tools_epoch_;
  if (wake_) (void)platform::write_all(wake_->signal.get(), std::string_view("\x01", 1));
}

LocalToolBridge::~LocalToolBridge() {
  stop_->store(true);
  // The idle server thread sleeps on its sockets and the wake pipe.
  if (wake_) (void)platform::write_all(wake_->signal.get(), std::string_view("\x01", 1));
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
  // The path's own bytes: a lossy form would name no program at all.
  env.emplace_back(std::string(kExeVariable), std::move(program));

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto calls = CallQueue::create(kCallQueueCapacity);
  // A queued call wakes its owner, who takes it in its next frame.
  if (options.on_call) calls->set_wakeup(options.on_call);
  std::shared_ptr<const platform::CancelPipe> wake;
  if (auto pipe = platform::make_cancel_pipe();
      pipe && platform::set_nonblocking(pipe->wait.get()) && platform::set_nonblocking(pipe->signal.get()))
    wake = std::make_shared<const platform::CancelPipe>(std::move(*pipe));
  auto tools_epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
  Server server{calls, std::move(*token), stop, std::move(*listener), options, wake, tools_epoch};
  try {
    std::thread(run_local_tool_bridge, std::move(server)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return std::make_unique<LocalToolBridge>(std::move(calls), std::move(stop), std::move(wake), std::move(tools_epoch));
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
