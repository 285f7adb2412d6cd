/*
 * Decides what a manifest body means, working from the outside in. The envelope is parsed, its
 * signature verified over the payload text, and only then is that same text parsed as a Release.
 * Versions, addresses, sizes and digests are checked next, and the first failure ends the check
 * with its message. The address rule and the hexadecimal decoder also serve the download, so both
 * steps judge an asset alike.
 */
#include "updates/manifest.h"

#include <algorithm>

#include "json/record.h"
#include "text/hex.h"

namespace kestrane::json {

template <>
struct Record<updates::Envelope> {
  static constexpr std::string_view name = "Envelope";
  // An unexpected field fails the reading, here and in the two records below.
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&updates::Envelope::payload>("payload"),
                                            field<&updates::Envelope::signature>("signature")};
};
template <>
struct Record<updates::Asset> {
  static constexpr std::string_view name = "Asset";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&updates::Asset::url>("url"),
                                            field<&updates::Asset::sha256>("sha256"),
                                            field<&updates::Asset::size>("size")};
};
template <>
struct Record<updates::Release> {
  static constexpr std::string_view name = "Release";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&updates::Release::version>("version"),
                                            field<&updates::Release::notes>("notes"),
                                            field<&updates::Release::assets>("assets")};
};

}  // namespace kestrane::json

namespace kestrane::updates {

// Parts compare as numbers, so 0.10.0 is above 0.9.0, and "01" reads as 1.
std::expected<ReleaseVersion, std::string> parse_release_version(std::string_view text) {
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t index = 0, start = 0;
  bool too_large = false;
  for (;;) {
    const auto dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (index == 3 || part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos)
      return std::unexpected(std::string("Invalid release version"));
    std::uint64_t value = 0;
    for (char c : part) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying. After 1844674407370955161 a 5 still fits and a 6 does not. The
      // loop goes on, so a malformed later part is still reported as such; the wrapped value is
      // discarded at the end.
      if (value > (UINT64_MAX - digit) / 10) too_large = true;
      value = value * 10 + digit;
    }
    parts[index++] = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (index != 3) return std::unexpected(std::string("Invalid release version"));
  if (too_large) return std::unexpected(std::string("Invalid version"));
  return ReleaseVersion{parts[0], parts[1], parts[2]};
}

std::expected<text::Url, std::string> check_update_address(std::string_view address, std::string_view domain) {
  auto url = text::parse_url(address);
  if (!url) return std::unexpected(std::string("Invalid update address"));
  // The host must equal the domain, so "downloads.example.com" fails for "example.com". Eleven is
  // the length of "/downloads/" itself.
  const bool trusted = url->scheme == "https" && url->host == domain && !url->port && url->username.empty() &&
                       !url->password && url->path.size() >= 11 && url->path.starts_with("/downloads/") &&
                       !url->fragment;
  if (!trusted) return std::unexpected(std::string("Untrusted update address"));
  return std::move(*url);
}

std::expected<std::vector<unsigned char>, std::string> decode_hex(std::string_view text) {
  auto bytes = text::decode_hex(text);
  if (!bytes) return std::unexpected(std::string("Invalid hexadecimal value"));
  return std::move(*bytes);
}

UpdateCheckResult read_manifest(std::string_view body, const json::Ed25519PublicKey& key, std::string_view domain) {
  auto failed = [](std::string message) { return UpdateCheckResult(CheckFailed{std::move(message)}); };
  if (body.size() > kManifestLimit) return failed("Update manifest is too large");
  auto envelope = json::read_json<Envelope>(body);
  if (!envelope) return failed("Invalid update manifest");
  auto signature = decode_hex(envelope->signature);
  if (!signature) return failed(signature.error());
  // Nothing of the payload is read before its signature holds.
  json::Ed25519Signature bytes{};
  // The array holds 64 bytes, so the length is checked before the copy. A wrong length reads the
  // same to the user as a bad signature.
  if (signature->size() != bytes.size()) return failed("Update signature verification failed");
  std::copy(signature->begin(), signature->end(), bytes.begin());
  // The payload travels as a string, so the bytes verified are the very ones parsed below, with no
  // re-encoding between them.
  if (!json::ed25519_verify(key, envelope->payload, bytes)) return failed("Update signature verification failed");
  auto release = json::read_json<Release>(envelope->payload);
  if (!release) return failed("Invalid release payload");
  auto version = parse_release_version(release->version);
  if (!version) return failed(version.error());
  if (release->notes.size() > kNotesLimit || release->assets.size() > kAssetLimit)
    return failed("Invalid release metadata size");
  // One bad entry rejects the whole manifest, even one for another platform.
  for (const auto& [platform, asset] : release->assets) {
    if (auto address = check_update_address(asset.url, domain); !address) return failed(address.error());
    if (asset.size < 1 || asset.size > kLargestInstaller) return failed("Invalid update artifact");
    auto digest = decode_hex(asset.sha256);
    if (!digest) return failed(digest.error());
    // A SHA-256 digest is 32 bytes.
    if (digest->size() != 32) return failed("Invalid update artifact");
  }
  // Never a downgrade, never the running version again.
  if (*version <= *parse_release_version(kRunningVersion)) return NoUpdate{};
  // Tested last, so a manifest without this platform must still be valid throughout. It also means
  // an offered release has the asset that download_verified_installer looks up.
  if (!release->assets.contains(std::string(kPlatformKey))) return NoUpdate{};
  return UpdateAvailable{std::move(*release)};
}

}  // namespace kestrane::updates
