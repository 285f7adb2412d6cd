// The stable channel's signed release manifest: the envelope {payload, signature}, the
// release and its assets with their bounds, the version rule, the rule for trusted
// download addresses, and reading a fetched manifest body into the check's result.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/ed25519.h"
#include "text/url.h"

namespace kestrane::updates {

// The running build's version, what a release is compared against.
inline constexpr std::string_view kRunningVersion = "0.1.2";
inline constexpr std::string_view kUserAgent = "Corvane/0.1.2";
// The one asset this build installs: an executable program for Linux on x86-64.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

inline constexpr std::size_t kManifestLimit = 65536;
inline constexpr std::size_t kNotesLimit = 8192;
inline constexpr std::size_t kAssetLimit = 8;
inline constexpr std::uint64_t kLargestInstaller = 2147483648ull;  // 2 GiB

// The whole manifest document. `payload` is the JSON text of one Release; `signature` the
// hexadecimal Ed25519 signature of the payload's bytes.
struct Envelope {
  std::string payload;
  std::string signature;
};

struct Asset {
  std::string url;
  std::string sha256;  // 64 hexadecimal digits
  std::uint64_t size = 0;
  bool operator==(const Asset&) const = default;
};

struct Release {
  std::string version;  // as written in the manifest
  std::string notes;
  std::map<std::string, Asset> assets;  // by platform key
  bool operator==(const Release&) const = default;
};

struct ReleaseVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const ReleaseVersion&) const = default;
};

// Three runs of ASCII digits joined by "."; "Invalid release version", or "Invalid version"
// when a part is above 2^64 - 1.
std::expected<ReleaseVersion, std::string> parse_release_version(std::string_view text);

// The parsed address when it is an https address on exactly `domain` (no sub-domain), with
// no port left after parsing, no user name or password, a path that begins "/downloads/"
// and no fragment; "Invalid update address" when it is no absolute address at all, else
// "Untrusted update address".
std::expected<text::Url, std::string> check_update_address(std::string_view address, std::string_view domain);

// The bytes of hexadecimal text, or "Invalid hexadecimal value".
std::expected<std::vector<unsigned char>, std::string> decode_hex(std::string_view text);

struct NoUpdate {
  bool operator==(const NoUpdate&) const = default;
};
struct UpdateAvailable {
  Release release;
  bool operator==(const UpdateAvailable&) const = default;
};
struct CheckFailed {
  std::string message;
  bool operator==(const CheckFailed&) const = default;
};
using UpdateCheckResult = std::variant<CheckFailed, NoUpdate, UpdateAvailable>;

// What a fetched manifest body says: it is bounded, read as an envelope, its signature
// verified with `key` before anything of the payload is read, then the release is read and
// validated (every asset, whatever its key) and compared with the running version. An
// update is available only for a strictly newer release with a kPlatformKey asset.
UpdateCheckResult read_manifest(std::string_view body, const json::Ed25519PublicKey& key, std::string_view domain);

}  // namespace kestrane::updates
