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

ImRect fitted_view(const ImRect& canvas, ImVec2 extent, ImVec2 card, std::span<const ImRect> plates) {
  const ImRect card_rect(canvas.Min, canvas.Min + card);
  const CampusCamera fitted{{0, 0}, extent, 1.0f};
  auto view_below = [&](float inset) { return ImRect(ImVec2(canvas.Min.x, canvas.Min.y + inset), canvas.Max); };
  auto covered = [&](float inset) {
    const ImRect view = view_below(inset);
    const float s = fit_scale(view.GetSize(), extent);
    const ImVec2 origin = camera_origin(view, fitted, s);
    return std::any_of(plates.begin(), plates.end(), [&](const ImRect& p) {
      return ImRect(origin + p.Min * s, origin + p.Max * s).Overlaps(card_rect);
    });
  };
  if (!covered(0.0f)) return canvas;
  // Lowering the view's top shrinks the fitted world towards the view's centre and moves
  // it down, so a plate once clear stays clear: the least inset is found by halving.
  // A canvas too small for that keeps the whole of it.
  float clear = std::max(std::min(card.y, canvas.GetHeight() - 21.0f), 0.0f);
  if (covered(clear)) return canvas;
  float under = 0.0f;
  for (int i = 0; i < 16; ++i) {
    const float mid = (under + clear) * 0.5f;
    (covered(mid) ? under : clear) = mid;
  }
  return view_below(clear);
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
