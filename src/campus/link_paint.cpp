/*
 * Paints links between desks into an ImGui draw list, along routes given as lists of points, and
 * supplies their colour and hover text. paint_link lays down a halo, the line and its heads, then
 * moving dots placed by flow_phase and point_along. Nothing is kept between frames: the dots'
 * places follow from the time passed in, and a repaint is requested while they move.
 */
#include "campus/link_paint.h"

#include <algorithm>
#include <cmath>

#include "campus/role_tiles.h"
#include "ui/repaint.h"

namespace kestrane::campus {
namespace {

using ui::Color;

constexpr Color kUnheld = Color::rgb(160, 160, 170);
constexpr Color kCyan = Color::rgb(0, 237, 255);
// Segments no longer than this are too short to give an arrow head a dependable direction.
constexpr float kMinSegment = 0.1f;

// Coinciding points give (1, 0) instead of a division by zero.
ImVec2 unit(ImVec2 from, ImVec2 to) {
  const ImVec2 d = to - from;
  const float n = std::hypot(d.x, d.y);
  return n > 0 ? d / n : ImVec2(1, 0);
}

// The direction into the route's end (or out of its start, `at_start`): along
// the last (first) segment longer than 0.1, else from the source towards the
// destination.
ImVec2 end_direction(std::span<const ImVec2> route, bool at_start, ImVec2 fallback) {
  // The arguments are swapped here so that the result points out of the route: for (0, 0) to (10,
  // 0) the start gives (−1, 0) and the end (1, 0).
  if (at_start) {
    for (std::size_t i = 0; i + 1 < route.size(); ++i)
      if (std::hypot(route[i + 1].x - route[i].x, route[i + 1].y - route[i].y) > kMinSegment)
        return unit(route[i + 1], route[i]);
  } else {
    // Counting down to 2 keeps the unsigned index from wrapping and skips routes of fewer than two
    // points.
    for (std::size_t i = route.size(); i >= 2; --i)
      if (std::hypot(route[i - 1].x - route[i - 2].x, route[i - 1].y - route[i - 2].y) > kMinSegment)
        return unit(route[i - 2], route[i - 1]);
  }
  return at_start ? fallback * -1.0f : fallback;
}

// `dir` must have length 1, as it sets the size too: at s = 1 the head is 9 long and 8 wide, with
// its tip exactly on `tip`.
void filled_head(ImDrawList* dl, ImVec2 tip, ImVec2 dir, float s, ImU32 colour) {
  const ImVec2 base = tip - dir * (9 * s);
  const ImVec2 side(-dir.y * 4 * s, dir.x * 4 * s);
  dl->AddTriangleFilled(tip, base + side, base - side, colour);
}

void open_head(ImDrawList* dl, ImVec2 tip, ImVec2 dir, float s, ImU32 colour) {
  const ImVec2 base = tip - dir * (10 * s);
  const ImVec2 side(-dir.y * 5 * s, dir.x * 5 * s);
  // The stroke stays 2 wide at any scale, unlike the head's size.
  dl->AddLine(tip, base + side, colour, 2.0f);
  dl->AddLine(tip, base - side, colour, 2.0f);
}

}  // namespace

// Roles not held outrank the role's own colour; cyan is for a held link without a source role.
Color link_colour(const CanvasLink& link) {
  if (!link.roles_held) return kUnheld;
  return link.from_role ? role_accent(link.from_role) : kCyan;
}

std::string link_hover_text(const CanvasLink& link, std::string_view from_name,
                            std::string_view to_name, const std::optional<store::LinkRule>& rule) {
  std::string text(from_name);
  text += " / ";
  text += to_name;
  text += '\n';
  text += store::describe_link(link.link());
  if (rule) {
    text += '\n';
    text += store::format_rule_trigger_label(*rule);
  }
  text += '\n';
  text += kLinkClickHint;
  return text;
}

float route_length(std::span<const ImVec2> route) {
  float total = 0;
  for (std::size_t i = 0; i + 1 < route.size(); ++i)
    total += std::hypot(route[i + 1].x - route[i].x, route[i + 1].y - route[i].y);
  return total;
}

// Distances below zero give the start and those past the end give the last point. On (0, 0), (10,
// 0), (10, 20) a distance of 15 uses up 10, then goes 5 / 20 along the second segment to (10, 5).
ImVec2 point_along(std::span<const ImVec2> route, float distance) {
  if (route.empty()) return ImVec2(0, 0);
  float left = std::max(distance, 0.0f);
  for (std::size_t i = 0; i + 1 < route.size(); ++i) {
    const float len = std::hypot(route[i + 1].x - route[i].x, route[i + 1].y - route[i].y);
    // Repeated points would otherwise lead to a division by zero below.
    if (len <= 0) continue;
    if (left <= len) return route[i] + (route[i + 1] - route[i]) * (left / len);
    left -= len;
  }
  return route.back();
}

float flow_phase(std::uint64_t from_desk, double time) {
  // The desk number shifts the start so that links do not pulse in step: desk 13 at time 1.2 gives
  // 2 / 11 + 0.5, about 0.68. The sum stays in double until the whole part is gone, which keeps
  // the motion smooth at large times.
  const double p = static_cast<double>(from_desk % 11) / 11.0 + time / 2.4;
  return static_cast<float>(p - std::floor(p));
}

void paint_link(ImDrawList* dl, std::span<const ImVec2> route, const CanvasLink& link, float s,
                bool emphasised, bool reduced_motion, double time, const ImRect& from_rect,
                const ImRect& to_rect) {
  if (route.empty()) return;
  const Color colour = link_colour(link);
  const int n = static_cast<int>(route.size());
  // The wide, dim halo goes first so that the line lies on top of it.
  dl->AddPolyline(route.data(), n, ui::to_imgui(ui::scale_color(colour, emphasised ? 0.35f : 0.1f)), 0,
                  std::max(5 * s, 3.0f));
  const Color line = ui::scale_color(colour, emphasised ? 1.0f : 0.8f);
  const ImU32 line_u = ui::to_imgui(line);
  dl->AddPolyline(route.data(), n, line_u, 0, emphasised ? std::max(3 * s, 1.0f) : std::max(1.5f * s, 1.0f));
  const ImVec2 fallback = unit(from_rect.GetCenter(), to_rect.GetCenter());
  filled_head(dl, route.back(), end_direction(route, false, fallback), s, line_u);
  const bool collaborate = link.kind == store::LinkKind::Collaborate;
  if (collaborate) filled_head(dl, route.front(), end_direction(route, true, fallback), s, line_u);
  // Leaving here also skips the repaint request, so a link without dots does not keep the frames
  // running.
  if (reduced_motion || !link.roles_held) return;
  const float length = route_length(route);
  const float phase = flow_phase(link.from_desk, time);
  // The alpha of 36 out of 255 is about 0.14, the same factor as on the colour channels.
  const Color glow = Color::stored(static_cast<std::uint8_t>(std::lround(colour.r() * 0.14f)),
                                   static_cast<std::uint8_t>(std::lround(colour.g() * 0.14f)),
                                   static_cast<std::uint8_t>(std::lround(colour.b() * 0.14f)), 36);
  auto dot = [&](float at) {
    const ImVec2 p = point_along(route, at);
    dl->AddCircleFilled(p, std::max(5 * s, 3.0f), ui::to_imgui(glow), 12);
    const float half = std::max(3 * s, 2.0f) * 0.5f;
    dl->AddRectFilled(p - ImVec2(half, half), p + ImVec2(half, half), line_u);
  };
  dot(phase * length);
  // The second dot runs the other way; the two meet halfway when the phase is 0.5.
  if (collaborate) dot((1 - phase) * length);
  ui::request_repaint_within(33);
}

void paint_destination_candidate(ImDrawList* dl, const ImRect& desk, float s, bool hovered) {
  ImRect r = desk;
  r.Expand(4 * s);
  dl->AddRect(r.Min, r.Max, ui::to_imgui(ui::scale_color(kCyan, hovered ? 0.9f : 0.4f)), 0, 0,
              hovered ? 2.5f : 1.0f);
}

void paint_route_preview(ImDrawList* dl, std::span<const ImVec2> route, float s, bool undirected) {
  // Also ensures that front() and back() below have points to return.
  if (route.size() < 2) return;
  dl->AddPolyline(route.data(), static_cast<int>(route.size()), ui::to_imgui(Color::stored(0, 19, 20, 20)),
                  0, 8 * s);
  const ImU32 dash = ui::to_imgui(Color::stored(0, 142, 153, 153));
  // The minimum keeps the dash loop advancing when the scale is close to zero; at s = 1 a dash is
  // 7 long with a gap of 5.
  const float period = std::max(12 * s, 0.5f), on = 7 * s;
  for (std::size_t i = 0; i + 1 < route.size(); ++i) {
    const ImVec2 a = route[i], b = route[i + 1];
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    if (len <= 0) continue;
    const ImVec2 d = (b - a) / len;
    // The pattern starts afresh at each corner and the last dash is cut at the segment's end: a
    // length of 15 gives dashes 0 to 7 and 12 to 15.
    for (float t = 0; t < len; t += period)
      dl->AddLine(a + d * t, a + d * std::min(t + on, len), dash, 2 * s);
  }
  const ImU32 head = ui::to_imgui(kCyan);
  const ImVec2 fallback = unit(route.front(), route.back());
  open_head(dl, route.back(), end_direction(route, false, fallback), s, head);
  if (undirected) open_head(dl, route.front(), end_direction(route, true, fallback), s, head);
}

}  // namespace kestrane::campus
