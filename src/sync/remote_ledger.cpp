#include "sync/remote_ledger.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>

#include "json/record.h"
#include "json/sha256.h"
#include "manager/engine/deliveries.h"
#include "manager/engine/engine.h"
#include "manager/engine/receipts.h"
#include "manager/formats/commands_json.h"
#include "manager/formats/queries.h"
#include "manager/formats/records_json.h"
#include "manager/formats/status.h"
#include "plans/plans.h"
#include "text/utf8.h"

namespace kestrane::json {

template <>
struct Record<manager::action::ArchiveCompleted> {
  static constexpr std::string_view name = "Action::ArchiveCompleted";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = std::tuple{};
};
template <>
struct Record<manager::action::PauseWorkspace> {
  using T = manager::action::PauseWorkspace;
  static constexpr std::string_view name = "Action::PauseWorkspace";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = std::tuple{field<&T::roles>("roles")};
};
template <>
struct Record<manager::action::Delivery> {
  using T = manager::action::Delivery;
  static constexpr std::string_view name = "Action::Delivery";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      std::tuple{field<&T::delivery>("delivery"), field<&T::expected_state>("expected_state"),
                 field<&T::expected_task_revision>("expected_task_revision", optional_defaulted),
                 field<&T::retry>("retry"), field<&T::reason>("reason")};
};
template <>
struct Record<manager::action::CancelLaunch> {
  using T = manager::action::CancelLaunch;
  static constexpr std::string_view name = "Action::CancelLaunch";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = std::tuple{field<&T::launch>("launch")};
};
template <>
struct Record<manager::action::Message> {
  using T = manager::action::Message;
  static constexpr std::string_view name = "Action::Message";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      std::tuple{field<&T::agent>("agent"), field<&T::generation>("generation"), field<&T::text>("text")};
};
template <>
struct Record<manager::action::Manager> {
  using T = manager::action::Manager;
  static constexpr std::string_view name = "Action::Manager";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = std::tuple{field<&T::command>("command")};
};
template <>
struct Record<manager::action::Role> {
  using T = manager::action::Role;
  static constexpr std::string_view name = "Action::Role";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      std::tuple{field<&T::scope>("scope"), field<&T::expected_revision>("expected_revision"),
                 field<&T::agent>("agent", optional_defaulted), field<&T::policy>("policy", optional_defaulted)};
};
template <>
struct Record<manager::action::RoleRunning> {
  using T = manager::action::RoleRunning;
  static constexpr std::string_view name = "Action::RoleRunning";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = std::tuple{field<&T::agent>("agent"),
                                            field<&T::expected_revision>("expected_revision"),
                                            field<&T::running>("running")};
};

}  // namespace kestrane::json

namespace kestrane::sync {

using namespace manager;

namespace {

constexpr std::array<std::string_view, 8> kKnownOperations{"archive_completed", "pause_workspace", "delivery",
                                                           "cancel_launch",     "message",         "manager",
                                                           "role",              "role_running"};

template <class T>
Outcome<WorkspaceAction> read_body(json::Value members) {
  auto read = json::read_value<T>(std::move(members));
  if (!read) return refuse(read.error().text());
  return WorkspaceAction(std::move(*read));
}

std::string bounded_detail(std::string text) {
  if (text.size() <= kMaxReceiptDetailBytes) return text;
  return std::string(text::utf8_prefix(text, kMaxReceiptDetailBytes));
}

std::string_view text_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

std::optional<std::uint64_t> u64_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

bool same_identity(const Receipt& r, const RemoteAuthority& a, std::string_view id) {
  return r.principal == a.principal && r.device == a.device && r.workspace == a.workspace &&
         r.remote_workspace == a.remote_workspace && r.id == id;
}

Receipt* find_receipt_mut(std::vector<Receipt>& ledger, const RemoteAuthority& a, std::string_view id) {
  for (auto& r : ledger)
    if (same_identity(r, a, id)) return &r;
  return nullptr;
}

bool is_hex64(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// --- redaction -----------------------------------------------------------------------

std::string nested_action(const json::Value& action) {
  const json::Value* nested = member(action, "action");
  return nested ? std::string(text_member(*nested, "action")) : std::string();
}

// The workspace a connection record names. A viewer sends the stored record's
// "workspaceId"; the ledger keeps only {"workspace_id": n} of it, which is what a kept
// command is checked against again when it runs.
std::optional<std::uint64_t> connection_config_workspace(const json::Value& config) {
  if (config.is_object() && config.size() == 1 && config.contains("workspace_id"))
    return u64_member(config, "workspace_id");
  return u64_member(config, "workspaceId");
}

// Emptied members of the command's action that the host does not keep; false when the
// action is kept whole.
bool redact_action(json::Value& action) {
  const std::string_view operation = text_member(action, "operation");
  auto empty_like = [](json::Value& v) { v = v.is_array() ? json::Value::array() : json::Value(""); };
  if (operation == "register_connection") {
    json::Value config = json::Value::object();
    const json::Value* given = member(action, "config");
    const auto workspace = given ? connection_config_workspace(*given) : std::nullopt;
    config["workspace_id"] = workspace ? json::Value(*workspace) : json::Value(nullptr);
    action["config"] = std::move(config);
    return true;
  }
  if (operation == "start_terminal") {
    action["args"] = json::Value::array();
    return true;
  }
  if (operation == "approval") {
    action["choice"] = "";
    return true;
  }
  const std::string nested = nested_action(action);
  if (operation == "connection" && nested == "pair" && action["action"].contains("token")) {
    action["action"]["token"] = "";
    return true;
  }
  if (operation == "plan" && (nested == "write" || nested == "append") && action["action"].contains("content")) {
    action["action"]["content"] = "";
    return true;
  }
  if (operation == "terminal" && nested == "input" && action["action"].contains("bytes")) {
    empty_like(action["action"]["bytes"]);
    return true;
  }
  return false;
}

// Whether a stored action has exactly the redacted form of its kind.
bool is_redacted_form(const json::Value& action, WorkspaceId workspace) {
  const std::string_view operation = text_member(action, "operation");
  const std::string nested = nested_action(action);
  auto empty = [](const json::Value* v) {
    return v && ((v->is_string() && v->get_ref<const std::string&>().empty()) || (v->is_array() && v->empty()));
  };
  if (operation == "register_connection") {
    const json::Value* config = member(action, "config");
    if (!config || !config->is_object() || config->size() != 1) return false;
    auto id = u64_member(*config, "workspace_id");
    return id && *id == workspace;
  }
  if (operation == "start_terminal") return empty(member(action, "args"));
  if (operation == "approval") return empty(member(action, "choice"));
  const json::Value* inner = member(action, "action");
  if (operation == "connection" && nested == "pair") return empty(member(*inner, "token"));
  if (operation == "plan" && (nested == "write" || nested == "append")) return empty(member(*inner, "content"));
  if (operation == "terminal" && nested == "input") return empty(member(*inner, "bytes"));
  return false;
}

// --- targets -------------------------------------------------------------------------

struct Targets {
  const ManagerSnapshot& s;
  WorkspaceId ws;

  bool agent(std::optional<std::uint64_t> id) const {
    const AgentRecord* a = id ? find_agent(s, *id) : nullptr;
    return a && a->workspace_id == ws;
  }
  bool current_agent(std::optional<std::uint64_t> id, std::optional<std::uint64_t> generation) const {
    const AgentRecord* a = id ? find_agent(s, *id) : nullptr;
    return a && generation && a->workspace_id == ws && a->generation == *generation && is_live_agent(*a);
  }
  bool group(std::optional<std::uint64_t> id) const {
    return id && std::any_of(s.groups.begin(), s.groups.end(),
                             [&](const GroupRecord& g) { return g.id == *id && g.workspace_id == ws; });
  }
  bool task(std::optional<std::uint64_t> id) const {
    const ManagedTask* t = id ? find_task(s, *id) : nullptr;
    return t && t->workspace_id == ws;
  }
  bool worker_template(std::uint64_t id) const {
    return std::any_of(s.templates.begin(), s.templates.end(),
                       [&](const WorkerTemplate& t) { return t.id == id && t.workspace_id == ws; });
  }

  bool command(const ManagerCommand& command) const {
    return std::visit(
        [&](const auto& c) -> bool {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, CreateTaskCommand>) {
            if (!group(c.group_id)) return false;
            if (c.reviewer_id && !agent(c.reviewer_id)) return false;
            if (c.parent_task_id && !task(c.parent_task_id)) return false;
            return std::all_of(c.dependencies.begin(), c.dependencies.end(), [&](TaskId t) { return task(t); });
          } else if constexpr (std::is_same_v<C, AssignTaskCommand>) {
            return task(c.task_id) && agent(c.agent_id);
          } else if constexpr (std::is_same_v<C, LaunchWorkerCommand>) {
            return group(c.group_id) && (!c.task_id || task(c.task_id)) && worker_template(c.template_id);
          } else if constexpr (std::is_same_v<C, ReviewResultCommand> || std::is_same_v<C, CancelTaskCommand> ||
                               std::is_same_v<C, TaskLifecycleCommand> || std::is_same_v<C, AmendTaskCommand> ||
                               std::is_same_v<C, PlanLinkCommand>) {
            return task(c.task_id);
          } else if constexpr (std::is_same_v<C, PlanStatusCommand>) {
            return c.workspace_id == ws && (!c.owner_group_id || group(c.owner_group_id));
          } else {
            // Messages, results and help requests are the agents' own commands.
            return false;
          }
        },
        command);
  }

  bool known(const WorkspaceAction& action) const {
    return std::visit(
        [&](const auto& a) -> bool {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, manager::action::ArchiveCompleted>) {
            return true;
          } else if constexpr (std::is_same_v<A, manager::action::PauseWorkspace>) {
            return a.roles.size() <= 128 &&
                   std::all_of(a.roles.begin(), a.roles.end(), [&](const auto& r) { return agent(r.first); });
          } else if constexpr (std::is_same_v<A, manager::action::Delivery>) {
            const Delivery* d = find_delivery(s, a.delivery);
            return d && d->workspace_id == ws;
          } else if constexpr (std::is_same_v<A, manager::action::CancelLaunch>) {
            auto it = std::find_if(s.launches.begin(), s.launches.end(),
                                   [&](const LaunchIntent& l) { return l.id == a.launch; });
            if (it == s.launches.end()) return false;
            if (it->state != DeliveryState::Queued && it->state != DeliveryState::Dispatching) return false;
            const auto* worker = std::get_if<LaunchWorkerEffect>(&it->effect);
            return worker && group(worker->group_id);
          } else if constexpr (std::is_same_v<A, manager::action::Message>) {
            return current_agent(a.agent, a.generation);
          } else if constexpr (std::is_same_v<A, manager::action::Manager>) {
            return command(a.command);
          } else if constexpr (std::is_same_v<A, manager::action::Role>) {
            if (scope_workspace(a.scope) != ws) return false;
            if (const auto* room = std::get_if<GroupScope>(&a.scope); room && !group(room->group_id)) return false;
            if (a.agent && !agent(a.agent)) return false;
            if (a.policy) {
              if (a.policy->objective_task_id && !task(a.policy->objective_task_id)) return false;
              for (auto t : a.policy->allowed_templates)
                if (!worker_template(t)) return false;
            }
            return true;
          } else if constexpr (std::is_same_v<A, manager::action::RoleRunning>) {
            return agent(a.agent);
          } else {
            return other(a);
          }
        },
        action);
  }

  bool other(const manager::action::Other& a) const {
    const json::Value& v = a.value;
    const std::string_view op = a.operation;
    auto id = [&](std::string_view key) { return u64_member(v, key); };
    if (op == "agent_specialties" || op == "agent_startup") return agent(id("agent"));
    if (op == "agent_placement") {
      const AgentRecord* placed = id("agent") ? find_agent(s, *id("agent")) : nullptr;
      return group(id("group")) && agent(id("agent")) && placed && placed->group_id == *id("group");
    }
    if (op == "collaboration") return collaboration_graph(member(v, "graph"));
    if (op == "account_policy" || op == "provider_session" || op == "template_from_agent" || op == "switch_account" ||
        op == "enable_queued_work" || op == "provider_setting" || op == "agent_control" || op == "approval")
      return current_agent(id("agent"), id("generation"));
    if (op == "retire_agent") return agent(id("agent")) && id("generation").has_value();
    if (op == "agent_presentation") return group(id("group")) && agent(id("agent")) && id("generation").has_value();
    if (op == "link_existing_plan" || op == "task_field") return task(id("task"));
    if (op == "register_connection") {
      const json::Value* config = member(v, "config");
      auto workspace = config ? connection_config_workspace(*config) : std::nullopt;
      return workspace && *workspace == ws;
    }
    if (op == "start_terminal" || op == "start_agent") return group(id("group"));
    if (op == "resume_history") return is_hex64(text_member(v, "record"));
    if (op == "connection") {
      const std::string_view connection = text_member(v, "connection");
      if (connection.empty() || connection.size() > 256) return false;
      const std::string nested = nested_action(v);
      if (nested == "close_session" || nested == "deny" || nested == "remove" || nested == "regrant")
        return agent(u64_member(*member(v, "action"), "agent"));
      return true;
    }
    if (op == "room") {
      const std::string nested = nested_action(v);
      if (nested == "rename" || nested == "seats" || nested == "place" || nested == "delete")
        return group(u64_member(*member(v, "action"), "group"));
      return true;
    }
    if (op == "plan") return plans::validate_plan_name(text_member(v, "name")).has_value();
    if (op == "terminal") return id("terminal").value_or(0) != 0;
    // saved_agent, forget_terminal_profile, delete_workspace, recover_field_plan,
    // workspace_settings name nothing of the manager state; an unknown operation is
    // refused by the host's own reader later.
    return true;
  }

  // The graph names only this workspace's agents (its specialty keys and link ends).
  bool collaboration_graph(const json::Value* graph) const {
    if (!graph || !graph->is_object()) return false;
    if (const json::Value* specialties = member(*graph, "specialties"); specialties && specialties->is_object()) {
      for (const auto& [key, ignored] : specialties->items()) {
        std::uint64_t agent_id = 0;
        auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), agent_id);
        if (ec != std::errc() || end != key.data() + key.size() || !agent(agent_id)) return false;
      }
    }
    if (const json::Value* links = member(*graph, "links"); links && links->is_array()) {
      for (const auto& link : *links)
        if (!agent(u64_member(link, "from")) || !agent(u64_member(link, "to"))) return false;
    }
    return true;
  }
};

}  // namespace

// --- actions -------------------------------------------------------------------------

std::string_view action_operation(const WorkspaceAction& action) {
  if (const auto* other = std::get_if<manager::action::Other>(&action)) return other->operation;
  return kKnownOperations[action.index()];
}

json::Value workspace_action_to_value(const WorkspaceAction& action) {
  return std::visit(
      [&](const auto& a) -> json::Value {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, manager::action::Other>) {
          return a.value;
        } else {
          auto v = json::to_value(a);
          json::Value out = v ? std::move(*v) : json::Value::object();
          out["operation"] = std::string(action_operation(action));
          return out;
        }
      },
      action);
}

Outcome<WorkspaceAction> read_workspace_action(const json::Value& value) {
  if (!value.is_object()) return refuse("invalid type: expected internally tagged enum Action");
  auto tag = value.find("operation");
  if (tag == value.end()) return refuse("missing field `operation`");
  if (!tag->is_string()) return refuse("invalid type: expected variant identifier");
  const std::string operation = tag->get<std::string>();
  json::Value members = value;
  members.erase("operation");
  if (operation == "archive_completed") return read_body<manager::action::ArchiveCompleted>(std::move(members));
  if (operation == "pause_workspace") return read_body<manager::action::PauseWorkspace>(std::move(members));
  if (operation == "delivery") return read_body<manager::action::Delivery>(std::move(members));
  if (operation == "cancel_launch") return read_body<manager::action::CancelLaunch>(std::move(members));
  if (operation == "message") return read_body<manager::action::Message>(std::move(members));
  if (operation == "manager") return read_body<manager::action::Manager>(std::move(members));
  if (operation == "role") return read_body<manager::action::Role>(std::move(members));
  if (operation == "role_running") return read_body<manager::action::RoleRunning>(std::move(members));
  return WorkspaceAction(manager::action::Other{operation, value});
}

// --- the ledger ----------------------------------------------------------------------

std::optional<std::uint64_t> command_deadline(std::string_view id) {
  const auto dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view prefix = id.substr(0, dash);
  if (!prefix.empty() && prefix.front() == '+') prefix.remove_prefix(1);
  if (prefix.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), value);
  if (ec != std::errc() || end != prefix.data() + prefix.size()) return std::nullopt;
  return value;
}

Outcome<std::string> command_digest(const RemoteCommand& command) {
  auto text = json::write_json(command);
  if (!text) return refuse("Invalid command");
  json::Sha256 sha;
  sha.update(*text);
  return sha.hex();
}

Outcome<void> check_remote_authority(const RemoteAuthority& a, bool live, const RemoteCommand& c,
                                     std::uint64_t now_ms) {
  if (!live || now_ms >= a.expires_at_ms) return refuse("Remote authority expired or revoked");
  if ((c.version != 1 && c.version != 2) || c.workspace != a.remote_workspace || c.incarnation != a.incarnation)
    return refuse("Remote target or incarnation changed");
  if (auto deadline = command_deadline(c.id)) {
    if (now_ms >= *deadline || *deadline - now_ms >= kCommandWindowMs)
      return refuse("Command expired or exceeds its dispatch window");
  } else if (c.version == 2) {
    return refuse("Command needs an expiring identity");
  }
  if (c.id.empty() || c.id.size() > 96 ||
      !std::all_of(c.id.begin(), c.id.end(), [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
      }))
    return refuse("Invalid command identity");
  auto text = json::write_json(c);
  if (!text) return refuse("Invalid command");
  if (text->size() > kMaxCommandBytes) return refuse("Command exceeds size limit");
  return {};
}

Outcome<void> check_remote_targets(const ManagerSnapshot& s, WorkspaceId workspace, const RemoteCommand& c) {
  static constexpr std::string_view kOutside = "Target is outside the admitted workspace or changed generation";
  auto action = read_workspace_action(c.action);
  if (!action) return refuse(kOutside);
  if (!Targets{s, workspace}.known(*action)) return refuse(kOutside);
  return {};
}

void prune_remote_command_ledger(std::vector<Receipt>& ledger, std::uint64_t now_ms) {
  std::erase_if(ledger, [&](const Receipt& r) {
    if (r.outcome == CommandState::Accepted || r.outcome == CommandState::Executing) return false;
    auto deadline = command_deadline(r.id);
    if (!deadline) return false;
    const std::uint64_t until =
        *deadline > UINT64_MAX - kLedgerRetentionMs ? UINT64_MAX : *deadline + kLedgerRetentionMs;
    return until < now_ms;
  });
}

Outcome<Receipt> register_remote_command(ManagerSnapshot& s, const RemoteAuthority& a, bool live,
                                         const RemoteCommand& command, std::uint64_t now_ms) {
  if (auto allowed = check_remote_authority(a, live, command, now_ms); !allowed) return refuse(allowed.error());
  prune_remote_command_ledger(s.remote_commands, now_ms);
  auto digest = command_digest(command);
  if (!digest) return refuse(digest.error());
  if (const Receipt* existing = find_receipt_mut(s.remote_commands, a, command.id)) {
    if (existing->digest != *digest) return refuse("Command ID already binds a different payload");
    return *existing;
  }
  if (s.remote_commands.size() >= kMaxLedgerEntries)
    return refuse("Command ledger is full; retained identities cannot be replayed");
  // An entry without a deadline is never pruned, so a viewer that sends such ids could
  // otherwise fill the whole ledger for good.
  if (!command_deadline(command.id)) {
    const auto without = std::count_if(s.remote_commands.begin(), s.remote_commands.end(),
                                       [](const Receipt& r) { return !command_deadline(r.id); });
    if (static_cast<std::size_t>(without) >= kMaxLedgerEntriesWithoutDeadline)
      return refuse("Command needs an expiring identity");
  }
  if (auto targets = check_remote_targets(s, a.workspace, command); !targets) return refuse(targets.error());
  Receipt r;
  r.principal = a.principal;
  r.device = a.device;
  r.workspace = a.workspace;
  r.remote_workspace = a.remote_workspace;
  r.id = command.id;
  r.digest = *digest;
  r.command = command;
  r.payload_retained = !redact_action(r.command.action);
  r.outcome = CommandState::Accepted;
  r.detail = "Durable acceptance pending";
  s.remote_commands.push_back(r);
  return r;
}

Outcome<Receipt> execute_registered_command(ManagerSnapshot& s, const RemoteAuthority& a, bool live,
                                            std::string_view command_id, std::uint64_t now_ms, bool edits_enabled) {
  Receipt* r = find_receipt_mut(s.remote_commands, a, command_id);
  if (!r) return refuse("Unknown command");
  if (r->outcome != CommandState::Accepted) return *r;
  Outcome<void> allowed = check_remote_authority(a, live, r->command, now_ms);
  if (allowed) allowed = check_remote_targets(s, a.workspace, r->command);
  if (allowed && !edits_enabled) allowed = refuse("Host workspace edits are disabled");
  if (!allowed) {
    r->outcome = CommandState::Refused;
    r->detail = bounded_detail(allowed.error());
    return *r;
  }
  const RemoteCommand command = r->command;
  ManagerSnapshot before = s;
  Outcome<ActionOutcome> outcome = refuse("Invalid command");
  std::optional<std::string> binding;
  if (auto action = read_workspace_action(command.action); !action) {
    outcome = refuse(action.error());
  } else if (const auto* message = std::get_if<manager::action::Message>(&*action)) {
    auto routed = route_user_instruction(s, message->agent, message->text, now_ms);
    if (routed) {
      binding = *routed;
      outcome = ActionOutcome{CommandState::Queued, std::string(kMessageQueuedOnHost)};
    } else {
      outcome = refuse(routed.error());
    }
  } else {
    outcome = apply_workspace_manager_action(s, a.workspace, *action, now_ms / 1000);
  }
  if (!outcome) {
    s = std::move(before);
    r = find_receipt_mut(s.remote_commands, a, command_id);
    r->outcome = CommandState::Failed;
    r->detail = bounded_detail(outcome.error());
    return *r;
  }
  r = find_receipt_mut(s.remote_commands, a, command_id);
  r->outcome = outcome->state;
  r->detail = bounded_detail(outcome->detail);
  r->prompt_binding = binding;
  return *r;
}

Outcome<void> record_remote_command_result(ManagerSnapshot& s, const RemoteAuthority& a, std::string_view command_id,
                                           const ExternalResult& result) {
  Receipt* r = find_receipt_mut(s.remote_commands, a, command_id);
  if (!r) return refuse("Unknown command");
  if (r->outcome != CommandState::Executing) return refuse("Command is not awaiting an external result");
  switch (result.kind) {
    case ExternalResultKind::Refused: r->outcome = CommandState::Refused; break;
    case ExternalResultKind::Uncertain: r->outcome = CommandState::Uncertain; break;
    case ExternalResultKind::Applied: {
      // Actions whose effect goes on after the call (a process starts, a session is
      // made) stay queued; the others are complete.
      const json::Value& v = r->command.action;
      const std::string_view op = text_member(v, "operation");
      const std::string nested = nested_action(v);
      bool continues = op == "register_connection" || op == "switch_account" || op == "start_terminal" ||
                       op == "resume_history" || op == "start_agent";
      if (op == "saved_agent") {
        const json::Value* remove = member(v, "remove");
        continues = remove && remove->is_boolean() && !remove->get<bool>();
      }
      if (op == "provider_session")
        continues = nested == "create" || nested == "acp_create" || nested == "acp_retry" || nested == "retry_resume";
      r->outcome = continues ? CommandState::Queued : CommandState::Completed;
      break;
    }
  }
  r->detail = bounded_detail(result.detail);
  return {};
}

const Receipt* find_receipt(std::span<const Receipt> ledger, const RemoteAuthority& a, std::string_view id) {
  for (const auto& r : ledger)
    if (same_identity(r, a, id)) return &r;
  return nullptr;
}

Outcome<void> validate_remote_command_ledger(std::span<const Receipt> ledger) {
  static constexpr std::string_view kInvalid = "Invalid remote command ledger";
  if (ledger.size() > kMaxLedgerEntries) return refuse("Remote command ledger capacity exceeded");
  std::set<std::tuple<std::string_view, std::string_view, WorkspaceId, std::string_view, std::string_view>> seen;
  for (const Receipt& r : ledger) {
    if (r.id != r.command.id) return refuse(kInvalid);
    auto text = json::write_json(r.command);
    if (!text) return refuse("Invalid command");
    if (r.payload_retained) {
      auto digest = command_digest(r.command);
      if (!digest) return refuse(digest.error());
      if (*digest != r.digest) return refuse(kInvalid);
    } else if (!is_redacted_form(r.command.action, r.workspace)) {
      return refuse(kInvalid);
    }
    if (r.detail.size() > kMaxReceiptDetailBytes || text->size() > kMaxCommandBytes) return refuse(kInvalid);
    if (!seen.emplace(r.principal, r.device, r.workspace, r.remote_workspace, r.id).second) return refuse(kInvalid);
  }
  return {};
}

bool prompt_binding_is_pending(const Receipt& r, const ManagerSnapshot& s) {
  if (!r.prompt_binding) return false;
  const std::string& binding = *r.prompt_binding;
  auto number = [&](std::string_view prefix) -> std::optional<std::uint64_t> {
    if (!binding.starts_with(prefix)) return std::nullopt;
    std::uint64_t id = 0;
    const char* begin = binding.data() + prefix.size();
    auto [end, ec] = std::from_chars(begin, binding.data() + binding.size(), id);
    if (ec != std::errc() || end != binding.data() + binding.size()) return std::nullopt;
    return id;
  };
  if (auto delivery = number("delivery-")) {
    const Delivery* d = find_delivery(s, *delivery);
    return d && (d->state == DeliveryState::Queued || d->state == DeliveryState::Dispatching);
  }
  if (auto event = number("event-"))
    return std::any_of(s.pending_events.begin(), s.pending_events.end(),
                       [&](const PendingManagerEvent& e) { return e.id == *event; });
  return false;
}

std::string remote_record_id(const Receipt& r) {
  json::Value identity = json::Value::array();
  identity.push_back(r.principal);
  identity.push_back(r.device);
  identity.push_back(r.workspace);
  identity.push_back(r.remote_workspace);
  identity.push_back(r.id);
  json::Sha256 sha;
  sha.update(json::write_json(identity).value_or(std::string()));
  return "remote-" + sha.hex();
}

std::optional<RemoteInstruction> mirrored_remote_instruction(const Receipt& r) {
  if (r.outcome != CommandState::Queued && r.outcome != CommandState::Completed) return std::nullopt;
  auto read = read_workspace_action(r.command.action);
  const auto* message = read ? std::get_if<manager::action::Message>(&*read) : nullptr;
  if (!message) return std::nullopt;
  RemoteInstruction out;
  out.record_id = remote_record_id(r);
  out.text = message->text;
  out.row_id = r.prompt_binding;
  out.agent = message->agent;
  out.generation = message->generation;
  out.workspace = r.workspace;
  return out;
}

std::string instruction_row_key(std::span<const Receipt> ledger, WorkspaceId workspace, const std::string& row_id) {
  for (const Receipt& r : ledger)
    if (r.workspace == workspace && r.prompt_binding == row_id) return remote_record_id(r);
  return row_id;
}

}  // namespace kestrane::sync
