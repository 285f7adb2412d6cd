// The cards of the agents in the rooms of the window application: terminals, running
// conversations and saved agents per room, free desks, the records the lookups read, and
// what a click on a card selects.
#include "app/room_occupants.h"

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "app/conversations.h"
#include "app/agent_launch.h"
#include "app/manager_host.h"
#include "app/workspace_windows.h"

namespace kestrane::app::testing {
namespace {

// Places the agent in the first workspace, with the room given as an index and not as a group id.
// The fixed model is what a saved card later shows in front of its provider, as in "gpt-test ·
// Codex".
store::ConversationProfile saved_occupant(std::string name, store::AgentId id, std::size_t room) {
  store::ConversationProfile p;
  p.name = std::move(name);
  p.agent_id = id;
  p.workspace = 0;
  p.group = room;
  p.runtime.model = "gpt-test";
  return p;
}

// Keeps the order of the cards, so a comparison with a list checks their sequence in the room as
// well as which ones are there.
std::vector<std::uint64_t> ids(const std::vector<AgentCard>& cards) {
  std::vector<std::uint64_t> out;
  for (const auto& c : cards) out.push_back(c.id);
  return out;
}

// A card's id tells its kind and its place in the list it came from: a terminal has its index, a
// conversation 64 plus its index, a saved agent 100000 plus its position. Room 1 therefore reads 0
// and 1 for the terminals, 64 for Scout, then 100002 and 100003 for Idle and Quiet. The saved
// Scout at position 0 gets no card, because a conversation with the same agent id 91 is running.
TEST(RoomCards, TerminalsThenConversationsThenSavedAgentsPerRoom) {
  Harness h;
  App& app = *h.app;
  app.saving_enabled = false;  // the saved agents below stay as the test wrote them
  app.terminals.push_back(std::make_unique<FakeTerminal>("sh", 0, true, 1));
  app.terminals.push_back(std::make_unique<FakeTerminal>("claude", 0, true, 1,
                                                         providers::ProviderCli::ClaudeCode));
  app.conversations.push_back(idle_conversation("Scout", 91, 0, 1));
  app.conversations.push_back(idle_conversation("Elsewhere", 92, 0, 2));
  app.settings.conversations.push_back(saved_occupant("Scout", 91, 1));   // runs: no saved card
  app.settings.conversations.push_back(saved_occupant("Other", 93, 2));
  app.settings.conversations.push_back(saved_occupant("Idle", 94, 1));
  app.settings.conversations.push_back(saved_occupant("Quiet", 95, 1));

  const auto rooms = collect_room_cards(app, 0, 0, 3);
  ASSERT_EQ(rooms.size(), 3u);
  EXPECT_TRUE(rooms[0].empty());
  // Saved agents keep their position in the saved list, not consecutive ids.
  EXPECT_EQ(ids(rooms[1]), (std::vector<std::uint64_t>{0, 1, 64, 100002, 100003}));
  // Elsewhere is the second conversation, 64 + 1, and Other the second saved agent, 100000 + 1;
  // neither index starts again at 0 for a new room.
  EXPECT_EQ(ids(rooms[2]), (std::vector<std::uint64_t>{65, 100001}));

  const AgentCard& shell = rooms[1][0];
  EXPECT_EQ(shell.name, "sh");
  EXPECT_EQ(shell.status, "Running");
  EXPECT_EQ(shell.bubble, "Terminal running · activity unavailable");
  EXPECT_EQ(shell.provider, "Terminal");
  EXPECT_EQ(shell.state, Status::Terminal);
  EXPECT_EQ(shell.color, (std::array<std::uint8_t, 4>{160, 160, 170, 255}));
  EXPECT_EQ(rooms[1][1].provider, "Claude Code");
  EXPECT_EQ(rooms[1][1].color, (std::array<std::uint8_t, 4>{248, 161, 113, 255}));

  const AgentCard& scout = rooms[1][2];
  EXPECT_EQ(scout.name, "Scout");
  EXPECT_EQ(scout.state, Status::Connecting);  // its provider has not started
  EXPECT_EQ(scout.status, "Connecting");
  EXPECT_EQ(scout.provider, "Codex");
  EXPECT_EQ(scout.model_provider, "Codex");  // no model known yet
  EXPECT_EQ(scout.role, Role::Worker);

  // A saved agent has no process to ask, so its status is fixed and its model comes from the saved
  // profile, where the running Scout could show its provider alone.
  const AgentCard& idle = rooms[1][3];
  EXPECT_EQ(idle.status, "Saved");
  EXPECT_EQ(idle.bubble, "Saved · Not running");
  EXPECT_EQ(idle.model_provider, "gpt-test · Codex");
  EXPECT_EQ(idle.state, Status::Offline);
}

TEST(RoomCards, TheCampusColourOverrideAndTheDeskNoteReachTheCards) {
  Harness h;
  App& app = *h.app;
  // The override is keyed by the provider's display name and holds three components; the card adds
  // the opaque fourth, giving {1, 2, 3, 255}. The terminals are not Codex and do not take it.
  app.settings.campus_provider_colors["Codex"] = {1, 2, 3};
  app.terminals.push_back(std::make_unique<FakeTerminal>("sh", 0, true, 0));
  app.terminals[0]->activity_note() = "Reviewing the parser";
  app.terminals.push_back(std::make_unique<FakeTerminal>("done", 0, false, 0));
  app.conversations.push_back(idle_conversation("Scout", 91, 0, 0));
  // A reference to the live conversation: what the test changes through it below shows up the next
  // time the cards are collected, while cards already collected stay as they were.
  auto& agent = as_structured(app.conversations[0].get())->conversation();
  agent.activity = "Task: Fix";
  // Copies the room out of the returned list. The list itself is a temporary that ends with this
  // statement, so a plain reference to its first room would dangle.
  const auto cards = collect_room_cards(app, 0, 0, 1)[0];
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].bubble, "Reviewing the parser");
  EXPECT_EQ(cards[1].status, "Exited");
  EXPECT_EQ(cards[1].bubble, "") << "the desk shows the status once";
  EXPECT_EQ(cards[2].color, (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
  EXPECT_EQ(cards[2].bubble, "Task: Fix");
  // Stopping outranks the connecting state the card would otherwise show, although the activity
  // text is still set.
  agent.stopped = true;
  EXPECT_EQ(collect_room_cards(app, 0, 0, 1)[0][2].state, Status::Offline);
  // An activity line that only repeats the status is left empty.
  agent.stopped = false;
  // This differs from the status "Connecting" in case alone and is still dropped, so the
  // comparison ignores case.
  agent.activity = "connecting";
  const AgentCard again = collect_room_cards(app, 0, 0, 1)[0][2];
  EXPECT_EQ(again.status, "Connecting");
  EXPECT_EQ(again.bubble, "");
}

// Each activity must map to its named status and also share its number. Inserting or reordering a
// value in one of the two enums without the other fails here, even when the mapping itself is
// still right.
TEST(RoomCards, ActivityStatesKeepTheirCodes) {
  using A = console::ActivityState;
  const std::pair<A, Status> table[] = {
      {A::Ready, Status::Ready},          {A::Connecting, Status::Connecting},
      {A::Working, Status::Working},      {A::TurnFinished, Status::Complete},
      {A::NeedsApproval, Status::Approval}, {A::NeedsAttention, Status::Error},
      {A::AccountLimit, Status::Quota},   {A::Paused, Status::Paused},
      {A::Offline, Status::Offline},
  };
  for (const auto& [activity, status] : table) {
    EXPECT_EQ(card_status(activity), status);
    EXPECT_EQ(static_cast<int>(activity), static_cast<int>(status));
  }
  // The names differ on this pair: TurnFinished becomes Complete, and the text shown follows the
  // activity's wording.
  EXPECT_EQ(status_card_text(card_status(A::TurnFinished)), "Turn finished");
}

TEST(RoomCards, AGroupManagerIsAWorkerOutsideItsRoom) {
  ManagerFacts manager;
  // Each record holds an agent, a workspace id and a room id, where no room means the role covers
  // the whole workspace. Agent 10 has two records, which lets the cases below tell a full search
  // from one that stops at the agent's first record.
  manager.roles = {{7, 100, store::GroupId{201}}, {8, 100, std::nullopt}, {9, 555, std::nullopt},
                   {10, 100, store::GroupId{202}}, {10, 100, std::nullopt}};
  struct Case {
    store::AgentId agent;
    store::GroupId room;
    Role role;
  };
  // All cases ask about workspace 100. For agent 10 in room 201 the first record names room 202
  // and does not fit, so the search goes on to the second, which has no room and makes it the
  // workspace manager. Agent 9 has a record without a room too, but for workspace 555, and agent
  // 11 has none; both end as workers.
  const Case cases[] = {
      {7, 201, Role::GroupManager},
      {7, 202, Role::Worker},            // a group manager seen in another room
      {8, 202, Role::WorkspaceManager},
      {9, 201, Role::Worker},            // a manager of another workspace
      {10, 201, Role::WorkspaceManager},  // the later record decides when the first does not match
      {11, 201, Role::Worker},
  };
  for (const auto& c : cases)
    EXPECT_EQ(conversation_card_role(manager, 100, c.room, c.agent), c.role) << c.agent;
}

TEST(RoomCards, ARoomHasSpaceWhileItsOccupantsHoldFewerDesksThanItHas) {
  Harness h;
  App& app = *h.app;
  // "Build" has 4 desks: two terminals, one conversation and one start-up fill it.
  app.terminals.push_back(std::make_unique<FakeTerminal>("a", 0, true, 0));
  app.terminals.push_back(std::make_unique<FakeTerminal>("b", 0, false, 0));  // exited: still there
  app.conversations.push_back(idle_conversation("Scout", 91, 0, 0));
  // Three of the four desks are taken, the exited terminal's included, so one is left.
  EXPECT_EQ(room_seat_availability(app, 0, 0, 3), (std::vector<bool>{true, true, true}));
  // Only the name is set. The place stays at its default, the first room of the first workspace,
  // so the start-up takes the fourth desk there and the first answer alone turns false.
  TerminalLaunch starting;
  starting.name = "c";
  app.terminal_launches.push_back(std::move(starting));
  EXPECT_EQ(room_seat_availability(app, 0, 0, 3), (std::vector<bool>{false, true, true}));
  // The last two arguments are a half-open range: from room 1 up to but not including room 2,
  // hence a single answer.
  EXPECT_EQ(room_seat_availability(app, 0, 1, 2), (std::vector<bool>{true}));
}

TEST(RoomCards, TheRolesTheManagerHoldsReachTheCardsAndTheManagerSeat) {
  Harness h;
  App& app = *h.app;
  const store::Workspace& w = app.settings.workspaces[0];
  app.conversations.push_back(idle_conversation("Astra", 91, 0, 0));
  app.conversations.push_back(idle_conversation("Atlas", 92, 0, 1));
  // The roles go straight into the runtime's snapshot. The facts below are a value built from it,
  // so they have to be taken after both records are in.
  auto& managers = manager_runtime(app).snapshot.managers;
  managers.push_back({91, manager::WorkspaceScope{w.id}});
  managers.push_back({92, manager::GroupScope{w.id, w.group_ids[1]}});
  const ManagerFacts facts = app_manager_facts(app);
  EXPECT_EQ(conversation_card_role(facts, w.id, w.group_ids[0], 91), Role::WorkspaceManager);
  EXPECT_EQ(conversation_card_role(facts, w.id, w.group_ids[1], 92), Role::GroupManager);
  // The workspace's manager sits in the manager seat, not at one of the room's desks.
  EXPECT_EQ(room_occupancy(app, 0, 0), 0u);
  // Atlas manages just this room and so counts at its desks, unlike the workspace's manager in
  // room 0.
  EXPECT_EQ(room_occupancy(app, 0, 1), 1u);
}

TEST(RoomCards, AClickSelectsTheTerminalOrTheConversationAndEndsKeyboardCapture) {
  Harness h;
  App& app = *h.app;
  // Fills the ids 0 to 63, the whole range below the first conversation's, so the two clicks below
  // test both sides of the border at 64.
  for (int i = 0; i < 64; ++i)
    app.terminals.push_back(std::make_unique<FakeTerminal>("t" + std::to_string(i), 0, true, 0));
  app.conversations.push_back(idle_conversation("Scout", 91, 0, 0));
  app.settings.conversations.push_back(saved_occupant("Idle", 94, 0));

  app.terminal_keyboard_captured = true;
  EXPECT_TRUE(select_room_occupant(app, 63));
  EXPECT_EQ(app.selected_terminal, 63u);
  EXPECT_FALSE(app.terminal_keyboard_captured);

  // Set again because the click before cleared it; otherwise the check after the next click would
  // hold without that click doing anything.
  app.terminal_keyboard_captured = true;
  EXPECT_TRUE(select_room_occupant(app, 64));
  EXPECT_EQ(app.selected_agent, 0u);
  EXPECT_FALSE(app.selected_terminal);
  EXPECT_FALSE(app.terminal_keyboard_captured);

  EXPECT_FALSE(select_room_occupant(app, 65));      // no second conversation
  EXPECT_FALSE(select_room_occupant(app, 100000));  // the launcher starts saved agents
  // A refused click leaves the earlier selection as it was.
  EXPECT_EQ(app.selected_agent, 0u);
}

TEST(RoomCards, TheRecordsOfTheLookupsComeFromTheLiveLists) {
  Harness h;
  App& app = *h.app;
  // Not running, which is what gives the record its exit text below.
  app.terminals.push_back(std::make_unique<FakeTerminal>("sh", 0, false, 2));
  app.conversations.push_back(idle_conversation("Scout", 91, 0, 1));
  auto& agent = as_structured(app.conversations[0].get())->conversation();
  agent.coordination = true;
  agent.generation = 3;
  agent.reasoning_effort = "high";  // not yet applied: busy
  const auto conversations = conversation_records(app);
  ASSERT_EQ(conversations.size(), 1u);
  EXPECT_EQ(conversations[0].name, "Scout");
  EXPECT_EQ(conversations[0].room, 1u);
  EXPECT_EQ(conversations[0].generation, 3u);
  EXPECT_TRUE(conversations[0].coordination);
  EXPECT_TRUE(conversations[0].busy);
  EXPECT_EQ(conversations[0].approvals, 0u);  // no provider session yet
  const auto terminals = terminal_records(app);
  ASSERT_EQ(terminals.size(), 1u);
  EXPECT_EQ(terminals[0].room, 2u);
  EXPECT_EQ(terminals[0].exit_text, "exit status 0");
}

TEST(RoomCards, TheCampusPageDrawsTheRoomsOfTheSelectedWorkspace) {
  Harness h;
  App& app = *h.app;
  app.terminals.push_back(std::make_unique<FakeTerminal>("sh", 0, true, 0));
  app.conversations.push_back(idle_conversation("Scout", 91, 0, 2));
  app.settings.conversations.push_back(saved_occupant("Idle", 94, 1));
  app.restore_queue.emplace();  // the saved agent stays a card: nothing is restored here
  app.selected_terminal = 0;     // its desk opens beside the campus
  for (int i = 0; i < 3; ++i) h.frame();
  // Drawing the campus must not drop the selection made before the first frame.
  EXPECT_EQ(app.selected_terminal, 0u);
  // Nothing is expected afterwards; the test passes if the frame comes back with an index beyond
  // the workspace list.
  app.selected_workspace = 7;  // a workspace that does not exist draws no rooms
  h.frame();
}

}  // namespace
}  // namespace kestrane::app::testing
