#include "codex/transport.h"

#include <filesystem>

#include "platform/dirs.h"

namespace kestrane::codex {

std::unique_ptr<CodexTransport> provider_process_transport(std::unique_ptr<providers::ProviderProcess> process) {
    return providers::provider_process_transport(std::move(process));
}

std::expected<std::unique_ptr<CodexTransport>, std::string> launch_codex_process(
    const LaunchCommand& command, const std::string& project_folder, const EnvPairs& env, bool candidate_profile) {
    std::error_code ec;
    if (project_folder.empty() || !std::filesystem::is_directory(project_folder, ec))
        return std::unexpected("Project folder does not exist");
    providers::ChildEnvironmentRequest request;
    request.base = platform::current_environment();
    request.candidate_profile = candidate_profile;
    request.launcher = providers::Launcher::Codex;
    // The login key is the session's to send (account/login/start), never the child's
    // environment's: the CLI would copy it into the shell snapshots of its home, where
    // every command of the agent reads it. It stays among the secrets its output is
    // masked for.
    request.pairs = env;
    std::erase_if(request.pairs, [](const auto& pair) { return pair.first == "OPENAI_API_KEY"; });
    providers::ProviderLaunch launch;
    launch.command = command;
    launch.args = {"app-server", "--stdio"};
    launch.cwd = project_folder;
    launch.env = providers::build_child_environment(request);
    launch.account_pairs = env;
    auto process = providers::ProviderProcess::launch(std::move(launch));
    if (!process) return std::unexpected(process.error());
    return providers::provider_process_transport(std::move(*process));
}

}  // namespace kestrane::codex
