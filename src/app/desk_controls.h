// Two small controls the terminal desk and the chat inspector place in their panels: the
// desk activity field (ui/desk_activity.h), and the saved account-switch handoff, which
// the user can carry into the next prompt. Both edit texts the caller owns.
#pragma once

#include <cstddef>
#include <string>

#include "ui/desk_activity.h"

namespace kestrane::app {

using ui::kMaxActivityChars;
using ui::limit_activity_text;
using ui::show_desk_activity_field;

// The body of "Saved account-switch handoff": a note, the editable handoff (six rows) and
// "Copy handoff into prompt", which replaces the composer's text with the handoff (nothing
// is sent). Returns whether the composer was replaced.
bool show_saved_handoff(std::string& handoff, std::string& composer);

}  // namespace kestrane::app
