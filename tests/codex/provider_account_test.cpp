// The account status check of every provider through check_provider_account_status,
// against real child processes: a scripted stand-in for Kiro CLI, Cursor and OpenCode
// (tests/fixtures/providers/fake_account_cli.py), the scripted Codex app-server, and the
// real OpenCode CLI from the npm registry with an empty isolated home.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codex/account_status.h"
#include "codex/cli_account_status.h"
#include "codex/start.h"
#include "providers/accounts.h"
#include "store/profile.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "support.h"
#include "support/temp_dir.h"

namespace kestrane::codex {
namespace {

using testing::fixture;
using testing::node_path;
using providers::ProviderCli;
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kNotRecognized =
    "Provider returned no recognized account status. Check its sign-in controls below.";

std::string python_path() {
    auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
    auto found = platform::find_executable("python3", path);
    return found ? found->string() : "/usr/bin/python3";
}

std::string fake_cli() { return std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/providers/fake_account_cli.py"; }

bool process_listed(int pid) {
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ProviderAccountCheck : public ::testing::Test {
protected:
    // As the application does at start-up: orphans of our children come back to us, so
    // a killed CLI's grandchildren are reaped and really gone.
    void SetUp() override { ASSERT_TRUE(platform::become_child_subreaper().has_value()); }

    // The profile the checks run under: ordinary, its folders in the temporary folder,
    // this process's environment plus extra inherited variables.
    ProviderAccountCheckOptions options(std::vector<std::string> inherited = {}) {
        providers::ProviderProfile profile;
        store::ProfileDirs dirs;
        dirs.config = tmp.path() / "config";
        dirs.data = tmp.path() / "data";
        dirs.local_data = tmp.path() / "data";
        profile.dirs = dirs;
        profile.home = tmp.path();
        profile.environment = platform::current_environment();
        for (auto& entry : inherited) {
            auto eq = entry.find('=');
            providers::set_env(profile.environment, entry.substr(0, eq), entry.substr(eq + 1));
        }
        ProviderAccountCheckOptions out;
        out.profile = profile;
        return out;
    }

    // The stand-in CLI in a mode, with output to print; the launch command carries a
    // leading argument of its own.
    LaunchCommand fake(const std::string& mode, const std::string& output = "") {
        std::ofstream(file, std::ios::binary) << output;
        return LaunchCommand{python_path(), {fake_cli(), mode, file.string(), "--leading"}};
    }

    json started() const { return json::parse(read_text(file.string() + ".started.json")); }

    kestrane::testing::TempDir tmp{"kestrane-account-check"};
    fs::path file = tmp / "cli-output";
};

TEST_F(ProviderAccountCheck, RecognisedAndUnrecognisedOutputs) {
    struct Case {
        const char* name;
        ProviderCli cli;
        std::string output;
        EnvPairs pairs;
        std::expected<std::string, std::string> result;
    };
    const std::vector<Case> cases = {
        {"Kiro in colour", ProviderCli::KiroCli,
         "\x1b[1;32mLogged in\x1b[0m with \x1b[1mBuilder ID\x1b[0m\n\x1b[36mEmail:\x1b[0m me@example.com\n"
         "\x1b[2mRegion: us-east-1\x1b[0m\n",
         {},
         "Logged in with Builder ID\nEmail: me@example.com"},
        {"Cursor signed out", ProviderCli::Cursor, "\x1b[33mNot logged in\x1b[0m\nRun 'agent login' to sign in.\n", {},
         "Not logged in"},
        {"Cursor unrelated lines", ProviderCli::Cursor, "Cursor Agent 2025.09\nUsage: agent [options]\n", {},
         std::unexpected(std::string(kNotRecognized))},
        {"Kiro no output", ProviderCli::KiroCli, "", {}, std::unexpected(std::string(kNotRecognized))},
        {"OpenCode two logins", ProviderCli::OpenCode,
         "\xe2\x94\x8c  Credentials \x1b[90m~/.local/share/opencode/auth.json\x1b[0m\n\xe2\x94\x82\n"
         "\xe2\x97\x8f  Anthropic \x1b[90moauth\x1b[0m\n\xe2\x94\x82\n\xe2\x94\x94  2 credentials\n\n",
         {},
         "2 saved provider login(s) in OpenCode"},
        {"OpenCode none", ProviderCli::OpenCode, "\xe2\x94\x8c  Credentials\n\xe2\x94\x82\n\xe2\x94\x94  0 credentials\n",
         {},
         "Not signed in to an OpenCode provider"},
        {"OpenCode third word", ProviderCli::OpenCode, "\xe2\x94\x94  2 credentials found\n", {},
         std::unexpected(std::string(kNotRecognized))},
        {"echoed API key", ProviderCli::Cursor, "Logged in with key {env:CURSOR_API_KEY}\nEmail: {env:CURSOR_API_KEY}@x\n",
         {{"CURSOR_API_KEY", "cursor-secret-0123456789"}},
         "Logged in with key [redacted]\nEmail: [redacted]@x"},
        {"echoed key that is not UTF-8", ProviderCli::Cursor, "Logged in with key {env:CURSOR_API_KEY}\n",
         {{"CURSOR_API_KEY", "cursor-\xff-secret-0123456789"}},
         "Logged in with key [redacted]"},
        {"invalid UTF-8", ProviderCli::KiroCli, "Logged in as m\xff\xfe\n", {}, "Logged in as m\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        auto status = check_provider_account_status(c.cli, fake("print", c.output), tmp.path().string(), c.pairs, options());
        if (c.result) {
            ASSERT_TRUE(status) << c.name << ": " << status.error();
            EXPECT_EQ(*status, (AccountStatus{*c.result, nullptr, nullptr})) << c.name;
        } else {
            ASSERT_FALSE(status) << c.name << ": " << status->summary;
            EXPECT_EQ(status.error(), c.result.error()) << c.name;
        }
    }
}

TEST_F(ProviderAccountCheck, TheCliRunsWithItsCheckArgumentsInTheAccountsEnvironment) {
    struct Case {
        ProviderCli cli;
        std::vector<std::string> args;
        EnvPairs pairs;
    };
    const std::vector<Case> cases = {
        {ProviderCli::KiroCli, {"--leading", "whoami"}, {{"KIRO_HOME", "/k"}, {"VANTORELL_ISOLATED_ACCOUNT", "1"}}},
        {ProviderCli::Cursor, {"--leading", "status"}, {{"CURSOR_CONFIG_DIR", "/c"}}},
        {ProviderCli::OpenCode, {"--leading", "auth", "list"},
         {{"VANTORELL_OPENCODE_ACCOUNT", "1"}, {"XDG_DATA_HOME", "/o"}}},
    };
    auto folder = tmp / "project";
    fs::create_directories(folder);
    for (const auto& c : cases) {
        auto opts = options({"KIRO_API_KEY=inherited-kiro-key", "OPENCODE_API_KEY=inherited-opencode",
                             "AWS_ACCESS_KEY_ID=AKIAINHERITED", "NO_COLOR=0"});
        auto status = check_provider_account_status(c.cli, fake("print", "Logged in\n1 credential\n"),
                                                    folder.string(), c.pairs, opts);
        ASSERT_TRUE(status) << status.error();
        auto log = started();
        EXPECT_EQ(log["args"], json(c.args));
        EXPECT_EQ(fs::path(log["cwd"].get<std::string>()), fs::canonical(folder));
        auto env = log["env"];
        EXPECT_EQ(env.value("NO_COLOR", ""), "1");
        for (auto& [name, value] : c.pairs) EXPECT_EQ(env.value(name, ""), value) << name;
        EXPECT_FALSE(env.contains("KIRO_API_KEY")) << "an inherited provider key never reaches the CLI";
        bool opencode = c.cli == ProviderCli::OpenCode;
        EXPECT_EQ(env.contains("OPENCODE_API_KEY"), !opencode);
        EXPECT_EQ(env.contains("AWS_ACCESS_KEY_ID"), !opencode)
            << "an OpenCode account loses every inherited credential";
    }
}

TEST_F(ProviderAccountCheck, ACliThatNeverEndsTimesOutOnTheClockAndIsKilledWithItsGrandchild) {
    platform::TestClock clock;
    auto opts = options();
    std::chrono::milliseconds waited{0};
    std::vector<int> pids;
    opts.cli.clock = &clock;
    opts.cli.sleep = [&](std::chrono::milliseconds step) {
        // Let the CLI start its grandchild before time runs out.
        while (pids.empty()) {
            std::istringstream in(read_text(file));
            int pid = 0;
            while (in >> pid) pids.push_back(pid);
            if (pids.size() != 2) pids.clear(), std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        waited += step;
        clock.advance(step);
    };
    auto status = check_provider_account_status(ProviderCli::Cursor, fake("hang"), tmp.path().string(), {}, opts);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Account check timed out");
    EXPECT_EQ(waited, std::chrono::seconds(15));
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_FALSE(process_listed(pids[0])) << "the CLI";
    EXPECT_FALSE(process_listed(pids[1])) << "its grandchild";
}

TEST_F(ProviderAccountCheck, OutputPastTheLimitFailsAsSoonAsTheLimitIsPassed) {
    // The CLI never ends: the check answers once 16,385 bytes are in, not after 15 s.
    auto status = check_provider_account_status(ProviderCli::KiroCli, fake("flood"), tmp.path().string(), {}, options());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Account status exceeded the output limit");
    EXPECT_FALSE(process_listed(started()["pid"].get<int>()));
}

TEST_F(ProviderAccountCheck, OutputOfExactlyTheLimitIsRead) {
    std::string output;
    while (output.size() < kAccountOutputLimit - 100) output += std::string(79, '.') + "\n";
    std::string last = "Logged in as me";
    output += std::string(kAccountOutputLimit - output.size() - last.size() - 1, '-') + "\n" + last;
    ASSERT_EQ(output.size(), kAccountOutputLimit);
    auto status = check_provider_account_status(ProviderCli::KiroCli, fake("print", output), tmp.path().string(), {}, options());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->summary, last);
}

TEST_F(ProviderAccountCheck, ACliThatClosesItsOutputIsJudgedWithoutWaitingForItsExit) {
    auto status = check_provider_account_status(ProviderCli::Cursor, fake("linger", "Logged in as me\n"),
                                                tmp.path().string(), {}, options());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->summary, "Logged in as me");
    EXPECT_FALSE(process_listed(started()["pid"].get<int>()));
}

TEST_F(ProviderAccountCheck, ChecksThatCannotStart) {
    auto missing = check_provider_account_status(ProviderCli::OpenCode, LaunchCommand{(tmp / "no-such-cli").string(), {}},
                                                 tmp.path().string(), {}, options());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Could not start provider account check");

    auto no_folder = check_provider_account_status(ProviderCli::KiroCli, fake("print", "Logged in\n"),
                                                   (tmp / "no-such-folder").string(), {}, options());
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "Could not start provider account check");

    auto claude = check_provider_account_status(ProviderCli::ClaudeCode, fake("print", "Logged in\n"),
                                                tmp.path().string(), {}, options());
    ASSERT_FALSE(claude);
    EXPECT_EQ(claude.error(), "Account status is not connected for this provider.");
    EXPECT_FALSE(fs::exists(file.string() + ".started.json")) << "nothing is started for Claude Code";
}

TEST_F(ProviderAccountCheck, CodexReadsTheAccountInItsControlFolder) {
    auto log = tmp / "received.log";
    LaunchCommand command{node_path(), {fixture("fake_app_server.js"), "basic", log.string()}};
    auto status = check_provider_account_status(ProviderCli::Codex, command, "/no/such/project", {}, options());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->summary, "");
    EXPECT_TRUE(status->account.is_null());
    EXPECT_EQ(status->rate_limits, (json{{"primary", nullptr}}));
    EXPECT_TRUE(fs::is_directory(tmp / "data" / "codex-control"));

    auto bad_wsl = check_provider_account_status(ProviderCli::Codex, command, "\\\\wsl$\\-bad\\x", {}, options());
    ASSERT_FALSE(bad_wsl);
    EXPECT_EQ(bad_wsl.error(), "Invalid WSL project path; select the project folder again.");
    // A project inside a distribution is asked there; this system has none to answer.
    auto wsl = check_provider_account_status(ProviderCli::Codex, command, "\\\\wsl$\\Ubuntu\\home", {}, options());
    ASSERT_FALSE(wsl);
    EXPECT_EQ(wsl.error(), "Project folder does not exist");

    auto no_dirs = options();
    no_dirs.profile->dirs.reset();
    auto refused = check_provider_account_status(ProviderCli::Codex, command, tmp.path().string(), {}, no_dirs);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Kestrane data directory unavailable");
}

// An API-key Codex account, prepared as a launch prepares it and given the key typed on
// its card for this run: the check logs Codex in with the key, and afterwards the
// account's home holds no auth.json and no file with the key in it. The fake keeps an
// API-key login as the real CLI does without a Secret Service, by the login store it is
// given.
TEST_F(ProviderAccountCheck, ACodexKeyForThisRunNeverReachesAFileInTheAccountsHome) {
    auto opts = options();
    const store::ProviderAccount account{true, 12, "Billing", store::ProviderKind::Codex};
    LaunchCommand command{node_path(), {fixture("fake_app_server.js"), "basic", (tmp / "received.log").string()}};
    auto pairs = providers::prepare_provider_account_home(*opts.profile, account, command);
    ASSERT_TRUE(pairs) << pairs.error();
    const std::string key = "sk-typed-for-this-run-0123456789";
    pairs->emplace_back("OPENAI_API_KEY", key);
    auto status = check_provider_account_status(ProviderCli::Codex, command, tmp.path().string(), *pairs, opts);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->account, (json{{"type", "apiKey"}})) << "Codex was logged in with the key";

    const fs::path home = tmp / "data" / "accounts" / "codex-12";
    ASSERT_TRUE(fs::is_directory(home));
    EXPECT_FALSE(fs::exists(home / "auth.json"));
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(read_text(entry.path()).find(key), std::string::npos) << entry.path();
    }
}

// The real OpenCode CLI, never signed in: its own home, data, config, cache and state
// folders are empty temporary folders, so it reads no credentials of the user's.
TEST_F(ProviderAccountCheck, RealOpenCodeWithAnEmptyHomeIsNotSignedIn) {
    fs::path opencode = fs::path(KESTRANE_SOURCE_DIR) / ".deps/npm/node_modules/.bin/opencode";
    ASSERT_TRUE(fs::exists(opencode)) << "the OpenCode CLI is missing; run scripts/install-deps";
    EnvPairs pairs = {{"VANTORELL_OPENCODE_ACCOUNT", "1"}, {"HOME", (tmp / "home").string()}};
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        pairs.emplace_back(name, (tmp / "xdg" / name).string());
    for (auto& [name, dir] : pairs)
        if (name != "VANTORELL_OPENCODE_ACCOUNT") fs::create_directories(dir);
    auto work = tmp / "work";
    fs::create_directories(work);
    auto status = check_provider_account_status(ProviderCli::OpenCode, LaunchCommand{opencode.string(), {}},
                                                work.string(), pairs, options());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->summary, "Not signed in to an OpenCode provider");
}

}  // namespace
}  // namespace kestrane::codex

namespace kestrane::codex {
namespace {

// Every Codex session inside a candidate profile gets the profile's homes and loses the
// inherited variables a child must not see, whichever path starts it.
TEST(CodexInCandidateProfile, ChildGetsTheProfileHomesAndNoInheritedShellVariables) {
    kestrane::testing::TempDir tmp("kestrane-codex-candidate");
    auto root = store::prepare_candidate_root((tmp.path() / "root").string(),
                                              [](std::string_view) { return std::optional<std::string>(); });
    ASSERT_TRUE(root) << root.error();
    ::setenv("NODE_OPTIONS", "--require=/somewhere/else.js", 1);
    const CodexSessionOptions options = codex_profile_options(&*root);
    auto env = options.provider_environment({});
    ASSERT_TRUE(env) << env.error();

    // A stand-in app-server that records its environment and ends.
    const fs::path dump = tmp.path() / "env.txt";
    // Written aside and renamed, so the file appears only once it is whole.
    LaunchCommand command{"/bin/sh", {"-c", "env > \"$0.part\" && mv \"$0.part\" \"$0\"", dump.string()}};
    auto transport = options.launcher(command, tmp.path().string(), *env);
    ::unsetenv("NODE_OPTIONS");
    ASSERT_TRUE(transport) << transport.error();
    for (int i = 0; i < 3000 && !fs::exists(dump); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (*transport)->terminate();
    std::ifstream in(dump);
    std::stringstream text;
    text << in.rdbuf();
    const std::string seen = "\n" + text.str();  // every variable then follows a line feed
    const std::string defaults = (root->root / "data/provider-defaults").string();
    EXPECT_NE(seen.find("\nHOME=" + defaults), std::string::npos) << seen;
    EXPECT_EQ(seen.find("NODE_OPTIONS="), std::string::npos) << seen;
    EXPECT_NE(seen.find("\nNPM_CONFIG_PREFIX=" + defaults), std::string::npos) << seen;

    // The ordinary profile passes the pairs through unchanged.
    auto plain = codex_profile_options(nullptr).provider_environment({{"CODEX_HOME", "/x"}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (EnvPairs{{"CODEX_HOME", "/x"}}));
}

// The key a Codex session logs in with (an API-key account's, or the installation
// card's, under the ordinary profile or a candidate one) is set on no variable of the
// child, which copies its whole environment into its home's shell snapshots; what the
// child writes is still masked for it.
TEST(CodexLaunch, TheLoginKeyReachesNoVariableOfTheChildAndStaysMasked) {
    kestrane::testing::TempDir tmp("kestrane-codex-launch-key");
    const std::string key = "sk-login-only-0123456789";
    auto root = store::prepare_candidate_root((tmp.path() / "root").string(),
                                              [](std::string_view) { return std::optional<std::string>(); });
    ASSERT_TRUE(root) << root.error();
    struct Case {
        const char* name;
        EnvPairs pairs;
        const store::CandidateProfile* candidate;
    };
    const Case cases[] = {
        {"account", {{"CODEX_HOME", (tmp.path() / "home").string()}, {"OPENAI_API_KEY", key},
                     {"VANTORELL_ISOLATED_ACCOUNT", "1"}}, nullptr},
        {"card", {{"OPENAI_API_KEY", key}}, nullptr},
        {"card in a candidate profile", {{"OPENAI_API_KEY", key}}, &*root},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const CodexSessionOptions options = codex_profile_options(c.candidate);
        auto adjusted = options.provider_environment(c.pairs);
        ASSERT_TRUE(adjusted) << adjusted.error();
        const EnvPairs& pairs = *adjusted;
        // A stand-in app-server that writes the key it was handed as an argument to its
        // error output, records its environment and ends.
        const fs::path dump = tmp.path() / (name + "-env.txt");
        LaunchCommand command{"/bin/sh",
                              {"-c", "printf 'key %s\\n' \"$1\" >&2; env > \"$0.part\" && mv \"$0.part\" \"$0\"",
                               dump.string(), key}};
        auto transport = options.launcher(command, tmp.path().string(), pairs);
        ASSERT_TRUE(transport) << transport.error();
        ASSERT_TRUE(testing::wait_for([&] { return fs::exists(dump) && !(*transport)->stderr_tail().empty(); }))
            << "the stand-in wrote neither its environment nor its error output";
        const std::string seen = read_text(dump);
        EXPECT_EQ(seen.find(key), std::string::npos) << "the child's environment holds the key";
        EXPECT_EQ(seen.find("OPENAI_API_KEY="), std::string::npos) << "the child has an OPENAI_API_KEY";
        for (const auto& [variable, value] : pairs)
            if (variable != "OPENAI_API_KEY") {
                EXPECT_NE(seen.find(variable + "=" + value), std::string::npos) << variable;
            }
        EXPECT_EQ((*transport)->stderr_tail(), "key [redacted]\n");
        (*transport)->terminate();
    }
}

}  // namespace
}  // namespace kestrane::codex
