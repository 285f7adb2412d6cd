// The checks of the launch, message and move tools, as tables of cases, and the readers
// of their argument records.
#include <gtest/gtest.h>

#include "json/record.h"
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

// Agent records of the live snapshot: live by an observed status, by the legacy flag
// when none was observed, and not live when stopped.
manager::AgentRecord agent_record(std::uint64_t id, std::uint64_t workspace, std::uint64_t room, std::string name,
                                  bool live) {
  manager::AgentRecord a;
  a.id = id;
  a.workspace_id = workspace;
  a.group_id = room;
  a.display_name = std::move(name);
  if (id % 2) {
    a.active = live;
  } else {
    a.status.status_revision = 3;
    a.status.phase = live ? manager::AgentPhase::Busy : manager::AgentPhase::Stopped;
    a.active = !live;  // the observed status decides, not the flag
  }
  return a;
}

manager::ManagerRecord manager_record(std::uint64_t agent, std::uint64_t workspace, std::optional<std::uint64_t> room,
                                      bool running) {
  manager::ManagerRecord m;
  m.agent_id = agent;
  if (room) m.scope = manager::GroupScope{workspace, *room};
  else m.scope = manager::WorkspaceScope{workspace};
  m.state = running ? manager::ManagerRunState::Running : manager::ManagerRunState::Paused;
  return m;
}

struct MoveWorld {
  manager::ManagerSnapshot snapshot = manager::fresh_manager_snapshot();
  MoveWorld() {
    snapshot.managers = {manager_record(1, 10, std::nullopt, true), manager_record(2, 10, 100, true),
                         manager_record(3, 10, std::nullopt, false)};
    snapshot.agents = {agent_record(1, 10, 100, "Boss", true), agent_record(2, 10, 100, "Lead", true),
                       agent_record(4, 10, 100, "Ada", true),  agent_record(5, 10, 101, "Bob", true),
                       agent_record(6, 10, 101, "Ada", false), agent_record(7, 11, 100, "Cy", true),
                       agent_record(9, 10, 101, "Ada", false)};
    snapshot.groups = {{100, 10, "Build"}, {101, 10, "Review"}, {102, 11, "Build"}};
  }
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
  for (const auto& c : cases)
    EXPECT_EQ(resolve_room_by_name(c.move, world.snapshot, c.caller, 10), c.expected) << c.what;

  // A second live Ada, live by its observed status though its flag says inactive.
  world.snapshot.agents.push_back(agent_record(8, 10, 100, "Ada", true));
  EXPECT_EQ(resolve_room_by_name({"Ada", "Build", "Review", "why"}, world.snapshot, 1, 10),
            std::unexpected(std::string("Agent must identify exactly one live worker in this workspace")));
  world.snapshot.groups.push_back({103, 10, "Review"});
  EXPECT_EQ(find_room_id_by_name(world.snapshot.groups, 10, "Review"),
            std::unexpected(std::string("Room name must identify exactly one room in this workspace")));
  EXPECT_EQ(find_room_id_by_name(world.snapshot.groups, 10, "Build"), 100u);
  // A manager that is itself being moved is refused, whoever calls.
  EXPECT_EQ(resolve_room_by_name({"Lead", "Build", "Review", "why"}, world.snapshot, 2, 10),
            std::unexpected(std::string("Reassign or remove the agent's manager role before moving it")));
}

}  // namespace
}  // namespace kestrane::tools

namespace kestrane::tools {
namespace {

json::Value parsed(std::string_view text) {
  auto v = json::read_json_value(text);
  EXPECT_TRUE(v) << v.error().text();
  return v ? *v : json::Value();
}

template <class Reader>
std::string read_text(Reader read, std::string_view text) {
  auto r = read(parsed(text));
  return r ? std::string("ok") : r.error().text();
}

TEST(ArgumentRecords, LaunchReaderTexts) {
  struct Case {
    const char* text;
    const char* outcome;
  } cases[] = {
      {R"({"group":"g","task":"t"})", "ok"},
      {R"({"room":"g","group":"g","task":"t"})", "duplicate field `group`"},
      {R"({"prompt":"t","task":"t","group":"g"})", "duplicate field `task`"},
      {R"({"group":"g"})", "missing field `task`"},
      {"{}", "missing field `group`"},
      {R"({"group":"g","task":"t","colour":"red"})",
       "unknown field `colour`, expected one of `provider`, `name`, `group`, `room`, `model`, `count`, "
       "`prompt`, `task`, `room_manager`, `expected_manager_revision`, `reasoning_effort`"},
      {R"({"group":"g","task":"t","model":null})", "invalid type: null, expected a string"},
      {R"({"group":"g","task":"t","count":0})", "ok"},
      {R"({"group":"g","task":"t","count":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"group":"g","task":"t","count":1.0})", "invalid type: floating point `1.0`, expected usize"},
      {R"({"group":"g","task":"t","expected_manager_revision":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"group":"g","task":"t","room_manager":1})", "invalid type: integer `1`, expected a boolean"},
      {R"(["codex","Worker","g","",1,"t"])", "ok"},
      {R"(["codex","Worker"])", "invalid length 2, expected struct Launch with 9 elements"},
      {R"(["codex","Worker","g"])", "invalid length 5, expected struct Launch with 9 elements"},
      {R"(["codex","Worker","g","",1,"t",false,0,"",1])", "invalid length 10, expected fewer elements in array"},
      {R"("launch")", "invalid type: string \"launch\", expected struct Launch"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text(read_launch_arguments, c.text), c.outcome) << c.text;
  auto array = read_launch_arguments(parsed(R"(["codex","W","g","m",2,"t"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->count, 2u);
  EXPECT_FALSE(array->room_manager);
  EXPECT_EQ(array->expected_manager_revision, 0u);
}

TEST(ArgumentRecords, MessageMoveAndControlArrays) {
  struct Case {
    const char* text;
    const char* outcome;
  } message[] = {
      {R"({"agent":"a","text":"t","correlation_id":null})", "ok"},
      {R"({"agent":"a","text":"t","reply_to_delivery_id":"7"})", "invalid type: string \"7\", expected u64"},
      {R"(["a","t"])", "ok"},
      {R"(["a"])", "invalid length 1, expected struct Message with 4 elements"},
      {R"(["a","t",null,null,1])", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : message) EXPECT_EQ(read_text(read_message_arguments, c.text), c.outcome) << c.text;
  Case move[] = {
      {R"(["a","b","c","d"])", "ok"},
      {R"(["a","b","c"])", "invalid length 3, expected struct MoveAgent with 4 elements"},
      {R"({"agent":"a","room":"c","reason":"d"})", "missing field `from_room`"},
  };
  for (const auto& c : move) EXPECT_EQ(read_text(read_move_agent_arguments, c.text), c.outcome) << c.text;
  Case control[] = {
      {R"(["stop","a",""])", "ok"},
      {R"({"operation":{"stop":null},"agent":"a","reason":"r"})", "ok"},
      {R"({"operation":"Stop","agent":"a","reason":"r"})", "unknown variant `Stop`, expected `stop` or `interrupt`"},
      {R"({"operation":{"stop":null,"interrupt":null},"agent":"a","reason":"r"})",
       "invalid value: map, expected map with a single key"},
      {R"(["stop","a"])", "invalid length 2, expected struct AgentControlRequest with 3 elements"},
  };
  for (const auto& c : control) EXPECT_EQ(read_text(read_agent_control_arguments, c.text), c.outcome) << c.text;
}

TEST(ArgumentRecords, ManagerToolArguments) {
  EXPECT_EQ(read_text(read_task_arguments, "{}"), "Supply exactly one command object");
  EXPECT_EQ(read_text(read_task_arguments, R"({"command":{},"other":1})"), "Supply exactly one command object");
  EXPECT_EQ(read_text(read_task_arguments, "[1]"), "Supply exactly one command object");
  EXPECT_EQ(read_text(read_task_arguments, R"({"command":null})"),
            "invalid type: null, expected internally tagged enum ManagerCommand");
  EXPECT_EQ(read_text(read_task_arguments, R"({"command":{"op":"request_help","task_id":7,"reason":"stuck"}})"), "ok");
  EXPECT_EQ(read_text(read_report_arguments, R"({"operation":"update_step","step_index":2,"state":"done"})"), "ok");
  EXPECT_EQ(read_text(read_collaboration_arguments, R"({"operation":"remove_link"})"), "missing field `from_agent`");
  EXPECT_EQ(read_text(read_manager_arguments, R"({"operation":"pause","room":"r","expected_revision":3})"), "ok");
}

}  // namespace
}  // namespace kestrane::tools
