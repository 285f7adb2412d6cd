#include "app/record_lookups.h"

#include <gtest/gtest.h>

#include "app/desk_controls.h"
#include "store/defaults.h"
#include "store/settings_json.h"

namespace kestrane::app {
namespace {

TEST(RecordLookups, RoomsAndNamesCompareExactly) {
  const std::vector<std::string> rooms{"Build", "Review", "Build"};
  EXPECT_EQ(room_position(rooms, "Build"), 0u);
  EXPECT_FALSE(room_position(rooms, "build"));
  const std::vector<NamedAgent> agents{{"Scout", 0}, {"Lead", 1}};
  const std::vector<std::string> lead{"Lead"};
  EXPECT_FALSE(agent_name_taken(agents, 0, lead));
  EXPECT_TRUE(agent_name_taken(agents, 1, lead));
}

TEST(RecordLookups, ARevisionMatchesOnlyTheTextTheViewerRead) {
  store::Settings s = store::default_settings("/w");
  store::LaunchProfile p;
  p.name = "Agent 1";
  p.executable = "/bin/sh";
  s.profiles.push_back(p);
  const std::string revision = launch_profile_revision(p);
  EXPECT_EQ(revision.size(), 64u);
  EXPECT_EQ(find_launch_profile_at_revision(s.profiles, 0, "Agent 1", revision), 0u);
  s.profiles[0].args.push_back("-l");  // changed since the viewer read it
  EXPECT_FALSE(find_launch_profile_at_revision(s.profiles, 0, "Agent 1", revision));

  json::Value rows = launch_profile_rows(s, s.workspaces[0].id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["revision"], launch_profile_revision(s.profiles[0]));
  EXPECT_EQ(rows[0]["profile"]["name"], "Agent 1");
  EXPECT_TRUE(launch_profile_rows(s, 999).empty());

  store::ConversationProfile c;
  c.agent_id = 9;
  c.workspace_id = s.workspaces[0].id;
  c.name = "Scout";
  s.conversations.push_back(c);
  EXPECT_EQ(digest_matching_profile(s.conversations, c.workspace_id, 9,
                                    conversation_profile_revision(c)),
            0u);
  EXPECT_FALSE(digest_matching_profile(s.conversations, c.workspace_id, 8,
                                       conversation_profile_revision(c)));
  EXPECT_EQ(conversation_profile_rows(s, c.workspace_id).size(), 1u);

  store::ProviderSessionRecord session;
  session.session_id = "abc";
  session.workspace_id = c.workspace_id;
  s.session_history.push_back(session);
  json::Value sessions = provider_session_rows(s, c.workspace_id);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["key"], provider_session_revision(session));
  EXPECT_EQ(sessions[0]["session"]["session_id"], "abc");
}

TEST(DeskControls, ActivityStopsAt120Characters) {
  std::string long_text;
  for (int i = 0; i < 121; ++i) long_text += "é";
  const std::string limited = limit_activity_text(long_text);
  EXPECT_EQ(limited.size(), 240u);  // 120 two-byte characters
  EXPECT_EQ(limit_activity_text("short"), "short");
}

}  // namespace
}  // namespace kestrane::app
