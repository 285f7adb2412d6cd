// Small named queries over the settings document and the live agents that host
// administration, the tool dispatcher and the views share: positions of rooms, agents and
// saved records, saved records at an expected revision (the SHA-256 of their compact JSON
// text), and the JSON rows a remote viewer reads. Live conversations and terminals come in
// as plain records (room_occupants.h builds them from the window application), so every
// query here is a pure function. Comparisons of names and identities are exact; nothing
// here changes state.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/selection_rules.h"
#include "codex/session.h"
#include "json/content.h"
#include "providers/discovery_worker.h"
#include "store/settings.h"
#include "ui/campus_appearance.h"

namespace kestrane::app {

// The first room with exactly this name.
std::optional<std::size_t> room_position(std::span<const std::string> rooms,
                                         std::string_view name);
// The position of the workspace with that identity, and of the room with that identity
// in a workspace's rooms.
std::optional<std::size_t> workspace_position(const store::Settings& settings, store::WorkspaceId id);
std::optional<std::size_t> room_id_position(const store::Workspace& workspace, store::GroupId room);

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

// ---- Live agents --------------------------------------------------------------------------

// A conversation of the window application, as the lookups read it.
struct ConversationRecord {
  std::string name;
  std::size_t workspace = 0;
  std::size_t room = 0;
  store::AgentId agent_id = 0;
  std::uint64_t generation = 1;  // counts the agent's process starts
  bool coordination = false;     // the agents' tools may address it
  bool ended = false;
  // A reasoning-effort choice waits to be applied, or a turn runs.
  bool busy = false;
  std::size_t approvals = 0;  // provider requests waiting for the user
  std::optional<std::string> activity;
  std::optional<std::string> latest_reply;
};

// A terminal of the window application, as the lookups read it.
struct TerminalRecord {
  std::uint64_t id = 0;
  std::string name;
  std::size_t workspace = 0;
  std::size_t room = 0;
  std::optional<providers::ProviderCli> provider;
  std::optional<std::string> exit_text;  // none while the process runs
  std::string activity_note;
};

// Whether the catalogue of a provider session lists the model.
bool model_in_catalogue(std::string_view model, std::span<const codex::CodexModelEntry> catalogue);

// A copy of an installation entry's located command; none when the CLI was not found.
std::optional<providers::Command> clone_located_command(
    const providers::InstallationList::value_type& entry);

// The first conversation of the workspace with that name that the agents' tools may
// address and that has not ended.
std::optional<std::size_t> live_agent_position(std::span<const ConversationRecord> conversations,
                                               std::size_t workspace, std::string_view name);

// {"busy", "group" (its room's name, null outside the rooms), "latestReply" (or null),
// "name", "stopped"} per conversation of the workspace that the tools may address.
json::Value coordination_agent_rows(std::span<const ConversationRecord> conversations,
                                    const store::Settings& settings, std::size_t workspace);

// An ACP setting key "config:{option id}" accepts the value when that option offers it.
bool config_option_accepts(std::span<const ConfigOption> options, std::string_view key,
                           std::string_view value);

// The first entry (a mode or a model of an ACP session) whose id equals the value.
template <class Entry>
std::optional<Entry> next_matching_name(std::span<const Entry> entries, std::string_view value) {
  for (const auto& e : entries)
    if (e.id == value) return e;
  return std::nullopt;
}

// The conversation with the host's identity (agent id, generation, workspace identity):
// any (slot), or only one that has not ended (live).
std::optional<std::size_t> find_conversation_slot(std::span<const ConversationRecord> conversations,
                                                  const store::Settings& settings,
                                                  store::AgentId agent, std::uint64_t generation,
                                                  store::WorkspaceId workspace);
std::optional<std::size_t> find_live_conversation(std::span<const ConversationRecord> conversations,
                                                  const store::Settings& settings,
                                                  store::AgentId agent, std::uint64_t generation,
                                                  store::WorkspaceId workspace);

// The conversation itself (ended or not) with that identity.
const ConversationRecord* find_conversation_by_identity(std::span<const ConversationRecord> conversations,
                                                        const store::Settings& settings, store::AgentId agent,
                                                        std::uint64_t generation, store::WorkspaceId workspace);

// The first entry of a manager list (role templates, say) that belongs to `workspace` and
// whose first two texts are `first` and `second`, byte for byte. `key` reads an entry as
// (its workspace, its first text, its second text).
template <class Entry, class Key>
const Entry* find_named_record(std::span<const Entry> entries, store::WorkspaceId workspace,
                               std::string_view first, std::string_view second, Key key) {
  for (const Entry& entry : entries) {
    const auto [entry_workspace, a, b] = key(entry);
    if (entry_workspace == workspace && a == first && b == second) return &entry;
  }
  return nullptr;
}

// The launch profile of the workspace named like the terminal at `terminal`.
std::optional<std::size_t> find_terminal_launch_profile(
    std::span<const store::LaunchProfile> profiles, std::span<const TerminalRecord> terminals,
    std::size_t workspace, std::size_t terminal);

// {"activity", "approvals", "generation", "id", "name", "stopped"} per conversation of
// the workspace with that identity.
json::Value host_conversation_rows(std::span<const ConversationRecord> conversations,
                                   const store::Settings& settings, store::WorkspaceId workspace);
// {"exited" (the exit text, null while it runs), "id", "name", "room" (its room's
// identity, null outside the rooms)} per terminal of the workspace with that identity.
json::Value host_terminal_rows(std::span<const TerminalRecord> terminals,
                               const store::Settings& settings, store::WorkspaceId workspace);

// One desk card of a terminal on the campus.
struct TerminalOccupantCard {
  std::string provider_label;  // the CLI's display name, or "Terminal"
  ui::Rgb color{};
  std::string name;
  std::string room;
  std::string state;          // "Running" or "Exited"
  std::string activity_line;  // "Terminal running · activity unavailable" or "Exited"
  std::size_t index = 0;      // position in the terminals
  bool operator==(const TerminalOccupantCard&) const = default;
};
std::vector<TerminalOccupantCard> terminal_occupant_cards(std::span<const TerminalRecord> terminals,
                                                          const store::Settings& settings,
                                                          std::size_t workspace, std::size_t room);

// A conversation as the inspector's agent list names it.
struct InspectorAgentEntry {
  std::string name;
  std::optional<std::string> room;  // none when its room index names no room
  store::AgentId agent_id = 0;
  std::uint64_t occupant = 0;  // its position plus 64
  std::optional<store::GroupId> group_id;
  bool operator==(const InspectorAgentEntry&) const = default;
};
std::vector<InspectorAgentEntry> inspector_agent_entries(
    std::span<const ConversationRecord> conversations, const store::Settings& settings,
    std::size_t workspace);

}  // namespace kestrane::app
