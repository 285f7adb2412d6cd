// The desk activity field, where the user writes what a terminal agent is doing: on a
// local terminal's desk and on a hosted terminal's page of a remote workspace. It edits a
// text the caller owns.
#pragma once

#include <cstddef>
#include <string>

namespace kestrane::ui {

inline constexpr std::size_t kMaxActivityChars = 120;

// The text cut to its first 120 characters (Unicode scalar values, not bytes).
std::string limit_activity_text(const std::string& text);

// A one-line field (hint "Current activity / task shown on this desk", 120 characters at
// most) and its note. Returns whether the text changed this frame.
bool show_desk_activity_field(std::string& activity);

}  // namespace kestrane::ui
