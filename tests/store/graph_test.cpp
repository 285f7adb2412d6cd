/*
 * Checks the functions that describe, edit and validate a collaboration graph. The tests build
 * small graphs with the link and roles helpers and compare refusals with the texts in graph_text.
 * Two kinds of equality run through them: a route is known by its agents, roles and kind without
 * the label, while a rule belongs to a link only if the whole link is equal, label included. An
 * edit that is refused must leave the graph as it was, which the tests check against a copy taken
 * before.
 */
#include "store/graph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/golden.h"

namespace kestrane::store {
namespace {

// Puts each role next to its agent, unlike Link itself, which lists both agents, the label and the
// kind before the two roles.
Link link(AgentId from, std::optional<Specialty> from_role, AgentId to,
          std::optional<Specialty> to_role, LinkKind kind, std::string label = "") {
  return Link{from, to, std::move(label), kind, from_role, to_role};
}

TEST(DescribeLink, Captions) {
  using S = Specialty;
  // The arrow shows the kind, one-way for a handoff and two-way for collaborate, and an unset role
  // reads "Any role". The label follows a middle dot, and the dot is left out when the label is
  // empty. Labels are not trimmed: "  spaced" keeps its two spaces after the separator's own one.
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
  // The two links describe one route from opposite ends. The key puts the lower agent first and
  // moves its role along with it, so 9 Builder to 4 Reviewer becomes 4 Reviewer, 9 Builder. The
  // labels x and y differ on purpose and must not count.
  const Link a = link(9, S::Builder, 4, S::Reviewer, LinkKind::Collaborate, "x");
  const Link b = link(4, S::Reviewer, 9, S::Builder, LinkKind::Collaborate, "y");
  EXPECT_EQ(link_endpoint_key(a), link_endpoint_key(b));
  EXPECT_EQ(link_endpoint_key(a), (LinkEndpointKey{4, S::Reviewer, 9, S::Builder, false}));

  // A handoff has a direction, so its key keeps the ends as given and the reverse is another
  // route.
  const Link ha = link(9, S::Builder, 4, S::Reviewer, LinkKind::Handoff);
  const Link hb = link(4, S::Reviewer, 9, S::Builder, LinkKind::Handoff);
  EXPECT_NE(link_endpoint_key(ha), link_endpoint_key(hb));
  EXPECT_EQ(link_endpoint_key(ha), (LinkEndpointKey{9, S::Builder, 4, S::Reviewer, true}));
  // The kind is part of the key, so a collaborate route and a handoff between the same ends can
  // exist side by side.
  EXPECT_NE(link_endpoint_key(a), link_endpoint_key(ha));
}

TEST(LinkEndpointKey, SameAgentOrdersByRole) {
  using S = Specialty;
  // When both ends are the same agent, the roles decide the order. An unset optional compares less
  // than any value, so it comes first, and Planner comes before Reviewer.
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
  // One changed role, Writer for Builder, is enough to make a different route.
  EXPECT_FALSE(link_route_exists(links, link(4, S::Reviewer, 9, S::Writer, LinkKind::Collaborate)));

  const std::vector<Link> handoffs{link(9, S::Builder, 4, S::Reviewer, LinkKind::Handoff)};
  // The label z differs from the stored empty one and is ignored.
  EXPECT_TRUE(link_route_exists(handoffs, link(9, S::Builder, 4, S::Reviewer, LinkKind::Handoff, "z")));
  EXPECT_FALSE(link_route_exists(handoffs, link(4, S::Reviewer, 9, S::Builder, LinkKind::Handoff)));
  EXPECT_FALSE(link_route_exists({}, handoffs[0]));
}

using S = Specialty;
using K = LinkKind;

// An agent given with an empty set still gets an entry, which set_agent_specialties would remove
// instead. Tests use this for an agent that is listed but holds no role.
Graph roles(std::initializer_list<std::pair<AgentId, SpecialtySet>> entries) {
  Graph g;
  for (const auto& [agent, set] : entries) g.specialties[agent] = set;
  return g;
}

TEST(AddCollaborationRoute, ChecksInTheirOrder) {
  Graph full = roles({{1, {S::Builder}}, {2, {S::Reviewer}}});
  // Fills the graph exactly to its limit. The filler agents start at 100 and 5000, so no filler
  // link touches agents 1 and 2 or repeats another route.
  for (AgentId i = 0; i < kMaxLinks; ++i) full.links.push_back(link(100 + i, {}, 5000 + i, {}, K::Handoff));
  const Graph two = roles({{1, {S::Builder}}, {2, {S::Reviewer}}});
  Graph taken = two;
  taken.links.push_back(link(1, S::Builder, 2, S::Reviewer, K::Collaborate, "old"));
  // One byte over the limit; the last case shows that 100 bytes are accepted.
  const std::string long_label(101, 'x');
  // The order pinned by the table is membership, link limit, same agent, label, held roles,
  // existing route. Cases hold pointers to the graphs above, which must therefore outlive the
  // table.
  struct Case {
    const char* name;
    const Graph* graph;
    Link link;
    bool from_in, to_in;
    std::string_view error;  // empty: added
  } cases[] = {
      // Each case also breaks every later check, so only the order explains the text.
      {"outsider first", &full, link(1, S::Planner, 1, S::Planner, K::Handoff, long_label), true,
       false, graph_text::kBothAgents},
      {"link limit", &full, link(1, S::Planner, 1, S::Planner, K::Handoff, long_label), true, true,
       graph_text::kLinkLimit},
      {"same agent", &two, link(1, S::Planner, 1, S::Planner, K::Handoff, long_label), true, true,
       graph_text::kSameAgent},
      {"label of 101 bytes", &two, link(1, S::Planner, 2, S::Planner, K::Handoff, long_label), true,
       true, graph_text::kLabel},
      {"tab in label", &two, link(1, S::Builder, 2, S::Reviewer, K::Handoff, "a\tb"), true, true,
       graph_text::kLabel},
      {"C1 control in label", &two, link(1, S::Builder, 2, S::Reviewer, K::Handoff, "a\u0085b"),
       true, true, graph_text::kLabel},
      {"role not held", &taken, link(2, S::Planner, 1, S::Builder, K::Collaborate), true, true,
       graph_text::kRoleNotHeld},
      {"collaborate reverse is the same route", &taken,
       link(2, S::Reviewer, 1, S::Builder, K::Collaborate, "new name"), true, true,
       graph_text::kRouteExists},
      {"handoff beside a collaborate route", &taken, link(1, S::Builder, 2, S::Reviewer, K::Handoff),
       true, true, ""},
      {"label of 100 bytes and any role", &two,
       link(1, std::nullopt, 2, std::nullopt, K::Collaborate, std::string(100, 'y')), true, true, ""},
  };
  for (const Case& c : cases) {
    // Several cases share one graph, so each works on its own copy.
    Graph g = *c.graph;
    const Graph before = g;
    const auto added = add_collaboration_route(g, c.link, c.from_in, c.to_in);
    if (c.error.empty()) {
      ASSERT_TRUE(added) << c.name << ": " << added.error();
      // An accepted link goes to the end of the list unchanged, so existing positions in g.links
      // do not move.
      EXPECT_EQ(g.links.back(), c.link) << c.name;
      EXPECT_EQ(g.links.size(), before.links.size() + 1) << c.name;
    } else {
      ASSERT_FALSE(added) << c.name;
      EXPECT_EQ(added.error(), c.error) << c.name;
      // The whole graph is compared, so a refusal may not leave even a partial change behind.
      EXPECT_EQ(g, before) << c.name;
    }
  }
}

TEST(RemoveCollaborationRoute, MatchesRouteIdentityAndTakesExactlyItsRules) {
  Graph g = roles({{1, {S::Builder}}, {2, {S::Reviewer}}});
  const Link collab = link(1, S::Builder, 2, S::Reviewer, K::Collaborate, "pair");
  const Link handoff = link(1, S::Builder, 2, S::Reviewer, K::Handoff, "review");
  g.links = {collab, handoff};
  const LinkRule handoff_rule{handoff, "t", RuleTrigger::Approved, 3};
  // Same route as the rule above, but with another label in its link. Removing the handoff must
  // take handoff_rule and leave this one.
  LinkRule relabelled = handoff_rule;
  relabelled.link.label = "other";  // not exactly the link: stays
  g.rules = {handoff_rule, relabelled};

  // The collaborate route asked for from the other end, roles swapped.
  Graph a = g;
  // The request gives from, to, kind and the two roles, but no label. Agent 2 as Reviewer with
  // agent 1 as Builder has the same key as the stored link, so it is found.
  auto removed = remove_collaboration_route(a, {2, 1, K::Collaborate, S::Reviewer, S::Builder});
  ASSERT_TRUE(removed) << removed.error();
  // The caller gets the link as it was stored, with its own direction and label, not as it was
  // asked for.
  EXPECT_EQ(*removed, collab);
  EXPECT_EQ(a.links, std::vector<Link>{handoff});
  // Both rules belong to the handoff, so removing the collaborate route between the same agents
  // touches neither.
  EXPECT_EQ(a.rules.size(), 2u);

  // A handoff asked for backwards is another route.
  Graph b = g;
  auto reversed = remove_collaboration_route(b, {2, 1, K::Handoff, S::Reviewer, S::Builder});
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error(), graph_text::kRouteNotFound);
  EXPECT_EQ(b, g);

  // Goes on with b, which the refusal just before left equal to g.
  auto forward = remove_collaboration_route(b, {1, 2, K::Handoff, S::Builder, S::Reviewer});
  ASSERT_TRUE(forward);
  EXPECT_EQ(b.links, std::vector<Link>{collab});
  EXPECT_EQ(b.rules, std::vector<LinkRule>{relabelled});
}

TEST(RemoveCollaborationRoute, AStoredDuplicateIsAmbiguous) {
  // Loading does not check the graph, so an old file may hold one route twice.
  Graph g;
  // Without roles, 1 to 2 and 2 to 1 give the same collaborate key. Two links match the request,
  // so neither is chosen and both stay.
  g.links = {link(1, {}, 2, {}, K::Collaborate), link(2, {}, 1, {}, K::Collaborate)};
  const Graph before = g;
  auto removed = remove_collaboration_route(g, {1, 2, K::Collaborate, {}, {}});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), graph_text::kRouteAmbiguous);
  EXPECT_EQ(g, before);
}

TEST(SetAgentSpecialties, LimitCountsEntriesNotChanges) {
  Graph g;
  // Agents 1 up to the limit each hold one entry, so the graph is full while 7 and 8 are already
  // in it and 9999 is new.
  for (AgentId a = 1; a <= kMaxSpecialtyEntries; ++a) g.specialties[a] = {S::Writer};
  const Graph full = g;
  auto refused = set_agent_specialties(g, 9999, {S::Planner}, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), graph_text::kSpecialtyLimit);
  EXPECT_EQ(g, full);
  // Replacing the roles of a listed agent adds no entry, so it works in a full graph.
  ASSERT_TRUE(set_agent_specialties(g, 7, {S::Planner, S::Builder}, true));
  EXPECT_EQ(g.specialties[7], (SpecialtySet{S::Planner, S::Builder}));
  // An empty set removes the entry instead of storing it empty; that is what makes room for agent
  // 9999 below.
  ASSERT_TRUE(set_agent_specialties(g, 8, {}, true));
  EXPECT_FALSE(g.specialties.contains(8));
  ASSERT_TRUE(set_agent_specialties(g, 9999, {S::Planner}, true));  // a place was freed
  // Membership is required even for a call that would only clear roles.
  auto outsider = set_agent_specialties(g, 10000, {}, false);
  ASSERT_FALSE(outsider);
  EXPECT_EQ(outsider.error(), graph_text::kAgentNotInWorkspace);
}

TEST(SetAgentPlacement, TargetThenLimit) {
  Graph g;
  for (AgentId a = 1; a <= kMaxPlacements; ++a) g.positions[a] = Placement{4, 1, 1};
  // Agent 1 already has a placement, so the limit does not concern it and only the false target
  // flag can cause this refusal.
  auto wrong_room = set_agent_placement(g, 1, Placement{4, 2, 2}, false);
  ASSERT_FALSE(wrong_room);
  EXPECT_EQ(wrong_room.error(), graph_text::kPlacementTarget);
  // Agent 600 has to be a new entry for this check to work, so kMaxPlacements must stay below 600.
  auto limit = set_agent_placement(g, 600, Placement{4, 2, 2}, true);
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error(), graph_text::kPlacementLimit);
  // Moving an agent that is already placed works at the limit.
  ASSERT_TRUE(set_agent_placement(g, 1, Placement{5, 7, 8}, true));
  EXPECT_EQ(g.positions[1], (Placement{5, 7, 8}));
}

TEST(LinkRules, DefaultsByRolesAndTriggerLabels) {
  // The destination is looked at first: a link to a Reviewer starts on WorkReady whatever its
  // source, so Reviewer to Reviewer does too. Otherwise a Reviewer as source gives
  // ChangesRequested, and all remaining role pairs shown, unset ones included, give Approved. Each
  // default allows 3 attempts.
  struct Case {
    Link link;
    RuleTrigger trigger;
    std::string_view text;
  } cases[] = {
      {link(1, S::Builder, 2, S::Reviewer, K::Handoff), RuleTrigger::WorkReady,
       "Send a submitted result to an independent reviewer; this does not accept the result."},
      {link(1, S::Reviewer, 2, S::Reviewer, K::Handoff), RuleTrigger::WorkReady,
       "Send a submitted result to an independent reviewer; this does not accept the result."},
      {link(1, S::Reviewer, 2, S::Builder, K::Handoff), RuleTrigger::ChangesRequested,
       "Return the result and review feedback to the destination when changes are requested."},
      {link(1, S::Planner, 2, S::Builder, K::Handoff), RuleTrigger::Approved,
       "Pass the reviewed result to the destination only after an accepted review."},
      {link(1, {}, 2, {}, K::Handoff), RuleTrigger::Approved,
       "Pass the reviewed result to the destination only after an accepted review."},
  };
  for (const Case& c : cases) {
    const LinkRule rule = default_link_rule(c.link);
    EXPECT_EQ(rule.link, c.link);
    EXPECT_EQ(rule.trigger, c.trigger) << describe_link(c.link);
    EXPECT_EQ(rule.text, c.text);
    EXPECT_EQ(rule.max_attempts, std::optional<std::uint16_t>(3));
  }
  // The label adds "max" and the number only when max_attempts is set. The link plays no part in
  // it, so the next two rules use an empty one.
  EXPECT_EQ(format_rule_trigger_label(default_link_rule(cases[0].link)), "Work ready \u00B7 max 3");
  EXPECT_EQ(format_rule_trigger_label(LinkRule{{}, "", RuleTrigger::Approved, 5}),
            "Approved \u00B7 max 5");
  EXPECT_EQ(format_rule_trigger_label(LinkRule{{}, "", RuleTrigger::ChangesRequested, {}}),
            "Changes requested");
}

TEST(LinkRules, EffectiveRuleOnlyForHandoffsInTheGraph) {
  Graph g = roles({{1, {S::Builder}}, {2, {S::Reviewer}}});
  const Link ruled = link(1, S::Builder, 2, S::Reviewer, K::Handoff, "a");
  const Link unruled = link(2, S::Reviewer, 1, S::Builder, K::Handoff);
  const Link collab = link(1, {}, 2, {}, K::Collaborate);
  // The collaborate link stands between the two handoffs, so the list checked at the end also
  // shows that it is skipped and that the handoffs keep the order of g.links.
  g.links = {ruled, collab, unruled};
  const LinkRule stored{ruled, "custom words", RuleTrigger::Blocked, {}};
  g.rules = {stored};
  // A stored rule wins as a whole, even though it has no attempt limit and the default would have
  // 3.
  EXPECT_EQ(effective_link_rule(g, ruled), stored);
  // A handoff without a stored rule still has a rule in force, the default built from its roles.
  EXPECT_EQ(effective_link_rule(g, unruled), default_link_rule(unruled));
  EXPECT_EQ(effective_link_rule(g, collab), std::nullopt);
  Link relabelled = ruled;
  relabelled.label = "b";
  EXPECT_EQ(effective_link_rule(g, relabelled), std::nullopt);  // not in the graph
  EXPECT_EQ(effective_link_rules(g), (std::vector<LinkRule>{stored, default_link_rule(unruled)}));
}

TEST(LinkRolesHeld, PartnersAndLabels) {
  Graph g = roles({{1, {S::Builder, S::Planner}}, {2, {S::Reviewer}}, {3, {}}});
  EXPECT_TRUE(link_roles_held(g, link(1, S::Planner, 2, S::Reviewer, K::Handoff)));
  // An unset role asks for nothing, so it counts as held even by agents 4 and 5, which have no
  // entry at all.
  EXPECT_TRUE(link_roles_held(g, link(4, {}, 5, {}, K::Handoff)));
  EXPECT_FALSE(link_roles_held(g, link(1, S::Writer, 2, {}, K::Handoff)));
  EXPECT_FALSE(link_roles_held(g, link(4, {}, 5, S::Writer, K::Handoff)));
  // Agent 1 has partners 2 and 5, found from either end of a link. Agent 6 is left out because
  // agent 1 does not hold Writer, and agent 7 because a handoff is not a partnership.
  g.links = {link(1, S::Builder, 2, S::Reviewer, K::Collaborate), link(5, {}, 1, {}, K::Collaborate),
             link(1, S::Writer, 6, {}, K::Collaborate), link(1, {}, 7, {}, K::Handoff)};
  EXPECT_EQ(collaboration_partners(g, 1), (std::set<AgentId>{2, 5}));
  EXPECT_EQ(collaboration_partners(g, 2), (std::set<AgentId>{1}));
  EXPECT_EQ(agent_specialty_label(g, 1), "Planner + Builder");  // declared order
  EXPECT_EQ(agent_specialty_label(g, 9), "");
}

TEST(CollaborationContextText, MatchesItsGoldenFiles) {
  Graph g = roles({{7, {S::Reviewer, S::Builder}}, {9, {S::Planner}}, {12, {S::Writer}}});
  // Seen from agent 7, the links cover a partner, two outgoing handoffs with stored rules and one
  // incoming handoff without a stored rule.
  const Link collab = link(9, S::Planner, 7, S::Builder, K::Collaborate, "plan sync");
  const Link custom = link(7, S::Builder, 12, S::Writer, K::Handoff);
  const Link defaulted = link(9, S::Planner, 7, S::Reviewer, K::Handoff, "review the plan");
  const Link typed = link(7, S::Reviewer, 12, {}, K::Handoff);
  const Link paused = link(7, S::Explorer, 12, {}, K::Collaborate);  // role not held: left out
  // Neither end is agent 7, so this link has no place in that agent's text.
  const Link elsewhere = link(9, {}, 12, {}, K::Handoff);
  g.links = {collab, custom, paused, defaulted, elsewhere, typed};
  g.rules = {LinkRule{custom, "draft words", RuleTrigger::Custom, {}},
             LinkRule{typed, "Escalate with the failing log.", RuleTrigger::Blocked, 5}};
  kestrane::testing::expect_golden("store", "collaboration_context.txt", collaboration_context_text(g, 7));

  // Agent 31 has a link but no entry in specialties, so a link alone is enough to get a text.
  Graph linked_only;
  linked_only.links = {link(30, {}, 31, {}, K::Collaborate)};
  kestrane::testing::expect_golden("store", "collaboration_context_unspecified.txt",
                         collaboration_context_text(linked_only, 31));
  EXPECT_EQ(collaboration_context_text(g, 400), "");
  // Agent 50 is listed without roles, and its only link needs Writer, which it does not hold.
  // Nothing is left to say, so the text is empty, as for the unknown agent 400.
  Graph paused_only = roles({{50, {}}});
  paused_only.links = {link(50, S::Writer, 51, {}, K::Handoff)};
  EXPECT_EQ(collaboration_context_text(paused_only, 50), "");
}

TEST(ValidateCollaborationGraph, FirstFailureInOrder) {
  const std::set<AgentId> members{1, 2, 3};
  // The struct takes the address of members, so the set has to live as long as agents is used.
  const GraphAgents agents{&members, std::nullopt};
  const Link ab = link(1, S::Builder, 2, S::Reviewer, K::Handoff);
  // Starts from a graph that passes and applies one edit, so a case shows only what its edit
  // breaks. The graph is returned by value and each case owns its own.
  auto with = [&](auto edit) {
    Graph g = roles({{1, {S::Builder}}, {2, {S::Reviewer}}});
    g.links = {ab};
    g.rules = {LinkRule{ab, "ok", RuleTrigger::Approved, 3}};
    edit(g);
    return g;
  };
  struct Case {
    const char* name;
    Graph graph;
    std::string_view error;
  } cases[] = {
      {"valid", with([](Graph&) {}), ""},
      {"513 specialty entries, outsiders too", with([](Graph& g) {
         // Adds agents 100 to 612 to the two already there. None of them is a member, so getting
         // the limit text shows that sizes are checked before membership.
         for (AgentId a = 100; a < 100 + kMaxSpecialtyEntries + 1; ++a) g.specialties[a] = {S::Writer};
       }),
       graph_text::kGraphLimits},
      {"1025 links", with([&](Graph& g) { g.links.assign(kMaxLinks + 1, ab); }), graph_text::kGraphLimits},
      {"specialty outsider", with([](Graph& g) { g.specialties[9] = {S::Writer}; }),
       graph_text::kSpecialtyTarget},
      {"placement outsider", with([](Graph& g) { g.positions[9] = Placement{1, 0, 0}; }),
       graph_text::kSpecialtyTarget},
      {"rule text over 64 KiB", with([&](Graph& g) {
         // The texts add up to 70000 bytes, over 65536. Each is also longer than the 4096 bytes
         // allowed for one rule, so the total must be checked before the single texts. The second
         // link gives the second rule a link of its own.
         g.links.push_back(link(2, {}, 3, {}, K::Handoff));
         g.rules = {LinkRule{ab, std::string(40000, 'a'), RuleTrigger::Approved, {}},
                    LinkRule{g.links[1], std::string(30000, 'a'), RuleTrigger::Approved, {}}};
       }),
       graph_text::kRuleTextTotal},
      {"more rules than links", with([&](Graph& g) { g.rules.push_back(g.rules[0]); }),
       graph_text::kOneRule},
      {"rule of a missing link", with([&](Graph& g) {
         // With two links and one rule the counts are fine, so the refusal comes from the rule's
         // link, whose new label no longer equals a stored link.
         g.links.push_back(link(2, {}, 3, {}, K::Handoff));
         g.rules[0].link.label = "gone";
       }),
       graph_text::kRuleRoute},
      {"two rules of one route", with([&](Graph& g) {
         // Each rule matches a stored link exactly, but both links have the same route key because
         // only the label differs. The links are duplicates too, yet the rule text is expected, so
         // rules are checked before links.
         Link relabelled = ab;
         relabelled.label = "again";
         g.links.push_back(relabelled);
         g.rules.push_back(LinkRule{relabelled, "", RuleTrigger::Approved, {}});
       }),
       graph_text::kRuleRoute},
      {"control character in rule", with([](Graph& g) { g.rules[0].text = "a\rb"; }),
       graph_text::kRuleText},
      {"rule text of 4097 bytes", with([](Graph& g) { g.rules[0].text.assign(4097, 'a'); }),
       graph_text::kRuleText},
      {"attempts 0", with([](Graph& g) { g.rules[0].max_attempts = 0; }), graph_text::kAttempts},
      {"attempts 101", with([](Graph& g) { g.rules[0].max_attempts = 101; }), graph_text::kAttempts},
      {"link to an outsider", with([](Graph& g) { g.links.push_back(link(1, {}, 9, {}, K::Handoff)); }),
       graph_text::kBothAgents},
      {"self link", with([](Graph& g) { g.links.push_back(link(3, {}, 3, {}, K::Handoff)); }),
       graph_text::kSameAgent},
      {"label with a line feed", with([](Graph& g) { g.links.push_back(link(1, {}, 3, {}, K::Handoff, "a\nb")); }),
       graph_text::kLabel},
      {"role-less collaborate duplicate stored both ways", with([](Graph& g) {
         // Both links reduce to the key of agents 1 and 3 without roles, so the second repeats the
         // first.
         g.links.push_back(link(1, {}, 3, {}, K::Collaborate));
         g.links.push_back(link(3, {}, 1, {}, K::Collaborate));
       }),
       graph_text::kRouteExists},
      {"role-less handoffs both ways are two routes", with([](Graph& g) {
         // The same two links as handoffs keep their direction in the key and are accepted.
         g.links.push_back(link(1, {}, 3, {}, K::Handoff));
         g.links.push_back(link(3, {}, 1, {}, K::Handoff));
       }),
       ""},
      {"tabs and line feeds in a rule", with([](Graph& g) { g.rules[0].text = "a\tb\nc"; }), ""},
  };
  for (const Case& c : cases) {
    const auto valid = validate_collaboration_graph(c.graph, agents);
    if (c.error.empty())
      EXPECT_TRUE(valid) << c.name << ": " << valid.error();
    else
      EXPECT_EQ(valid ? std::string() : valid.error(), c.error) << c.name;
  }
}

TEST(ValidateCollaborationGraph, TheRouteSourceMayHoldRolesBeforeItIsListed) {
  const std::set<AgentId> members{1, 2};
  // Agent 5 holds a role but is not a member, so the graph passes only when the second field of
  // GraphAgents names that agent.
  Graph g = roles({{5, {S::Planner}}});
  EXPECT_EQ(validate_collaboration_graph(g, {&members, std::nullopt}).error(),
            graph_text::kSpecialtyTarget);
  EXPECT_TRUE(validate_collaboration_graph(g, {&members, AgentId{5}}));
  // The exception covers the specialties entry only. A link from agent 5 is still refused, because
  // 5 is not in members.
  g.links.push_back(link(5, {}, 1, {}, K::Handoff));  // its links still need both ends listed
  EXPECT_EQ(validate_collaboration_graph(g, {&members, AgentId{5}}).error(), graph_text::kBothAgents);
}

}  // namespace
}  // namespace kestrane::store
