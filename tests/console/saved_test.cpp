// Saved conversation bookkeeping with the checks of provider-supplied values.
#include <gtest/gtest.h>

#include "console/saved.h"
#include "store/validation.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <functional>

namespace kestrane::console {
namespace {

// Drives reconcile_saved_sessions over settings and an agent conversation built in memory, then
// reads back what it stored in the session history and the list of saved agents. Its result tells
// whether that pass altered the settings, while the `saved` flag belongs to the caller and is
// handed to each later pass. Most tests therefore run a pass, change one side and run it again,
// expecting a change once and then none. The Kiro test adds real files in a temporary folder,
// because there the agent's rollout path is looked up on disk.
store::Settings one_workspace() {
    store::Settings s;
    store::Workspace ws;
    ws.id = 10;
    ws.name = "w";
    ws.groups = {"Room"};
    ws.group_ids = {11};
    ws.seats = {4};
    s.workspaces.push_back(ws);
    return s;
}

// The room is left at its default, which the first test expects to be saved as group id 11, the
// first room of one_workspace. The agent id 3 matters where a test fills the list with other
// agents.
AgentConversation saved_agent(std::string session) {
    AgentConversation c;
    c.console = new_conversation_console();
    c.display_name = "Codex 3";
    c.agent_id = 3;
    c.saved_session_id = std::move(session);
    return c;
}

TEST(SavedSessions, RecordsHistoryAndProfileThenRewritesOnRename) {
    store::Settings settings = one_workspace();
    AgentConversation c = saved_agent("thr-1");
    // One flag serves the whole test: the first pass sets it, the rename pass needs it to know the
    // agent is already stored, and the removal pass clears it again.
    bool saved = false;
    EXPECT_TRUE(reconcile_saved_sessions(c, settings, saved));
    EXPECT_TRUE(saved);
    ASSERT_EQ(settings.conversations.size(), 1u);
    EXPECT_EQ(settings.conversations[0].thread_id, "thr-1");
    EXPECT_EQ(settings.conversations[0].group_id, 11u);
    ASSERT_EQ(settings.session_history.size(), 1u);
    // Nothing differs from the pass before, so a true result here would mean settings get
    // rewritten without need.
    EXPECT_FALSE(reconcile_saved_sessions(c, settings, saved));
    c.display_name = "Builder";
    EXPECT_TRUE(reconcile_saved_sessions(c, settings, saved));
    EXPECT_EQ(settings.conversations[0].name, "Builder");
    // Removal goes through the same call: the saved agent is dropped, which counts as a change.
    c.remove_requested = true;
    EXPECT_TRUE(reconcile_saved_sessions(c, settings, saved));
    EXPECT_TRUE(settings.conversations.empty());
    EXPECT_FALSE(saved);
}

// Once reconciled, an agent reconciles to no change until something it saves differs: a
// value of the conversation, or the saved copy changed elsewhere. Then the history entry
// and the saved agent hold the conversation's values again, the saved agent keeps its own
// startup choice and switch, and the next pass changes nothing.
TEST(SavedSessions, EachSavedValueThatDiffersIsSavedAgainAndOnlyThen) {
    struct Case {
        const char* name;
        // Applied after a settled pass, to either the live agent or the stored copy, so a
        // difference on either side has to be noticed.
        std::function<void(AgentConversation&, store::Settings&)> change;
    };
    const std::vector<Case> cases = {
        {"the model", [](AgentConversation& c, store::Settings&) { c.model = "gpt-5-mini"; }},
        {"the effort", [](AgentConversation& c, store::Settings&) { c.reasoning_effort = "high"; }},
        {"the account", [](AgentConversation& c, store::Settings&) { c.account_id = 42; }},
        {"the rollout path", [](AgentConversation& c, store::Settings&) { c.rollout_path = "/r/thr-1.jsonl"; }},
        {"the room", [](AgentConversation& c, store::Settings&) { c.group.second = 1; }},
        {"coordination", [](AgentConversation& c, store::Settings&) { c.coordination = !c.coordination; }},
        {"edits allowed", [](AgentConversation& c, store::Settings&) { c.allow_edits = !c.allow_edits; }},
        {"the session", [](AgentConversation& c, store::Settings&) { c.saved_session_id = "thr-2"; }},
        {"the history's label edited", [](AgentConversation&, store::Settings& s) { s.session_history[0].label = "x"; }},
        {"the history's model edited", [](AgentConversation&, store::Settings& s) { s.session_history[0].model = "x"; }},
        {"the history cleared", [](AgentConversation&, store::Settings& s) { s.session_history.clear(); }},
        {"the saved agent's thread edited", [](AgentConversation&, store::Settings& s) { s.conversations[0].thread_id = "t"; }},
        {"the saved agent not restored", [](AgentConversation&, store::Settings& s) { s.conversations[0].runtime.restore = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store::Settings settings = one_workspace();
        // The room case moves the agent to index 1, so a second room must exist. Names, ids and
        // seats are matched by index, so all three lists grow together; index 1 then has id 12.
        settings.workspaces[0].groups.push_back("Review");
        settings.workspaces[0].group_ids.push_back(12);
        settings.workspaces[0].seats.push_back(4);
        AgentConversation agent = saved_agent("thr-1");
        agent.model = "gpt-5";
        bool saved = false;
        ASSERT_TRUE(reconcile_saved_sessions(agent, settings, saved));
        // These two values are set on the stored copy alone, with no counterpart set on the agent.
        // The pass on the next lines must not take them for a difference, and the rewrite after
        // the change must carry them over.
        settings.conversations[0].runtime.startup_disabled = true;
        settings.conversations[0].runtime.account_switch.automatic = true;
        EXPECT_FALSE(reconcile_saved_sessions(agent, settings, saved));
        c.change(agent, settings);
        EXPECT_TRUE(reconcile_saved_sessions(agent, settings, saved));
        EXPECT_FALSE(reconcile_saved_sessions(agent, settings, saved)) << "settled again";

        // Read after the change, since the session case has replaced "thr-1" with "thr-2" by now.
        const std::string session = *agent.saved_session_id;
        // Looked up by session and account rather than by position, because a changed session or
        // account may leave more than one entry in the history.
        const auto entry = std::find_if(settings.session_history.begin(), settings.session_history.end(),
                                        [&](const store::ProviderSessionRecord& r) {
                                            return r.session_id == session && r.account_id == agent.account_id;
                                        });
        ASSERT_NE(entry, settings.session_history.end());
        // Compares the whole record, so a field left stale fails even when the case changed
        // another one. The 10 is the workspace id from one_workspace.
        EXPECT_EQ(*entry, (store::ProviderSessionRecord{agent.provider_kind, agent.account_id, session, agent.display_name,
                                                        10, agent.model, agent.reasoning_effort, agent.rollout_path}));
        // A new session, account or room updates the agent's one profile and must not add a
        // second.
        ASSERT_EQ(settings.conversations.size(), 1u);
        const store::ConversationProfile& p = settings.conversations[0];
        EXPECT_EQ(p.thread_id, session);
        EXPECT_EQ(p.group, agent.group.second);
        EXPECT_EQ(p.group_id, agent.group.second == 0 ? 11u : 12u);
        EXPECT_EQ(p.coordination, agent.coordination);
        EXPECT_EQ(p.allow_edits, agent.allow_edits);
        EXPECT_EQ(p.runtime.model, agent.model);
        EXPECT_EQ(p.runtime.reasoning_effort, agent.reasoning_effort);
        EXPECT_EQ(p.runtime.account_id, agent.account_id);
        EXPECT_EQ(p.runtime.account_switch.rollout_path, agent.rollout_path);
        // Unlike the two values below, restore is put back to true, which the case that turns it
        // off relies on.
        EXPECT_TRUE(p.runtime.restore);
        EXPECT_TRUE(p.runtime.startup_disabled);
        EXPECT_TRUE(p.runtime.account_switch.automatic);
    }
}

TEST(SavedSessions, OverlongProviderValuesAreNotSavedAndNoticedOnce) {
    store::Settings settings = one_workspace();
    // One byte past the limit, the smallest length that must be refused; the model on the next
    // line does the same.
    AgentConversation c = saved_agent(std::string(kMaxSavedSessionIdBytes + 1, 'a'));
    c.model = std::string(kMaxSavedModelBytes + 1, 'm');
    bool saved = false;
    reconcile_saved_sessions(c, settings, saved);
    // The second pass meets the same refused values again and must not add further notices.
    reconcile_saved_sessions(c, settings, saved);
    EXPECT_TRUE(settings.session_history.empty());
    // Refusing the values does not refuse the agent: its profile is stored without them, while the
    // history gets no entry.
    ASSERT_EQ(settings.conversations.size(), 1u);
    EXPECT_EQ(settings.conversations[0].thread_id, "");
    EXPECT_EQ(settings.conversations[0].runtime.model, "");
    std::size_t notices = 0;
    for (const auto& row : c.console.rows)
        if (row.name == "notice") ++notices;
    EXPECT_EQ(notices, 2u);  // one for the session id, one for the model, each once
}

TEST(SavedSessions, SixtyFifthAgentIsNotSaved) {
    store::Settings settings = one_workspace();
    for (std::uint64_t i = 0; i < store::kMaxSavedAgents; ++i) {
        store::ConversationProfile p;
        // Ids start at 100, so none equals the agent's id 3 and it can't be taken for one already
        // in the list.
        p.agent_id = 100 + i;
        p.name = "a" + std::to_string(i);
        settings.conversations.push_back(p);
    }
    AgentConversation c = saved_agent("thr-9");
    bool saved = false;
    reconcile_saved_sessions(c, settings, saved);
    // A full list stays as it is: the newcomer is not added, and the flag stays false.
    EXPECT_EQ(settings.conversations.size(), store::kMaxSavedAgents);
    EXPECT_FALSE(saved);
}

}  // namespace
}  // namespace kestrane::console

namespace kestrane::console {
namespace {

// A Kiro agent's saved transcript: found in the one account home it ran under that holds
// the session file; never from a session id that could name another folder.
TEST(SavedSessions, AKiroSessionFileIsFoundInExactlyOneAccountHome) {
    namespace fs = std::filesystem;
    kestrane::testing::TempDir local("kestrane-kiro-saved");
    // Creates the session file in the numbered account's home and returns its path: account 2 with
    // "ses-1" gives accounts/kiro-2/sessions/cli/ses-1.json under the temporary folder.
    auto session_file = [&](int account, const std::string& id) {
        const fs::path dir = local / ("accounts/kiro-" + std::to_string(account) + "/sessions/cli");
        fs::create_directories(dir);
        std::ofstream(dir / (id + ".json")) << "{}";
        return (dir / (id + ".json")).string();
    };
    const std::string only = session_file(2, "ses-1");
    session_file(1, "ses-both");
    session_file(2, "ses-both");
    fs::create_directories(local / "accounts/elsewhere");
    std::ofstream(local / "accounts/elsewhere/x.json") << "{}";

    struct Case {
        std::string id;
        std::optional<std::string> path;
    };
    // In order: a file in one home, the same id in two homes and so ambiguous, two ids holding a
    // path separator, and an id with no file.
    const Case cases[] = {
        {"ses-1", only},
        {"ses-both", std::nullopt},
        {"../elsewhere/x", std::nullopt},
        {"ses/1", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases) {
        store::Settings settings = one_workspace();
        AgentConversation agent = saved_agent(c.id);
        agent.provider_kind = store::ProviderKind::Kiro;
        // Names accounts 1 and 2, the same numbers the homes above were created with.
        agent.switch_settings.attempted = {1, 2};
        bool saved = false;
        reconcile_saved_sessions(agent, settings, saved, local.path());
        EXPECT_EQ(agent.rollout_path, c.path) << c.id;
        // The agent is saved whether or not a transcript was found; at() throws if the list is
        // empty.
        EXPECT_EQ(settings.conversations.at(0).provider, store::ProviderKind::Kiro);
    }

    // A known ".jsonl" path becomes its ".json" sibling once that exists.
    AgentConversation known = saved_agent("ses-1");
    known.provider_kind = store::ProviderKind::Kiro;
    // Cuts the five characters of ".json" and appends ".jsonl", giving a path to ses-1.jsonl,
    // which this test never creates, beside the ses-1.json that exists.
    known.rollout_path = only.substr(0, only.size() - 5) + ".jsonl";
    refresh_transcript_path(known, local.path());
    EXPECT_EQ(known.rollout_path, std::optional<std::string>(only));
}

}  // namespace
}  // namespace kestrane::console
