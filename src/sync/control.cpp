#include "sync/control.h"

namespace kestrane::sync {

bool write_client_control(const ClientControl& message, std::string& out, json::Error& error) {
  return json::write_json_to(out, message, json::Style::compact, error);
}

bool write_host_reply(const Reply& reply, std::string& out, json::Error& error) {
  return json::write_json_to(out, reply, json::Style::compact, error);
}

bool write_command(const manager::RemoteCommand& command, std::string& out) {
  json::Error error;
  return json::write_json_to(out, command, json::Style::compact, error);
}

json::Result<ClientControl> read_client_control_json(std::string_view text) {
  return json::read_json<ClientControl>(text);
}

json::Result<Reply> read_reply_json(std::string_view text) { return json::read_json<Reply>(text); }

const std::string& request_id(const ClientControl& message) {
  return std::visit(
      [](const auto& m) -> const std::string& {
        using T = std::remove_cvref_t<decltype(m)>;
        if constexpr (std::is_same_v<T, control::Command>) {
          return m.command.id;
        } else {
          return m.id;
        }
      },
      message);
}

}  // namespace kestrane::sync
