// Small named queries over the settings document that host administration, the tool
// dispatcher and the views share: positions of rooms and saved records, saved records at
// an expected revision (the SHA-256 of their compact JSON text), and the JSON rows a
// remote viewer reads. Every comparison of names and identities is exact; nothing here
// changes state.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/content.h"
#include "store/settings.h"

namespace kestrane::app {

// The first room with exactly this name.
std::optional<std::size_t> room_position(std::span<const std::string> rooms,
                                         std::string_view name);

// A conversation as these lookups see it.
struct NamedAgent {
  std::string name;
  std::size_t workspace = 0;
};
// Whether a conversation of the workspace bears one of the names.
bool agent_name_taken(std::span<const NamedAgent> conversations, std::size_t workspace,
                      std::span<const std::string> names);

// Revision texts of saved records.
std::string launch_profile_revision(const store::LaunchProfile& profile);
std::string conversation_profile_revision(const store::ConversationProfile& profile);
std::string provider_session_revision(const store::ProviderSessionRecord& session);

// The launch profile of the workspace with that name whose revision is the expected one.
std::optional<std::size_t> find_launch_profile_at_revision(
    std::span<const store::LaunchProfile> profiles, std::size_t workspace,
    std::string_view name, std::string_view revision);
// The saved agent with that workspace identity and agent id at the expected revision.
std::optional<std::size_t> digest_matching_profile(
    std::span<const store::ConversationProfile> profiles, store::WorkspaceId workspace,
    store::AgentId agent, std::string_view revision);

// {"profile": the launch profile, "revision": its revision} per profile of the workspace
// with identity `workspace` (none when no workspace has it).
json::Value launch_profile_rows(const store::Settings& settings, store::WorkspaceId workspace);
// {"profile", "revision"} per saved agent whose workspace_id matches.
json::Value conversation_profile_rows(const store::Settings& settings,
                                      store::WorkspaceId workspace);
// {"key": its revision, "session": the record} per recent session of the workspace.
json::Value provider_session_rows(const store::Settings& settings, store::WorkspaceId workspace);

}  // namespace kestrane::app
