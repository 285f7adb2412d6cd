/*
 * Downloads an installer script to disk and later tells whether the file is still the one that was
 * shown. The download goes to a randomly named temporary file, is read back under a size limit,
 * and then replaces the destination, with the digest taken from those same bytes. The caller keeps
 * the returned record and passes it to the digest check just before running the plan's command;
 * nothing here runs it.
 */
#include "providers/installer.h"

#include <system_error>

#include <fmt/format.h>

#include "json/digest.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/random.h"

namespace kestrane::providers {

namespace {

namespace fs = std::filesystem;

// An argument stays bare when it is non-empty and made of the listed characters, so an empty one
// shows as ''. A single quote cannot be escaped inside single quotes, so the quoting is closed,
// the quote escaped and the quoting reopened: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& arg) {
    bool plain = !arg.empty();
    for (char c : arg)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("/._-=:,+@%").find(c) != std::string_view::npos))
            plain = false;
    if (plain) return arg;
    std::string out = "'";
    for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string describe_command(const Command& command) {
    std::string out = shell_quote(command.executable);
    for (const auto& a : command.args) out += " " + shell_quote(a);
    return out;
}

std::expected<FetchedInstaller, std::string> download_vendor_installer(const InstallPlan& plan,
                                                                       const ProviderProfile& profile,
                                                                       std::chrono::seconds timeout) {
    if (!plan.download) return std::unexpected(std::string("This installation does not download an installer"));
    const auto& d = *plan.download;
    if (!d.url.starts_with("https://"))
        return std::unexpected(std::string("Installer downloads must use HTTPS"));
    auto curl = find_executable_in("curl", provider_search_dirs(profile));
    if (!curl) return std::unexpected(std::string("curl is required to download the provider's official installer"));

    std::error_code ec;
    fs::create_directories(d.destination.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("Cannot prepare the installer folder: {}", ec.message()));
    auto suffix = platform::random_hex(8);
    if (!suffix) return std::unexpected(suffix.error().text());
    // The random name keeps two downloads from writing to one partial file, and a failed download
    // leaves the destination as it was.
    const fs::path partial = d.destination.parent_path() / (".download-" + *suffix + ".tmp");

    platform::SpawnOptions options;
    // --fail turns an HTTP error into a non-zero exit code instead of a saved error page, and --
    // keeps the address from being read as an option.
    options.argv = {curl->string(), "--proto", "=https", "--proto-redir", "=https", "--tlsv1.2", "--fail",
                    "--silent", "--show-error", "--location", "--max-redirs", "5",
                    "--max-time", std::to_string(timeout.count()),
                    "--max-filesize", std::to_string(kInstallerLimit), "--output", partial.string(), "--", d.url};
    options.env = platform::current_environment();
    options.pipe_stdin = false;
    options.pipe_stdout = false;
    options.pipe_stderr = false;
    auto child = platform::spawn(options);
    if (!child) return std::unexpected("Could not start the installer download: " + child.error().text());
    // curl bounds itself; the job's own limit only guards against a stuck child.
    auto status = child->job().wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(timeout) +
                                        std::chrono::seconds(10));
    auto cleanup = [&] { fs::remove(partial, ec); };
    // A failed wait and a passed deadline end alike. The child is killed before its file is
    // removed.
    if (!status || !*status) {
        child->kill();
        cleanup();
        return std::unexpected(std::string("The installer download timed out"));
    }
    if (!(*status)->success()) {
        cleanup();
        return std::unexpected(fmt::format("The installer download failed (curl exit code {})", (*status)->code));
    }
    // The limit is applied again to what is really on disk, whatever curl reported.
    auto bytes = platform::read_file_bounded(partial, kInstallerLimit);
    cleanup();
    if (!bytes || bytes->exceeded) return std::unexpected(std::string("The downloaded installer could not be read"));
    if (auto written = platform::replace_file(d.destination, bytes->bytes); !written)
        return std::unexpected("Cannot save the installer: " + written.error().text());
    FetchedInstaller fetched;
    fetched.file = d.destination;
    // Hashes the bytes in memory rather than the saved file, so a later change on disk shows as a
    // mismatch.
    fetched.sha256 = json::sha256_hex(bytes->bytes);
    fetched.command_line = describe_command(plan.command);
    return fetched;
}

std::expected<void, std::string> check_fetched_installer(const FetchedInstaller& fetched) {
    auto bytes = platform::read_file_bounded(fetched.file, kInstallerLimit);
    // A file that is gone, unreadable or grown past the limit counts as changed.
    if (!bytes || bytes->exceeded || json::sha256_hex(bytes->bytes) != fetched.sha256)
        return std::unexpected(std::string("The installer changed after it was shown; download it again"));
    return {};
}

}  // namespace kestrane::providers
