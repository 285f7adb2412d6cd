// The camera through which the campus world is seen: a zoom multiplier of the
// scale that fits the world into the canvas, and a pan in screen pixels. A
// world point p is drawn at origin + s × p, with s = fit × zoom.
#pragma once

#include <span>

#include "ui/interact.h"

namespace kestrane::campus {

struct CampusCamera {
  ImVec2 pan{0, 0};     // pixels from the canvas centre to the fitted world's centre
  ImVec2 extent{0, 0};  // the world extent fitted when the camera was made or reset
  float zoom = 1.0f;
  bool operator==(const CampusCamera& o) const {
    return pan.x == o.pan.x && pan.y == o.pan.y && extent.x == o.extent.x &&
           extent.y == o.extent.y && zoom == o.zoom;
  }
};

inline constexpr float kMinZoom = 0.5f;

// max(min((w − 20) / extent.x, (h − 20) / extent.y), 0.05); a NaN term yields
// the other.
float fit_scale(ImVec2 canvas_size, ImVec2 extent);

// canvas centre + pan − s × extent / 2.
ImVec2 camera_origin(const ImRect& canvas, const CampusCamera& camera, float scale);

// The part of the canvas the world is fitted into and zoomed about: the whole canvas,
// unless in the view fitted there (zoom 1, no pan) one of `plates` (world rects) would lie
// under a card of `card` size fixed at the canvas's top-left corner; then the canvas less
// as little of its top as keeps them all clear of it (never more than the card's height).
ImRect fitted_view(const ImRect& canvas, ImVec2 extent, ImVec2 card, std::span<const ImRect> plates);

// The largest zoom a frame allows: min(max(3 / max(F, 0.05), 3), 60) on a
// narrow screen or during a touch gesture, otherwise max(current zoom, 3).
float largest_zoom(float fit, float current_zoom, bool narrow_or_touch);

// Zooms by `factor` about the screen point q with the pan moved by d, the zoom
// kept within 0.5..max(largest, 0.5). Non-finite input, a factor or zoom that
// is not a positive normal number, or a non-finite result leaves the camera
// unchanged.
void zoom_campus_camera(CampusCamera& camera, const ImRect& canvas, ImVec2 q, ImVec2 d,
                        float factor, float largest);

// The zoom factor of a wheel movement (vertical scroll in pixels): exp(0.002 ×
// scroll).
float wheel_zoom_factor(float scroll_pixels);

}  // namespace kestrane::campus
