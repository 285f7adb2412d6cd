#include "app/manager_dispatch.h"

#include <algorithm>
#include <set>

#include "acp/dispatch.h"
#include "acp/requests.h"
#include "app/agent_launch.h"
#include "app/agent_tools.h"
#include "app/app.h"
#include "app/conversations.h"
#include "app/manager_host.h"
#include "codex/turns.h"
#include "json/content.h"
#include "json/record.h"
#include "manager/engine/roles.h"
#include "manager/formats/queries.h"
#include "manager/runtime/persistence.h"
#include "manager/runtime/response.h"
#include "manager/runtime/scheduler.h"
#include "manager/runtime/turn_context.h"
#include "store/graph.h"
#include "sync/remote_ledger.h"
#include "text/white_space.h"

namespace kestrane::app {
namespace {

using manager::Delivery;
using manager::DeliveryKind;

constexpr std::string_view kUserInstructionPrefix = "User instruction: ";
constexpr std::string_view kNotSent = "not sent";
constexpr std::string_view kNotSentRetained = "not sent \u00b7 draft retained";
constexpr std::string_view kUncertain = "send outcome uncertain";
constexpr std::string_view kTypedRoutes =
    "Typed routes are executed by the host on matching task outcomes after required review. Inspect handoff "
    "receipts before intervening; do not create duplicate successors for waiting or delivered routes. Resolve "
    "escalated or cancelled routes explicitly within your authority, preserving completed tasks and evidence. "
    "Custom drafts remain guidance, not executable conditions or authority to start unrelated work.\n";

StructuredAgent* structured(App& app, std::size_t i) { return as_structured(app.conversations[i].get()); }

const store::Workspace* workspace_with_id(const App& app, manager::WorkspaceId id) {
  for (const auto& w : app.settings.workspaces)
    if (w.id == id) return &w;
  return nullptr;
}

// --- console rows of user instructions -----------------------------------------------

console::ConsoleEntry* row_of(console::ConversationConsole& console, std::string_view id) {
  auto i = console::find_row(console, id);
  return i ? &console.rows[*i] : nullptr;
}

void set_row_status(console::ConversationConsole& console, console::ConsoleEntry& row, std::string_view status,
                    bool bad) {
  row.status = std::string(status);
  if (bad) row.severity = console::Severity::Bad;
  console::bump(row.revision);
  console::bump(console.revision);
}

// The console's aliases: delivery and event row ids to the keys of its rows.
std::map<std::string, std::string>& aliases(ManagerHost& host, const console::ConversationConsole& console) {
  return host.instruction_rows[console.console_id];
}

// The console row a delivery or event row id refers to, when it still exists.
console::ConsoleEntry* aliased_row(ManagerHost& host, console::ConversationConsole& console, const std::string& row_id) {
  auto& map = aliases(host, console);
  auto it = map.find(row_id);
  if (it == map.end()) return nullptr;
  return row_of(console, it->second);
}

void record_row_alias(ManagerHost& host, const console::ConversationConsole& console, const std::string& row_id,
                      const std::string& key) {
  auto& map = aliases(host, console);
  std::erase_if(map, [&](const auto& entry) { return !console::find_row(console, entry.second); });
  map[row_id] = key;
}

void mark_instruction_sent(ManagerHost& host, console::ConversationConsole& console, const std::string& row_id) {
  auto& map = aliases(host, console);
  auto it = map.find(row_id);
  if (it == map.end()) return;
  auto index = console::find_row(console, it->second);
  if (!index || console.rows[*index].status != std::optional<std::string>("queued")) return;
  console::mark_prompt_sent(console, *index, console.rows[*index].text, false, 0);
}

void mark_instruction_unsent(ManagerHost& host, console::AgentConversation& c, const std::string& row_id,
                             bool attempted) {
  console::ConsoleEntry* row = aliased_row(host, c.console, row_id);
  if (!row || row->status != std::optional<std::string>("queued")) return;
  if (attempted) {
    set_row_status(c.console, *row, kUncertain, true);
    return;
  }
  const bool last_submitted = host.last_submitted_row[c.console.console_id] == row->id;
  if (last_submitted && c.console.draft.empty()) c.console.draft = row->text;
  set_row_status(c.console, *row, last_submitted ? kNotSentRetained : kNotSent, true);
}

// --- turn events -------------------------------------------------------------------

manager::TurnOutcome turn_outcome(console::TurnOutcome o) {
  switch (o) {
    case console::TurnOutcome::Completed: return manager::TurnOutcome::Completed;
    case console::TurnOutcome::Cancelled: return manager::TurnOutcome::Cancelled;
    case console::TurnOutcome::Failed: return manager::TurnOutcome::Failed;
    case console::TurnOutcome::LimitReached: return manager::TurnOutcome::LimitReached;
    case console::TurnOutcome::Unknown: break;
  }
  return manager::TurnOutcome::Unknown;
}

void observe_turns(manager::ManagerRuntime& rt, const console::AgentConversation& c) {
  for (const auto& signal : c.turn_signals) {
    manager::TurnEvent e;
    e.agent_id = c.agent_id;
    e.generation = c.generation;
    e.delivery_id = signal.delivery;
    e.provider_turn_id = signal.turn_id;
    switch (signal.kind) {
      case console::TurnSignal::Kind::Started: e.kind = manager::TurnEventKind::Started; break;
      case console::TurnSignal::Kind::Finished:
        e.kind = manager::TurnEventKind::Finished;
        e.completed = true;
        e.status = turn_outcome(signal.outcome);
        e.final_text = signal.final_text;
        break;
      case console::TurnSignal::Kind::Ended:
        e.kind = manager::TurnEventKind::EndedWork;
        e.session_id = console::active_session_id(c);
        e.reason = signal.reason;
        break;
    }
    if (e.kind != manager::TurnEventKind::EndedWork && !e.delivery_id) continue;
    manager::queue_turn_event(rt, std::move(e));
  }
}

// A Codex session that would refuse a turn start before writing anything: not ready, its
// environment not set, or another request of its own awaiting an answer.
bool codex_holds_turns(const codex::CodexSession& s) {
  return !s.ready || !s.environment_ready || s.request_in_flight;
}

bool conversation_busy(const console::AgentConversation& c) {
  if (!c.reasoning_effort.empty() && !c.effort_acknowledged) return true;
  if (c.codex && (console::conversation_turn_running(c) || codex_holds_turns(*c.codex))) return true;
  if (c.acp && (acp::acp_prompt_in_flight(*c.acp) || c.acp->active_turn.has_value())) return true;
  return false;
}

// Whether the set holds exactly the saved agents' ids (compared, not rebuilt).
bool same_agent_ids(const std::set<manager::AgentId>& ids, const std::vector<store::ConversationProfile>& saved) {
  for (const auto& p : saved)
    if (!ids.contains(p.agent_id)) return false;
  for (manager::AgentId id : ids) {
    const bool present =
        std::any_of(saved.begin(), saved.end(), [&](const store::ConversationProfile& p) { return p.agent_id == id; });
    if (!present) return false;
  }
  return true;
}

bool is_managed(const manager::ManagerSnapshot& s, manager::AgentId agent) {
  if (manager::find_manager_role(s, agent)) return true;
  return std::any_of(s.tasks.begin(), s.tasks.end(),
                     [&](const manager::ManagedTask& t) { return t.assignee_id == agent; });
}

// --- deliveries --------------------------------------------------------------------

struct InstructionRow {
  std::string row_id;
  std::string key;  // a viewer's record id when a viewer sent it, else the row id
  std::string text;
};

std::vector<InstructionRow> instruction_rows(const manager::ManagerSnapshot& s, const Delivery& d) {
  std::vector<InstructionRow> rows;
  auto add = [&](std::string id, std::string text) {
    std::string key = sync::instruction_row_key(s.remote_commands, d.workspace_id, id);
    rows.push_back({std::move(id), std::move(key), std::move(text)});
  };
  if (d.kind == DeliveryKind::UserInstruction) add("delivery-" + std::to_string(d.id), d.payload);
  if (d.kind == DeliveryKind::Control) {
    for (const auto& e : s.pending_events) {
      if (e.control_delivery_id != d.id || !e.summary.starts_with(kUserInstructionPrefix)) continue;
      add("event-" + std::to_string(e.id), e.summary.substr(kUserInstructionPrefix.size()));
    }
  }
  return rows;
}

// An instruction the manager did not take: its row says so, and the text goes back into
// an empty composer.
void give_back_instruction(console::AgentConversation& c, const std::string& text,
                           const std::optional<std::string>& queued_row) {
  if (queued_row) {
    if (console::ConsoleEntry* row = row_of(c.console, *queued_row)) {
      if (c.console.draft.empty()) c.console.draft = text;
      set_row_status(c.console, *row, kNotSentRetained, true);
      return;
    }
  }
  console::retain_unsent_prompt(c.console, text);
}

// Lets a paused agent go on, as the user's own prompt does after an account switch.
void release_switch_pause(console::AgentConversation& c) {
  if (c.paused_after_switch) c.restore_idle = c.paused_after_switch = false;
}

// The instructions viewers sent from other devices, shown once each in their agents'
// consoles as queued rows under their record ids, looked for whenever a save landed. The
// first look after a start shows only those whose prompt has not left yet.
void mirror_remote_instructions(App& app) {
  ManagerHost& host = *app.manager;
  const manager::ManagerRuntime& rt = host.runtime;
  const std::uint64_t saved = rt.saved_size ? rt.saved_size->revision : 0;
  if (host.remote_sync_revision == saved) return;
  const bool first = !host.remote_sync_revision;
  std::set<std::string> seen;
  std::vector<sync::RemoteInstruction> noted;
  for (const auto& r : rt.snapshot.remote_commands) {
    auto instruction = sync::mirrored_remote_instruction(r);
    if (!instruction) continue;
    seen.insert(instruction->record_id);
    if (first && !sync::prompt_binding_is_pending(r, rt.snapshot)) continue;
    if (host.mirrored_remote.contains(instruction->record_id)) continue;
    noted.push_back(std::move(*instruction));
  }
  host.remote_sync_revision = saved;
  host.mirrored_remote = std::move(seen);
  for (const auto& n : noted) {
    for (std::size_t i = 0; i < app.conversations.size(); ++i) {
      StructuredAgent* a = structured(app, i);
      if (!a || a->agent_id() != n.agent || a->conversation().generation != n.generation) continue;
      if (a->workspace() >= app.settings.workspaces.size() || app.settings.workspaces[a->workspace()].id != n.workspace)
        continue;
      console::AgentConversation& c = a->conversation();
      release_switch_pause(c);
      if (!console::find_row(c.console, n.record_id)) (void)console::push_queued_prompt(c.console, n.text, n.record_id);
      if (n.row_id) record_row_alias(host, c.console, *n.row_id, n.record_id);
      break;
    }
  }
}

// The console message a delivery of another kind than a user instruction adds.
constexpr std::string_view kControlTurnRow = "Working on the workspace request.";

std::optional<std::pair<std::string, std::string>> delivery_message(const Delivery& d) {
  switch (d.kind) {
    case DeliveryKind::Assignment: return std::pair<std::string, std::string>("assignment", d.payload);
    case DeliveryKind::Message: return std::pair<std::string, std::string>("delivery", d.payload);
    case DeliveryKind::Control: return std::pair<std::string, std::string>("manager", std::string(kControlTurnRow));
    case DeliveryKind::Review: return std::pair<std::string, std::string>("review", d.payload);
    case DeliveryKind::UserInstruction: break;
  }
  return std::nullopt;
}

// The desk's caption for a sent delivery: the short form its console row gives, never
// the first words of the prompt (a control turn opens with the manager's standing
// instructions, an assignment with its brief's heading).
std::string delivery_activity(const Delivery& d) {
  const std::string_view payload = d.payload;
  auto line_after = [&](std::string_view key) -> std::optional<std::string> {
    const auto at = payload.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const auto start = at + key.size();
    const auto end = payload.find('\n', start);
    return std::string(payload.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  };
  switch (d.kind) {
    case DeliveryKind::Control: return std::string(kControlTurnRow);
    case DeliveryKind::Assignment:
      if (auto title = line_after("\nTitle: ")) return "Assignment: " + *title;
      return "Assignment";
    case DeliveryKind::Review:
      if (d.task_id) return "Reviewing task " + std::to_string(*d.task_id);
      return "Reviewing a task";
    case DeliveryKind::Message: {
      // "Peer message from {sender}; causal chain …": the sender, not the chain's bookkeeping.
      const std::string_view head = payload.substr(0, payload.find_first_of(";\n"));
      if (head.starts_with("Peer message from ")) return std::string(head);
      return "Peer message";
    }
    case DeliveryKind::UserInstruction: break;
  }
  return console::first_line_preview(payload).value_or(std::string());
}

// Marks the rows of the user instructions a sent control prompt carried: its events
// whose summary is a user instruction.
void mark_control_instructions_sent(ManagerHost& host, console::ConversationConsole& console,
                                    std::string_view payload) {
  const auto line = manager::first_json_line(payload);
  if (!line) return;
  auto parsed = json::read_json_value(*line);
  if (!parsed || !parsed->is_object()) return;
  auto events = parsed->find("events");
  if (events == parsed->end() || !events->is_array()) return;
  for (const auto& e : *events) {
    if (!e.is_object()) continue;
    auto summary = e.find("summary");
    if (summary == e.end() || !summary->is_string()) continue;
    const std::string& text = summary->get_ref<const std::string&>();
    if (text.size() <= kUserInstructionPrefix.size() || !text.starts_with(kUserInstructionPrefix)) continue;
    auto id = e.find("id");
    if (id != e.end() && id->is_number_unsigned()) {
      mark_instruction_sent(host, console, "event-" + std::to_string(id->get<std::uint64_t>()));
      continue;
    }
    const std::string instruction = text.substr(kUserInstructionPrefix.size());
    for (std::size_t i = 0; i < console.rows.size(); ++i) {
      const auto& row = console.rows[i];
      if (row.author != console::Author::User || row.status != std::optional<std::string>("queued") ||
          row.text != instruction)
        continue;
      const auto& map = aliases(host, console);
      const bool aliased =
          std::any_of(map.begin(), map.end(), [&](const auto& entry) { return entry.second == row.id; });
      if (aliased) continue;
      console::mark_prompt_sent(console, i, instruction, false, 0);
      break;
    }
  }
}

struct SendAttempt {
  bool attempted = false;
  std::string error;  // empty on success
  std::uint64_t request = 0;
  bool retryable = false;
};

std::uint8_t codex_origin(DeliveryKind kind) {
  return kind == DeliveryKind::Control ? console::kOriginManagerTurn : console::kOriginDelivery;
}

// A session's own refusal, said as a send that did not happen.
std::string not_sent(std::string_view why) {
  if (why.ends_with('.')) why.remove_suffix(1);
  return std::string(why) + "; request was not sent";
}

SendAttempt send_prompt(console::AgentConversation& c, const Delivery& d, const std::string& prompt) {
  SendAttempt out;
  if (prompt.size() > kComposedPromptLimit) {
    out.error = "Composed prompt exceeds 64 KiB; request was not sent";
    return out;
  }
  // Refusals before anything is written are not attempts.
  if (text::trim_ascii(prompt).empty()) {
    out.error = "Delivery prompt is empty; request was not sent";
    return out;
  }
  if (c.codex) {
    if (!c.codex->thread_id) {
      out.error = "Provider not connected";
      return out;
    }
    if (console::conversation_turn_running(c) || codex_holds_turns(*c.codex)) {
      out.error = "Target became busy before dispatch; request was not sent";
      out.retryable = true;
      return out;
    }
    if (!c.codex->lost_turn_notice.empty()) {
      out.error = not_sent(c.codex->lost_turn_notice);
      return out;
    }
    out.attempted = true;
    auto started = codex::start_codex_turn(*c.codex, prompt, codex_origin(d.kind), d.id);
    if (started) out.request = *started;
    else out.error = started.error();
    return out;
  }
  if (c.acp) {
    if (!c.acp->session_id) {
      out.error = "Provider not connected";
      return out;
    }
    if (acp::acp_prompt_in_flight(*c.acp)) {
      out.error = "Target became busy before dispatch; request was not sent";
      out.retryable = true;
      return out;
    }
    if (!c.acp->lost_turn_notice.empty()) {
      out.error = not_sent(c.acp->lost_turn_notice);
      return out;
    }
    out.attempted = true;
    auto started = acp::start_acp_prompt(*c.acp, prompt, d.kind == DeliveryKind::Control, d.id);
    if (started) out.request = *started;
    else out.error = started.error();
    return out;
  }
  out.error = "Provider not connected";
  return out;
}

void dispatch_delivery(App& app, const Delivery& d, std::uint64_t now_seconds) {
  ManagerHost& host = *app.manager;
  manager::ManagerRuntime& rt = host.runtime;
  const auto rows = instruction_rows(rt.snapshot, d);
  // The target: its newest live conversation of the delivery's process generation.
  StructuredAgent* target = nullptr;
  for (std::size_t i = app.conversations.size(); i-- > 0;) {
    StructuredAgent* agent = structured(app, i);
    if (!agent || agent->agent_id() != d.target_agent_id || agent->stopped()) continue;
    if (agent->conversation().generation != d.process_generation) continue;
    target = agent;
    break;
  }
  SendAttempt attempt;
  if (!target) {
    attempt.error = "Delivery target no longer active";
  } else {
    console::AgentConversation& c = target->conversation();
    for (const auto& r : rows) {
      if (aliased_row(host, c.console, r.row_id)) continue;
      // A viewer's instruction keeps its record id as its row's key.
      const bool remote = r.key != r.row_id;
      std::string id = remote && console::find_row(c.console, r.key)
                           ? r.key
                           : console::push_queued_prompt(c.console, r.text, remote ? r.key : std::string());
      record_row_alias(host, c.console, r.row_id, id);
    }
    if (conversation_busy(c)) {
      attempt.error = "Target became busy before dispatch; request was not sent";
      attempt.retryable = true;
    } else {
      if (auto message = delivery_message(d)) console::append_console_message(c.console, message->first, message->second);
      attempt = send_prompt(c, d, compose_delivery_prompt(app, d));
    }
  }
  bool retry_scheduled = false;
  if (!attempt.attempted)
    retry_scheduled = manager::record_delivery_retry(rt, d.id, attempt.error, attempt.retryable, now_seconds);
  if (target) {
    console::AgentConversation& c = target->conversation();
    if (d.kind == DeliveryKind::UserInstruction) {
      for (const auto& r : rows) {
        if (attempt.attempted && attempt.error.empty()) mark_instruction_sent(host, c.console, r.row_id);
        else if (attempt.attempted) mark_instruction_unsent(host, c, r.row_id, true);
        else if (!retry_scheduled) mark_instruction_unsent(host, c, r.row_id, false);
      }
    } else if (d.kind == DeliveryKind::Control) {
      if (attempt.attempted && attempt.error.empty()) {
        mark_control_instructions_sent(host, c.console, d.payload);
      } else if (attempt.attempted || !retry_scheduled) {
        for (const auto& r : rows) mark_instruction_unsent(host, c, r.row_id, attempt.attempted);
      }
    }
    if (attempt.attempted && attempt.error.empty()) c.activity = delivery_activity(d);
  }
  if (attempt.attempted) {
    if (attempt.error.empty()) manager::record_delivery_send_result(rt, d.id, attempt.request);
    else manager::record_delivery_send_result(rt, d.id, attempt.error);
  }
}

// --- cancellations and launches ------------------------------------------------------

void interrupt_agent(App& app, manager::AgentId agent) {
  for (std::size_t i = 0; i < app.conversations.size(); ++i) {
    StructuredAgent* a = structured(app, i);
    if (!a || a->agent_id() != agent || a->stopped()) continue;
    console::AgentConversation& c = a->conversation();
    std::expected<void, std::string> done = std::unexpected(std::string("Provider not connected"));
    if (c.codex) done = codex::interrupt_codex_turn(*c.codex);
    else if (c.acp) done = acp::cancel_acp_turn(*c.acp);
    if (!done) app.status = "Cancellation pending: " + done.error();
    return;
  }
}

std::size_t active_agents(const App& app) {
  std::size_t n = 0;
  for (const auto& c : app.conversations)
    if (!c->ended()) ++n;
  for (const auto& t : app.terminals)
    if (!t->exited()) ++n;
  return n + app.terminal_launches.size();
}

std::expected<manager::AgentId, std::string> launch_worker(App& app, const manager::LaunchRequest& request) {
  const manager::ManagerSnapshot& s = app.manager->runtime.snapshot;
  const auto* effect = std::get_if<manager::LaunchWorkerEffect>(&request.effect);
  if (!effect) return std::unexpected("Not a launch intent");
  const manager::WorkerTemplate* tmpl = nullptr;
  for (const auto& t : s.templates)
    if (t.id == effect->template_id) tmpl = &t;
  if (!tmpl) return std::unexpected("Launch template removed");
  std::optional<std::size_t> workspace;
  for (std::size_t i = 0; i < app.settings.workspaces.size(); ++i)
    if (app.settings.workspaces[i].id == tmpl->workspace_id) workspace = i;
  if (!workspace) return std::unexpected("Launch workspace removed");
  const store::Workspace& w = app.settings.workspaces[*workspace];
  const auto room_at = std::find(w.group_ids.begin(), w.group_ids.end(), tmpl->group_id);
  if (room_at == w.group_ids.end()) return std::unexpected("Launch room removed");
  const std::size_t room = static_cast<std::size_t>(room_at - w.group_ids.begin());
  if (active_agents(app) >= kLaunchCapacity) return std::unexpected("Global agent capacity reached");
  for (const auto& c : app.conversations)
    if (c->workspace() == *workspace && c->name() == effect->display_name)
      return std::unexpected("Agent display name already exists");
  const providers::ProviderCli cli = provider_cli(tmpl->provider);
  const bool located = std::any_of(app.provider_installations.begin(), app.provider_installations.end(),
                                   [&](const auto& entry) { return entry.first == cli && entry.second; });
  if (!located) return std::unexpected("Install or locate the template provider first");
  // The account chosen for new agents when it is of the template's provider (the start
  // ignores one of another provider); else none.
  const std::optional<store::AccountId> account = app.launcher_account;
  // The desk the launch takes is given back when its process cannot start.
  const std::vector<std::size_t> seats_before = w.seats;
  std::string reasoning_effort;
  for (const auto& l : s.launches)
    if (l.id == request.id) reasoning_effort = l.reasoning_effort;
  const std::string model = tmpl->model;
  const bool allow_edits = tmpl->allow_edits;
  const std::string name = effect->display_name;
  auto started = start_agent_process(app, tmpl->provider, *workspace, room, account);
  if (!started) return std::unexpected(started.error());
  StructuredAgent* agent = nullptr;
  for (auto& c : app.conversations)
    if (c->agent_id() == *started) agent = as_structured(c.get());
  if (!agent) return std::unexpected("Provider process could not start");
  console::AgentConversation& c = agent->conversation();
  c.display_name = name;
  if (!model.empty()) c.model = model;
  c.allow_edits = allow_edits;
  c.managed = true;
  c.kept = false;  // started by the manager, not by the user
  if (!reasoning_effort.empty()) {
    c.reasoning_effort = reasoning_effort;
    c.effort_acknowledged = false;
  }
  if (c.stopped) {
    std::erase_if(app.conversations, [&](const auto& x) { return x->agent_id() == *started; });
    if (*workspace < app.settings.workspaces.size()) {
      auto& seats = app.settings.workspaces[*workspace].seats;
      const std::vector<std::size_t> raised = seats;
      seats = seats_before;
      if (raised != seats_before && app.saving_enabled && app.context.settings_file)
        if (auto saved = app.context.settings_file->save(app.settings); !saved) {
          // The file keeps the desk the launch took; so does memory, and the user is told.
          app.settings.workspaces[*workspace].seats = raised;
          return std::unexpected("Provider process could not start; its desk could not be given back: " +
                                 saved.error());
        }
    }
    return std::unexpected("Provider process could not start");
  }
  return *started;
}

// --- the prompt's head -----------------------------------------------------------------

std::string partner_lines(const manager::ManagerSnapshot& s, const store::Workspace& w, manager::AgentId target) {
  std::string out;
  const auto partners = store::collaboration_partners(w.collaboration, target);
  for (const auto& a : s.agents) {
    if (a.workspace_id != w.id || !partners.contains(a.id)) continue;
    out += "Linked partner " + std::to_string(a.id) + ": exact kestrane_message agent name " + a.display_name +
           "; specialties: " + store::agent_specialty_label(w.collaboration, a.id) +
           "; active: " + (a.active ? "true" : "false") + ".\n";
  }
  return out;
}

std::string handoff_lines(const manager::ManagerSnapshot& s, const store::Workspace& w) {
  std::string out;
  bool any_handoff = false;
  for (const auto& link : w.collaboration.links) {
    if (link.kind != store::LinkKind::Handoff) continue;
    any_handoff = true;
    if (!store::link_roles_held(w.collaboration, link)) continue;
    const manager::AgentRecord* from = manager::find_agent(s, link.from);
    const manager::AgentRecord* to = manager::find_agent(s, link.to);
    if (!from || !to || from->workspace_id != w.id || to->workspace_id != w.id) continue;
    out += "Workspace handoff: " + from->display_name + " (agent " + std::to_string(from->id) + ", room " +
           std::to_string(from->group_id) + ") -> " + to->display_name + " (agent " + std::to_string(to->id) +
           ", room " + std::to_string(to->group_id) + "). " + store::describe_link(link) + "\n";
    const store::LinkRule* rule = nullptr;
    for (const auto& r : w.collaboration.rules)
      if (r.link == link) {
        rule = &r;
        break;
      }
    if (!rule) continue;
    if (rule->trigger != store::RuleTrigger::Custom) {
      out += "Automatic task-event route: " + store::format_rule_trigger_label(*rule) + ". " + rule->text +
             ". The host records handoff receipts and enforces retry/chain limits; inspect receipts before creating "
             "any successor.\n";
    } else {
      out += "This link has an unresolved custom rule draft. Ask for clarification before using its draft "
             "conditions.\n";
    }
  }
  if (any_handoff) out += kTypedRoutes;
  return out;
}

}  // namespace

void manager_rooms(const App& app, std::vector<manager::GroupRecord>& out) {
  std::size_t n = 0;
  for (const auto& w : app.settings.workspaces) {
    for (std::size_t i = 0; i < w.group_ids.size() && i < w.groups.size(); ++i) {
      if (n == out.size()) out.emplace_back();
      manager::GroupRecord& g = out[n++];
      g.id = w.group_ids[i];
      g.workspace_id = w.id;
      g.display_name = w.groups[i];
    }
  }
  out.resize(n);
}

bool manager_rooms_match(const App& app, std::span<const manager::GroupRecord> rooms) {
  std::size_t n = 0;
  for (const auto& w : app.settings.workspaces) {
    for (std::size_t i = 0; i < w.group_ids.size() && i < w.groups.size(); ++i, ++n) {
      if (n == rooms.size()) return false;
      const manager::GroupRecord& g = rooms[n];
      if (g.id != w.group_ids[i] || g.workspace_id != w.id || g.display_name != w.groups[i]) return false;
    }
  }
  return n == rooms.size();
}

void manager_observations(const App& app, std::uint64_t now_ms, std::vector<manager::AgentObservation>& out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < app.conversations.size(); ++i) {
    const StructuredAgent* agent = as_structured(app.conversations[i].get());
    if (!agent || agent->agent_id() == 0) continue;
    if (agent->workspace() >= app.settings.workspaces.size()) continue;
    const store::Workspace& w = app.settings.workspaces[agent->workspace()];
    const console::AgentConversation& conv = agent->conversation();
    if (n == out.size()) out.emplace_back();
    // Every field is written: the element is last frame's.
    manager::AgentObservation& o = out[n++];
    // A paused agent's queued work (after an account switch or a setting error) waits for
    // the user: it takes only the user's own instructions, and no new work is assigned.
    o.held = conv.restore_idle;
    manager::StructuredAgentObservation& s = o.observation;
    // The committed name: under an inline rename the agent's own name is the text typed so
    // far (empty, say, or another agent's), which reaches the manager once committed.
    const bool renaming = app.rename_edit && app.rename_edit->kind == AgentKind::Conversation &&
                          app.rename_edit->index == i;
    s.display_name = renaming ? app.rename_edit->previous_name : conv.display_name;
    if (conv.codex && conv.codex->thread_id) s.session_id = conv.codex->thread_id;
    else if (conv.acp && conv.acp->session_id) s.session_id = conv.acp->session_id;
    else s.session_id = conv.saved_session_id;
    s.agent_id = agent->agent_id();
    s.workspace_id = w.id;
    s.group_id = agent->room() < w.group_ids.size() ? w.group_ids[agent->room()] : 0;
    s.generation = conv.generation;
    s.observed_at_ms = now_ms;
    s.process_stopped = conv.stopped;
    s.provider_busy = conversation_busy(conv) ? manager::ProviderBusy::Yes : manager::ProviderBusy::No;
    s.dispatch_paused = conv.restore_idle ? manager::DispatchHold::Yes : manager::DispatchHold::No;
    s.provider = conv.provider_kind;
    // Codex carries the program's tools in its session; an ACP agent only through its
    // bridge, and a manager's only once its client listed them with the role (a client that
    // does not read the list again is told the shell route for the manager's tools).
    const bool manager_listed = !app.manager || !manager::find_manager_role(app.manager->runtime.snapshot, conv.agent_id) ||
                                agent->mcp_listed_manager_tools.value_or(true);
    s.native_tools = conv.provider_kind == store::ProviderKind::Codex ? manager::NativeToolsReport::Yes
                     : !conv.tool_bridge                               ? manager::NativeToolsReport::Keep
                     : manager_listed                                  ? manager::NativeToolsReport::Yes
                                                                       : manager::NativeToolsReport::No;
  }
  out.resize(n);
}

namespace {

void announce_tool_list(StructuredAgent& agent, bool manager) {
  const bool before = agent.announced_manager_role.value_or(manager);
  agent.announced_manager_role = manager;
  if (before == manager) return;
  // The agent's MCP client reads its list again when told: the manager's tools come with
  // the role, and go with it.
  if (auto* bridge = conversation_bridge(agent.conversation())) bridge->announce_tools_changed();
}

}  // namespace

std::optional<std::vector<console::RestoredRow>> restored_delivery_rows(std::string_view prompt) {
  if (const auto line = manager::first_json_line(prompt)) {
    auto parsed = json::read_json_value(*line);
    if (parsed && parsed->is_object() && parsed->contains("decision_id") && parsed->contains("selected_event_ids")) {
      std::vector<console::RestoredRow> rows;
      if (auto events = parsed->find("events"); events != parsed->end() && events->is_array())
        for (const auto& e : *events) {
          if (!e.is_object()) continue;
          auto summary = e.find("summary");
          if (summary == e.end() || !summary->is_string()) continue;
          const std::string& text = summary->get_ref<const std::string&>();
          if (text.size() > kUserInstructionPrefix.size() && text.starts_with(kUserInstructionPrefix))
            rows.push_back({"You", text.substr(kUserInstructionPrefix.size()), console::Author::User});
        }
      rows.push_back({"manager", std::string(kControlTurnRow), console::Author::Local});
      return rows;
    }
  }
  // An assignment: its brief, without the collaboration context sent ahead of it.
  constexpr std::string_view kBriefStart = "Kestrane managed assignment\nTask ID: ";
  if (const auto at = prompt.find(kBriefStart); at != std::string_view::npos)
    return std::vector<console::RestoredRow>{{"assignment", std::string(prompt.substr(at)), console::Author::Local}};
  return std::nullopt;
}

std::string compose_delivery_prompt(const App& app, const Delivery& d) {
  const manager::ManagerSnapshot& s = app.manager->runtime.snapshot;
  std::string head;
  if (const store::Workspace* w = workspace_with_id(app, d.workspace_id)) {
    head = store::collaboration_context_text(w->collaboration, d.target_agent_id);
    if (!head.empty() && !head.ends_with('\n')) head += '\n';
    head += partner_lines(s, *w, d.target_agent_id);
    if (manager::find_manager_role(s, d.target_agent_id) && !s.agents.empty()) head += handoff_lines(s, *w);
  }
  if (d.kind == DeliveryKind::Message && d.sender_agent_id) {
    if (const manager::AgentRecord* sender = manager::find_agent(s, *d.sender_agent_id)) {
      head += "Incoming peer delivery " + std::to_string(d.id) + " from " + sender->display_name +
              ". To return findings, call kestrane_message with agent " + sender->display_name + ", correlation_id " +
              d.correlation_id.value_or(std::string()) + ", and reply_to_delivery_id " + std::to_string(d.id) +
              ". Reply when useful; do not create acknowledgement loops.\n";
    }
  }
  return head.empty() ? d.payload : head + d.payload;
}

std::optional<std::chrono::milliseconds> run_manager_dispatch(App& app) {
  if (!app.manager) return std::nullopt;
  ManagerHost& host = *app.manager;
  manager::ManagerRuntime& rt = host.runtime;
  // The writer's acknowledgements come first, so that the frame which ends a save also
  // takes what agents did while it was written: an agent that went quiet meanwhile (a
  // launched worker that became ready) brings no other frame, and its first prompt would
  // wait for some unrelated event.
  (void)manager::take_acknowledgements(rt);
  // A save still being written holds this frame's observations back (step 4). Its
  // acknowledgement, should it come later in the frame, is left to the next frame, which
  // its wake brings: the step then never schedules on records this frame did not update,
  // and a runtime settled after a frame has recorded all that frame saw.
  const bool writing = rt.pending_commit.has_value();
  // 0. The plan work the plans worker finished (the Tasks page's, host administration's) is
  // applied, but not while a save is being written: each result goes through the save gate,
  // which would refuse it for a save the user never saw start. The writer's acknowledgement
  // wakes the window for the next frame.
  if (!writing || !rt.storage_error.empty()) host.plan_jobs.poll();
  const std::uint64_t now_ms = manager::wall_now_ms();
  const std::uint64_t now_seconds = now_ms / 1000;
  const bool usable = manager::accepts_changes(rt);

  // 1. Launched workers whose set-up failed.
  if (usable) {
    std::vector<manager::LaunchSetupFailure> failures;
    for (const auto& l : rt.snapshot.launches) {
      if (l.state != manager::DeliveryState::Finished || l.assignment_complete || !l.agent_id) continue;
      for (const auto& c : app.conversations) {
        const StructuredAgent* a = as_structured(c.get());
        if (!a || a->agent_id() != *l.agent_id) continue;
        if (auto text = console::conversation_error_text(a->conversation()))
          failures.push_back(manager::LaunchSetupFailure{l.requested_by, l.id, *text});
        break;
      }
    }
    if (!failures.empty()) (void)manager::record_launch_setup_failure_gated(rt, failures);
  }
  // 2. Rooms, gathered only when they differ from the manager's: a settings document of
  // thousands of rooms would otherwise be copied name by name every frame.
  if (!manager_rooms_match(app, rt.snapshot.groups)) {
    manager_rooms(app, host.dispatch_rooms);
    manager::reconcile_manager_rooms(rt, host.dispatch_rooms);
  }
  // 3. A manager agent held by an account switch whose manager role is paused: the role's
  // pause now holds it, and resuming the role is the user's go-ahead.
  for (const auto& c : app.conversations) {
    StructuredAgent* a = as_structured(c.get());
    if (!a || !a->conversation().paused_after_switch) continue;
    for (const auto& m : rt.snapshot.managers)
      if (m.agent_id == a->agent_id() && m.state == manager::ManagerRunState::Paused) {
        release_switch_pause(a->conversation());
        break;
      }
  }
  // 4. Agent records.
  if (!same_agent_ids(host.dispatch_known_agents, app.settings.conversations)) {
    host.dispatch_known_agents.clear();
    for (const auto& p : app.settings.conversations) host.dispatch_known_agents.insert(p.agent_id);
  }
  manager_observations(app, now_ms, host.dispatch_observations);
  manager::reconcile_manager_agents(rt, host.dispatch_observations, host.dispatch_known_agents);

  // 5. Per conversation: the managed mark, the turn events, the user's instruction.
  for (std::size_t i = 0; i < app.conversations.size(); ++i) {
    StructuredAgent* a = structured(app, i);
    if (!a || a->agent_id() == 0) continue;
    console::AgentConversation& c = a->conversation();
    c.managed = rt.persistence != nullptr && is_managed(rt.snapshot, c.agent_id);
    announce_tool_list(*a, manager::find_manager_role(rt.snapshot, c.agent_id) != nullptr);
    observe_turns(rt, c);
    if (!c.managed || !c.pending_prompt || !manager::accepts_changes(rt)) continue;
    std::string text = std::move(*c.pending_prompt);
    c.pending_prompt.reset();
    const std::optional<std::string> queued_row = std::exchange(c.pending_prompt_row, std::nullopt);
    c.console.pending_send_row.reset();
    auto routed = manager::send_user_instruction_gated(rt, c.agent_id, text);
    if (routed) {
      std::string key = queued_row ? *queued_row : console::push_queued_prompt(c.console, text);
      record_row_alias(host, c.console, *routed, key);
      host.last_submitted_row[c.console.console_id] = key;
      if (c.console.draft == text) c.console.draft.clear();
    } else {
      give_back_instruction(c, text, queued_row);
      app.status = routed.error();
    }
  }

  // 6. Automatic handoffs, at most once a second: the graphs are gathered only then.
  if (manager::automatic_handoff_check_due(rt, now_seconds)) {
    auto& graphs = host.dispatch_graphs;
    graphs.resize(app.settings.workspaces.size());
    for (std::size_t i = 0; i < graphs.size(); ++i) {
      graphs[i].first = app.settings.workspaces[i].id;
      graphs[i].second = app.settings.workspaces[i].collaboration;
    }
    manager::automatic_handoffs_gated(rt, now_seconds, graphs);
    host.handoffs_checked_revision = rt.revision;
  }

  // 7. The runtime's step. Scheduling it puts back for want of room in the saved state leaves
  // the snapshot of the revision before; when the last handoff check saw that one, the check
  // holds for the put-back's revision too, so work that waits asks for no check (and no
  // wake-up) of its own.
  if (!writing) manager::apply_manager_response(rt, now_seconds);
  if (rt.put_back && rt.put_back->from == host.handoffs_checked_revision)
    host.handoffs_checked_revision = rt.put_back->to;

  // 8. Replies for manager consoles.
  while (!rt.manager_replies.empty()) {
    manager::ManagerReply reply = std::move(rt.manager_replies.front());
    rt.manager_replies.pop_front();
    for (std::size_t i = 0; i < app.conversations.size(); ++i) {
      StructuredAgent* a = structured(app, i);
      if (!a || a->agent_id() != reply.agent_id) continue;
      console::append_console_message(a->conversation().console, "manager", std::move(reply.text));
      break;
    }
  }

  // 9. A storage error stops every manager change until the next start: it is said once,
  // and the instructions waiting in consoles are settled as not sent.
  if (!rt.storage_error.empty()) {
    if (!rt.storage_error_reported) {
      rt.storage_error_reported = true;
      app.status = rt.storage_error;
    }
    for (std::size_t i = 0; i < app.conversations.size(); ++i) {
      StructuredAgent* a = structured(app, i);
      if (!a) continue;
      console::AgentConversation& c = a->conversation();
      const auto map = aliases(host, c.console);
      for (const auto& [row_id, key] : map) mark_instruction_unsent(host, c, row_id, false);
      // An instruction still waiting for the manager would wait for good, and hold the
      // composer with it; the status line says why it was not sent.
      if (c.managed && c.pending_prompt) {
        std::string text = std::move(*c.pending_prompt);
        c.pending_prompt.reset();
        c.console.pending_send_row.reset();
        give_back_instruction(c, text, std::exchange(c.pending_prompt_row, std::nullopt));
        app.status = rt.storage_error;
      }
    }
  }

  // 10. Viewers' instructions.
  mirror_remote_instructions(app);

  // 11. Deliveries released by the last save.
  while (!rt.ready_deliveries.empty()) {
    Delivery d = std::move(rt.ready_deliveries.front());
    rt.ready_deliveries.pop_front();
    dispatch_delivery(app, d, now_seconds);
  }
  // 12. Cancellations.
  while (!rt.interrupt_targets.empty()) {
    const manager::AgentId agent = rt.interrupt_targets.front();
    rt.interrupt_targets.pop_front();
    interrupt_agent(app, agent);
  }
  // 13. Launches.
  while (!rt.ready_launches.empty()) {
    manager::LaunchRequest request = std::move(rt.ready_launches.front());
    rt.ready_launches.pop_front();
    auto launched = launch_worker(app, request);
    if (launched) manager::record_worker_launch_outcome(rt, request.id, *launched);
    else manager::record_worker_launch_outcome(rt, request.id, launched.error());
  }
  std::optional<std::uint64_t> next = manager::next_timed_work(rt, now_seconds);
  // A change since the last handoff check is checked in the next second on its own: left to
  // the next input, its cursor's save started as the user pointed at a control and greyed
  // the page under the click. A runtime that cannot save (the demonstration's) never checks.
  if (rt.revision != host.handoffs_checked_revision && rt.persistence && rt.storage_error.empty())
    next = next ? std::min(*next, now_seconds + 1) : now_seconds + 1;
  if (!next) return std::nullopt;
  return std::chrono::milliseconds(*next * 1000 - std::min(now_ms, *next * 1000));
}

}  // namespace kestrane::app
