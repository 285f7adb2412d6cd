#include "campus/camera.h"

#include <algorithm>
#include <cmath>

namespace kestrane::campus {
namespace {

bool finite(ImVec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

}  // namespace

float fit_scale(ImVec2 canvas_size, ImVec2 extent) {
  const float a = (canvas_size.x - 20.0f) / extent.x;
  const float b = (canvas_size.y - 20.0f) / extent.y;
  // std::fmin and std::fmax take the other term when one is NaN.
  return std::fmax(std::fmin(a, b), 0.05f);
}

ImVec2 camera_origin(const ImRect& canvas, const CampusCamera& camera, float scale) {
  return canvas.GetCenter() + camera.pan - camera.extent * (scale * 0.5f);
}

float largest_zoom(float fit, float current_zoom, bool narrow_or_touch) {
  if (narrow_or_touch) return std::min(std::max(3.0f / std::max(fit, 0.05f), 3.0f), 60.0f);
  return std::max(current_zoom, 3.0f);
}

void zoom_campus_camera(CampusCamera& camera, const ImRect& canvas, ImVec2 q, ImVec2 d,
                        float factor, float largest) {
  if (!finite(q) || !finite(d)) return;
  if (!std::isnormal(factor) || factor < 0.0f) return;
  if (!std::isnormal(camera.zoom) || camera.zoom < 0.0f) return;
  const float top = std::max(largest, kMinZoom);
  const float zoom = std::min(top, std::max(kMinZoom, factor * camera.zoom));
  const ImVec2 c = canvas.GetCenter();
  const ImVec2 pan = (q - c) - (q - d - c - camera.pan) * (zoom / camera.zoom);
  if (!finite(pan) || !std::isfinite(zoom)) return;
  camera.zoom = zoom;
  camera.pan = pan;
}

float wheel_zoom_factor(float scroll_pixels) { return std::exp(0.002f * scroll_pixels); }

}  // namespace kestrane::campus
