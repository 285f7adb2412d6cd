// Copy requests in a frame's input. A view that copies text of its own (the structured
// console's transcript, the terminal's selection) takes every copy and cut request out of
// the frame's events before the toolkit sees them, so that a focused text field does not
// act on the same request in the same frame.
#pragma once

#include <vector>

#include "ui/window_host.h"

namespace kestrane::ui {

// A press of Ctrl+C or Ctrl+Insert (copy), or of Ctrl+X or Shift+Delete (cut). Releases,
// and presses without the modifier, are not requests.
bool is_copy_request(const KeyEvent& key);

// Removes every copy request, keeping the other events in their order; true when one was
// removed.
bool take_copy_request(std::vector<InputEvent>& events);

}  // namespace kestrane::ui
