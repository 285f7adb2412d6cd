/*
 * Checks which variables a child process inherits and which texts are masked in its output. The
 * environment tests feed one fixed user block through the builder, which removes names according
 * to the profile, the launcher and the account pairs, and then sets the pairs. The predicates
 * behind those removals are also tested alone, at the edges of their name rules. The redactor
 * tests take secrets from an account and a finished environment and apply them to plain text and
 * to JSON.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "providers/environment.h"

namespace kestrane::providers {
namespace {

bool has(const EnvBlock& block, std::string_view entry) {
    return std::find(block.begin(), block.end(), entry) != block.end();
}

// Compares the name in exact case and requires "=" right after it, so "BASH_FUNC_" is not found
// through "BASH_FUNC_x%%=...". The size test comes first and keeps the index inside the entry.
bool has_name(const EnvBlock& block, std::string_view name) {
    return std::any_of(block.begin(), block.end(), [&](const std::string& e) {
        return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
    });
}

// The user's block mixes names that some rule removes with near misses that have to stay.
// BASH_FUNCS and NPM_CONFIGX lack the underscore that ends the prefix, OPENCODE lacks its trailing
// underscore, and API_KEY lacks the leading one.
const EnvBlock kUser = {
    "PATH=/usr/bin:/bin",
    "HOME=/home/me",
    "OPENAI_API_KEY=sk-user-openai",
    "CODEX_API_KEY=user-codex",
    "ANTHROPIC_API_KEY=user-anthropic",
    "NODE_OPTIONS=--require /tmp/hook.js",
    "NPM_CONFIG_PREFIX=/home/me/.npm-global",
    "npm_config_cache=/home/me/.npm",
    "NPM_CONFIG_=bare",
    "BASH_FUNC_=bare",
    "BASH_FUNC_x%%=() { echo hi; }",
    "BASH_FUNCS=kept",
    "NPM_CONFIGX=kept",
    "BASH_ENV=/home/me/.bashenv",
    "ZDOTDIR=/home/me/zsh",
    "NPM_TOKEN=npm-secret",
    "MY_SERVICE_API_KEY=svc",
    "OPENCODE_CONFIG=/home/me/oc.json",
    "OPENCODE=kept",
    "GITHUB_ACCESS_TOKEN=gh",
    "AWS_PROFILE=work",
    "AWS_REGION=eu-west-1",
    "GOOGLE_APPLICATION_CREDENTIALS=/home/me/gcp.json",
    "API_KEY=kept",
};

TEST(ChildEnvironment, RemovalTables) {
    // A case lists names and not values, because a removed variable may come back through the
    // pairs with another value. Names in neither list are not checked by that case.
    struct Case {
        std::string name;
        bool candidate;
        Launcher launcher;
        EnvPairs pairs;
        std::vector<std::string> kept;
        std::vector<std::string> removed;
    };
    const EnvPairs isolated_codex = {{"CODEX_HOME", "/p/accounts/codex-7"},
                                     {"VANTORELL_ISOLATED_ACCOUNT", "1"}};
    // The same pairs are used with two launchers. Under Acp they bring in the removal of
    // credential variables, under Codex they do not, so that rule depends on both the launcher and
    // the account.
    const EnvPairs opencode = {{"XDG_DATA_HOME", "/p/accounts/opencode-3"},
                               {"VANTORELL_OPENCODE_ACCOUNT", "1"},
                               {"VANTORELL_ISOLATED_ACCOUNT", "1"}};
    std::vector<Case> cases = {
        {"default profile, no account: provider keys removed, the rest inherited",
         false, Launcher::Codex, {},
         {"NODE_OPTIONS", "NPM_CONFIG_PREFIX", "npm_config_cache", "BASH_ENV", "NPM_TOKEN",
          "BASH_FUNC_x%%", "MY_SERVICE_API_KEY", "AWS_PROFILE", "PATH", "HOME"},
         {"OPENAI_API_KEY", "CODEX_API_KEY", "ANTHROPIC_API_KEY"}},
        {"candidate profile removes the shell, npm and node variables in any case",
         true, Launcher::Acp, {},
         {"BASH_FUNCS", "NPM_CONFIGX", "PATH", "HOME", "MY_SERVICE_API_KEY", "OPENCODE_CONFIG"},
         {"NODE_OPTIONS", "NPM_CONFIG_PREFIX", "npm_config_cache", "NPM_CONFIG_", "BASH_FUNC_",
          "BASH_FUNC_x%%", "BASH_ENV", "ZDOTDIR", "NPM_TOKEN", "OPENAI_API_KEY"}},
        {"OpenCode account removes every credential variable",
         false, Launcher::Acp, opencode,
         {"AWS_REGION", "OPENCODE", "API_KEY", "NODE_OPTIONS"},
         {"MY_SERVICE_API_KEY", "OPENCODE_CONFIG", "GITHUB_ACCESS_TOKEN", "AWS_PROFILE",
          "GOOGLE_APPLICATION_CREDENTIALS"}},
        {"the Codex launcher does not apply the OpenCode rule",
         false, Launcher::Codex, opencode,
         {"MY_SERVICE_API_KEY", "AWS_PROFILE"}, {"OPENAI_API_KEY"}},
        {"isolated Codex account", false, Launcher::Codex, isolated_codex,
         {"MY_SERVICE_API_KEY", "NODE_OPTIONS"}, {"OPENAI_API_KEY", "CODEX_API_KEY"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvBlock out = build_child_environment({kUser, c.candidate, c.launcher, {}, c.pairs});
        for (const auto& k : c.kept) EXPECT_TRUE(has_name(out, k)) << k;
        for (const auto& r : c.removed) EXPECT_FALSE(has_name(out, r)) << r;
        // The pairs have to be in the result in every case, whatever was removed before them.
        for (const auto& [name, value] : c.pairs) EXPECT_TRUE(has(out, name + "=" + value));
    }
}

TEST(ChildEnvironment, PairsAreSetAfterEveryRemovalAndReplaceExactNames) {
    // An isolated Codex account that authenticates by key: its own OPENAI_API_KEY survives
    // the removal of the user's; a candidate profile's NODE_OPTIONS-free pairs set PATH.
    EnvPairs pairs = {{"CODEX_HOME", "/p/codex-7"},
                      {"OPENAI_API_KEY", "sk-account"},
                      {"NPM_CONFIG_PREFIX", "/cand/npm/prefix"},
                      {"VANTORELL_ISOLATED_ACCOUNT", "1"}};
    // The candidate flag removes the user's NPM_CONFIG_PREFIX and the pair then sets a new one. If
    // the removal ran last, the account's own key and prefix would be lost with the user's.
    EnvBlock out = build_child_environment({kUser, true, Launcher::Codex, {{"NO_COLOR", "1"}}, pairs});
    EXPECT_TRUE(has(out, "OPENAI_API_KEY=sk-account"));
    EXPECT_FALSE(has(out, "OPENAI_API_KEY=sk-user-openai"));
    EXPECT_TRUE(has(out, "NPM_CONFIG_PREFIX=/cand/npm/prefix"));
    EXPECT_TRUE(has(out, "NO_COLOR=1"));
    // There may be one entry for the name, since a block with two would leave it to the child
    // which one it reads.
    EXPECT_EQ(std::count_if(out.begin(), out.end(),
                            [](const std::string& e) { return e.starts_with("OPENAI_API_KEY="); }),
              1);
    // Exact-case names: a pair "Path" does not replace "PATH".
    EnvBlock mixed = build_child_environment({kUser, false, Launcher::Terminal, {}, {{"Path", "/x"}}});
    EXPECT_TRUE(has(mixed, "PATH=/usr/bin:/bin"));
    EXPECT_TRUE(has(mixed, "Path=/x"));
}

TEST(ChildEnvironment, Predicates) {
    // Matching ignores case, and the two prefixes count even with nothing after them.
    for (auto n : {"ENV", "zdotdir", "Bash_Env", "NPM_TOKEN", "NODE_OPTIONS", "NODE_AUTH_TOKEN",
                   "CODEX_ACCESS_TOKEN", "KIRO_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN",
                   "NPM_CONFIG_", "npm_config_registry", "BASH_FUNC_", "BASH_FUNC_f%%"})
        EXPECT_TRUE(is_removed_child_variable(n)) << n;
    // These begin like a removed name but are neither equal to one nor carry a full prefix: "ENV2"
    // is not "ENV".
    for (auto n : {"ENV2", "BASH_FUNCS", "NPM_CONFIGX", "PATH", "NODE_PATH"})
        EXPECT_FALSE(is_removed_child_variable(n)) << n;
    // "_API_KEY" is exactly eight characters long, so the bare suffix is the shortest name of its
    // kind that matches.
    for (auto n : {"OPENCODE_X", "_API_KEY", "X_API_TOKEN", "GH_ACCESS_TOKEN", "aws_profile",
                   "AWS_SECRET_ACCESS_KEY"})
        EXPECT_TRUE(is_credential_variable(n)) << n;
    // Names shorter than eight characters never match; OPENCODE_ needs nine.
    for (auto n : {"OPENCODE", "OPENCODE_" /* 9: matches */, "API_KEY", "AWS_REGION"})
        EXPECT_EQ(is_credential_variable(n), std::string_view(n) == "OPENCODE_") << n;
    // The result holds names with the value cut off, in the spelling of the block. That spelling
    // matters because a removal by exact name would miss "npm_config_x" if it were returned in
    // capitals.
    EXPECT_EQ(inherited_variables_to_remove({"A=1", "NODE_OPTIONS=x", "npm_config_x=y"}),
              (std::vector<std::string>{"NODE_OPTIONS", "npm_config_x"}));
    EXPECT_EQ(credential_variables_to_remove({"A=1", "AWS_PROFILE=x", "X_API_KEY=y"}),
              (std::vector<std::string>{"AWS_PROFILE", "X_API_KEY"}));
}

// A secret of the account is masked even when it is as short as "sk-1", while "abc" from the
// environment is too short to be masked. The account's folder is not a secret, so /p/codex-7 stays
// readable. Names count in lower case too, as db_password shows.
TEST(Redactor, SecretsOfAChild) {
    EnvPairs account = {{"CODEX_HOME", "/p/codex-7"}, {"OPENAI_API_KEY", "sk-1"}};
    EnvBlock final_env = {"MY_TOKEN=abcdefgh12", "SHORT_TOKEN=abc", "db_password=hunter2hunter2",
                          "GCP_CREDENTIALS=/x/y/creds.json", "PATH=/usr/bin:/bin",
                          "APP_SECRET=s\"q\\uote!!", "OPENAI_API_KEY=sk-1"};
    Redactor r = Redactor::for_child(account, final_env);
    EXPECT_EQ(r.apply("a abcdefgh12 b abc sk-1 hunter2hunter2 /x/y/creds.json /p/codex-7"),
              "a [redacted] b abc [redacted] [redacted] [redacted] /p/codex-7");
    // The JSON-escaped form of a secret is masked too.
    nlohmann::json doc = {{"text", "s\"q\\uote!!"}, {"abcdefgh12", {1, "x abcdefgh12"}}};
    // Changes the document in place, at any depth shown here and in object keys as well as values.
    // The number 1 is left alone.
    r.apply(doc);
    EXPECT_EQ(doc.dump(), R"({"[redacted]":[1,"x [redacted]"],"text":"[redacted]"})");
    // This input is JSON as plain text and is not parsed, so the secret appears with its quote and
    // backslash escaped. Masking just the raw form would miss it.
    EXPECT_EQ(r.apply(R"({"t":"s\"q\\uote!!"})"), R"({"t":"[redacted]"})");
}

// The shorter secret is given first and is a prefix of the longer one. Replacing in the given
// order would leave "[redacted]-longer" and show the rest of the longer secret.
TEST(Redactor, LongestFirst) {
    Redactor r({"abcdefgh", "abcdefgh-longer"});
    EXPECT_EQ(r.apply("x abcdefgh-longer y abcdefgh"), "x [redacted] y [redacted]");
}

}  // namespace
}  // namespace kestrane::providers
