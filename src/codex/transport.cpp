#include "codex/transport.h"

#include <filesystem>

#include "platform/dirs.h"

namespace kestrane::codex {

namespace {

class ProviderProcessTransport final : public CodexTransport {
public:
    explicit ProviderProcessTransport(std::unique_ptr<providers::ProviderProcess> process)
        : process_(std::move(process)) {}

    std::expected<void, std::string> write(const nlohmann::json& message) override {
        return process_->write_request(message);
    }

    FramePoll poll() override {
        if (auto read = process_->try_recv_frame()) return std::move(*read);
        const auto& frames = process_->frames();
        if (frames->is_closed() && frames->size() == 0) return FramesDisconnected{};
        return FramesEmpty{};
    }

    std::optional<bool> child_ended() override { return process_->poll_exited(); }

    void terminate() override { process_->stop(); }

    std::string stderr_tail() override { return process_->stderr_tail(); }

private:
    std::unique_ptr<providers::ProviderProcess> process_;
};

}  // namespace

std::unique_ptr<CodexTransport> provider_process_transport(std::unique_ptr<providers::ProviderProcess> process) {
    return std::make_unique<ProviderProcessTransport>(std::move(process));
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
    request.pairs = env;
    providers::ProviderLaunch launch;
    launch.command = command;
    launch.args = {"app-server", "--stdio"};
    launch.cwd = project_folder;
    launch.env = providers::build_child_environment(request);
    launch.account_pairs = env;
    auto process = providers::ProviderProcess::launch(std::move(launch));
    if (!process) return std::unexpected(process.error());
    return provider_process_transport(std::move(*process));
}

}  // namespace kestrane::codex
