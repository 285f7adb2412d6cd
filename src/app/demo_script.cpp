/*
 * Holds the demo as two fixed tables, the agents and the timed steps, plus small functions that
 * depend on nothing but their arguments. The steps refer to agents and rooms by name, so a name
 * has to be spelled alike in both tables. Nothing here acts on the application: the caller keeps
 * the stage and its clock, and passes them in for the typed text and the log lines.
 */
#include "app/demo_script.h"

#include <algorithm>

namespace kestrane::app::demo {
namespace {

using namespace std::chrono_literals;
using store::LinkKind;
using store::ProviderKind;
using store::Specialty;

}  // namespace

const std::vector<AgentSpec>& agents() {
  // Built on the first call and kept until the program exits, so references to it, and the
  // pointers find_agent returns, stay valid. Each of the four rooms has exactly one Role::Room
  // agent; Astra sits in "Build" but holds the workspace role instead.
  static const std::vector<AgentSpec> table = {
      {"Astra", ProviderKind::Codex, "Build", {Specialty::Orchestrator}, Role::Workspace},
      {"Atlas", ProviderKind::Codex, "Build", {Specialty::Planner, Specialty::Orchestrator}, Role::Room},
      {"Forge", ProviderKind::Cursor, "Build", {Specialty::Builder}, Role::None},
      {"Prism", ProviderKind::Kiro, "Build", {Specialty::Reviewer}, Role::None},
      {"Scout", ProviderKind::OpenCode, "Build", {Specialty::Explorer}, Role::None},
      {"Lens", ProviderKind::Kiro, "Build", {Specialty::Explorer}, Role::None},
      {"Lyra", ProviderKind::Codex, "Build II", {Specialty::Orchestrator}, Role::Room},
      {"Nova", ProviderKind::Cursor, "Build II", {Specialty::Builder}, Role::None},
      {"Sage", ProviderKind::OpenCode, "Research", {Specialty::Orchestrator}, Role::Room},
      {"Iris", ProviderKind::Kiro, "Review", {Specialty::Orchestrator}, Role::Room},
      {"Vega", ProviderKind::OpenCode, "Research", {Specialty::Explorer}, Role::None},
      {"Orbit", ProviderKind::Codex, "Review", {Specialty::Reviewer}, Role::None},
  };
  return table;
}

// The match is exact, case included; an unknown name gives null, so check before dereferencing.
const AgentSpec* find_agent(std::string_view name) {
  const auto& table = agents();
  auto it = std::find_if(table.begin(), table.end(), [&](const AgentSpec& a) { return a.name == name; });
  return it == table.end() ? nullptr : &*it;
}

const std::vector<Step>& script() {
  // A step's position is its stage number, so inserting one shifts the later stages, step 14 with
  // its typing included, and kStepCount must follow. Actions rely on their order: a room is added
  // before agents are spawned into it, and both ends of a link exist before AddLink. The time
  // gates add up to 97 s, the shortest possible run. Step 14's 9 s outlast the typing, which is
  // complete after about 6.8 s, before its ClearDraft empties the composer.
  static const std::vector<Step> steps = {
      // 0
      {2s, {}, {SetDraft{"Astra", "Bring in a planner, then spawn a builder and a reviewer. Build the launch page "
                                  "and review it before moving on."}}},
      // 1
      {3s, {}, {SendDraft{"Astra"}}},
      // 2
      {2s, {"Astra"}, {Spawn{"Atlas"}, Send{"Atlas", "Plan the launch page before implementation begins."}}},
      // 3
      {2s,
       {"Atlas"},
       {Spawn{"Forge"}, Spawn{"Prism"},
        AddLink{"Atlas", "Forge", LinkKind::Handoff, Specialty::Planner, Specialty::Builder}, Select{"Forge"}}},
      // 4
      {2s, {}, {Send{"Forge", "The plan is ready. Implement the launch page, then hand the finished result to Prism."}}},
      // 5
      {2s,
       {"Forge"},
       {AddLink{"Forge", "Prism", LinkKind::Handoff, Specialty::Builder, Specialty::Reviewer},
        Send{"Prism", "Forge has finished. Review the completed changes against Atlas's plan."}}},
      // 6
      {2s,
       {"Prism"},
       {Spawn{"Scout"}, Spawn{"Lens"},
        AddLink{"Forge", "Scout", LinkKind::Collaborate, Specialty::Builder, Specialty::Explorer},
        AddLink{"Prism", "Lens", LinkKind::Collaborate, Specialty::Reviewer, Specialty::Explorer},
        Send{"Scout", "Find implementation context for Forge's next task."},
        Send{"Lens", "Gather independent review context for Prism."}}},
      // 7
      {2s,
       {"Scout", "Lens"},
       {AddSpecialty{"Forge", Specialty::Advisor},
        Send{"Forge", "Keep your Builder role and also advise the team on reuse and implementation strategy."}}},
      // 8
      {2s,
       {"Forge"},
       {AddRoom{"Build II"}, Spawn{"Lyra"}, Spawn{"Nova"},
        Send{"Nova", "Prepare an independent second implementation stream."}}},
      // 9
      {4s,
       {"Nova"},
       {AddRoom{"Research"}, AddRoom{"Review"}, Spawn{"Sage"}, Spawn{"Iris"}, Spawn{"Vega"}, Spawn{"Orbit"},
        Send{"Vega", "Investigate the next feature in the research room."},
        Send{"Orbit", "Prepare the next review in the review room."}, Select{"Astra"}}},
      // 10
      {3s, {"Vega", "Orbit"}, {}},
      // 11
      {4s, {}, {Select{"Astra"}}},
      // 12
      {8s, {}, {Select{"Forge"}}},
      // 13
      {8s, {}, {Select{"Astra"}, ClearDraft{"Astra"}}},
      // 14
      {9s, {}, {ClearDraft{"Astra"}, CreateTask{}, ShowView{3}, Select{""}}},
      // 15
      {10s, {}, {ShowView{0}, HoldChanges{true}, Select{"Forge"}}},
      // 16
      {10s, {}, {HoldChanges{false}, Select{"Astra"}}},
      // 17
      {22s, {}, {}},
  };
  return steps;
}

// Fills a grid of two columns row by row, with 70 between neighbours: index 0 gives (20, 20), 1
// gives (910, 20), 2 gives (20, 910).
store::RoomFrame room_frame(std::size_t index) {
  const float x = index % 2 == 1 ? 910.0f : 20.0f;
  // The integer division comes before the cast, so both rooms of a pair get the same y.
  const float y = static_cast<float>(index / 2) * 890.0f + 20.0f;
  return {x, y, 820.0f, 820.0f};
}

std::string_view typed_text(Duration t) {
  using std::chrono::nanoseconds;
  // In whole nanoseconds, so that 1.5 s gives exactly 6 characters.
  const auto typing = std::chrono::duration_cast<nanoseconds>(t) - nanoseconds(1s);
  if (typing <= nanoseconds::zero()) return {};
  if (typing >= nanoseconds(10s)) return kTypedSentence;  // long typed out; no overflow below
  // Multiplies before dividing to keep fractions of a second. Past about 5.8 s of typing n exceeds
  // the sentence's 70 characters, hence the clamp below.
  const auto n = static_cast<std::size_t>(typing.count() * 12 / nanoseconds(1s).count());
  return kTypedSentence.substr(0, std::min(n, kTypedSentence.size()));
}

std::optional<std::string> frame_gap_line(Duration gap, std::uint64_t stage) {
  // The cast drops fractions, so a gap of 150.9 ms counts as 150 and is not reported.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(gap).count();
  if (ms <= 150) return std::nullopt;
  return "NATIVE_DEMO_FRAME_GAP_MS " + std::to_string(ms) + " stage=" + std::to_string(stage);
}

std::string stage_line(std::uint64_t stage) { return "NATIVE_DEMO_STAGE " + std::to_string(stage); }

std::string stopped_line(std::uint64_t stage, std::string_view reason) {
  return "NATIVE_DEMO_STOPPED " + std::to_string(stage) + ": " + std::string(reason);
}

}  // namespace kestrane::app::demo
