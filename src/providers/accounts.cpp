#include "providers/accounts.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "store/profile_env.h"
#include "store/profile_paths.h"

namespace kestrane::providers {

ProviderCli provider_cli(store::ProviderKind kind) {
  switch (kind) {
    case store::ProviderKind::Codex: return ProviderCli::Codex;
    case store::ProviderKind::Kiro: return ProviderCli::KiroCli;
    case store::ProviderKind::Cursor: return ProviderCli::Cursor;
    case store::ProviderKind::OpenCode: return ProviderCli::OpenCode;
  }
  return ProviderCli::Codex;
}

namespace {

namespace fs = std::filesystem;
using store::ProviderKind;

// Where Codex keeps its login. A sign-in must outlast the run, so a sign-in account's
// Codex keeps it where it can on a headless Linux machine: "auto" uses the keyring when a
// Secret Service runs and a private file (auth.json) in the home otherwise. An API-key
// account is logged in with its key at every start (the key typed on its card, or the one
// read from the credential store), so its Codex keeps that login in memory only
// (kCodexKeyStore).
constexpr std::string_view kCodexSignInStore = "cli_auth_credentials_store=\"auto\"";

// Creates folder and its missing parents; the folders created are private.
std::expected<void, std::string> create_private_tree(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("{} (os error {})", ec.message(), ec.value()));
    for (const auto& p : missing) fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
    return {};
}

std::string text(const fs::path& p) { return p.string(); }

}  // namespace

std::string account_home_name(const store::ProviderAccount& account) {
    switch (account.provider) {
        case ProviderKind::Codex:
        case ProviderKind::Cursor: return fmt::format("codex-{}", account.id);
        case ProviderKind::Kiro: return fmt::format("kiro-{}", account.id);
        case ProviderKind::OpenCode: return fmt::format("opencode-{}", account.id);
    }
    return {};
}

std::expected<EnvPairs, std::string> prepare_provider_account_home(
    const ProviderProfile& profile, const store::ProviderAccount& account, Command& command) {
    if (!profile.dirs) return std::unexpected(std::string("Cannot locate provider account storage"));
    const fs::path accounts = profile.dirs->local_data / "accounts";
    if (account.id == 0) return std::unexpected(std::string("Provider account identity is invalid."));
    bool allowed = account.provider == ProviderKind::Codex ||
                   (account.provider == ProviderKind::Cursor && account.api_key) ||
                   (!account.api_key &&
                    (account.provider == ProviderKind::Kiro || account.provider == ProviderKind::OpenCode));
    if (!allowed)
        return std::unexpected(std::string("This provider account authentication mode is not supported."));

    const bool candidate = profile.candidate != nullptr;
    const fs::path home = accounts / account_home_name(account);
    std::vector<fs::path> folders{home};
    EnvPairs pairs;
    switch (account.provider) {
        case ProviderKind::Codex: pairs.emplace_back("CODEX_HOME", text(home)); break;
        case ProviderKind::Kiro: pairs.emplace_back("KIRO_HOME", text(home)); break;
        case ProviderKind::Cursor: pairs.emplace_back("CURSOR_CONFIG_DIR", text(home)); break;
        case ProviderKind::OpenCode: pairs.emplace_back("XDG_DATA_HOME", text(home)); break;
    }
    if (!candidate)
        if (auto made = create_private_tree(home); !made)
            return std::unexpected("Cannot prepare account directory: " + made.error());

    if (account.provider == ProviderKind::Codex) {
        command.args.emplace_back("-c");
        command.args.emplace_back(account.api_key ? kCodexKeyStore : kCodexSignInStore);
    }
    if (account.provider == ProviderKind::OpenCode) {
        pairs.emplace_back(kOpenCodeAccountMarker, "1");
        for (auto [sub, var] : {std::pair{"config", "XDG_CONFIG_HOME"}, std::pair{"cache", "XDG_CACHE_HOME"},
                                std::pair{"state", "XDG_STATE_HOME"}}) {
            fs::path folder = home / sub;
            if (!candidate)
                if (auto made = create_private_tree(folder); !made)
                    return std::unexpected("Cannot prepare OpenCode account directory: " + made.error());
            folders.push_back(folder);
            pairs.emplace_back(var, text(folder));
        }
    }
    if (account.provider == ProviderKind::Kiro) {
        const fs::path profile_dir = home / "windows-profile";
        const fs::path local = profile_dir / "AppData" / "Local";
        const fs::path roaming = profile_dir / "AppData" / "Roaming";
        for (const auto& folder : {local, roaming}) {
            if (!candidate) {
                if (auto made = create_private_tree(folder); !made)
                    return std::unexpected("Cannot prepare Kiro Windows profile: " + made.error());
            } else {
                folders.push_back(folder);
            }
        }
        std::string p = text(profile_dir);
        pairs.emplace_back("USERPROFILE", p);
        pairs.emplace_back("HOME", p);
        pairs.emplace_back("LOCALAPPDATA", text(local));
        pairs.emplace_back("APPDATA", text(roaming));
        if (p.size() >= 2 && p[1] == ':') {
            pairs.emplace_back("HOMEDRIVE", p.substr(0, 2));
            pairs.emplace_back("HOMEPATH", p.substr(2));
        }
    }
    if (candidate) {
        std::vector<store::EnvPair> planned;
        for (const auto& [n, v] : pairs) planned.push_back({n, v});
        if (auto ok = store::check_candidate_provider_roots(profile.candidate, planned); !ok)
            return std::unexpected(ok.error());
        for (const auto& folder : folders)
            if (auto ok = store::check_candidate_home(profile.candidate, folder); !ok)
                return std::unexpected(ok.error());
        for (const auto& folder : folders)
            if (auto ok = store::candidate_home_dir(profile.candidate, folder); !ok)
                return std::unexpected(ok.error());
    }
    pairs.emplace_back(kIsolatedAccountMarker, "1");
    return pairs;
}

}  // namespace kestrane::providers
