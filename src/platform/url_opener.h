// Opens an address in the user's browser through xdg-open: the address is one argument
// (never through a shell), the opener runs detached from us (no kill-on-close job, so
// closing the window never closes the browser), and we never wait for the browser itself.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "platform/error.h"

namespace kestrane::platform {

enum class OpenUrlFailure {
    NoOpener,  // no xdg-open on the PATH
    NotStarted,
    Failed,  // the opener ended with a non-zero status or a signal
};

struct OpenUrlOptions {
    // How long the opener is watched: ending within it with status 0 is success; still
    // running after it counts as opened (a browser started in its place).
    std::chrono::milliseconds bound{1500};
    std::string opener = "xdg-open";
};

// Blocks up to options.bound: call it on a worker.
// What a failure means, for the user: "xdg-open was not found on the PATH", ...
std::string_view open_url_failure_text(OpenUrlFailure failure);

std::expected<void, OpenUrlFailure> open_url(const std::string& url, const OpenUrlOptions& options = {});

}  // namespace kestrane::platform
