/*
 * Turns agent statuses and roles into card texts by table lookup, and into JSON names and back
 * through the JSON library's enum support.
 */
#include "store/agent_words.h"

namespace kestrane::store {
namespace {

// Indexed by the enum's numeric value, so the order must follow AgentStatus: Complete is 3 and
// gives "Turn finished".
constexpr std::array<std::string_view, kAgentStatusCount> kStatusCardTexts = {
    "Ready",           "Connecting",    "Working", "Turn finished", "Needs approval",
    "Needs attention", "Account limit", "Paused",  "Offline",       ""};

// In the order of AgentRole, for the same reason.
constexpr std::array<std::string_view, 3> kRoleCardTexts = {"Worker", "Group manager", "Workspace manager"};

}  // namespace

std::string_view status_card_text(AgentStatus s) { return kStatusCardTexts[static_cast<std::size_t>(s)]; }

std::string_view status_to_json(AgentStatus s) { return json::enum_word(s); }

std::expected<AgentStatus, std::string> status_from_json(const json::Value& value) {
  auto read = json::read_value<AgentStatus>(value);
  // Callers get the reader's error as plain text, not its error type.
  if (!read) return std::unexpected(read.error().text());
  return *read;
}

std::expected<AgentStatus, std::string> status_from_json_text(std::string_view text) {
  auto read = json::read_json<AgentStatus>(text);
  if (!read) return std::unexpected(read.error().text());
  return *read;
}

std::string_view role_card_text(AgentRole r) { return kRoleCardTexts[static_cast<std::size_t>(r)]; }

std::string_view role_to_json(AgentRole r) { return json::enum_word(r); }

}  // namespace kestrane::store
