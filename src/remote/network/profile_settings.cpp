/*
 * Loads a profile's optional network settings in stages, a bounded read, a JSON decode driven by
 * the field table below, then an address check, and the first stage to fail returns its error text
 * with no partial result.
 */
#include "remote/network/profile_settings.h"

#include <cerrno>

#include "json/record.h"
#include "platform/fs.h"
#include "platform/socket.h"

template <>
struct kestrane::json::Record<kestrane::remote::RemoteNetworkFile> {
  static constexpr std::string_view name = "RemoteNetworkFile";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr bool array_form = false;
  static constexpr auto fields =
      Fields{field<&kestrane::remote::RemoteNetworkFile::ice_local_addresses>("ice_local_addresses", optional_defaulted)};
};

namespace kestrane::remote {

std::expected<std::optional<RemoteNetworkFile>, std::string> read_remote_network_file(
    const std::filesystem::path& folder) {
  const auto path = folder / kRemoteNetworkFile;
  auto bytes = platform::read_file_bounded(path, 64 * 1024);
  if (!bytes) {
    // Only ENOENT counts as absent; another error, such as EACCES, is reported, so an unreadable
    // file is not mistaken for no settings.
    if (bytes.error().kind == platform::ReadFileError::Kind::Os && bytes.error().os.code == ENOENT)
      return std::optional<RemoteNetworkFile>();
    return std::unexpected("Cannot read " + path.string());
  }
  // Checked before parsing, so content cut off at 65536 bytes is never decoded.
  if (bytes->exceeded) return std::unexpected(path.string() + " is too large");
  auto file = json::read_json<RemoteNetworkFile>(bytes->bytes);
  if (!file) return std::unexpected(std::string(kRemoteNetworkFile) + ": " + file.error().text());
  // An empty list passes and stays distinct from an absent one; one bad address rejects the whole
  // file.
  if (file->ice_local_addresses) {
    for (const auto& address : *file->ice_local_addresses) {
      if (!platform::parse_ip_address(address))
        return std::unexpected(std::string(kRemoteNetworkFile) + ": not an IP address: " + address);
    }
  }
  return std::optional<RemoteNetworkFile>(std::move(*file));
}

}  // namespace kestrane::remote
