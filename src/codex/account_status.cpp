/*
 * Asks a provider for its account status and returns either the answer or a text for the user.
 * check_provider_account_status picks the route by provider and, for Codex, settles the folder and
 * session options before handing over to check_codex_account_status. That function starts a
 * session, polls it until both answers are in, and stops it again on each path after a successful
 * start. The calls block, with sleeps between polls.
 */
#include "codex/account_status.h"

#include <thread>

#include "codex/cli_account_status.h"
#include "codex/dispatch.h"
#include "providers/codex_environment.h"
#include "text/utf8.h"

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
    // The deadline uses the session's own clock, so a test clock passed in the session options
    // controls the timeout too.
    const platform::Clock& clock = *session->clock;
    auto deadline = clock.now() + kCheckLimit;
    while (clock.now() <= deadline) {
        dispatch_codex_message(*session);
        // Tested before `exited`, so an app-server that ended right after giving both answers
        // still counts as a success.
        if (session->account_read && session->rate_limits_read) {
            // Account and limits are copied out before the session is stopped.
            AccountStatus status{"", session->account, session->rate_limits};
            stop_codex_session(*session);
            return status;
        }
        // An early exit ends the wait at once and reports the same text as a timeout.
        if (session->exited) break;
        if (options.sleep) options.sleep(kCheckPoll);
        else std::this_thread::sleep_for(kCheckPoll);
    }
    stop_codex_session(*session);
    return std::unexpected("Account check did not complete. Try Refresh after signing in.");
}

std::expected<AccountStatus, std::string> check_provider_account_status(providers::ProviderCli cli,
                                                                        const LaunchCommand& command,
                                                                        const std::string& folder,
                                                                        const EnvPairs& account_pairs,
                                                                        const ProviderAccountCheckOptions& options) {
    // Refused before the profile is looked up or anything is started.
    if (cli == providers::ProviderCli::ClaudeCode)
        return std::unexpected(std::string("Account status is not connected for this provider."));
    const providers::ProviderProfile profile =
        options.profile ? *options.profile : providers::current_provider_profile();
    if (cli != providers::ProviderCli::Codex)
        return check_cli_account_status(cli, command, folder, account_pairs, profile, options.cli);

    auto control = providers::codex_control_dir(profile);
    if (!control) return std::unexpected(control.error());
    auto location = providers::parse_wsl_location(folder);
    // Two levels: the outer result says whether the folder could be parsed, the inner one whether
    // it names a place inside a distribution.
    if (!location) return std::unexpected(location.error());
    // A project inside a distribution is asked there, so that the distribution's Codex
    // answers; anything else runs in the control folder.
    std::string run_in = folder;
    if (!*location) {
        run_in = control->string();
        // The path goes on as UTF-8 text, so a folder name that does not convert cleanly is
        // refused before the launch.
        if (!text::valid_utf8(run_in)) return std::unexpected(std::string("Invalid Windows control directory"));
    }
    AccountCheckOptions codex = options.codex;
    // The options are const, so a copy takes the profile's settings and the caller's stay as they
    // were.
    codex.session = codex_profile_options(profile.candidate, std::move(codex.session));
    return check_codex_account_status(command, run_in, account_pairs, codex);
}

}  // namespace kestrane::codex
