// Saved conversation bookkeeping with the checks of provider-supplied values.
#include <gtest/gtest.h>

#include "console/saved.h"
#include "store/validation.h"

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
