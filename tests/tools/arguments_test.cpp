// The checks of the launch, message and move tools, as tables of cases, and the readers
// of their argument records.
#include <gtest/gtest.h>

#include "tools/arguments.h"

namespace kestrane::tools {
namespace {

using json::Value;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

Launch valid_launch() {
  Launch launch;
  launch.group = "Build";
  launch.task = "Write the parser";
  return launch;
}

TEST(LaunchArguments, ReaderFillsDefaultsAndAcceptsRoomAndPrompt) {
  auto read = read_launch_arguments(Value{{"room", "Build"}, {"prompt", "Go"}});
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->provider, "codex");
  EXPECT_EQ(read->name, "Worker");
  EXPECT_EQ(read->count, 1u);
  EXPECT_EQ(read->group, "Build");
  EXPECT_EQ(read->task, "Go");
  EXPECT_FALSE(validate_launch_arguments(*read));
  auto same = read_launch_arguments(Value{{"group", "Build"}, {"task", "Go"}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->group, read->group);
  EXPECT_FALSE(read_launch_arguments(Value{{"room", "Build"}}));
  EXPECT_FALSE(read_launch_arguments(Value{{"room", "Build"}, {"prompt", "Go"}, {"colour", "red"}}));
}

TEST(LaunchArguments, CheckTable) {
  struct Case {
    const char* what;
    void (*edit)(Launch&);
    bool passes;
  } cases[] = {
      {"defaults", [](Launch&) {}, true},
      {"provider case", [](Launch& l) { l.provider = "Codex"; }, false},
      {"provider blank tail", [](Launch& l) { l.provider = "codex "; }, false},
      {"opencode", [](Launch& l) { l.provider = "opencode"; }, true},
      {"name 80 bytes", [](Launch& l) { l.name = std::string(80, 'n'); }, true},
      {"name 81 bytes of 27 chars", [](Launch& l) { l.name = repeat("€", 27); }, false},
      {"name spaces", [](Launch& l) { l.name = "   "; }, false},
      {"name padded", [](Launch& l) { l.name = " a "; }, true},
      {"room blank", [](Launch& l) { l.group = "\u3000"; }, false},
      {"model 121", [](Launch& l) { l.model = std::string(121, 'm'); }, false},
      {"count 0", [](Launch& l) { l.count = 0; }, false},
      {"count 15", [](Launch& l) { l.count = 15; }, true},
      {"count 16", [](Launch& l) { l.count = 16; }, false},
      {"task 16384", [](Launch& l) { l.task = std::string(16384, 't'); }, true},
      {"task 16385", [](Launch& l) { l.task = std::string(16385, 't'); }, false},
      {"room manager of two", [](Launch& l) { l.count = 2; l.room_manager = true; }, false},
      {"room manager of one", [](Launch& l) { l.room_manager = true; }, true},
      {"effort 81", [](Launch& l) { l.reasoning_effort = std::string(81, 'e'); }, false},
  };
  for (const auto& c : cases) {
    Launch launch = valid_launch();
    c.edit(launch);
    auto refusal = validate_launch_arguments(launch);
    EXPECT_EQ(!refusal, c.passes) << c.what;
    if (refusal) {
      EXPECT_EQ(*refusal, kLaunchRefusal);
    }
  }
}

TEST(MessageArguments, CheckTable) {
  struct Case {
    const char* what;
    std::string agent;
    std::string text;
    std::optional<std::string> correlation;
    bool passes;
  } cases[] = {
      {"plain", "Ada", "hello", std::nullopt, true},
      {"agent 100", std::string(100, 'a'), "hi", std::nullopt, true},
      {"agent 101", std::string(101, 'a'), "hi", std::nullopt, false},
      {"text blank", "Ada", " \t", std::nullopt, false},
      {"text 16384", "Ada", std::string(16384, 'x'), std::nullopt, true},
      {"text of 16384 chars over the bytes", "Ada", repeat("é", 8193), std::nullopt, false},
      {"correlation empty", "Ada", "hi", "", false},
      {"correlation 128", "Ada", "hi", std::string(128, 'c'), true},
      {"correlation control chars", "Ada", "hi", "\x01\x02", true},
      {"correlation non-ASCII", "Ada", "hi", "é", false},
  };
  for (const auto& c : cases) {
    Message message{c.agent, c.text, c.correlation, std::nullopt};
    auto refusal = validate_message_arguments(message);
    EXPECT_EQ(!refusal, c.passes) << c.what;
    if (refusal) {
      EXPECT_EQ(*refusal, kMessageRefusal);
    }
  }
  EXPECT_FALSE(read_message_arguments(Value{{"agent", "Ada"}, {"text", "hi"}, {"to", "x"}}));
}

struct MoveWorld {
  std::vector<ManagerRoleFacts> managers{{1, 10, std::nullopt, true}, {2, 10, 100, true}, {3, 10, std::nullopt, false}};
  std::vector<AgentFacts> agents{{1, 10, 100, "Boss", true},  {2, 10, 100, "Lead", true},
                                 {4, 10, 100, "Ada", true},   {5, 10, 101, "Bob", true},
                                 {6, 10, 101, "Ada", false},  {7, 11, 100, "Cy", true}};
  std::vector<RoomFacts> rooms{{100, 10, "Build"}, {101, 10, "Review"}, {102, 11, "Build"}};
  MoveFacts facts() const { return MoveFacts{managers, agents, rooms}; }
};

TEST(MoveAgentArguments, ResolveTable) {
  MoveWorld world;
  struct Case {
    const char* what;
    MoveAgent move;
    std::uint64_t caller;
    std::expected<ResolvedMove, std::string> expected;
  } cases[] = {
      {"workspace manager moves a worker", {"Ada", "Build", "Review", "why"}, 1, ResolvedMove{4, 100, 101}},
      {"blank reason", {"Ada", "Build", "Review", " "}, 9,
       std::unexpected(std::string("Supply agent, from_room, room and a reason (1–1024 bytes each)"))},
      {"not a running manager", {"Ada", "Build", "Review", "why"}, 3,
       std::unexpected(std::string("A running manager in this workspace is required"))},
      {"unknown agent", {"Zed", "Build", "Review", "why"}, 1,
       std::unexpected(std::string("Agent must identify exactly one live worker in this workspace"))},
      {"manager cannot be moved", {"Lead", "Build", "Review", "why"}, 1,
       std::unexpected(std::string("Reassign or remove the agent's manager role before moving it"))},
      {"stale from_room", {"Bob", "Build", "Review", "why"}, 1,
       std::unexpected(std::string("Agent room changed; inspect and retry with its current from_room"))},
      {"unknown room", {"Ada", "Build", "Lab", "why"}, 1,
       std::unexpected(std::string("Room name must identify exactly one room in this workspace"))},
      {"room manager of own room", {"Ada", "Build", "Review", "why"}, 2, ResolvedMove{4, 100, 101}},
      {"room manager of another room", {"Bob", "Review", "Build", "why"}, 2,
       std::unexpected(std::string("Room managers may transfer only workers currently in their own room"))},
      {"same room is not refused", {"Ada", "Build", "Build", "why"}, 1, ResolvedMove{4, 100, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_room_by_name(c.move, world.facts(), c.caller, 10), c.expected) << c.what;

  world.agents.push_back({8, 10, 100, "Ada", true});
  EXPECT_EQ(resolve_room_by_name({"Ada", "Build", "Review", "why"}, world.facts(), 1, 10),
            std::unexpected(std::string("Agent must identify exactly one live worker in this workspace")));
  world.rooms.push_back({103, 10, "Review"});
  EXPECT_EQ(find_room_id_by_name(world.rooms, 10, "Review"),
            std::unexpected(std::string("Room name must identify exactly one room in this workspace")));
  EXPECT_EQ(find_room_id_by_name(world.rooms, 10, "Build"), 100u);
}

}  // namespace
}  // namespace kestrane::tools
