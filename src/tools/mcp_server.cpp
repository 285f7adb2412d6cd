#include "tools/mcp_server.h"

#include <array>

#include "json/digest.h"
#include "json/record.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/catalogue.h"

namespace kestrane::tools {
namespace {

using json::Value;

constexpr std::string_view kDefaultProtocol = "2025-11-25";
// Bytes of one input line kept beyond the frame bound; the rest of a longer line is
// read and dropped, and the frame is answered as too long.
constexpr std::size_t kLineKeep = 4 * kMcpFrameLimit;

Value success_response(const Value& id, Value result) {
  return Value{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// One line without its line feed (and a carriage return before it); false at the end of
// input. `overlong` tells that bytes beyond kLineKeep were dropped.
bool read_frame_line(std::istream& in, std::string& line, bool& overlong) {
  line.clear();
  overlong = false;
  bool any = false;
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    any = true;
    if (c == '\n') break;
    if (line.size() < kLineKeep)
      line.push_back(static_cast<char>(c));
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
  Value protocol = std::string(kDefaultProtocol);
  if (auto params = request.find("params"); params != request.end() && params->is_object())
    if (auto version = params->find("protocolVersion"); version != params->end() && version->is_string())
      protocol = *version;
  return Value{{"protocolVersion", std::move(protocol)},
               {"capabilities", {{"tools", {{"listChanged", false}}}}},
               {"serverInfo", {{"name", "vantorell-kestrane"}, {"version", "0.1.2"}}},
               {"instructions",
                "Kestrane app tools for this conversation. Authority is the same as this session's shell bridge; a "
                "call outside your role is refused with a reason."}};
}

}  // namespace

json::Value mcp_error_response(const json::Value& id, std::int64_t code, std::string_view message) {
  return Value{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::string(message)}}}};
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

std::string canonical_json_text(const json::Value& value) {
  if (value.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ",";
      out += canonical_json_text(value[i]);
    }
    return out + "]";
  }
  if (value.is_object()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ",";
      first = false;
      out += key + ":" + canonical_json_text(member);
    }
    return out + "}";
  }
  return compact_json(value);
}

std::string mcp_call_request_id(std::string_view tool, const json::Value& arguments) {
  std::string text(tool);
  text.push_back('\x1f');
  text += canonical_json_text(arguments);
  return "mcp-" + json::fnv1a64_hex(text);
}

std::vector<json::Value> mcp_tool_list(bool full) {
  static constexpr std::array<std::string_view, 8> kEveryAgent{
      "kestrane_plan",       "kestrane_report",     "kestrane_result",     "kestrane_message",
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

BridgeOutcome mcp_tools_outcome(bool) {
  BridgeOutcome out;
  out.outcome_class = "applied";
  Value tools = Value::array();
  for (auto& entry : mcp_tool_list(true)) tools.push_back(std::move(entry));
  out.result = Value{{"tools", std::move(tools)}};
  out.total_bytes = compact_json(*out.result).size();
  return out;
}

std::optional<json::Value> handle_mcp_request(const json::Value& request, const McpConfiguration& configuration) {
  if (!request.is_object()) return std::nullopt;
  auto id_member = request.find("id");
  if (id_member == request.end()) return std::nullopt;
  const Value& id = *id_member;
  auto method_member = request.find("method");
  const std::string method =
      method_member != request.end() && method_member->is_string() ? method_member->get<std::string>() : "";
  if (method == "initialize") return success_response(id, initialize_result(request));
  if (method == "tools/list") {
    auto reply = call_local_tool_bridge(configuration.endpoint, configuration.token, "kestrane_mcp_tools",
                                        Value::object(), "mcp-tools-list", configuration.timings);
    if (!reply) return mcp_error_response(id, -32603, reply.error());
    Value parsed = parse_or_null(*reply);
    Value definitions = Value::array();
    if (parsed.is_object() && parsed.contains("result") && parsed["result"].is_object()) {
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
    if (name == "kestrane_mcp_tools") return success_response(id, mcp_tool_result("That name is not a Kestrane tool.", true));
    const Value arguments = params.contains("arguments") ? params["arguments"] : Value::object();
    auto reply = call_local_tool_bridge(configuration.endpoint, configuration.token, name, arguments,
                                        mcp_call_request_id(name, arguments), configuration.timings);
    if (!reply) return success_response(id, mcp_tool_result(reply.error(), true));
    Value parsed = parse_or_null(*reply);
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
  std::string line;
  bool overlong = false;
  while (read_frame_line(in, line, overlong)) {
    if (!text::valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    const std::string_view frame = text::trim_white_space(line);
    if (frame.empty() && !overlong) continue;
    std::optional<Value> response;
    if (overlong || frame.size() > kMcpFrameLimit) {
      response = mcp_error_response(nullptr, -32600, "Frame exceeds the Kestrane bridge request bound");
    } else if (auto parsed = json::read_json_value(frame); !parsed) {
      response = mcp_error_response(nullptr, -32700, "Frame is not valid JSON");
    } else {
      response = handle_mcp_request(*parsed, configuration);
    }
    if (!response) continue;
    out << compact_json(*response) << '\n';
    out.flush();
    if (!out) return std::unexpected(std::string("Could not write to standard output"));
  }
  if (in.bad()) return std::unexpected(std::string("Input/output error (os error 5)"));
  return {};
}

}  // namespace kestrane::tools
