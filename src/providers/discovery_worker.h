// The provider discovery worker: a short-lived thread that locates the five agent CLIs
// off the UI thread and hands the installation list back over a channel that the
// window drains once per frame. At most one worker is pending at a time.
//
// Use from App (UI thread only):
//   ProviderDiscovery discovery;          // in App's state
//   discovery.start();                    // at construction, on "Rescan this computer",
//                                         // and after an installation ends
//   switch (discovery.poll()) {           // once per frame
//     case ProviderDiscovery::Poll::Pending: request a repaint in 100 ms; break;
//     case ProviderDiscovery::Poll::Delivered: discovery.installations() is new; break;
//     case ProviderDiscovery::Poll::Disconnected: status = kDiscoveryDisconnected; break;
//     case ProviderDiscovery::Poll::Idle: break;
//   }
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/channel.h"
#include "providers/providers.h"

namespace kestrane::providers {

// One entry per CLI in ProviderCli order; an absent command means not found.
using InstallationList = std::vector<std::pair<ProviderCli, std::optional<Command>>>;
using InstallationChannel = platform::Channel<InstallationList>;

inline constexpr std::string_view kDiscoveryDisconnected = "Provider discovery worker disconnected";

// The five lookups, in order.
InstallationList discover_provider_installations(const ProviderProfile& profile);

// The worker's body: sends one list, then closes the channel. A receiver that has gone
// (closed channel) makes it discard the list.
void run_provider_discovery(std::shared_ptr<InstallationChannel> channel, ProviderProfile profile);

class ProviderDiscovery {
public:
    enum class Poll { Idle, Pending, Delivered, Disconnected };

    // profile_source is called on the UI thread at each start (cheap: it copies the
    // environment); the worker gets the copy.
    explicit ProviderDiscovery(std::function<ProviderProfile()> profile_source = current_provider_profile);
    ~ProviderDiscovery();
    ProviderDiscovery(const ProviderDiscovery&) = delete;
    ProviderDiscovery& operator=(const ProviderDiscovery&) = delete;

    // Starts a worker unless one is pending; true when one was started.
    bool start();
    bool pending() const { return channel_ != nullptr; }
    // One non-blocking look at the pending worker's channel.
    Poll poll();
    // The list last delivered; empty until the first delivery.
    const InstallationList& installations() const { return installations_; }

private:
    std::function<ProviderProfile()> profile_source_;
    std::shared_ptr<InstallationChannel> channel_;
    InstallationList installations_;
};

// The "providers" array of the host's workspace projection: one object per entry with
// "name", "available", "executable" (or null) and "args" (or null).
nlohmann::json project_provider_installations(const InstallationList& list);

}  // namespace kestrane::providers
