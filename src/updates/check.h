// One update check: GET the channel's manifest (25 seconds at most), read at most one byte
// past its bound, and judge it (read_manifest). Blocks: runs on the update worker.
#pragma once

#include "updates/channel.h"
#include "updates/manifest.h"

namespace kestrane::updates {

UpdateCheckResult check_for_update(const UpdateChannel& channel);

// The text of an HTTP failure: libcurl's own for a request that got no answer or broke
// off, "HTTP status N" for an answer from 400 to 599.
std::string https_error_text(const platform::HttpsError& error);
std::string http_status_text(long status);

}  // namespace kestrane::updates
