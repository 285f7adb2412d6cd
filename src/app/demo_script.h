// The offline demonstration as data, free of the window: the seeded names, the twelve
// agents, the eighteen steps (each a time gate, the agents that must be ready and the
// actions it takes), the desk positions put back after every step, the demo task, and
// the small rules the frame applies (the composer's typing during step 14, the room
// frame of a new room, the frame-gap line of a recorded run). app/demo_host.h carries
// the script out on the application.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/graph.h"
#include "store/settings.h"

namespace kestrane::app::demo {

using Duration = std::chrono::steady_clock::duration;

inline constexpr std::size_t kStepCount = 18;

inline constexpr std::string_view kWorkspaceName = "Launch workspace · DEMO";
inline constexpr std::string_view kBuildRoom = "Build";
inline constexpr std::size_t kBuildDesks = 4;
inline constexpr std::string_view kNotice = "Offline demonstration; orchestration execution disabled";
// Any value, the empty one included, records the run: frames every 16 ms, gaps reported,
// no screenshots.
inline constexpr std::string_view kRecordingVariable = "CORVANE_DEMO_RECORDING";
// The fixture provider, copied beside the program by the build.
inline constexpr std::string_view kAgentScript = "demo_agent.py";

// What step 14 types into Astra's composer, twelve characters a second after one second.
inline constexpr std::string_view kTypedSentence =
    "Explore the best approach, make a plan, and ask the team to review it.";

struct DemoAccount {
  store::AccountId id;
  std::string_view name;
};
// Codex accounts without a stored key; they replace every account of the settings.
inline constexpr std::array<DemoAccount, 3> kAccounts = {
    DemoAccount{900, "Personal · Demo"}, DemoAccount{901, "Studio · Demo"}, DemoAccount{902, "Research · Demo"}};

enum class Role { None, Workspace, Room };

struct AgentSpec {
  std::string_view name;
  store::ProviderKind provider;
  std::string_view room;
  std::vector<store::Specialty> specialties;
  Role role;  // a room manager holds the role of its own room
};
// In the order the script creates them (Astra at seeding).
const std::vector<AgentSpec>& agents();
const AgentSpec* find_agent(std::string_view name);

// ---- Actions ---------------------------------------------------------------------------

struct SetDraft {
  std::string_view agent, text;
};
struct ClearDraft {
  std::string_view agent;
};
// The composer's text is taken (the composer empties) and sent as a prompt.
struct SendDraft {
  std::string_view agent;
};
// Starts the agent of the table in its room; a room manager also takes its room's role.
struct Spawn {
  std::string_view agent;
};
struct AddRoom {
  std::string_view room;
};
struct AddLink {
  std::string_view from, to;
  store::LinkKind kind;
  store::Specialty from_role, to_role;
};
struct Send {
  std::string_view agent, text;
};
// Selects the agent's conversation; an empty name selects nothing.
struct Select {
  std::string_view agent;
};
struct AddSpecialty {
  std::string_view agent;
  store::Specialty specialty;
};
struct CreateTask {};
// The main view: 0 campus, 3 the Workspace manager's tasks.
struct ShowView {
  int view;
};
// Holds the Team panel's switch on "File changes" while set.
struct HoldChanges {
  bool on;
};
using Action = std::variant<SetDraft, ClearDraft, SendDraft, Spawn, AddRoom, AddLink, Send, Select, AddSpecialty,
                            CreateTask, ShowView, HoldChanges>;

struct Step {
  std::chrono::milliseconds after;       // time since the step began
  std::vector<std::string_view> ready;   // agents that must have answered and be idle
  std::vector<Action> actions;
};
// Steps 0 to 17.
const std::vector<Step>& script();

// ---- Rules -----------------------------------------------------------------------------

struct DeskPosition {
  std::string_view agent;
  std::uint16_t x, y;
};
// Put back after every step for those of these agents that exist.
inline constexpr std::array<DeskPosition, 4> kDeskPositions = {
    DeskPosition{"Forge", 9000, 12000}, DeskPosition{"Prism", 56000, 12000}, DeskPosition{"Scout", 9000, 56000},
    DeskPosition{"Lens", 56000, 56000}};

// Room index i: x 910 when i is odd, else 20; y (i / 2) * 890 + 20; 820 square.
store::RoomFrame room_frame(std::size_t index);

// Astra's composer during step 14, `t` into the step: the first
// floor(max(0, t - 1 s) * 12 / s) characters of kTypedSentence.
std::string_view typed_text(Duration t);

// "NATIVE_DEMO_FRAME_GAP_MS {gap} stage={stage}" when the gap between two frames is over
// 150 whole milliseconds, else nothing.
std::optional<std::string> frame_gap_line(Duration gap, std::uint64_t stage);

std::string stage_line(std::uint64_t stage);                             // "NATIVE_DEMO_STAGE n"
std::string stopped_line(std::uint64_t stage, std::string_view reason);  // "NATIVE_DEMO_STOPPED n: why"

// ---- The demo task ---------------------------------------------------------------------

inline constexpr std::uint64_t kTaskId = 7001;
inline constexpr std::string_view kTaskTitle = "Build the launch experience";
inline constexpr std::string_view kTaskDescription =
    "Create the landing page, connect the signup flow and prepare the implementation for review.";
inline constexpr std::string_view kTaskCriteria =
    "Responsive layout, accessible controls, focused checks and an independent review.";
inline constexpr std::string_view kTaskAssignee = "Forge";
inline constexpr std::string_view kTaskReviewer = "Prism";

enum class StepState { Done, InProgress, NotStarted };
struct JournalStep {
  std::string_view label;
  StepState state;
};
// Reported by Forge; changed at 1000 ms, 2000 ms, ... in order.
inline constexpr std::array<JournalStep, 5> kJournal = {
    JournalStep{"Inspect the existing design", StepState::Done},
    JournalStep{"Plan the implementation", StepState::Done},
    JournalStep{"Build responsive components", StepState::Done},
    JournalStep{"Run focused checks", StepState::InProgress},
    JournalStep{"Submit for independent review", StepState::NotStarted}};

}  // namespace kestrane::app::demo
