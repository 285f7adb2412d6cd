// Against the real Codex CLI from the npm registry (installed by scripts/install-deps),
// with an isolated CODEX_HOME and a loopback fake of the model API. A missing CLI fails
// these tests: they are the proof that the client speaks the real protocol.
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "codex/account_status.h"
#include "codex/answers.h"
#include "codex/dispatch.h"
#include "codex/start.h"
#include "codex/turns.h"
#include "codex/verify.h"
#include "providers/accounts.h"
#include "store/profile.h"
#include "support.h"
#include "support/fake_codex.h"
#include "support/node_fake.h"

namespace kestrane::codex {
namespace {

using testing::fixture;
using testing::fresh_dir;
using testing::payloads;
using testing::pump_until;
using testing::real_codex_path;
namespace fs = std::filesystem;

LaunchCommand real_codex() {
    EXPECT_TRUE(fs::exists(real_codex_path())) << "the Codex CLI is missing; run scripts/install-deps";
    return LaunchCommand{real_codex_path(), {}};
}

CodexSessionOptions isolated(const fs::path& home, EnvPairs extra = {}) {
    CodexSessionOptions options;
    options.provider_environment = [home, extra](const EnvPairs& pairs) -> std::expected<EnvPairs, std::string> {
        EnvPairs out = pairs;
        out.emplace_back("CODEX_HOME", home.string());
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    };
    return options;
}

// The loopback fake of the model API, stopped by closing its standard input.
struct FakeModelApi : kestrane::testing::NodeFake {
    FakeModelApi() : NodeFake(fixture("fake_model_api.js")) {}
};

void write_config(const fs::path& home, int port) {
    std::ofstream(home / "config.toml") << kestrane::testing::fake_codex_config(port);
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

// The installed CLI logs an API-key account in offline with a dummy key and, with the
// login store an API-key account's home is prepared with, keeps that login in memory: the
// account reads as an API-key account, and once the check is over (Codex has ended) no
// file of the home holds the key.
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
    auto status = check_codex_account_status(command, fresh_dir("api-key-control").string(), *pairs);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->account, (nlohmann::json{{"type", "apiKey"}}));

    const fs::path home = dirs.local_data / "accounts" / "codex-5";
    EXPECT_FALSE(fs::exists(home / "auth.json"));
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        // Codex links its own program into the home's tmp folder: what a link names is not
        // a file of the home.
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(bytes.str().find(key), std::string::npos) << entry.path();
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
    auto log_in = [](LaunchCommand command, const std::string& store, const std::string& name) {
        const fs::path home = fresh_dir(name + "-home");
        command.args.insert(command.args.end(), {"-c", "cli_auth_credentials_store=\"" + store + "\""});
        const EnvPairs pairs = {{"CODEX_HOME", home.string()},
                                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                {"VANTORELL_ISOLATED_ACCOUNT", "1"},
                                {"OPENAI_API_KEY", "sk-dummy-store-0123456789"}};
        Outcome outcome;
        auto session = initialize_codex_session(command, fresh_dir(name + "-work").string(), pairs);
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
        ASSERT_TRUE(pump_until(*session, [&] { return session->ready || session->exited; })) << session->last_error;
        ASSERT_TRUE(session->ready) << session->last_error << "\n" << codex_stderr_tail(*session);

        ASSERT_TRUE(start_codex_thread(*session, "", true));
        ASSERT_TRUE(pump_until(*session, [&] { return !session->request_in_flight; }));
        ASSERT_TRUE(session->thread_id) << session->last_error;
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
