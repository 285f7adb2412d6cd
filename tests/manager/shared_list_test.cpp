// The rooms list that copies of the manager state share: a change to one copy, by any of
// the ways to change it, never shows in another, whichever copy holds the list alone; and
// the list reads and writes as the JSON array it always was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "json/record.h"
#include "manager/formats/shared_list.h"
#include "manager/records/records_json.h"

namespace kestrane::manager {
namespace {

using Rooms = SharedList<GroupRecord>;

const std::vector<GroupRecord> kRooms = {{1, 7, "Build"}, {2, 7, "Review"}, {3, 8, "Docs"}};

TEST(SharedList, AChangeToOneCopyNeverShowsInAnother) {
  const std::vector<std::pair<const char*, std::function<void(Rooms&)>>> changes = {
      {"edit in place", [](Rooms& r) { r.edit()[1].display_name = "Changed"; }},
      {"push_back", [](Rooms& r) { r.push_back({4, 7, "Ops"}); }},
      {"emplace_back", [](Rooms& r) { r.emplace_back(GroupRecord{4, 7, "Ops"}); }},
      {"erase one", [](Rooms& r) { r.erase(r.begin()); }},
      {"erase a range", [](Rooms& r) { r.erase(r.begin() + 1, r.end()); }},
      {"clear", [](Rooms& r) { r.clear(); }},
      {"assign", [](Rooms& r) { r.assign(kRooms.begin(), kRooms.begin() + 1); }},
      {"a list assigned", [](Rooms& r) { r = {{9, 9, "Other"}}; }},
  };
  for (const auto& [what, change] : changes) {
    // Either copy changes: the one the list was made in, and the one copied from it.
    for (bool change_the_copy : {false, true}) {
      Rooms original(kRooms);
      Rooms copy = original;
      EXPECT_TRUE(copy.shares_with(original)) << what;
      change(change_the_copy ? copy : original);
      const Rooms& kept = change_the_copy ? original : copy;
      const Rooms& changed = change_the_copy ? copy : original;
      EXPECT_EQ(kept.items(), kRooms) << what;
      EXPECT_FALSE(changed == kept) << what;
      EXPECT_FALSE(changed.shares_with(kept)) << what;
    }
  }
  // A list held alone is changed in place, and a copy made afterwards sees the change.
  Rooms alone(kRooms);
  const GroupRecord* at = alone.data();
  alone.edit()[0].display_name = "Renamed";
  EXPECT_EQ(alone.data(), at);
  const Rooms later = alone;
  EXPECT_EQ(later[0].display_name, "Renamed");
}

// A change through a retired list: the list a copy still holds is never written into (the
// saved state, or the writer's commit, keeps its rooms); once no copy holds it, the next
// change copies into its storage.
TEST(SharedList, ARetiredListTakesAChangeOnlyOnceNoCopyHoldsIt) {
  const auto rooms = [](int round) {
    std::vector<GroupRecord> r = kRooms;
    for (auto& g : r) g.display_name += " renamed in round " + std::to_string(round);
    return r;
  };
  Rooms live(kRooms);
  Rooms::Retired retired;
  Rooms saved = live;
  const std::vector<GroupRecord> one = rooms(1);
  live.assign(one.begin(), one.end(), retired);
  const GroupRecord* first = live.data();
  EXPECT_EQ(saved.items(), kRooms);
  // The retired list is the original, which `saved` still holds: a new list is made.
  Rooms held = live;
  const std::vector<GroupRecord> two = rooms(2);
  live.assign(two.begin(), two.end(), retired);
  EXPECT_EQ(saved.items(), kRooms);
  EXPECT_EQ(held.items(), one);
  EXPECT_EQ(live.items(), two);
  // Round 1's list, once `held` lets it go, takes round 3 in place.
  held = live;
  const std::vector<GroupRecord> three = rooms(3);
  live.assign(three.begin(), three.end(), retired);
  EXPECT_EQ(live.data(), first);
  EXPECT_EQ(live.items(), three);
  EXPECT_EQ(held.items(), two);
  EXPECT_EQ(saved.items(), kRooms);
  // No rooms: the list is let go, and the empty one compares as every empty list does.
  live.assign(three.end(), three.end(), retired);
  EXPECT_TRUE(live.empty());
  EXPECT_TRUE(live == Rooms());
  EXPECT_EQ(held.items(), two);
}

TEST(SharedList, ListsCompareByTheirRoomsWhetherSharedOrNot) {
  const Rooms a(kRooms);
  Rooms b(kRooms);
  EXPECT_FALSE(a.shares_with(b));
  EXPECT_TRUE(a == b);
  b.edit()[2].display_name = "Docs!";
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(Rooms() == Rooms(std::vector<GroupRecord>{}));
  EXPECT_TRUE(a == kRooms);
}

TEST(SharedList, ReadsAndWritesAsAnArray) {
  const Rooms rooms(kRooms);
  const auto text = json::write_json(rooms);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, json::write_json(kRooms).value());
  const auto back = json::read_json<Rooms>(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(*back == rooms);
  const auto value = json::to_value(rooms);
  ASSERT_TRUE(value);
  const auto from_value = json::read_value<Rooms>(*value);
  ASSERT_TRUE(from_value) << from_value.error().text();
  EXPECT_TRUE(*from_value == rooms);
  // A list that does not read leaves the one read into as it was.
  Rooms kept(kRooms);
  EXPECT_FALSE(json::read_json<Rooms>(R"([{"id":1}, 5])"));
  EXPECT_TRUE(kept == kRooms);
}

// Copies let go on another thread (the state writer's) while this one changes its own:
// the change never reaches the other thread's copy.
TEST(SharedList, CopiesOnAnotherThreadKeepWhatTheyWereGiven) {
  Rooms live(kRooms);
  for (int round = 0; round < 200; ++round) {
    Rooms handed = live;
    std::thread reader([held = std::move(handed)] {
      std::size_t names = 0;
      for (const auto& g : held) names += g.display_name.size();
      EXPECT_EQ(names, 5u + 6u + 4u);
    });
    live.edit()[0].display_name = "Build";  // unchanged text, written while the reader reads
    reader.join();
  }
}

}  // namespace
}  // namespace kestrane::manager
