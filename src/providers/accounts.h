// Provider accounts and their isolated homes: each account gets a home folder of its
// own under the profile's "accounts" folder, and the agent CLI is pointed at it through
// environment variables, so two accounts of one provider never share credentials,
// caches or settings.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "providers/command.h"
#include "providers/environment.h"
#include "providers/provider_profile.h"
#include "providers/providers.h"
#include "store/settings.h"

namespace kestrane::providers {

// The login store of a Codex that is logged in with an API key at its start (an API-key
// account's, or the installation card's key): "ephemeral" keeps the login in memory only,
// so neither a file of its home nor a keyring entry receives the key.
inline constexpr std::string_view kCodexKeyStore = "cli_auth_credentials_store=\"ephemeral\"";

// The CLI that runs agents of a saved provider kind.
ProviderCli provider_cli(store::ProviderKind kind);

// The account's home folder name: "codex-{id}" (Codex and Cursor), "kiro-{id}",
// "opencode-{id}".
std::string account_home_name(const store::ProviderAccount& account);

// Checks the account, creates (or under a candidate profile checks, then creates) its
// folders and returns the environment pairs for the child: the provider's home
// variable; Kiro's profile variables; OpenCode's marker and XDG folders; last
// VANTORELL_ISOLATED_ACCOUNT=1. For Codex, "-c" and the login-store setting are
// appended to the command's arguments: "auto" for a sign-in account, "ephemeral" (the
// login in memory only, never in a file of the home) for an API-key account. Homes
// created here are private (0700).
std::expected<EnvPairs, std::string> prepare_provider_account_home(
    const ProviderProfile& profile, const store::ProviderAccount& account, Command& command);

}  // namespace kestrane::providers
