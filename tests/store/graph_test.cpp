#include "store/graph.h"

#include <gtest/gtest.h>

namespace kestrane::store {
namespace {

Link link(AgentId from, std::optional<Specialty> from_role, AgentId to,
          std::optional<Specialty> to_role, LinkKind kind, std::string label = "") {
  return Link{from, to, std::move(label), kind, from_role, to_role};
}

TEST(DescribeLink, Captions) {
  using S = Specialty;
  struct Case {
    Link link;
    std::string_view caption;
  } cases[] = {
      {link(1, S::Builder, 2, S::Reviewer, LinkKind::Handoff), "Builder \u2192 Reviewer"},
      {link(1, std::nullopt, 2, S::Planner, LinkKind::Collaborate, "sync"),
       "Any role \u2194 Planner \u00B7 sync"},
      {link(1, S::Advisor, 2, std::nullopt, LinkKind::Collaborate, "  spaced"),
       "Advisor \u2194 Any role \u00B7   spaced"},
      {link(1, S::Orchestrator, 2, S::Watcher, LinkKind::Handoff), "Orchestrator \u2192 Watcher"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_link(c.link), c.caption);
}

TEST(LinkEndpointKey, CollaborateKeyEqualsItsReverse) {
  using S = Specialty;
  const Link a = link(9, S::Builder, 4, S::Reviewer, LinkKind::Collaborate, "x");
  const Link b = link(4, S::Reviewer, 9, S::Builder, LinkKind::Collaborate, "y");
  EXPECT_EQ(link_endpoint_key(a), link_endpoint_key(b));
  EXPECT_EQ(link_endpoint_key(a), (LinkEndpointKey{4, S::Reviewer, 9, S::Builder, false}));

  const Link ha = link(9, S::Builder, 4, S::Reviewer, LinkKind::Handoff);
  const Link hb = link(4, S::Reviewer, 9, S::Builder, LinkKind::Handoff);
  EXPECT_NE(link_endpoint_key(ha), link_endpoint_key(hb));
  EXPECT_EQ(link_endpoint_key(ha), (LinkEndpointKey{9, S::Builder, 4, S::Reviewer, true}));
  EXPECT_NE(link_endpoint_key(a), link_endpoint_key(ha));
}

TEST(LinkEndpointKey, SameAgentOrdersByRole) {
  using S = Specialty;
  const LinkEndpointKey expected{5, std::nullopt, 5, S::Writer, false};
  EXPECT_EQ(link_endpoint_key(link(5, std::nullopt, 5, S::Writer, LinkKind::Collaborate)), expected);
  EXPECT_EQ(link_endpoint_key(link(5, S::Writer, 5, std::nullopt, LinkKind::Collaborate)), expected);
  EXPECT_EQ(link_endpoint_key(link(5, S::Reviewer, 5, S::Planner, LinkKind::Collaborate)),
            (LinkEndpointKey{5, S::Planner, 5, S::Reviewer, false}));
}

TEST(LinkRouteExists, CollaborateMatchesReverseHandoffDoesNot) {
  using S = Specialty;
  const std::vector<Link> links{link(9, S::Builder, 4, S::Reviewer, LinkKind::Collaborate, "l")};
  EXPECT_TRUE(link_route_exists(links, link(4, S::Reviewer, 9, S::Builder, LinkKind::Collaborate)));
  EXPECT_FALSE(link_route_exists(links, link(4, S::Reviewer, 9, S::Builder, LinkKind::Handoff)));
  EXPECT_FALSE(link_route_exists(links, link(9, S::Builder, 4, S::Reviewer, LinkKind::Handoff)));
  EXPECT_FALSE(link_route_exists(links, link(4, S::Reviewer, 9, S::Writer, LinkKind::Collaborate)));

  const std::vector<Link> handoffs{link(9, S::Builder, 4, S::Reviewer, LinkKind::Handoff)};
  EXPECT_TRUE(link_route_exists(handoffs, link(9, S::Builder, 4, S::Reviewer, LinkKind::Handoff, "z")));
  EXPECT_FALSE(link_route_exists(handoffs, link(4, S::Reviewer, 9, S::Builder, LinkKind::Handoff)));
  EXPECT_FALSE(link_route_exists({}, handoffs[0]));
}

}  // namespace
}  // namespace kestrane::store
