// Eased-in-time values of the look: a boolean that fades between 0 and 1 over a fixed
// time (hover highlights, chevrons), kept in the toolkit's state storage under the
// widget's id. While a value moves it asks for the next frame (repaint.h). UI thread only.
#pragma once

#include "imgui.h"

namespace kestrane::ui {

// Whether widgets animate. Off, every animated value jumps to its target at once.
bool animations_enabled();
void set_animations_enabled(bool enabled);

// The value, 0..1, that moves linearly towards `value` (1 for true) over `seconds`.
// The first time an id is seen the value is the target at once.
float animate_bool(ImGuiID id, bool value, float seconds);

// The value `elapsed` seconds after it left `from` towards `target`, for tests.
float animated_bool_value(float from, bool target, float elapsed, float seconds);

}  // namespace kestrane::ui
