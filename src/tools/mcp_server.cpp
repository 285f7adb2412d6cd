#include "tools/mcp_server.h"

#include <array>
#include <iostream>

#include "json/digest.h"
#include "json/record.h"
#include "platform/error.h"
#include "platform/pipe_io.h"
#include "platform/random.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/catalogue.h"

namespace kestrane::tools {
namespace {

using json::Value;

// The versions whose tools/list and tools/call this server answers as they define them.
constexpr std::array<std::string_view, 4> kSpokenProtocols{"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
// Bytes of one input line kept beyond the frame bound; the rest of a longer line is
// read and dropped, and the frame is answered as too long.
constexpr std::size_t kLineKeep = 4 * kMcpFrameLimit;

Value success_response(const Value& id, Value result) {
  return Value{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// One line without its line feed (and a carriage return before it); false at the end of
// input. `overlong` tells that bytes beyond kLineKeep were dropped; every byte of the line
// is shown to the scanner, which starts afresh with each line.
bool read_frame_line(std::istream& in, std::string& line, bool& overlong, McpIdScanner& scanner) {
  line.clear();
  overlong = false;
  scanner = McpIdScanner{};
  bool any = false;
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    any = true;
    if (c == '\n') break;
    const char ch = static_cast<char>(c);
    scanner.feed(std::string_view(&ch, 1));
    if (line.size() < kLineKeep)
      line.push_back(ch);
    else
      overlong = true;
  }
  if (!line.empty() && line.back() == '\r' && !overlong) line.pop_back();
  return any;
}

Value parse_or_null(std::string_view text) {
  auto parsed = json::read_json_value(text);
  return parsed ? std::move(*parsed) : Value();
}

Value initialize_result(const Value& request) {
  std::string_view requested;
  if (auto params = request.find("params"); params != request.end() && params->is_object())
    if (auto version = params->find("protocolVersion"); version != params->end() && version->is_string())
      requested = version->get_ref<const std::string&>();
  return Value{{"protocolVersion", std::string(negotiate_mcp_protocol(requested))},
               {"capabilities", {{"tools", {{"listChanged", false}}}}},
               {"serverInfo", {{"name", "vantorell-kestrane"}, {"version", "0.1.2"}}},
               {"instructions",
                "Kestrane app tools for this conversation. Authority is the same as this session's shell bridge; a "
                "call outside your role is refused with a reason."}};
}

// The text of a bridge reply's failure: its error text, or the compact form of what it
// carries instead.
std::string reply_failure_text(const Value& reply, std::string_view raw) {
  if (reply.is_object())
    if (auto error = reply.find("error"); error != reply.end())
      return error->is_string() ? error->get<std::string>() : compact_json(*error);
  if (reply.is_null()) return std::string(text::trim_white_space(raw));
  return compact_json(reply);
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto word : words)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

}  // namespace

json::Value mcp_error_response(const json::Value& id, std::int64_t code, std::string_view message) {
  return Value{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::string(message)}}}};
}

json::Value mcp_frame_error(std::int64_t code, std::string_view message) {
  return Value{{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", std::string(message)}}}};
}

json::Value mcp_tool_result(std::string_view text, bool is_error) {
  return Value{{"content", Value::array({Value{{"type", "text"}, {"text", std::string(text)}}})},
               {"isError", is_error}};
}

std::optional<json::Value> mcp_tool_definition(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto name = entry.find("name");
  if (name == entry.end() || !name->is_string()) return std::nullopt;
  Value out{{"name", *name}, {"description", ""}};
  if (auto description = entry.find("description"); description != entry.end() && description->is_string())
    out["description"] = *description;
  auto schema = entry.find("inputSchema");
  out["inputSchema"] = schema != entry.end() ? *schema : Value{{"type", "object"}};
  return out;
}

std::string_view negotiate_mcp_protocol(std::string_view requested) {
  for (auto version : kSpokenProtocols)
    if (version == requested) return version;
  return kMcpProtocolVersion;
}

std::string McpCallIds::next(std::string_view canonical_request) const {
  auto found = definite.find(std::string(canonical_request));
  const std::uint64_t count = found == definite.end() ? 0 : found->second;
  std::string text = nonce;
  text.push_back('\x1f');
  text += canonical_request;
  text.push_back('\x1f');
  text += std::to_string(count);
  return "mcp-" + json::fnv1a64_hex(text);
}

bool is_definite_bridge_reply(const json::Value& reply) {
  if (!reply.is_object()) return false;
  auto success = reply.find("success");
  if (success != reply.end() && *success == true) return true;
  auto error = reply.find("error");
  if (error == reply.end()) return false;
  if (error->is_object()) {
    auto outcome = error->find("class");
    return outcome != error->end() && *outcome == "failed";
  }
  if (!error->is_string()) return false;
  // The texts of an outcome left open: the bridge's own and the receipts'.
  return !contains_any(error->get_ref<const std::string&>(),
                       {"uncertain", "unknown", "not confirmed", "closed", "may exist", "may be an orphan"});
}

std::vector<json::Value> mcp_tool_list(bool full) {
  // kestrane_task too: an agent without a manager role may be a task's reviewer, and
  // records its review with it; the list is taken once per session, before any review.
  static constexpr std::array<std::string_view, 9> kEveryAgent{
      "kestrane_plan",       "kestrane_report",     "kestrane_result",     "kestrane_message",   "kestrane_task",
      "application_invoke", "application_actions", "application_observe", "application_connections"};
  std::vector<json::Value> out;
  for (auto& entry : build_agent_tool_catalogue()) {
    const auto& name = entry["name"];
    if (name == "kestrane_report") entry["inputSchema"] = report_tool_mcp_schema();
    if (!full) {
      bool kept = false;
      for (auto allowed : kEveryAgent) kept = kept || (name.is_string() && name.get_ref<const std::string&>() == allowed);
      if (!kept) continue;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

BridgeOutcome mcp_tools_outcome(bool manager) {
  BridgeOutcome out;
  out.outcome_class = "applied";
  Value tools = Value::array();
  for (auto& entry : mcp_tool_list(manager)) tools.push_back(std::move(entry));
  out.result = Value{{"tools", std::move(tools)}};
  out.total_bytes = compact_json(*out.result).size();
  return out;
}

std::optional<json::Value> handle_mcp_request(const json::Value& request, const McpConfiguration& configuration,
                                              McpCallIds& ids) {
  if (!request.is_object()) return mcp_frame_error(-32600, kNotARequestObject);
  auto id_member = request.find("id");
  if (id_member == request.end()) return std::nullopt;
  const Value& id = *id_member;
  auto method_member = request.find("method");
  // A response of the client's (this server sends no requests, so it answers nothing) is
  // not answered: answering it would start an exchange of errors between the two sides.
  if (method_member == request.end() && (request.contains("result") || request.contains("error"))) return std::nullopt;
  // A null id names no request a client could match an answer to.
  if (id.is_null()) return mcp_frame_error(-32600, kNullRequestId);
  const std::string method =
      method_member != request.end() && method_member->is_string() ? method_member->get<std::string>() : "";
  if (method == "initialize") return success_response(id, initialize_result(request));
  if (method == "ping") return success_response(id, Value::object());
  if (method == "tools/list") {
    auto reply = call_local_tool_bridge(configuration.endpoint, configuration.token, "kestrane_mcp_tools",
                                        Value::object(), "mcp-tools-list", configuration.timings);
    if (!reply) return mcp_error_response(id, -32603, reply.error());
    Value parsed = parse_or_null(*reply);
    // A refused list (a wrong token, a stopped session) is an error, never an empty list.
    if (!parsed.is_object() || !parsed.contains("success") || parsed["success"] != true)
      return mcp_error_response(id, -32603, reply_failure_text(parsed, *reply));
    Value definitions = Value::array();
    if (parsed.contains("result") && parsed["result"].is_object()) {
      const Value& tools = parsed["result"]["tools"];
      if (tools.is_array())
        for (const auto& entry : tools)
          if (auto definition = mcp_tool_definition(entry)) definitions.push_back(std::move(*definition));
    }
    return success_response(id, Value{{"tools", std::move(definitions)}});
  }
  if (method == "tools/call") {
    auto params_member = request.find("params");
    const Value params = params_member != request.end() ? *params_member : Value::object();
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
      return mcp_error_response(id, -32602, "tools/call requires a tool name");
    const std::string name = params["name"].get<std::string>();
    // The tool-list pseudo-tool and any name outside the catalogue are refused here, with
    // no bridge traffic; the application refuses them the same way.
    if (!is_agent_tool_name(name)) return success_response(id, mcp_tool_result(kNotAKestraneTool, true));
    const Value arguments = params.contains("arguments") ? params["arguments"] : Value::object();
    const std::string canonical = compact_json(Value::array({name, arguments}));
    auto reply = call_local_tool_bridge(configuration.endpoint, configuration.token, name, arguments,
                                        ids.next(canonical), configuration.timings);
    if (!reply) return success_response(id, mcp_tool_result(reply.error(), true));
    Value parsed = parse_or_null(*reply);
    if (is_definite_bridge_reply(parsed)) ids.answered(canonical);
    const bool applied = parsed.is_object() && parsed.contains("success") && parsed["success"] == true;
    const std::string text =
        parsed.is_null() ? std::string(text::trim_white_space(*reply)) : compact_json(parsed);
    return success_response(id, mcp_tool_result(text, !applied));
  }
  return mcp_error_response(id, -32601, "This server implements initialize, tools/list and tools/call");
}

std::expected<void, std::string> run_mcp_server(const EnvLookup& env, std::istream& in, std::ostream& out) {
  auto credentials = read_bridge_credentials(env);
  if (!credentials) return std::unexpected(credentials.error());
  const McpConfiguration configuration{credentials->endpoint, credentials->token, {}};
  auto nonce = platform::random_hex(16);
  if (!nonce) return std::unexpected(nonce.error().text());
  // A client that closes our standard output ends the server with a message, not a signal.
  platform::block_sigpipe_on_this_thread();
  McpCallIds ids{std::move(*nonce), {}};
  std::string line;
  bool overlong = false;
  McpIdScanner scanner;
  while (read_frame_line(in, line, overlong, scanner)) {
    const bool readable = text::valid_utf8(line);
    const std::string_view frame = readable ? text::trim_white_space(line) : std::string_view(line);
    if (readable && frame.empty() && !overlong) continue;
    std::optional<Value> response;
    std::optional<Value> parsed;
    const bool too_long = overlong || frame.size() > kMcpFrameLimit;
    if (!too_long && readable)
      if (auto value = json::read_json_value(frame)) parsed = std::move(*value);
    if (parsed) {
      response = handle_mcp_request(*parsed, configuration, ids);
    } else {
      // A frame that cannot be read whole is answered with its id when its start gives it
      // away, so the client's request fails at once instead of waiting; otherwise with no
      // id at all (a client drops an answer whose id is null), and serving goes on. Only a
      // frame that walked as a whole object is too long rather than unreadable.
      const auto [code, message] = too_long && scanner.complete()
                                       ? std::pair{-32600, "Frame exceeds the Kestrane bridge request bound"}
                                       : std::pair{-32700, "Frame is not valid JSON"};
      if (auto id = scanner.id())
        response = mcp_error_response(*id, code, message);
      else if (!scanner.notification())
        response = mcp_frame_error(code, message);
    }
    if (!response) continue;
    out << compact_json(*response) << '\n';
    out.flush();
    if (!out)
      return std::unexpected("Could not write to standard output: " + platform::OsError::last().text() +
                             "; the client has closed it");
  }
  if (in.bad()) return std::unexpected(std::string("Input/output error (os error 5)"));
  return {};
}

// --- the id scanner --------------------------------------------------------------------

void McpIdScanner::feed(std::string_view bytes) {
  constexpr std::size_t kIdLimit = 1024;
  for (char ch : bytes) {
    const bool space = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
    switch (state_) {
      case State::Done:
      case State::Broken:
        return;
      case State::Start:
        if (space) break;
        state_ = ch == '{' ? State::Key : State::Broken;
        break;
      case State::Key:
        if (space) break;
        if (ch == '"') {
          key_.clear();
          key_long_ = false;
          state_ = State::InKey;
        } else if (ch == '}') {
          state_ = State::Done;
        } else {
          state_ = State::Broken;
        }
        break;
      case State::InKey:
        if (escape_) {
          escape_ = false;
          key_long_ = true;  // an escaped key is not the plain "id"
        } else if (ch == '\\') {
          escape_ = true;
        } else if (ch == '"') {
          state_ = State::Colon;
        } else if (key_.size() < 8) {
          key_.push_back(ch);
        } else {
          key_long_ = true;
        }
        break;
      case State::Colon:
        if (space) break;
        if (ch != ':') {
          state_ = State::Broken;
          break;
        }
        capturing_ = !key_long_ && key_ == "id" && !id_text_;
        captured_.clear();
        state_ = State::Value;
        break;
      case State::Value:
        if (space) break;
        state_ = State::InValue;
        depth_ = 0;
        [[fallthrough]];
      case State::InValue:
        if (depth_ == 0 && (ch == ',' || ch == '}')) {
          if (capturing_) id_text_ = captured_;
          capturing_ = false;
          state_ = ch == ',' ? State::Key : State::Done;
          break;
        }
        if (capturing_) {
          if (captured_.size() < kIdLimit) captured_.push_back(ch);
          else capturing_ = false;
        }
        if (ch == '"') {
          string_return_ = State::InValue;
          state_ = State::InString;
        } else if (ch == '{' || ch == '[') {
          ++depth_;
        } else if (ch == '}' || ch == ']') {
          if (--depth_ < 0) state_ = State::Broken;
        }
        break;
      case State::InString:
        if (capturing_) {
          if (captured_.size() < kIdLimit) captured_.push_back(ch);
          else capturing_ = false;
        }
        if (escape_) escape_ = false;
        else if (ch == '\\') escape_ = true;
        else if (ch == '"') state_ = string_return_;
        break;
    }
  }
}

std::optional<json::Value> McpIdScanner::id() const {
  if (!id_text_) return std::nullopt;
  auto value = json::read_json_value(text::trim_white_space(*id_text_));
  if (!value || !(value->is_string() || value->is_number() || value->is_null())) return std::nullopt;
  // A null id names no request the client could be waiting for.
  if (value->is_null()) return std::nullopt;
  return std::move(*value);
}

bool McpIdScanner::notification() const { return state_ == State::Done && !id_text_; }

bool McpIdScanner::complete() const { return state_ == State::Done; }

}  // namespace kestrane::tools
