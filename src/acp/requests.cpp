#include "acp/requests.h"

#include <algorithm>
#include <filesystem>

#include "acp/launch.h"
#include "json/digest.h"
#include "providers/text.h"

namespace kestrane::acp {

namespace {

bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

json answer_frame(const json& id, json outcome) {
    return json{{"id", id}, {"jsonrpc", "2.0"}, {"result", {{"outcome", std::move(outcome)}}}};
}

bool existing_regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    return path.is_absolute() && std::filesystem::is_regular_file(path, ec);
}

std::string path_text(const std::filesystem::path& path) { return providers::decode_utf8_lossy(path.string()); }

}  // namespace

json initialize_params() {
    return json{{"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}},
                {"clientInfo", {{"name", "vantorell_kestrane"}, {"title", "Vantorell Kestrane"}, {"version", "0.1.2"}}},
                {"protocolVersion", 1}};
}

std::expected<void, std::string> create_acp_session(AcpSession& session) {
    if (!session.lost_turn_notice.empty()) return std::unexpected(session.lost_turn_notice);
    if (!session.initialized || session.busy || session.session_id)
        return std::unexpected(std::string("Conversation is not ready for session creation"));
    json params = {{"cwd", session.project_folder}, {"mcpServers", acp_mcp_servers(session)}};
    if (auto sent = send_acp_request(session, "session/new", std::move(params), NewSessionRequest{}); !sent) return sent;
    session.busy = true;
    return {};
}

bool is_file_safe_session_id(std::string_view id) {
    if (id.empty()) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::optional<std::string> kiro_session_file_in(const std::string& kiro_home, const std::string& id) {
    // The id is checked before it becomes part of a path, so it can name no other folder.
    if (!is_file_safe_session_id(id) || kiro_home.empty()) return std::nullopt;
    const std::filesystem::path path = std::filesystem::path(kiro_home) / "sessions" / "cli" / (id + ".json");
    if (!existing_regular_file(path)) return std::nullopt;
    return path_text(path);
}

std::optional<std::string> kiro_session_file_path(const AcpSession& session, const std::string& id) {
    if (session.flavour != AcpFlavour::Kiro || !session.kiro_home) return std::nullopt;
    return kiro_session_file_in(*session.kiro_home, id);
}

std::expected<void, std::string> load_acp_session(AcpSession& session, const std::string& id,
                                                  const std::optional<std::string>& caller_file) {
    session.fresh_session = false;
    if (!session.lost_turn_notice.empty()) return std::unexpected(session.lost_turn_notice);
    if (!session.load_session_supported)
        return std::unexpected(std::string("This provider does not support saved session loading"));
    if (!session.initialized || session.busy || session.session_id || is_blank(id))
        return std::unexpected(std::string("Conversation is not ready for session loading"));
    json params = {{"cwd", session.project_folder}, {"mcpServers", acp_mcp_servers(session)}, {"sessionId", id}};
    if (session.flavour == AcpFlavour::Kiro) {
        std::optional<std::string> file = caller_file ? caller_file : kiro_session_file_path(session, id);
        if (file) {
            std::filesystem::path path(*file);
            path.replace_extension("json");
            if (!existing_regular_file(path))
                return std::unexpected(
                    std::string("The original Kiro session file is unavailable. No new conversation was created."));
            params["_meta"] = {{"_kiro.dev/session_file", path_text(path)}};
        }
    }
    session.session_id = id;
    if (auto sent = send_acp_request(session, "session/load", std::move(params), LoadSessionRequest{}); !sent) {
        session.session_id.reset();
        return sent;
    }
    session.busy = true;
    return {};
}

std::expected<std::uint64_t, std::string> start_acp_prompt(AcpSession& session, const std::string& text,
                                                           bool from_manager, std::optional<std::uint64_t> request_key) {
    // A turn-end update frees `busy` before the prompt's answer: the next prompt still
    // waits for that answer, so two prompts never overlap.
    if (!session.initialized || session.busy || !pending_prompt_ids(session).empty())
        return std::unexpected(std::string("Wait for the active turn to finish"));
    if (!session.lost_turn_notice.empty()) return std::unexpected(session.lost_turn_notice);
    if (text.size() > kPromptLimit || is_blank(text)) return std::unexpected(std::string("Enter a prompt up to 64 KiB"));
    if (!session.session_id) return std::unexpected(std::string("Create the conversation first"));
    const std::uint64_t turn_ref = session.next_turn_ref == 0 ? 1 : session.next_turn_ref;
    session.next_turn_ref = turn_ref == UINT64_MAX ? UINT64_MAX : turn_ref + 1;
    session.fresh_session = false;
    json params = {{"prompt", json::array({{{"text", text}, {"type", "text"}}})}, {"sessionId", *session.session_id}};
    if (auto sent = send_acp_request(session, "session/prompt", std::move(params),
                                     PromptRequest{request_key, turn_ref, from_manager});
        !sent)
        return std::unexpected(sent.error());
    session.active_turn = ActiveTurn{request_key, turn_ref, from_manager, std::nullopt};
    if (session.clock) session.active_turn->sent_at = session.clock->now();
    session.turn_start_reported = false;
    session.reply_overflowed = false;
    session.reply_text.clear();
    record_acp_message(session, "You", text, std::nullopt);
    session.busy = true;
    session.tool_calls.clear();
    return turn_ref;
}

std::expected<void, std::string> send_acp_prompt(AcpSession& session, const std::string& text) {
    auto started = start_acp_prompt(session, text, false, std::nullopt);
    if (!started) return std::unexpected(started.error());
    return {};
}

std::expected<void, std::string> cancel_acp_turn(AcpSession& session) {
    if (!session.session_id) return std::unexpected(std::string("No active session"));
    json cancel = {{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", *session.session_id}}}};
    if (auto written = write_acp_message(session, cancel); !written) return written;
    while (!session.pending_permissions.empty()) {
        PendingPermission open = std::move(session.pending_permissions.front());
        session.pending_permissions.pop_front();
        (void)write_acp_message(session, answer_frame(open.request_id, {{"outcome", "cancelled"}}));
    }
    return {};
}

std::expected<void, std::string> answer_acp_permission(AcpSession& session, const json& request_id,
                                                       const std::string& option_id) {
    auto open = std::find_if(session.pending_permissions.begin(), session.pending_permissions.end(),
                             [&](const PendingPermission& p) { return p.request_id == request_id; });
    if (open == session.pending_permissions.end())
        return std::unexpected(std::string("Permission request is no longer pending"));
    auto option = std::find_if(open->options.begin(), open->options.end(),
                               [&](const PermissionOption& o) { return o.option_id == option_id; });
    if (option == open->options.end())
        return std::unexpected(std::string("Permission option is not valid for this request"));
    if (auto written =
            write_acp_message(session, answer_frame(request_id, {{"optionId", option_id}, {"outcome", "selected"}}));
        !written)
        return written;
    const bool allowed = option->kind.size() > 4 && option->kind.starts_with("allow");
    push_turn_event(session, PermissionAnsweredEvent{request_id.dump(-1, ' ', false, json::error_handler_t::replace),
                                                     allowed});
    session.pending_permissions.erase(open);
    return {};
}

std::string acp_permission_binding(const AcpSession& session, const json& request_id) {
    json open = nullptr;
    for (const auto& p : session.pending_permissions) {
        if (p.request_id != request_id) continue;
        json options = json::array();
        for (const auto& o : p.options) options.push_back(json::array({o.option_id, o.name, o.kind}));
        open = json::array({p.title, std::move(options)});
        break;
    }
    json bound = json::array({session.session_id ? json(*session.session_id) : json(nullptr),
                              session.active_turn ? json(session.active_turn->turn_ref) : json(nullptr), request_id,
                              std::move(open)});
    return kestrane::json::sha256_hex(bound.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::expected<void, std::string> set_kiro_effort(AcpSession& session, const std::optional<std::string>& level) {
    if (session.flavour != AcpFlavour::Kiro)
        return std::unexpected(std::string("This provider does not expose Kiro's effort command"));
    if (!session.session_id) return std::unexpected(std::string("Wait for the provider session"));
    if (session.busy || !session.pending_settings.empty())
        return std::unexpected(std::string("Wait for the current turn or setting change before changing effort"));
    json params = {{"command", "effort"}, {"partial", ""}, {"sessionId", *session.session_id}};
    if (auto sent = send_acp_request(session, "_kiro.dev/commands/options", std::move(params),
                                     EffortOptionsRequest{*session.session_id, level});
        !sent)
        return sent;
    session.pending_settings["effort"] = level;
    session.setting_error.clear();
    return {};
}

}  // namespace kestrane::acp
