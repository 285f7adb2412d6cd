// The Codex launch script under real bash, with a fake `codex` that reports what it was
// started with. The arguments after "--exec" are exactly what WSL would run.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"
#include "providers/codex_environment.h"
#include "platform/pipe_io.h"
#include "support.h"

namespace kestrane::providers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The code starts at -1 and keeps that value when the spawn fails or the wait gives no exit
// status, so such a run can't pass for the 0, 1 or 127 that the tests expect.
struct ScriptRun {
    int code = -1;
    std::string out, err;
};

// Runs argv with exactly the given environment and collects both output streams and the exit code.
// A failed spawn is recorded as a test failure, and the empty result is returned so that the
// caller's own checks still run.
ScriptRun run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    platform::SpawnOptions o;
    o.argv = argv;
    o.env = env;
    o.pipe_stdin = false;
    auto child = platform::spawn(o);
    EXPECT_TRUE(child) << child.error().text();
    ScriptRun r;
    if (!child) return r;
    // Collects a pipe until it ends. A read error ends the loop like end of file does, keeping
    // what was read so far.
    auto drain = [](platform::UniqueFd& fd) {
        std::string s;
        char buf[4096];
        for (;;) {
            auto n = platform::read_some(fd.get(), buf);
            if (!n || *n == 0) return s;
            s.append(buf, *n);
        }
    };
    r.out = drain(child->stdout_fd());
    r.err = drain(child->stderr_fd());
    // The wait follows the draining, so the 20 seconds cover only the exit after both pipes have
    // ended.
    auto status = child->job().wait_for(std::chrono::milliseconds(20s));
    if (status && *status) r.code = (*status)->code;
    return r;
}

// The part of the WSL arguments that runs inside the distribution.
std::vector<std::string> inside(const std::vector<std::string>& wsl_args) {
    // Drops the marker itself and everything before it. The list must contain "--exec", since the
    // copy starts one past it.
    auto exec = std::find(wsl_args.begin(), wsl_args.end(), "--exec");
    return {exec + 1, wsl_args.end()};
}

// The ${NAME-unset} form prints "unset" only for a variable that doesn't exist; one that is set
// but empty prints nothing. That lets a test tell a removed variable from a blanked one.
const char* kFakeCodex = R"SH(#!/bin/sh
printf 'args=%s|' "$*"
printf 'home=%s|codex_home=%s|key=%s|npm=%s|opts=%s|cwd=%s' "$HOME" "${CODEX_HOME-unset}" "${OPENAI_API_KEY-unset}" "${NPM_CONFIG_PREFIX-unset}" "${node_options-unset}" "$(pwd)"
)SH";

class WslScript : public ::testing::Test {
protected:
    // The fake must be executable, hence owner_all in place of the helper's default of read and
    // write.
    void SetUp() override {
        fs::create_directories(home_ / ".npm-global/bin");
        fs::create_directories(project_);
        testing::write_file(home_ / ".npm-global/bin/codex", kFakeCodex, fs::perms::owner_all);
    }
    // Seeds an API key, an npm prefix and node options so that a test can see which ones reach the
    // child. The ordinary script drops the key and keeps the other two; the candidate script
    // replaces the prefix and drops the options as well.
    std::vector<std::string> env() const {
        return {"HOME=" + home_.string(), "PATH=/usr/bin:/bin", "OPENAI_API_KEY=sk-user",
                "NPM_CONFIG_PREFIX=/user/npm", "node_options=--require=x"};
    }
    testing::TempDir tmp_;
    fs::path home_ = tmp_ / "home";
    fs::path project_ = tmp_ / "project";
};

TEST_F(WslScript, StartsCodexWithTheAccountHome) {
    testing::TestProfile ordinary;
    WslLocation loc{"Ubuntu", project_.string()};
    // Only the last component of this Windows path, codex-12, reappears in the Linux account
    // folder expected below.
    EnvPairs acct = {{"CODEX_HOME", "C:\\p\\codex-12"}, {"VANTORELL_ISOLATED_ACCOUNT", "1"}};
    auto args = build_wsl_codex_command(loc, acct, false, *ordinary);
    ASSERT_TRUE(args) << args.error();
    ScriptRun r = run(inside(*args), env());
    ASSERT_EQ(r.code, 0) << r.err;
    fs::path codex_home = home_ / ".local/share/vantorell-kestrane/accounts/codex-12";
    EXPECT_EQ(r.out, "args=-c cli_auth_credentials_store=\"auto\" app-server --stdio|home=" + home_.string() +
                         "|codex_home=" + codex_home.string() + "|key=unset|npm=/user/npm|opts=--require=x|cwd=" +
                         project_.string());
    EXPECT_EQ(testing::mode_of(codex_home), 0700u);

    // No account: the distribution's own Codex home.
    auto plain = build_wsl_codex_command(loc, {}, true, *ordinary);
    // With the third argument true the command ends in "login" instead of "app-server --stdio".
    ScriptRun p = run(inside(*plain), env());
    ASSERT_EQ(p.code, 0) << p.err;
    EXPECT_NE(p.out.find("args=-c cli_auth_credentials_store=\"auto\" login|"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("|codex_home=unset|"), std::string::npos) << p.out;
}

TEST_F(WslScript, RefusesWhenNoCodexOrNoProject) {
    testing::TestProfile ordinary;
    // With the fake gone, the script must end with 127 and its own install message.
    fs::remove(home_ / ".npm-global/bin/codex");
    auto args = build_wsl_codex_command(WslLocation{"Ubuntu", project_.string()}, {}, false, *ordinary);
    ScriptRun r = run(inside(*args), env());
    EXPECT_EQ(r.code, 127);
    EXPECT_NE(r.err.find("Kestrane: install official Linux Codex in this WSL distribution, then retry."),
              std::string::npos);
    auto missing = build_wsl_codex_command(WslLocation{"Ubuntu", (tmp_ / "gone").string()}, {}, false, *ordinary);
    EXPECT_EQ(run(inside(*missing), env()).code, 1);
}

TEST_F(WslScript, CandidateScriptIsolatesHomeAndRefusesLinks) {
    testing::TestProfile candidate(true);
    WslLocation loc{"Ubuntu", project_.string()};
    EnvPairs acct = {{"CODEX_HOME", "/p/codex-4"}, {"VANTORELL_ISOLATED_ACCOUNT", "1"}};
    auto segment = wsl_codex_account_identity(acct, candidate.candidate());
    ASSERT_TRUE(segment);
    // Builds the arguments directly from the identity segment, which already carries the
    // candidate's id; the last argument selects the candidate script.
    auto args = wsl_codex_arguments(loc, *segment, false, true);
    ScriptRun r = run(inside(args), env());
    ASSERT_EQ(r.code, 0) << r.err;
    fs::path codex_home = home_ / ".local/share/vantorell-kestrane/accounts" /
                          ("candidate-" + candidate.candidate()->id) / "codex-4";
    EXPECT_EQ(r.out, "args=-c cli_auth_credentials_store=\"auto\" app-server --stdio|home=" +
                         (codex_home / "isolated-user").string() + "|codex_home=" + codex_home.string() +
                         "|key=unset|npm=" + (codex_home / "isolated-user/.npm-global").string() +
                         "|opts=unset|cwd=" + project_.string());
    EXPECT_TRUE(fs::is_directory(codex_home / "isolated-user/.local/state"));

    // A link on the way to the account home stops the script.
    fs::path accounts = home_ / ".local/share/vantorell-kestrane/accounts";
    // The first run created this folder. Moving it away and linking back keeps the same contents
    // reachable under the same path, so the only difference for the second run is that one
    // component is now a link.
    fs::rename(accounts, tmp_ / "elsewhere");
    fs::create_directory_symlink(tmp_ / "elsewhere", accounts);
    ScriptRun linked = run(inside(args), env());
    EXPECT_EQ(linked.code, 1);
    EXPECT_NE(linked.err.find("Candidate provider path contains a symlink"), std::string::npos) << linked.err;
}

}  // namespace
}  // namespace kestrane::providers
