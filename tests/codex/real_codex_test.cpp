// Against the real Codex CLI from the npm registry (installed by scripts/install-deps),
// with an isolated CODEX_HOME and a loopback fake of the model API. A missing CLI fails
// these tests: they are the proof that the client speaks the real protocol.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codex/account_status.h"
#include "codex/answers.h"
#include "codex/dispatch.h"
#include "codex/start.h"
#include "codex/turns.h"
#include "codex/verify.h"
#include "providers/accounts.h"
#include "providers/provider_process.h"
#include "store/profile.h"
#include "support.h"
#include "support/fake_codex.h"
#include "support/node_fake.h"

namespace kestrane::codex {
namespace {

using testing::files_holding;
using testing::fixture;
using testing::fresh_dir;
using testing::payloads;
using testing::pump_until;
using testing::read_bytes;
using testing::real_codex_path;
namespace fs = std::filesystem;

LaunchCommand real_codex() {
    EXPECT_TRUE(fs::exists(real_codex_path())) << "the Codex CLI is missing; run scripts/install-deps";
    return LaunchCommand{real_codex_path(), {}};
}

// The session's pairs, then `extra`.
CodexSessionOptions adding(EnvPairs extra) {
    CodexSessionOptions options;
    options.provider_environment = [extra](const EnvPairs& pairs) -> std::expected<EnvPairs, std::string> {
        EnvPairs out = pairs;
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    };
    return options;
}

CodexSessionOptions isolated(const fs::path& home, EnvPairs extra = {}) {
    extra.insert(extra.begin(), {"CODEX_HOME", home.string()});
    return adding(std::move(extra));
}

// The loopback fake of the model API, stopped by closing its standard input; given a
// file, it appends there one JSON line per request (tests/fixtures/codex/fake_model_api.js).
struct FakeModelApi : kestrane::testing::NodeFake {
    explicit FakeModelApi(const std::vector<std::string>& args = {}) : NodeFake(fixture("fake_model_api.js"), args) {}
};

void write_config(const fs::path& home, int port) {
    std::ofstream(home / "config.toml") << kestrane::testing::fake_codex_config(port);
}

// The same fake model, called with the key of the login Codex holds (as the OpenAI API
// is) in place of FAKE_API_KEY, so that its requests show which login Codex used.
void write_login_config(const fs::path& home, int port) {
    std::string config = kestrane::testing::fake_codex_config(port);
    const std::string env_key = "env_key = \"FAKE_API_KEY\"\n";
    const auto at = config.find(env_key);
    ASSERT_NE(at, std::string::npos) << config;
    config.replace(at, env_key.size(), "requires_openai_auth = true\n");
    std::ofstream(home / "config.toml") << config;
}

// The session's pairs, then `extra`, through the provider environment of `candidate`
// (nullptr: the ordinary profile, which passes them as they are), and the launcher that
// profile's Codex children get.
CodexSessionOptions in_profile(const store::CandidateProfile* candidate, EnvPairs extra) {
    CodexSessionOptions options;
    options.provider_environment = [candidate, extra](const EnvPairs& pairs) {
        EnvPairs out = pairs;
        out.insert(out.end(), extra.begin(), extra.end());
        return providers::candidate_provider_pairs(candidate, out);
    };
    return codex_profile_options(candidate, std::move(options));
}

// Waits for the real Codex to answer its start, then opens a thread (offline: no model is
// asked); a failure says what Codex said.
::testing::AssertionResult opens_a_thread(CodexSession& session) {
    if (!pump_until(session, [&] { return session.ready || session.exited; }) || !session.ready)
        return ::testing::AssertionFailure() << "not ready: " << session.last_error << "\n"
                                             << codex_stderr_tail(session);
    if (auto started = start_codex_thread(session, "", true); !started)
        return ::testing::AssertionFailure() << "thread/start: " << started.error();
    if (!pump_until(session, [&] { return !session.request_in_flight; }) || !session.thread_id)
        return ::testing::AssertionFailure() << "no thread: " << session.last_error;
    return ::testing::AssertionSuccess();
}

std::string describe(const std::vector<CodexEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        out += std::to_string(static_cast<int>(e.kind()));
        if (auto* n = std::get_if<NoticeEvent>(&e.payload)) out += " " + n->text;
        if (auto* i = std::get_if<ItemCompletedEvent>(&e.payload)) out += " " + i->summary + " " + i->output.value_or("");
        out += "\n";
    }
    return out;
}

TEST(RealCodex, HandshakeCheckPassesWithTheInstalledCli) {
    auto home = fresh_dir("verify-home");
    VerifyCodexOptions options;
    options.working_directory = fresh_dir("verify-work").string();
    options.session = isolated(home);
    std::ostringstream out, err;
    int code = run_verify_codex(real_codex(), out, err, options);
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_EQ(out.str(), std::string(kHandshakePass) + "\n");
    EXPECT_EQ(err.str(), "");
}

TEST(RealCodex, HandshakeCheckFailsWithoutCodex) {
    std::ostringstream out, err;
    EXPECT_EQ(run_verify_codex(std::nullopt, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "CODEX_HANDSHAKE_FAILED: Codex not found\n");
}

TEST(RealCodex, HandshakeCheckReportsAProgramThatCannotStart) {
    std::ostringstream out, err;
    VerifyCodexOptions options;
    options.working_directory = fresh_dir("verify-missing").string();
    LaunchCommand missing{std::string(KESTRANE_BINARY_DIR) + "/no-such-codex", {}};
    EXPECT_EQ(run_verify_codex(missing, out, err, options), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str().rfind("CODEX_HANDSHAKE_FAILED: ", 0), 0u) << err.str();
}

// An account that was never signed in still completes the check: both replies arrive.
TEST(RealCodex, AccountCheckOfAnAccountWithoutSignIn) {
    auto home = fresh_dir("account-home");
    AccountCheckOptions options;
    options.session = isolated(home);
    auto status = check_codex_account_status(real_codex(), fresh_dir("account-control").string(), {}, options);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->summary, "");
    EXPECT_TRUE(status->account.is_null()) << status->account.dump();
}

// Where a key Codex is logged in with is to stay out of: the Codex home, the user's home
// and other folders, and the login file the Codex home held before (its bytes), if any.
struct KeyedHome {
    fs::path codex_home;
    fs::path user_home;
    std::vector<fs::path> roots;
    std::optional<std::string> login_file;
};

// A key Codex is given (in the launch pairs, as OPENAI_API_KEY) with the installed CLI,
// offline, with the session bus pinned to a dead address (a login store that used a
// keyring could reach none) and HOME the test's user home, under the ordinary profile or
// `candidate`. The account check reads Codex as logged in with a key. Then a thread is
// started (the CLI copies its whole environment into a shell snapshot in its home at
// thread start, and the agent's commands start from that copy) and the loopback fake of
// the model API, which records the bearer each request came with, has Codex run one
// command, which writes its environment to a file. Every request of that turn carries the
// key, not the login the home held. Neither the command's environment nor any file under
// the homes, the project or `roots` holds the key, while Codex runs and once it was
// stopped, and the home's login file is as it was.
void check_key_stays_in_memory(const std::string& name, const LaunchCommand& command, const EnvPairs& pairs,
                               const std::string& key, const KeyedHome& where,
                               const store::CandidateProfile* candidate = nullptr, EnvPairs extra = {}) {
    const fs::path work = fresh_dir(name + "-work");
    const fs::path auth = where.codex_home / "auth.json";
    if (where.login_file) std::ofstream(auth, std::ios::binary) << *where.login_file;
    EnvPairs around = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}, {"HOME", where.user_home.string()}};
    around.insert(around.end(), extra.begin(), extra.end());

    AccountCheckOptions check;
    check.session = in_profile(candidate, around);
    auto status = check_codex_account_status(command, fresh_dir(name + "-control").string(), pairs, check);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->account, (nlohmann::json{{"type", "apiKey"}}));

    // The fake's record holds the key: it is kept apart from every folder checked.
    const fs::path requests = fresh_dir(name + "-model") / "requests.log";
    FakeModelApi api({requests.string()});
    ASSERT_NE(api.port(), 0);
    write_login_config(where.codex_home, api.port());
    auto session = initialize_codex_session(command, work.string(), pairs, in_profile(candidate, around));
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(opens_a_thread(*session));

    const fs::path command_env = work / "command-env.txt";
    ASSERT_TRUE(send_codex_prompt(*session, "Please run command: env > " + command_env.string()));
    std::vector<CodexEvent> events;
    ASSERT_TRUE(pump_until(*session, [&] {
        for (auto& e : drain_codex_events(*session)) events.push_back(std::move(e));
        while (!session->interactive_requests.empty())
            EXPECT_TRUE(answer_codex_approval(*session, session->interactive_requests.front().id, true));
        return !payloads<TurnEndedEvent>(events).empty() || session->exited;
    })) << "the turn did not end\n" << describe(events) << codex_stderr_tail(*session);
    const auto ended = payloads<TurnEndedEvent>(events);
    ASSERT_EQ(ended.size(), 1u) << session->last_error;
    EXPECT_EQ(ended[0].outcome, TurnOutcome::Completed);

    // The command's request and the one carrying its output: both with the key's login.
    const auto called = testing::read_log(requests);
    EXPECT_GE(called.size(), 2u);
    for (const auto& request : called)
        EXPECT_EQ(request.value("authorization", nlohmann::json()), nlohmann::json("Bearer " + key))
            << "the model was called with another login than the key's";

    const fs::path snapshots = where.codex_home / "shell_snapshots";
    ASSERT_TRUE(testing::wait_for([&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(snapshots, ec))
            if (entry.path().extension() == ".sh") return true;
        return false;
    })) << "Codex wrote no shell snapshot in " << snapshots;
    const std::string seen = read_bytes(command_env);
    EXPECT_NE(seen.find("CODEX_HOME=" + where.codex_home.string()), std::string::npos)
        << "not the command's environment: " << seen;
    EXPECT_EQ(seen.find(key), std::string::npos) << "the agent's command sees the key";

    std::vector<fs::path> roots = where.roots;
    roots.insert(roots.end(), {where.codex_home, where.user_home, work});
    // Each file once, as the homes may lie inside a root.
    auto holding = [&] {
        auto found = files_holding(roots, key);
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    };
    EXPECT_EQ(holding(), std::vector<std::string>{}) << "while Codex runs";
    stop_codex_session(*session);
    EXPECT_EQ(holding(), std::vector<std::string>{}) << "once Codex was stopped";
    if (where.login_file) {
        EXPECT_EQ(read_bytes(auth), *where.login_file) << "the home's login file changed";
    } else {
        EXPECT_FALSE(fs::exists(auth)) << "Codex wrote a login file";
    }
}

// An API-key account, prepared as a launch prepares it, with a key typed for this run.
TEST(RealCodex, AnApiKeyAccountsLoginStaysOutOfItsHome) {
    providers::ProviderProfile profile;
    store::ProfileDirs dirs;
    dirs.config = dirs.data = dirs.local_data = fresh_dir("api-key-profile");
    profile.dirs = dirs;
    LaunchCommand command = real_codex();
    auto pairs = providers::prepare_provider_account_home(profile, {true, 5, "Billing", store::ProviderKind::Codex},
                                                          command);
    ASSERT_TRUE(pairs) << pairs.error();
    const std::string key = "sk-dummy-offline-0123456789";
    pairs->emplace_back("OPENAI_API_KEY", key);
    check_key_stays_in_memory("api-key", command, *pairs, key,
                              {dirs.local_data / "accounts" / "codex-5", fresh_dir("api-key-user-home"),
                               {dirs.local_data}, std::nullopt});
}

// The installation card's key for Codex without an account. Under the ordinary profile
// Codex runs in the user's own home (here CODEX_HOME as HOME's .codex, where Codex would
// take it); under a candidate profile in the profile's default Codex home, and the
// provider environment marks every Codex there as isolated, an agent without an account
// too. Either home holds a login of its own, with another key. The model is called with
// the card's key, the key reaches no file, and the login file is unchanged.
TEST(RealCodex, TheInstallationCardsKeyStaysOutOfTheUsersCodexHome) {
    const std::string key = "sk-dummy-card-0123456789";
    const std::string own_login = R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk-users-own-login-987654321"})";
    for (const bool in_candidate : {false, true}) {
        const std::string name = in_candidate ? "card-key-candidate" : "card-key";
        SCOPED_TRACE(name);
        std::optional<store::CandidateProfile> candidate;
        KeyedHome where;
        where.login_file = own_login;
        EnvPairs extra;
        if (in_candidate) {
            auto root = store::prepare_candidate_root((fresh_dir(name) / "root").string(),
                                                      [](std::string_view) { return std::optional<std::string>(); });
            ASSERT_TRUE(root) << root.error();
            candidate.emplace(std::move(*root));
            // The profile's homes, as its provider environment names and creates them.
            auto homes = providers::candidate_provider_pairs(&*candidate, {});
            ASSERT_TRUE(homes) << homes.error();
            const fs::path defaults = candidate->root / "data" / "provider-defaults";
            where.codex_home = defaults / "codex-0";
            where.user_home = defaults / "home";
            where.roots = {candidate->root};
            ASSERT_TRUE(fs::is_directory(where.codex_home)) << where.codex_home;
        } else {
            where.user_home = fresh_dir(name + "-user-home");
            where.codex_home = where.user_home / ".codex";
            fs::create_directories(where.codex_home);
            extra = {{"CODEX_HOME", where.codex_home.string()}};
        }
        check_key_stays_in_memory(name, real_codex(), {{"OPENAI_API_KEY", key}}, key, where,
                                  candidate ? &*candidate : nullptr, extra);
    }
}

// The fake app-server of tests/fixtures keeps an API-key login as the installed CLI does,
// for every login store, with no Secret Service to be reached: "file" and "auto" write
// auth.json into the home, "ephemeral" keeps the login in memory, "keyring" fails it.
TEST(RealCodex, TheFakeKeepsAnApiKeyLoginAsTheCliDoesForEveryStore) {
    struct Outcome {
        bool logged_in = false;
        bool auth_file = false;
    };
    auto log_in = [](const LaunchCommand& command, const std::string& store, const std::string& name) {
        const fs::path home = fresh_dir(name + "-home");
        // The store on trial is set as the child starts, in place of the one the session
        // chose (memory only, for any key it logs in with): the peers are compared here.
        CodexSessionOptions options;
        options.launcher = [store](LaunchCommand launched, const std::string& folder, const EnvPairs& env) {
            for (auto& arg : launched.args)
                if (arg.starts_with("cli_auth_credentials_store=")) arg = "cli_auth_credentials_store=\"" + store + "\"";
            return launch_codex_process(launched, folder, env);
        };
        const EnvPairs pairs = {{"CODEX_HOME", home.string()},
                                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                {"VANTORELL_ISOLATED_ACCOUNT", "1"},
                                {"OPENAI_API_KEY", "sk-dummy-store-0123456789"}};
        Outcome outcome;
        auto session = initialize_codex_session(command, fresh_dir(name + "-work").string(), pairs, options);
        EXPECT_TRUE(session) << session.error();
        if (!session) return outcome;
        // Until the login is answered, either way (it is sent on the initialize reply).
        auto pending = [&](std::string_view method) {
            for (const auto& [id, sent] : session->pending_requests)
                if (sent == method) return true;
            return false;
        };
        EXPECT_TRUE(pump_until(*session, [&] { return !pending("initialize") && !pending("account/login/start"); }))
            << store;
        outcome.logged_in = session->login_settled;
        stop_codex_session(*session);
        outcome.auth_file = fs::exists(home / "auth.json");
        return outcome;
    };
    const LaunchCommand fake{testing::node_path(),
                             {fixture("fake_app_server.js"), "basic", fresh_dir("store-log").string() + "/received.log"}};
    const std::pair<const char*, Outcome> cases[] = {
        {"file", {true, true}}, {"auto", {true, true}}, {"ephemeral", {true, false}}, {"keyring", {false, false}}};
    for (const auto& [store, expected] : cases) {
        SCOPED_TRACE(store);
        const Outcome real = log_in(real_codex(), store, std::string("store-real-") + store);
        EXPECT_EQ(real.logged_in, expected.logged_in);
        EXPECT_EQ(real.auth_file, expected.auth_file);
        const Outcome faked = log_in(fake, store, std::string("store-fake-") + store);
        EXPECT_EQ(faked.logged_in, real.logged_in);
        EXPECT_EQ(faked.auth_file, real.auth_file);
    }
}

// One session runs a whole turn against the fake model API: the model asks to run a
// command with escalated permissions, Codex asks us, we accept, the command runs, and the
// model's closing reply arrives streamed. A second session resumes that thread.
TEST(RealCodex, TurnWithApprovalThenResumeInASecondSession) {
    FakeModelApi api;
    ASSERT_NE(api.port(), 0);
    auto home = fresh_dir("turn-home");
    auto work = fresh_dir("turn-work");
    write_config(home, api.port());
    // A home of its own keeps the user's shell start-up files out of the commands Codex runs.
    auto user_home = fresh_dir("turn-user-home");
    auto options = isolated(home, {{"FAKE_API_KEY", "fake-secret-key-for-tests"}, {"HOME", user_home.string()}});

    std::vector<CodexEvent> events;
    auto drain = [&](CodexSession& s) {
        for (auto& e : drain_codex_events(s)) events.push_back(std::move(e));
    };

    std::string thread_id;
    {
        auto session = initialize_codex_session(real_codex(), work.string(), {}, options);
        ASSERT_TRUE(session) << session.error();
        ASSERT_TRUE(opens_a_thread(*session));
        thread_id = *session->thread_id;
        ASSERT_TRUE(session->rollout_path);

        ASSERT_TRUE(send_codex_prompt(*session, "Please run touch approved.txt"));
        ASSERT_TRUE(pump_until(*session, [&] {
            drain(*session);
            return !session->interactive_requests.empty() || session->exited || !session->request_in_flight;
        })) << session->last_error;
        ASSERT_EQ(session->interactive_requests.size(), 1u) << session->last_error;
        auto request = session->interactive_requests.front();
        EXPECT_EQ(request.method, "item/commandExecution/requestApproval");
        EXPECT_FALSE(fs::exists(work / "approved.txt"));
        ASSERT_TRUE(answer_codex_approval(*session, request.id, true));

        // Codex may ask again while it runs the command (a retry outside its sandbox);
        // every approval it asks for is accepted until the turn ends.
        std::vector<std::string> asked;
        ASSERT_TRUE(pump_until(*session, [&] {
            drain(*session);
            while (!session->interactive_requests.empty()) {
                auto again = session->interactive_requests.front();
                asked.push_back(again.method + " " + again.params.dump());
                EXPECT_TRUE(answer_codex_approval(*session, again.id, true));
            }
            return !payloads<TurnEndedEvent>(events).empty() || session->exited;
        })) << session->last_error << "\n" << describe(events) << codex_stderr_tail(*session);
        for (const auto& a : asked) std::cerr << "asked again: " << a.substr(0, 800) << "\n";
        auto ended = payloads<TurnEndedEvent>(events);
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].outcome, TurnOutcome::Completed);
        EXPECT_EQ(ended[0].final_reply, std::optional<std::string>("The file is there."));
        EXPECT_TRUE(fs::exists(work / "approved.txt"));

        auto requests = payloads<ProviderRequestEvent>(events);
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0].title, "Run a command");
        auto decided = payloads<ApprovalDecidedEvent>(events);
        ASSERT_EQ(decided.size(), requests.size());
        EXPECT_TRUE(decided[0].accept);

        std::string streamed;
        for (const auto& delta : payloads<AgentMessageDeltaEvent>(events)) streamed += delta.delta;
        EXPECT_NE(streamed.find("The file is there."), std::string::npos) << streamed;
        ASSERT_FALSE(session->transcript.empty());
        EXPECT_EQ(session->transcript.front().label, "You");
        bool reply_shown = false;
        for (const auto& entry : session->transcript) reply_shown |= entry.label == "Codex" && entry.text == "The file is there.";
        EXPECT_TRUE(reply_shown);
        EXPECT_TRUE(pump_until(*session, [&] { return fs::is_regular_file(*session->rollout_path); }))
            << *session->rollout_path;
        stop_codex_session(*session);
    }

    auto second = initialize_codex_session(real_codex(), work.string(), {}, options);
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(pump_until(*second, [&] { return second->ready || second->exited; })) << second->last_error;
    ASSERT_TRUE(resume_codex_thread(*second, thread_id, true));
    ASSERT_TRUE(pump_until(*second, [&] { return !second->request_in_flight || second->exited; }));
    EXPECT_EQ(second->thread_id, std::optional<std::string>(thread_id)) << second->last_error;
    EXPECT_FALSE(second->exited) << second->last_error;
    EXPECT_TRUE(second->resumed_with_history);
    EXPECT_EQ(second->last_error, "");
}

}  // namespace
}  // namespace kestrane::codex
