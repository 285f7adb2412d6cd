// The requests with which the program drives an ACP session: the initialize handshake,
// creating a session, loading a saved one (with Kiro's session file), a prompt, a
// cancellation, the answer to a permission request and Kiro's effort command. Each
// operation checks the session's state first and refuses with a fixed text, changing
// nothing; otherwise it builds the params and hands the request to the request channel
// (session.h). The answers are settled by the dispatcher (dispatch.h).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "acp/session.h"

namespace kestrane::acp {

// {"clientCapabilities": no file system, no terminal; "clientInfo"; "protocolVersion": 1}.
json initialize_params();

// session/new. Error: the lost-turn notice, "Conversation is not ready for session
// creation", or the send error.
std::expected<void, std::string> create_acp_session(AcpSession& session);

// session/load of `id`; for Kiro with its session file in "_meta" (the caller's file,
// else the one under the Kiro home). The session has the id at once; a refused or failed
// load takes it away again.
std::expected<void, std::string> load_acp_session(AcpSession& session, const std::string& id,
                                                  const std::optional<std::string>& caller_file = {});

// The Kiro homes of this profile from which a session file may be loaded: the session's
// own, the default one, and any "kiro-<id>" account home in the accounts folder (an
// account switch loads the previous account's file).
struct KiroSessionHomes {
    std::optional<std::string> session_home;
    std::optional<std::string> default_home;
    std::optional<std::string> accounts_folder;
};
KiroSessionHomes kiro_session_homes(const AcpSession& session);

// The canonical text of file when it is a Kiro session file this profile may load: an
// absolute, lexically normal path of a regular file named "[A-Za-z0-9-]+.json" in
// "sessions/cli" of one of homes, with no link from the home down. None otherwise.
std::optional<std::string> owned_kiro_session_file(const KiroSessionHomes& homes, const std::string& file);

// The existing Kiro session file of `id` ("{kiro_home}/sessions/cli/{id}.json"), or
// none. The id must be 1.. ASCII letters, digits and "-" before any path is built.
std::optional<std::string> kiro_session_file_path(const AcpSession& session, const std::string& id);
// The same from a Kiro home folder directly (the saved-agent bookkeeping uses it); the
// file must still be owned_kiro_session_file of homes.
std::optional<std::string> kiro_session_file_in(const std::string& kiro_home, const std::string& id,
                                                const KiroSessionHomes& homes);
// Whether id may be part of a file name (ASCII letters, digits, "-"; not empty).
bool is_file_safe_session_id(std::string_view id);

// session/prompt; returns the turn reference. Errors: "Wait for the active turn to
// finish", the lost-turn notice, "Enter a prompt up to 64 KiB", "Create the conversation
// first", or the send error.
std::expected<std::uint64_t, std::string> start_acp_prompt(AcpSession& session, const std::string& text,
                                                           bool from_manager,
                                                           std::optional<std::uint64_t> request_key = {});
// A user's prompt: no request key, not from the manager.
std::expected<void, std::string> send_acp_prompt(AcpSession& session, const std::string& text);

// session/cancel, then every open permission request answered "cancelled". Error: "No
// active session", or the notification's write error.
std::expected<void, std::string> cancel_acp_turn(AcpSession& session);

// Answers an open permission request with one of its options. Errors: "Permission
// request is no longer pending", "Permission option is not valid for this request", or
// the write error (the request then stays open).
std::expected<void, std::string> answer_acp_permission(AcpSession& session, const json& request_id,
                                                       const std::string& option_id);

// SHA-256 (64 lower-case hex digits) of [session id, turn, request id, the open request's
// title and options]: any change of them gives another binding.
std::string acp_permission_binding(const AcpSession& session, const json& request_id);

// Kiro's effort command: asks for the levels and, with a level, sets it when offered.
std::expected<void, std::string> set_kiro_effort(AcpSession& session, const std::optional<std::string>& level);

}  // namespace kestrane::acp
