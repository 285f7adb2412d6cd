// The ACP session's requests, updates, permission requests, Kiro extensions and settings,
// through an in-memory transport.
#include <gtest/gtest.h>

#include <fstream>

#include "acp/permissions.h"
#include "acp/settings.h"
#include "acp/updates.h"
#include "support.h"
#include "support/temp_dir.h"

namespace kestrane::acp {
namespace {

using testing::payloads;
using testing::SessionFixture;

using RequestsTest = SessionFixture;
using UpdatesTest = SessionFixture;
using PermissionsTest = SessionFixture;
using SettingsTest = SessionFixture;

// Builds the frame of a permission request for session "ses_1". The id is taken as JSON, so that a
// number and a text both reach the session in their own type.
json permission_request(json id, json options, json extra = json::object()) {
    json params = {{"sessionId", "ses_1"}, {"options", std::move(options)}};
    // Merging comes last, so a key in `extra` replaces the default: {"sessionId": "other"} turns
    // this into a request for a foreign session.
    params.update(extra);
    return {{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"method", "session/request_permission"}, {"params", params}};
}

// Three of the options allow and one rejects. "bare" has the kind "allow" without a scope, which
// must count as allowing too.
const json kAllowReject = json::array({{{"optionId", "once"}, {"name", "Allow once"}, {"kind", "allow_once"}},
                                       {{"optionId", "always"}, {"name", "Always"}, {"kind", "allow_always"}},
                                       {{"optionId", "bare"}, {"name", "Allow"}, {"kind", "allow"}},
                                       {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}});

// ---- Requests -------------------------------------------------------------------------

TEST_F(RequestsTest, SessionNewIsGuardedAndCarriesTheFolder) {
    auto s = launch();
    // The initialize request is still unanswered, so creating a session is refused before anything
    // is sent.
    auto early = create_acp_session(s);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "Conversation is not ready for session creation");
    answer(s, 1, {{"protocolVersion", 1}});
    ASSERT_TRUE(create_acp_session(s));
    // Without a tool bridge the server list is sent as an empty array, not left out.
    EXPECT_EQ(fake->last()["params"], (json{{"cwd", s.project_folder}, {"mcpServers", json::array()}}));
    EXPECT_TRUE(s.busy);
    // The first creation is still unanswered, and a second one would leave two answers competing
    // for the session id.
    EXPECT_FALSE(create_acp_session(s));
    // A result without a session id is handled as a failure. Busy is cleared again and the session
    // does not count as fresh, so the conversation is not stuck in a half-made state.
    answer(s, 2, json::object());
    EXPECT_EQ(s.last_error, "Missing session ID in provider response");
    EXPECT_FALSE(s.busy);
    EXPECT_FALSE(s.fresh_session);
}

TEST_F(RequestsTest, TheToolBridgeNeedsAllThreeVariables) {
    // The endpoint and the token are there, but the executable is missing, and without it the
    // server entry would have no command to run. The list then stays empty instead of holding a
    // broken entry.
    auto partial = initialized(AcpFlavour::OpenCode,
                               {{"VANTORELL_KESTRANE_ENDPOINT", "127.0.0.1:4000"}, {"VANTORELL_KESTRANE_TOKEN", "tok"}});
    EXPECT_EQ(acp_mcp_servers(partial), json::array());
    // The executable becomes the entry's command, while the endpoint and the token travel in its
    // environment and not among its arguments.
    auto full = initialized(AcpFlavour::OpenCode, {{"VANTORELL_KESTRANE_EXE", "/opt/kestrane"},
                                                   {"VANTORELL_KESTRANE_ENDPOINT", "127.0.0.1:4000"},
                                                   {"VANTORELL_KESTRANE_TOKEN", "tok"}});
    EXPECT_EQ(acp_mcp_servers(full),
              json::parse(R"([{"args":["--mcp-server"],"command":"/opt/kestrane","env":[
                  {"name":"VANTORELL_KESTRANE_ENDPOINT","value":"127.0.0.1:4000"},
                  {"name":"VANTORELL_KESTRANE_TOKEN","value":"tok"}],"name":"kestrane"}])"));
    // A path that is not UTF-8 cannot be written into the entry: the agent gets none.
    auto raw = initialized(AcpFlavour::OpenCode, {{"VANTORELL_KESTRANE_EXE", "/opt/kes\xfftrane"},
                                                  {"VANTORELL_KESTRANE_ENDPOINT", "127.0.0.1:4000"},
                                                  {"VANTORELL_KESTRANE_TOKEN", "tok"}});
    EXPECT_EQ(acp_mcp_servers(raw), json::array());
}

TEST_F(RequestsTest, PromptsAreBoundedAndOneRunsAtATime) {
    auto s = with_session();
    // The limit counts bytes and includes its bound: 64 x 1024 = 65,536 are sent and one more is
    // refused. Text of blanks alone is refused with the same message as empty text.
    const std::vector<std::pair<std::string, bool>> table = {
        {std::string(65'536, 'p'), true}, {std::string(65'537, 'p'), false}, {"   ", false}, {"", false}};
    for (const auto& [text, sent] : table) {
        auto started = start_acp_prompt(s, text, false, std::nullopt);
        EXPECT_EQ(started.has_value(), sent) << text.size();
        if (!sent) {
            EXPECT_EQ(started.error(), "Enter a prompt up to 64 KiB");
        } else {
            // Only the first row is sent, so its turn is the session's first.
            EXPECT_EQ(*started, 1u);
            auto second = send_acp_prompt(s, "again");
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error(), "Wait for the active turn to finish");
            // The turn has to be answered here. Left open, it would also hold back the prompt sent
            // after the loop.
            answer(s, s.next_request_id - 1, {{"stopReason", "end_turn"}});
        }
    }
    EXPECT_EQ(fake->last("session/prompt")["params"]["prompt"][0]["type"], "text");
    EXPECT_EQ(s.recent_messages.back().author, "You");
    auto next = start_acp_prompt(s, "two", true, 77);
    ASSERT_TRUE(next);
    // The three texts refused in the loop used up no turn reference, so this turn is number 2. A
    // prompt refused later, by a full registry, does use one up.
    EXPECT_EQ(*next, 2u);
    ASSERT_TRUE(s.active_turn);
    // The caller's request key and the mark that the manager sent the prompt are kept with the
    // turn, beside its reference.
    EXPECT_EQ(s.active_turn->request_key, 77u);
    EXPECT_EQ(s.active_turn->turn_ref, 2u);
    EXPECT_TRUE(s.active_turn->from_manager);
}

TEST_F(RequestsTest, ATurnRunsFromItsPromptsSendToItsEndOnTheSessionClock) {
    // An agent that says nothing for 14 s and then answers at once: the turn began when
    // the prompt was sent, not when its first update came.
    auto s = with_session();
    // Events carry whole milliseconds of the session's steady clock, so the expected times are
    // converted in the same way before they are compared.
    auto ms = [](std::chrono::steady_clock::time_point t) {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
    };
    // The test clock stands still between calls to advance, so this is exactly the time at which
    // the prompt goes out.
    const auto sent = clock.now();
    ASSERT_TRUE(send_acp_prompt(s, "think"));
    const std::uint64_t prompt = s.next_request_id - 1;
    clock.advance(std::chrono::seconds(14));
    // Only this update, 14 s later, makes the session report the turn's start. The event must
    // nevertheless carry the time of sending, which is what the started_at check below asks for.
    update(s, {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "Done"}}}});
    answer(s, prompt, {{"stopReason", "end_turn"}});
    std::optional<std::uint64_t> started_at, finished_at;
    for (const auto& event : drain_acp_events(s)) {
        // The optionals stay empty if an event never came, so a missing start or end fails the
        // comparison as well.
        if (std::holds_alternative<TurnStartedEvent>(event.payload)) started_at = event.at_ms;
        if (std::holds_alternative<TurnFinishedEvent>(event.payload)) finished_at = event.at_ms;
    }
    EXPECT_EQ(started_at, ms(sent));
    EXPECT_EQ(finished_at, ms(sent) + 14'000);
}

TEST_F(RequestsTest, ARefusedPromptStillUsesUpItsTurnReference) {
    auto s = with_session();
    while (s.pending_requests.size() < 32) ASSERT_TRUE(send_acp_request(s, "x/y", json::object(), NewSessionRequest{}));
    // The text is fine, but all 32 places for pending requests are taken, so the prompt fails
    // after it was given reference 1.
    EXPECT_FALSE(send_acp_prompt(s, "one"));
    // Clearing the registry by hand makes room without any answers, so no other part of the
    // session changes.
    s.pending_requests.clear();
    auto next = start_acp_prompt(s, "two", false, std::nullopt);
    ASSERT_TRUE(next);
    // Reference 1 is not handed out again, so whoever noted it for the failed prompt cannot
    // confuse it with this turn.
    EXPECT_EQ(*next, 2u);
}

TEST_F(RequestsTest, APromptWaitsForTheAnswerEvenAfterATurnEnd) {
    auto s = with_session();
    const auto id = prompt(s);
    // The update ends the turn for the user, so busy is cleared, but the request itself is still
    // unanswered. A prompt sent now would have two answers outstanding, so acp_prompt_in_flight
    // blocks it until the first has come.
    update(s, {{"sessionUpdate", "turn_end"}});
    EXPECT_FALSE(s.busy);
    EXPECT_TRUE(acp_prompt_in_flight(s));
    EXPECT_FALSE(send_acp_prompt(s, "second"));
    answer(s, id, {{"stopReason", "end_turn"}});
    EXPECT_FALSE(acp_prompt_in_flight(s));
    EXPECT_TRUE(send_acp_prompt(s, "second"));
}

TEST_F(RequestsTest, KiroSessionFilesAndLoading) {
    kestrane::testing::TempDir home("acp-kiro");
    // Three situations are laid out: "abc-1" has only its .json file, "only-jsonl" has only a
    // .jsonl file, and "pair" has both.
    std::filesystem::create_directories(home / "sessions/cli");
    std::ofstream(home / "sessions/cli/abc-1.json") << "{}";
    std::ofstream(home / "sessions/cli/only-jsonl.jsonl") << "{}";
    std::ofstream(home / "sessions/cli/pair.jsonl") << "{}";
    std::ofstream(home / "sessions/cli/pair.json") << "{}";

    auto s = initialized(AcpFlavour::Kiro, {{"KIRO_HOME", home.path().string()}});
    // Set by hand, because loading is refused at once for an agent that has not announced it.
    s.load_session_supported = true;
    EXPECT_EQ(kiro_session_file_path(s, "abc-1"), std::optional<std::string>((home / "sessions/cli/abc-1.json").string()));
    // The id becomes a file name, so only letters, digits and hyphens pass. That keeps out "..",
    // slashes and dots, and also the newline at the end of "abc-1\n", which a careless pattern
    // would let through.
    for (std::string bad : {"", "../x", "a/b", "a.b", "abc-1\n", "abc 1"}) EXPECT_FALSE(kiro_session_file_path(s, bad)) << bad;

    // An id with a slash builds no path: the request goes out without "_meta".
    ASSERT_TRUE(load_acp_session(s, "a/b"));
    EXPECT_FALSE(fake->last("session/load")["params"].contains("_meta"));
    // The id is adopted when the request is sent, before the agent answers, so that updates
    // replayed during the load are taken as the session's own.
    EXPECT_EQ(s.session_id, std::optional<std::string>("a/b"));
    // The failure takes the adopted id back. Otherwise the session would appear to be open, and
    // the next load, of "abc-1", would find it occupied.
    fail(s, s.next_request_id - 1, {{"message", "nope"}});
    EXPECT_FALSE(s.session_id);
    EXPECT_EQ(s.last_error, "Original session could not be loaded: nope. No new session or handoff was created.");

    ASSERT_TRUE(load_acp_session(s, "abc-1"));
    EXPECT_EQ(fake->last("session/load")["params"]["_meta"]["_kiro.dev/session_file"],
              (home / "sessions/cli/abc-1.json").string());
    answer(s, s.next_request_id - 1, json::object());
    // The load's empty result is enough: the id was already set when the request went out, and the
    // answer only confirms it.
    EXPECT_TRUE(s.session_loaded);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.session_id, std::optional<std::string>("abc-1"));

    auto t = initialized(AcpFlavour::Kiro, {{"KIRO_HOME", home.path().string()}});
    t.load_session_supported = true;
    // The caller names the .jsonl file, but the request must name the .json file beside it.
    ASSERT_TRUE(load_acp_session(t, "pair", (home / "sessions/cli/pair.jsonl").string()));
    EXPECT_EQ(fake->last("session/load")["params"]["_meta"]["_kiro.dev/session_file"],
              (home / "sessions/cli/pair.json").string());

    const std::string unavailable = "The original Kiro session file is unavailable. No new conversation was created.";
    auto u = initialized(AcpFlavour::Kiro, {{"KIRO_HOME", home.path().string()}});
    u.load_session_supported = true;
    // Set by hand so that the check after the loop can see that a refused load clears it.
    u.fresh_session = true;
    // The first file has no .json beside it. The second exists under the home, but its path is
    // relative, and it is refused instead of being completed with the home's folder.
    for (std::string file : {(home / "sessions/cli/only-jsonl.jsonl").string(), std::string("sessions/cli/pair.json")}) {
        auto refused = load_acp_session(u, "x", file);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), unavailable);
        // These refusals come before anything is adopted, so no session id is left behind.
        EXPECT_FALSE(u.session_id);
    }
    EXPECT_FALSE(u.fresh_session);
}

// The agent reads the session file named in "_meta": only a plain path to a regular
// "[A-Za-z0-9-]+.json" file in "sessions/cli" of a Kiro home this profile owns is named,
// with no link from the home down. The previous account's file loads (an account switch).
TEST_F(RequestsTest, OnlyOwnedKiroSessionFilesAreLoaded) {
    namespace fs = std::filesystem;
    kestrane::testing::TempDir root("acp-kiro-owned");
    const fs::path home = root / "kiro";
    const fs::path old_account = root / "accounts/kiro-7";
    // Creates "sessions/cli" under the given home with one small file in it, and returns the
    // file's full path.
    auto session_file = [](const fs::path& at, const std::string& name) {
        fs::create_directories(at / "sessions/cli");
        std::ofstream(at / "sessions/cli" / name) << "{}";
        return (at / "sessions/cli" / name).string();
    };
    session_file(home, "abc-1.json");
    const std::string old_file = session_file(old_account, "old-1.json");
    const std::string outside = session_file(root / "outside", "abc-1.json");
    // "kiro-x" lies beside the accepted "kiro-7" in the accounts folder, yet its name is not that
    // of an account's home, so its file must not load.
    session_file(root / "accounts/kiro-x", "abc-1.json");
    // The second dot breaks the allowed form of the name, although the file exists in the right
    // folder.
    session_file(home, "a.b.json");
    // The link leads to a file that loads under its own name, so only its being a link can explain
    // the refusal.
    fs::create_symlink(home / "sessions/cli/abc-1.json", home / "sessions/cli/link-1.json");
    // A home whose "cli" folder is a link to a folder outside every home.
    fs::create_directories(root / "accounts/kiro-8/sessions");
    fs::create_directory_symlink(root / "outside/sessions/cli", root / "accounts/kiro-8/sessions/cli");

    const std::string unavailable = "The original Kiro session file is unavailable. No new conversation was created.";
    // The third row reaches the same file as the first, but through "..", and a path that is not
    // plain is refused whatever it leads to. The same file named by a relative path in the last
    // row is refused too.
    const std::pair<std::string, bool> cases[] = {
        {(home / "sessions/cli/abc-1.json").string(), true},
        {old_file, true},
        {(home / "sessions/cli/../cli/abc-1.json").string(), false},
        {(home / "sessions/cli/link-1.json").string(), false},
        {outside, false},
        {(root / "accounts/kiro-x/sessions/cli/abc-1.json").string(), false},
        {(root / "accounts/kiro-8/sessions/cli/abc-1.json").string(), false},
        {(home / "sessions/cli/a.b.json").string(), false},
        {"sessions/cli/abc-1.json", false},
    };
    for (const auto& [file, loads] : cases) {
        auto s = initialized(AcpFlavour::Kiro, {{"KIRO_HOME", home.string()}});
        s.load_session_supported = true;
        // With this folder set, homes such as "kiro-7" under it count as the profile's own, which
        // is what lets the previous account's file load while KIRO_HOME names another home.
        s.kiro_accounts_folder = (root / "accounts").string();
        // Every row passes the id "abc-1", even the one whose file is "old-1.json": a given path
        // is named as it stands and is not compared with the id.
        auto loaded = load_acp_session(s, "abc-1", file);
        EXPECT_EQ(loaded.has_value(), loads) << file;
        if (loaded) {
            EXPECT_EQ(fake->last("session/load")["params"]["_meta"]["_kiro.dev/session_file"], file);
        } else {
            EXPECT_EQ(loaded.error(), unavailable) << file;
        }
    }
}

TEST_F(RequestsTest, LoadingNeedsTheCapabilityAndAnIdleSession) {
    auto s = initialized();
    s.load_session_supported = false;
    // The missing capability is reported before anything else is looked at.
    EXPECT_EQ(load_acp_session(s, "x").error(), "This provider does not support saved session loading");
    s.load_session_supported = true;
    // A blank id gets the same message as a session that is occupied.
    EXPECT_EQ(load_acp_session(s, "  ").error(), "Conversation is not ready for session loading");
    ASSERT_TRUE(load_acp_session(s, "x"));
    // The load of "x" is still unanswered, so a second one would replace the id that its answer
    // belongs to.
    EXPECT_EQ(load_acp_session(s, "y").error(), "Conversation is not ready for session loading");
}

TEST_F(RequestsTest, CancellingSendsSessionCancelAndCancelsOpenPermissions) {
    auto s = initialized();
    EXPECT_EQ(cancel_acp_turn(s).error(), "No active session");
    auto t = with_session();
    feed(t, permission_request(3, kAllowReject));
    ASSERT_TRUE(cancel_acp_turn(t));
    // The cancel goes out first and the answer to the open permission request after it, hence the
    // frame before the last. It has no id, since it is a notification and no answer will come.
    EXPECT_EQ(fake->written[fake->written.size() - 2],
              (json{{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", "ses_1"}}}}));
    // The agent is still waiting for its permission answer, so the request is answered as
    // cancelled and not merely forgotten.
    EXPECT_EQ(fake->last(), (json{{"id", 3}, {"jsonrpc", "2.0"}, {"result", {{"outcome", {{"outcome", "cancelled"}}}}}}));
    EXPECT_TRUE(t.pending_permissions.empty());
}

// ---- Permission requests ----------------------------------------------------------------

TEST_F(PermissionsTest, AnswersUseTheIdAsSentAndTellWhetherTheyAllow) {
    // Whether an answer allows follows from the kind of the chosen option in kAllowReject, for the
    // option ids are free text of the agent.
    const std::vector<std::pair<std::string, bool>> table = {
        {"once", true}, {"always", true}, {"bare", true}, {"no", false}};
    for (const auto& [option, allowed] : table) {
        auto s = with_session();
        prompt(s);
        feed(s, permission_request("abc", kAllowReject, {{"toolCall", {{"title", "touch x"}}}}));
        auto events = drain_acp_events(s);
        auto requested = payloads<PermissionRequestedEvent>(events);
        ASSERT_EQ(requested.size(), 1u);
        // The event carries the id as JSON text, quotes included, so the text "7" and the number 7
        // remain two different requests for the console.
        EXPECT_EQ(requested[0].request_id, "\"abc\"");
        EXPECT_EQ(requested[0].title, "touch x");
        // Neither a wrong id nor an option that was not offered uses the request up: the correct
        // answer that follows is still accepted.
        EXPECT_EQ(answer_acp_permission(s, 7, option).error(), "Permission request is no longer pending");
        EXPECT_EQ(answer_acp_permission(s, "abc", "zzz").error(), "Permission option is not valid for this request");
        ASSERT_TRUE(answer_acp_permission(s, "abc", option));
        EXPECT_EQ(fake->last(),
                  (json{{"id", "abc"}, {"jsonrpc", "2.0"},
                        {"result", {{"outcome", {{"optionId", option}, {"outcome", "selected"}}}}}}));
        auto answered = payloads<PermissionAnsweredEvent>(drain_acp_events(s));
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0].allowed, allowed) << option;
        // The first answer removed the request, so a second click cannot send the agent another
        // answer.
        EXPECT_EQ(answer_acp_permission(s, "abc", option).error(), "Permission request is no longer pending");
    }
}

TEST_F(PermissionsTest, ANumericStringIdIsNotTheNumber) {
    auto s = with_session();
    feed(s, permission_request("7", kAllowReject));
    // Ids are compared as JSON values, type included. Treating 7 and "7" as equal could answer a
    // request that the user was not asked about.
    EXPECT_FALSE(answer_acp_permission(s, 7, "once"));
    EXPECT_TRUE(answer_acp_permission(s, "7", "once"));
}

TEST_F(PermissionsTest, RequestsAreCheckedBeforeTheyAreKept) {
    auto s = with_session();
    // The second option is dropped because its id is a number; the request stays with the one that
    // is usable. The missing kind becomes "other" and the missing title a general one.
    feed(s, permission_request(1, json::array({{{"optionId", "a"}, {"name", "A"}}, {{"optionId", 2}, {"name", "B"}}})));
    ASSERT_EQ(s.pending_permissions.size(), 1u);
    EXPECT_EQ(s.pending_permissions[0].title, "Provider tool permission");
    EXPECT_EQ(s.pending_permissions[0].options, (std::vector<PermissionOption>{{"a", "A", "other"}}));

    // No entry is usable: one has a number as its id and the other is not an object. The user
    // would have nothing to choose, so the request is cancelled at once.
    feed(s, permission_request(2, json::array({{{"optionId", 1}}, "x"})));
    EXPECT_EQ(fake->last(), (json{{"id", 2}, {"jsonrpc", "2.0"}, {"result", {{"outcome", {{"outcome", "cancelled"}}}}}}));
    EXPECT_EQ(s.last_error, "Provider requested permission without valid options");

    // The extra member replaces "ses_1", so the request belongs to another session and gets an
    // error in place of an outcome.
    feed(s, permission_request(3, kAllowReject, {{"sessionId", "other"}}));
    EXPECT_EQ(fake->last()["error"], (json{{"code", -32602}, {"message", "Permission does not match the active session"}}));
    // Every request, refused or not, was reported.
    EXPECT_EQ(payloads<PermissionRequestedEvent>(drain_acp_events(s)).size(), 3u);

    // Request 1 is still open, so the loop adds 31 more, with ids 10 to 40, until there are 32.
    for (int id = 10; s.pending_permissions.size() < 32; ++id) feed(s, permission_request(id, kAllowReject));
    // The 33rd request is answered immediately and not kept, so the agent does not wait for a
    // decision that the user never gets to make.
    feed(s, permission_request(99, kAllowReject));
    EXPECT_EQ(s.pending_permissions.size(), 32u);
    EXPECT_EQ(fake->last()["id"], 99);
    EXPECT_EQ(s.last_error, "Provider permission queue is full");
}

TEST_F(PermissionsTest, BindingsChangeWithTheRequestAndSurviveItsEnd) {
    auto s = with_session();
    feed(s, permission_request(5, kAllowReject, {{"toolCall", {{"title", "a"}}}}));
    // The binding is a digest written as 64 characters. It has the same length whether or not the
    // request is pending, so a caller need not treat an ended request apart.
    const std::string open = acp_permission_binding(s, 5);
    EXPECT_EQ(open.size(), 64u);
    EXPECT_NE(open, acp_permission_binding(s, 6));
    // Only the title changes here and the id stays. A binding made while the request said "a"
    // therefore no longer fits once it says "b".
    s.pending_permissions[0].title = "b";
    EXPECT_NE(open, acp_permission_binding(s, 5));
    s.pending_permissions.clear();
    EXPECT_EQ(acp_permission_binding(s, 5).size(), 64u);
    // Once the request is gone its title and options no longer enter the digest, so an old binding
    // does not match the same id afterwards.
    EXPECT_NE(acp_permission_binding(s, 5), open);
}

// The binding digests our writer's compact text of
// ["sess-1",3,1e-6,["Run \"ls\"",[["allow","Allow","allow_once"],["reject","Reject","reject_once"]]]]:
// another library's layout (1e-06) would give another digest.
TEST_F(PermissionsTest, TheBindingDigestIsPinned) {
    // The session is put together by hand so that everything that enters the digest is fixed: the
    // session id, turn reference 3, the request id, the title and the options in their order.
    // Reordering the options would change the result.
    AcpSession s;
    s.session_id = "sess-1";
    s.active_turn = ActiveTurn{std::nullopt, 3, false};
    s.pending_permissions.push_back(PendingPermission{
        json(1e-6), "Run \"ls\"", {{"allow", "Allow", "allow_once"}, {"reject", "Reject", "reject_once"}}});
    EXPECT_EQ(acp_permission_binding(s, json(1e-6)), "93b198441a0a78cae7afa1f726d5ed15ec183ed05a4f84fb8c3987a54ccf43df");
}

TEST_F(PermissionsTest, KiroMetadataSetsUsageForItsOwnSession) {
    auto s = with_session(AcpFlavour::Kiro);
    // The frame has no id, so it is a notification and nothing is answered.
    auto meta = [&](json params) { feed(s, {{"jsonrpc", "2.0"}, {"method", "_kiro.dev/metadata"}, {"params", params}}); };
    // Known figures are set first, so that a bad report which overwrote or cleared them would be
    // seen.
    s.used_tokens = 10;
    s.context_size = 100;
    // A percentage has to be a number from 0 to 100: 101 and -1 fall outside, and "50" is text.
    for (json bad : {json(101), json(-1), json("50")}) {
        meta({{"sessionId", "ses_1"}, {"contextUsagePercentage", bad}});
        EXPECT_EQ(s.used_tokens, std::optional<std::uint64_t>(10)) << bad;
    }
    // Without a session id the report is ignored. An ordinary session update without one is still
    // taken, as the spelling test below shows, so this check is the stricter of the two.
    meta({{"contextUsagePercentage", 42.5}});
    EXPECT_FALSE(s.context_percent);
    // Only entries in credits with a value that is not negative count: 1.5 is kept, while -2 and
    // the 7 tokens are left out.
    meta({{"sessionId", "ses_1"}, {"contextUsagePercentage", 42.5},
          {"meteringUsage", json::array({{{"unit", "credit"}, {"value", 1.5}}, {{"unit", "credit"}, {"value", -2}},
                                         {{"unit", "token"}, {"value", 7}}})}});
    EXPECT_EQ(s.context_percent, std::optional<double>(42.5));
    // The percentage replaces the token figures. Keeping both would leave two measures of the
    // context that need not agree.
    EXPECT_FALSE(s.used_tokens);
    EXPECT_FALSE(s.context_size);
    EXPECT_EQ(s.metered_credits, std::optional<double>(1.5));

    auto cursor = with_session(AcpFlavour::Cursor);
    feed(cursor, {{"jsonrpc", "2.0"}, {"method", "_kiro.dev/metadata"},
                  {"params", {{"sessionId", "ses_1"}, {"contextUsagePercentage", 10}}}});
    // The same notification has no effect for another flavour, even with the right session id.
    EXPECT_FALSE(cursor.context_percent);
}

TEST_F(PermissionsTest, KirosEffortCommand) {
    auto opencode = with_session();
    EXPECT_EQ(set_kiro_effort(opencode, "high").error(), "This provider does not expose Kiro's effort command");
    auto fresh = initialized(AcpFlavour::Kiro);
    // The start-up is done, but no session exists yet to which the command could be sent.
    EXPECT_EQ(set_kiro_effort(fresh, "high").error(), "Wait for the provider session");

    auto s = with_session(AcpFlavour::Kiro);
    // The last entry has no "value", so it is left out of the levels shown to the user.
    const json levels = {{"options", json::array({{{"value", "low"}}, {{"value", "medium"}}, {{"value", "high"}}, {{"x", 1}}})}};
    // Without a level the command only asks for the available ones, and the answer ends as a
    // notice with no change made.
    ASSERT_TRUE(set_kiro_effort(s, std::nullopt));
    EXPECT_EQ(fake->last()["params"], (json{{"command", "effort"}, {"partial", ""}, {"sessionId", "ses_1"}}));
    // The query itself is the change that is pending, so a second effort command has to wait for
    // its answer.
    EXPECT_EQ(set_kiro_effort(s, "low").error(), "Wait for the current turn or setting change before changing effort");
    answer(s, s.next_request_id - 1, levels);
    EXPECT_EQ(s.provider_notice, std::optional<std::string>("Available effort levels: low, medium, high. Use /effort <level>."));
    EXPECT_TRUE(s.pending_settings.empty());

    ASSERT_TRUE(set_kiro_effort(s, "max"));
    // Noting the number of frames here shows that the answer leads to no further request: "max" is
    // not among the levels, so the second step is never sent.
    const auto writes = fake->written.size();
    answer(s, s.next_request_id - 1, levels);
    const std::string unavailable = "Effort max is unavailable for the active model. Available: low, medium, high";
    EXPECT_EQ(s.setting_error, unavailable);
    EXPECT_EQ(s.provider_notice, std::optional<std::string>(unavailable));
    EXPECT_EQ(fake->written.size(), writes);

    // Setting a level takes two requests. The first asks for the levels, and only if "high" is
    // among them does its answer send the second, which sets it.
    ASSERT_TRUE(set_kiro_effort(s, "high"));
    answer(s, s.next_request_id - 1, levels);
    EXPECT_EQ(fake->last()["method"], "_kiro.dev/commands/execute");
    EXPECT_EQ(fake->last()["params"],
              (json{{"command", {{"args", {{"value", "high"}}}, {"command", "effort"}}}, {"sessionId", "ses_1"}}));
    // The entry stays pending across both steps, so no other effort change can come in between.
    EXPECT_TRUE(s.pending_settings.contains("effort"));
    // Only this confirmation makes "high" the reported effort. It also leaves the setting error
    // empty, although the earlier attempt with "max" had filled it.
    answer(s, s.next_request_id - 1, {{"success", true}});
    EXPECT_EQ(s.reported_effort, std::optional<std::string>("high"));
    EXPECT_EQ(s.provider_notice, std::optional<std::string>("Effort set to high."));
    EXPECT_TRUE(s.setting_error.empty());

    ASSERT_TRUE(set_kiro_effort(s, "low"));
    answer(s, s.next_request_id - 1, levels);
    // The request succeeded as such, but the agent says that the command did not, and that counts
    // as a failure.
    answer(s, s.next_request_id - 1, {{"success", false}});
    EXPECT_EQ(s.setting_error, "Provider did not confirm effort change");

    ASSERT_TRUE(set_kiro_effort(s, "low"));
    // This time the first step fails, so no level is ever sent; the user reads the agent's own
    // message in the notice.
    fail(s, s.next_request_id - 1, {{"message", "broken"}});
    EXPECT_EQ(s.provider_notice, std::optional<std::string>("Effort command failed: broken"));

    // An answer for a session that was replaced meanwhile changes nothing.
    ASSERT_TRUE(set_kiro_effort(s, std::nullopt));
    s.session_id = "ses_2";
    s.provider_notice.reset();
    answer(s, s.next_request_id - 1, levels);
    // The answer is set aside before it touches anything, so the entry remains as well. A config
    // option differs: its late answer still removes its own entry.
    EXPECT_TRUE(s.pending_settings.contains("effort"));
    EXPECT_FALSE(s.provider_notice);
}

// ---- Session updates ------------------------------------------------------------------

TEST_F(UpdatesTest, KindsAreNormalisedBeforeTheyAreLookedUp) {
    // Case and hyphens are levelled before the lookup, but underscores are not removed.
    // "agent_messageChunk" becomes "agent_messagechunk", which matches neither the spelling with
    // two underscores nor the one with none.
    const std::vector<std::pair<std::string, std::optional<UpdateKind>>> table = {
        {"Agent-Message-Chunk", UpdateKind::AgentText}, {"agentmessagechunk", UpdateKind::AgentText},
        {"agent_messageChunk", std::nullopt},           {"TOOL_CALL_UPDATE", UpdateKind::ToolCallUpdate},
        {"plan-update", UpdateKind::Plan},              {"agent_thought_chunk", std::nullopt},
        {"turnEnd", UpdateKind::TurnEnd},
    };
    for (const auto& [kind, expected] : table) EXPECT_EQ(classify_update_kind(kind), expected) << kind;
}

TEST_F(UpdatesTest, TheUpdateObjectAndItsKindMayBeSpelledSeveralWays) {
    auto s = with_session();
    // Here the kind and the content lie directly in the params, with no "update" object around
    // them.
    feed(s, {{"jsonrpc", "2.0"}, {"method", "session/update"},
             {"params", {{"sessionId", "ses_1"}, {"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", "a"}}}}}});
    // The kind may also be called "type" and the text may stand beside it without a content
    // object.
    update(s, {{"type", "agent_message_chunk"}, {"text", "b"}});
    // Content may be a plain string as well.
    update(s, {{"kind", "agent_message_chunk"}, {"content", "c"}});
    // This one comes under another method name and without a session id, and it is still taken for
    // the open session.
    feed(s, {{"jsonrpc", "2.0"}, {"method", "session/notification"},
             {"params", {{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", "d"}}}}}}}});
    std::string texts;
    for (const auto& e : payloads<AgentTextEvent>(drain_acp_events(s))) texts += e.text;
    EXPECT_EQ(texts, "abcd");
    // None of the four carries a message id, so they stay separate messages, although they read as
    // one text to the console.
    EXPECT_EQ(s.recent_messages.size(), 4u);
    EXPECT_EQ(s.recent_messages[0].author, "OpenCode");
}

TEST_F(UpdatesTest, AgentTextOutsideATurnIsShownButNotCollected) {
    auto s = with_session();
    // Two chunks share the id "m" and are joined to "xy"; "z" has no id and stands alone. The
    // user's chunk adds a message but no agent text event, so there are three events and three
    // messages.
    update(s, {{"sessionUpdate", "agent_message_chunk"}, {"messageId", "m"}, {"content", {{"text", "x"}}}});
    update(s, {{"sessionUpdate", "agent_message_chunk"}, {"messageId", "m"}, {"content", {{"text", "y"}}}});
    update(s, {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", "z"}}}});
    update(s, {{"sessionUpdate", "user_message_chunk"}, {"content", {{"text", "q"}}}});
    auto texts = payloads<AgentTextEvent>(drain_acp_events(s));
    ASSERT_EQ(texts.size(), 3u);
    // A chunk without an id is given a fixed one in its event.
    EXPECT_EQ(texts[2].message_id, "assistant");
    // No prompt is running, so there is no turn whose reply these texts could belong to.
    EXPECT_TRUE(s.reply_text.empty());
    ASSERT_EQ(s.recent_messages.size(), 3u);
    EXPECT_EQ(s.recent_messages[0].text, "xy");
    EXPECT_EQ(s.recent_messages[2], (RecentMessage{"You", "q", std::nullopt}));
}

TEST_F(UpdatesTest, ToolCallsAreTrackedAndBounded) {
    auto s = with_session();
    const auto id = prompt(s);
    // The 65th call exceeds the bound of 64 and displaces the oldest, "t0". From then on "t5"
    // stands at index 4, because "t1" is at index 0.
    for (int i = 0; i < 65; ++i) update(s, {{"sessionUpdate", "tool_call"}, {"toolCallId", "t" + std::to_string(i)}});
    ASSERT_EQ(s.tool_calls.size(), 64u);
    EXPECT_EQ(s.tool_calls.front().id, "t1");
    EXPECT_EQ(s.tool_calls.front().title, "Using a tool");
    update(s, {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t5"}, {"status", "in_progress"}, {"title", "Read file"}});
    EXPECT_EQ(s.tool_calls[4].title, "Read file");
    // A completed call leaves the list, so 64 become 63. Its activity line still uses the title
    // "Read file" that the update before had set.
    update(s, {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t5"}, {"status", "completed"}});
    // A call that is not tracked still gets its line and its event, with a general title. The next
    // update has a number as its call id and adds neither.
    update(s, {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "gone"}, {"status", "completed"}});
    update(s, {{"sessionUpdate", "tool_call_update"}, {"toolCallId", 3}, {"status", "completed"}});
    EXPECT_EQ(s.activity_lines.back(), "completed \xC2\xB7 Tool");
    EXPECT_EQ(s.activity_lines[s.activity_lines.size() - 2], "completed \xC2\xB7 Read file");
    EXPECT_EQ(s.tool_calls.size(), 63u);
    auto events = drain_acp_events(s);
    // Every update reported the turn start first, once.
    EXPECT_EQ(payloads<TurnStartedEvent>(events).size(), 1u);
    auto started = payloads<ToolStartedEvent>(events);
    // The bound applies to the tracked calls, not to the events: the start of the displaced "t0"
    // was reported as well.
    ASSERT_EQ(started.size(), 65u);
    EXPECT_EQ(started[0].kind, "tool");
    auto updated = payloads<ToolUpdatedEvent>(events);
    ASSERT_EQ(updated.size(), 3u);
    EXPECT_EQ(updated[0].status, AcpItemStatus::Running);
    EXPECT_EQ(updated[1].status, AcpItemStatus::Completed);
    EXPECT_EQ(events.back().turn, std::optional<std::uint64_t>(1));
    // The turn's end clears the 63 calls that never reported completion, so they do not appear to
    // be running in the next turn.
    answer(s, id, {{"stopReason", "end_turn"}});
    EXPECT_TRUE(s.tool_calls.empty());
}

TEST_F(UpdatesTest, PlansUsageModesAndOptions) {
    auto s = with_session();
    // Only the number of entries matters, so plain numbers will do. An object in place of the
    // array counts as 0 items.
    update(s, {{"sessionUpdate", "plan"}, {"entries", json::array({1, 2, 3})}});
    update(s, {{"sessionUpdate", "plan"}, {"entries", json::object()}});
    EXPECT_EQ(s.activity_lines[0], "Plan updated \xC2\xB7 3 items");
    EXPECT_EQ(s.activity_lines[1], "Plan updated \xC2\xB7 0 items");
    // The context size is missing from this report and stays empty; it does not become 0.
    update(s, {{"sessionUpdate", "usage_update"}, {"used", 1200}});
    EXPECT_EQ(s.used_tokens, std::optional<std::uint64_t>(1200));
    EXPECT_FALSE(s.context_size);
    EXPECT_EQ(payloads<UsageUpdatedEvent>(drain_acp_events(s)), (std::vector<UsageUpdatedEvent>{{1200, std::nullopt}}));
    s.modes = {{"plan", "Plan"}};
    ASSERT_TRUE(set_acp_mode(s, "plan"));
    // The agent's own report of the mode serves as the acknowledgement: the pending change is
    // dropped, although its request has not been answered.
    update(s, {{"sessionUpdate", "current_mode_update"}, {"modeId", "plan"}});
    EXPECT_EQ(s.current_mode, "plan");
    EXPECT_FALSE(s.pending_settings.contains("mode"));
    EXPECT_EQ(s.activity_lines.back(), "Mode \xC2\xB7 plan");
    ASSERT_FALSE(s.config_options.empty());
    // An update without options means that there are none, so the list is emptied and not left as
    // it was.
    update(s, {{"sessionUpdate", "config_option_update"}});
    EXPECT_TRUE(s.config_options.empty());
    EXPECT_EQ(s.activity_lines.back(), "Session configuration updated");
}

TEST_F(UpdatesTest, ATurnEndDropsOpenPermissionsUnanswered) {
    auto s = with_session();
    prompt(s);
    feed(s, permission_request(4, kAllowReject));
    // Counting the frames shows that the open request is dropped without an answer. Cancelling a
    // turn is different, since it does answer such requests.
    const auto writes = fake->written.size();
    update(s, {{"sessionUpdate", "turn_end"}});
    EXPECT_TRUE(s.pending_permissions.empty());
    EXPECT_FALSE(s.busy);
    // The turn itself stays, because the prompt's answer is still to come and will bring its
    // outcome.
    EXPECT_TRUE(s.active_turn);
    EXPECT_EQ(fake->written.size(), writes);
}

TEST_F(UpdatesTest, ALoadReplaysIntoStateOnly) {
    auto s = initialized();
    // The load stays unanswered during the updates, and that is what marks them as old history and
    // not as new activity.
    ASSERT_TRUE(load_acp_session(s, "ses_1"));
    update(s, {{"sessionUpdate", "user_message_chunk"}, {"content", {{"text", "old question"}}}});
    update(s, {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", "old answer"}}}});
    update(s, {{"sessionUpdate", "tool_call"}, {"toolCallId", "t"}});
    // The replayed messages go to the recent messages only. As events, the console would show the
    // old conversation as if it were happening now.
    EXPECT_TRUE(drain_acp_events(s).empty());
    EXPECT_EQ(s.recent_messages.size(), 2u);
    answer(s, s.next_request_id - 1, json::object());
    // The answer to the load clears the replayed tool calls and activity lines, so a finished
    // conversation does not open with tools that seem to be running.
    EXPECT_TRUE(s.tool_calls.empty());
    EXPECT_TRUE(s.activity_lines.empty());
}

TEST_F(UpdatesTest, AnotherSessionsUpdateReachesTheConsoleButNotTheState) {
    auto s = with_session();
    // The chunk names a foreign session. Its text still becomes an event, but it is not added to
    // this session's recent messages.
    update(s, {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", "stray"}}}}, "ses_other");
    EXPECT_EQ(payloads<AgentTextEvent>(drain_acp_events(s)).size(), 1u);
    EXPECT_TRUE(s.recent_messages.empty());
}

// ---- Settings -------------------------------------------------------------------------

TEST_F(SettingsTest, RepliesAreReadPartByPart) {
    auto s = initialized();
    json options = json::array();
    // Twenty usable options are mixed with two unusable ones: "b" is not a select and "c" has no
    // current value.
    for (int i = 0; i < 20; ++i) {
        options.push_back({{"type", "select"}, {"id", "o" + std::to_string(i)}, {"name", "O"}, {"currentValue", "a"},
                           {"options", json::array({{{"value", "a"}, {"name", "A"}, {"description", 3}}, {{"value", 1}}})}});
        if (i == 2) options.push_back({{"type", "boolean"}, {"id", "b"}, {"name", "B"}, {"currentValue", "a"}, {"options", json::array()}});
        if (i == 3) options.push_back({{"type", "select"}, {"id", "c"}, {"name", "C"}, {"options", json::array()}});
    }
    apply_acp_session_settings(
        s, {{"configOptions", options},
            {"modes", {{"currentModeId", "ask"}, {"availableModes", json::array({{{"id", "ask"}}, {{"id", 4}}})}}},
            {"models", {{"currentModelId", "m"},
                        {"availableModels", json::array({{{"id", "only-id"}}, {{"modelId", 5}, {"id", "skipped"}},
                                                         {{"modelId", "mm"}, {"name", "Model M"}}})}}}});
    ASSERT_EQ(s.config_options.size(), 16u);
    // The bound of 16 counts only usable options. Had "b" and "c" taken a place, the last one
    // would be "o13" and not "o15".
    EXPECT_EQ(s.config_options[15].id, "o15");
    EXPECT_EQ(s.config_options[0].category, "other");
    // The choice whose value is 1 is dropped, and a description that is not text becomes empty
    // without costing the choice.
    EXPECT_EQ(s.config_options[0].choices, (std::vector<ConfigChoice>{{"a", "A", ""}}));
    // A mode without a name is shown by its id, and the one with a number as its id is left out.
    EXPECT_EQ(s.modes, (std::vector<NamedId>{{"ask", "ask"}}));
    EXPECT_EQ(s.current_mode, "ask");
    // The id is read from "modelId" first and from "id" only when that key is absent. A "modelId"
    // of the wrong type, as with 5, drops the model even though "id" holds text.
    EXPECT_EQ(s.models, (std::vector<NamedId>{{"only-id", "only-id"}, {"mm", "Model M"}}));
    // A part that is missing from the reply leaves the stored one as it was, whereas a part of the
    // wrong type, as in the next call, empties it.
    apply_acp_session_settings(s, {{"sessionId", "x"}});
    EXPECT_EQ(s.config_options.size(), 16u);
    apply_acp_session_settings(s, {{"configOptions", "none"}});
    EXPECT_TRUE(s.config_options.empty());
}

TEST_F(SettingsTest, ChangesAreCheckedAndOnePerSettingIsInFlight) {
    auto s = with_session();
    s.modes = {{"plan", "Plan"}};
    s.models = {{"m9", "M9"}};
    EXPECT_EQ(set_acp_mode(s, "ask").error(), "Mode is not advertised by this provider");
    ASSERT_TRUE(set_acp_mode(s, "plan"));
    EXPECT_EQ(fake->last()["params"], (json{{"modeId", "plan"}, {"sessionId", "ses_1"}}));
    EXPECT_EQ(set_acp_mode(s, "plan").error(), "A mode change is already awaiting provider acknowledgement");
    EXPECT_EQ(set_acp_model(s, "m0").error(), "Model is not advertised by this provider");
    ASSERT_TRUE(set_acp_model(s, "m9"));
    // "high" is offered by the option "effort" but not by "model", so a value is checked against
    // the option that is being changed.
    EXPECT_EQ(set_acp_config_option(s, "model", "high").error(), "Configuration value is not advertised by this provider");
    ASSERT_TRUE(set_acp_config_option(s, "model", "m2"));
    ASSERT_TRUE(set_acp_config_option(s, "effort", "high"));
    EXPECT_EQ(fake->last()["params"], (json{{"configId", "effort"}, {"sessionId", "ses_1"}, {"value", "high"}}));
    EXPECT_EQ(set_acp_config_option(s, "effort", "low").error(), "This setting is already awaiting provider acknowledgement");
    // The mode, the model and the two options wait side by side. The model and the option named
    // "model" have separate entries, so neither blocks the other.
    EXPECT_EQ(s.pending_settings.size(), 4u);

    // Acknowledged without reporting the value: the requested value becomes current.
    answer(s, s.next_request_id - 4, json::object());
    EXPECT_EQ(s.current_mode, "plan");
    // Nothing is sent while the four requests are answered, so the offsets 4 to 1 keep pointing to
    // them in the order in which they were sent.
    answer(s, s.next_request_id - 3, json::object());
    EXPECT_EQ(s.current_model, "m9");
    answer(s, s.next_request_id - 2, json::object());
    EXPECT_EQ(s.config_options[0].current, "m2");
    // A refused change leaves the option at "low", and its entry is removed all the same, so the
    // user can try again.
    fail(s, s.next_request_id - 1, {{"message", "refused"}});
    EXPECT_EQ(s.setting_error, "refused");
    EXPECT_EQ(s.config_options[1].current, "low");
    EXPECT_TRUE(s.pending_settings.empty());
}

TEST_F(SettingsTest, EverySetterWaitsWhileBusyOrWithoutASession) {
    auto none = initialized();
    EXPECT_EQ(set_acp_mode(none, "x").error(), "No active session");
    EXPECT_EQ(set_acp_model(none, "x").error(), "No active session");
    EXPECT_EQ(set_acp_config_option(none, "x", "y").error(), "No active session");
    auto s = with_session();
    // The values are advertised on purpose, so the refusals below can only come from the running
    // turn.
    s.modes = {{"plan", "Plan"}};
    s.models = {{"m9", "M9"}};
    prompt(s);
    EXPECT_EQ(set_acp_mode(s, "plan").error(), "Wait for the active turn to finish before changing mode");
    EXPECT_EQ(set_acp_model(s, "m9").error(), "Wait for the active turn to finish before changing model");
    EXPECT_EQ(set_acp_config_option(s, "model", "m2").error(),
              "Wait for the active turn to finish before changing provider settings");
    // A refused change leaves no entry behind that would wait for an answer to a request never
    // sent.
    EXPECT_TRUE(s.pending_settings.empty());
}

TEST_F(SettingsTest, AnAnswerOfAnEarlierSessionOnlyDropsItsOwnRequest) {
    auto s = with_session();
    ASSERT_TRUE(set_acp_config_option(s, "model", "m2"));
    const auto id = s.next_request_id - 1;
    // The session is replaced by hand between the request and its answer.
    s.session_id = "ses_2";
    // Applied to the new session, this empty list would wipe out its options. They are still two
    // afterwards, and only the entry of the old request is gone.
    answer(s, id, {{"configOptions", json::array()}});
    EXPECT_FALSE(s.pending_settings.contains("config:model"));
    EXPECT_EQ(s.config_options.size(), 2u);
}

TEST_F(SettingsTest, EffortOptionsAndTheSettingsView) {
    // Either the category or the id can mark an effort option. The category is matched in any
    // case, as "Reasoning" shows, while the id "reasoning-effort" with a hyphen is not recognised.
    const std::vector<std::tuple<std::string, std::string, bool>> table = {
        {"thought_level", "x", true}, {"other", "thinking_level", true}, {"Reasoning", "x", true},
        {"model", "effort", true},    {"other", "reasoning-effort", false}, {"mode", "mode", false}};
    for (const auto& [category, id, expected] : table)
        EXPECT_EQ(is_effort_option(ConfigOption{id, "n", category, "", {}}), expected) << category << " " << id;
    std::vector<ConfigOption> options = {{"a", "A", "other", "", {}}, {"m", "M", "Model", "", {}}};
    // The result points into the caller's vector, so it is valid only as long as that vector stays
    // unchanged.
    EXPECT_EQ(model_config_option(options), &options[1]);
    // The conversation's effort choice takes the same rule: a category written "Effort" is
    // an effort option, and only options offering the value exactly count.
    const std::vector<ConfigOption> efforts = {{"level", "Level", "Effort", "low", {{"low", "Low", ""}, {"high", "High", ""}}},
                                               {"x", "X", "mode", "", {{"high", "High", ""}}},
                                               {"reasoningEffort", "R", "other", "", {{"High", "High", ""}}}};
    // The second option offers "high" but is no effort option, and the third is one but offers
    // only "High". That leaves the first.
    const auto high = effort_options_offering(efforts, "high");
    ASSERT_EQ(high.size(), 1u);
    EXPECT_EQ(high[0], &efforts[0]);
    EXPECT_EQ(effort_options_offering(efforts, "High"), (std::vector<const ConfigOption*>{&efforts[2]}));

    auto s = with_session();
    ASSERT_TRUE(set_acp_config_option(s, "model", "m2"));
    s.modes = {{"plan", "Plan"}};
    const auto view = build_settings_view(s);
    const json written = settings_view_json(view).value();
    // A pending setting is written as its key with the value asked for, so the viewer can show
    // what is on its way.
    EXPECT_EQ(written["pending_settings"], (json{{"config:model", "m2"}}));
    // Modes and models are written as pairs in arrays, while options and their choices are objects
    // with named members.
    EXPECT_EQ(written["modes"], json::parse(R"([["plan","Plan"]])"));
    EXPECT_EQ(written["config_options"][0]["choices"][1], (json{{"description", ""}, {"name", "M2"}, {"value", "m2"}}));
    EXPECT_EQ(written["busy"], false);
}

// The view a host writes reads back into the same view in both forms, including a Kiro
// effort asked for without a level, which is pending as "" (a null there would make the
// whole view unreadable to the viewer).
TEST_F(SettingsTest, TheSettingsViewReadsBackAndAPendingKiroEffortWithoutALevelIsAnEmptyText) {
    auto s = with_session();
    // The flavour is changed once the session is open, because the effort command is refused for
    // the others.
    s.flavour = AcpFlavour::Kiro;
    s.models = {{"m1", "M1"}};
    s.current_model = "m1";
    s.config_options = {{"level", "Level", "effort", "low", {{"low", "Low", "Quick"}, {"high", "High", ""}}}};
    ASSERT_TRUE(set_kiro_effort(s, std::nullopt));
    const SettingsView view = build_settings_view(s);
    // No level was asked for, and the map can only hold text, so the entry has an empty value.
    EXPECT_EQ(view.pending_settings, (std::map<std::string, std::string>{{"effort", ""}}));
    const auto written = settings_view_json(view);
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["pending_settings"], (json{{"effort", ""}}));
    const auto back = kestrane::json::read_value<SettingsView>(*written);
    ASSERT_TRUE(back) << back.error().text();
    // Comparing the whole view, and not single members, also catches a member that is written but
    // not read back.
    EXPECT_EQ(*back, view);
    // The array form of the same record, options in object and array form mixed.
    const auto array = kestrane::json::read_value<SettingsView>(json::parse(
        R"([false, [["level","Level","effort","low",[{"value":"low","name":"Low","description":"Quick"},["high","High",""]]]],)"
        R"( [["m1","M1"]], [], "m1", "", {"effort":""}, ""])"));
    ASSERT_TRUE(array) << array.error().text();
    EXPECT_EQ(*array, view);

    // Each row breaks one view and names a part of the message it must give. The third row lacks
    // both "busy" and "modes", and the first one missing is reported. The last two use the array
    // form, where a wrong number of elements is the error.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {R"({"busy":false,"config_options":[],"models":[],"modes":[],"current_model":"","current_mode":"","pending_settings":{"effort":null},"setting_error":""})",
         "invalid type: null, expected a string"},
        {R"({"busy":false,"config_options":[],"models":[],"modes":[],"current_model":"","current_mode":"","pending_settings":{}})",
         "missing field `setting_error`"},
        {R"({"config_options":[],"models":[],"current_model":"","current_mode":"","pending_settings":{},"setting_error":""})",
         "missing field `busy`"},
        {R"([false,[],[["a"]],[],"","",{},""])", "a tuple of size 2"},
        {R"([false,[["id","n","c","v"]],[],[],"","",{},""])", "struct ConfigOption with 5 elements"},
    };
    for (const auto& [text, expected] : refusals) {
        const auto read = kestrane::json::read_value<SettingsView>(json::parse(text));
        ASSERT_FALSE(read) << text;
        // Only a part of the message is looked for, so the text may say more, such as where in the
        // view the error lies.
        EXPECT_NE(read.error().text().find(expected), std::string::npos) << read.error().text();
    }
}

}  // namespace
}  // namespace kestrane::acp
