// The one-line strip above an agent's console: its status sentence (cut with an ellipsis
// when narrow, shown whole on hover), the console's toolbar and the diagnostics chip, in a
// wrapping section closed by a divider line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "inspector/diagnostics.h"

namespace kestrane::inspector {

// Width of the status label: the space left beside the toolbar and the chip, never below 64.
float status_label_width(float available_width);

// Returns whether the diagnostics chip was clicked this frame. `always_hover` (the Codex
// form) shows the whole status on hover even when it fits. `note` is told the strip's
// controls ("inspector-status", the toolbar's, "inspector-diag") as they are drawn.
bool show_status_strip(const std::string& status, console::ConversationConsole& console,
                       DiagnosticsState diagnostics, bool diagnostics_open, bool always_hover,
                       const std::function<void(std::string_view)>& note = {});

}  // namespace kestrane::inspector
