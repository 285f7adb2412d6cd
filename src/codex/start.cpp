#include "codex/start.h"

#include <filesystem>
#include <string_view>

#include "codex/resume_import.h"
#include "providers/accounts.h"
#include "text/white_space.h"

namespace kestrane::codex {

namespace {

nlohmann::json initialize_params() {
    return {{"capabilities", {{"experimentalApi", true}}},
            {"clientInfo", {{"name", "vantorell_kestrane"}, {"title", "Vantorell Kestrane"}, {"version", "0.1.0"}}}};
}

// Sets the command's Codex login store to memory only. A store setting it carries already
// is replaced, so that Codex reads one: an API-key account's "ephemeral" stays as it is,
// and any other is overridden, since what Codex keeps now is the key it is logged in with.
void keep_login_in_memory(LaunchCommand& command) {
    constexpr std::string_view kSetting = "cli_auth_credentials_store=";
    bool set = false;
    for (std::size_t i = 0; i + 1 < command.args.size(); ++i)
        if ((command.args[i] == "-c" || command.args[i] == "--config") && command.args[i + 1].starts_with(kSetting)) {
            command.args[i + 1] = std::string(providers::kCodexKeyStore);
            set = true;
        }
    if (!set) command.args.insert(command.args.end(), {"-c", std::string(providers::kCodexKeyStore)});
}

bool can_open_thread(const CodexSession& session) {
    return session.ready && session.environment_ready && !session.request_in_flight &&
           !session.thread_id && !session.exited;
}

}  // namespace

CodexSessionOptions codex_profile_options(const store::CandidateProfile* candidate, CodexSessionOptions options) {
    if (!options.provider_environment) {
        options.provider_environment = [candidate](const EnvPairs& pairs) {
            return providers::candidate_provider_pairs(candidate, pairs);
        };
    }
    if (!options.launcher) {
        options.launcher = [in_candidate = candidate != nullptr](const LaunchCommand& command, const std::string& folder,
                                                                 const EnvPairs& env) {
            return launch_codex_process(command, folder, env, in_candidate);
        };
    }
    return options;
}

std::expected<CodexSession, std::string> initialize_codex_session(
    const LaunchCommand& command, const std::string& project_folder, const EnvPairs& account_pairs,
    const CodexSessionOptions& options) {
    const CodexSessionOptions defaults = codex_profile_options(store::profile::active(), options);
    auto adjusted = defaults.provider_environment(account_pairs);
    if (!adjusted) return std::unexpected(adjusted.error());
    const EnvPairs env = std::move(*adjusted);
    // The key Codex is logged in with, an account's or the installation card's: it goes
    // through account/login/start only (launch_codex_process sets no OPENAI_API_KEY on the
    // child), since the CLI copies its whole environment into a shell snapshot in its home
    // at each thread start, and the agent's commands start from that snapshot.
    std::optional<std::string> login_key;
    for (const auto& [name, value] : env)
        if (name == "OPENAI_API_KEY") login_key = value;
    // Codex keeps a login it is given in its home (auth.json) unless told otherwise, and
    // that home may hold the user's own login: without an account it is the user's home,
    // or under a candidate profile the profile's default home. So a Codex logged in with a
    // key keeps that login in memory only, whatever the pairs say of its account.
    LaunchCommand launched = command;
    if (login_key) keep_login_in_memory(launched);
    auto process = defaults.launcher(launched, project_folder, env);
    if (!process) return std::unexpected(process.error());

    CodexSession session;
    session.process = std::move(*process);
    session.clock = options.clock ? options.clock : &platform::process_clock();
    session.start_instant = session.clock->now();
    session.agent_tools = options.agent_tools;
    session.store_profile = options.store_profile;
    // Projects inside a WSL distribution do not exist on this platform: every folder is local.
    session.codex_cwd = project_folder;
    session.label = "Local \u00b7 linux";
    for (const auto& pair : env)
        if (pair.first == "VANTORELL_ISOLATED_ACCOUNT" || pair.first == "CODEX_HOME")
            session.wsl_account_variables.push_back(pair);
    for (const auto& [name, value] : env)
        if ((name.find("KEY") != std::string::npos || name.find("TOKEN") != std::string::npos) && !value.empty())
            session.redaction_list.push_back(value);
    session.login_api_key = std::move(login_key);

    auto sent = send_codex_request(session, "initialize", initialize_params());
    if (!sent) return std::unexpected(sent.error());  // dropping the session ends the child
    return session;
}

std::expected<CodexSession, std::string> initialize_codex_session_without_account(
    const LaunchCommand& command, const std::string& project_folder, const CodexSessionOptions& options) {
    return initialize_codex_session(command, project_folder, {}, options);
}

void merge_agent_tools(CodexSession& session) {
    if (!session.agent_tools) return;
    for (auto& definition : session.agent_tools()) {
        auto name_of = [](const nlohmann::json& tool) {
            return tool.is_object() && tool.contains("name") ? tool["name"] : nlohmann::json();
        };
        auto name = name_of(definition);
        std::erase_if(session.dynamic_tools, [&](const nlohmann::json& tool) { return name_of(tool) == name; });
        session.dynamic_tools.push_back(std::move(definition));
    }
}

std::expected<void, std::string> start_codex_thread(CodexSession& session, const std::string& model,
                                                     bool edits_allowed) {
    session.model = model;
    if (session.expected_resume_thread_id)
        return std::unexpected(
            "This agent is restoring a saved conversation. Retry resume; creating a replacement would lose its context.");
    if (!can_open_thread(session)) return std::unexpected("Conversation is not ready for thread creation");
    if (!session.lost_turn_notice.empty()) return std::unexpected(session.lost_turn_notice);
    merge_agent_tools(session);
    nlohmann::json params = {{"approvalPolicy", "on-request"},
                             {"cwd", session.codex_cwd},
                             {"sandbox", edits_allowed ? "workspace-write" : "read-only"}};
    if (!session.dynamic_tools.empty()) params["dynamicTools"] = session.dynamic_tools;
    if (!text::trim_ascii(model).empty()) params["model"] = model;
    auto sent = send_codex_request(session, "thread/start", std::move(params));
    if (!sent) return sent;
    session.thread_edits_allowed = session.edits_allowed = edits_allowed;
    session.request_in_flight = true;
    return {};
}

std::expected<void, std::string> check_codex_resume(CodexSession& session, const std::string& thread_id) {
    if (session.expected_resume_thread_id && *session.expected_resume_thread_id != thread_id)
        return std::unexpected("Cannot replace the original conversation during resume.");
    session.expected_resume_thread_id = thread_id;
    if (!can_open_thread(session)) return std::unexpected("Not ready to resume");
    if (!session.lost_turn_notice.empty()) return std::unexpected(session.lost_turn_notice);
    return {};
}

std::expected<void, std::string> send_codex_resume(CodexSession& session, const std::string& thread_id,
                                                    bool edits_allowed, const std::optional<std::string>& path) {
    if (auto checked = check_codex_resume(session, thread_id); !checked) return checked;
    merge_agent_tools(session);
    nlohmann::json params = {{"approvalPolicy", "on-request"},
                             {"cwd", session.codex_cwd},
                             {"dynamicTools", nlohmann::json::array()},
                             {"sandbox", edits_allowed ? "workspace-write" : "read-only"},
                             {"threadId", thread_id}};
    for (const auto& tool : session.dynamic_tools) params["dynamicTools"].push_back(tool);
    if (path) params["path"] = *path;
    auto sent = send_codex_request(session, "thread/resume", std::move(params));
    if (!sent) return sent;
    session.thread_edits_allowed = session.edits_allowed = edits_allowed;
    session.request_in_flight = true;
    return {};
}

std::expected<void, std::string> resume_codex_thread(CodexSession& session, const std::string& thread_id,
                                                      bool edits_allowed,
                                                      const std::optional<std::string>& saved_path) {
    if (auto checked = check_codex_resume(session, thread_id); !checked) return checked;
    std::optional<std::string> path;
    if (auto request = rollout_import_request(session, thread_id, saved_path)) {
        auto imported = run_rollout_import(*request);
        if (!imported) return std::unexpected(imported.error());
        path = std::move(*imported);
    }
    return send_codex_resume(session, thread_id, edits_allowed, path);
}

}  // namespace kestrane::codex
