/*
 * Follows a project folder from its Windows spelling to a running Codex: parse_wsl_location splits
 * it into distribution and Linux path, and that WslLocation then feeds the command line, the
 * session store, the mapping of saved conversations and the environment id. No WSL is started: the
 * tests expect wsl_available() to be false, and where an answer from WSL is needed they pass in a
 * runner with a canned one. The account reaches these functions through the CODEX_HOME and
 * VANTORELL_ISOLATED_ACCOUNT pairs. A candidate profile changes the account identity and the
 * launch arguments.
 */
#include <gtest/gtest.h>

#include "providers/codex_environment.h"
#include "support.h"

namespace kestrane::providers {
namespace {

using testing::TestProfile;

// Three outcomes need two checks in this order: an error, a success holding no location (an
// ordinary folder, "none"), and a location. Reading *r before the first check would be undefined
// on a refusal.
std::string parsed(std::string_view folder) {
    auto r = parse_wsl_location(folder);
    if (!r) return "refused: " + r.error();
    if (!*r) return "none";
    return (*r)->distribution + " " + (*r)->linux_path;
}

TEST(WslLocations, Parsing) {
    const std::string refused = "refused: Invalid WSL project path; select the project folder again.";
    struct Case {
        std::string folder, result;
    };
    // Host name and UNC prefix match in any case and with either slash, while the distribution
    // keeps its spelling. A trailing separator goes, a doubled one inside stays, and a bare share
    // means "/". Refused are an empty name, a leading '-', a space, "." or ".." segments, and
    // control characters, including U+0085 in its two-byte UTF-8 form. The split literals stop the
    // hex escape from swallowing the 'b'.
    std::vector<Case> cases = {
        {"//wsl.localhost/Ubuntu/home/me/proj/", "Ubuntu /home/me/proj"},
        {"\\\\WSL$\\Debian", "Debian /"},
        {"\\\\wsl$\\Debian\\", "Debian /"},
        {"\\\\?\\UNC\\wsl.localhost\\Ubuntu-22.04\\srv", "Ubuntu-22.04 /srv"},
        {"\\\\?\\unc\\WSL$\\a_b.c\\x\\\\y", "a_b.c /x//y"},
        {"\\\\wsl$\\-bad\\x", refused},
        {"\\\\wsl$\\has space\\x", refused},
        {"\\\\wsl$\\\\x", refused},
        {"\\\\wsl$\\Ubuntu\\home\\..\\etc", refused},
        {"\\\\wsl$\\Ubuntu\\.\\etc", refused},
        {"\\\\wsl$\\Ubuntu\\a\x01" "b", refused},
        {"\\\\wsl$\\Ubuntu\\a\xC2\x85" "b", refused},
        {"C:\\Users\\me\\proj", "none"},
        {"/home/me/proj", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.folder), c.result) << c.folder;
    EXPECT_EQ(wsl_path_to_unc("Ubuntu", "/home/me"), "\\\\wsl$\\Ubuntu\\home\\me");
    // Only an absolute Linux path is converted; anything else comes back unchanged.
    EXPECT_EQ(wsl_path_to_unc("Ubuntu", "relative/x"), "relative/x");
    EXPECT_EQ(wsl_path_to_unc("Ubuntu", ""), "");
    // The candidate refusal expected in CommandArguments depends on this too.
    EXPECT_FALSE(wsl_available());
}

TEST(WslLocations, AccountSegments) {
    struct Case {
        EnvPairs env;
        std::string result;
    };
    // The marker counts by being present, not by its value: "0" still selects codex-12. Without it
    // the result is empty, even with a CODEX_HOME. After "codex-" at least one digit and nothing
    // but digits must follow.
    std::vector<Case> cases = {
        {{{"CODEX_HOME", "/p/codex-3"}}, ""},
        {{{"VANTORELL_ISOLATED_ACCOUNT", "1"}, {"CODEX_HOME", "C:\\p\\accounts\\codex-12"}}, "codex-12"},
        {{{"VANTORELL_ISOLATED_ACCOUNT", "0"}, {"CODEX_HOME", "/p/accounts/codex-12"}}, "codex-12"},
        {{{"VANTORELL_ISOLATED_ACCOUNT", "1"}}, "Missing selected Codex account home"},
        {{{"VANTORELL_ISOLATED_ACCOUNT", "1"}, {"CODEX_HOME", "/p/codex-"}}, "Invalid selected Codex account identity"},
        {{{"VANTORELL_ISOLATED_ACCOUNT", "1"}, {"CODEX_HOME", "/p/codex-1a"}}, "Invalid selected Codex account identity"},
        {{{"VANTORELL_ISOLATED_ACCOUNT", "1"}, {"CODEX_HOME", "/p/codex"}}, "Invalid selected Codex account home"},
    };
    for (const auto& c : cases) {
        auto r = wsl_codex_account_identity(c.env, nullptr);
        EXPECT_EQ(r ? *r : r.error(), c.result);
    }
    TestProfile candidate(true);
    const std::string id = candidate.candidate()->id;
    // With no account selected, a candidate still gets a segment of its own, codex-0.
    EXPECT_EQ(*wsl_codex_account_identity({}, candidate.candidate()), "candidate-" + id + "/codex-0");
    // Takes the second row of the table by index, so reordering the rows changes what is tested
    // here.
    EXPECT_EQ(*wsl_codex_account_identity(cases[1].env, candidate.candidate()), "candidate-" + id + "/codex-12");
}

TEST(WslLocations, CommandArguments) {
    TestProfile ordinary;
    WslLocation loc{"Ubuntu", "/home/me/proj"};
    auto app = build_wsl_codex_command(loc, {}, false, *ordinary);
    ASSERT_TRUE(app) << app.error();
    // 7 words up to -lc, the script, and 5 words after it. Asserted, since the ranges below would
    // run past the end of a shorter list.
    ASSERT_EQ(app->size(), 13u);
    EXPECT_EQ(std::vector<std::string>(app->begin(), app->begin() + 7),
              (std::vector<std::string>{"--distribution", "Ubuntu", "--cd", "/home/me/proj", "--exec", "/bin/bash", "-lc"}));
    EXPECT_EQ((*app)[7], wsl_codex_launch_script(false));
    // bash gives the first word after the script to $0, so the project path is $1 and the empty
    // account segment $2. The empty word must stay, or the later ones would shift.
    EXPECT_EQ(std::vector<std::string>(app->begin() + 8, app->end()),
              (std::vector<std::string>{"kestrane-codex", "/home/me/proj", "", "app-server", "--stdio"}));
    EXPECT_EQ(build_wsl_codex_command(loc, {}, true, *ordinary)->size(), 12u);

    // The scripts: 21 lines, and 21 + 13 + 1 + 9 under a candidate profile.
    auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n') + 1; };
    EXPECT_EQ(lines(wsl_codex_launch_script(false)), 21);
    EXPECT_EQ(lines(wsl_codex_launch_script(true)), 44);
    // The line counts above add one to the number of newlines, which is right only while the
    // script does not end in one.
    EXPECT_FALSE(wsl_codex_launch_script(false).ends_with("\n"));

    // Under a candidate profile the session store must resolve first, which needs WSL.
    TestProfile candidate(true);
    auto unavailable = build_wsl_codex_command(loc, {}, false, *candidate);
    EXPECT_EQ(unavailable.error(), "Cannot resolve the WSL session store: WSL is not available on this system");
    // Building the arguments directly skips the store lookup, so the candidate form can be checked
    // without WSL. Its 21 words are 4 for distribution and folder, 11 for the clean shell, the
    // script and 5 after it.
    auto cand = wsl_codex_arguments(loc, "candidate-x/codex-0", false, true);
    EXPECT_EQ(cand.size(), 21u);
    // BASH_ENV can make a shell run a file first and NODE_OPTIONS adds options to any node, so
    // both are unset before bash starts. Plain -c instead of -lc also keeps login profiles out.
    EXPECT_EQ(std::vector<std::string>(cand.begin() + 4, cand.begin() + 15),
              (std::vector<std::string>{"--exec", "/usr/bin/env", "-u", "BASH_ENV", "-u", "ENV", "-u", "NODE_OPTIONS",
                                        "/bin/bash", "-p", "-c"}));
    EXPECT_EQ(cand[15], wsl_codex_launch_script(true));
    EXPECT_EQ(wsl_codex_arguments(loc, "", true, true).size(), 20u);
}

TEST(CodexSessionStore, NativeAndWsl) {
    TestProfile ordinary;
    WslLocation loc{"Ubuntu", "/home/me/proj"};
    auto home = *ordinary->home;
    EXPECT_EQ(*resolve_codex_session_store(std::nullopt, {}, *ordinary), (home / ".codex").string());
    EXPECT_EQ(*resolve_codex_session_store(std::nullopt, {{"CODEX_HOME", "/acct/codex-2"}}, *ordinary), "/acct/codex-2");
    EXPECT_EQ(resolve_codex_session_store(std::nullopt, {{"CODEX_HOME", "rel/codex-2"}}, *ordinary).error(),
              "Codex session store is unavailable");
    // A copy, so the WSL checks below still run on a profile without this variable.
    ProviderProfile with_env = *ordinary;
    with_env.environment.push_back("CODEX_HOME=/env/codex");
    EXPECT_EQ(*resolve_codex_session_store(std::nullopt, {}, with_env), "/env/codex");

    // Ignores the command it is given and returns the same result each time. Captured by value,
    // because the runner outlives this call's parameters.
    auto answer = [](int code, std::string out) {
        return WslRunner([=](const std::vector<std::string>&) -> std::expected<WslResult, std::string> {
            return WslResult{code, out};
        });
    };
    EXPECT_EQ(*resolve_codex_session_store(loc, {}, *ordinary, answer(0, "/home/me")), "\\\\wsl$\\Ubuntu\\home\\me\\.codex");
    EnvPairs acct = {{"CODEX_HOME", "/p/codex-2"}, {"VANTORELL_ISOLATED_ACCOUNT", "1"}};
    // Only the last segment, codex-2, is carried over; the store itself lies under the Linux home,
    // not under /p.
    EXPECT_EQ(*resolve_codex_session_store(loc, acct, *ordinary, answer(0, "/home/me")),
              "\\\\wsl$\\Ubuntu\\home\\me\\.local\\share\\vantorell-kestrane\\accounts\\codex-2");
    // The output must be exactly one absolute path. Even a trailing newline is refused, so the
    // command run in WSL has to print the home without one, and a non-zero exit spoils a good
    // path.
    for (auto [code, out] : {std::pair{0, std::string("/home/me\n")}, std::pair{1, std::string("/home/me")},
                             std::pair{0, std::string("")}, std::pair{0, std::string("home/me")},
                             std::pair{0, std::string("Welcome!\n/home/me")}})
        EXPECT_EQ(resolve_codex_session_store(loc, {}, *ordinary, answer(code, out)).error(),
                  "Cannot resolve the WSL session store");
    EXPECT_EQ(resolve_codex_session_store(loc, {}, *ordinary, answer(0, "/home/\xff")).error(), "Invalid WSL home directory");
}

TEST(CodexSessionStore, SavedPathsEnvironmentIdsAndRolloutNames) {
    WslLocation ubuntu{"Ubuntu", "/home/me/proj"};
    auto mapped = [&](std::string_view saved) {
        auto r = map_saved_conversation_path(ubuntu, saved);
        return r ? *r : r.error();
    };
    // The distribution is compared without regard to case here, unlike in the environment id
    // below.
    EXPECT_EQ(mapped("\\\\wsl.localhost\\ubuntu\\home\\me\\.codex\\x.jsonl"), "/home/me/.codex/x.jsonl");
    EXPECT_EQ(mapped("\\\\wsl$\\Debian\\home\\me\\x.jsonl"), "Saved conversation belongs to a different WSL distribution.");
    EXPECT_EQ(mapped("C:\\Users\\me\\.codex\\x.jsonl"), "/mnt/c/Users/me/.codex/x.jsonl");
    EXPECT_EQ(mapped("\\\\?\\D:\\s\\x.jsonl"), "/mnt/d/s/x.jsonl");
    EXPECT_EQ(mapped("/home/me/x.jsonl"), "/home/me/x.jsonl");
    EXPECT_EQ(mapped("/"), "/");
    for (auto bad : {"//server/share/x.jsonl", "relative/x.jsonl", ""})
        EXPECT_EQ(mapped(bad), "Saved conversation path cannot be accessed from this WSL distribution.") << bad;

    std::string id = codex_environment_id(ubuntu);
    EXPECT_EQ(id, codex_environment_id(WslLocation{"Ubuntu", "/home/me/proj"}));
    EXPECT_NE(id, codex_environment_id(WslLocation{"Ubuntu", "/home/me/proj2"}));
    EXPECT_NE(id, codex_environment_id(WslLocation{"ubuntu", "/home/me/proj"}));
    // 17 characters of prefix and 16 hexadecimal digits of a 64-bit hash.
    ASSERT_EQ(id.size(), 17u + 16u);
    EXPECT_TRUE(id.starts_with("vantorell-wsl-v2-"));
    // FNV-1a of ["a","/"] computed independently.
    EXPECT_EQ(codex_environment_id(WslLocation{"a", "/"}), "vantorell-wsl-v2-" + std::string([] {
                  std::uint64_t h = 0xcbf29ce484222325ULL;
                  // FNV-1a mixes the byte in before multiplying; the product wraps at 64 bits, as
                  // unsigned arithmetic does.
                  for (unsigned char c : std::string("[\"a\",\"/\"]")) h = (h ^ c) * 0x100000001b3ULL;
                  char buf[17];
                  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
                  return std::string(buf);
              }()));

    nlohmann::json params = {{"environments", {1, 2, 3}}, {"model", "m"}};
    add_codex_environment_params(ubuntu, params);
    // The old environments are replaced, not extended, and model is left alone. The text can be
    // compared because nlohmann::json dumps object keys in sorted order.
    EXPECT_EQ(params.dump(), R"({"environments":[{"cwd":"/home/me/proj","environmentId":")" + id +
                                 R"(","runtimeWorkspaceRoots":["/home/me/proj"]}],"model":"m"})");

    EXPECT_EQ(match_rollout_file_name("rollout-ID.jsonl", "ID"), "rollout-ID.jsonl");
    // Text may stand between "rollout-" and the id, but the id must be followed directly by
    // ".jsonl".
    EXPECT_EQ(match_rollout_file_name("rollout-2025-01-01-ID.jsonl", "ID"), "rollout-2025-01-01-ID.jsonl");
    EXPECT_EQ(match_rollout_file_name("rollout-ID.json", "ID"), std::nullopt);
    EXPECT_EQ(match_rollout_file_name("session-ID.jsonl", "ID"), std::nullopt);
}

}  // namespace
}  // namespace kestrane::providers
