/*
 * Turns connection settings, views and status events into JSON and back, and loads and saves the
 * store file. Loading checks the whole file strictly, then splits its entries: those of known
 * workspaces become ConnectionConfig values, the others are kept as raw JSON. Saving takes both
 * groups, sorts them together and replaces the file, so entries of workspaces that are not known
 * at the moment survive. Views are written with presence flags in place of the two paths, and
 * read_connection_view takes the flags out again before the strict config record sees them.
 */
#include "connections/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <tuple>

#include "json/record.h"
#include "platform/fs.h"

namespace kc = kestrane::connections;

namespace kestrane::json {

template <>
struct Enum<kc::ConnectionPhase> {
  static constexpr std::array<std::string_view, 4> names = kc::kConnectionPhaseNames;
};
// Metadata nests this record, so one unknown key in one entry makes the whole store unreadable.
// The four members without a mark are those that new_connection_config sets.
template <>
struct Record<kc::ConnectionConfig> {
  static constexpr std::string_view name = "ConnectionConfig";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&kc::ConnectionConfig::workspace_id>("workspaceId"),
      field<&kc::ConnectionConfig::connection_id>("connectionId"),
      field<&kc::ConnectionConfig::display_name>("displayName"),
      field<&kc::ConnectionConfig::rerari_key>("rerariKey"),
      field<&kc::ConnectionConfig::allow_all_workspace_agents>("allowAllWorkspaceAgents", defaulted),
      field<&kc::ConnectionConfig::allowed_agents>("allowedAgents", defaulted),
      field<&kc::ConnectionConfig::denied_agents>("deniedAgents", defaulted),
      field<&kc::ConnectionConfig::requested_capabilities>("requestedCapabilities", defaulted),
      field<&kc::ConnectionConfig::client_name>("clientName", defaulted),
      field<&kc::ConnectionConfig::client_version>("clientVersion", defaulted),
      field<&kc::ConnectionConfig::discovery_path>("discoveryPath", optional_defaulted),
      field<&kc::ConnectionConfig::credential_path>("credentialPath", optional_defaulted)};
};
template <>
struct Record<kc::ConnectionView> {
  static constexpr std::string_view name = "ConnectionView";
  // Extra keys in a view are passed over, but its nested config still follows the refusing record
  // above.
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields =
      Fields{field<&kc::ConnectionView::config>("config"), field<&kc::ConnectionView::phase>("phase"),
                 field<&kc::ConnectionView::active_sessions>("active_sessions", usize),
                 field<&kc::ConnectionView::eligible>("eligible"),
                 field<&kc::ConnectionView::last_error>("last_error", optional)};
};
template <>
struct Record<kc::StatusEvent> {
  static constexpr std::string_view name = "StatusEvent";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields =
      Fields{field<&kc::StatusEvent::workspace_id>("workspace_id"),
                 field<&kc::StatusEvent::connection_id>("connection_id", optional),
                 field<&kc::StatusEvent::outcome>("outcome"), field<&kc::StatusEvent::message>("message")};
};

}  // namespace kestrane::json

namespace kestrane::connections {

namespace {

// The top level of the store file. version starts at 0, which read_connection_store does not
// accept, so a value nobody set cannot pass for version 1.
struct Metadata {
  std::uint32_t version = 0;
  std::vector<ConnectionConfig> connections;
};

}  // namespace
}  // namespace kestrane::connections

namespace kestrane::json {
// The namespaces are closed and reopened because this specialization belongs to kestrane::json,
// needs Metadata declared, and must come before the first use of read_json with Metadata, which
// would otherwise instantiate the primary template.
template <>
struct Record<kc::Metadata> {
  static constexpr std::string_view name = "Metadata";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&kc::Metadata::version>("version"),
                                            field<&kc::Metadata::connections>("connections", defaulted)};
};
}  // namespace kestrane::json

namespace kestrane::connections {

std::string_view default_client_name() { return kDefaultClientName; }
std::string_view default_client_version() { return kDefaultClientVersion; }

ConnectionConfig new_connection_config(WorkspaceId workspace, std::string connection_id, std::string display_name,
                                       std::string rerari_key) {
  ConnectionConfig c;
  c.workspace_id = workspace;
  c.connection_id = std::move(connection_id);
  c.display_name = std::move(display_name);
  c.rerari_key = std::move(rerari_key);
  return c;
}

// An absent path passes, and so does one of exactly kPathLimit bytes. A NUL is refused because it
// would cut the path short as a C string.
std::optional<std::string> validate_bounded_paths(const ConnectionConfig& config) {
  const auto bad = [](const std::optional<std::string>& path) {
    return path && (path->size() > kPathLimit || path->find('\0') != std::string::npos);
  };
  if (bad(config.discovery_path)) return std::string("Invalid bounded discovery path");
  if (bad(config.credential_path)) return std::string("Invalid bounded credential reference");
  return std::nullopt;
}

json::Value write_connection_config(const ConnectionConfig& config) {
  auto v = json::to_value(config);
  return v ? std::move(*v) : json::Value();
}

// A failed conversion shows only as an empty string, which the text of a written config cannot
// equal.
std::string compact_connection_config(const ConnectionConfig& config) {
  auto text = json::write_json(config);
  return text ? std::move(*text) : std::string();
}

namespace {

constexpr const char* kHasDiscoveryPath = "hasDiscoveryPath";
constexpr const char* kHasCredentialPath = "hasCredentialPath";

}  // namespace

json::Value write_connection_view(const ConnectionView& view) {
  // Works on a copy, so the paths are dropped from the output and not from the caller's view.
  ConnectionConfig projected = view.config;
  projected.discovery_path.reset();
  projected.credential_path.reset();
  json::Value out = json::Value::object();
  out["config"] = write_connection_config(projected);
  // Reads view.config, since projected has lost its paths. A view that holds a discovery path
  // while has_discovery_path is false still yields true.
  out["config"][kHasDiscoveryPath] = view.has_discovery_path || view.config.discovery_path.has_value();
  out["config"][kHasCredentialPath] = view.has_credential_path || view.config.credential_path.has_value();
  out["phase"] = std::string(phase_name(view.phase));
  out["active_sessions"] = view.active_sessions;
  out["eligible"] = view.eligible;
  out["last_error"] = view.last_error ? json::Value(*view.last_error) : json::Value(nullptr);
  return out;
}

// The keys are spelled out by hand and have to match Record<StatusEvent>, through which
// read_status_event takes them back; a change to one needs the other.
json::Value write_status_event(const StatusEvent& event) {
  json::Value out = json::Value::object();
  out["workspace_id"] = event.workspace_id;
  out["connection_id"] = event.connection_id ? json::Value(*event.connection_id) : json::Value(nullptr);
  out["outcome"] = std::string(outcome_class_name(event.outcome));
  out["message"] = event.message;
  return out;
}

json::Result<ConnectionConfig> read_connection_config(json::Value value) {
  return json::read_value<ConnectionConfig>(std::move(value));
}
json::Result<ConnectionView> read_connection_view(json::Value value) {
  // The two presence flags sit inside the config object, whose own record refuses unknown
  // keys (the store file is read with it): take them out before reading the rest.
  bool has_discovery = false;
  bool has_credential = false;
  // Any other shape is left untouched, so that read_value below reports it with its own error.
  if (value.is_object()) {
    if (auto config = value.find("config"); config != value.end() && config->is_object()) {
      for (auto [key, flag] : {std::pair{kHasDiscoveryPath, &has_discovery}, std::pair{kHasCredentialPath, &has_credential}}) {
        auto member = config->find(key);
        // A missing flag stays false. One that is present must be a boolean, so null is refused
        // too.
        if (member == config->end()) continue;
        if (!member->is_boolean())
          return std::unexpected(json::Error{fmt::format("invalid type for `{}`, expected a boolean", key)});
        *flag = member->get<bool>();
        config->erase(member);
      }
    }
  }
  auto view = json::read_value<ConnectionView>(std::move(value));
  if (!view) return view;
  // A host of an older form sent the paths themselves: they still say that it has them.
  view->has_discovery_path = has_discovery || view->config.discovery_path.has_value();
  view->has_credential_path = has_credential || view->config.credential_path.has_value();
  return view;
}
json::Result<StatusEvent> read_status_event(json::Value value) { return json::read_value<StatusEvent>(std::move(value)); }
json::Result<std::vector<ConnectionView>> read_connection_views(json::Value value) {
  // A value that is not an array goes to the general reader for its error. Arrays are walked here
  // because that reader would not take out the presence flags. The first bad view fails the whole
  // list.
  if (!value.is_array()) return json::read_value<std::vector<ConnectionView>>(std::move(value));
  std::vector<ConnectionView> out;
  out.reserve(value.size());
  for (json::Value& element : value) {
    auto view = read_connection_view(std::move(element));
    if (!view) return std::unexpected(std::move(view.error()));
    out.push_back(std::move(*view));
  }
  return out;
}
json::Result<std::vector<StatusEvent>> read_status_events(json::Value value) {
  return json::read_value<std::vector<StatusEvent>>(std::move(value));
}

// Has three results: everything empty when there is no file, unreadable set and both lists empty
// when the file cannot be used, or the entries split in two. A caller can thus tell a damaged
// store from a missing one.
StoreContents read_connection_store(const std::filesystem::path& path, const std::set<WorkspaceId>& known) {
  StoreContents out;
  // symlink_status examines the link itself, so a link to nothing is not mistaken for a missing
  // store; it goes on to read_file_bounded, whose refusal becomes the message.
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);
  if (ec) return out;  // no store yet
  auto read = platform::read_file_bounded(path, kStoreByteLimit);
  if (!read) {
    const std::string why = read.error().kind == platform::ReadFileError::Kind::Os ? read.error().os.message
                            : read.error().kind == platform::ReadFileError::Kind::SymbolicLink
                                ? std::string("the file is a symbolic link")
                                : std::string("not a regular file");
    out.unreadable = "Could not read application connection metadata: " + why;
    return out;
  }
  if (read->exceeded) {
    out.unreadable = "Application connection metadata exceeds the 1 MiB limit";
    return out;
  }
  auto metadata = json::read_json<Metadata>(read->bytes);
  if (!metadata) {
    out.unreadable = "Application connection metadata is invalid: " + metadata.error().text();
    return out;
  }
  if (metadata->version != 1) {
    out.unreadable = fmt::format("Unsupported application connection metadata version {}", metadata->version);
    return out;
  }
  // The strict read passed, so the tree reads too; it keeps other workspaces' entries as given.
  json::Value tree = *json::read_json_value(read->bytes);
  // elements is a reference, so the fallback has to be a named array that outlives it. A file
  // without the key has no entries, and the loop does not run.
  const json::Value empty = json::Value::array();
  const json::Value& elements = tree.contains("connections") ? tree["connections"] : empty;
  // Both lists come from the same bytes in the same order, so index i names one entry in each.
  // With only workspace 1 known, an entry of workspace 1 goes to entries as a config and one of
  // workspace 2 to preserved as its JSON.
  for (std::size_t i = 0; i < metadata->connections.size(); ++i) {
    ConnectionConfig& entry = metadata->connections[i];
    if (known.contains(entry.workspace_id)) {
      out.entries.push_back(std::move(entry));
    } else {
      out.preserved.push_back(PreservedEntry{entry.workspace_id, entry.connection_id, elements[i]});
    }
  }
  return out;
}

std::expected<std::string, std::string> encode_connection_store(const std::vector<ConnectionConfig>& snapshot,
                                                                const std::vector<PreservedEntry>& preserved) {
  // Holds pointers and views into the two arguments, so nothing is copied. Exactly one of config
  // and verbatim is set, and the write loop chooses by config.
  struct Item {
    WorkspaceId workspace;
    std::string_view connection;
    const ConnectionConfig* config = nullptr;
    const json::Value* verbatim = nullptr;
  };
  std::vector<Item> items;
  items.reserve(snapshot.size() + preserved.size());
  for (const ConnectionConfig& c : snapshot) items.push_back({c.workspace_id, c.connection_id, &c, nullptr});
  for (const PreservedEntry& p : preserved) items.push_back({p.workspace_id, p.connection_id, nullptr, &p.value});
  // Fixes the order in the file whatever order the caller used: (2, a), (1, b), (1, a) is written
  // as (1, a), (1, b), (2, a). The stable sort puts a snapshot entry ahead of a preserved one with
  // the same key.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return std::tie(a.workspace, a.connection) < std::tie(b.workspace, b.connection);
  });
  std::string text;
  json::TextWriter w(text, json::Style::indented);
  bool first = true;
  w.begin_object();
  w.key(first, "version");
  w.u64(1);
  w.key(first, "connections");
  w.begin_array();
  bool first_item = true;
  for (const Item& item : items) {
    w.element(first_item);
    if (item.config) {
      if (!json::Codec<ConnectionConfig>::write(w, *item.config, {})) return std::unexpected(w.error().message);
    } else {
      json::Codec<json::Value>::write(w, *item.verbatim, {});
    }
  }
  w.end_array(items.empty());
  w.end_object(false);
  // The same limit as in read_connection_store, so a store too large to be read back is not
  // written.
  if (text.size() > kStoreByteLimit) return std::unexpected(std::string("Application connection metadata exceeds the 1 MiB limit"));
  return text;
}

std::optional<std::string> write_connection_store(const std::optional<std::filesystem::path>& path,
                                                  const std::vector<ConnectionConfig>& snapshot,
                                                  const std::vector<PreservedEntry>& preserved) {
  // Encoding comes first, so an entry that cannot be written or an oversized store fails before a
  // folder is made or the present file is touched.
  auto text = encode_connection_store(snapshot, preserved);
  if (!text) return std::move(text.error());
  // Without the profile's folders there is no store: never the current folder.
  if (!path || !path->is_absolute() || !path->has_parent_path()) return std::string("Application metadata path has no parent");
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return ec.message();
  if (auto replaced = platform::replace_file(*path, *text); !replaced)
    return "Could not commit application connection metadata: " + replaced.error().message;
  return std::nullopt;
}

}  // namespace kestrane::connections
