/*
 * Polls a newly started conversation until it has a session id, has not stopped and has nothing
 * outstanding, then stops the session and hands back its id. The loop's outcome is a
 * std::expected, which the public function turns into the pass line with exit code 0 or the
 * failure line with 1. Clock and sleep can both be replaced, so the wait can run without real time
 * passing.
 */
#include "console/kiro_check.h"

#include <filesystem>
#include <thread>

#include "acp/dispatch.h"

namespace kestrane::console {

namespace {

constexpr std::chrono::seconds kDeadline{20};
constexpr std::chrono::milliseconds kPollInterval{20};

// The session's own words, else the conversation's status, then its error output.
std::string session_detail(const AgentConversation& c) {
    // Dereferences c.acp without a test, so callers check it first, as both uses in handshake do.
    const acp::AcpSession& s = *c.acp;
    std::string status = !s.last_error.empty() ? s.last_error : conversation_status_text(c);
    return status + "\n" + acp::acp_stderr_tail(s);
}

// Three things must hold together: no prompt in flight, no settings pending, and a chosen
// reasoning effort acknowledged. An empty effort has nothing to wait for. Needs c.acp to be set.
bool idle(const AgentConversation& c) {
    const acp::AcpSession& s = *c.acp;
    const bool effort_waits = !c.reasoning_effort.empty() && !c.effort_acknowledged;
    return !effort_waits && !acp::acp_prompt_in_flight(s) && s.pending_settings.empty();
}

std::expected<std::string, std::string> handshake(const std::optional<codex::LaunchCommand>& kiro,
                                                  const VerifyKiroOptions& options) {
    if (!kiro) return std::unexpected(std::string("Kiro CLI not found"));
    std::string folder;
    if (options.working_directory) {
        folder = *options.working_directory;
    } else {
        // The error_code overload turns a failed lookup into a returned message instead of an
        // exception.
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        if (ec) return std::unexpected(ec.message());
        folder = cwd.string();
    }
    AgentConversation c = start_acp_conversation("Kiro verification", {0, 0}, store::ProviderKind::Kiro, *kiro, folder,
                                                 {}, options.conversation);
    const platform::Clock& clock = options.conversation.launch.clock ? *options.conversation.launch.clock : platform::process_clock();
    // The loop reads this same clock again. A replaced clock has to advance during the polls or
    // sleeps, or the deadline is never reached.
    const auto deadline = clock.now() + kDeadline;
    for (;;) {
        if (clock.now() > deadline)
            return std::unexpected("GUI-owned handshake/session setup timed out: " +
                                   (c.acp ? session_detail(c) : std::string()));
        poll_conversation(c);
        if (c.acp && c.acp->session_id && !c.stopped && idle(c)) {
            // Copied out before the stop, so the result does not depend on what stopping does to
            // the session.
            std::string id = *c.acp->session_id;
            acp::stop_acp_session(*c.acp);
            return id;
        }
        // A stopped conversation ends the wait at once instead of using up the deadline.
        if (c.stopped) {
            // Without a session the launch's own reason follows on the next line.
            if (!c.acp) return std::unexpected(std::string("ACP startup failed") + (c.error.empty() ? "" : "\n" + c.error));
            return std::unexpected(session_detail(c));
        }
        if (options.sleep) options.sleep(kPollInterval);
        else std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace

int run_verify_kiro_acp(const std::optional<codex::LaunchCommand>& kiro, std::ostream& out, std::ostream& err,
                        const VerifyKiroOptions& options) {
    auto result = handshake(kiro, options);
    if (result) {
        out << kKiroHandshakePass << *result << "; no model turn started\n" << std::flush;
        return 0;
    }
    err << kKiroHandshakeFailed << result.error() << '\n' << std::flush;
    return 1;
}

}  // namespace kestrane::console
