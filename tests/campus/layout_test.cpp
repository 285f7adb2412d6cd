// Room placement, desk slots and the rules that keep rooms and desks in bounds.
#include "campus/layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrane::campus {
namespace {

void expect_rect(const ImRect& r, float x0, float y0, float x1, float y1) {
  EXPECT_FLOAT_EQ(r.Min.x, x0);
  EXPECT_FLOAT_EQ(r.Min.y, y0);
  EXPECT_FLOAT_EQ(r.Max.x, x1);
  EXPECT_FLOAT_EQ(r.Max.y, y1);
}

TEST(CampusLayout, NoRoomsLeaveTheSmallestWorld) {
  const auto rooms = layout_rooms({}, {});
  EXPECT_TRUE(rooms.empty());
  const ImVec2 e = world_extent(rooms);
  EXPECT_FLOAT_EQ(e.x, 1000);
  EXPECT_FLOAT_EQ(e.y, 400);
}

TEST(CampusLayout, ThreeRoomsMakeAPairAndALoneRoomBelowTheBand) {
  const std::vector<RoomFacts> facts(3);
  const auto rooms = layout_rooms(facts, {});
  ASSERT_EQ(rooms.size(), 3u);
  // No cards and no seats: a pair counts 4 desks in 2 columns, a lone room 6 in
  // 3; both make two desk rows, 296 + 2 × 176 = 648 high.
  expect_rect(rooms[0], 25, 242, 465, 890);
  expect_rect(rooms[1], 535, 242, 975, 890);
  expect_rect(rooms[2], 150, 950, 850, 1598);
  const ImVec2 e = world_extent(rooms);
  EXPECT_FLOAT_EQ(e.x, 1003);
  EXPECT_FLOAT_EQ(e.y, 1626);
}

TEST(CampusLayout, ARowTakesTheTallerRoomOfItsPair) {
  std::vector<RoomFacts> facts(2);
  facts[0].seats = 2;
  facts[1].cards = 5;  // more cards than seats: 5 desks, 3 rows
  facts[1].seats = 4;
  const auto rooms = layout_rooms(facts, {});
  EXPECT_FLOAT_EQ(rooms[0].GetHeight(), 296 + 3 * 176);
  EXPECT_FLOAT_EQ(rooms[1].GetHeight(), 296 + 3 * 176);
}

TEST(CampusLayout, SavedFramesReplaceTheDefaultAndKeepTheMinimumHeight) {
  std::vector<RoomFacts> facts(2);
  RoomFrames frames;
  frames[1] = {10, 20, 500, 100};  // too low: 2 columns, 4 desks, 2 rows → 648
  frames[7] = {0, 0, 900, 900};    // no such room
  const auto rooms = layout_rooms(facts, frames);
  ASSERT_EQ(rooms.size(), 2u);
  expect_rect(rooms[0], 25, 242, 465, 890);
  expect_rect(rooms[1], 10, 230, 510, 878);
  // A tall enough frame keeps its height.
  frames[1] = {10, 20, 500, 1000};
  EXPECT_FLOAT_EQ(layout_rooms(facts, frames)[1].GetHeight(), 1000);
}

TEST(CampusLayout, DeskColumnsFollowTheRoomWidth) {
  struct Case {
    float width;
    std::size_t columns;
  };
  for (const Case c : {Case{250, 1}, Case{260, 1}, Case{420, 2}, Case{440, 2}, Case{700, 3},
                       Case{2200, 12}, Case{0, 1}, Case{-50, 1}, Case{NAN, 1}})
    EXPECT_EQ(desk_columns(c.width), c.columns) << c.width;
}

TEST(CampusLayout, DesksFillTheGridAfterTheRoomManager) {
  const ImRect room(ImVec2(25, 242), ImVec2(465, 890));  // 2 columns of 170
  // The room manager sits in the manager slot whatever its index.
  expect_rect(desk_rect(room, 2, 0, true, 1, std::nullopt), 153, 296, 337, 456);
  expect_rect(desk_rect(room, 2, 3, false, 1, std::nullopt), 153, 296, 337, 456);
  // Workers after a manager count from 0.
  expect_rect(desk_rect(room, 2, 1, true, 0, std::nullopt), 75, 482, 225, 642);
  expect_rect(desk_rect(room, 2, 2, true, 0, std::nullopt), 245, 482, 395, 642);
  expect_rect(desk_rect(room, 2, 3, true, 0, std::nullopt), 75, 658, 225, 818);
  // Without a manager the first card is desk 0.
  expect_rect(desk_rect(room, 2, 0, false, 2, std::nullopt), 75, 482, 225, 642);
}

TEST(CampusLayout, NoDeskCoversTheAddAgentButton) {
  // A new user's rooms: two side by side, one alone, filled to their desk counts and past them.
  for (float width : {300.0f, 440.0f, 700.0f, 1000.0f}) {
    for (std::size_t desks : {1u, 2u, 3u, 4u, 6u, 7u, 13u}) {
      const std::size_t columns = desk_columns(width);
      const ImRect room(ImVec2(25, 242), ImVec2(25 + width, 242 + room_min_height(width, desks)));
      const ImRect button = add_agent_button_rect(room);
      const ImRect slot = manager_slot(room);
      for (std::size_t j = 0; j < desks; ++j) {
        const ImRect d = desk_rect(room, columns, j, false, 0, std::nullopt);
        EXPECT_FALSE(d.Overlaps(button)) << width << " wide, desk " << j << " of " << desks;
        EXPECT_FALSE(d.Overlaps(slot)) << width << " wide, desk " << j << " of " << desks;
        EXPECT_TRUE(room.Contains(d)) << width << " wide, desk " << j << " of " << desks;
      }
      // Positioned desks keep clear of it too, wherever they were put.
      for (std::uint16_t y : {std::uint16_t{0}, std::uint16_t{40000}, std::uint16_t{65535}}) {
        const ImRect d = desk_rect(room, columns, 0, false, 0, DeskPosition{20000, y});
        EXPECT_FALSE(d.Overlaps(button)) << width << " wide, position y " << y;
      }
    }
  }
}

TEST(CampusLayout, APositionedDeskKeepsClearOfTheManagerSlot) {
  const ImRect room(ImVec2(0, 0), ImVec2(700, 648));  // 3 columns: desks 180 × 160
  // Free area (12, 64)–(688, 584) above the "Add agent" strip; free room 496 × 360.
  expect_rect(desk_rect(room, 3, 0, false, 0, DeskPosition{0, 0}), 12, 64, 192, 224);
  expect_rect(desk_rect(room, 3, 0, false, 0, DeskPosition{65535, 65535}), 508, 424, 688, 584);
  // Over the slot ((246, 40)–(454, 232), grown by 6): right of it is nearest.
  const ImRect pushed = desk_rect(room, 3, 0, false, 0, DeskPosition{38052, 0});
  EXPECT_FLOAT_EQ(pushed.Min.x, 460);
  EXPECT_FLOAT_EQ(pushed.Min.y, 64);
}

TEST(CampusLayout, ADeskThatFitsNeitherSideGoesBelowOrStays) {
  // 480 wide: desks 170 wide cannot fit beside the slot (grown: 130..350).
  const ImRect room(ImVec2(0, 0), ImVec2(480, 648));
  const ImRect below = desk_rect(room, 2, 0, false, 0, DeskPosition{32768, 0});
  EXPECT_FLOAT_EQ(below.Min.y, 238);
  // A room too low for the desk below the slot: every candidate overlaps, it
  // stays.
  const ImRect low(ImVec2(0, 0), ImVec2(480, 300));
  const ImRect stays = desk_rect(low, 2, 0, false, 0, DeskPosition{32768, 0});
  EXPECT_FLOAT_EQ(stays.Min.y, 64);
  EXPECT_NEAR(stays.Min.x, 12 + 0.5f * (456 - 170), 0.01f);
}

TEST(CampusLayout, DeskPositionsStickToTheFreeAreaEdges) {
  const ImRect room(ImVec2(0, 0), ImVec2(700, 648));
  const ImVec2 desk(180, 160);
  EXPECT_EQ(desk_position_at(room, desk, ImVec2(-500, -500)), (DeskPosition{0, 0}));
  EXPECT_EQ(desk_position_at(room, desk, ImVec2(5000, 5000)), (DeskPosition{65535, 65535}));
  EXPECT_EQ(desk_position_at(room, desk, ImVec2(12 + 248, 64 + 180)), (DeskPosition{32768, 32768}));
  // No free room on an axis: 0.
  EXPECT_EQ(desk_position_at(room, ImVec2(900, 160), ImVec2(300, 64)).x, 0);
}

TEST(CampusLayout, MovesAndResizesStayInBounds) {
  const ImRect room(ImVec2(100, 300), ImVec2(540, 948));
  expect_rect(moved_room(room, ImVec2(-500, -500)), 0, 210, 440, 858);
  expect_rect(moved_room(room, ImVec2(10, 20)), 110, 320, 550, 968);
  const RoomFacts facts{0, std::nullopt};
  // Narrower than 300 stops at 300; 4 desks in 1 column need 296 + 4 × 176.
  expect_rect(resized_room(room, ImVec2(-1000, -1000), facts), 100, 300, 400, 300 + 296 + 704);
  expect_rect(resized_room(room, ImVec2(5000, 50000), facts), 100, 300, 2100, 25300);
  const RoomFrame f = frame_of(ImRect(ImVec2(10, 250), ImVec2(460, 900)));
  EXPECT_EQ(f, (RoomFrame{10, 40, 450, 650}));
}

TEST(CampusLayout, TextsAreShortenedByCharacters) {
  struct Case {
    const char* text;
    std::size_t max;
    const char* shown;
  };
  for (const Case c : {Case{"abcde", 5, "abcde"}, Case{"abcdef", 5, "abcd…"}, Case{"", 3, ""},
                       Case{"ééééé", 5, "ééééé"}, Case{"éééééé", 5, "éééé…"}, Case{"abc", 1, "…"}})
    EXPECT_EQ(shorten_text(c.text, c.max), c.shown) << c.text;
  EXPECT_EQ(text_budget(100, 10), 16u);
  EXPECT_EQ(text_budget(1, 10), 3u);
}

}  // namespace
}  // namespace kestrane::campus
