// The application connection store, "application-connections-v1.json" in the profile's
// configuration folder: the connections the owner configured, per workspace, from one run
// to the next. Also the records the host projects for its panels and for remote viewers
// (ConnectionView, StatusEvent) and their readers.
//
// The file is read once, when the host is built, and rewritten whole by the host's
// persistence worker after every change; it is replaced atomically, so a reader finds the
// old file or the new one. A file that cannot be read as a whole is never overwritten:
// the load keeps why, and every later write reports it instead of writing. Entries of
// workspaces this run does not know are kept as they were and written back unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connections/protocol.h"
#include "connections/table.h"
#include "json/content.h"
#include "json/error.h"

namespace kestrane::connections {

inline constexpr std::string_view kStoreFileName = "application-connections-v1.json";
inline constexpr std::size_t kStoreByteLimit = 1048576;
inline constexpr std::size_t kPathLimit = 4096;
inline constexpr std::string_view kDefaultClientName = "Corvane Kestrane";
inline constexpr std::string_view kDefaultClientVersion = "0.1.2";

// One stored connection (twelve camelCase keys).
struct ConnectionConfig {
  WorkspaceId workspace_id = 0;
  std::string connection_id;
  std::string display_name;
  std::string rerari_key;
  bool allow_all_workspace_agents = true;
  std::set<AgentId> allowed_agents;
  std::set<AgentId> denied_agents;
  std::vector<std::string> requested_capabilities;
  std::string client_name{kDefaultClientName};
  std::string client_version{kDefaultClientVersion};
  std::optional<std::string> discovery_path;
  std::optional<std::string> credential_path;
  bool operator==(const ConnectionConfig&) const = default;
};

// One connection as the host shows it: its record and, as the owner poll last saw it,
// its phase, session count, the default caller's eligibility and its last error.
struct ConnectionView {
  ConnectionConfig config;
  ConnectionPhase phase = ConnectionPhase::disconnected;
  std::uint64_t active_sessions = 0;
  bool eligible = false;
  std::optional<std::string> last_error;
  // Whether the host holds each path. A viewer's projection carries these in place of the
  // paths themselves, which name files on the host's machine.
  bool has_discovery_path = false;
  bool has_credential_path = false;
  bool operator==(const ConnectionView&) const = default;
};

// One recent outcome of application work in a workspace.
struct StatusEvent {
  WorkspaceId workspace_id = 0;
  std::optional<std::string> connection_id;
  OutcomeClass outcome = OutcomeClass::completed;
  std::string message;
  bool operator==(const StatusEvent&) const = default;
};

std::string_view default_client_name();
std::string_view default_client_version();

// The record the "add connection" form creates: the four values and the defaults.
ConnectionConfig new_connection_config(WorkspaceId workspace, std::string connection_id, std::string display_name,
                                       std::string rerari_key);
// Nothing, or "Invalid bounded discovery path" / "Invalid bounded credential reference".
std::optional<std::string> validate_bounded_paths(const ConnectionConfig& config);

json::Value write_connection_config(const ConnectionConfig& config);
// The record's compact JSON text with its keys in declared order and absent paths as null.
std::string compact_connection_config(const ConnectionConfig& config);
// The view as a viewer receives it: the config's two paths null, and "hasDiscoveryPath" and
// "hasCredentialPath" beside them saying whether the host has each.
json::Value write_connection_view(const ConnectionView& view);
json::Value write_status_event(const StatusEvent& event);
json::Result<ConnectionConfig> read_connection_config(json::Value value);
json::Result<ConnectionView> read_connection_view(json::Value value);
json::Result<StatusEvent> read_status_event(json::Value value);
// Every element or nothing: the first element that does not read refuses the list.
json::Result<std::vector<ConnectionView>> read_connection_views(json::Value value);
json::Result<std::vector<StatusEvent>> read_status_events(json::Value value);

// An entry of a workspace this run does not know, kept as it was.
struct PreservedEntry {
  WorkspaceId workspace_id = 0;
  std::string connection_id;
  json::Value value;
};

// What the load found: the entries of known workspaces (to be activated, in file order),
// the entries kept for others, and, when the file could not be read as a whole, why
// (the file is then left as it is).
struct StoreContents {
  std::vector<ConnectionConfig> entries;
  std::vector<PreservedEntry> preserved;
  std::optional<std::string> unreadable;
};

// Reads the store: a missing file is an empty store without a text.
StoreContents read_connection_store(const std::filesystem::path& path, const std::set<WorkspaceId>& known);

// The whole text of the store: version 1 and the records (the table's) and the preserved
// entries, ascending by workspace and connection ID; indented by two spaces, no final
// line break. Over 1 MiB is refused.
std::expected<std::string, std::string> encode_connection_store(const std::vector<ConnectionConfig>& snapshot,
                                                                const std::vector<PreservedEntry>& preserved);
// Encodes and replaces the file; nothing, or the failure's text. A missing folder is made.
std::optional<std::string> write_connection_store(const std::optional<std::filesystem::path>& path,
                                                  const std::vector<ConnectionConfig>& snapshot,
                                                  const std::vector<PreservedEntry>& preserved);

}  // namespace kestrane::connections
