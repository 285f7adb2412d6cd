// The routes of workflow links on the campus: one elbow of four points per
// link from its source desk to its destination desk, moved sideways onto one
// of several parallel lanes so that links between the same two agents, and
// links that would run on top of each other, stay apart.
//
// Routes are computed on the desks' world rects, not on the screen: a pan moves
// nothing in the world, so every route is reused while the camera pans, and
// only a zoom or a change of a desk, a room or a link recomputes them. The
// lane spacing and span are screen measures (they follow the drawing scale);
// `RouteScale` converts them into the units of the rects handed in, so the
// lanes chosen are the same as if the routes were computed on screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "ui/interact.h"

namespace kestrane::campus {

struct CanvasLink;

using Route = std::vector<ImVec2>;

// The drawing scale (screen pixels per world unit at the current zoom) and how
// many screen pixels one unit of the rects is: 1 for screen rects, the drawing
// scale for world rects.
struct RouteScale {
  float drawing = 1.0f;
  float pixels_per_unit = 1.0f;

  static RouteScale screen(float drawing) { return {drawing, 1.0f}; }
  static RouteScale world(float drawing) { return {drawing, drawing}; }
  // 9 × scale of the lane span, in rect units.
  float lane_unit() const { return drawing / pixels_per_unit; }
  // max(8 × scale, 5) screen pixels: segments closer than this overlap.
  float spacing() const;
};

// The route of `lane` out of `lane_count` from `from` to `to`: horizontal or
// vertical by how the rects are separated, leaving and entering the facing
// sides; when those are less than 8 × zoom apart (desks that touch), a
// bridge 8 × zoom over both rects' tops or round their right sides instead, from
// centre to centre, so that the route stays long enough to see and point at.
// None when the two centres coincide.
std::optional<Route> elbow_route(const ImRect& from, const ImRect& to, unsigned lane,
                                 unsigned lane_count, RouteScale scale);

// The weighted length along which the candidate runs parallel to the placed
// routes closer than `spacing`: Σ (spacing − |gap|) × shared length.
float route_overlap_length(std::span<const ImVec2> candidate, std::span<const Route> placed,
                           float spacing);

// The placed routes with their axis-parallel segments bucketed by lane, so that
// a candidate is measured only against the segments close enough to count. The
// measure equals route_overlap_length's bit for bit: the contributions are
// added in the same order, and every segment left out would add exactly 0.
class PlacedRoutes {
 public:
  explicit PlacedRoutes(float spacing) : spacing_(spacing) {}
  void add(const Route& route);
  // The measure of `candidate`; once the sum reaches `stop_at` it may stop there and
  // return a value at least `stop_at` (the sum never falls as contributions are added).
  float overlap(std::span<const ImVec2> candidate,
                float stop_at = std::numeric_limits<float>::infinity()) const;
  std::span<const Route> routes() const { return routes_; }

  struct Segment {
    std::uint32_t route = 0, index = 0;  // which placed route and which of its segments
    float coordinate = 0;                // y of a horizontal segment, x of a vertical one
    float lo = 0, hi = 0;                // its extent along the other axis
  };
  // The placed segments of one orientation that may overlap a candidate segment lying
  // at a coordinate within [at_lo, at_hi] and extending within [lo, hi], ordered by
  // coordinate. A lane search gathers them once for all its lanes.
  struct Near {
    bool horizontal = true;
    std::vector<Segment> segments;
  };
  Near near(bool horizontal, float at_lo, float at_hi, float lo, float hi) const;
  // The measure with each candidate segment i checked only against near[i] when that
  // list has the segment's orientation (else against every placed segment).
  float overlap(std::span<const ImVec2> candidate, std::span<const Near> near, float stop_at) const;

 private:
  std::int64_t bucket(float coordinate) const;
  // Adds the contributions of candidate segment a→b against `segments` to `total`, in
  // measure order; `sorted`: the segments are ordered by coordinate (a near list).
  void segment_sum(ImVec2 a, ImVec2 b, std::span<const Segment> segments, bool sorted, float& total) const;
  float spacing_;
  std::vector<Route> routes_;
  std::map<std::int64_t, std::vector<Segment>> horizontal_, vertical_;
};

// The route of least overlap: the base route when it overlaps at most 0.01,
// else the first of the 65 lanes tried from the centre outwards (32, 31, 33,
// …, 0, 64) that overlaps strictly less than everything before it, stopping at
// the first at most 0.01.
// `searched`, when given, tells whether the lanes had to be tried.
Route route_with_fewest_overlaps(const ImRect& from, const ImRect& to, Route base,
                                 const PlacedRoutes& placed, RouteScale scale,
                                 bool* searched = nullptr);

// What the routes of one frame were computed for, and the routes chosen, by
// position in the link list. Kept by the canvas between frames.
struct RouteGeometryCache {
  std::vector<CanvasLink> links;
  std::map<std::uint64_t, ImRect> desk_rects;
  RouteScale scale{0, 0};
  std::map<std::size_t, Route> routes;
};

struct RoutedLink {
  std::size_t link = 0;  // position in the link list
  const Route* route = nullptr;  // in the cache, in rect units
};

// Counts of one route pass, for tests and benchmarks.
struct RoutePassStats {
  bool recomputed = false;    // the cache was started afresh
  std::size_t searches = 0;   // lane searches run (base routes that overlapped)
};

// The route pass of a frame: for every link in order, skipping a link whose
// drawn-link key repeats (a collaborate link listed both ways with the same
// roles) or whose desk has no rect; its lane among the links joining the same
// two desks; its route from the cache, or chosen against the routes placed
// before it. The cache is reused only when links, rects and scale are all
// exactly the same as when it was filled.
std::vector<RoutedLink> route_links(RouteGeometryCache& cache, std::span<const CanvasLink> links,
                                    const std::map<std::uint64_t, ImRect>& desk_rects,
                                    RouteScale scale, RoutePassStats* stats = nullptr);

}  // namespace kestrane::campus
