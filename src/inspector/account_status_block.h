// The account status block: what a provider reported about a login, as the account cards
// of Application settings and an agent's inspector show it. For Codex the account line,
// the rate-limit windows and the credits; for the other providers the status text their
// command printed with a note on what it cannot tell.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codex/account_status.h"
#include "providers/providers.h"

namespace kestrane::inspector {

inline constexpr std::string_view kNoAccountReported = "No account reported. Use the sign-in controls below.";
inline constexpr std::string_view kAccountUnavailable = "Account details unavailable from this provider version.";
inline constexpr std::string_view kKiroCreditsNote =
    "Credit balance unavailable through the connected status command; per-turn credits are not a remaining "
    "balance.";
inline constexpr std::string_view kOtherLimitsNote =
    "Account limits and credit balance are not exposed by this status command.";

// What the account line says, decided without drawing.
enum class AccountLine { NotReported, Unavailable, Identity };
AccountLine codex_account_line(const nlohmann::json& account);
// True when the provider reported no signed-in account (the sign-in controls apply).
bool account_not_signed_in(providers::ProviderCli cli, const codex::AccountStatus& status);

// "● {type}" in green, the e-mail when it is a text, the plan in magenta when it is one.
void show_account_identity_row(const nlohmann::json& account);
void show_account_status_block(providers::ProviderCli cli, const codex::AccountStatus& status);

}  // namespace kestrane::inspector
