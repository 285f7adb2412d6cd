#include "ui/repaint.h"

namespace kestrane::ui {
namespace {
bool requested = false;  // UI thread only
}  // namespace

void request_animation_frame() { requested = true; }

bool take_animation_frame_request() {
  const bool was = requested;
  requested = false;
  return was;
}

}  // namespace kestrane::ui
