#include "app/agent_cards.h"

#include <gtest/gtest.h>

#include "store/defaults.h"

namespace kestrane::app {
namespace {

TEST(StatusVocabulary, CardTextsAndJsonNamesRoundTrip) {
  struct Row {
    Status status;
    const char* card;
    const char* json;
  };
  const Row rows[] = {
      {Status::Ready, "Ready", "Ready"},
      {Status::Connecting, "Connecting", "Connecting"},
      {Status::Working, "Working", "Working"},
      {Status::Complete, "Turn finished", "Complete"},
      {Status::Approval, "Needs approval", "Approval"},
      {Status::Error, "Needs attention", "Error"},
      {Status::Quota, "Account limit", "Quota"},
      {Status::Paused, "Paused", "Paused"},
      {Status::Offline, "Offline", "Offline"},
      {Status::Terminal, "", "Terminal"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(status_card_text(r.status), r.card);
    EXPECT_EQ(status_to_json(r.status), r.json);
    auto back = status_from_json(json::Value(r.json));
    ASSERT_TRUE(back) << r.json;
    EXPECT_EQ(*back, r.status);
  }
  EXPECT_EQ(role_to_json(Role::GroupManager), "GroupManager");
  EXPECT_EQ(role_card_text(Role::WorkspaceManager), "Workspace manager");
}

TEST(StatusVocabulary, NamesAreCaseSensitiveAndAnObjectFormIsRead) {
  auto complete = status_from_json(json::Value("Complete"));
  ASSERT_TRUE(complete);
  EXPECT_EQ(*complete, Status::Complete);

  auto lower = status_from_json(json::Value("complete"));
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error(),
            "unknown variant `complete`, expected one of `Ready`, `Connecting`, `Working`, "
            "`Complete`, `Approval`, `Error`, `Quota`, `Paused`, `Offline`, `Terminal`");

  auto object = status_from_json(json::Value::parse(R"({"Quota": null})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, Status::Quota);
  auto text = status_from_json_text(R"("Paused")");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, Status::Paused);
  EXPECT_FALSE(status_from_json(json::Value::parse(R"({"Quota": null, "Ready": null})")));
}

TEST(OccupantNumbers, MapToTerminalsConversationsAndSavedAgents) {
  struct Row {
    std::uint64_t number;
    OccupantKind kind;
    std::size_t index;
  };
  const Row rows[] = {
      {0, OccupantKind::Terminal, 0},
      {63, OccupantKind::Terminal, 63},
      {64, OccupantKind::Conversation, 0},
      {99999, OccupantKind::Conversation, 99935},
      {100000, OccupantKind::SavedAgent, 0},
      {100007, OccupantKind::SavedAgent, 7},
  };
  for (const auto& r : rows) {
    const Occupant o = occupant_from_number(r.number);
    EXPECT_EQ(o, (Occupant{r.kind, r.index})) << r.number;
    EXPECT_EQ(occupant_number(o), r.number);
  }
  EXPECT_FALSE(occupant_number({OccupantKind::Terminal, 64}));
  EXPECT_FALSE(occupant_number({OccupantKind::Conversation, 99936}));
}

TEST(OccupantNumbers, AgentReferencesNameConversationsAndSavedAgentsOnly) {
  store::Settings s = store::default_settings("/w");
  store::ConversationProfile saved;
  saved.agent_id = 40;
  saved.name = "Scout";
  s.conversations.push_back(saved);
  const std::vector<ConversationFacts> conversations{{"Builder", 30}};

  EXPECT_FALSE(occupant_agent_reference(conversations, s, 0, 1, 63));  // a terminal
  auto first = occupant_agent_reference(conversations, s, 0, 1, 64);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (OccupantReference{"Builder", "Review", 30, 64, 3}));
  EXPECT_FALSE(occupant_agent_reference(conversations, s, 0, 1, 65));  // past the list
  auto scout = occupant_agent_reference(conversations, s, 0, 2, 100000);
  ASSERT_TRUE(scout);
  EXPECT_EQ(*scout, (OccupantReference{"Scout", "Research", 40, 100000, 4}));
  EXPECT_FALSE(occupant_agent_reference(conversations, s, 0, 2, 100001));
}

TEST(AgentKeyedMaps, OnlyCanonicalDecimalKeysPass) {
  struct Row {
    std::string key;
    std::optional<store::AgentId> id;
    const char* error;
  };
  const Row rows[] = {
      {"0", 0, ""},
      {"7", 7, ""},
      {"00", std::nullopt, "Noncanonical agent map key"},
      {"+7", std::nullopt, "Noncanonical agent map key"},
      {"-1", std::nullopt, "invalid digit found in string"},
      {"-", std::nullopt, "invalid digit found in string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"18446744073709551615", 18446744073709551615ull, ""},
      {"18446744073709551616", std::nullopt, "number too large to fit in target type"},
  };
  for (const auto& r : rows) {
    auto id = agent_map_key(r.key);
    if (r.id) {
      ASSERT_TRUE(id) << r.key;
      EXPECT_EQ(*id, *r.id);
    } else {
      ASSERT_FALSE(id) << r.key;
      EXPECT_EQ(id.error(), r.error) << r.key;
    }
  }
}

TEST(AgentKeyedMaps, ValuesFirstThenKeysInTextOrderNoPartialMap) {
  const std::function<std::expected<int, std::string>(const json::Value&)> read_int =
      [](const json::Value& v) -> std::expected<int, std::string> {
    if (!v.is_number_integer()) return std::unexpected(std::string("not a number"));
    return v.get<int>();
  };
  auto ok = read_agent_keyed_map<int>(json::Value::parse(R"({"10": 1, "2": 2})"), read_int);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::map<store::AgentId, int>{{2, 2}, {10, 1}}));

  // "-1" sorts before "00": the first failing key in text order decides.
  auto bad = read_agent_keyed_map<int>(json::Value::parse(R"({"00": 1, "-1": 2})"), read_int);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid digit found in string");
  auto value_error =
      read_agent_keyed_map<int>(json::Value::parse(R"({"-1": "x"})"), read_int);
  ASSERT_FALSE(value_error);
  EXPECT_EQ(value_error.error(), "not a number");
  auto array = read_agent_keyed_map<int>(json::Value::parse("[]"), read_int);
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error(), "invalid type: sequence, expected a map");
}

TEST(Cards, SavedAgentsNotRunningGetOfflineCardsWithTheirRoles) {
  store::Settings s = store::default_settings("/w");
  auto saved = [&](store::AgentId id, std::size_t room, const char* name) {
    store::ConversationProfile c;
    c.agent_id = id;
    c.group = room;
    c.name = name;
    c.provider = store::ProviderKind::Kiro;
    c.runtime.model = "claude";
    s.conversations.push_back(c);
  };
  saved(10, 0, "Lead");
  saved(11, 1, "Elsewhere");
  saved(12, 0, "Running");
  saved(13, 0, "Group lead");
  ManagerFacts m;
  m.roles.push_back({10, s.workspaces[0].id, std::nullopt});
  m.roles.push_back({13, s.workspaces[0].id, 2});
  const std::vector<store::AgentId> running{12};
  auto cards = saved_agent_cards(s, m, running, 0, 0);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].id, 100000u);
  EXPECT_EQ(cards[0].status, "Saved");
  EXPECT_EQ(cards[0].bubble, "Saved · Not running");
  EXPECT_EQ(cards[0].model_provider, "claude · Kiro CLI");
  EXPECT_EQ(cards[0].role, Role::WorkspaceManager);
  EXPECT_EQ(cards[0].state, Status::Offline);
  EXPECT_EQ(cards[1].id, 100003u);  // positions in the saved list, not consecutive
  EXPECT_EQ(cards[1].role, Role::GroupManager);

  AgentCard worker;
  worker.name = "w";
  std::vector<AgentCard> room{worker, cards[0], cards[1]};
  auto grid = campus_room_cards(room);
  ASSERT_EQ(grid.size(), 2u);
  EXPECT_EQ(grid[0].name, "Group lead");
  EXPECT_EQ(grid[1].name, "w");
}

TEST(Cards, TaskLinesStopAtTwelve) {
  std::vector<CardTask> tasks;
  for (std::uint64_t i = 1; i <= 15; ++i)
    tasks.push_back({i, "Running", "Title " + std::to_string(i), i == 2 ? 9 : 5});
  auto [lines, more] = card_task_lines(tasks, 5);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(more, 3u);
  EXPECT_EQ(lines[0], "Task #1 · Running\nTitle 1");
  EXPECT_EQ(lines[1], "Review #2 · Running\nTitle 2");
  tasks.resize(12);
  EXPECT_EQ(card_task_lines(tasks, 5).second, 0u);
}

TEST(HelpRequests, RecogniseTaskNumbersOfTheWorkspace) {
  const std::vector<WorkspaceTaskRef> tasks{{1, 7}, {2, 8}};
  EXPECT_TRUE(is_task_help_request("request_help", "Task 7: stuck", 1, tasks));
  EXPECT_TRUE(is_task_help_request("request_help", "Task +7: stuck", 1, tasks));
  EXPECT_FALSE(is_task_help_request("request_help", "Task -7: stuck", 1, tasks));
  EXPECT_FALSE(is_task_help_request("request_help", "Task 7 stuck", 1, tasks));
  EXPECT_FALSE(is_task_help_request("request_help", "Task : stuck", 1, tasks));
  EXPECT_FALSE(is_task_help_request("request_help_now", "Task 7: stuck", 1, tasks));
  EXPECT_FALSE(is_task_help_request("request_help", "Task 8: other workspace", 1, tasks));
  EXPECT_FALSE(
      is_task_help_request("request_help", "Task 18446744073709551623: x", 1, tasks));
}

// ---- Positions clear of the manager seat ------------------------------------------------

// A room of 800 × 600 at the origin: free area 12..788 × 64..588, manager seat
// 296..504 × 40..232, kept clear of it by 6 points: 290..510 × 34..238.
constexpr CampusRect kRoom{0, 0, 800, 600};

CampusRect card_at(float x, float y) { return {x, y, x + 120, y + 80}; }

TEST(SeatClearPosition, TheRoomsGeometry) {
  EXPECT_EQ(room_free_area(kRoom), (CampusRect{12, 64, 788, 588}));
  EXPECT_EQ(manager_seat_rect(kRoom), (CampusRect{296, 40, 504, 232}));
  EXPECT_EQ(manager_seat_rect({100, 50, 500, 450}), (CampusRect{196, 90, 404, 282}));
  // Touching edges do not overlap.
  EXPECT_FALSE(campus_rects_overlap({0, 0, 10, 10}, {10, 0, 20, 10}));
  EXPECT_TRUE(campus_rects_overlap({0, 0, 10, 10}, {9, 9, 20, 20}));
}

TEST(SeatClearPosition, ACardOnTheSeatMovesToTheNearestClearSide) {
  struct Case {
    const char* what;
    CampusRect room, desired, expected;
  };
  const Case cases[] = {
      {"clear of the seat: stays", kRoom, card_at(40, 300), card_at(40, 300)},
      {"nearer the left side", kRoom, card_at(300, 100), card_at(170, 100)},
      {"nearer the right side", kRoom, card_at(380, 100), card_at(510, 100)},
      {"low on the seat: below", kRoom, card_at(340, 150), card_at(340, 238)},
      // A room too low for "below": left and right are equally near, the first is kept.
      {"tie keeps the earlier side", {0, 0, 800, 300}, card_at(340, 150), card_at(170, 150)},
      // Too narrow and too low for any clear side: the stored position stays.
      {"no clear side", {0, 0, 240, 300}, card_at(60, 100), card_at(60, 100)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(seat_clear_position(c.room, c.desired), c.expected) << c.what;
}

TEST(SeatClearPosition, CandidatesAreMovedInsideAndOnlyLaterOnesCompete) {
  const CampusRect area{10, 10, 60, 60};
  // Each axis shifts by both terms, computed from the unshifted rectangle.
  EXPECT_EQ(move_inside({0, 0, 100, 100}, area), (CampusRect{-30, -30, 70, 70}));
  EXPECT_EQ(move_inside({50, 0, 70, 20}, area), (CampusRect{40, 10, 60, 30}));
  EXPECT_EQ(move_inside({20, 20, 30, 30}, area), (CampusRect{20, 20, 30, 30}));

  const CampusRect free = room_free_area(kRoom);
  const CampusRect seat = manager_seat_rect(kRoom);
  const CampusRect desired = card_at(380, 100);
  const std::array<CampusRect, 3> candidates = {card_at(170, 100), card_at(510, 100),
                                                card_at(380, 238)};
  EXPECT_EQ(choose_seat_clear_position(candidates, 0, free, seat, desired), card_at(510, 100));
  // The starting choice is the first clear one; earlier candidates are not looked at.
  EXPECT_EQ(choose_seat_clear_position(candidates, 2, free, seat, desired), card_at(380, 238));
  // A later candidate that overlaps the seat once moved inside is ignored.
  const std::array<CampusRect, 2> blocked = {card_at(170, 100), card_at(800, 100)};
  EXPECT_EQ(choose_seat_clear_position(blocked, 0, {12, 64, 520, 588}, seat, desired),
            card_at(170, 100));
  EXPECT_EQ(choose_seat_clear_position(candidates, 3, free, seat, desired), desired);
}

TEST(SeatClearPosition, AStoredPlacementSpansTheAreaLeftOverByTheCard) {
  const CampusRect area{12, 64, 788, 588};
  EXPECT_EQ(placed_card_rect(area, 120, 80, {0, 0}), (CampusRect{12, 64, 132, 144}));
  EXPECT_EQ(placed_card_rect(area, 120, 80, {65535, 65535}), (CampusRect{668, 508, 788, 588}));
  // A card wider than the area stays at its near edge.
  EXPECT_EQ(placed_card_rect(area, 1000, 80, {65535, 0}).min_x, 12.0f);
}

}  // namespace
}  // namespace kestrane::app
