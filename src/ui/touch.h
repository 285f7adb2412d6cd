// The touches of a frame as the views see them: the window host records the frame's
// touch events (in points) before Dear ImGui's frame starts, since the toolkit keeps no
// touches of its own; views read them during the frame. Kept per toolkit context.
// UI thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imgui.h"

namespace kestrane::ui {

enum class TouchPhase : std::uint8_t { Start, Move, End, Cancel };

struct TouchInput {
  std::uint64_t device = 0;
  std::uint64_t touch = 0;
  TouchPhase phase = TouchPhase::Start;
  ImVec2 position;  // points, window coordinates
};

// Replaces the frame's touches (every frame, an empty list included) and updates which
// touches are down.
void record_frame_touches(std::vector<TouchInput> touches);
// The touches recorded for the current frame, in order.
std::span<const TouchInput> frame_touches();
// Whether any touch of any device is down after the frame's touches.
bool any_touch_down();

}  // namespace kestrane::ui
