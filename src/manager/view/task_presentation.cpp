/*
 * Turns task, step, provenance, run, mode, handoff and plan role values into the words, glyphs,
 * colours and ordering numbers that views show. Task states, steps and provenance are looked up in
 * constant tables by enum value, so row order must follow the enum; the other enums go through
 * switches. Nothing here keeps state, and the returned views and references point at static data,
 * so callers may hold on to them.
 */
#include "manager/view/task_presentation.h"

#include <variant>

#include "text/utf8.h"

namespace kestrane::manager {
namespace {

struct StateRow {
  std::string_view name;
  std::string_view glyph;
  std::uint32_t accent;
  // Used unchecked as an index into kLaneNames, so it must stay within 0 to 2. Blocked counts as
  // "not started", awaiting review as "started", and failed and cancelled as "finished".
  std::uint8_t lane;
  std::uint8_t group;
  std::uint8_t rank;
};

using view_colour::kAmber;
using view_colour::kBlue;
using view_colour::kCyan;
using view_colour::kGreen;
using view_colour::kGrey;
using view_colour::kMagenta;
using view_colour::kRose;

// In the order of ManagedTaskState.
constexpr std::array<StateRow, kTaskStateCount> kStates = {{
    {"todo", "○", kGrey, 0, 2, 3},
    {"queued", "◔", kCyan, 1, 1, 0},
    {"running", "▶", kCyan, 1, 0, 0},
    {"awaiting review", "☆", kBlue, 1, 1, 0},
    {"changes requested", "↩", kBlue, 1, 1, 0},
    {"done", "✔", kGreen, 2, 2, 4},
    {"blocked", "■", kAmber, 0, 2, 2},
    {"failed", "✖", kRose, 2, 2, 0},
    {"cancelled", "⊘", kRose, 2, 2, 1},
    {"cancelling", "⏳", kAmber, 1, 0, 0},
    {"uncertain", "?", kAmber, 1, 0, 0},
}};

const StateRow& row(ManagedTaskState state) {
  const auto i = static_cast<std::size_t>(state);
  return kStates[i < kStates.size() ? i : 0];
}

constexpr std::array<std::string_view, 3> kLaneNames = {"not started", "started", "finished"};

// Indexed by ProvenanceKind. Only the first row claims attested authorship; the other two carry
// "!" in amber, and each has its own accept label so the user sees what is being accepted.
constexpr std::array<ProvenancePresentation, 3> kProvenance = {{
    {"assignee submission · claims unverified", "assignee-submitted result", kMagenta, "✔",
     "submission authorship attested",
     "The current assignee invoked the fenced submit operation. This attests authorship only; claims and "
     "evidence remain unverified until review.",
     "Accept submitted result"},
    {"harvested narration · not submitted", "session-harvested narration", kAmber, "!",
     "not an assignee submission",
     "Kestrane preserved the final assignment-session narration after the turn ended. The assignee did not "
     "invoke submit, so the plan/journal submit contract was not attested.",
     "Accept harvested narration"},
    {"legacy result · origin unknown", "legacy result — origin unknown", kAmber, "!", "submission not attested",
     "This result predates durable provenance. Kestrane cannot prove it came from the assignee submit path, so "
     "it is not presented as an attested submission.",
     "Accept legacy result"},
}};

// The leading number in each row repeats the row's position, so a new step state needs both kept
// in step with TaskStepState.
constexpr std::array<StepStatePresentation, 5> kSteps = {{
    {0, kGrey, "not started"},
    {1, kCyan, "in progress"},
    {2, kGreen, "done"},
    {3, kRose, "failed"},
    {4, kAmber, "skipped"},
}};

}  // namespace

std::string_view task_state_name(ManagedTaskState state) { return row(state).name; }
std::string_view task_state_glyph(ManagedTaskState state) { return row(state).glyph; }
std::uint32_t state_accent(ManagedTaskState state) { return row(state).accent; }
std::uint8_t task_lane(ManagedTaskState state) { return row(state).lane; }
std::string_view task_lane_name(ManagedTaskState state) { return kLaneNames[row(state).lane]; }
std::uint8_t board_group(ManagedTaskState state) { return row(state).group; }
std::uint8_t board_rank(ManagedTaskState state) { return row(state).rank; }

// Kept apart from the board group because the two don't line up: queued shares group 1 with
// awaiting review but isn't listed, and uncertain is listed while cancelling, also in group 0, is
// not. A new state counts as false until added here.
bool is_needs_me_state(ManagedTaskState state) {
  switch (state) {
    case ManagedTaskState::AwaitingReview:
    case ManagedTaskState::ChangesRequested:
    case ManagedTaskState::Blocked:
    case ManagedTaskState::Failed:
    case ManagedTaskState::Cancelled:
    case ManagedTaskState::Uncertain: return true;
    default: return false;
  }
}

ProvenanceKind provenance_kind(const TaskResultProvenance& provenance) {
  if (std::holds_alternative<AssigneeSubmitted>(provenance)) return ProvenanceKind::AssigneeSubmitted;
  if (std::holds_alternative<SessionHarvested>(provenance)) return ProvenanceKind::SessionHarvested;
  // Whatever is neither of the two tested alternatives lands here, so a new alternative would be
  // shown as legacy until it gets its own test.
  return ProvenanceKind::LegacyUnknown;
}

const ProvenancePresentation& provenance_presentation(ProvenanceKind kind) {
  // There is no fallback row as there is for states, so the kind must be one of the three that
  // provenance_kind returns.
  return kProvenance[static_cast<std::size_t>(kind)];
}

const StepStatePresentation& step_state_presentation(TaskStepState state) {
  const auto i = static_cast<std::size_t>(state);
  return kSteps[i < kSteps.size() ? i : 0];
}

std::string short_revision(std::string_view revision) {
  // An empty revision gets a word, so a label built from it isn't left blank.
  if (revision.empty()) return "unknown";
  return std::string(text::first_characters(revision, 8));
}

std::string_view run_state_name(ManagerRunState state) {
  switch (state) {
    case ManagerRunState::Paused: return "Paused";
    case ManagerRunState::Running: return "Running";
    case ManagerRunState::NeedsAttention: return "NeedsAttention";
  }
  // The switch has no default, which lets compilers warn about an unhandled enumerator; this line
  // catches values outside the enum. The switches below follow the same pattern.
  return "Paused";
}

std::string_view mode_name(ManagerMode mode) {
  switch (mode) {
    case ManagerMode::OnDemand: return "OnDemand";
    case ManagerMode::UntilComplete: return "UntilComplete";
    case ManagerMode::AlwaysAvailable: return "AlwaysAvailable";
  }
  return "OnDemand";
}

// The spaced wording for pickers, separate from mode_name: OnDemand is "On demand" here and
// "OnDemand" there. A new mode needs a case in both.
std::string_view mode_choice_label(ManagerMode mode) {
  switch (mode) {
    case ManagerMode::OnDemand: return "On demand";
    case ManagerMode::UntilComplete: return "Until complete";
    case ManagerMode::AlwaysAvailable: return "Always available";
  }
  return "On demand";
}

std::string_view handoff_state_name(HandoffState state) {
  switch (state) {
    case HandoffState::Waiting: return "Waiting";
    case HandoffState::Delivered: return "Delivered";
    case HandoffState::Escalated: return "Escalated";
    case HandoffState::Cancelled: return "Cancelled";
  }
  return "Waiting";
}

std::string_view plan_role_choice_label(plans::PlanLinkRole role) {
  switch (role) {
    case plans::PlanLinkRole::ImplementationSpec: return "Implementation spec";
    case plans::PlanLinkRole::Deliverable: return "Deliverable";
    case plans::PlanLinkRole::Evidence: return "Evidence";
  }
  // An unknown role gets the same label as ImplementationSpec.
  return "Implementation spec";
}

}  // namespace kestrane::manager
