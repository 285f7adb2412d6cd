#include "ui/repaint.h"

#include <algorithm>

namespace kestrane::ui {
namespace {
bool requested = false;         // UI thread only
std::optional<int> within_ms;   // UI thread only
}  // namespace

void request_animation_frame() { requested = true; }

void request_repaint_within(int ms) {
  ms = std::max(ms, 0);
  within_ms = within_ms ? std::min(*within_ms, ms) : ms;
}

bool take_animation_frame_request() {
  const bool was = requested || within_ms.has_value();
  requested = false;
  within_ms.reset();
  return was;
}

std::optional<int> take_repaint_request() {
  std::optional<int> ms = within_ms;
  if (requested) ms = ms ? std::min(*ms, kAnimationRepaintMs) : kAnimationRepaintMs;
  requested = false;
  within_ms.reset();
  return ms;
}

}  // namespace kestrane::ui
