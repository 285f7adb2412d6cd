// Whether a control the window's trace reports is drawn disabled, read from the toolkit's
// own disabled scope (ImGui::BeginDisabled) where the control is noted, so that no caller
// has to say it; and the line drawn above a disabled region to say why. A window test reads
// both before it clicks: a greyed control is not clicked as though it were live.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "imgui.h"
#include "imgui_internal.h"

namespace kestrane::ui {

// The controls drawn disabled when last noted, each with the line that said why ("" when
// none was drawn above it). A control drawn enabled has no entry.
using DisabledControls = std::map<std::string, std::string, std::less<>>;

// While one is open on this thread (only while the window's trace is on), noted controls
// and reasons are recorded into `controls`; with none open the notes cost nothing.
class DisabledControlsScope {
 public:
  explicit DisabledControlsScope(DisabledControls* controls);
  ~DisabledControlsScope();
  DisabledControlsScope(const DisabledControlsScope&) = delete;
  DisabledControlsScope& operator=(const DisabledControlsScope&) = delete;

 private:
  DisabledControls* previous_;
};

// Whether a control at `rect` is drawn disabled now: inside a disabled scope, or, when
// `rect` is the last item's, submitted inside one (a scope just ended around it).
bool drawn_disabled(const ImRect& rect);

// Records whether the control `name`, noted at `rect`, is drawn disabled, with the reason
// line of its window (or a window holding it) drawn before it in this frame.
void note_control_state(std::string_view name, const ImRect& rect);

// Moves the state noted under `from` to `to` (a control traced under another name than
// the one it was noted under).
void move_control_state(std::string_view from, std::string_view to);

// Notes the line that says why the controls drawn after it, in the current window and the
// windows inside it, are disabled in this frame. Whoever draws that line calls this.
void note_disabled_reason(std::string_view text);

}  // namespace kestrane::ui
