/*
 * Pins the exact results of lookups that find a record by name, id, revision or position, and of
 * the builders that turn records into JSON rows or cards. Settings come from
 * store::default_settings, and the tests add profiles, sessions or agents to them. Conversation
 * and terminal records refer to their workspace and room by position, while several functions take
 * or return stored ids, so many expectations cover the step between the two. Near misses such as
 * another case, another workspace or an ended agent sit beside the matching record, so a lookup
 * that drops one condition gives a visibly different answer.
 */
#include "app/record_lookups.h"

#include <gtest/gtest.h>

#include <tuple>

#include "app/desk_controls.h"
#include "store/defaults.h"
#include "store/settings_json.h"

namespace kestrane::app {
namespace {

TEST(RecordLookups, RoomsAndNamesCompareExactly) {
  const std::vector<std::string> rooms{"Build", "Review", "Build"};
  // "Build" stands at positions 0 and 2, and the first one is returned.
  EXPECT_EQ(room_position(rooms, "Build"), 0u);
  EXPECT_FALSE(room_position(rooms, "build"));
  const std::vector<NamedAgent> agents{{"Scout", 0}, {"Lead", 1}};
  const std::vector<std::string> lead{"Lead"};
  // The list does contain "Lead", but under number 1, so the name is still free under 0.
  EXPECT_FALSE(agent_name_taken(agents, 0, lead));
  EXPECT_TRUE(agent_name_taken(agents, 1, lead));
}

TEST(RecordLookups, ARevisionMatchesOnlyTheTextTheViewerRead) {
  store::Settings s = store::default_settings("/w");
  store::LaunchProfile p;
  p.name = "Agent 1";
  p.executable = "/bin/sh";
  s.profiles.push_back(p);
  // Computed from the local p, which stays unchanged when the stored copy is edited below. The two
  // hold equal contents until then, so the first lookup succeeds.
  const std::string revision = launch_profile_revision(p);
  EXPECT_EQ(revision.size(), 64u);
  EXPECT_EQ(find_launch_profile_at_revision(s.profiles, 0, "Agent 1", revision), 0u);
  s.profiles[0].args.push_back("-l");  // changed since the viewer read it
  // Position and name are still right here, so only the stale revision can cause the refusal.
  EXPECT_FALSE(find_launch_profile_at_revision(s.profiles, 0, "Agent 1", revision));

  json::Value rows = launch_profile_rows(s, s.workspaces[0].id);
  ASSERT_EQ(rows.size(), 1u);
  // The row carries the revision of the profile as it is now, including "-l", and not the one
  // computed earlier.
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
  // Only the agent id differs from the matching call (8 instead of 9), which shows that a correct
  // digest alone is not enough.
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

// The limit counts characters, not bytes: 121 two-byte characters are 242 bytes and come back as
// 240. A limit of 120 bytes would leave only 60 of them.
TEST(DeskControls, ActivityStopsAt120Characters) {
  std::string long_text;
  for (int i = 0; i < 121; ++i) long_text += "é";
  const std::string limited = limit_activity_text(long_text);
  EXPECT_EQ(limited.size(), 240u);  // 120 two-byte characters
  EXPECT_EQ(limit_activity_text("short"), "short");
}

// ---- Live agents --------------------------------------------------------------------------

ConversationRecord agent(std::string name, std::size_t workspace, std::size_t room,
                         bool coordination, bool ended) {
  // Workspace and room are positions, not ids. Fields not set here keep their defaults, and later
  // tests rely on that, for example on agent id 0 and on a null latestReply.
  ConversationRecord r;
  r.name = std::move(name);
  r.workspace = workspace;
  r.room = room;
  r.coordination = coordination;
  r.ended = ended;
  return r;
}

TEST(LiveLookups, OnlyAddressableAgentsThatHaveNotEndedAreFoundByName) {
  const std::vector<ConversationRecord> agents{
      agent("Scout", 0, 0, true, true),    // ended
      agent("Scout", 0, 0, false, false),  // coordination off
      agent("Scout", 1, 0, true, false),   // another workspace
      agent("Scout", 0, 1, true, false),
  };
  // The three records ahead of the match each fail one condition, so position 3 proves that all of
  // them were skipped.
  EXPECT_EQ(live_agent_position(agents, 0, "Scout"), 3u);
  EXPECT_FALSE(live_agent_position(agents, 0, "scout"));
  EXPECT_FALSE(live_agent_position(std::span(agents).first(3), 0, "Scout"));
}

TEST(LiveLookups, CoordinationRowsCarryTheRoomAndTheLatestReply) {
  store::Settings s = store::default_settings("/w");
  // Room 1 resolves to "Review". "Hidden" has coordination off and gets no row, while "Lost"
  // points at room 9, which does not exist, and keeps its row with a null group. Having ended does
  // not remove an agent here, it only sets stopped.
  std::vector<ConversationRecord> agents{agent("Scout", 0, 1, true, false),
                                         agent("Hidden", 0, 0, false, false),
                                         agent("Lost", 0, 9, true, true)};
  agents[0].busy = true;
  agents[0].latest_reply = "Done: \"ok\"";
  // Compares the serialized text, so key order, nulls and the escaped quotes in the reply all
  // count.
  EXPECT_EQ(coordination_agent_rows(agents, s, 0).dump(),
            R"([{"busy":true,"group":"Review","latestReply":"Done: \"ok\"","name":"Scout","stopped":false},)"
            R"({"busy":false,"group":null,"latestReply":null,"name":"Lost","stopped":true}])");
  EXPECT_TRUE(coordination_agent_rows(agents, s, 1).empty());
}

TEST(LiveLookups, HostRowsOfConversationsAndTerminals) {
  store::Settings s = store::default_settings("/w");
  const store::WorkspaceId id = s.workspaces[0].id;
  std::vector<ConversationRecord> agents{agent("Scout", 0, 0, false, false)};
  agents[0].agent_id = 91;
  agents[0].generation = 2;
  // The agent has coordination off and is listed all the same, unlike in the coordination rows.
  EXPECT_EQ(host_conversation_rows(agents, s, id).dump(),
            R"([{"activity":null,"approvals":0,"generation":2,"id":91,"name":"Scout","stopped":false}])");
  std::vector<TerminalRecord> terminals(3);
  terminals[0] = {5, "sh", 0, 2, std::nullopt, std::nullopt, ""};
  terminals[1] = {6, "old", 0, 7, std::nullopt, "exit status 1", ""};
  terminals[2] = {7, "other", 1, 0, std::nullopt, std::nullopt, ""};
  // Room position 2 is translated to the stored id group_ids[2]. Position 7 has no room and
  // becomes null, and the terminal of workspace 1 is left out.
  EXPECT_EQ(host_terminal_rows(terminals, s, id).dump(),
            R"([{"exited":null,"id":5,"name":"sh","room":)" +
                std::to_string(s.workspaces[0].group_ids[2]) +
                R"(},{"exited":"exit status 1","id":6,"name":"old","room":null}])");
  EXPECT_TRUE(host_terminal_rows(terminals, s, 424242).empty());
}

TEST(LiveLookups, TheHostsIdentityOfAConversation) {
  store::Settings s = store::default_settings("/w");
  const store::WorkspaceId id = s.workspaces[0].id;
  std::vector<ConversationRecord> agents{agent("a", 0, 0, false, true), agent("b", 0, 0, false, false)};
  // Both records share id 91, so only the generation tells them apart.
  agents[0].agent_id = agents[1].agent_id = 91;
  agents[0].generation = 1;
  agents[1].generation = 2;
  EXPECT_EQ(find_conversation_slot(agents, s, 91, 1, id), 0u);
  EXPECT_FALSE(find_live_conversation(agents, s, 91, 1, id));  // that generation ended
  EXPECT_EQ(find_live_conversation(agents, s, 91, 2, id), 1u);
  EXPECT_FALSE(find_conversation_slot(agents, s, 91, 2, id + 1));
  EXPECT_FALSE(find_conversation_slot(agents, s, 92, 2, id));
  // The result points into agents itself, so it is valid only while that vector is neither resized
  // nor destroyed.
  EXPECT_EQ(find_conversation_by_identity(agents, s, 91, 1, id), &agents[0]);  // ended, still found
  EXPECT_EQ(find_conversation_by_identity(agents, s, 91, 2, id), &agents[1]);
  EXPECT_EQ(find_conversation_by_identity(agents, s, 91, 3, id), nullptr);

  // A named record of a manager list: its workspace and both texts must match exactly.
  struct Template {
    store::WorkspaceId workspace;
    std::string name, scope;
  };
  // The second and fourth entries are identical, so the lookup below also shows that the first
  // match wins.
  const std::vector<Template> templates = {{7, "Reviewer", "room"}, {8, "Reviewer", "room"},
                                           {8, "reviewer", "room"}, {8, "Reviewer", "room"}};
  // The tuple holds views into the template's strings, so the parameter has to be a reference.
  // Taken by value, the views would dangle once the lambda returned.
  const auto key = [](const Template& t) { return std::tuple{t.workspace, std::string_view(t.name), std::string_view(t.scope)}; };
  const std::span<const Template> list(templates);
  EXPECT_EQ(find_named_record(list, 8, "Reviewer", "room", key), &templates[1]);
  EXPECT_EQ(find_named_record(list, 8, "reviewer", "room", key), &templates[2]);
  EXPECT_EQ(find_named_record(list, 9, "Reviewer", "room", key), nullptr);
  EXPECT_EQ(find_named_record(list, 7, "Reviewer", "workspace", key), nullptr);
}

TEST(LiveLookups, TerminalsFindTheirProfileAndTheirDeskCards) {
  store::Settings s = store::default_settings("/w");
  // Replaces the colour for the "Terminal" label, which the first card below must then show.
  s.campus_provider_colors["Terminal"] = {9, 9, 9};
  store::LaunchProfile p;
  p.name = "sh";
  p.executable = "/bin/sh";
  s.profiles.push_back(p);
  std::vector<TerminalRecord> terminals(2);
  terminals[0] = {5, "sh", 0, 1, std::nullopt, std::nullopt, ""};
  terminals[1] = {6, "codex", 0, 1, providers::ProviderCli::Codex, "exit status 0", ""};
  EXPECT_EQ(find_terminal_launch_profile(s.profiles, terminals, 0, 0), 0u);
  EXPECT_FALSE(find_terminal_launch_profile(s.profiles, terminals, 1, 0));
  EXPECT_FALSE(find_terminal_launch_profile(s.profiles, terminals, 0, 1));
  EXPECT_FALSE(find_terminal_launch_profile(s.profiles, terminals, 0, 7));

  const auto cards = terminal_occupant_cards(terminals, s, 0, 1);
  ASSERT_EQ(cards.size(), 2u);
  // Without a provider the card is labelled "Terminal". Running or exited depends on whether an
  // exit text is present, so even "exit status 0" gives "Exited" on the second card.
  EXPECT_EQ(cards[0], (TerminalOccupantCard{"Terminal", {9, 9, 9}, "sh", "Review", "Running",
                                            "Terminal running · activity unavailable", 0}));
  EXPECT_EQ(cards[1], (TerminalOccupantCard{"Codex", {85, 235, 193}, "codex", "Review", "Exited",
                                            "Exited", 1}));
  EXPECT_TRUE(terminal_occupant_cards(terminals, s, 0, 0).empty());
}

TEST(LiveLookups, InspectorEntriesNameTheRoomWhenItExists) {
  store::Settings s = store::default_settings("/w");
  std::vector<ConversationRecord> agents{agent("a", 1, 0, false, false), agent("b", 0, 2, false, false),
                                         agent("c", 0, 5, false, false)};
  agents[1].agent_id = 7;
  const auto entries = inspector_agent_entries(agents, s, 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (InspectorAgentEntry{"b", "Research", 7, 65, s.workspaces[0].group_ids[2]}));
  // Room 5 does not exist, so both the room's name and its id are empty, but the agent keeps its
  // entry. Agent "a" belongs to workspace 1 and is missing from the list.
  EXPECT_EQ(entries[1], (InspectorAgentEntry{"c", std::nullopt, 0, 66, std::nullopt}));
}

TEST(LiveLookups, SessionCataloguesCommandsAndAcpSettings) {
  const std::vector<codex::CodexModelEntry> catalogue{{"gpt-a", true, {}, {}}, {"gpt-b", false, {}, {}}};
  EXPECT_TRUE(model_in_catalogue("gpt-b", catalogue));
  EXPECT_FALSE(model_in_catalogue("GPT-B", catalogue));
  EXPECT_FALSE(model_in_catalogue("gpt-b", {}));

  const providers::InstallationList installations{
      {providers::ProviderCli::Codex, providers::Command{"/usr/bin/codex", {"--x"}}},
      {providers::ProviderCli::Cursor, std::nullopt}};
  EXPECT_EQ(clone_located_command(installations[0])->executable, "/usr/bin/codex");
  // An installation without a located command gives an empty result, so callers have to check
  // before dereferencing as the line above does.
  EXPECT_FALSE(clone_located_command(installations[1]));

  const std::vector<ConfigOption> options{
      {"effort", "Effort", "reasoning", "low", {{"low", "Low", ""}, {"high", "High", ""}}},
      {"é", "Accent", "", "", {{"on", "On", ""}}},
  };
  // The key is "config:" followed by the option's id, and the value must be one of that option's
  // listed choices. "medium" is not listed for effort, and the bare id "effort" lacks the prefix.
  EXPECT_TRUE(config_option_accepts(options, "config:effort", "high"));
  EXPECT_FALSE(config_option_accepts(options, "config:effort", "medium"));
  EXPECT_FALSE(config_option_accepts(options, "effort", "high"));
  EXPECT_TRUE(config_option_accepts(options, "config:é", "on"));
  // The 7th byte inside a multi-byte character ("configé" has no colon) never matches.
  EXPECT_FALSE(config_option_accepts(options, "config\xC3\xA9", "on"));
  // The prefix is right, but what follows is only the second byte of "é", which does not equal the
  // whole id.
  EXPECT_FALSE(config_option_accepts(options, "config:\xA9", "on"));

  struct Mode {
    std::string id, name;
  };
  const std::vector<Mode> modes{{"ask", "Ask"}, {"code", "Code"}};
  // The text is compared with the id, not with the display name: "code" finds the record named
  // "Code", while "Code" itself finds nothing.
  EXPECT_EQ(next_matching_name<Mode>(modes, "code")->name, "Code");
  EXPECT_FALSE(next_matching_name<Mode>(modes, "Code"));
}

}  // namespace
}  // namespace kestrane::app
