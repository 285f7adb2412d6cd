/*
 * Checks how prepare_provider_account_home turns a profile and an account into a home folder under
 * local_data/accounts, the environment pairs that point the agent at it, and, for Codex, extra
 * arguments added to the caller's Command. The account's provider, id and key mode decide which
 * pairs come back or which refusal is given. Pairs and most refusals are compared as whole texts
 * in order, so rewording a message or reordering the pairs fails here. The later tests put plain
 * files where folders belong, to see what a failure reports and what it leaves on disk.
 */
#include <gtest/gtest.h>

#include "providers/accounts.h"
#include "support.h"

namespace kestrane::providers {
namespace {

namespace fs = std::filesystem;
using store::ProviderAccount;
using store::ProviderKind;
using testing::TestProfile;

ProviderAccount account(std::uint64_t id, ProviderKind kind, bool api_key = false) {
    ProviderAccount a;
    a.id = id;
    a.provider = kind;
    a.api_key = api_key;
    a.name = "acct";
    return a;
}

// Keeps the order and drops the values, which hold the profile's own paths and so cannot stand in
// a fixed table.
std::vector<std::string> names(const EnvPairs& pairs) {
    std::vector<std::string> out;
    for (const auto& p : pairs) out.push_back(p.first);
    return out;
}

TEST(AccountHomes, CodexAccountGetsItsHomeAndLoginStore) {
    TestProfile profile;
    // With node as the program the first argument is the script, so the added -c has to come after
    // it; placed before, node would take -c as an option of its own.
    Command cmd{"/usr/bin/node", {"/x/codex.js"}};
    auto pairs = prepare_provider_account_home(*profile, account(7, ProviderKind::Codex), cmd);
    ASSERT_TRUE(pairs) << pairs.error();
    fs::path home = profile->dirs->local_data / "accounts" / "codex-7";
    EXPECT_EQ(*pairs, (EnvPairs{{"CODEX_HOME", home.string()}, {"VANTORELL_ISOLATED_ACCOUNT", "1"}}));
    EXPECT_EQ(cmd.args, (std::vector<std::string>{"/x/codex.js", "-c", "cli_auth_credentials_store=\"auto\""}));
    EXPECT_TRUE(fs::is_directory(home));
    EXPECT_EQ(testing::mode_of(home), 0700u);
    // Preparing again is harmless.
    Command again{"/usr/bin/codex", {}};
    EXPECT_TRUE(prepare_provider_account_home(*profile, account(7, ProviderKind::Codex), again));

    // An API-key account is logged in with its key at every start: its Codex keeps that
    // login in memory only, never in auth.json in the home.
    Command keyed{"/usr/bin/node", {"/x/codex.js"}};
    ASSERT_TRUE(prepare_provider_account_home(*profile, account(8, ProviderKind::Codex, true), keyed));
    EXPECT_EQ(keyed.args,
              (std::vector<std::string>{"/x/codex.js", "-c", "cli_auth_credentials_store=\"ephemeral\""}));
}

TEST(AccountHomes, ModesHomesAndPairs) {
    struct Case {
        ProviderAccount account;
        std::string result;  // "ok: NAME NAME ..." or the refusal
    };
    // Cursor is accepted only with a key, Kiro and OpenCode only without one, Codex either way,
    // and id 0 is refused. The isolation marker comes last in each accepted row.
    std::vector<Case> cases = {
        {account(9, ProviderKind::Cursor, true), "ok: CURSOR_CONFIG_DIR VANTORELL_ISOLATED_ACCOUNT"},
        {account(9, ProviderKind::Cursor, false), "This provider account authentication mode is not supported."},
        {account(4, ProviderKind::Kiro, true), "This provider account authentication mode is not supported."},
        {account(4, ProviderKind::OpenCode, true), "This provider account authentication mode is not supported."},
        {account(5, ProviderKind::Codex, true), "ok: CODEX_HOME VANTORELL_ISOLATED_ACCOUNT"},
        {account(0, ProviderKind::Codex), "Provider account identity is invalid."},
        {account(3, ProviderKind::OpenCode),
         "ok: XDG_DATA_HOME VANTORELL_OPENCODE_ACCOUNT XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME "
         "VANTORELL_ISOLATED_ACCOUNT"},
        {account(2, ProviderKind::Kiro),
         "ok: KIRO_HOME USERPROFILE HOME LOCALAPPDATA APPDATA VANTORELL_ISOLATED_ACCOUNT"},
    };
    TestProfile profile;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        Command cmd{"/bin/agent", {}};
        auto pairs = prepare_provider_account_home(*profile, c.account, cmd);
        // Folds both outcomes into one string: pairs CODEX_HOME and VANTORELL_ISOLATED_ACCOUNT
        // become "ok: CODEX_HOME VANTORELL_ISOLATED_ACCOUNT", a refusal stays its bare message.
        std::string got = pairs ? "ok:" : pairs.error();
        if (pairs)
            for (const auto& n : names(*pairs)) got += " " + n;
        EXPECT_EQ(got, c.result);
    }
    fs::path accounts = profile->dirs->local_data / "accounts";
    EXPECT_TRUE(fs::is_directory(accounts / "codex-9")) << "Cursor homes are named codex-";
    for (auto sub : {"config", "cache", "state"}) EXPECT_TRUE(fs::is_directory(accounts / "opencode-3" / sub));
    EXPECT_TRUE(fs::is_directory(accounts / "kiro-2/windows-profile/AppData/Local"));
    EXPECT_TRUE(fs::is_directory(accounts / "kiro-2/windows-profile/AppData/Roaming"));
}

TEST(AccountHomes, StorageFailures) {
    TestProfile profile;
    // A copy, because the second half still needs the dirs of the original.
    ProviderProfile none = *profile;
    none.dirs.reset();
    Command cmd;
    EXPECT_EQ(prepare_provider_account_home(none, account(1, ProviderKind::Codex), cmd).error(),
              "Cannot locate provider account storage");
    // With a plain file at "accounts", no codex-1 folder can be made below it. Only the start of
    // the message is compared further down.
    testing::write_file(profile->dirs->local_data / "accounts", "not a folder");
    auto failed = prepare_provider_account_home(*profile, account(1, ProviderKind::Codex), cmd);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Cannot prepare account directory: ")) << failed.error();
}

TEST(AccountHomes, CandidateProfileChecksEverythingBeforeCreating) {
    TestProfile profile(true);
    fs::path home = profile->dirs->local_data / "accounts" / "kiro-3";
    testing::write_file(home / "windows-profile/AppData/Roaming", "a file where a folder belongs");
    Command cmd;
    auto refused = prepare_provider_account_home(*profile, account(3, ProviderKind::Kiro), cmd);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Candidate home must be a directory");
    // Local is absent although nothing stood in its way: the file at Roaming was found before any
    // folder was made. Checking and creating one folder at a time could leave Local behind.
    EXPECT_FALSE(fs::exists(home / "windows-profile/AppData/Local"));

    auto codex = prepare_provider_account_home(*profile, account(4, ProviderKind::Codex), cmd);
    ASSERT_TRUE(codex) << codex.error();
    EXPECT_TRUE(fs::is_directory(profile->dirs->local_data / "accounts" / "codex-4"));
}

}  // namespace
}  // namespace kestrane::providers
