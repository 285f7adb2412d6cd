/*
 * Carries tool calls from an agent's process to the application over a loopback TCP socket, one
 * JSON line each way. The command mode reads its credentials, parses its arguments and prints the
 * reply of call_local_tool_bridge, which opens a new connection for each call. Its failure texts
 * separate a call that was refused or never sent from one whose outcome is unknown and must be
 * repeated under the same request ID. ToolListWatch instead keeps its connection open and reads it
 * on its own thread, which shares one State with the watch object.
 */
#include "tools/tool_client.h"

#include <fmt/format.h>

#include <cerrno>

#include "json/record.h"
#include "platform/pipe_io.h"
#include "platform/pty.h"
#include "platform/socket.h"
#include "text/utf8.h"
#include "tools/bridge.h"

namespace kestrane::tools {
namespace {

constexpr std::string_view kUsage =
    "Usage: --kestrane-tool TOOL JSON_ARGUMENTS REQUEST_ID (reuse request ID on retries)";
constexpr std::size_t kArgumentsLimit = 65536;
constexpr std::size_t kEnvelopeLimit = 65535;

// An empty std::function throws when called, so it is tested first and counts as an environment
// without variables.
std::optional<std::string> valid_variable(const EnvLookup& env, std::string_view name) {
  if (!env) return std::nullopt;
  auto value = env(name);
  if (!value || !text::valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

}  // namespace

std::expected<BridgeCredentials, std::string> read_bridge_credentials(const EnvLookup& env) {
  auto endpoint = valid_variable(env, kEndpointVariable);
  if (!endpoint) return std::unexpected(std::string("Launch this agent from Kestrane to use app tools"));
  auto token = valid_variable(env, kTokenVariable);
  if (!token) return std::unexpected(std::string("Missing Kestrane session credential"));
  return BridgeCredentials{std::move(*endpoint), std::move(*token)};
}

std::expected<std::string, std::string> call_local_tool_bridge(std::string_view endpoint, std::string_view token,
                                                               std::string_view tool, const json::Value& arguments,
                                                               std::string_view request_id,
                                                               const ClientTimings& timings) {
  auto address = platform::parse_socket_address(endpoint);
  if (!address) return std::unexpected(std::string("Invalid local tool endpoint"));
  // The line sent below carries the session token, so an address on another host is turned away
  // before connecting.
  if (!address->is_loopback()) return std::unexpected(std::string("Kestrane tool endpoint must be loopback"));
  const std::string args = compact_json(arguments);
  if (args.size() > kArgumentsLimit)
    return std::unexpected(
        fmt::format("refused, no effect: bridge_arguments gate limit={} actual={}", kArgumentsLimit, args.size()));
  // Written member by member, in the order the bridge documents.
  std::string line = "{\"token\":" + json_string(token) + ",\"request_id\":" + json_string(request_id) +
                     ",\"tool\":" + json_string(tool) + ",\"arguments\":" + args + "}";
  // The fixed text around the values takes 45 bytes, so arguments of 65500 bytes pass the gate
  // above and fail here. The line feed is added later and not counted: at most 65536 bytes are
  // sent.
  if (line.size() > kEnvelopeLimit)
    return std::unexpected(fmt::format(
        "refused, no effect: bridge_request_envelope gate limit={} actual={}; arguments={} envelope={}",
        kEnvelopeLimit, line.size(), args.size(), line.size() - args.size()));
  auto connection = platform::connect_tcp(*address, timings.connect);
  if (!connection) return std::unexpected(connection.error().text());
  if (auto set = platform::set_read_timeout(*connection, timings.read); !set)
    return std::unexpected(set.error().text());
  if (auto set = platform::set_write_timeout(*connection, timings.write); !set)
    return std::unexpected(set.error().text());
  line.push_back('\n');
  // Once any byte has left, the bridge may have the whole line and run the call.
  std::size_t sent_bytes = 0;
  if (auto sent = platform::send_all(*connection, line, &sent_bytes); !sent) {
    // With no byte gone the call cannot have run, so the plain error is returned without a warning
    // about the outcome.
    if (sent_bytes == 0) return std::unexpected(sent.error().text());
    return std::unexpected(fmt::format("Outcome unknown; reuse the same request ID: {}", sent.error().text()));
  }
  // Asking for one byte more than the limit lets an over-long line show up as too large instead of
  // passing as a complete reply.
  auto reply = platform::read_line_bounded(*connection, kReplyLineLimit + 1);
  // The request has already gone out, so unreadable text is turned into a read error and reported
  // as an unknown outcome, not as a refusal.
  if (reply && !text::valid_utf8(*reply))
    reply = std::unexpected(platform::OsError{0, "stream did not contain valid UTF-8"});
  if (!reply) return std::unexpected(fmt::format("Outcome unknown; reuse the same request ID: {}", reply.error().text()));
  if (reply->empty() || reply->size() > kReplyLineLimit)
    return std::unexpected(fmt::format(
        "uncertain, effect may exist: bridge_response_line gate limit={} actual={}; reuse the same request ID and "
        "read kestrane_result",
        kReplyLineLimit, reply->size()));
  return std::move(*reply);
}

// Owned jointly by the watch and its thread. It is filled completely before the thread starts;
// afterwards the destructor only resets the signal end of `stop`.
struct ToolListWatch::State {
  platform::UniqueFd socket;
  platform::CancelPipe stop;
  std::function<void()> changed;
};

ToolListWatch::ToolListWatch(std::shared_ptr<State> state) : state_(std::move(state)) {
  thread_ = std::thread([state = state_] {
    std::vector<platform::SocketWait> waits;
    const platform::UniqueFd& stop = state->stop.wait;
    char buffer[512];
    std::string line;
    // Received lines are collected without their line feed, so the constant's last character is
    // taken off for the comparison.
    const std::string_view changed_line = kToolsChangedLine.substr(0, kToolsChangedLine.size() - 1);
    for (;;) {
      waits = {{&state->socket, true, false}, {&stop, true, false}};
      // The watch has no deadline: it sleeps until the bridge writes, closes, or the
      // watch is ended.
      if (!platform::wait_sockets(waits, std::chrono::hours(1))) return;
      // Tested before the socket, so data that arrives together with the stop is left unread.
      if (waits[1].ready) return;
      if (!waits[0].ready) continue;
      auto n = platform::receive_some(state->socket, std::span<char>(buffer, sizeof buffer));
      if (!n) {
        const int code = n.error().code;
        if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) continue;
        return;
      }
      if (*n == 0) return;
      // One read may hold part of a line or several lines. `line` lives outside the loop, so a
      // line split over two reads is joined, and two lines in one read give two callbacks.
      for (std::size_t i = 0; i < *n; ++i) {
        if (buffer[i] != '\n') {
          if (line.size() > kReplyLineLimit) return;
          line.push_back(buffer[i]);
          continue;
        }
        // Any other line is the bridge's refusal of the watch (a wrong token): it ends.
        if (line != changed_line) return;
        line.clear();
        if (state->changed) state->changed();
      }
    }
  });
}

// The join also waits for a callback in progress. `changed` must therefore not destroy the watch,
// since the thread would then be joining itself.
ToolListWatch::~ToolListWatch() {
  state_->stop.signal.reset();  // wakes the thread
  if (thread_.joinable()) thread_.join();
}

// Success means that the request was sent, not that the bridge accepted it: a refusal arrives
// later as a line that ends the thread, and the caller is not told.
std::expected<std::unique_ptr<ToolListWatch>, std::string> ToolListWatch::start(std::string_view endpoint,
                                                                                 std::string_view token,
                                                                                 std::string_view request_id,
                                                                                 std::function<void()> changed,
                                                                                 const ClientTimings& timings) {
  auto address = platform::parse_socket_address(endpoint);
  if (!address) return std::unexpected(std::string("Invalid local tool endpoint"));
  if (!address->is_loopback()) return std::unexpected(std::string("Kestrane tool endpoint must be loopback"));
  auto pipe = platform::make_cancel_pipe();
  if (!pipe) return std::unexpected(pipe.error().text());
  auto connection = platform::connect_tcp(*address, timings.connect);
  if (!connection) return std::unexpected(connection.error().text());
  if (auto set = platform::set_write_timeout(*connection, timings.write); !set) return std::unexpected(set.error().text());
  const std::string line = "{\"token\":" + json_string(token) + ",\"request_id\":" + json_string(request_id) +
                           ",\"tool\":" + json_string(kMcpWatchTool) + ",\"arguments\":{}}\n";
  if (auto sent = platform::send_all(*connection, line); !sent) return std::unexpected(sent.error().text());
  auto state = std::make_shared<State>();
  state->socket = std::move(*connection);
  state->stop = std::move(*pipe);
  state->changed = std::move(changed);
  return std::unique_ptr<ToolListWatch>(new ToolListWatch(std::move(state)));
}

std::expected<void, std::string> run_kestrane_tool_command(const std::vector<std::string>& rest, const EnvLookup& env,
                                                           std::istream& in, std::ostream& out) {
  if (rest.size() != 3) return std::unexpected(std::string(kUsage));
  auto credentials = read_bridge_credentials(env);
  if (!credentials) return std::unexpected(credentials.error());
  std::string text = rest[1];
  if (text == "-") {
    // Room for one byte more than the limit: 65537 bytes read prove that the input is too long,
    // without reading the rest of it.
    text.assign(kArgumentsLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Input shorter than the buffer sets the end and fail flags as a matter of course, so only the
    // bad flag counts as an error.
    if (in.bad()) return std::unexpected(std::string("Input/output error (os error 5)"));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!text::valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    if (text.size() > kArgumentsLimit)
      return std::unexpected(
          fmt::format("refused, no effect: bridge_arguments gate limit={} actual={}", kArgumentsLimit, text.size()));
  }
  auto arguments = json::read_json_value(text);
  if (!arguments) return std::unexpected(arguments.error().text());
  auto reply = call_local_tool_bridge(credentials->endpoint, credentials->token, rest[0], *arguments, rest[2]);
  if (!reply) return std::unexpected(reply.error());
  out << *reply << '\n';
  // Flushed before the test, so that a failed write of buffered output is noticed. The call itself
  // has already been answered by then.
  out.flush();
  if (!out) return std::unexpected(std::string("Could not write the reply to standard output"));
  return {};
}

}  // namespace kestrane::tools
