/*
 * Keeps the ledger of commands that remote viewers send to this host, one Receipt per command
 * identity, inside the manager snapshot. Registration checks authority, prunes, answers a repeated
 * command from its existing receipt, checks targets, and stores a redacted copy as Accepted.
 * Execution checks the stored copy again, applies it once and records the outcome; an entry left
 * Executing waits for an external result. Validation, redaction and target checks must agree on
 * the stored form, or a ledger written here would be refused when validated. The last functions
 * link a message's receipt to the delivery or event it became.
 */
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
#include "manager/records/commands_json.h"
#include "manager/formats/queries.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "manager/formats/status.h"
#include "plans/plans.h"
#include "text/utf8.h"

namespace kestrane::sync {

using manager::ActionOutcome;
using manager::AgentRecord;
using manager::AmendTaskCommand;
using manager::AssignTaskCommand;
using manager::CancelTaskCommand;
using manager::CommandState;
using manager::CreateTaskCommand;
using manager::Delivery;
using manager::DeliveryState;
using manager::find_workspace_agent;
using manager::GroupRecord;
using manager::GroupScope;
using manager::is_live_agent;
using manager::kMessageQueuedOnHost;
using manager::LaunchIntent;
using manager::LaunchWorkerCommand;
using manager::LaunchWorkerEffect;
using manager::ManagedTask;
using manager::ManagerCommand;
using manager::ManagerSnapshot;
using manager::Outcome;
using manager::PendingManagerEvent;
using manager::PlanLinkCommand;
using manager::PlanStatusCommand;
using manager::Receipt;
using manager::refuse;
using manager::RemoteCommand;
using manager::ReviewResultCommand;
using manager::TaskId;
using manager::TaskLifecycleCommand;
using manager::WorkerTemplate;
using manager::WorkspaceId;

namespace {

// validate_remote_command_ledger refuses the whole ledger if one detail is over this limit, so
// details that come from errors or results pass through here before being stored. A text of
// exactly the limit is kept whole.
std::string bounded_detail(std::string text) {
  if (text.size() <= kMaxReceiptDetailBytes) return text;
  return std::string(text::utf8_prefix(text, kMaxReceiptDetailBytes));
}

// Lower-case hex SHA-256 of the compact array [principal, device, workspace,
// remote_workspace, id] (texts as JSON strings, the workspace as a number).
std::string identity_digest(std::string_view principal, std::string_view device, WorkspaceId workspace,
                            std::string_view remote_workspace, std::string_view id) {
  // Writing the parts as JSON strings in an array keeps their borders: principal "ab" with device
  // "c" hashes differently from "a" with "bc", which plain joining would not ensure.
  json::Value identity = json::Value::array();
  identity.push_back(std::string(principal));
  identity.push_back(std::string(device));
  identity.push_back(workspace);
  identity.push_back(std::string(remote_workspace));
  identity.push_back(std::string(id));
  json::Sha256 sha;
  sha.update(json::write_json(identity).value_or(std::string()));
  return sha.hex();
}

// The five fields that identify a command. The authority's expiry and incarnation are not among
// them, so a renewed authority still finds the entries made under the earlier one.
bool same_identity(const Receipt& r, const RemoteAuthority& a, std::string_view id) {
  return r.principal == a.principal && r.device == a.device && r.workspace == a.workspace &&
         r.remote_workspace == a.remote_workspace && r.id == id;
}

// The pointer goes into the vector, so it must be looked up again after anything that adds, erases
// or replaces entries.
Receipt* find_receipt_mut(std::vector<Receipt>& ledger, const RemoteAuthority& a, std::string_view id) {
  for (auto& r : ledger)
    if (same_identity(r, a, id)) return &r;
  return nullptr;
}

// The workspace a connection's configuration names: the redacted form's "workspace_id",
// else the viewer's "workspaceId".
std::optional<std::uint64_t> connection_config_workspace(const json::Value& config) {
  if (!config.is_object()) return std::nullopt;
  auto read = [&](std::string_view key) -> std::optional<std::uint64_t> {
    auto it = config.find(key);
    if (it == config.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  // Both forms are needed because targets are checked at registration on the viewer's config and
  // at execution on the stored, redacted one. {"workspace_id": 7} gives 7, and so does
  // {"workspaceId": 7} with other keys beside it; {"workspace_id": 7, "x": 1} is not the redacted
  // form and gives none.
  if (config.size() == 1 && config.contains("workspace_id")) return read("workspace_id");
  return read("workspaceId");
}

bool is_hex64(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// --- redaction -----------------------------------------------------------------------

// Empties what the host does not keep of a command (secrets and bulky user content);
// false when the command is kept whole.
bool redact_action(actions::Action& action) {
  // Must stay in step with is_redacted_form: a kind emptied here but not recognised there makes
  // validation refuse the ledger. The result depends on the kind, not the content, so a Terminal
  // input that was already empty still counts as redacted.
  return std::visit(
      [](auto& a) -> bool {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, actions::RegisterConnection>) {
          json::Value config = json::Value::object();
          const auto workspace = connection_config_workspace(a.config);
          // Reduced to the one key that later target checks still need. Registration checks
          // targets first, so the workspace is present by then and the null is not stored through
          // that path.
          config["workspace_id"] = workspace ? json::Value(*workspace) : json::Value(nullptr);
          a.config = std::move(config);
          return true;
        } else if constexpr (std::is_same_v<A, actions::StartTerminal>) {
          a.args.clear();
          return true;
        } else if constexpr (std::is_same_v<A, actions::Approval>) {
          a.choice.clear();
          return true;
        } else if constexpr (std::is_same_v<A, actions::Connection>) {
          auto* pair = std::get_if<actions::connection::Pair>(&a.action);
          // Only pairing carries a token; other connection actions are kept whole and so keep a
          // digest that can be recomputed.
          if (!pair) return false;
          pair->token.clear();
          return true;
        } else if constexpr (std::is_same_v<A, actions::Plan>) {
          if (auto* write = std::get_if<actions::plan::Write>(&a.action)) {
            write->content.clear();
            return true;
          }
          if (auto* append = std::get_if<actions::plan::Append>(&a.action)) {
            append->content.clear();
            return true;
          }
          return false;
        } else if constexpr (std::is_same_v<A, actions::Terminal>) {
          auto* input = std::get_if<actions::terminal::Input>(&a.action);
          if (!input) return false;
          input->bytes.clear();
          return true;
        } else {
          return false;
        }
      },
      action);
}

// Whether a stored action has exactly the redacted form of its kind.
bool is_redacted_form(const actions::Action& action, WorkspaceId workspace) {
  // Stands in for the digest check on entries whose payload was dropped, since their digest was
  // taken over the full command and can no longer be recomputed. A kind that redact_action keeps
  // whole gives false, because such an entry has no reason to be marked as not retained.
  return std::visit(
      [&](const auto& a) -> bool {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, actions::RegisterConnection>) {
          if (!a.config.is_object() || a.config.size() != 1) return false;
          auto it = a.config.find("workspace_id");
          return it != a.config.end() && it->is_number_unsigned() && it->template get<std::uint64_t>() == workspace;
        } else if constexpr (std::is_same_v<A, actions::StartTerminal>) {
          return a.args.empty();
        } else if constexpr (std::is_same_v<A, actions::Approval>) {
          return a.choice.empty();
        } else if constexpr (std::is_same_v<A, actions::Connection>) {
          const auto* pair = std::get_if<actions::connection::Pair>(&a.action);
          return pair && pair->token.empty();
        } else if constexpr (std::is_same_v<A, actions::Plan>) {
          if (const auto* write = std::get_if<actions::plan::Write>(&a.action)) return write->content.empty();
          if (const auto* append = std::get_if<actions::plan::Append>(&a.action)) return append->content.empty();
          return false;
        } else if constexpr (std::is_same_v<A, actions::Terminal>) {
          const auto* input = std::get_if<actions::terminal::Input>(&a.action);
          return input && input->bytes.empty();
        } else {
          return false;
        }
      },
      action);
}

// Answers whether the things a command names exist in one workspace of the snapshot. It holds a
// reference, so it must not outlive the snapshot; a missing id counts as not found, and callers
// test optional ids for presence first.
struct Targets {
  const ManagerSnapshot& s;
  WorkspaceId ws;

  bool agent(std::optional<std::uint64_t> id) const { return id && find_workspace_agent(s, ws, *id); }
  // Also ties the command to the agent the viewer saw: if it names generation 4 and the agent is
  // now at 5, the command is refused instead of reaching the successor. A command without a
  // generation is refused too.
  bool current_agent(std::optional<std::uint64_t> id, std::optional<std::uint64_t> generation) const {
    const AgentRecord* a = id ? find_workspace_agent(s, ws, *id) : nullptr;
    return a && generation && a->generation == *generation && is_live_agent(*a);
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

  // Checks every id that the handled manager commands list here, and refuses by default: a new
  // command kind stays unavailable to viewers until it gets a branch.
  bool command(const ManagerCommand& command) const {
    return std::visit(
        [&](const auto& c) -> bool {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, CreateTaskCommand>) {
            if (!group(c.group_id)) return false;
            if (c.reviewer_id && !agent(c.reviewer_id)) return false;
            // Reviewer and parent are optional, so absence passes, but a given id must resolve. An
            // empty dependency list passes as well.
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

  // Runs at registration and again at execution, as agents, tasks or rooms may go in between.
  // Unlike command(), the last branch accepts, so a new action kind that names something in the
  // snapshot needs its own branch here.
  bool known(const actions::Action& action) const {
    return std::visit(
        [&](const auto& a) -> bool {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, actions::AgentSpecialties> || std::is_same_v<A, actions::AgentStartup> ||
                        std::is_same_v<A, actions::RoleRunning>) {
            return agent(a.agent);
          } else if constexpr (std::is_same_v<A, actions::AgentPlacement>) {
            const AgentRecord* placed = find_workspace_agent(s, ws, a.agent);
            // Existing is not enough: the agent must already sit in the named group, so a
            // placement made from an outdated view of the rooms is refused.
            return group(a.group) && placed && placed->group_id == a.group;
          } else if constexpr (std::is_same_v<A, actions::Collaboration>) {
            return collaboration_graph(a.graph);
          } else if constexpr (std::is_same_v<A, actions::AccountPolicy> || std::is_same_v<A, actions::ProviderSession> ||
                               std::is_same_v<A, actions::TemplateFromAgent> ||
                               std::is_same_v<A, actions::SwitchAccount> ||
                               std::is_same_v<A, actions::EnableQueuedWork> ||
                               std::is_same_v<A, actions::ProviderSetting> || std::is_same_v<A, actions::Message> ||
                               std::is_same_v<A, actions::AgentControl> || std::is_same_v<A, actions::Approval>) {
            return current_agent(a.agent, a.generation);
          } else if constexpr (std::is_same_v<A, actions::RetireAgent>) {
            return agent(a.agent);
          } else if constexpr (std::is_same_v<A, actions::AgentPresentation>) {
            return group(a.group) && agent(a.agent);
          } else if constexpr (std::is_same_v<A, actions::LinkExistingPlan> || std::is_same_v<A, actions::TaskField>) {
            return task(a.task);
          } else if constexpr (std::is_same_v<A, actions::PauseWorkspace>) {
            // The size is tested first, so an oversized list is refused without looking up each
            // agent.
            return a.roles.size() <= 128 &&
                   std::all_of(a.roles.begin(), a.roles.end(), [&](const auto& r) { return agent(r.first); });
          } else if constexpr (std::is_same_v<A, actions::RegisterConnection>) {
            // A config that names no workspace gives none, which compares unequal to ws and is
            // refused.
            return connection_config_workspace(a.config) == ws;
          } else if constexpr (std::is_same_v<A, actions::StartTerminal> || std::is_same_v<A, actions::StartAgent>) {
            return group(a.group);
          } else if constexpr (std::is_same_v<A, actions::Delivery>) {
            const Delivery* d = find_delivery(s, a.delivery);
            return d && d->workspace_id == ws;
          } else if constexpr (std::is_same_v<A, actions::CancelLaunch>) {
            auto it = std::find_if(s.launches.begin(), s.launches.end(),
                                   [&](const LaunchIntent& l) { return l.id == a.launch; });
            if (it == s.launches.end()) return false;
            // Only a launch that is still waiting or being dispatched can be cancelled; in any
            // other state it counts as unknown.
            if (it->state != DeliveryState::Queued && it->state != DeliveryState::Dispatching) return false;
            // The workspace of a launch is judged through the group of its worker effect, so an
            // intent with another kind of effect is refused.
            const auto* worker = std::get_if<LaunchWorkerEffect>(&it->effect);
            return worker && group(worker->group_id);
          } else if constexpr (std::is_same_v<A, actions::ResumeHistory>) {
            // Only the shape is checked, 64 hex digits in either case; whether such a record
            // exists is not looked up here.
            return is_hex64(a.record);
          } else if constexpr (std::is_same_v<A, actions::Connection>) {
            if (a.connection.empty() || a.connection.size() > 256) return false;
            return std::visit(
                [&](const auto& c) -> bool {
                  // Tests at compile time whether this alternative has a member called agent.
                  // Alternatives without one pass, so renaming that member would drop the check
                  // without a compile error.
                  if constexpr (requires { c.agent; }) return agent(c.agent);
                  return true;
                },
                a.action);
          } else if constexpr (std::is_same_v<A, actions::Room>) {
            return std::visit(
                [&](const auto& r) -> bool {
                  // The same compile-time test as for connections, here for a member called group.
                  if constexpr (requires { r.group; }) return group(r.group);
                  return true;
                },
                a.action);
          } else if constexpr (std::is_same_v<A, actions::Plan>) {
            return plans::validate_plan_name(a.name).has_value();
          } else if constexpr (std::is_same_v<A, actions::Terminal>) {
            // Terminals are not looked up in the snapshot; only the id 0 is ruled out.
            return a.terminal != 0;
          } else if constexpr (std::is_same_v<A, actions::Manager>) {
            return command(a.command);
          } else if constexpr (std::is_same_v<A, actions::Role>) {
            // The scope decides the workspace, and a room scope must also name one of its groups.
            // Agent and policy are optional, but the objective task and each allowed template of a
            // given policy must belong to the workspace.
            if (scope_workspace(a.scope) != ws) return false;
            if (const auto* room = std::get_if<GroupScope>(&a.scope); room && !group(room->group_id)) return false;
            if (a.agent && !agent(a.agent)) return false;
            if (a.policy) {
              if (a.policy->objective_task_id && !task(a.policy->objective_task_id)) return false;
              for (auto t : a.policy->allowed_templates)
                if (!worker_template(t)) return false;
            }
            return true;
          } else {
            // SavedAgent, ForgetTerminalProfile, DeleteWorkspace, ArchiveCompleted,
            // RecoverFieldPlan and WorkspaceSettings name nothing of the manager state.
            return true;
          }
        },
        action);
  }

  // The graph names only this workspace's agents (its specialty keys, link ends and
  // positions) and rooms.
  bool collaboration_graph(const store::Graph& graph) const {
    // One foreign or vanished agent refuses the whole graph, so a graph is accepted in full or not
    // at all.
    for (const auto& [agent_id, ignored] : graph.specialties)
      if (!agent(agent_id)) return false;
    for (const auto& link : graph.links)
      if (!agent(link.from) || !agent(link.to)) return false;
    for (const auto& [agent_id, placement] : graph.positions)
      if (!agent(agent_id) || !group(placement.group)) return false;
    return true;
  }
};

}  // namespace

// --- actions -------------------------------------------------------------------------

// --- the ledger ----------------------------------------------------------------------

std::optional<std::uint64_t> command_deadline(std::string_view id) {
  // The deadline in milliseconds is the number before the first dash: "1700000000000-ab12" gives
  // 1700000000000. No dash, as in "1700000000000", or nothing before it, as in "-ab12", gives
  // none.
  const auto dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view prefix = id.substr(0, dash);
  // from_chars does not take a leading plus, so one is dropped here: "+50-a" reads as 50.
  // check_remote_authority still refuses such an id for its characters.
  if (!prefix.empty() && prefix.front() == '+') prefix.remove_prefix(1);
  if (prefix.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), value);
  // The whole prefix must be digits that fit 64 bits: "12x-a" stops early and
  // "99999999999999999999-a" overflows, and both give none.
  if (ec != std::errc() || end != prefix.data() + prefix.size()) return std::nullopt;
  return value;
}

// Lets registration tell a repeat of a command from another command under the same id. It must be
// taken before redaction, as the emptied copy hashes differently.
Outcome<std::string> command_digest(const RemoteCommand& command) {
  auto text = json::write_json(command);
  if (!text) return refuse("Invalid command");
  json::Sha256 sha;
  sha.update(*text);
  return sha.hex();
}

// Runs on the full command at registration and on the stored, possibly redacted copy afterwards,
// so it may rely only on what redaction keeps. The first failed check decides the message.
Outcome<void> check_remote_authority(const RemoteAuthority& a, bool live, const RemoteCommand& c,
                                     std::uint64_t now_ms) {
  // The end is exclusive: at exactly expires_at_ms the authority no longer holds.
  if (!live || now_ms >= a.expires_at_ms) return refuse("Remote authority expired or revoked");
  if ((c.version != 1 && c.version != 2) || c.workspace != a.remote_workspace || c.incarnation != a.incarnation)
    return refuse("Remote target or incarnation changed");
  if (auto deadline = command_deadline(c.id)) {
    // The first test guards the unsigned subtraction in the second, which would wrap for a
    // deadline in the past. The upper bound stops a viewer from choosing a far deadline, which
    // would hold its ledger entry for as long.
    if (now_ms >= *deadline || *deadline - now_ms >= kCommandWindowMs)
      return refuse("Command expired or exceeds its dispatch window");
  } else {
    // Refused in every version: an entry without a deadline could never be pruned, and
    // this host's viewer always sends one.
    return refuse("Command needs an expiring identity");
  }
  if (c.id.empty() || c.id.size() > 96 ||
      !std::all_of(c.id.begin(), c.id.end(), [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
      }))
    return refuse("Invalid command identity");
  auto text = json::write_json(c);
  if (!text) return refuse("Invalid command");
  // The limit is on the JSON text, the same measure validate_remote_command_ledger applies to
  // stored commands.
  if (text->size() > kMaxCommandBytes) return refuse("Command exceeds size limit");
  return {};
}

Outcome<void> check_remote_targets(const ManagerSnapshot& s, WorkspaceId workspace, const RemoteCommand& c) {
  static constexpr std::string_view kOutside = "Target is outside the admitted workspace or changed generation";
  if (!Targets{s, workspace}.known(c.action)) return refuse(kOutside);
  return {};
}

// Works in two passes, and the order matters: an expired Accepted entry must first become Refused,
// since the second pass keeps Accepted entries whatever their age.
void prune_remote_command_ledger(std::vector<Receipt>& ledger, std::uint64_t now_ms) {
  for (Receipt& r : ledger) {
    if (r.outcome != CommandState::Accepted) continue;
    // An accepted entry that can no longer run is refused here, so its viewer learns why
    // and the entry can go once its retention ends.
    const auto deadline = command_deadline(r.id);
    if (!deadline) {
      r.outcome = CommandState::Refused;
      r.detail = "Command needs an expiring identity";
    } else if (now_ms >= *deadline) {
      r.outcome = CommandState::Refused;
      r.detail = "Command expired or exceeds its dispatch window";
    }
  }
  std::erase_if(ledger, [&](const Receipt& r) {
    // An Executing entry still awaits its external result; erasing it would make
    // record_remote_command_result answer "Unknown command".
    if (r.outcome == CommandState::Accepted || r.outcome == CommandState::Executing) return false;
    auto deadline = command_deadline(r.id);
    // Without a deadline there is no retention to count from, so a settled entry goes at once.
    if (!deadline) return true;
    // Saturates instead of wrapping: a deadline near UINT64_MAX would otherwise give a small sum
    // and the entry would be erased at once. With deadline 1000 and a retention of 500, the entry
    // is kept up to 1500 and erased from 1501.
    const std::uint64_t until =
        *deadline > UINT64_MAX - kLedgerRetentionMs ? UINT64_MAX : *deadline + kLedgerRetentionMs;
    return until < now_ms;
  });
}

Outcome<Receipt> register_remote_command(ManagerSnapshot& s, const RemoteAuthority& a, bool live,
                                         const RemoteCommand& command, std::uint64_t now_ms,
                                         std::optional<std::string_view> known_digest) {
  if (auto allowed = check_remote_authority(a, live, command, now_ms); !allowed) return refuse(allowed.error());
  // Pruning comes before the capacity test, so entries past their retention do not cause a
  // refusal.
  prune_remote_command_ledger(s.remote_commands, now_ms);
  // A digest passed in spares hashing the command again. It must equal what command_digest gives,
  // because validation recomputes it for entries kept whole.
  auto digest = known_digest ? Outcome<std::string>(std::string(*known_digest)) : command_digest(command);
  if (!digest) return refuse(digest.error());
  // Looked up before the capacity and target checks, so a viewer that repeats a command gets its
  // receipt even when the ledger is full or the target has gone since.
  if (const Receipt* existing = find_receipt_mut(s.remote_commands, a, command.id)) {
    if (existing->digest != *digest) return refuse("Command ID already binds a different payload");
    return *existing;
  }
  // Entries are not evicted to make room: a forgotten identity would look new, and a repeated
  // command could run a second time.
  if (s.remote_commands.size() >= kMaxLedgerEntries)
    return refuse("Command ledger is full; retained identities cannot be replayed");
  if (auto targets = check_remote_targets(s, a.workspace, command); !targets) return refuse(targets.error());
  Receipt r;
  r.principal = a.principal;
  r.device = a.device;
  r.workspace = a.workspace;
  r.remote_workspace = a.remote_workspace;
  r.id = command.id;
  r.digest = *digest;
  r.command = command;
  // Redacts the stored copy only, after the digest was set from the full command. The flag tells
  // validation which check applies to the entry.
  r.payload_retained = !redact_action(r.command.action);
  r.outcome = CommandState::Accepted;
  r.detail = "Durable acceptance pending";
  s.remote_commands.push_back(r);
  return r;
}

// Moves an Accepted entry on and returns the receipt. Refusals and failures found here come back
// as a receipt with that state, not as an error, so that they are recorded in the ledger; only an
// unknown id is an error.
Outcome<Receipt> execute_registered_command(ManagerSnapshot& s, const RemoteAuthority& a, bool live,
                                            std::string_view command_id, std::uint64_t now_ms, bool edits_enabled) {
  Receipt* r = find_receipt_mut(s.remote_commands, a, command_id);
  if (!r) return refuse("Unknown command");
  // Makes execution happen once: a second call for the same command returns the recorded receipt
  // and changes nothing.
  if (r->outcome != CommandState::Accepted) return *r;
  Outcome<void> allowed = check_remote_authority(a, live, r->command, now_ms);
  if (allowed) allowed = check_remote_targets(s, a.workspace, r->command);
  if (allowed && !edits_enabled) allowed = refuse("Host workspace edits are disabled");
  if (!allowed) {
    r->outcome = CommandState::Refused;
    r->detail = bounded_detail(allowed.error());
    return *r;
  }
  // Copied because r points into the snapshot that is about to be changed and perhaps replaced.
  const RemoteCommand command = r->command;
  // The copy that undoes a failed change: an action answered on the host's side leaves the
  // snapshot as it is, and a copy of a large snapshot per command would cost a frame.
  std::optional<ManagerSnapshot> before;
  if (manager::changes_manager_snapshot(command.action)) before = s;
  Outcome<ActionOutcome> outcome = refuse("Invalid command");
  std::optional<std::string> binding;
  if (const auto* message = std::get_if<actions::Message>(&command.action)) {
    auto routed = route_user_instruction(s, message->agent, message->text, now_ms);
    if (routed) {
      // The binding names the delivery or event the text became; prompt_binding_is_pending and
      // instruction_row_key later find it by this value.
      binding = *routed;
      outcome = ActionOutcome{CommandState::Queued, std::string(kMessageQueuedOnHost)};
    } else {
      outcome = refuse(routed.error());
    }
  } else {
    // This call takes whole seconds, while routing a message takes milliseconds: 1700000000999
    // becomes 1700000000.
    outcome = apply_workspace_manager_action(s, a.workspace, command.action, now_ms / 1000);
  }
  if (!outcome) {
    if (before) {
      s = std::move(*before);
      // Restoring replaced the ledger vector, so the old pointer is dead. The copy was taken while
      // the entry was Accepted, and Failed is written after the restore so that it is not undone
      // with the rest.
      r = find_receipt_mut(s.remote_commands, a, command_id);
    }
    r->outcome = CommandState::Failed;
    r->detail = bounded_detail(outcome.error());
    return *r;
  }
  // Looked up again because the action had the whole snapshot to change, including the ledger's
  // storage.
  r = find_receipt_mut(s.remote_commands, a, command_id);
  // The action chooses the state. Executing means that the host still has to act, and it is the
  // one state record_remote_command_result accepts.
  r->outcome = outcome->state;
  r->detail = bounded_detail(outcome->detail);
  r->prompt_binding = binding;
  return *r;
}

Outcome<void> record_remote_command_result(ManagerSnapshot& s, const RemoteAuthority& a, std::string_view command_id,
                                           const ExternalResult& result) {
  Receipt* r = find_receipt_mut(s.remote_commands, a, command_id);
  if (!r) return refuse("Unknown command");
  // A result is taken once; a late or repeated one finds the entry settled and is refused, so it
  // cannot overwrite the first.
  if (r->outcome != CommandState::Executing) return refuse("Command is not awaiting an external result");
  switch (result.kind) {
    case ExternalResultKind::Refused: r->outcome = CommandState::Refused; break;
    case ExternalResultKind::Uncertain: r->outcome = CommandState::Uncertain; break;
    case ExternalResultKind::Applied: {
      // Actions whose effect goes on after the call (a process starts, a session is
      // made) stay queued; the others are complete.
      const actions::Action& action = r->command.action;
      bool continues = std::holds_alternative<actions::RegisterConnection>(action) ||
                       std::holds_alternative<actions::SwitchAccount>(action) ||
                       std::holds_alternative<actions::StartTerminal>(action) ||
                       std::holds_alternative<actions::ResumeHistory>(action) ||
                       std::holds_alternative<actions::StartAgent>(action);
      // Saving an agent goes on after the call, while removing one is complete at once.
      if (const auto* saved = std::get_if<actions::SavedAgent>(&action)) continues = !saved->remove;
      // Every session action goes on except turning coordination off, which is complete when the
      // call returns.
      if (const auto* session = std::get_if<actions::ProviderSession>(&action))
        continues = !std::holds_alternative<actions::session::DisableCoordination>(session->action);
      r->outcome = continues ? CommandState::Queued : CommandState::Completed;
      break;
    }
  }
  r->detail = bounded_detail(result.detail);
  return {};
}

// Depends only on the identity, so each attempt at the same command gives the same key, and the
// same id from another device gives a different one.
std::string remote_dispatch_key(const RemoteAuthority& a, std::string_view command_id) {
  return identity_digest(a.principal, a.device, a.workspace, a.remote_workspace, command_id);
}

const Receipt* find_receipt(std::span<const Receipt> ledger, const RemoteAuthority& a, std::string_view id) {
  for (const auto& r : ledger)
    if (same_identity(r, a, id)) return &r;
  return nullptr;
}

// Accepts only what registration and execution can have written: consistent ids, a payload that
// matches its digest or has the redacted form, bounded sizes and unique identities. One bad entry
// refuses the whole ledger.
Outcome<void> validate_remote_command_ledger(std::span<const Receipt> ledger) {
  static constexpr std::string_view kInvalid = "Invalid remote command ledger";
  // A ledger of exactly the maximum passes, matching registration, which refuses only once that
  // many entries exist.
  if (ledger.size() > kMaxLedgerEntries) return refuse("Remote command ledger capacity exceeded");
  // The tuples hold views into the ledger's strings, so nothing is copied; the span must stay
  // unchanged during the loop.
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
    // Lookups return the first entry that matches, so a duplicate identity would leave the second
    // one unreachable.
    if (!seen.emplace(r.principal, r.device, r.workspace, r.remote_workspace, r.id).second) return refuse(kInvalid);
  }
  return {};
}

// Says whether the message behind a receipt is still on its way. "delivery-12" is pending while
// delivery 12 is Queued or Dispatching, "event-7" as long as event 7 is in pending_events. No
// binding or another form gives false.
bool prompt_binding_is_pending(const Receipt& r, const ManagerSnapshot& s) {
  if (!r.prompt_binding) return false;
  const std::string& binding = *r.prompt_binding;
  auto number = [&](std::string_view prefix) -> std::optional<std::uint64_t> {
    if (!binding.starts_with(prefix)) return std::nullopt;
    std::uint64_t id = 0;
    const char* begin = binding.data() + prefix.size();
    auto [end, ec] = std::from_chars(begin, binding.data() + binding.size(), id);
    // The number must reach the end of the binding, so "delivery-12x" and a bare "delivery-" match
    // nothing.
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

// The dispatch digest with a prefix, 7 + 64 = 71 characters. It comes from the stored receipt
// alone, so it stays the same while the entry's state changes.
std::string remote_record_id(const Receipt& r) {
  return "remote-" + identity_digest(r.principal, r.device, r.workspace, r.remote_workspace, r.id);
}

// Gives the instruction to show for a message that was taken; refused, failed, uncertain or
// unfinished ones give none. The text can be read from the ledger because redact_action keeps
// messages whole.
std::optional<RemoteInstruction> mirrored_remote_instruction(const Receipt& r) {
  if (r.outcome != CommandState::Queued && r.outcome != CommandState::Completed) return std::nullopt;
  const auto* message = std::get_if<actions::Message>(&r.command.action);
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

// Gives a row the key of the remote command it came from, so the row and its mirrored instruction
// share one key. Rows no receipt is bound to, including those whose receipt was pruned, keep their
// own id.
std::string instruction_row_key(std::span<const Receipt> ledger, WorkspaceId workspace, const std::string& row_id) {
  for (const Receipt& r : ledger)
    if (r.workspace == workspace && r.prompt_binding == row_id) return remote_record_id(r);
  return row_id;
}

}  // namespace kestrane::sync
