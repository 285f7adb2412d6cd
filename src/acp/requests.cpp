/*
 * Builds the requests and answers that go to the agent and checks first whether the session may
 * send them. The usual course is initialize, then create_acp_session or load_acp_session, then
 * prompts, with initialized, busy, session_id and lost_turn_notice as the main gates. busy and the
 * records of a turn or setting are set only after a successful write, so a failed send does not
 * block the next try. For Kiro, a load names a session file only after owned_kiro_session_file has
 * accepted it. The permission functions work on the queue that handle_permission_request fills.
 */
#include "acp/requests.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "acp/launch.h"
#include "json/content.h"
#include "json/digest.h"
#include "json/text_writer.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace kestrane::acp {

namespace {

// The protocol nests the word twice: an outcome of {"outcome": "cancelled"} becomes {"result":
// {"outcome": {"outcome": "cancelled"}}}.
json answer_frame(const json& id, json outcome) {
    return json{{"id", id}, {"jsonrpc", "2.0"}, {"result", {{"outcome", std::move(outcome)}}}};
}

// Bytes that are not UTF-8 are replaced, because the path ends up in JSON text and a default dump
// throws on them.
std::string path_text(const std::filesystem::path& path) { return text::decode_utf8_lossy(path.string()); }

}  // namespace

// Declares no file or terminal support, in line with the dispatcher, which refuses such requests
// from the agent. The protocol version has to stay in step with the one the dispatcher accepts.
json initialize_params() {
    return json{{"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}},
                {"clientInfo", {{"name", "vantorell_kestrane"}, {"title", "Vantorell Kestrane"}, {"version", "0.1.2"}}},
                {"protocolVersion", 1}};
}

std::expected<void, std::string> create_acp_session(AcpSession& session) {
    // Checked first so that the caller gets the specific notice rather than the general refusal
    // below.
    if (!session.lost_turn_notice.empty()) return std::unexpected(session.lost_turn_notice);
    if (!session.initialized || session.busy || session.session_id)
        return std::unexpected(std::string("Conversation is not ready for session creation"));
    json params = {{"cwd", session.project_folder}, {"mcpServers", acp_mcp_servers(session)}};
    if (auto sent = send_acp_request(session, "session/new", std::move(params), NewSessionRequest{}); !sent) return sent;
    // The session id is unknown until the answer arrives, so busy is what keeps a second create or
    // a load out in the meantime.
    session.busy = true;
    return {};
}

// Accepts ASCII letters, digits and hyphens, so "ab-1" passes while "../x" fails: a dot, slash,
// backslash or colon could change the path the id is put into. The explicit ranges do not depend
// on the locale.
bool is_file_safe_session_id(std::string_view id) {
    if (id.empty()) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

namespace {

namespace fs = std::filesystem;

// Whether name is "kiro-" and the decimal digits of an account id.
bool kiro_account_home_name(const std::string& name) {
    constexpr std::string_view prefix = "kiro-";
    // The length test refuses a bare "kiro-", for which all_of would be true over no digits.
    // "kiro-12" passes and "kiro-1a" does not.
    if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only b is resolved here, so a must already be canonical. A folder that is unset, empty or cannot
// be resolved equals nothing.
bool same_folder(const fs::path& a, const std::optional<std::string>& b) {
    if (!b || b->empty()) return false;
    std::error_code ec;
    const fs::path canonical = fs::canonical(*b, ec);
    return !ec && canonical == a;
}

}  // namespace

KiroSessionHomes kiro_session_homes(const AcpSession& session) {
    return {session.kiro_home, session.default_kiro_home, session.kiro_accounts_folder};
}

// Returns the resolved path of a session file, or nothing if any check fails. The checks run from
// the spelling of the path, through the types of its folders and the file, to the owner of the
// home. For the home /home/u/.kiro, the file /home/u/.kiro/sessions/cli/ab-1.json is accepted if
// it exists and the home is one of those in homes.
std::optional<std::string> owned_kiro_session_file(const KiroSessionHomes& homes, const std::string& file) {
    const fs::path path(file);
    // Only a plain absolute path: no "." or ".." and no doubled separators to hide behind.
    if (!path.is_absolute() || path.lexically_normal() != path) return std::nullopt;
    const std::string name = path.filename().string();
    // The 5 is the length of ".json". A file called just ".json" leaves an empty id, which is
    // refused.
    if (!name.ends_with(".json") || !is_file_safe_session_id(std::string_view(name).substr(0, name.size() - 5)))
        return std::nullopt;
    const fs::path cli = path.parent_path();
    const fs::path sessions = cli.parent_path();
    if (cli.filename() != "cli" || sessions.filename() != "sessions") return std::nullopt;
    // Below the home nothing may be a link, and the file must be a regular file.
    std::error_code ec;
    for (const fs::path& step : {sessions, cli}) {
        // symlink_status looks at the entry itself, so a link to a directory shows up as a link
        // and fails. status would follow it and report the target.
        if (fs::symlink_status(step, ec).type() != fs::file_type::directory || ec) return std::nullopt;
    }
    if (fs::symlink_status(path, ec).type() != fs::file_type::regular || ec) return std::nullopt;
    // The home itself may be reached through a link, so it is resolved before anything is compared
    // with it.
    const fs::path home = fs::canonical(sessions.parent_path(), ec);
    if (ec) return std::nullopt;
    const fs::path resolved = fs::canonical(path, ec);
    // The resolved file must sit exactly where the resolved home says it should, which ties the
    // file to the home whose owner is checked next.
    if (ec || resolved != home / "sessions" / "cli" / name) return std::nullopt;
    // The home is one this profile owns: the session's, the default, or an account's.
    bool owned = same_folder(home, homes.session_home) || same_folder(home, homes.default_home);
    // An account's home is recognised by its name and its parent together: with the accounts
    // folder /d/accounts, /d/accounts/kiro-12 is owned, but /d/other/kiro-12 is not.
    if (!owned && kiro_account_home_name(home.filename().string()))
        owned = same_folder(home.parent_path(), homes.accounts_folder);
    if (!owned) return std::nullopt;
    return path_text(resolved);
}

std::optional<std::string> kiro_session_file_in(const std::string& kiro_home, const std::string& id,
                                                const KiroSessionHomes& homes) {
    // The id is checked before it becomes part of a path, so it can name no other folder.
    if (!is_file_safe_session_id(id) || kiro_home.empty() || !fs::path(kiro_home).is_absolute())
        return std::nullopt;
    // A link in the home's own path is the user's; the check wants it resolved.
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist, so a missing home is no error
    // at this point; the check of the sessions folder then turns it down.
    const fs::path home = fs::weakly_canonical(fs::path(kiro_home), ec);
    if (ec) return std::nullopt;
    return owned_kiro_session_file(homes, (home / "sessions" / "cli" / (id + ".json")).string());
}

// Nothing is returned either when the file does not exist, since the ownership check wants a
// regular file.
std::optional<std::string> kiro_session_file_path(const AcpSession& session, const std::string& id) {
    if (session.flavour != AcpFlavour::Kiro || !session.kiro_home) return std::nullopt;
    return kiro_session_file_in(*session.kiro_home, id, kiro_session_homes(session));
}

std::expected<void, std::string> load_acp_session(AcpSession& session, const std::string& id,
                                                  const std::optional<std::string>& caller_file) {
    // Cleared before the checks, so even a refused load ends the fresh state.
    session.fresh_session = false;
    if (!session.lost_turn_notice.empty()) return std::unexpected(session.lost_turn_notice);
    if (!session.load_session_supported)
        return std::unexpected(std::string("This provider does not support saved session loading"));
    // Trimming only serves to detect a blank id; the id is sent exactly as given.
    if (!session.initialized || session.busy || session.session_id || text::trim_ascii(id).empty())
        return std::unexpected(std::string("Conversation is not ready for session loading"));
    json params = {{"cwd", session.project_folder}, {"mcpServers", acp_mcp_servers(session)}, {"sessionId", id}};
    if (session.flavour == AcpFlavour::Kiro) {
        // A file from the caller takes precedence and must pass the check below, or the load
        // fails. If the caller gives none and the lookup finds none, the load goes out with the id
        // alone.
        std::optional<std::string> file = caller_file ? caller_file : kiro_session_file_path(session, id);
        if (file) {
            std::filesystem::path path(*file);
            // The agent is given the .json file, so a caller's ab-1.jsonl becomes ab-1.json here.
            path.replace_extension("json");
            // The agent reads the file named here: only a session file of a Kiro home
            // this profile owns is ever named.
            auto owned = owned_kiro_session_file(kiro_session_homes(session), path.string());
            if (!owned)
                return std::unexpected(
                    std::string("The original Kiro session file is unavailable. No new conversation was created."));
            params["_meta"] = {{"_kiro.dev/session_file", *owned}};
        }
    }
    // Set before the answer, unlike in create_acp_session, because the id is already known and
    // metadata arriving during the load is matched against it. A failed write takes it back, so
    // the session can be tried again.
    session.session_id = id;
    if (auto sent = send_acp_request(session, "session/load", std::move(params), LoadSessionRequest{}); !sent) {
        session.session_id.reset();
        return sent;
    }
    session.busy = true;
    return {};
}

// Returns the reference of the new turn, which its pending request and active_turn both carry.
std::expected<std::uint64_t, std::string> start_acp_prompt(AcpSession& session, const std::string& text,
                                                           bool from_manager, std::optional<std::uint64_t> request_key) {
    // A turn-end update frees `busy` before the prompt's answer: the next prompt still
    // waits for that answer, so two prompts never overlap.
    if (!session.initialized || session.busy || !pending_prompt_ids(session).empty())
        return std::unexpected(std::string("Wait for the active turn to finish"));
    if (!session.lost_turn_notice.empty()) return std::unexpected(session.lost_turn_notice);
    // The limit counts bytes, not characters, so text outside ASCII reaches it sooner.
    if (text.size() > kPromptLimit || text::trim_ascii(text).empty()) return std::unexpected(std::string("Enter a prompt up to 64 KiB"));
    if (!session.session_id) return std::unexpected(std::string("Create the conversation first"));
    // Zero is not handed out as a reference: a counter of 0 gives turn 1 and moves on to 2. At the
    // largest value the counter stays put instead of wrapping round to 0.
    const std::uint64_t turn_ref = session.next_turn_ref == 0 ? 1 : session.next_turn_ref;
    session.next_turn_ref = turn_ref == UINT64_MAX ? UINT64_MAX : turn_ref + 1;
    session.fresh_session = false;
    json params = {{"prompt", json::array({{{"text", text}, {"type", "text"}}})}, {"sessionId", *session.session_id}};
    // If the write fails the reference is used up, but no turn is active and the prompt is not
    // recorded.
    if (auto sent = send_acp_request(session, "session/prompt", std::move(params),
                                     PromptRequest{request_key, turn_ref, from_manager});
        !sent)
        return std::unexpected(sent.error());
    session.active_turn = ActiveTurn{request_key, turn_ref, from_manager};
    // From here on, what the previous turn left behind is cleared, so its reply text, overflow
    // mark and tool calls do not show up in this one.
    session.turn_start_reported = false;
    session.reply_overflowed = false;
    session.reply_text.clear();
    record_acp_message(session, "You", text, std::nullopt);
    session.busy = true;
    session.tool_calls.clear();
    return turn_ref;
}

// For callers that need no turn reference: the turn has no request key and is not marked as the
// manager's.
std::expected<void, std::string> send_acp_prompt(AcpSession& session, const std::string& text) {
    auto started = start_acp_prompt(session, text, false, std::nullopt);
    if (!started) return std::unexpected(started.error());
    return {};
}

// Only asks the agent to stop. The message has no id, so no answer to it will come, and
// active_turn and busy stay as they are.
std::expected<void, std::string> cancel_acp_turn(AcpSession& session) {
    if (!session.session_id) return std::unexpected(std::string("No active session"));
    json cancel = {{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", *session.session_id}}}};
    if (auto written = write_acp_message(session, cancel); !written) return written;
    while (!session.pending_permissions.empty()) {
        // Taken out of the queue before the write, so the loop ends even if every write fails.
        PendingPermission open = std::move(session.pending_permissions.front());
        session.pending_permissions.pop_front();
        (void)write_acp_message(session, answer_frame(open.request_id, {{"outcome", "cancelled"}}));
    }
    return {};
}

std::expected<void, std::string> answer_acp_permission(AcpSession& session, const json& request_id,
                                                       const std::string& option_id) {
    // The ids are compared as JSON values, so the string "7" does not find a request whose id is
    // the number 7.
    auto open = std::find_if(session.pending_permissions.begin(), session.pending_permissions.end(),
                             [&](const PendingPermission& p) { return p.request_id == request_id; });
    if (open == session.pending_permissions.end())
        return std::unexpected(std::string("Permission request is no longer pending"));
    auto option = std::find_if(open->options.begin(), open->options.end(),
                               [&](const PermissionOption& o) { return o.option_id == option_id; });
    if (option == open->options.end())
        return std::unexpected(std::string("Permission option is not valid for this request"));
    // Written before the entry is removed, so after a failed write the request is still pending
    // and can be answered again.
    if (auto written =
            write_acp_message(session, answer_frame(request_id, {{"optionId", option_id}, {"outcome", "selected"}}));
        !written)
        return written;
    // Any kind that begins with "allow" counts, such as "allow_once"; "reject_once" and the
    // fallback "other" do not.
    const bool allowed = option->kind.size() > 4 && option->kind.starts_with("allow");
    push_turn_event(session, PermissionAnsweredEvent{request_id.dump(-1, ' ', false, json::error_handler_t::replace),
                                                     allowed});
    // open and option both refer into this entry, so it goes only after their last use.
    session.pending_permissions.erase(open);
    return {};
}

// Hashes what a decision on this request rests on: session, turn, request id, title and options. A
// change in any of them, or the request leaving the queue, gives a different digest. The order of
// the parts is fixed by this code, and reordering them would change the digest of an unchanged
// request.
std::string acp_permission_binding(const AcpSession& session, const json& request_id) {
    // Our own compact writer: the digest must not depend on another library's layout.
    std::string bound;
    kestrane::json::TextWriter w(bound, kestrane::json::Style::compact);
    bool first = true;
    w.begin_array();
    w.element(first);
    // An absent value is written as null to keep its place. With no session and no turn, a request
    // 7 that is not pending is hashed as [null,null,7,null].
    session.session_id ? w.string(*session.session_id) : w.null();
    w.element(first);
    session.active_turn ? w.u64(session.active_turn->turn_ref) : w.null();
    w.element(first);
    kestrane::json::write_value_tree(w, request_id);
    w.element(first);
    const auto open = std::find_if(session.pending_permissions.begin(), session.pending_permissions.end(),
                                   [&](const auto& p) { return p.request_id == request_id; });
    if (open == session.pending_permissions.end()) {
        w.null();
    } else {
        std::vector<std::array<std::string, 3>> options;
        // The options keep the order in which the agent listed them, so the same options in
        // another order give another digest.
        for (const auto& o : open->options) options.push_back({o.option_id, o.name, o.kind});
        bool first_part = true;
        w.begin_array();
        w.element(first_part);
        w.string(open->title);
        w.element(first_part);
        kestrane::json::write_string_triples_json(w, options);
        w.end_array(false);
    }
    w.end_array(false);
    return kestrane::json::sha256_hex(bound);
}

// Without a level this only asks for the list of levels. With one, the level travels in the
// request kind, and settle_effort_result compares it with the agent's list before applying it.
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
    // The key must be the one the settle functions erase. It is set only after the write, because
    // a failed one brings no answer to remove it and the entry would block later changes.
    session.pending_settings["effort"] = level;
    session.setting_error.clear();
    return {};
}

}  // namespace kestrane::acp
