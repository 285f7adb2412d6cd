/*
 * Supplies the settings the rest of the updater works from: the channel, the HTTP client's options
 * and the cache path. A channel comes either from the built-in constants or from a small JSON
 * file, which is read into ChannelFile as plain strings and becomes an UpdateChannel once each
 * value has passed its own check. The manifest address and the client options are then derived
 * from that channel. Nothing here keeps state or touches the network.
 */
#include "updates/channel.h"

#include <algorithm>
#include <cerrno>

#include "json/record.h"
#include "platform/fs.h"
#include "text/hex.h"
#include "text/url.h"

namespace kestrane::updates {
namespace {

struct ChannelFile {
  std::string domain;
  std::string public_key;
  std::optional<std::string> ca_file;
  std::optional<std::string> connect_to;
};

// 253 characters is the longest name DNS allows. Upper case is refused instead of lowered, because
// check_update_address later compares this text with a parsed host byte for byte.
bool host_name(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  if (domain.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string_view::npos) return false;
  // The name must be one the address check can match as written.
  auto url = text::parse_url("https://" + std::string(domain) + "/");
  return url && url->host == domain;
}

bool loopback_address(std::string_view address) {
  // The last colon splits "[::1]:8443" into "[::1]" and "8443". A bare "[::1]" splits inside the
  // brackets, leaving "1]" as the port, which the digit test refuses.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = address.substr(0, colon), port = address.substr(colon + 1);
  // At most five digits reach std::stoi, so the number is 99999 at the most and the conversion
  // cannot throw.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const int number = std::stoi(std::string(port));
  if (number < 1 || number > 65535) return false;
  if (host == "[::1]") return true;
  // An address written out, never a name: a name is looked up and may point anywhere.
  if (host.find_first_not_of("0123456789.") != std::string_view::npos) return false;
  auto url = text::parse_url("https://" + std::string(host) + "/");
  return url && url->host == host && host.starts_with("127.");
}

}  // namespace
}  // namespace kestrane::updates

namespace kestrane::json {
template <>
struct Record<updates::ChannelFile> {
  static constexpr std::string_view name = "UpdateChannel";
  // A misspelt optional field is thereby an error, not a setting silently dropped.
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&updates::ChannelFile::domain>("domain"), field<&updates::ChannelFile::public_key>("public_key"),
      field<&updates::ChannelFile::ca_file>("ca_file", optional_defaulted),
      field<&updates::ChannelFile::connect_to>("connect_to", optional_defaulted)};
};
}  // namespace kestrane::json

namespace kestrane::updates {

UpdateChannel built_in_channel() {
  UpdateChannel channel;
  channel.domain = std::string(kBuiltInDomain);
  // The result is used without a check, so kBuiltInPublicKey must stay valid hexadecimal of
  // exactly the key's length.
  const auto key = text::decode_hex(kBuiltInPublicKey);
  std::copy(key->begin(), key->end(), channel.public_key.begin());
  return channel;
}

std::string manifest_address(const UpdateChannel& channel) {
  return "https://" + channel.domain + "/downloads/stable.json";
}

platform::HttpsOptions build_update_client(const UpdateChannel& channel) {
  platform::HttpsOptions options;
  options.user_agent = std::string(kUserAgent);
  options.connect_timeout = std::chrono::seconds(15);
  // Zero sets no limit on the whole transfer; the idle timeout is what ends a stalled one.
  // check_for_update replaces both values for the small manifest.
  options.request_timeout = std::chrono::milliseconds(0);
  options.idle_timeout = kIdleTimeout;
  // check_update_address judges the address that is asked for, so a followed redirect could lead
  // to a host it has not seen.
  options.follow_redirects = false;
  options.ca_file = channel.ca_file;
  options.connect_to = channel.connect_to;
  options.receive_buffer = 65536;
  return options;
}

std::expected<std::optional<UpdateChannel>, std::string> read_update_channel(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kChannelFile;
  auto bytes = platform::read_file_bounded(path, 64 * 1024);
  if (!bytes) {
    // ENOENT alone means that no channel is named. Another failure, such as a denied permission,
    // is an error, so the caller can tell an unreadable file from an absent one.
    if (bytes.error().kind == platform::ReadFileError::Kind::Os && bytes.error().os.code == ENOENT)
      return std::optional<UpdateChannel>();
    return std::unexpected("Cannot read " + path.string());
  }
  if (bytes->exceeded) return std::unexpected(path.string() + " is too large");
  auto record = json::read_json<ChannelFile>(bytes->bytes);
  if (!record) return std::unexpected(path.string() + ": " + record.error().text());
  UpdateChannel channel;
  if (!host_name(record->domain))
    return std::unexpected(path.string() + ": the domain must be a host name in lower case");
  channel.domain = record->domain;
  const auto key = text::decode_hex(record->public_key);
  // The length is settled before the copy, which writes into a fixed 32-byte array: 62 digits
  // decode to 31 bytes and stop here.
  if (!key || key->size() != channel.public_key.size())
    return std::unexpected(path.string() + ": the public key must be 64 hexadecimal digits");
  std::copy(key->begin(), key->end(), channel.public_key.begin());
  if (record->ca_file) {
    std::filesystem::path ca(*record->ca_file);
    std::error_code ec;
    // With the error_code overload a path that cannot be examined counts as no regular file
    // instead of throwing.
    if (!ca.is_absolute() || !std::filesystem::is_regular_file(ca, ec))
      return std::unexpected(path.string() + ": the CA file must be an absolute path to a file");
    channel.ca_file = std::move(ca);
  }
  if (record->connect_to) {
    if (!loopback_address(*record->connect_to))
      return std::unexpected(path.string() + ": connect_to must be a loopback address with its port");
    channel.connect_to = record->connect_to;
  }
  return std::optional<UpdateChannel>(std::move(channel));
}

std::optional<std::filesystem::path> default_update_cache(const platform::EnvLookup& env) {
  // With XDG_CACHE_HOME "cache" and HOME "/home/u" the result is "/home/u/.cache/corvane-updates".
  // Emptiness is tested before front(), which needs a character to return.
  if (auto cache = env("XDG_CACHE_HOME"); cache && !cache->empty() && cache->front() == '/')
    return std::filesystem::path(*cache) / kCacheFolderName;
  auto home = env("HOME");
  if (!home || home->empty() || home->front() != '/') return std::nullopt;
  return std::filesystem::path(*home) / ".cache" / kCacheFolderName;
}

}  // namespace kestrane::updates
