// What an isolated candidate profile (a test or a trial) may change about remote
// connections, through "remote-network.json" in its configuration folder: the addresses ICE
// gathers from. An ordinary profile reads no such file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::remote {

inline constexpr std::string_view kRemoteNetworkFile = "remote-network.json";

struct RemoteNetworkFile {
  // IPv4 or IPv6 addresses in text form, in place of every interface and loopback.
  std::optional<std::vector<std::string>> ice_local_addresses;
};

// None when the folder has no such file; an error text when it cannot be read, is not the
// record, or names something other than an IP address.
std::expected<std::optional<RemoteNetworkFile>, std::string> read_remote_network_file(
    const std::filesystem::path& folder);

}  // namespace kestrane::remote
