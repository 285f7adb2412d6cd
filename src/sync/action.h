// Workspace commands: what a view asks the host to change in a workspace, as one
// value carrying the revision it was based on. The host's command executor
// checks the revision against the workspace's current digest before it changes
// anything, so a command made from a stale view is refused whole.
//
// The variants are declared in the order of the host's dispatch table.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "store/graph.h"

namespace kestrane::sync {

namespace action {

// Replaces one agent's specialties (the full list, not a change).
struct AgentSpecialties {
  store::AgentId agent = 0;
  std::vector<store::Specialty> roles;
  std::string expected_revision;
  bool operator==(const AgentSpecialties&) const = default;
};

// Records where an agent's desk stands in its room.
struct AgentPlacement {
  store::AgentId agent = 0;
  store::GroupId group = 0;
  std::string expected_revision;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool operator==(const AgentPlacement&) const = default;
};

// Replaces the workspace's whole collaboration graph.
struct Collaboration {
  std::string expected_revision;
  store::Graph graph;
  bool operator==(const Collaboration&) const = default;
};

}  // namespace action

using Action = std::variant<action::AgentSpecialties, action::AgentPlacement, action::Collaboration>;

// The variant's name as the dispatch table lists it ("AgentSpecialties", ...).
const char* action_name(const Action& action);

}  // namespace kestrane::sync
