/*
 * Runs one Codex session to the point where it is ready and turns the result into a printed line
 * and an exit code. The inner function returns a plain error text, and its caller alone prints.
 * The session is local to that function, so it is destroyed before either line is written.
 */
#include "codex/verify.h"

#include <filesystem>
#include <thread>

#include "codex/dispatch.h"

namespace kestrane::codex {

namespace {

constexpr std::chrono::seconds kHandshakeDeadline{15};
constexpr std::chrono::milliseconds kPollInterval{20};

std::expected<void, std::string> handshake(const std::optional<LaunchCommand>& codex, const VerifyCodexOptions& options) {
    if (!codex) return std::unexpected("Codex not found");
    std::string folder;
    if (options.working_directory) {
        folder = *options.working_directory;
    } else {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        if (ec) return std::unexpected(ec.message());
        folder = cwd.string();
    }
    auto session = initialize_codex_session_without_account(*codex, folder, options.session);
    if (!session) return std::unexpected(session.error());
    const platform::Clock& clock = *session->clock;
    auto deadline = clock.now() + kHandshakeDeadline;
    for (;;) {
        // The time is tested before the dispatch, so a session whose answer arrives during a sleep
        // that crosses the deadline still counts as timed out.
        if (clock.now() > deadline) return std::unexpected("Handshake timed out: " + session->last_error);
        dispatch_codex_message(*session);
        if (session->ready) {
            stop_codex_session(*session);
            return {};
        }
        // Ready is tested first, so a process that answered and then ended still passes.
        if (session->exited) return std::unexpected(session->last_error + "\n" + codex_stderr_tail(*session));
        if (options.sleep) options.sleep(kPollInterval);
        else std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace

int run_verify_codex(const std::optional<LaunchCommand>& codex, std::ostream& out, std::ostream& err,
                     const VerifyCodexOptions& options) {
    auto result = handshake(codex, options);
    if (result) {
        out << kHandshakePass << '\n' << std::flush;
        return 0;
    }
    err << kHandshakeFailed << result.error() << '\n' << std::flush;
    return 1;
}

}  // namespace kestrane::codex
