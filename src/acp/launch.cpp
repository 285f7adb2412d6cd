/*
 * Starts one agent process for a conversation and takes it down again. launch_acp_agent settles
 * the environment pairs, checks the folder, starts the child through the given launcher or the
 * built-in one, fills an AcpSession and sends initialize as its first request. From then on the
 * session owns the process, and its secret_values decide what acp_stderr_tail masks. Stopping
 * keeps an order: the process ends, a running turn is reported as cancelled, and then the pending
 * settings and abandoned prompts are dropped.
 */
#include "acp/launch.h"

#include <filesystem>

#include "acp/requests.h"
#include "providers/provider_process.h"
#include "text/utf8.h"

namespace kestrane::acp {

namespace {

// The result points into pairs, so it is valid only while pairs lives unchanged. The first of two
// equal names wins, and a name with an empty value is still found.
const std::string* pair_value(const EnvPairs& pairs, std::string_view name) {
    for (const auto& [key, value] : pairs)
        if (key == name) return &value;
    return nullptr;
}

std::expected<std::unique_ptr<providers::ProviderTransport>, std::string> launch_child(const AcpChildLaunch& child) {
    providers::ProviderLaunch launch;
    launch.command = child.command;
    launch.args = child.args;
    launch.cwd = child.folder;
    launch.env = child.env;
    launch.account_pairs = child.pairs;
    launch.redaction_marker = "[REDACTED]";
    auto process = providers::ProviderProcess::launch(std::move(launch));
    if (!process) return std::unexpected(process.error());
    return providers::provider_process_transport(std::move(*process));
}

// The account's own pair wins over the profile's KIRO_HOME, and HOME comes last: /home/u gives
// /home/u/.kiro. An empty KIRO_HOME is returned as it stands, and the session file lookups then
// refuse it, while an empty HOME counts as absent.
std::optional<std::string> kiro_home_of(const EnvPairs& own_pairs, const providers::ProviderProfile& profile) {
    if (const auto* home = pair_value(own_pairs, "KIRO_HOME")) return *home;
    if (auto home = profile.env("KIRO_HOME")) return *home;
    // The user's own folder holds ".kiro" (Windows keeps it under USERPROFILE).
    if (auto home = profile.env("HOME"); home && !home->empty())
        return (std::filesystem::path(*home) / ".kiro").string();
    return std::nullopt;
}

// All three values are needed or there is no bridge at all.
std::optional<ToolBridgeEndpoint> tool_bridge_of(const EnvPairs& own_pairs) {
    const auto* exe = pair_value(own_pairs, "VANTORELL_KESTRANE_EXE");
    const auto* endpoint = pair_value(own_pairs, "VANTORELL_KESTRANE_ENDPOINT");
    const auto* token = pair_value(own_pairs, "VANTORELL_KESTRANE_TOKEN");
    if (!exe || !endpoint || !token) return std::nullopt;
    // An MCP server entry is JSON text, which cannot carry a path that is not UTF-8; such an
    // agent reaches the tools only through --kestrane-tool, whose shell sees the raw bytes.
    if (!text::valid_utf8(*exe)) return std::nullopt;
    return ToolBridgeEndpoint{*exe, *endpoint, *token};
}

}  // namespace

std::vector<std::string> collect_secret_values(const EnvPairs& pairs) {
    std::vector<std::string> out;
    for (const auto& [name, value] : pairs) {
        // An empty string occurs at every position of a text, so it cannot serve as a pattern to
        // mask.
        if (value.empty() || !text::valid_utf8(value)) continue;
        if (providers::Redactor::is_secret_name(name)) out.push_back(value);
    }
    return out;
}

std::expected<AcpSession, std::string> launch_acp_agent(const LaunchCommand& command,
                                                        const std::string& project_folder, AcpFlavour flavour,
                                                        const EnvPairs& pairs, const AcpLaunchOptions& options) {
    const providers::ProviderProfile profile = options.profile ? *options.profile : providers::current_provider_profile();
    auto final_pairs = providers::candidate_provider_pairs(profile.candidate, pairs);
    if (!final_pairs) return std::unexpected(final_pairs.error());
    std::error_code ec;
    // With the error code overload a path that cannot be examined counts as no directory instead
    // of throwing.
    if (project_folder.empty() || !std::filesystem::is_directory(project_folder, ec))
        return std::unexpected(std::string("Project folder does not exist"));

    AcpChildLaunch child;
    child.command = command;
    child.args = {"acp"};
    child.folder = project_folder;
    child.env = providers::build_child_environment(
        {profile.environment, profile.candidate != nullptr, providers::Launcher::Acp, {}, *final_pairs});
    child.pairs = *final_pairs;
    // Once this succeeds a child exists, so a failure further down has to give up its owner as
    // well.
    auto process = options.launcher ? options.launcher(child) : launch_child(child);
    if (!process) return std::unexpected(process.error());

    AcpSession session;
    session.process = std::move(*process);
    session.secret_values = collect_secret_values(*final_pairs);
    session.clock = options.clock ? options.clock : &platform::process_clock();
    session.started_at = session.clock->now();
    session.project_folder = project_folder;
    // The two homes may differ: an account pair of /a/kiro-3 sets the first, while the second is
    // looked up without the account's pairs and finds the profile's own home.
    // owned_kiro_session_file accepts files from both.
    session.kiro_home = kiro_home_of(pairs, profile);
    session.default_kiro_home = kiro_home_of({}, profile);
    if (profile.dirs) session.kiro_accounts_folder = (profile.dirs->local_data / "accounts").string();
    session.tool_bridge = tool_bridge_of(pairs);
    session.flavour = flavour;
    // Sent last, when the clock, the secrets and the homes are already in the session.
    auto sent = send_acp_request(session, "initialize", initialize_params(), InitializeRequest{});
    if (!sent) return std::unexpected(sent.error());  // dropping the session ends the agent
    return session;
}

std::string acp_stderr_tail(const AcpSession& session) {
    if (!session.process) return {};
    return mask_secrets(session.secret_values, session.process->stderr_tail());
}

// Without a bridge the result is an empty array rather than null, so the session requests carry
// mcpServers either way. Each env entry is an object with a name and a value, not a plain map.
json acp_mcp_servers(const AcpSession& session) {
    json servers = json::array();
    if (!session.tool_bridge) return servers;
    const auto& bridge = *session.tool_bridge;
    servers.push_back({{"args", json::array({"--mcp-server"})},
                       {"command", bridge.executable},
                       {"env",
                        json::array({{{"name", "VANTORELL_KESTRANE_ENDPOINT"}, {"value", bridge.endpoint}},
                                     {{"name", "VANTORELL_KESTRANE_TOKEN"}, {"value", bridge.token}}})},
                       {"name", "kestrane"}});
    return servers;
}

// The process object is kept after the stop, so acp_stderr_tail can still ask it for the last
// error output.
void stop_provider_process(AcpSession& session) {
    // Closing the job kills the whole group and reaps the leader; a second stop only
    // closes the (empty) job again.
    if (session.process) session.process->terminate();
    session.exited = true;
}

void cancel_pending_settings(AcpSession& session) {
    // With nothing pending, an earlier setting_error stays readable.
    if (const std::size_t n = session.pending_settings.size(); n > 0)
        session.setting_error = std::to_string(n) +
                                " pending provider setting request(s) were cancelled because the session stopped";
    session.pending_settings.clear();
    session.provider_notice.reset();
    session.reported_effort.reset();
    session.initialized = false;
    session.busy = false;
}

// A second call finds no active turn, so the cancelled turn is reported once.
void stop_acp_session(AcpSession& session) {
    stop_provider_process(session);
    // A turn that was running can no longer be answered: its end is reported now, so the
    // console and a waiting delivery do not wait for it forever.
    if (session.active_turn) {
        // Copied because the calls below receive the session itself while the turn's values are
        // still needed.
        const ActiveTurn turn = *session.active_turn;
        report_turn_start(session);
        push_acp_event(session, TurnFinishedEvent{turn.from_manager, AcpTurnOutcome::Cancelled, std::nullopt, turn.request_key},
                       turn.turn_ref);
        session.active_turn.reset();
        session.turn_start_reported = false;
        session.reply_text.clear();
        session.reply_overflowed = false;
        // The answer to this prompt can no longer arrive, and an entry left here would still count
        // as a prompt in flight.
        std::erase_if(session.pending_requests, [](const auto& entry) {
            return std::holds_alternative<PromptRequest>(entry.second);
        });
    }
    cancel_pending_settings(session);
    session.lost_turn_notice.clear();
    std::erase_if(session.pending_requests,
                  [](const auto& entry) { return std::holds_alternative<AbandonedPromptRequest>(entry.second); });
}

}  // namespace kestrane::acp
