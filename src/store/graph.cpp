#include "store/graph.h"

#include <algorithm>
#include <utility>

namespace kestrane::store {

std::string_view specialty_name(Specialty s) {
  switch (s) {
    case Specialty::Orchestrator: return "orchestrator";
    case Specialty::Planner: return "planner";
    case Specialty::Builder: return "builder";
    case Specialty::Writer: return "writer";
    case Specialty::Reviewer: return "reviewer";
    case Specialty::Explorer: return "explorer";
    case Specialty::Watcher: return "watcher";
    case Specialty::Advisor: return "advisor";
  }
  return "orchestrator";
}

std::string_view link_kind_name(LinkKind k) {
  return k == LinkKind::Handoff ? "handoff" : "collaborate";
}

std::string_view rule_trigger_name(RuleTrigger t) {
  switch (t) {
    case RuleTrigger::Custom: return "custom";
    case RuleTrigger::WorkReady: return "work_ready";
    case RuleTrigger::Approved: return "approved";
    case RuleTrigger::ChangesRequested: return "changes_requested";
    case RuleTrigger::Blocked: return "blocked";
  }
  return "custom";
}

std::string_view specialty_caption(std::optional<Specialty> s) {
  if (!s) return "Any role";
  switch (*s) {
    case Specialty::Orchestrator: return "Orchestrator";
    case Specialty::Planner: return "Planner";
    case Specialty::Builder: return "Builder";
    case Specialty::Writer: return "Writer";
    case Specialty::Reviewer: return "Reviewer";
    case Specialty::Explorer: return "Explorer";
    case Specialty::Watcher: return "Watcher";
    case Specialty::Advisor: return "Advisor";
  }
  return "Any role";
}

std::string describe_link(const Link& link) {
  std::string caption(specialty_caption(link.from_role));
  caption += link.kind == LinkKind::Handoff ? " \u2192 " : " \u2194 ";
  caption += specialty_caption(link.to_role);
  if (!link.label.empty()) {
    caption += " \u00B7 ";
    caption += link.label;
  }
  return caption;
}

LinkEndpointKey link_endpoint_key(const Link& link) {
  LinkEndpointKey key{link.from, link.from_role, link.to, link.to_role,
                      link.kind == LinkKind::Handoff};
  if (key.directed) return key;
  // std::optional orders "no role" before any role, and roles by declared
  // order, which is exactly the order a collaborate key needs.
  const bool swap = key.first != key.second ? key.second < key.first
                                            : key.second_role < key.first_role;
  if (swap) {
    std::swap(key.first, key.second);
    std::swap(key.first_role, key.second_role);
  }
  return key;
}

bool link_route_exists(std::span<const Link> links, const Link& route) {
  for (const Link& link : links) {
    if (link.kind != route.kind) continue;
    if (route.kind == LinkKind::Handoff) {
      if (link.from == route.from && link.from_role == route.from_role && link.to == route.to &&
          link.to_role == route.to_role)
        return true;
    } else if (link_endpoint_key(link) == link_endpoint_key(route)) {
      return true;
    }
  }
  return false;
}

bool link_roles_held(const Graph& graph, const Link& link) {
  auto holds = [&](AgentId agent, Specialty role) {
    const auto it = graph.specialties.find(agent);
    return it != graph.specialties.end() && it->second.contains(role);
  };
  if (link.from_role && !holds(link.from, *link.from_role)) return false;
  if (link.to_role && !holds(link.to, *link.to_role)) return false;
  return true;
}

std::optional<LinkRule> effective_link_rule(const Graph& graph, const Link& link) {
  if (link.kind != LinkKind::Handoff) return std::nullopt;
  if (std::find(graph.links.begin(), graph.links.end(), link) == graph.links.end()) return std::nullopt;
  for (const LinkRule& rule : graph.rules)
    if (rule.link == link) return rule;
  LinkRule rule;
  rule.link = link;
  rule.max_attempts = 3;
  if (link.to_role == Specialty::Reviewer) {
    rule.trigger = RuleTrigger::WorkReady;
    rule.text = "Send a submitted result to an independent reviewer; this does not accept the result.";
  } else if (link.from_role == Specialty::Reviewer && link.to_role == Specialty::Builder) {
    rule.trigger = RuleTrigger::ChangesRequested;
    rule.text = "Return the result and review feedback to the destination when changes are requested.";
  } else {
    rule.trigger = RuleTrigger::Approved;
    rule.text = "Pass the reviewed result to the destination only after an accepted review.";
  }
  return rule;
}

}  // namespace kestrane::store
