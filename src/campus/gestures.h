// Touch and wheel input on the campus camera: a two-finger pinch zooms and pans the
// camera together; the wheel (or the toolkit's zoom gesture) zooms about the pointer.
// While a touch gesture owns the canvas, the canvas suspends its own drags and panning.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "campus/camera.h"
#include "imgui.h"
#include "ui/touch.h"

namespace kestrane::campus {

struct TrackedTouch {
  std::uint64_t device = 0;
  std::uint64_t touch = 0;
  ImVec2 start;
  ImVec2 current;
};

// What the gesture remembers between frames.
struct TouchGestureState {
  std::optional<std::uint64_t> anchor_device;  // the device whose touches drive the gesture
  std::vector<TrackedTouch> touches;           // every touch down, in the order it went down
  std::optional<float> previous_spread;
  std::optional<ImVec2> previous_centroid;
  bool engaged = false;
};

// A frame's pinch: zoom by `factor` about `anchor`, panned by `pan_delta`.
struct PinchUpdate {
  ImVec2 anchor;
  ImVec2 pan_delta;
  float factor = 1.0f;
};

struct GestureStep {
  bool engaged = false;
  std::optional<PinchUpdate> pinch;
};

// One frame of touch tracking: the frame's touch events, whether any touch is still
// down, the canvas rect (a gesture starts only with two touches of one device that went
// down inside it) and whether the canvas is enabled.
GestureStep track_touch_gesture(TouchGestureState& state, std::span<const ui::TouchInput> events,
                                bool any_down, const ImRect& canvas, bool enabled);

// Runs the gestures on the camera for this frame: a pinch while engaged, else the wheel
// when the canvas is hovered. Returns whether a touch gesture owns the canvas.
bool apply_campus_gestures(const ImRect& canvas, bool hovered, CampusCamera& camera, float fit,
                           ImGuiID touch_id, bool enabled);

}  // namespace kestrane::campus
