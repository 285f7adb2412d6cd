/*
 * Names, labels, compares, edits and checks the collaboration graph of a workspace, with no state
 * of its own: each function works on what is passed in. Route identity is the shared core:
 * link_endpoint_key turns a link into a key that ignores its label, and adding, removing and
 * whole-graph validation all compare those keys. Rules are tied to links by full equality instead,
 * label included. collaboration_context_text joins specialties, links and rules into the text for
 * one agent. The edits run their checks first and touch the graph after the last one passes.
 */
#include "store/graph.h"
#include "text/refusal.h"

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

// Puts both directions of a collaborate link into one form by placing the lower agent id first. A
// collaborate link from 9 as Builder to 4 as Reviewer gives first 4 Reviewer, second 9 Builder,
// undirected; the link from 4 as Reviewer to 9 as Builder gives the same key. Should both ends be
// one agent, the roles decide the order.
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

// ---- Labels and texts --------------------------------------------------------

std::string_view rule_trigger_label(RuleTrigger t) {
  switch (t) {
    case RuleTrigger::Custom: return "Custom draft";
    case RuleTrigger::WorkReady: return "Work ready";
    case RuleTrigger::Approved: return "Approved";
    case RuleTrigger::ChangesRequested: return "Changes requested";
    case RuleTrigger::Blocked: return "Blocked";
  }
  return "Custom draft";
}

// default_link_rule copies this wording into the rule text, and collaboration_context_text puts
// that text before agents, so an edit here changes the instructions they read.
std::string_view rule_trigger_meaning(RuleTrigger t) {
  switch (t) {
    case RuleTrigger::Custom:
      return "Describe the rule; select a trigger before using it as workflow guidance.";
    case RuleTrigger::WorkReady:
      return "Send a submitted result to an independent reviewer; this does not accept the "
             "result.";
    case RuleTrigger::Approved:
      return "Pass the reviewed result to the destination only after an accepted review.";
    case RuleTrigger::ChangesRequested:
      return "Return the result and review feedback to the destination when changes are "
             "requested.";
    case RuleTrigger::Blocked:
      return "Escalate the blocked task to its owning manager before continuing.";
  }
  return "";
}

std::string format_rule_trigger_label(const LinkRule& rule) {
  std::string text(rule_trigger_label(rule.trigger));
  if (rule.max_attempts) text += " \u00B7 max " + std::to_string(*rule.max_attempts);
  return text;
}

std::string specialty_set_label(const SpecialtySet& specialties) {
  std::string text;
  for (Specialty s : specialties) {
    if (!text.empty()) text += " + ";
    text += specialty_caption(s);
  }
  return text;
}

std::string agent_specialty_label(const Graph& graph, AgentId agent) {
  const auto it = graph.specialties.find(agent);
  return it == graph.specialties.end() ? std::string() : specialty_set_label(it->second);
}

namespace {

// Whether the text holds a control character: a byte below 32 (except those
// allowed), DEL, or one of U+0080..U+009F, whose UTF-8 form is C2 80..C2 9F.
bool has_control_character(std::string_view text, bool allow_tab_and_line_feed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte of 0x80 or above would be negative and pass for a control
    // character in the test below 0x20, so it is made unsigned first.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x7F) return true;
    if (c < 0x20) {
      if (allow_tab_and_line_feed && (c == '\t' || c == '\n')) continue;
      return true;
    }
    // C2 also begins ordinary characters: the middle dot U+00B7 is C2 B7 and passes, while C2 85
    // is refused. The bound on i + 1 keeps a C2 at the very end from reading past the text.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool holds(const Graph& graph, AgentId agent, Specialty role) {
  const auto it = graph.specialties.find(agent);
  return it != graph.specialties.end() && it->second.contains(role);
}

bool link_present(const Graph& graph, const Link& link) {
  return std::find(graph.links.begin(), graph.links.end(), link) != graph.links.end();
}

using text::refusal;

}  // namespace

// The limit counts bytes, not characters: fifty two-byte letters fill a label of 100. Tab and line
// feed are refused as well, which keeps a label on one line in captions and in the context text.
bool valid_link_label(std::string_view label) {
  return label.size() <= kMaxLinkLabelBytes && !has_control_character(label, false);
}

bool valid_rule_text(std::string_view text) {
  return text.size() <= kMaxRuleTextBytes && !has_control_character(text, true);
}

// ---- Queries -----------------------------------------------------------------

bool link_roles_held(const Graph& graph, const Link& link) {
  if (link.from_role && !holds(graph, link.from, *link.from_role)) return false;
  if (link.to_role && !holds(graph, link.to, *link.to_role)) return false;
  return true;
}

// Tests the destination first, so a reviewer handing off to another reviewer gets WorkReady.
// Comparing an absent role with a value yields false, so a link without roles falls through to
// Approved.
LinkRule default_link_rule(const Link& link) {
  LinkRule rule;
  rule.link = link;
  rule.max_attempts = kDefaultAttempts;
  if (link.to_role == Specialty::Reviewer)
    rule.trigger = RuleTrigger::WorkReady;
  else if (link.from_role == Specialty::Reviewer && link.to_role == Specialty::Builder)
    rule.trigger = RuleTrigger::ChangesRequested;
  else
    rule.trigger = RuleTrigger::Approved;
  rule.text = std::string(rule_trigger_meaning(rule.trigger));
  return rule;
}

// Since the stored rule must match the link in full, a rule saved for a link with another label
// does not apply and the default is returned.
std::optional<LinkRule> effective_link_rule(const Graph& graph, const Link& link) {
  if (link.kind != LinkKind::Handoff || !link_present(graph, link)) return std::nullopt;
  for (const LinkRule& rule : graph.rules)
    if (rule.link == link) return rule;
  return default_link_rule(link);
}

std::vector<LinkRule> effective_link_rules(const Graph& graph) {
  std::vector<LinkRule> rules;
  for (const Link& link : graph.links)
    if (auto rule = effective_link_rule(graph, link)) rules.push_back(std::move(*rule));
  return rules;
}

std::set<AgentId> collaboration_partners(const Graph& graph, AgentId agent) {
  std::set<AgentId> partners;
  for (const Link& link : graph.links) {
    if (link.kind != LinkKind::Collaborate || !link_roles_held(graph, link)) continue;
    if (link.from == agent) partners.insert(link.to);
    if (link.to == agent) partners.insert(link.from);
  }
  return partners;
}

std::string collaboration_context_text(const Graph& graph, AgentId agent) {
  std::vector<const Link*> links;
  for (const Link& link : graph.links)
    if ((link.from == agent || link.to == agent) && link_roles_held(graph, link))
      links.push_back(&link);
  std::string specialties = agent_specialty_label(graph, agent);
  // Without specialties and links there is nothing to say about the agent; with links but no
  // specialties the text is still built and says Unspecified.
  if (specialties.empty() && links.empty()) return {};
  if (specialties.empty()) specialties = "Unspecified";
  std::string lines;
  for (const Link* link : links) {
    if (!lines.empty()) lines += '\n';
    lines += std::to_string(link->from);
    lines += link->kind == LinkKind::Collaborate ? " <-> " : " -> HANDOFF ";
    lines += std::to_string(link->to);
    lines += ": ";
    lines += describe_link(*link);
    // Collaborate links have no rule and end after their caption. With roles Builder and Reviewer
    // and no stored rule, a handoff from 3 to 5 reads "3 -> HANDOFF 5: Builder → Reviewer",
    // followed on the next line by the rule "Work ready · max 3" and its meaning.
    if (const auto rule = effective_link_rule(graph, *link)) {
      // default_link_rule does not choose Custom, so this branch means a stored draft; its text is
      // left out, so the agent does not take it for a working rule.
      if (rule->trigger == RuleTrigger::Custom) {
        lines += " [custom rule draft: not active]";
      } else {
        lines += "\nAutomatic task-event rule (host executed; inspect receipts before forwarding): ";
        lines += format_rule_trigger_label(*rule);
        lines += ". ";
        lines += rule->text;
      }
    }
  }
  return "Workspace collaboration context for agent " + std::to_string(agent) +
         ":\nSpecialties: " + specialties +
         ". Use these as focus hints for the current assignment, not extra authority. Planner "
         "plans; Explorer gathers facts; Builder implements; Writer documents; Reviewer checks; "
         "Advisor recommends; Watcher monitors requested events; Orchestrator coordinates only "
         "within existing permissions. A specialty does not require you to perform unrelated "
         "work. Self-review is not independent approval.\nWorkflow links (agent IDs):\n" +
         lines +
         "\nUse kestrane_message to ask a linked partner for facts, context or review when "
         "useful, then use their answer to continue your task. Return requested findings to the "
         "sender using the same correlation_id and reply_to_delivery_id when provided. Choose the "
         "route matching the part of your work: Planner routes carry plans; Builder routes carry "
         "implementation; role-specific routes to different reviewers are independent. Only "
         "Collaborate links permit peer messaging in both directions. Typed handoff rules are "
         "executed by the host after matching task outcomes; submit results and record reviews "
         "normally, and inspect handoff receipts before creating successor work. Handoff arrows "
         "use the displayed default task-event rule unless a custom draft overrides it. The "
         "required review remains enforced; correction routes return work only after changes "
         "are requested. Escalate upstream defects to the manager/orchestrator for resolution. "
         "Handoff links do not grant manager authority, provider permissions or independent "
         "approval. Do not create automatic forwarding loops. Follow the user's current task and "
         "existing workspace permissions.\n\n";
}

// ---- Edits ---------------------------------------------------------------------

std::expected<void, std::string> add_collaboration_route(Graph& graph, Link link,
                                                         bool from_in_workspace,
                                                         bool to_in_workspace) {
  if (!from_in_workspace || !to_in_workspace) return refusal(graph_text::kBothAgents);
  // Refuses at 1024 because this call would add one more; validate_collaboration_graph uses a
  // greater-than test, since a stored graph with exactly 1024 links is full but valid.
  if (graph.links.size() >= kMaxLinks) return refusal(graph_text::kLinkLimit);
  if (link.from == link.to) return refusal(graph_text::kSameAgent);
  if (!valid_link_label(link.label)) return refusal(graph_text::kLabel);
  if ((link.from_role && !holds(graph, link.from, *link.from_role)) ||
      (link.to_role && !holds(graph, link.to, *link.to_role)))
    return refusal(graph_text::kRoleNotHeld);
  const LinkEndpointKey key = link_endpoint_key(link);
  for (const Link& other : graph.links)
    if (link_endpoint_key(other) == key) return refusal(graph_text::kRouteExists);
  graph.links.push_back(std::move(link));
  return {};
}

std::expected<Link, std::string> remove_collaboration_route(Graph& graph,
                                                            const RouteRequest& request) {
  // The label is left empty because the key ignores it. For a collaborate route the request may
  // name the ends in either order, as long as each role stays with its agent.
  const LinkEndpointKey key = link_endpoint_key(
      Link{request.from, request.to, {}, request.kind, request.from_role, request.to_role});
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < graph.links.size(); ++i) {
    if (link_endpoint_key(graph.links[i]) != key) continue;
    // The scan goes on after a first hit to see whether a second link has the same key; then
    // nothing is removed, since the request cannot tell the two apart.
    if (found) return refusal(graph_text::kRouteAmbiguous);
    found = i;
  }
  if (!found) return refusal(graph_text::kRouteNotFound);
  // The link is moved out before the erase because its full value, label included, is needed
  // afterwards to find its rules and as the result. The request holds no label and could not stand
  // in for it.
  Link removed = std::move(graph.links[*found]);
  graph.links.erase(graph.links.begin() + static_cast<std::ptrdiff_t>(*found));
  std::erase_if(graph.rules, [&](const LinkRule& rule) { return rule.link == removed; });
  return removed;
}

std::expected<void, std::string> set_agent_specialties(Graph& graph, AgentId agent,
                                                       SpecialtySet specialties,
                                                       bool agent_in_workspace) {
  if (!agent_in_workspace) return refusal(graph_text::kAgentNotInWorkspace);
  // Clearing comes before the limit check, so it succeeds on a full map and for an agent without
  // an entry. Links that name a removed role stay stored; link_roles_held then keeps them out of
  // partners and context text.
  if (specialties.empty()) {
    graph.specialties.erase(agent);
    return {};
  }
  if (!graph.specialties.contains(agent) && graph.specialties.size() >= kMaxSpecialtyEntries)
    return refusal(graph_text::kSpecialtyLimit);
  graph.specialties[agent] = std::move(specialties);
  return {};
}

std::expected<void, std::string> set_agent_placement(Graph& graph, AgentId agent,
                                                     Placement placement, bool target_is_room) {
  if (!target_is_room) return refusal(graph_text::kPlacementTarget);
  // Moving an agent that already has a placement works even with 512 stored; the limit applies to
  // new entries. The placement's own fields are stored as given, so the caller's target_is_room
  // answer is what vouches for the room.
  if (!graph.positions.contains(agent) && graph.positions.size() >= kMaxPlacements)
    return refusal(graph_text::kPlacementLimit);
  graph.positions[agent] = placement;
  return {};
}

// ---- The whole-graph check ---------------------------------------------------

std::expected<void, std::string> validate_collaboration_graph(const Graph& graph,
                                                              const GraphAgents& agents) {
  if (graph.specialties.size() > kMaxSpecialtyEntries || graph.positions.size() > kMaxPlacements ||
      graph.links.size() > kMaxLinks)
    return refusal(graph_text::kGraphLimits);
  // The exempt agent may have specialties and a placement, but the link loop below asks
  // agents.contains instead, so the exemption does not let it be the end of a link.
  auto listed = [&](AgentId agent) {
    return agents.contains(agent) || (agents.specialty_exempt && *agents.specialty_exempt == agent);
  };
  for (const auto& [agent, roles] : graph.specialties)
    if (!listed(agent)) return refusal(graph_text::kSpecialtyTarget);
  for (const auto& [agent, placement] : graph.positions)
    if (!listed(agent)) return refusal(graph_text::kSpecialtyTarget);
  // Checks the sum ahead of each single text. Sixteen rules of 4096 bytes come to exactly 65536
  // and pass; one more byte in a further rule is refused.
  std::size_t total = 0;
  for (const LinkRule& rule : graph.rules) total += rule.text.size();
  if (total > kMaxTotalRuleTextBytes) return refusal(graph_text::kRuleTextTotal);
  if (graph.rules.size() > graph.links.size()) return refusal(graph_text::kOneRule);
  std::set<LinkEndpointKey> ruled;
  for (const LinkRule& rule : graph.rules) {
    // The rule must copy a stored link in full, and the insert fails when an earlier rule already
    // covers that route.
    if (!link_present(graph, rule.link) || !ruled.insert(link_endpoint_key(rule.link)).second)
      return refusal(graph_text::kRuleRoute);
    if (!valid_rule_text(rule.text)) return refusal(graph_text::kRuleText);
    // Both bounds are allowed values, and an absent limit skips the check, so a rule with no
    // maximum is valid while 0 is refused.
    if (rule.max_attempts && (*rule.max_attempts < kMinAttempts || *rule.max_attempts > kMaxAttempts))
      return refusal(graph_text::kAttempts);
  }
  // Every link by its route identity: a role-less collaborate link stored once
  // each way is one route, which the route tools could never remove again.
  std::set<LinkEndpointKey> routes;
  for (const Link& link : graph.links) {
    if (!agents.contains(link.from) || !agents.contains(link.to))
      return refusal(graph_text::kBothAgents);
    if (link.from == link.to) return refusal(graph_text::kSameAgent);
    if (!valid_link_label(link.label)) return refusal(graph_text::kLabel);
    if (!routes.insert(link_endpoint_key(link)).second) return refusal(graph_text::kRouteExists);
  }
  return {};
}

}  // namespace kestrane::store
