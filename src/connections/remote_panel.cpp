/*
 * Serves the connection panel from a JSON projection held in a RemoteConnectionContext, and sends
 * the owner's decisions back as queued workspace actions. The read side is lenient: missing or
 * mistyped data becomes an empty or default value, not an error. The write side is strict: it
 * returns a refusal text, or nothing once an action has been appended to the context's outgoing
 * queue. Both sides compare the workspace they are asked about with that of the context, so
 * connections and events of one workspace are not shown or changed under another.
 */
#include "connections/remote_panel.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "connections/store.h"

namespace kestrane::connections {
namespace {

// Null stands alike for no projection, a projection that is not an object and an absent key. The
// pointer refers into the projection, so it must not outlive it or be kept across a change to it.
const json::Value* member(const RemoteConnectionContext& context, std::string_view key) {
  if (!context.projection || !context.projection->is_object()) return nullptr;
  auto it = context.projection->find(key);
  return it == context.projection->end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const RemoteConnectionContext& context, std::string_view key) {
  const json::Value* v = member(context, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool eligible_for(const ConnectionConfig& config, AgentId caller) {
  // Denial is tested first and wins: an agent in both lists, or one denied while
  // allow_all_workspace_agents is set, is not eligible.
  if (config.denied_agents.contains(caller)) return false;
  return config.allow_all_workspace_agents || config.allowed_agents.contains(caller);
}

// The workspace action for an owner decision; the token leaves its wiped store only here.
actions::ConnectionAction connection_action(const OwnerAccessAction& action) {
  namespace ac = actions::connection;
  return std::visit(
      [](const auto& a) -> actions::ConnectionAction {
        using A = std::decay_t<decltype(a)>;
        // The final else turns every alternative not named above it into Regrant. A new action
        // type that has an agent_id would compile and silently become a Regrant, so give it a
        // branch of its own.
        if constexpr (std::is_same_v<A, PairAction>)
          return ac::Pair{a.endpoint, std::string(a.token.view()), a.expiry_label};
        else if constexpr (std::is_same_v<A, ReconnectAction>) return ac::Reconnect{};
        else if constexpr (std::is_same_v<A, DisconnectAction>) return ac::Disconnect{};
        else if constexpr (std::is_same_v<A, ForgetAction>) return ac::Forget{};
        else if constexpr (std::is_same_v<A, CloseSessionAction>) return ac::CloseSession{a.agent_id};
        else if constexpr (std::is_same_v<A, DenyAction>) return ac::Deny{a.agent_id};
        else if constexpr (std::is_same_v<A, RemoveAction>) return ac::Remove{a.agent_id};
        else return ac::Regrant{a.agent_id};
      },
      action);
}

}  // namespace

std::optional<std::uint64_t> non_negative_integer(const json::Value& value) {
  // The unsigned test comes first because values above the int64 maximum would not survive the
  // signed read below. A signed 5 gives 5; -1, a fraction or a string gives nothing.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::vector<PanelAgent> remote_panel_agents(const json::Value* agents) {
  std::vector<PanelAgent> out;
  if (!agents || !agents->is_array()) return out;
  for (const json::Value& a : *agents) {
    // A malformed entry is dropped on its own and the rest are kept. An entry with id 3 and a
    // display_name but no "active" is listed as inactive; one with id -1 is left out.
    if (!a.is_object()) continue;
    auto id = a.find("id");
    auto name = a.find("display_name");
    if (id == a.end() || name == a.end() || !name->is_string()) continue;
    const auto agent = non_negative_integer(*id);
    if (!agent) continue;
    auto active = a.find("active");
    out.push_back({name->get<std::string>(), *agent, active != a.end() && active->is_boolean() && active->get<bool>()});
  }
  return out;
}

std::vector<ConnectionView> read_remote_connections(const RemoteConnectionContext& context, WorkspaceId workspace,
                                                    AgentId caller) {
  if (context.workspace != workspace) return {};
  const json::Value* list = member(context, "connections");
  if (!list || !list->is_array()) return {};
  auto views = read_connection_views(*list);
  // Unlike the agent list, this is all or nothing: if read_connection_views fails, no connection
  // is shown.
  if (!views) return {};
  // Eligibility is worked out here from each view's config for this caller, replacing whatever the
  // view held before.
  for (ConnectionView& view : *views) view.eligible = eligible_for(view.config, caller);
  return std::move(*views);
}

std::vector<StatusEvent> read_remote_connection_events(const RemoteConnectionContext& context, WorkspaceId workspace) {
  if (context.workspace != workspace) return {};
  const json::Value* list = member(context, "events");
  if (!list || !list->is_array()) return {};
  auto events = read_status_events(*list);
  // A list that cannot be read gives no events, the same result as a workspace mismatch or a
  // missing list.
  return events ? std::move(*events) : std::vector<StatusEvent>{};
}

PanelData remote_panel_data(const RemoteConnectionContext& context, WorkspaceId workspace, AgentId caller) {
  PanelData data;
  // The two error texts and the pending count are taken whatever the workspace; only the
  // connections and events below are tied to it.
  data.startup_error = text_member(context, "startup_error");
  data.artifact_error = text_member(context, "artifact_error");
  if (const json::Value* pending = member(context, "pending"))
    data.pending = non_negative_integer(*pending).value_or(0);
  data.connections = read_remote_connections(context, workspace, caller);
  data.events = read_remote_connection_events(context, workspace);
  return data;
}

std::optional<std::string> queue_remote_connection_metadata(const RemoteConnectionContext& context,
                                                            const ConnectionConfig& config) {
  // Both refusals come before the push, so a refused call leaves the queue as it was. Nothing
  // returned means queued, not yet carried out.
  if (!context.administration || !context.outgoing) return std::string(remote_text::kAdministrationUnavailable);
  if (config.workspace_id != context.workspace) return std::string(remote_text::kWorkspaceChanged);
  context.outgoing->push_back(actions::RegisterConnection{write_connection_config(config)});
  return std::nullopt;
}

std::optional<std::string> queue_remote_connection_action(const RemoteConnectionContext& context,
                                                          WorkspaceId workspace, OwnerAccessAction action) {
  if (!context.administration || !context.outgoing) return std::string(remote_text::kAdministrationUnavailable);
  if (workspace != context.workspace) return std::string(remote_text::kWorkspaceChanged);
  const std::string& connection = action_connection(action);
  const json::Value* revisions = member(context, "revisions");
  // A decision is queued only together with the revision text the projection holds for its
  // connection. A missing table, a missing entry or a revision that is not a string each refuse
  // it.
  if (!revisions || !revisions->is_object()) return std::string(remote_text::kRevisionUnavailable);
  auto revision = revisions->find(connection);
  if (revision == revisions->end() || !revision->is_string()) return std::string(remote_text::kRevisionUnavailable);
  context.outgoing->push_back(actions::Connection{connection, revision->get<std::string>(), connection_action(action)});
  return std::nullopt;
}

// The workspace compared here is the one in the config itself, whereas apply() takes it from its
// caller.
std::optional<std::string> RemotePanelPort::add_connection(const ConnectionConfig& config) {
  return queue_remote_connection_metadata(context_, config);
}

std::optional<std::string> RemotePanelPort::apply(WorkspaceId workspace, OwnerAccessAction action) {
  // The action is moved because a PairAction carries the token, which need not be duplicated on
  // the way to the queue.
  return queue_remote_connection_action(context_, workspace, std::move(action));
}

}  // namespace kestrane::connections
