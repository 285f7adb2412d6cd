// Saved conversation bookkeeping with the checks of provider-supplied values.
#include <gtest/gtest.h>

#include "console/saved.h"
#include "store/validation.h"
#include "support/temp_dir.h"

#include <fstream>

namespace kestrane::console {
namespace {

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
    bool saved = false;
    EXPECT_TRUE(reconcile_saved_sessions(c, settings, saved));
    EXPECT_TRUE(saved);
    ASSERT_EQ(settings.conversations.size(), 1u);
    EXPECT_EQ(settings.conversations[0].thread_id, "thr-1");
    EXPECT_EQ(settings.conversations[0].group_id, 11u);
    ASSERT_EQ(settings.session_history.size(), 1u);
    EXPECT_FALSE(reconcile_saved_sessions(c, settings, saved));
    c.display_name = "Builder";
    EXPECT_TRUE(reconcile_saved_sessions(c, settings, saved));
    EXPECT_EQ(settings.conversations[0].name, "Builder");
    c.remove_requested = true;
    EXPECT_TRUE(reconcile_saved_sessions(c, settings, saved));
    EXPECT_TRUE(settings.conversations.empty());
    EXPECT_FALSE(saved);
}

TEST(SavedSessions, OverlongProviderValuesAreNotSavedAndNoticedOnce) {
    store::Settings settings = one_workspace();
    AgentConversation c = saved_agent(std::string(kMaxSavedSessionIdBytes + 1, 'a'));
    c.model = std::string(kMaxSavedModelBytes + 1, 'm');
    bool saved = false;
    reconcile_saved_sessions(c, settings, saved);
    reconcile_saved_sessions(c, settings, saved);
    EXPECT_TRUE(settings.session_history.empty());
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
        p.agent_id = 100 + i;
        p.name = "a" + std::to_string(i);
        settings.conversations.push_back(p);
    }
    AgentConversation c = saved_agent("thr-9");
    bool saved = false;
    reconcile_saved_sessions(c, settings, saved);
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
        agent.switch_settings.attempted = {1, 2};
        bool saved = false;
        reconcile_saved_sessions(agent, settings, saved, local.path());
        EXPECT_EQ(agent.rollout_path, c.path) << c.id;
        EXPECT_EQ(settings.conversations.at(0).provider, store::ProviderKind::Kiro);
    }

    // A known ".jsonl" path becomes its ".json" sibling once that exists.
    AgentConversation known = saved_agent("ses-1");
    known.provider_kind = store::ProviderKind::Kiro;
    known.rollout_path = only.substr(0, only.size() - 5) + ".jsonl";
    refresh_transcript_path(known, local.path());
    EXPECT_EQ(known.rollout_path, std::optional<std::string>(only));
}

}  // namespace
}  // namespace kestrane::console
