/*
 * Fetches the manifest into a bounded string and hands it to read_manifest, turning each way the
 * request can fail into a CheckFailed text. The callbacks record the status and the overflow in
 * locals, which are examined once the request has returned.
 */
#include "updates/check.h"

namespace kestrane::updates {

std::string https_error_text(const platform::HttpsError& error) { return error.detail; }

std::string http_status_text(long status) { return "HTTP status " + std::to_string(status); }

UpdateCheckResult check_for_update(const UpdateChannel& channel) {
  platform::HttpsOptions options = build_update_client(channel);
  options.request_timeout = kManifestTimeout;
  // The request limit set above bounds the whole exchange, idle time included.
  options.idle_timeout.reset();
  std::string body;
  bool too_large = false;
  long status = 0;
  auto got = platform::https_get(
      manifest_address(channel), options,
      [&](const platform::HttpsHead& head) {
        status = head.status;
        return status < 400 || status > 599;
      },
      [&](std::span<const char> piece) {
        // One byte past the bound tells an oversized body; nothing more is read.
        const std::size_t room = kManifestLimit + 1 - body.size();
        body.append(piece.data(), std::min(room, piece.size()));
        if (body.size() > kManifestLimit) {
          too_large = true;
          return false;
        }
        return true;
      },
      {});
  // Our own reasons come before the transfer's error, since a callback that returns false also
  // ends the request.
  if (too_large) return CheckFailed{"Update manifest is too large"};
  if (status >= 400 && status <= 599) return CheckFailed{http_status_text(status)};
  if (!got) return CheckFailed{https_error_text(got.error())};
  return read_manifest(body, channel.public_key, channel.domain);
}

}  // namespace kestrane::updates
