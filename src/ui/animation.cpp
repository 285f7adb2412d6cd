/*
 * Fades a boolean between 0 and 1 by keeping its last shown value and time in ImGui's state
 * storage and moving it on by the time passed at each call.
 */
#include "ui/animation.h"

#include <algorithm>

#include "imgui_internal.h"
#include "ui/repaint.h"

namespace kestrane::ui {
namespace {
bool enabled = true;  // UI thread only
}  // namespace

bool animations_enabled() { return enabled; }
void set_animations_enabled(bool on) { enabled = on; }

// From 0.25 towards true, 0.05 s of a 0.2 s fade gives 0.5. The clamp ends exactly on 0 or 1,
// which lets animate_bool compare with != to stop asking for frames.
float animated_bool_value(float from, bool target, float elapsed, float seconds) {
  const float to = target ? 1.0f : 0.0f;
  if (seconds <= 0.0f) return to;
  const float step = std::max(elapsed, 0.0f) / seconds;
  return from < to ? std::min(to, from + step) : std::max(to, from - step);
}

float animate_bool(ImGuiID id, bool value, float seconds) {
  const float target = value ? 1.0f : 0.0f;
  if (!enabled) return target;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID k_value = ImHashStr("anim-value", 0, id);
  const ImGuiID k_time = ImHashStr("anim-time", 0, id);
  const float now = static_cast<float>(ImGui::GetTime());
  const float stored = storage->GetFloat(k_value, -1.0f);
  // Stored values lie in 0..1, so the default of -1 marks an id not seen before.
  if (stored < 0.0f) {
    storage->SetFloat(k_value, target);
    storage->SetFloat(k_time, now);
    return target;
  }
  const float shown = animated_bool_value(stored, value, now - storage->GetFloat(k_time, now), seconds);
  storage->SetFloat(k_value, shown);
  storage->SetFloat(k_time, now);
  if (shown != target) request_animation_frame();
  return shown;
}

}  // namespace kestrane::ui
