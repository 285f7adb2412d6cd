#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "app/agent_cards.h"
#include "app/app.h"
#include "app/campus_host.h"
#include "app/connections_host.h"
#include "app/host_commands.h"
#include "app/host_documents.h"
#include "app/host_projection.h"
#include "app/host_projections.h"
#include "app/manager_host.h"
#include "app/record_lookups.h"
#include "app/room_occupants.h"
#include "git/remote.h"
#include "manager/records/commands_json.h"
#include "manager/records/records_json.h"
#include "manager/runtime/gated.h"
#include "plans/plans_index.h"
#include "plans/records_json.h"
#include "store/settings_json.h"
#include "text/refusal.h"
#include "ui/folder_listing_json.h"

namespace kestrane::app {
namespace {

inline constexpr std::size_t kMaxFolderPath = 4096;

// A record in its stored JSON form; writing our own records cannot fail on valid state.
template <class T>
json::Value stored(const T& record) {
  auto value = json::to_value(record);
  return value ? std::move(*value) : json::Value();
}

template <class List, class Keep>
json::Value kept_records(const List& list, Keep keep) {
  json::Value out = json::Value::array();
  for (const auto& record : list)
    if (keep(record)) out.push_back(stored(record));
  return out;
}

HostDocuments& host_documents(App& app) {
  if (!app.host_documents) app.host_documents = std::make_shared<HostDocuments>();
  return *app.host_documents;
}

json::Value workspace_document(App& app, std::size_t index) {
  const store::Settings& settings = app.settings;
  const store::Workspace& w = settings.workspaces[index];
  const std::size_t rooms = w.groups.size();
  json::Value d = json::Value::object();
  d["agent_capacity"] = 32;
  std::uint64_t active = 0;
  for (const auto& c : app.conversations) active += c->stopped() ? 0 : 1;
  for (const auto& t : app.terminals) active += t->exited() ? 0 : 1;
  d["active_agents"] = active;
  d["agent_placement"] = true;
  d["revision"] = cached_workspace_fingerprint(w);
  d["workspace"] = stored(w);
  json::Value space = json::Value::array();
  for (bool free : room_seat_availability(app, index, 0, rooms)) space.push_back(free);
  d["room_has_space"] = std::move(space);
  d["history"] = provider_session_rows(settings, w.id);
  d["kept_agents"] = conversation_profile_rows(settings, w.id);
  d["terminal_profiles"] = launch_profile_rows(settings, w.id);
  json::Value accounts = json::Value::array();
  for (const auto& account : settings.accounts) accounts.push_back(stored(account));
  d["accounts"] = std::move(accounts);
  d["providers"] = providers::project_provider_installations(app.provider_installations);
  json::Value campus = json::Value::array();
  const auto cards = collect_room_cards(app, index, 0, rooms);
  for (std::size_t room = 0; room < cards.size(); ++room) {
    json::Value entries = json::Value::array();
    const std::string& name = room < w.groups.size() ? w.groups[room] : std::string();
    for (const AgentCard& card : cards[room]) {
      auto entry = json::read_json_value(inspector::write_campus_agent_entry(campus_agent_entry(app, card, name)));
      entries.push_back(entry ? std::move(*entry) : json::Value());
    }
    campus.push_back(std::move(entries));
  }
  d["campus"] = std::move(campus);
  d["administration"] = settings.remote_administration;
  d["terminals"] = host_terminal_rows(terminal_records(app), settings, w.id);
  return d;
}

json::Value notifications_document(const App& app, store::WorkspaceId workspace) {
  json::Value d = json::Value::object();
  d["agents"] = host_conversation_rows(conversation_records(app), app.settings, workspace);
  json::Value tasks = json::Value::array();
  for (const manager::ManagedTask& task : manager_runtime(app).snapshot.tasks) {
    if (task.workspace_id != workspace) continue;
    tasks.push_back(json::Value{{"id", task.id}, {"revision", task.revision}, {"state", stored(task.state)}});
  }
  d["tasks"] = std::move(tasks);
  return d;
}

// "Task {id}: …" with an optional "+" before the digits.
std::optional<manager::TaskId> help_request_task(const manager::AuditRecord& record) {
  if (record.action != "request_help") return std::nullopt;
  std::string_view rest = record.detail;
  if (!rest.starts_with("Task ")) return std::nullopt;
  rest.remove_prefix(5);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  manager::TaskId id = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  if (!std::string_view(end, rest.data() + rest.size() - end).starts_with(": ")) return std::nullopt;
  return id;
}

}  // namespace

json::Value manager_gauge_value(const App& app) { return stored(manager::save_status(manager_runtime(app))); }

json::Value field_move_orphan_rows(const App& app, store::WorkspaceId workspace) {
  return kept_records(manager_runtime(app).field_move_orphans,
                      [&](const manager::FieldMoveOrphan& o) { return o.workspace_id == workspace; });
}

namespace {

json::Value manager_document(const App& app, store::WorkspaceId workspace) {
  const manager::ManagerSnapshot& s = manager_runtime(app).snapshot;
  std::set<manager::TaskId> tasks;
  for (const auto& t : s.tasks)
    if (t.workspace_id == workspace) tasks.insert(t.id);
  std::set<manager::AgentId> agents;
  for (const auto& a : s.agents)
    if (a.workspace_id == workspace) agents.insert(a.id);
  std::set<manager::GroupId> groups;
  for (const auto& g : s.groups)
    if (g.workspace_id == workspace) groups.insert(g.id);
  std::set<manager::DeliveryId> deliveries;
  for (const auto& d : s.deliveries)
    if (d.workspace_id == workspace) deliveries.insert(d.id);
  const auto launch_here = [&](const manager::LaunchIntent& l) {
    if (l.state != manager::DeliveryState::Queued && l.state != manager::DeliveryState::Dispatching) return false;
    if (const auto* e = std::get_if<manager::LaunchWorkerEffect>(&l.effect)) return groups.contains(e->group_id);
    if (const auto* e = std::get_if<manager::DispatchEffect>(&l.effect)) return deliveries.contains(e->delivery_id);
    const auto& e = std::get<manager::NeedsAttentionEffect>(l.effect);
    return e.manager_id && agents.contains(*e.manager_id);
  };
  json::Value d = json::Value::object();
  d["handoffs"] = kept_records(s.handoffs.receipts, [&](const auto& r) { return tasks.contains(r.task_id); });
  d["audit"] = kept_records(s.audit, [&](const manager::AuditRecord& r) {
    const auto task = help_request_task(r);
    return task && tasks.contains(*task);
  });
  d["field_move_orphans"] = field_move_orphan_rows(app, workspace);
  d["gauge"] = manager_gauge_value(app);
  d["rooms"] = kept_records(s.groups, [&](const auto& r) { return r.workspace_id == workspace; });
  d["agents"] = kept_records(s.agents, [&](const auto& r) { return r.workspace_id == workspace; });
  d["roles"] = kept_records(s.managers, [&](const auto& r) { return manager::scope_workspace(r.scope) == workspace; });
  d["templates"] = kept_records(s.templates, [&](const auto& r) { return r.workspace_id == workspace; });
  d["tasks"] = kept_records(s.tasks, [&](const auto& r) { return r.workspace_id == workspace; });
  d["steps"] = kept_records(s.task_step_journals, [&](const auto& r) { return tasks.contains(r.task_id); });
  d["deliveries"] = kept_records(s.deliveries, [&](const auto& r) { return r.workspace_id == workspace; });
  d["events"] = kept_records(s.pending_events, [&](const auto& r) { return agents.contains(r.manager_id); });
  d["outcomes"] = kept_records(s.outcomes, [&](const auto& r) { return agents.contains(r.manager_id); });
  d["launches"] = kept_records(s.launches, launch_here);
  d["tool_receipts"] = kept_records(s.receipts, [&](const auto& r) { return agents.contains(r.actor_id); });
  d["plans"] = kept_records(s.plan_index.plans, [&](const auto& r) { return r.workspace_id == workspace; });
  return d;
}

Projection plans_document(App& app, const store::Workspace& w) {
  const auto* listing = host_documents(app).plans.listing(w.directory, std::chrono::steady_clock::now());
  if (!listing) return text::refusal(kStillReading);
  if (!*listing) return std::unexpected(listing->error());
  return json::Value{{"plans", project_plan_entries(**listing)}, {"truncated", (*listing)->truncated}};
}

Projection plan_document(App& app, const store::Workspace& w, const std::string& name) {
  // A viewer's name never walks out of the plans folder.
  if (auto valid = plans::validate_plan_name(name); !valid) return std::unexpected(valid.error());
  const auto* read = host_documents(app).plans.plan(w.directory, name, std::chrono::steady_clock::now());
  if (!read) return text::refusal(kStillReading);
  if (!*read) return std::unexpected(read->error());
  const plans::PlanDocument& plan = **read;
  json::Value observation_error = nullptr;
  auto& runtime = manager_runtime(app);
  const plans::PlanMetadata* known = plans::find_plan_metadata(runtime.snapshot.plan_index, w.id, plan.name);
  if (!known || known->last_seen_content_revision != plan.revision || known->last_seen_title != plan.title) {
    if (auto recorded = manager::record_plan_metadata_gated(runtime, w.id, plan.name, plan.title, plan.revision);
        !recorded)
      observation_error = recorded.error();
  }
  return json::Value{{"content", plan.content},
                     {"name", plan.name},
                     {"observation_error", std::move(observation_error)},
                     {"revision", plan.revision},
                     {"title", plan.title}};
}

Projection folders_document(App& app, const std::string& path) {
  if (!app.settings.remote_administration) return text::refusal("Host folder administration is disabled");
  if (path.size() > kMaxFolderPath) return text::refusal("Folder path exceeds the supported limit");
  const FolderListing* listing = host_documents(app).folders.listing_for(path);
  if (!listing) return text::refusal(kStillReading);
  auto written = json::to_value(*listing);
  if (!written) return text::refusal("Cannot encode host folders");
  return std::move(*written);
}

Projection git_document(const store::Workspace& w, std::optional<std::string> path) {
  json::Value listing = git::project_git_document(git::process_git_changes_cache(), w.directory, git::GitDocument{std::move(path)});
  if (listing.is_object() && listing.value("loading", false)) return text::refusal(kStillReading);
  return listing;
}

}  // namespace

Projection project_host_workspace(App& app, store::WorkspaceId workspace, const sync::Document& document) {
  const auto& workspaces = app.settings.workspaces;
  const auto found = std::find_if(workspaces.begin(), workspaces.end(), [&](const auto& w) { return w.id == workspace; });
  if (found == workspaces.end()) return text::refusal("Workspace is no longer available");
  const std::size_t index = static_cast<std::size_t>(found - workspaces.begin());
  const store::Workspace w = *found;  // projections below may not change the settings, but a copy is sure
  return std::visit(
      [&](const auto& d) -> Projection {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, sync::doc::Terminal>) return project_host_terminal(app, workspace, d);
        else if constexpr (std::is_same_v<D, sync::doc::Conversation> || std::is_same_v<D, sync::doc::Diagnostics> ||
                           std::is_same_v<D, sync::doc::Provider> || std::is_same_v<D, sync::doc::Approvals>)
          return project_host_agent(app, workspace, document);
        else if constexpr (std::is_same_v<D, sync::doc::Workspace>) return workspace_document(app, index);
        else if constexpr (std::is_same_v<D, sync::doc::Notifications>) return notifications_document(app, workspace);
        else if constexpr (std::is_same_v<D, sync::doc::Manager>) return manager_document(app, workspace);
        else if constexpr (std::is_same_v<D, sync::doc::Plans>) return plans_document(app, w);
        else if constexpr (std::is_same_v<D, sync::doc::Plan>) return plan_document(app, w, d.name);
        else if constexpr (std::is_same_v<D, sync::doc::Connections>)
          return application_connections_projection(app, workspace);
        else if constexpr (std::is_same_v<D, sync::doc::Folders>) return folders_document(app, d.path);
        else if constexpr (std::is_same_v<D, sync::doc::GitChanges>) return git_document(w, std::nullopt);
        else return git_document(w, d.path);
      },
      document);
}

}  // namespace kestrane::app
