// The update channel: the product's web domain that serves the signed manifest at
// "/downloads/stable.json" and the installers under "/downloads/", and the one Ed25519 key
// the manifest must be signed with. Both are built in; only an isolated candidate profile
// (a test or a trial) may name another channel, with "update-channel.json" in its
// configuration folder, read once at start. Also: the update HTTP client's settings and
// where downloads are kept.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/ed25519.h"
#include "platform/dirs.h"
#include "platform/https.h"
#include "updates/manifest.h"

namespace kestrane::updates {

struct UpdateChannel {
  std::string domain;  // the manifest's host, and the only host installers come from
  json::Ed25519PublicKey public_key{};
  std::optional<std::filesystem::path> ca_file;  // trusted by the update client alone
  std::optional<std::string> connect_to;         // a loopback "address:port" standing in for the domain
  bool operator==(const UpdateChannel&) const = default;
};

inline constexpr std::string_view kBuiltInDomain = "vantorell.com";
inline constexpr std::string_view kBuiltInPublicKey = "def666e4eb6218b429135ba094e2ae2c22442bd2ad307a6281170d91e292c0a0";
inline constexpr std::string_view kChannelFile = "update-channel.json";
inline constexpr std::string_view kCacheFolderName = "corvane-updates";

UpdateChannel built_in_channel();

// "https://{domain}/downloads/stable.json".
std::string manifest_address(const UpdateChannel& channel);

// The update HTTP client's settings: user agent "Corvane/0.1.2", 15 seconds to connect,
// 900 seconds without any byte moving (not a bound on the whole transfer: a large
// installer on a slow line takes longer), redirects never followed, the channel's CA and
// connect-to address, a 64 KiB receive buffer.
platform::HttpsOptions build_update_client(const UpdateChannel& channel);
inline constexpr std::chrono::seconds kIdleTimeout{900};
inline constexpr std::chrono::seconds kManifestTimeout{25};

// Reads `kChannelFile` in folder: none when there is no such file; an error text when it
// cannot be read or is not {"domain", "public_key" (64 hexadecimal digits), and optionally
// "ca_file" (an absolute path to a file) and "connect_to" (a loopback address with its
// port, "127.0.0.1:8443" or "[::1]:8443")}, with the domain a lower-case host name.
std::expected<std::optional<UpdateChannel>, std::string> read_update_channel(const std::filesystem::path& folder);

// The ordinary profile's update cache: ${XDG_CACHE_HOME:-$HOME/.cache}/corvane-updates
// (an XDG_CACHE_HOME that is not absolute is ignored); none when HOME is unset or relative
// too.
std::optional<std::filesystem::path> default_update_cache(const platform::EnvLookup& env);

}  // namespace kestrane::updates
