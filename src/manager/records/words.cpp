/*
 * Maps enumerators to fixed words by using the enumerator's number as an index into a table. Each
 * overload owns its table and leaves the lookup to one shared template, so a table must list its
 * words in the order in which the enumerators are declared.
 */
#include "manager/records/words.h"

#include <array>

namespace kestrane::manager {
namespace {

// N comes from the table, so a number past its end gives "Unknown" and is never read out of
// bounds. The views point at string literals and stay valid after the call.
template <class E, std::size_t N>
std::string_view form(const std::array<std::string_view, N>& names, E value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : std::string_view("Unknown");
}

}  // namespace

// Position decides the word: AwaitingReview is number 3 and takes the fourth entry.
std::string_view display_form(ManagedTaskState s) {
  static constexpr std::array<std::string_view, 11> names{
      "Todo",   "Queued", "Running",   "AwaitingReview", "ChangesRequested", "Done",
      "Blocked", "Failed", "Cancelled", "Cancelling",     "Uncertain"};
  return form(names, s);
}

// Uncertain is 7 and Cancelling 8 here, so the last two words cannot be copied from the task
// table, where Cancelling comes first.
std::string_view display_form(DeliveryState s) {
  static constexpr std::array<std::string_view, 9> names{
      "Queued", "Dispatching", "Sent", "Accepted", "Finished", "Failed", "Cancelled",
      "Uncertain", "Cancelling"};
  return form(names, s);
}

std::string_view display_form(DeliveryKind k) {
  static constexpr std::array<std::string_view, 5> names{"UserInstruction", "Assignment",
                                                         "Message", "Control", "Review"};
  return form(names, k);
}

std::string_view display_form(TaskStepState s) {
  static constexpr std::array<std::string_view, 5> names{"NotStarted", "InProgress", "Done",
                                                         "Failed", "Skipped"};
  return form(names, s);
}

std::string_view display_form(AgentPhase p) {
  static constexpr std::array<std::string_view, 7> names{
      "Starting", "Ready", "Queued", "Busy", "Paused", "Stopped", "SessionLost"};
  return form(names, p);
}

std::string_view display_form(TaskField f) {
  static constexpr std::array<std::string_view, 2> names{"Description", "AcceptanceCriteria"};
  return form(names, f);
}

std::string_view display_form(PlanLinkAction a) {
  static constexpr std::array<std::string_view, 3> names{"Add", "Remove", "SetRequirement"};
  return form(names, a);
}

}  // namespace kestrane::manager
