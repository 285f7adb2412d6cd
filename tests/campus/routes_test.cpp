// Link routes: the elbow shape and lanes, the overlap measure and its bucketed form, the
// lane search, and the route pass with its cache on world rects.
#include "campus/routes.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>

#include "campus/collaboration.h"

namespace kestrane::campus {
namespace {

using S = store::Specialty;

Route points(std::initializer_list<ImVec2> p) { return Route(p); }

bool same(const Route& a, const Route& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](ImVec2 p, ImVec2 q) { return p.x == q.x && p.y == q.y; });
}

void expect_route(const std::optional<Route>& got, const Route& want, const char* what) {
  ASSERT_TRUE(got) << what;
  ASSERT_EQ(got->size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_FLOAT_EQ((*got)[i].x, want[i].x) << what << " point " << i;
    EXPECT_FLOAT_EQ((*got)[i].y, want[i].y) << what << " point " << i;
  }
}

TEST(ElbowRoute, LeavesTheFacingSides) {
  const RouteScale unit = RouteScale::screen(1);
  const ImRect a(ImVec2(0, 0), ImVec2(100, 50));
  // Side by side: horizontal, from a's right edge to b's left edge, the middle halfway.
  expect_route(elbow_route(a, ImRect(ImVec2(200, 100), ImVec2(300, 150)), 0, 1, unit),
               points({{100, 25}, {150, 25}, {150, 125}, {200, 125}}), "right of");
  expect_route(elbow_route(a, ImRect(ImVec2(-300, 10), ImVec2(-200, 60)), 0, 1, unit),
               points({{0, 25}, {-100, 25}, {-100, 35}, {-200, 35}}), "left of");
  // One above the other: vertical.
  expect_route(elbow_route(a, ImRect(ImVec2(20, 200), ImVec2(120, 250)), 0, 1, unit),
               points({{50, 50}, {50, 125}, {70, 125}, {70, 200}}), "below");
  // Diagonal with equal ratios: the tie is horizontal.
  expect_route(elbow_route(ImRect(ImVec2(0, 0), ImVec2(100, 100)), ImRect(ImVec2(200, 200), ImVec2(300, 300)), 0,
                           1, unit),
               points({{100, 50}, {150, 50}, {150, 250}, {200, 250}}), "diagonal tie");
  // Touching counts as separated.
  // (At a corner: separated in both, the tie horizontal, bridged over the tops.)
  expect_route(elbow_route(a, ImRect(ImVec2(100, 50), ImVec2(200, 100)), 0, 1, unit),
               points({{50, 0}, {50, -8}, {150, -8}, {150, 50}}), "touching at a corner");
  EXPECT_FALSE(elbow_route(a, a, 0, 1, unit)) << "same centre";
}

// Desks whose facing sides are closer than 8 × zoom (touching, or overlapping) get a
// bridge over their tops or round their right sides, from centre to centre: a route as
// long as the desks' centres are apart plus twice the rise, never a dot; later lanes
// rise higher.
TEST(ElbowRoute, NeighboursGetABridgeNeverADot) {
  const ImRect a(ImVec2(0, 0), ImVec2(100, 50));
  const RouteScale unit = RouteScale::screen(1);
  expect_route(elbow_route(a, ImRect(ImVec2(100, 0), ImVec2(200, 50)), 0, 1, unit),
               points({{50, 0}, {50, -8}, {150, -8}, {150, 0}}), "touching, side by side");
  expect_route(elbow_route(a, ImRect(ImVec2(105, 10), ImVec2(205, 60)), 0, 1, unit),
               points({{50, 0}, {50, -8}, {155, -8}, {155, 10}}), "5 apart, over the higher top");
  expect_route(elbow_route(a, ImRect(ImVec2(60, 0), ImVec2(160, 50)), 0, 1, unit),
               points({{50, 0}, {50, -8}, {110, -8}, {110, 0}}), "overlapping");
  expect_route(elbow_route(ImRect(ImVec2(105, 0), ImVec2(205, 50)), a, 0, 1, unit),
               points({{155, 0}, {155, -8}, {50, -8}, {50, 0}}), "leftwards");
  expect_route(elbow_route(a, ImRect(ImVec2(0, 54), ImVec2(100, 104)), 0, 1, unit),
               points({{100, 25}, {108, 25}, {108, 79}, {100, 79}}), "one above the other, 4 apart");
  // The rise is 8 × zoom: 16 pixels on screen at zoom 2, 8 units in the world at any zoom.
  expect_route(elbow_route(a, ImRect(ImVec2(100, 0), ImVec2(200, 50)), 0, 1, RouteScale::screen(2)),
               points({{50, 0}, {50, -16}, {150, -16}, {150, 0}}), "zoom 2 on screen");
  expect_route(elbow_route(a, ImRect(ImVec2(100, 0), ImVec2(200, 50)), 0, 1, RouteScale::world(2)),
               points({{50, 0}, {50, -8}, {150, -8}, {150, 0}}), "zoom 2 in the world");
  // 8 apart is far enough for the plain elbow; so are the campus's own 20 between desks.
  expect_route(elbow_route(a, ImRect(ImVec2(108, 0), ImVec2(208, 50)), 0, 1, unit),
               points({{100, 25}, {104, 25}, {104, 25}, {108, 25}}), "8 apart");
  expect_route(elbow_route(a, ImRect(ImVec2(120, 0), ImVec2(220, 50)), 0, 1, RouteScale::world(0.4f)),
               points({{100, 25}, {110, 25}, {110, 25}, {120, 25}}), "20 apart, in the world at zoom 0.4");
  // Two lanes: the legs move sideways and the later lane rises higher, clear of the first.
  const ImRect b(ImVec2(100, 0), ImVec2(200, 50));
  auto low = elbow_route(a, b, 0, 2, unit), high = elbow_route(a, b, 1, 2, unit);
  expect_route(low, points({{41, 0}, {41, -8}, {141, -8}, {141, 0}}), "lane 0 of 2");
  expect_route(high, points({{59, 0}, {59, -17}, {159, -17}, {159, 0}}), "lane 1 of 2");
  EXPECT_EQ(route_overlap_length(*high, std::vector<Route>{*low}, RouteScale::screen(1).spacing()), 0);
}

TEST(ElbowRoute, LanesSpreadSymmetricallyWithinTheSpan) {
  const ImRect a(ImVec2(0, 0), ImVec2(100, 50)), b(ImVec2(300, 0), ImVec2(400, 50));
  // Two lanes at zoom 1: span min(0.35 × 50, 9) = 9.
  auto first = elbow_route(a, b, 0, 2, RouteScale::screen(1));
  auto second = elbow_route(a, b, 1, 2, RouteScale::screen(1));
  EXPECT_FLOAT_EQ((*first)[0].y, 25 - 9);
  EXPECT_FLOAT_EQ((*second)[0].y, 25 + 9);
  // At zoom 10 the rect size bounds it: 0.35 × 50 = 17.5 (the rects 500 apart, so as not
  // to be neighbours at that zoom).
  const ImRect far(ImVec2(600, 0), ImVec2(700, 50));
  EXPECT_FLOAT_EQ((*elbow_route(a, far, 1, 2, RouteScale::screen(10)))[0].y, 25 + 17.5f);
  // A lane past the last is the last.
  EXPECT_FLOAT_EQ((*elbow_route(a, b, 7, 2, RouteScale::screen(1)))[0].y, 25 + 9);
  // The middle segment moves by the offset, held to a quarter of the gap.
  // (340 apart at zoom 10: span min(0.35 × 400, 9 × 10) = 90, held to 340 / 4 = 85.)
  auto tight = elbow_route(ImRect(ImVec2(0, 0), ImVec2(100, 400)), ImRect(ImVec2(440, 0), ImVec2(540, 400)), 0, 2,
                           RouteScale::screen(10));
  EXPECT_FLOAT_EQ((*tight)[1].x, 270 - 85);
}

TEST(RouteOverlapLength, MeasuresParallelRunsOnly) {
  const std::vector<Route> placed{points({{0, 3}, {40, 3}})};
  EXPECT_FLOAT_EQ(route_overlap_length(points({{0, 0}, {40, 0}}), placed, 8), 200);  // (8 − 3) × 40
  EXPECT_FLOAT_EQ(route_overlap_length(points({{40, 0}, {0, 0}}), placed, 8), 200);  // direction
  EXPECT_FLOAT_EQ(route_overlap_length(points({{20, -10}, {20, 10}}), placed, 8), 0);  // crossing
  EXPECT_FLOAT_EQ(route_overlap_length(points({{0, 11}, {40, 11}}), placed, 8), 0);  // gap = spacing
  EXPECT_FLOAT_EQ(route_overlap_length(points({{40, 0}, {80, 0}}), placed, 8), 0);   // ends touch
  EXPECT_FLOAT_EQ(route_overlap_length(points({{5, 0}, {5, 0}}), placed, 8), 0);     // zero length
  EXPECT_FLOAT_EQ(route_overlap_length(points({{5, 0}}), placed, 8), 0);             // one point
  EXPECT_FLOAT_EQ(route_overlap_length(points({{0, 0}, {40, 0}}), {}, 8), 0);        // nothing placed
}

TEST(PlacedRoutes, BucketedMeasureEqualsTheFullMeasureBitForBit) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-300, 300);
  std::uniform_int_distribution<int> lane(0, 40);
  for (float spacing : {5.0f, 8.0f, 13.7f}) {
    std::vector<Route> all;
    PlacedRoutes placed(spacing);
    for (int r = 0; r < 120; ++r) {
      // Elbows on a coarse lattice, so that many segments share lanes.
      const float y0 = lane(rng) * 3.0f, y1 = lane(rng) * 3.0f, x0 = coord(rng), x1 = coord(rng);
      const float mid = (x0 + x1) / 2;
      Route route{{x0, y0}, {mid, y0}, {mid, y1}, {x1, y1}};
      all.push_back(route);
      placed.add(route);
    }
    for (int c = 0; c < 200; ++c) {
      const float y = lane(rng) * 3.0f + (c % 3) * 0.5f, x0 = coord(rng), x1 = coord(rng);
      Route candidate{{x0, y}, {(x0 + x1) / 2, y}, {(x0 + x1) / 2, y + 30}, {x1, y + 30}};
      EXPECT_EQ(placed.overlap(candidate), route_overlap_length(candidate, all, spacing)) << c;
    }
  }
}

TEST(RouteWithFewestOverlaps, TriesTheCentreLaneFirstAndKeepsTies) {
  // Rects 800 high: the lane step of 65 lanes is min(0.35 × 800, 576) / 32 = 8.75, just
  // over the spacing of 8, so a neighbouring lane clears a route completely.
  const ImRect a(ImVec2(0, 0), ImVec2(100, 800)), b(ImVec2(400, 0), ImVec2(500, 800));
  const RouteScale scale = RouteScale::screen(1);
  const Route base = *elbow_route(a, b, 0, 1, scale);
  PlacedRoutes none(scale.spacing());
  bool searched = true;
  EXPECT_TRUE(same(route_with_fewest_overlaps(a, b, base, none, scale, &searched), base));
  EXPECT_FALSE(searched);
  // Over the base route: lane 32 is the base again (a tie keeps the base), 31 clears it.
  PlacedRoutes one(scale.spacing());
  one.add(base);
  EXPECT_TRUE(same(route_with_fewest_overlaps(a, b, base, one, scale, &searched), *elbow_route(a, b, 31, 65, scale)));
  EXPECT_TRUE(searched);
  // With 31 taken as well, 31 only ties the base and 33 is next.
  PlacedRoutes two(scale.spacing());
  two.add(base);
  two.add(*elbow_route(a, b, 31, 65, scale));
  const Route third = route_with_fewest_overlaps(a, b, base, two, scale);
  EXPECT_TRUE(same(third, *elbow_route(a, b, 33, 65, scale)));
  EXPECT_NEAR(third[0].y, 400 + 8.75f, 1e-3);
}

CanvasLink canvas_link(store::AgentId from, std::uint64_t from_desk, store::AgentId to, std::uint64_t to_desk,
                       store::LinkKind kind, std::optional<S> from_role = {}, std::optional<S> to_role = {}) {
  return CanvasLink{"", from, to, kind, from_role, to_role, from_desk, to_desk, true};
}

TEST(RouteLinks, LanesDuplicatesAndMissingDesks) {
  const std::map<std::uint64_t, ImRect> desks{{64, ImRect(ImVec2(0, 0), ImVec2(100, 50))},
                                              {65, ImRect(ImVec2(300, 0), ImVec2(400, 50))}};
  const float s = 0.5f;
  const std::vector<CanvasLink> links{
      canvas_link(1, 64, 2, 65, store::LinkKind::Handoff, S::Planner, S::Reviewer),
      canvas_link(2, 65, 1, 64, store::LinkKind::Handoff, S::Reviewer, S::Planner),
      canvas_link(1, 64, 2, 65, store::LinkKind::Collaborate, S::Builder, S::Writer),
      canvas_link(2, 65, 1, 64, store::LinkKind::Collaborate, S::Writer, S::Builder),  // drawn once
      canvas_link(1, 64, 3, 99, store::LinkKind::Handoff),  // no desk
  };
  RouteGeometryCache cache;
  const auto routed = route_links(cache, links, desks, RouteScale::world(s));
  ASSERT_EQ(routed.size(), 3u);
  EXPECT_EQ(routed[0].link, 0u);
  EXPECT_EQ(routed[1].link, 1u);
  EXPECT_EQ(routed[2].link, 2u);
  // The first keeps its base lane 0 of 4 siblings: on screen −min(0.35 × 25, 9 × 3 × s).
  const float span_screen = std::min(0.35f * 50 * s, 9.0f * 3 * s);
  EXPECT_NEAR(((*routed[0].route)[0].y - 25) * s, -span_screen, 1e-4);
}

TEST(RouteLinks, TwoLinksBetweenTheSameAgentsSitAtPlusMinusTheSpan) {
  const std::map<std::uint64_t, ImRect> desks{{1, ImRect(ImVec2(0, 0), ImVec2(180, 160))},
                                              {2, ImRect(ImVec2(500, 0), ImVec2(680, 160))}};
  const std::vector<CanvasLink> links{canvas_link(1, 1, 2, 2, store::LinkKind::Handoff),
                                      canvas_link(2, 2, 1, 1, store::LinkKind::Handoff)};
  for (float s : {0.3f, 1.0f, 4.0f}) {
    RouteGeometryCache cache;
    const auto routed = route_links(cache, links, desks, RouteScale::world(s));
    ASSERT_EQ(routed.size(), 2u);
    // On screen the lanes sit at ±min(0.35 × the desk height, 9 × scale) from the centre.
    const float expected = std::min(0.35f * 160 * s, 9 * s);
    EXPECT_NEAR(((*routed[0].route)[0].y - 80) * s, -expected, 1e-3) << s;
    EXPECT_NEAR(((*routed[1].route)[0].y - 80) * s, +expected, 1e-3) << s;
  }
}

TEST(RouteLinks, TheCacheHoldsWhileNothingInTheWorldChanges) {
  std::map<std::uint64_t, ImRect> desks{{1, ImRect(ImVec2(0, 0), ImVec2(180, 160))},
                                        {2, ImRect(ImVec2(500, 0), ImVec2(680, 160))},
                                        {3, ImRect(ImVec2(250, 400), ImVec2(430, 560))}};
  const std::vector<CanvasLink> links{canvas_link(1, 1, 2, 2, store::LinkKind::Handoff),
                                      canvas_link(1, 1, 2, 2, store::LinkKind::Handoff, S::Planner),
                                      canvas_link(3, 3, 2, 2, store::LinkKind::Collaborate)};
  RouteGeometryCache cache;
  RoutePassStats stats;
  const auto first = route_links(cache, links, desks, RouteScale::world(0.5f), &stats);
  EXPECT_TRUE(stats.recomputed);
  const Route kept = *first[1].route;
  for (int frame = 0; frame < 5; ++frame) {
    const auto again = route_links(cache, links, desks, RouteScale::world(0.5f), &stats);
    EXPECT_FALSE(stats.recomputed);
    EXPECT_EQ(stats.searches, 0u);
    EXPECT_TRUE(same(*again[1].route, kept));
  }
  // Any zoom, a moved desk or a changed link recomputes.
  route_links(cache, links, desks, RouteScale::world(0.5000001f), &stats);
  EXPECT_TRUE(stats.recomputed);
  desks[3].Translate(ImVec2(1, 0));
  route_links(cache, links, desks, RouteScale::world(0.5000001f), &stats);
  EXPECT_TRUE(stats.recomputed);
  std::vector<CanvasLink> changed = links;
  changed[2].roles_held = false;
  route_links(cache, changed, desks, RouteScale::world(0.5000001f), &stats);
  EXPECT_TRUE(stats.recomputed);
}

TEST(RouteLinks, WorldRoutesChooseTheLanesScreenRoutesWould) {
  // The same desks in world units and on screen at scale s: the same lanes chosen.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> cell(0, 5);
  for (float s : {0.37f, 1.0f, 2.5f}) {
    std::map<std::uint64_t, ImRect> world, screen;
    for (std::uint64_t k = 0; k < 12; ++k) {
      const ImVec2 at(cell(rng) * 220.0f, cell(rng) * 200.0f + static_cast<float>(k));
      world[k] = ImRect(at, at + ImVec2(180, 160));
      screen[k] = ImRect(at * s, (at + ImVec2(180, 160)) * s);
    }
    std::vector<CanvasLink> links;
    for (int i = 0; i < 40; ++i)
      links.push_back(canvas_link(100 + i, i % 12, 200 + i, (i * 5 + 1) % 12, store::LinkKind::Handoff));
    RouteGeometryCache wc, sc;
    const auto w = route_links(wc, links, world, RouteScale::world(s));
    const auto p = route_links(sc, links, screen, RouteScale::screen(s));
    ASSERT_EQ(w.size(), p.size());
    for (std::size_t i = 0; i < w.size(); ++i)
      for (std::size_t j = 0; j < w[i].route->size(); ++j) {
        EXPECT_NEAR((*w[i].route)[j].x * s, (*p[i].route)[j].x, 0.05f) << s << " link " << i;
        EXPECT_NEAR((*w[i].route)[j].y * s, (*p[i].route)[j].y, 0.05f) << s << " link " << i;
      }
  }
}

// The lane search exactly as the measure defines it, against every placed route.
Route reference_choice(const ImRect& from, const ImRect& to, Route base, const std::vector<Route>& placed,
                       RouteScale scale) {
  float e = route_overlap_length(base, placed, scale.spacing());
  if (e <= 0.01f) return base;
  Route best = base;
  for (unsigned i = 0; i < 65; ++i) {
    const unsigned lane = i % 2 == 0 ? 32 + i / 2 : 31 - i / 2;
    auto candidate = elbow_route(from, to, lane, 65, scale);
    if (!candidate) continue;
    const float f = route_overlap_length(*candidate, placed, scale.spacing());
    if (f < e) {
      best = *candidate;
      e = f;
      if (f <= 0.01f) return best;
    }
  }
  return best;
}

TEST(RouteLinks, TheBucketedSearchChoosesWhatTheFullSearchChooses) {
  std::mt19937 rng(5);
  std::map<std::uint64_t, ImRect> desks;
  for (std::uint64_t k = 0; k < 40; ++k) {
    const ImVec2 at(static_cast<float>(k % 8) * 190.0f, static_cast<float>(k / 8) * 176.0f);
    desks[k] = ImRect(at, at + ImVec2(170, 160));
  }
  std::uniform_int_distribution<std::uint64_t> desk(0, 39);
  std::vector<CanvasLink> links;
  for (int i = 0; i < 160; ++i) {
    const std::uint64_t a = desk(rng), b = (a + 1 + desk(rng) % 39) % 40;
    links.push_back(canvas_link(1000 + a, a, 1000 + b, b, i % 3 ? store::LinkKind::Handoff : store::LinkKind::Collaborate,
                                static_cast<S>(i % 8)));
  }
  for (float s : {0.21f, 0.6f, 1.7f}) {
    const RouteScale scale = RouteScale::world(s);
    RouteGeometryCache cache;
    RoutePassStats stats;
    const auto routed = route_links(cache, links, desks, scale, &stats);
    EXPECT_GT(stats.searches, 20u) << s;  // the fixture makes the search work
    // The same pass with the full measure: every route the same to the bit.
    std::vector<Route> placed;
    std::size_t r = 0;
    std::set<std::tuple<std::uint64_t, std::optional<S>, std::uint64_t, std::optional<S>, bool>> drawn;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::size_t>> siblings;
    for (std::size_t k = 0; k < links.size(); ++k)
      siblings[std::minmax(links[k].from_desk, links[k].to_desk)].push_back(k);
    for (std::size_t k = 0; k < links.size(); ++k) {
      const CanvasLink& l = links[k];
      const bool directed = l.kind == store::LinkKind::Handoff;
      const bool swap = !directed && l.to_desk < l.from_desk;
      if (!drawn.insert(swap ? std::tuple(l.to_desk, l.to_role, l.from_desk, l.from_role, false)
                             : std::tuple(l.from_desk, l.from_role, l.to_desk, l.to_role, directed))
               .second)
        continue;
      const auto& group = siblings[std::minmax(l.from_desk, l.to_desk)];
      const unsigned lane = static_cast<unsigned>(std::find(group.begin(), group.end(), k) - group.begin());
      auto base = elbow_route(desks[l.from_desk], desks[l.to_desk], lane, static_cast<unsigned>(group.size()), scale);
      ASSERT_TRUE(base);
      const Route want = reference_choice(desks[l.from_desk], desks[l.to_desk], *base, placed, scale);
      ASSERT_LT(r, routed.size());
      EXPECT_EQ(routed[r].link, k);
      EXPECT_TRUE(same(*routed[r].route, want)) << "scale " << s << " link " << k;
      placed.push_back(want);
      ++r;
    }
    EXPECT_EQ(r, routed.size());
  }
}

}  // namespace
}  // namespace kestrane::campus
