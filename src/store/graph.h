// Collaboration graph of a workspace: the specialties each agent holds, the
// workflow links between agents and their roles, the rules attached to links
// and the agents' placements; plus the two link operations that the campus,
// the dialogs and the manager share (the caption and the route key).
//
// These are plain records; reading and writing them as JSON is declared in
// store/settings_json.h.
#pragma once

#include <cstdint>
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
  bool operator==(const LinkEndpointKey&) const = default;
};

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

// Every role the link names is held by its agent in the graph (an agent without an
// entry holds none; an absent role asks for nothing).
bool link_roles_held(const Graph& graph, const Link& link);

// For a handoff link present in the graph (all fields equal): the first stored rule of
// exactly that link, else its default rule by roles (towards a reviewer work_ready, from
// a reviewer to a builder changes_requested, otherwise approved; three attempts). Nothing
// for a collaborate link or a link the graph does not hold.
std::optional<LinkRule> effective_link_rule(const Graph& graph, const Link& link);

}  // namespace kestrane::store
