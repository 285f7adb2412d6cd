#include "codex/account_status.h"

#include <thread>

#include "codex/dispatch.h"

namespace kestrane::codex {

namespace {
constexpr std::chrono::seconds kCheckLimit{15};
constexpr std::chrono::milliseconds kCheckPoll{30};
}  // namespace

std::expected<AccountStatus, std::string> check_codex_account_status(const LaunchCommand& command,
                                                                      const std::string& control_folder,
                                                                      const EnvPairs& account_pairs,
                                                                      const AccountCheckOptions& options) {
    auto session = initialize_codex_session(command, control_folder, account_pairs, options.session);
    if (!session) return std::unexpected(session.error());
    const platform::Clock& clock = *session->clock;
    auto deadline = clock.now() + kCheckLimit;
    while (clock.now() <= deadline) {
        dispatch_codex_message(*session);
        if (session->account_read && session->rate_limits_read) {
            AccountStatus status{"", session->account, session->rate_limits};
            stop_codex_session(*session);
            return status;
        }
        if (session->exited) break;
        if (options.sleep) options.sleep(kCheckPoll);
        else std::this_thread::sleep_for(kCheckPoll);
    }
    stop_codex_session(*session);
    return std::unexpected("Account check did not complete. Try Refresh after signing in.");
}

}  // namespace kestrane::codex
