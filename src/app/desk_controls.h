// Two small controls the terminal desk and the chat inspector place in their panels: the
// desk activity field, where the user writes what a terminal agent is doing, and the saved
// account-switch handoff, which the user can carry into the next prompt. Both edit texts
// the caller owns.
#pragma once

#include <cstddef>
#include <string>

namespace kestrane::app {

inline constexpr std::size_t kMaxActivityChars = 120;

// The text cut to its first 120 characters (Unicode scalar values, not bytes).
std::string limit_activity_text(const std::string& text);

// A one-line field (hint "Current activity / task shown on this desk", 120 characters at
// most) and its note. Returns whether the text changed this frame.
bool show_desk_activity_field(std::string& activity);

// The body of "Saved account-switch handoff": a note, the editable handoff (six rows) and
// "Copy handoff into prompt", which replaces the composer's text with the handoff (nothing
// is sent). Returns whether the composer was replaced.
bool show_saved_handoff(std::string& handoff, std::string& composer);

}  // namespace kestrane::app
