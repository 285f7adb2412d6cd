// Animated widgets need frames while they move, but the window sleeps until input or a
// requested repaint. A widget that is animating notes it here during the frame; the frame
// update takes the note afterwards and asks the window host for the next frame soon.
// UI thread only.
#pragma once

namespace kestrane::ui {

inline constexpr int kAnimationRepaintMs = 16;

// Called by a widget while its value is still moving.
void request_animation_frame();

// True when some widget asked for another frame since the last call; clears the request.
bool take_animation_frame_request();

}  // namespace kestrane::ui
