#include "campus/routes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <tuple>

#include "campus/collaboration.h"

namespace kestrane::campus {
namespace {

constexpr float kAxisTolerance = 0.01f;  // segments this close to level count as level
constexpr float kShortSegment = 0.1f;    // shorter segments carry no overlap
constexpr unsigned kSearchLanes = 65;
constexpr float kGoodEnough = 0.01f;
// × zoom: the shortest gap a route crosses between facing sides (the campus leaves 20
// between neighbouring desks; desks placed by hand may touch or overlap).
constexpr float kBridgeGap = 8.0f;
// × zoom: how far a bridge runs from the desks' sides.
constexpr float kBridgeRise = 8.0f;

bool horizontal(ImVec2 a, ImVec2 b) { return std::fabs(a.y - b.y) < kAxisTolerance; }
// The distance between two points; exact (and quick) along an axis, where hypot(x, 0) is |x|.
float length(ImVec2 a, ImVec2 b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  if (dy == 0) return std::fabs(dx);
  if (dx == 0) return std::fabs(dy);
  return std::hypot(dx, dy);
}

// The contribution of candidate segment a→b against placed segment c→d.
float segment_overlap(ImVec2 a, ImVec2 b, ImVec2 c, ImVec2 d, float spacing) {
  const bool h = horizontal(a, b);
  if (h != horizontal(c, d)) return 0;
  if (length(a, b) < kShortSegment || length(c, d) < kShortSegment) return 0;
  const float gap = h ? a.y - c.y : a.x - c.x;
  const float lo = h ? std::max(std::min(a.x, b.x), std::min(c.x, d.x))
                     : std::max(std::min(a.y, b.y), std::min(c.y, d.y));
  const float hi = h ? std::min(std::max(a.x, b.x), std::max(c.x, d.x))
                     : std::min(std::max(a.y, b.y), std::max(c.y, d.y));
  const float shared = hi - lo;
  if (std::fabs(gap) < spacing && shared > 0) return (spacing - std::fabs(gap)) * shared;
  return 0;
}

// The drawn-link key: a collaborate link is the same drawing in both directions.
using DrawnKey = std::tuple<std::uint64_t, std::optional<store::Specialty>, std::uint64_t,
                            std::optional<store::Specialty>, bool>;
DrawnKey drawn_key(const CanvasLink& l) {
  if (l.kind == store::LinkKind::Handoff) return {l.from_desk, l.from_role, l.to_desk, l.to_role, true};
  // Smaller desk first; on one desk the absent role, then the lower role, first
  // (std::optional orders absent before any value).
  const bool swap = l.from_desk != l.to_desk ? l.to_desk < l.from_desk : l.to_role < l.from_role;
  if (swap) return {l.to_desk, l.to_role, l.from_desk, l.from_role, false};
  return {l.from_desk, l.from_role, l.to_desk, l.to_role, false};
}

}  // namespace

float RouteScale::spacing() const { return std::max(8.0f * drawing, 5.0f) / pixels_per_unit; }

namespace {

// The four points of an elbow route, without allocating (the lane search makes up to 65).
using Elbow = std::array<ImVec2, 4>;
std::optional<Elbow> elbow_points(const ImRect& a, const ImRect& b, unsigned lane, unsigned lane_count,
                                  RouteScale scale) {
  const ImVec2 ca = a.GetCenter(), cb = b.GetCenter();
  const ImVec2 d = cb - ca;
  if (d.x * d.x + d.y * d.y < 0.01f) return std::nullopt;
  const bool apart_x = b.Min.x >= a.Max.x || a.Min.x >= b.Max.x;
  const bool apart_y = a.Max.y <= b.Min.y || b.Max.y <= a.Min.y;
  bool is_horizontal;
  if (apart_x != apart_y) {
    is_horizontal = apart_x;
  } else {
    const float rx = std::fabs(d.x) / std::max(a.GetWidth() + b.GetWidth(), 1.0f);
    const float ry = std::fabs(d.y) / std::max(a.GetHeight() + b.GetHeight(), 1.0f);
    is_horizontal = rx >= ry;
  }
  const float cross = is_horizontal ? std::min(a.GetHeight(), b.GetHeight())
                                    : std::min(a.GetWidth(), b.GetWidth());
  float v = 0;
  if (lane_count >= 2) {
    const float n = static_cast<float>(lane_count - 1);
    const float span = std::min(0.35f * cross, 9.0f * n * scale.lane_unit());
    v = (2.0f * static_cast<float>(std::min(lane, lane_count - 1)) / n - 1.0f) * span;
  }
  // Facing sides closer than this (or passed each other) would leave a route too short to
  // see or point at, down to a dot between touching desks: such a route bridges from
  // centre to centre over the two desks' tops (side by side) or round their right sides
  // (one above the other), farther out for later lanes so that lanes stay apart.
  const float bridge_gap = kBridgeGap * scale.lane_unit();
  const float rise = kBridgeRise * scale.lane_unit() + (v + std::fabs(v)) / 2;
  if (is_horizontal) {
    const float exit_x = d.x >= 0 ? a.Max.x : a.Min.x;
    const float entry_x = d.x >= 0 ? b.Min.x : b.Max.x;
    if ((d.x >= 0 ? entry_x - exit_x : exit_x - entry_x) < bridge_gap) {
      const float top = std::min(a.Min.y, b.Min.y) - rise;
      return Elbow{ImVec2(ca.x + v, a.Min.y), ImVec2(ca.x + v, top), ImVec2(cb.x + v, top), ImVec2(cb.x + v, b.Min.y)};
    }
    const float gap = std::fabs(entry_x - exit_x);
    const float mid_x = (exit_x + entry_x) / 2 + std::clamp(v, -gap / 4, gap / 4);
    return Elbow{ImVec2(exit_x, ca.y + v), ImVec2(mid_x, ca.y + v), ImVec2(mid_x, cb.y + v),
                 ImVec2(entry_x, cb.y + v)};
  }
  const float exit_y = d.y >= 0 ? a.Max.y : a.Min.y;
  const float entry_y = d.y >= 0 ? b.Min.y : b.Max.y;
  if ((d.y >= 0 ? entry_y - exit_y : exit_y - entry_y) < bridge_gap) {
    const float side = std::max(a.Max.x, b.Max.x) + rise;
    return Elbow{ImVec2(a.Max.x, ca.y + v), ImVec2(side, ca.y + v), ImVec2(side, cb.y + v), ImVec2(b.Max.x, cb.y + v)};
  }
  const float gap = std::fabs(entry_y - exit_y);
  const float mid_y = (exit_y + entry_y) / 2 + std::clamp(v, -gap / 4, gap / 4);
  return Elbow{ImVec2(ca.x + v, exit_y), ImVec2(ca.x + v, mid_y), ImVec2(cb.x + v, mid_y),
               ImVec2(cb.x + v, entry_y)};
}

}  // namespace

std::optional<Route> elbow_route(const ImRect& a, const ImRect& b, unsigned lane,
                                 unsigned lane_count, RouteScale scale) {
  auto points = elbow_points(a, b, lane, lane_count, scale);
  if (!points) return std::nullopt;
  return Route(points->begin(), points->end());
}

float route_overlap_length(std::span<const ImVec2> candidate, std::span<const Route> placed,
                           float spacing) {
  float total = 0;
  if (candidate.size() < 2 || placed.empty()) return 0;
  for (std::size_t i = 0; i + 1 < candidate.size(); ++i)
    for (const Route& route : placed)
      for (std::size_t j = 0; j + 1 < route.size(); ++j)
        total += segment_overlap(candidate[i], candidate[i + 1], route[j], route[j + 1], spacing);
  return total;
}

std::int64_t PlacedRoutes::bucket(float coordinate) const {
  return static_cast<std::int64_t>(std::floor(coordinate / spacing_));
}

void PlacedRoutes::add(const Route& route) {
  const auto r = static_cast<std::uint32_t>(routes_.size());
  routes_.push_back(route);
  for (std::size_t j = 0; j + 1 < route.size(); ++j) {
    const ImVec2 c = route[j], d = route[j + 1];
    if (length(c, d) < kShortSegment) continue;  // never contributes
    const bool h = horizontal(c, d);
    Segment s{r, static_cast<std::uint32_t>(j), h ? c.y : c.x, h ? std::min(c.x, d.x) : std::min(c.y, d.y),
              h ? std::max(c.x, d.x) : std::max(c.y, d.y)};
    (h ? horizontal_ : vertical_)[bucket(s.coordinate)].push_back(s);
  }
}

void PlacedRoutes::segment_sum(ImVec2 a, ImVec2 b, std::span<const Segment> segments, bool sorted,
                               float& total) const {
  // Each contribution is computed with the operations of segment_overlap (the placed
  // segment's extent is stored), and they are added in the order route_overlap_length
  // adds them, by placed route and then placed segment: the same sum to the bit.
  const bool h = horizontal(a, b);
  const float at = h ? a.y : a.x;
  const float lo = h ? std::min(a.x, b.x) : std::min(a.y, b.y);
  const float hi = h ? std::max(a.x, b.x) : std::max(a.y, b.y);
  struct Hit {
    std::uint32_t route, index;
    float value;
  };
  thread_local std::vector<Hit> hits;
  hits.clear();
  if (sorted) {
    // A near list is ordered by coordinate: only the window within the spacing counts.
    auto first = std::lower_bound(segments.begin(), segments.end(), at - spacing_,
                                  [](const Segment& s, float v) { return s.coordinate < v; });
    auto last = std::upper_bound(first, segments.end(), at + spacing_,
                                 [](float v, const Segment& s) { return v < s.coordinate; });
    segments = std::span<const Segment>(first, last);
  }
  for (const Segment& s : segments) {
    const float gap = std::fabs(at - s.coordinate);
    if (!(gap < spacing_)) continue;
    const float shared = std::min(hi, s.hi) - std::max(lo, s.lo);
    if (shared > 0) hits.push_back({s.route, s.index, (spacing_ - gap) * shared});
  }
  if (hits.size() > 1)
    std::sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) {
      return std::tie(x.route, x.index) < std::tie(y.route, y.index);
    });
  for (const Hit& hit : hits) total += hit.value;
}

float PlacedRoutes::overlap(std::span<const ImVec2> candidate, float stop_at) const {
  return overlap(candidate, {}, stop_at);
}

float PlacedRoutes::overlap(std::span<const ImVec2> candidate, std::span<const Near> near,
                            float stop_at) const {
  if (candidate.size() < 2 || routes_.empty()) return 0;
  float total = 0;
  thread_local std::vector<Segment> around;
  for (std::size_t i = 0; i + 1 < candidate.size(); ++i) {
    const ImVec2 a = candidate[i], b = candidate[i + 1];
    if (length(a, b) < kShortSegment) continue;
    const bool h = horizontal(a, b);
    if (i < near.size() && near[i].horizontal == h) {
      segment_sum(a, b, near[i].segments, true, total);
    } else {
      // |gap| < spacing reaches at most one bucket to either side.
      const auto& buckets = h ? horizontal_ : vertical_;
      const std::int64_t centre = bucket(h ? a.y : a.x);
      around.clear();
      for (std::int64_t k = centre - 1; k <= centre + 1; ++k)
        if (auto it = buckets.find(k); it != buckets.end())
          around.insert(around.end(), it->second.begin(), it->second.end());
      segment_sum(a, b, around, false, total);
    }
    // Every contribution is positive, so the sum only grows: past the bound it stays past.
    if (total >= stop_at) return total;
  }
  return total;
}

PlacedRoutes::Near PlacedRoutes::near(bool h, float at_lo, float at_hi, float lo, float hi) const {
  Near out;
  out.horizontal = h;
  const auto& buckets = h ? horizontal_ : vertical_;
  for (auto it = buckets.lower_bound(bucket(at_lo) - 1), end = buckets.upper_bound(bucket(at_hi) + 1);
       it != end; ++it)
    for (const Segment& s : it->second)
      if (s.coordinate > at_lo - spacing_ && s.coordinate < at_hi + spacing_ && s.lo < hi && s.hi > lo)
        out.segments.push_back(s);
  std::sort(out.segments.begin(), out.segments.end(),
            [](const Segment& x, const Segment& y) { return x.coordinate < y.coordinate; });
  return out;
}

Route route_with_fewest_overlaps(const ImRect& from, const ImRect& to, Route base,
                                 const PlacedRoutes& placed, RouteScale scale, bool* searched) {
  float best_overlap = placed.overlap(base);
  if (searched) *searched = best_overlap > kGoodEnough;
  if (best_overlap <= kGoodEnough) return base;
  // The lanes in the order they are tried, then the placed segments near any of them,
  // gathered once: each lane is measured against those alone.
  thread_local std::vector<Elbow> lanes;
  lanes.clear();
  for (unsigned i = 0; i < kSearchLanes; ++i) {
    const unsigned lane = i % 2 == 0 ? 32 + i / 2 : 31 - i / 2;
    if (auto candidate = elbow_points(from, to, lane, kSearchLanes, scale)) lanes.push_back(*candidate);
  }
  std::array<PlacedRoutes::Near, 3> near;
  if (!lanes.empty()) {
    for (std::size_t k = 0; k < 3; ++k) {
      const bool h = horizontal(lanes[0][k], lanes[0][k + 1]);
      float at_lo = std::numeric_limits<float>::infinity(), at_hi = -at_lo, lo = at_lo, hi = -at_lo;
      for (const Elbow& r : lanes) {
        const ImVec2 a = r[k], b = r[k + 1];
        at_lo = std::min(at_lo, h ? a.y : a.x);
        at_hi = std::max(at_hi, h ? a.y : a.x);
        lo = std::min({lo, h ? a.x : a.y, h ? b.x : b.y});
        hi = std::max({hi, h ? a.x : a.y, h ? b.x : b.y});
      }
      near[k] = placed.near(h, at_lo, at_hi, lo, hi);
    }
  }
  Route best = std::move(base);
  for (const Elbow& candidate : lanes) {
    const float f = placed.overlap(candidate, near, best_overlap);
    if (f < best_overlap) {
      best.assign(candidate.begin(), candidate.end());
      best_overlap = f;
      if (f <= kGoodEnough) return best;
    }
  }
  return best;
}

std::vector<RoutedLink> route_links(RouteGeometryCache& cache, std::span<const CanvasLink> links,
                                    const std::map<std::uint64_t, ImRect>& desk_rects,
                                    RouteScale scale, RoutePassStats* stats) {
  const bool valid = cache.scale.drawing == scale.drawing &&
                     cache.scale.pixels_per_unit == scale.pixels_per_unit &&
                     std::equal(cache.links.begin(), cache.links.end(), links.begin(), links.end()) &&
                     cache.desk_rects.size() == desk_rects.size() &&
                     std::equal(cache.desk_rects.begin(), cache.desk_rects.end(), desk_rects.begin(),
                                [](const auto& x, const auto& y) {
                                  return x.first == y.first && x.second.Min.x == y.second.Min.x &&
                                         x.second.Min.y == y.second.Min.y &&
                                         x.second.Max.x == y.second.Max.x &&
                                         x.second.Max.y == y.second.Max.y;
                                });
  if (!valid) {
    cache.links.assign(links.begin(), links.end());
    cache.desk_rects = desk_rects;
    cache.scale = scale;
    cache.routes.clear();
  }
  if (stats) stats->recomputed = !valid;

  // Siblings: the links joining the same two desks, in either direction, in list order.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::size_t>> siblings;
  for (std::size_t k = 0; k < links.size(); ++k)
    siblings[std::minmax(links[k].from_desk, links[k].to_desk)].push_back(k);

  std::vector<RoutedLink> out;
  std::set<DrawnKey> drawn;
  // Only a pass that searches needs the placed routes.
  std::optional<PlacedRoutes> placed;
  if (!valid) placed.emplace(scale.spacing());
  for (std::size_t k = 0; k < links.size(); ++k) {
    const CanvasLink& link = links[k];
    if (!drawn.insert(drawn_key(link)).second) continue;
    const auto from = desk_rects.find(link.from_desk);
    const auto to = desk_rects.find(link.to_desk);
    if (from == desk_rects.end() || to == desk_rects.end()) continue;
    const std::vector<std::size_t>& group = siblings[std::minmax(link.from_desk, link.to_desk)];
    const auto position = std::find(group.begin(), group.end(), k) - group.begin();
    auto stored = cache.routes.find(k);
    if (stored == cache.routes.end()) {
      auto base = elbow_route(from->second, to->second, static_cast<unsigned>(position),
                              static_cast<unsigned>(group.size()), scale);
      if (!base) continue;
      if (!placed) placed.emplace(scale.spacing());
      bool searched = false;
      stored = cache.routes
                   .emplace(k, route_with_fewest_overlaps(from->second, to->second, std::move(*base),
                                                          *placed, scale, &searched))
                   .first;
      if (stats && searched) ++stats->searches;
    }
    if (placed) placed->add(stored->second);
    out.push_back({k, &stored->second});
  }
  return out;
}

}  // namespace kestrane::campus
