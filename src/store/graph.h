// Collaboration graph of a workspace: the specialties each agent holds, the
// workflow links between agents and their roles, the rules attached to links
// and the agents' placements; and every rule over it that the campus, the
// collaboration editor, the host's command executor, the agent tools and the
// manager share: route identity, the graph's limits and checks, the edits that
// can be refused, the default and effective rules of handoff links, the
// partners and labels derived from it and the collaboration context text.
//
// Everything here is pure: a refused edit returns its text and leaves the graph
// as it was. Reading and writing the records as JSON is declared in
// store/settings_json.h (and, for a viewer's buffered document,
// store/graph_content.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::store {

using AgentId = std::uint64_t;
using GroupId = std::uint64_t;
using WorkspaceId = std::uint64_t;

// Declared order matters: it orders specialty sets, role comparison in route
// keys and the list of an unknown-variant error.
enum class Specialty : std::uint8_t {
  Orchestrator,
  Planner,
  Builder,
  Writer,
  Reviewer,
  Explorer,
  Watcher,
  Advisor,
};

enum class LinkKind : std::uint8_t { Collaborate, Handoff };

enum class RuleTrigger : std::uint8_t { Custom, WorkReady, Approved, ChangesRequested, Blocked };

// A set ordered by the declared order of Specialty, so a specialty named twice
// counts once and the set is always written in declared order.
using SpecialtySet = std::set<Specialty>;

struct Link {
  AgentId from = 0;
  AgentId to = 0;
  std::string label;
  LinkKind kind = LinkKind::Collaborate;
  std::optional<Specialty> from_role;  // absent: the agent in any of its roles
  std::optional<Specialty> to_role;
  bool operator==(const Link&) const = default;
};

struct LinkRule {
  Link link;
  std::string text;
  RuleTrigger trigger = RuleTrigger::Custom;
  std::optional<std::uint16_t> max_attempts;  // absent: no limit
  bool operator==(const LinkRule&) const = default;
};

struct Placement {
  GroupId group = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool operator==(const Placement&) const = default;
};

struct Graph {
  std::map<AgentId, SpecialtySet> specialties;
  std::vector<Link> links;
  std::vector<LinkRule> rules;
  std::map<AgentId, Placement> positions;
  bool operator==(const Graph&) const = default;
};

// The route of a link. A collaborate link and its reverse have the same key;
// handoff keys keep the link's direction.
struct LinkEndpointKey {
  AgentId first = 0;
  std::optional<Specialty> first_role;
  AgentId second = 0;
  std::optional<Specialty> second_role;
  bool directed = false;
  auto operator<=>(const LinkEndpointKey&) const = default;
};

// The limits of one workspace's graph.
inline constexpr std::size_t kMaxSpecialtyEntries = 512;
inline constexpr std::size_t kMaxPlacements = 512;
inline constexpr std::size_t kMaxLinks = 1024;
inline constexpr std::size_t kMaxLinkLabelBytes = 100;
inline constexpr std::size_t kMaxRuleTextBytes = 4096;
inline constexpr std::size_t kMaxTotalRuleTextBytes = 65536;
inline constexpr std::uint16_t kMinAttempts = 1;
inline constexpr std::uint16_t kMaxAttempts = 100;
inline constexpr std::uint16_t kDefaultAttempts = 3;

// The refusal texts of the graph's edits and checks.
namespace graph_text {
inline constexpr std::string_view kBothAgents = "Both linked agents must belong to this workspace";
inline constexpr std::string_view kLinkLimit = "Limit: 1024 collaboration links per workspace";
inline constexpr std::string_view kSameAgent =
    "Choose two different agents; combine specialties on a single agent instead";
inline constexpr std::string_view kLabel =
    "Link labels must be at most 100 bytes without control characters";
inline constexpr std::string_view kRoleNotHeld =
    "Assign each selected specialty before creating its route";
inline constexpr std::string_view kRouteExists = "This role-to-role route already exists";
inline constexpr std::string_view kRouteNotFound = "Collaboration route not found";
inline constexpr std::string_view kRouteAmbiguous =
    "Collaboration route identity is ambiguous; remove it in the inspector";
inline constexpr std::string_view kAgentNotInWorkspace = "Selected agent is not in this workspace";
inline constexpr std::string_view kSpecialtyLimit = "Limit: 512 specialty entries per workspace";
inline constexpr std::string_view kPlacementTarget =
    "Placement target is not in this workspace room";
inline constexpr std::string_view kPlacementLimit = "Limit: 512 agent placements per workspace";
inline constexpr std::string_view kGraphLimits =
    "Limit: 512 agents and 1024 collaboration links per workspace";
inline constexpr std::string_view kSpecialtyTarget = "Specialty target is not in this workspace";
inline constexpr std::string_view kRuleTextTotal = "Total route rule text exceeds 64 KiB";
inline constexpr std::string_view kOneRule = "Each route can have one rule";
inline constexpr std::string_view kRuleRoute = "Rule must identify one current unique route";
inline constexpr std::string_view kRuleText =
    "Rule text must be at most 4096 bytes without control characters";
inline constexpr std::string_view kAttempts = "Attempt limit must be between 1 and 100";
}  // namespace graph_text

// Spellings as written in records ("orchestrator", "work_ready", ...).
std::string_view specialty_name(Specialty s);
std::string_view link_kind_name(LinkKind k);
std::string_view rule_trigger_name(RuleTrigger t);

// Caption label of a role ("Builder"), or "Any role" for none.
std::string_view specialty_caption(std::optional<Specialty> s);

// "Builder → Reviewer", "Any role ↔ Planner · sync".
std::string describe_link(const Link& link);

LinkEndpointKey link_endpoint_key(const Link& link);

// Whether `links` already holds a link with the route of `route`: a handoff
// route matches only a handoff link with the same ends in the same direction,
// a collaborate route any collaborate link with an equal endpoint key.
bool link_route_exists(std::span<const Link> links, const Link& route);

// ---- Labels and texts --------------------------------------------------------

// "Custom draft", "Work ready", "Approved", "Changes requested", "Blocked".
std::string_view rule_trigger_label(RuleTrigger t);
// What a trigger means, which is also its default wording ("Send a submitted
// result to an independent reviewer; this does not accept the result.", ...).
std::string_view rule_trigger_meaning(RuleTrigger t);
// The trigger's label, then " · max {n}" when the rule limits its attempts.
std::string format_rule_trigger_label(const LinkRule& rule);

// The display names of the specialties in declared order joined by " + "
// ("Planner + Builder"); empty for an empty set.
std::string specialty_set_label(const SpecialtySet& specialties);
// The same for the specialties the graph gives `agent` (empty without an entry).
std::string agent_specialty_label(const Graph& graph, AgentId agent);

// A label of at most 100 bytes without control characters (below 32, 127 and
// U+0080 to U+009F).
bool valid_link_label(std::string_view label);
// A rule text of at most 4096 bytes whose only control characters are tab and
// line feed.
bool valid_rule_text(std::string_view text);

// ---- Queries -----------------------------------------------------------------

// Every role the link names is held by its agent in the graph (an agent
// without an entry holds none; an absent role asks for nothing).
bool link_roles_held(const Graph& graph, const Link& link);

// The rule a handoff link follows when none is stored, by its roles: towards
// a reviewer work_ready, from a reviewer to a builder changes_requested,
// otherwise approved; three attempts in every case.
LinkRule default_link_rule(const Link& link);

// For a handoff link present in the graph (all fields equal): the first stored
// rule of exactly that link, else its default rule. Nothing for a collaborate
// link or a link the graph does not hold.
std::optional<LinkRule> effective_link_rule(const Graph& graph, const Link& link);
// The effective rules of every handoff link, in link order.
std::vector<LinkRule> effective_link_rules(const Graph& graph);

// The agents, ascending, that share a collaborate link whose roles are held
// with `agent`.
std::set<AgentId> collaboration_partners(const Graph& graph, AgentId agent);

// The text the dispatcher gives an agent with its work: its specialties and
// its workflow links whose roles are held, with their effective rules; empty
// when the agent has neither specialties nor such links.
std::string collaboration_context_text(const Graph& graph, AgentId agent);

// ---- Edits (a refusal changes nothing) --------------------------------------

// Appends a route after checking, in order: both agents in the workspace, the
// link limit, two different agents, the label, the roles held, and that no
// link has the same route identity.
std::expected<void, std::string> add_collaboration_route(Graph& graph, Link link,
                                                         bool from_in_workspace,
                                                         bool to_in_workspace);

// A route named by its ends, kind and roles (labels play no part).
struct RouteRequest {
  AgentId from = 0;
  AgentId to = 0;
  LinkKind kind = LinkKind::Collaborate;
  std::optional<Specialty> from_role;
  std::optional<Specialty> to_role;
  bool operator==(const RouteRequest&) const = default;
};

// Removes the one link with the request's route identity and every rule of
// exactly that link; returns the removed link.
std::expected<Link, std::string> remove_collaboration_route(Graph& graph,
                                                            const RouteRequest& request);

// Replaces the agent's specialties; an empty set removes its entry.
std::expected<void, std::string> set_agent_specialties(Graph& graph, AgentId agent,
                                                       SpecialtySet specialties,
                                                       bool agent_in_workspace);

// Records where the agent sits; `target_is_room` says whether the placement's
// room is one of the workspace's rooms (and holds the agent).
std::expected<void, std::string> set_agent_placement(Graph& graph, AgentId agent,
                                                     Placement placement, bool target_is_room);

// ---- The whole-graph check ---------------------------------------------------

// Who may appear in a graph: the workspace's agents, and for the route
// editor's own check the route's source agent, which may hold specialties
// before it is listed.
struct GraphAgents {
  const std::set<AgentId>* agents = nullptr;  // null: none
  std::optional<AgentId> specialty_exempt;
  bool contains(AgentId agent) const { return agents && agents->contains(agent); }
};

// The first failure of the graph's limits and checks, in their fixed order;
// every link is compared by its route identity, so role-less duplicates stored
// in opposite directions are refused too. Changes nothing.
std::expected<void, std::string> validate_collaboration_graph(const Graph& graph,
                                                              const GraphAgents& agents);

}  // namespace kestrane::store
