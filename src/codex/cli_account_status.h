// The account status check of the CLIs that report their sign-in on standard output:
// Kiro CLI ("whoami"), Cursor ("status") and OpenCode ("auth list"). The CLI runs once in
// the account's environment, in its own kill-on-close job, with standard input and
// standard error on /dev/null. A reader thread takes at most 16,385 bytes of its output;
// the check waits 15 seconds for them, then ends the CLI and everything it started,
// whatever happened. The output, secrets masked, is rendered on a 40 x 160 terminal
// screen without scrollback, as a terminal would show it, and the status is taken from
// the screen's lines.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "codex/account_status.h"
#include "providers/environment.h"

namespace kestrane::codex {

inline constexpr std::size_t kAccountOutputLimit = 16'384;
inline constexpr std::uint16_t kAccountScreenRows = 40;
inline constexpr std::uint16_t kAccountScreenColumns = 160;

// The arguments that follow the launch command's own: "whoami", "status", "auth" "list";
// none for Codex and Claude Code, which have no CLI check.
std::vector<std::string> account_check_arguments(providers::ProviderCli cli);

// The check of Kiro CLI, Cursor or OpenCode (any other CLI is refused with "Account
// status is not connected for this provider."). Errors, besides the environment's own
// text: "Could not start provider account check", "Missing account check output",
// "Could not read account status", "Account check timed out", "Account status exceeded
// the output limit", "Provider returned no recognized account status. Check its sign-in
// controls below.".
std::expected<AccountStatus, std::string> check_cli_account_status(providers::ProviderCli cli,
                                                                    const LaunchCommand& command,
                                                                    const std::string& folder,
                                                                    const EnvPairs& account_pairs,
                                                                    const providers::ProviderProfile& profile,
                                                                    const CliAccountCheckOptions& options = {});

// The CLI's output as the 40 x 160 screen shows it, one text per row: line feeds end
// lines as a terminal's line discipline makes them, every secret of the redactor is
// masked before rendering and again on the screen (where escape sequences may have
// joined it, or a wrap split it over two rows).
std::vector<std::string> render_account_output(std::string_view text, const providers::Redactor& redactor);

// OpenCode: the first line that reads (from its first digit on) a count followed by
// "credentials" or "credential" decides; empty when there is none.
std::string opencode_account_summary(const std::vector<std::string>& lines);

// Kiro CLI and Cursor: the first four lines that begin with a sign-in phrase ("Logged
// in", "Email:", ...), each cut to 250 characters, joined by line feeds.
std::string status_lines_summary(const std::vector<std::string>& lines);

// At most `count` texts: the first 250 characters (not bytes) of each line, in order.
std::vector<std::string> leading_lines_clipped(std::vector<std::string> lines, std::size_t count);

}  // namespace kestrane::codex
