/*
 * Looks up the CLIs on a detached thread and hands the list to the polling thread through a shared
 * channel. start() creates the channel and poll() drops it once it has seen a list or a close, so
 * a non-null channel_ is what marks a worker as pending. The thread holds its own reference to the
 * channel and its own profile, so it never touches the ProviderDiscovery object and may outlive
 * it.
 */
#include "providers/discovery_worker.h"

#include <thread>

namespace kestrane::providers {

InstallationList discover_provider_installations(const ProviderProfile& profile) {
    InstallationList list;
    for (ProviderCli cli : kProviderClis) list.emplace_back(cli, locate_provider_cli(cli, profile));
    return list;
}

void run_provider_discovery(std::shared_ptr<InstallationChannel> channel, ProviderProfile profile) {
    // Closing on every way out tells the window that no list is coming.
    struct CloseOnExit {
        InstallationChannel& c;
        ~CloseOnExit() { c.close(); }
    } guard{*channel};
    channel->send(discover_provider_installations(profile));
}

ProviderDiscovery::ProviderDiscovery(std::function<ProviderProfile()> profile_source)
    : profile_source_(std::move(profile_source)) {}

ProviderDiscovery::~ProviderDiscovery() {
    // The worker is not joined, so destruction does not wait for a lookup still in progress.
    if (channel_) channel_->close();
}

bool ProviderDiscovery::start() {
    if (channel_) return false;
    channel_ = InstallationChannel::create();
    std::thread(run_provider_discovery, channel_, profile_source_()).detach();
    return true;
}

ProviderDiscovery::Poll ProviderDiscovery::poll() {
    if (!channel_) return Poll::Idle;
    if (auto list = channel_->try_recv()) {
        installations_ = std::move(*list);
        channel_.reset();
        return Poll::Delivered;
    }
    if (channel_->is_closed()) {
        // Closed and drained: recheck once, the list may have landed just before the close.
        if (auto list = channel_->try_recv()) {
            installations_ = std::move(*list);
            channel_.reset();
            return Poll::Delivered;
        }
        // The list from an earlier delivery stays in place, and dropping the channel lets start()
        // launch a new worker.
        channel_.reset();
        return Poll::Disconnected;
    }
    return Poll::Pending;
}

nlohmann::json project_provider_installations(const InstallationList& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [cli, cmd] : list) {
        nlohmann::json entry = nlohmann::json::object();
        entry["name"] = std::string(display_name(cli));
        entry["available"] = cmd.has_value();
        entry["executable"] = cmd ? nlohmann::json(cmd->executable) : nlohmann::json(nullptr);
        // Null means not found, while a CLI found without leading arguments gives an empty array.
        entry["args"] = cmd ? nlohmann::json(cmd->args) : nlohmann::json(nullptr);
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace kestrane::providers
