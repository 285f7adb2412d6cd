/*
 * Turns touch events and the mouse wheel into zoom and pan of the campus camera. Each frame
 * apply_campus_gestures fetches the state stored under the touch id, lets track_touch_gesture
 * update it and compute a step, and writes it back. A step that is engaged claims the canvas and
 * shuts out the wheel, even in frames without a pinch. The tracking itself doesn't touch the
 * camera.
 */
#include "campus/gestures.h"

#include <algorithm>
#include <cmath>

#include "campus/memory.h"
#include "ui/repaint.h"

namespace kestrane::campus {
namespace {

// One wheel notch scrolls this many points, as the zoom rule counts scrolling in points.
constexpr float kWheelPointsPerNotch = 50.0f;
// Displays narrower than this get the same zoom limit flag as a touch gesture in progress.
constexpr float kNarrowScreen = 700.0f;

// All four edges count as inside.
bool inside(const ImRect& r, ImVec2 p) {
  return p.x >= r.Min.x && p.x <= r.Max.x && p.y >= r.Min.y && p.y <= r.Max.y;
}

// The pointers refer into s.touches, so they are valid only until that vector changes.
std::vector<const TrackedTouch*> touches_of(const TouchGestureState& s, std::uint64_t device) {
  std::vector<const TrackedTouch*> out;
  for (const TrackedTouch& t : s.touches)
    if (t.device == device) out.push_back(&t);
  return out;
}

}  // namespace

GestureStep track_touch_gesture(TouchGestureState& state, std::span<const ui::TouchInput> events,
                                bool any_down, const ImRect& canvas, bool enabled) {
  using ui::TouchPhase;
  for (const ui::TouchInput& e : events) {
    auto same = [&](const TrackedTouch& t) { return t.device == e.device && t.touch == e.touch; };
    switch (e.phase) {
      case TouchPhase::Start:
        // A repeated Start is ignored, so the first start point stays the one tested against the
        // canvas.
        if (std::none_of(state.touches.begin(), state.touches.end(), same))
          state.touches.push_back({e.device, e.touch, e.position, e.position});
        break;
      case TouchPhase::Move:
        if (auto it = std::find_if(state.touches.begin(), state.touches.end(), same);
            it != state.touches.end())
          it->current = e.position;
        break;
      case TouchPhase::End:
      case TouchPhase::Cancel:
        std::erase_if(state.touches, same);
        break;
    }
  }

  bool began = false;
  if (!state.anchor_device) {
    for (const TrackedTouch& t : state.touches) {
      const auto group = touches_of(state, t.device);
      // All touches of the device must have started inside, not just two: a third finger that went
      // down outside holds the gesture back.
      if (group.size() >= 2 && std::all_of(group.begin(), group.end(), [&](const TrackedTouch* g) {
            return inside(canvas, g->start);
          })) {
        if (!state.engaged) {
          state.anchor_device = t.device;
          began = true;
        }
        break;
      }
    }
  }

  GestureStep step;
  if (state.anchor_device) {
    const auto group = touches_of(state, *state.anchor_device);
    // With one finger left the gesture stays engaged but forgets its reference, so a finger put
    // back later starts from a fresh spread instead of making the camera jump.
    if (group.size() < 2) {
      state.previous_spread.reset();
      state.previous_centroid.reset();
    } else {
      ImVec2 c(0, 0);
      for (const TrackedTouch* t : group) c += t->current;
      c = c / static_cast<float>(group.size());
      float spread = 0.0f;
      // Spread is the mean distance from the centroid. Touches at x = 100 and 200 give centroid
      // 150 and spread 50; moved to 90 and 230 they give 160 and 70, so the pan is 10 and the
      // factor 1.4.
      for (const TrackedTouch* t : group) {
        const ImVec2 d = t->current - c;
        spread += std::sqrt(d.x * d.x + d.y * d.y);
      }
      spread /= static_cast<float>(group.size());
      // The first frame with two fingers has nothing to compare with and yields no pinch. A
      // previous spread of zero is refused because it is the divisor.
      if (state.previous_spread && state.previous_centroid && *state.previous_spread > 0.0f &&
          std::isfinite(*state.previous_spread) && std::isfinite(spread))
        step.pinch = PinchUpdate{c, c - *state.previous_centroid, spread / *state.previous_spread};
      state.previous_centroid = c;
      state.previous_spread = spread;
    }
  }

  // Clearing the touch list as well means later moves of these fingers are ignored as unknown.
  // Enabling the canvas while they are still down therefore doesn't start a gesture.
  if (began && !enabled) {
    state = TouchGestureState{};
    step.engaged = false;
    step.pinch.reset();
  } else {
    // Once begun, the gesture stays engaged even if the canvas is disabled midway; the caller then
    // holds back the pinch.
    step.engaged = (began && enabled) || state.engaged;
    state.engaged = step.engaged;
  }
  // The frame in which the last finger lifts still reports the gesture.
  if (!any_down) state = TouchGestureState{};
  return step;
}

bool apply_campus_gestures(const ImRect& canvas, bool hovered, CampusCamera& camera, float fit,
                           ImGuiID touch_id, bool enabled) {
  std::optional<TouchGestureState>& stored = MemoryTable<TouchGestureState>::slot(touch_id);
  TouchGestureState state = stored.value_or(TouchGestureState{});
  const GestureStep step =
      track_touch_gesture(state, ui::frame_touches(), ui::any_touch_down(), canvas, enabled);
  stored = std::move(state);
  const ImGuiIO& io = ImGui::GetIO();
  const float largest =
      largest_zoom(fit, camera.zoom, io.DisplaySize.x < kNarrowScreen || step.engaged);
  if (step.engaged) {
    if (step.pinch && enabled) {
      zoom_campus_camera(camera, canvas, step.pinch->anchor, step.pinch->pan_delta,
                         step.pinch->factor, largest);
      ui::request_animation_frame();
    }
    return true;
  }
  if (enabled && hovered && io.MouseWheel != 0.0f) {
    const float factor = wheel_zoom_factor(io.MouseWheel * kWheelPointsPerNotch);
    if (factor != 1.0f) {
      // Without a valid mouse position the zoom is centred on the canvas.
      const ImVec2 q = ImGui::IsMousePosValid() ? io.MousePos : canvas.GetCenter();
      zoom_campus_camera(camera, canvas, q, ImVec2(0, 0), factor, largest);
      ui::request_animation_frame();
    }
  }
  return false;
}

}  // namespace kestrane::campus
