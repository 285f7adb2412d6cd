// How the manager views present managed work: each task state's shown name, glyph,
// accent and lane, the three groups of the task board, the labels that keep a result's
// provenance apart from what it claims, the step states of a journal, and the names of
// the enumerations that rows and closed pickers show. Colours are opaque 0xRRGGBB values;
// the drawing code turns them into its own colour type.
//
// Pure data and lookups; no drawing here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "manager/records/records.h"
#include "manager/records/words.h"
#include "plans/records.h"

namespace kestrane::manager {

// The colours the task views name.
namespace view_colour {
inline constexpr std::uint32_t kGrey = 0xA0A0AA;
inline constexpr std::uint32_t kCyan = 0x00EDFF;
inline constexpr std::uint32_t kBlue = 0x2D7AFF;
inline constexpr std::uint32_t kGreen = 0x00F5A0;
inline constexpr std::uint32_t kAmber = 0xFFB20A;
inline constexpr std::uint32_t kRose = 0xFF6A8A;
inline constexpr std::uint32_t kViolet = 0xB653FF;
inline constexpr std::uint32_t kIndigo = 0x6054F6;
inline constexpr std::uint32_t kMagenta = 0xE23EE0;
inline constexpr std::uint32_t kNearWhite = 0xF4F4F5;
inline constexpr std::uint32_t kLightGrey = 0xD4D4DA;
inline constexpr std::uint32_t kYellow = 0xFFFF00;
inline constexpr std::uint32_t kDivider = 0x202024;
inline constexpr std::uint32_t kFooter = 0xB7B7C1;
inline constexpr std::uint32_t kErrorText = 0xFF8080;
}  // namespace view_colour

inline constexpr std::size_t kTaskStateCount = 11;

// "todo", "awaiting review", ...
std::string_view task_state_name(ManagedTaskState state);
// "○", "☆", ...
std::string_view task_state_glyph(ManagedTaskState state);
std::uint32_t state_accent(ManagedTaskState state);

// 0 not started, 1 started, 2 finished.
std::uint8_t task_lane(ManagedTaskState state);
std::string_view task_lane_name(ManagedTaskState state);  // "not started", "started", "finished"

// Awaiting review, changes requested, blocked, failed, cancelled and uncertain: the tasks
// that wait for someone's decision.
bool is_needs_me_state(ManagedTaskState state);

// --- board groups ------------------------------------------------------------------------

struct BoardGroup {
  std::string_view heading;
  std::uint32_t accent;
  std::string_view empty_text;
  std::string_view empty_text_filtered;
};
inline constexpr std::array<BoardGroup, 3> kBoardGroups = {{
    {"Active work", view_colour::kCyan, "No task is being worked on right now.",
     "No active task matches this filter."},
    {"Started, not done", view_colour::kAmber, "Nothing has been started and left unfinished.",
     "No started task matches this filter."},
    {"Everything else", view_colour::kGrey, "No other tasks yet.", "Nothing else matches this filter."},
}};
// The states "Everything else" lists, in its display order.
inline constexpr std::array<ManagedTaskState, 5> kOtherGroupStates = {
    ManagedTaskState::Failed, ManagedTaskState::Cancelled, ManagedTaskState::Blocked,
    ManagedTaskState::Todo, ManagedTaskState::Done};

std::uint8_t board_group(ManagedTaskState state);
std::uint8_t board_rank(ManagedTaskState state);

// --- results and steps -------------------------------------------------------------------

enum class ProvenanceKind : std::uint8_t { AssigneeSubmitted, SessionHarvested, LegacyUnknown };
ProvenanceKind provenance_kind(const TaskResultProvenance& provenance);

struct ProvenancePresentation {
  std::string_view card_label;  // the card footer's part
  std::string_view heading;
  std::uint32_t colour;
  std::string_view chip_glyph;
  std::string_view chip_text;
  std::string_view explanation;
  std::string_view accept_label;  // the detail's accept button
};
const ProvenancePresentation& provenance_presentation(ProvenanceKind kind);

struct StepStatePresentation {
  std::uint8_t glyph_kind;  // 0 circle, 1 play, 2 check, 3 cross, 4 dash
  std::uint32_t colour;
  std::string_view text;
};
const StepStatePresentation& step_state_presentation(TaskStepState state);

// --- short forms and names ---------------------------------------------------------------

// The first 8 characters of a revision or digest, or "unknown" when it is empty.
std::string short_revision(std::string_view revision);

// "Paused", "Running", "NeedsAttention".
std::string_view run_state_name(ManagerRunState state);
// "OnDemand", "UntilComplete", "AlwaysAvailable" (closed pickers and rows).
std::string_view mode_name(ManagerMode mode);
// "On demand", "Until complete", "Always available" (open lists).
std::string_view mode_choice_label(ManagerMode mode);
// "Waiting", "Delivered", "Escalated", "Cancelled".
std::string_view handoff_state_name(HandoffState state);
// The open list's wording of a plan link role: "Implementation spec", "Deliverable",
// "Evidence" (closed pickers show plans::plan_link_role_label's "ImplementationSpec").
std::string_view plan_role_choice_label(plans::PlanLinkRole role);

}  // namespace kestrane::manager
