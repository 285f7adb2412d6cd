// Animated widgets need frames while they move, but the window sleeps until input or a
// requested repaint. A widget that is animating notes it here during the frame; the frame
// update takes the note afterwards and asks the window host for the next frame soon.
// UI thread only.
#pragma once

#include <optional>

namespace kestrane::ui {

inline constexpr int kAnimationRepaintMs = 16;

// Called by a widget while its value is still moving.
void request_animation_frame();
// Called by a widget that changes slowly (a spinner): the next frame within `ms`.
void request_repaint_within(int ms);

// True when some widget asked for another frame since the last call; clears the request.
bool take_animation_frame_request();
// The earliest repaint asked for since the last call (an animation frame counts as
// kAnimationRepaintMs); clears every request.
std::optional<int> take_repaint_request();

}  // namespace kestrane::ui
