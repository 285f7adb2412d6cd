#include "app/record_lookups.h"

#include "json/digest.h"
#include "store/settings_json.h"

namespace kestrane::app {

std::optional<std::size_t> room_position(std::span<const std::string> rooms,
                                         std::string_view name) {
  for (std::size_t i = 0; i < rooms.size(); ++i)
    if (rooms[i] == name) return i;
  return std::nullopt;
}

bool agent_name_taken(std::span<const NamedAgent> conversations, std::size_t workspace,
                      std::span<const std::string> names) {
  for (const auto& c : conversations) {
    if (c.workspace != workspace) continue;
    for (const auto& n : names)
      if (c.name == n) return true;
  }
  return false;
}

std::string launch_profile_revision(const store::LaunchProfile& p) {
  return json::revision_digest(p);
}
std::string conversation_profile_revision(const store::ConversationProfile& p) {
  return json::revision_digest(p);
}
std::string provider_session_revision(const store::ProviderSessionRecord& s) {
  return json::revision_digest(s);
}

std::optional<std::size_t> find_launch_profile_at_revision(
    std::span<const store::LaunchProfile> profiles, std::size_t workspace,
    std::string_view name, std::string_view revision) {
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const auto& p = profiles[i];
    if (p.workspace == workspace && p.name == name && launch_profile_revision(p) == revision)
      return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> digest_matching_profile(
    std::span<const store::ConversationProfile> profiles, store::WorkspaceId workspace,
    store::AgentId agent, std::string_view revision) {
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const auto& p = profiles[i];
    if (p.workspace_id == workspace && p.agent_id == agent &&
        conversation_profile_revision(p) == revision)
      return i;
  }
  return std::nullopt;
}

json::Value launch_profile_rows(const store::Settings& settings, store::WorkspaceId workspace) {
  json::Value rows = json::Value::array();
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < settings.workspaces.size(); ++i)
    if (settings.workspaces[i].id == workspace) index = i;
  if (!index) return rows;
  for (const auto& p : settings.profiles) {
    if (p.workspace != *index) continue;
    json::Value row = json::Value::object();
    row["profile"] = store::launch_profile_to_json_value(p);
    row["revision"] = launch_profile_revision(p);
    rows.push_back(std::move(row));
  }
  return rows;
}

json::Value conversation_profile_rows(const store::Settings& settings,
                                      store::WorkspaceId workspace) {
  json::Value rows = json::Value::array();
  for (const auto& p : settings.conversations) {
    if (p.workspace_id != workspace) continue;
    json::Value row = json::Value::object();
    row["profile"] = store::conversation_profile_to_json_value(p);
    row["revision"] = conversation_profile_revision(p);
    rows.push_back(std::move(row));
  }
  return rows;
}

json::Value provider_session_rows(const store::Settings& settings, store::WorkspaceId workspace) {
  json::Value rows = json::Value::array();
  for (const auto& s : settings.session_history) {
    if (s.workspace_id != workspace) continue;
    json::Value row = json::Value::object();
    row["key"] = provider_session_revision(s);
    row["session"] = store::provider_session_to_json_value(s);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kestrane::app
