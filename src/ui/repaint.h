// Animated widgets need frames while they move, but the window sleeps until input or a
// requested repaint. A widget that is animating notes it here during the frame; the frame
// update takes the note afterwards and asks the window host for the next frame soon.
// UI thread only.
#pragma once

#include <chrono>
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

// A hover the toolkit shows something for only once it has lasted a while shows it in the
// first frame after that, and a window that sleeps until input would never run that
// frame while the pointer rests. Read after a frame's widgets, with its context current:
// how long from the start of this frame until the hover being counted falls due (a
// shortened tab's tooltip, a window edge's resize feedback), so that the frame then is
// asked for; none while no such hover is counted or once it is shown. A tooltip that came
// up in this frame (any tooltip: the toolkit lays it out hidden first) shows in the next,
// asked for at once.
std::optional<std::chrono::milliseconds> hover_due();

}  // namespace kestrane::ui
