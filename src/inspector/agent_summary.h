// The compact runtime summary of one agent that the campus shows on hover (its model,
// provider, effort, room, tasks, edit permission, context use, provider limits and
// credits), and the campus agent entry that carries it: in memory, and as the "summary"
// member of an agent's entry in the workspace projection a host sends to its viewers,
// who read it back into the same record.
//
// Reading rules: an object or an array of the twelve values in order; every member may be
// missing (it takes its default), members with other names are ignored, a member given
// twice fails, any other value fails naming "struct AgentSummary". Writing: an object
// with all twelve members in order, absent values and non-finite numbers as null.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/content.h"
#include "store/agent_words.h"

namespace kestrane::inspector {

struct AgentSummary {
  std::string model;
  std::string provider;
  std::string effort;
  std::string room;
  std::vector<std::string> tasks;
  std::uint64_t additional_tasks = 0;
  std::optional<bool> allow_edits;  // none: not reported
  std::optional<std::uint64_t> context_used;
  std::optional<std::uint64_t> context_size;
  std::optional<double> context_percent;
  json::Value limits;  // the provider's usage-limit report, passed through (null: none)
  std::optional<double> credits;
  bool operator==(const AgentSummary&) const = default;
};

std::string write_agent_summary(const AgentSummary& summary);
// From JSON text (errors carry their position; a repeated member fails).
std::expected<AgentSummary, std::string> read_agent_summary(std::string_view text);
// From a parsed value (errors carry no position).
std::expected<AgentSummary, std::string> read_agent_summary_value(const json::Value& value);

// The campus's role and status of an entry: the store's, whose JSON names the entry
// carries.
using CampusRole = store::AgentRole;
using CampusState = store::AgentStatus;

// One agent or terminal of a campus projection, its members in the order the host writes
// them.
struct CampusAgentEntry {
  CampusRole role = CampusRole::Worker;
  CampusState state = CampusState::Offline;
  std::array<std::uint8_t, 4> color{160, 160, 170, 255};  // the accent colour's four stored bytes
  bool quota_hit = false;
  std::uint64_t id = 0;
  std::string name;
  std::string status;
  std::string bubble;
  std::string model_provider;  // a reader that finds none shows "Model/provider unavailable"
  AgentSummary summary;
  std::optional<std::uint64_t> agent;     // the conversation behind the entry
  std::optional<std::uint64_t> terminal;  // the terminal behind the entry
  bool operator==(const CampusAgentEntry&) const = default;
};

inline constexpr std::string_view kModelProviderUnavailable = "Model/provider unavailable";

std::string write_campus_agent_entry(const CampusAgentEntry& entry);

}  // namespace kestrane::inspector
