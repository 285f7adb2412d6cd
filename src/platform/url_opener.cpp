/*
 * Finds the opener, starts it detached with the URL as its one argument and maps the result to
 * success or an OpenUrlFailure. One snapshot of the environment gives both the search path and the
 * child's variables.
 */
#include "platform/url_opener.h"

#include "platform/dirs.h"
#include "platform/process.h"

namespace kestrane::platform {

std::string_view open_url_failure_text(OpenUrlFailure failure) {
    switch (failure) {
        case OpenUrlFailure::NoOpener: return "xdg-open was not found on the PATH";
        case OpenUrlFailure::NotStarted: return "xdg-open could not be started";
        case OpenUrlFailure::Failed: return "xdg-open reported a failure";
    }
    return "xdg-open reported a failure";
}

std::expected<void, OpenUrlFailure> open_url(const std::string& url, const OpenUrlOptions& options) {
    std::vector<std::string> env = current_environment();
    std::string path;
    for (const auto& entry : env)
        if (entry.starts_with("PATH=")) path = entry.substr(5);
    auto opener = find_executable(options.opener, path);
    // The usual system folders stand in only for a bare name when PATH is unset or empty.
    if (!opener && options.opener.find('/') == std::string::npos && path.empty())
        opener = find_executable(options.opener, "/usr/local/bin:/usr/bin:/bin");
    if (!opener) return std::unexpected(OpenUrlFailure::NoOpener);
    SpawnOptions spawn;
    spawn.argv = {opener->string(), url};
    spawn.env = std::move(env);
    auto ended = spawn_detached_within(spawn, options.bound);
    if (!ended) return std::unexpected(OpenUrlFailure::NotStarted);
    // An empty inner value means the opener was still running at the bound, which counts as
    // success.
    if (*ended && !(*ended)->success()) return std::unexpected(OpenUrlFailure::Failed);
    return {};
}

}  // namespace kestrane::platform
