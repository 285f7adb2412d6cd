/*
 * Links the application's conversations to the connection host through job ids. An agent's tool
 * call or an owner action is started on the host, and its reply record or operation id is kept in
 * a map under the job id that comes back. Each frame, connections_host_step gives the host the
 * current workspaces and agents, then takes finished jobs and passes them to deliver, which finds
 * the waiting entry by job id. The maps live in the ConnectionsHost that App points to, so
 * build_connections_host must have run first; the other entry points test for a null pointer.
 */
#include "app/connections_host.h"

#include <algorithm>

#include "app/conversations.h"
#include "app/terminal_sessions.h"
#include "app/tool_dispatch.h"
#include "codex/answers.h"
#include "connections/view/panel.h"
#include "platform/process.h"
#include "store/profile.h"
#include "ui/window_host.h"

namespace kestrane::app {

namespace {

using namespace std::chrono_literals;
namespace cx = connections;

// Repaint interval while jobs, metadata writes or agents' replies are outstanding.
constexpr auto kRepaintConnections = 50ms;

// Dereferences without a check, so a caller must already know that application_host is set.
ConnectionsHost& state(App& app) { return *app.application_host; }

std::vector<store::WorkspaceId> workspace_ids(const App& app) {
  std::vector<store::WorkspaceId> ids;
  for (const auto& w : app.settings.workspaces) ids.push_back(w.id);
  return ids;
}

tools::ToolResult tool_result(const cx::JobResult& r) {
  if (r) return *r;
  return std::unexpected(tools::ToolFailure{r.error().message, r.error().cls});
}

// The failure kinds as an agent reads them in a Codex answer.
std::string_view failure_kind(cx::OutcomeClass c) {
  // Indexed by the enumerator's integer value, so the names must stay in the declaration order of
  // OutcomeClass, and a new enumerator needs a name here too.
  static constexpr std::array<std::string_view, 6> names{"RefusedNoEffect", "Accepted", "Completed",
                                                         "FailedNoEffect",  "Cancelled", "Uncertain"};
  return names[static_cast<std::size_t>(c)];
}

// The outcome a finished owner operation reports inside its result: a forget whose
// disconnect was uncertain succeeds as a call but says "uncertain" here.
std::optional<cx::OutcomeClass> reported_outcome(const json::Value& result) {
  // A result that is no object, has no "outcome", or holds one that is not a string or cannot be
  // read gives nullopt, which owner_outcome_of takes as completed.
  if (!result.is_object()) return std::nullopt;
  auto it = result.find("outcome");
  if (it == result.end() || !it->is_string()) return std::nullopt;
  auto cls = cx::read_outcome_class(it->get<std::string>());
  return cls ? std::optional(*cls) : std::nullopt;
}

// What the operation's owner is told of a call that ended without an error: its own
// outcome decides, so an uncertain effect is never reported as applied.
OwnerOperationOutcome owner_outcome_of(const json::Value& result) {
  using State = OwnerOperationOutcome::State;
  // Runs only for outcomes other than accepted and completed. Those can only have been read from
  // an object, so the lookup of "warning" has an object to search. With the warning "timed out",
  // an uncertain result reads "Host application owner operation ran, but its outcome is uncertain:
  // timed out".
  const auto detail = [&](std::string text) {
    if (auto warning = result.find("warning"); warning != result.end() && warning->is_string())
      text += ": " + warning->get<std::string>();
    return text;
  };
  switch (reported_outcome(result).value_or(cx::OutcomeClass::completed)) {
    case cx::OutcomeClass::uncertain:
      return {detail("Host application owner operation ran, but its outcome is uncertain"), State::uncertain};
    case cx::OutcomeClass::refused_no_effect:
    case cx::OutcomeClass::failed_no_effect:
    case cx::OutcomeClass::cancelled:
      return {detail("Host application owner operation had no effect"), State::refused};
    // Both leave the switch for the applied result below, whose text is fixed and carries no
    // warning.
    case cx::OutcomeClass::accepted:
    case cx::OutcomeClass::completed: break;
  }
  return {"Host application owner operation completed and its metadata persistence settled", State::applied};
}

// Routes one finished job to whoever waits for it. Owner operations are looked up first, then
// agents' calls. A job id in neither map is dropped, as happens for an owner action that was
// started without an operation id.
void deliver(App& app, cx::FinishedCall finished) {
  ConnectionsHost& s = state(app);
  if (auto op = s.pending_owner_operations.find(finished.job_id); op != s.pending_owner_operations.end()) {
    OwnerOperationOutcome outcome;
    if (finished.result) {
      outcome = owner_outcome_of(*finished.result);
    } else {
      outcome.text = finished.result.error().message;
      // Only the uncertain class stays uncertain; an error of another class is recorded as
      // refused.
      outcome.state = finished.result.error().cls == cx::OutcomeClass::uncertain ? OwnerOperationOutcome::State::uncertain
                                                                                 : OwnerOperationOutcome::State::refused;
    }
    // The operation id is read from the pending entry, so this must come before the erase. A
    // second job under the same operation id overwrites the earlier outcome.
    s.owner_operation_outcomes[op->second] = std::move(outcome);
    s.pending_owner_operations.erase(op);
    return;
  }
  auto call = s.pending_application_calls.find(finished.job_id);
  if (call == s.pending_application_calls.end()) return;
  // The reply is moved out before its entry is erased, because the erase destroys it. From here
  // the record is gone whichever way delivery ends, so a call is answered at most once.
  ApplicationCallReply reply = std::move(call->second);
  s.pending_application_calls.erase(call);
  if (auto* bridge = std::get_if<tools::BridgeCall>(&reply)) {
    bridge->answer(tools::format_bridge_outcome(tool_result(finished.result)));
    return;
  }
  const CodexApplicationCall& codex_call = std::get<CodexApplicationCall>(reply);
  // A failure becomes one text with its kind in front: an uncertain error with the message
  // "connection lost" reads "Uncertain: connection lost".
  codex::ToolOutcome outcome = finished.result ? codex::ToolOutcome(*finished.result)
                                               : codex::ToolOutcome(codex::ToolFailure{
                                                     std::string(failure_kind(finished.result.error().cls)) + ": " +
                                                     finished.result.error().message});
  // Only the generation that asked gets the answer: a restarted agent never sees it.
  for (std::size_t i = 0; i < app.conversations.size(); ++i) {
    // Conversations that have ended, or that belong to another agent or generation, are passed
    // over. If none matches, the loop runs out and the answer is discarded.
    const Conversation& c = *app.conversations[i];
    if (c.ended() || c.agent_id() != codex_call.agent) continue;
    if (tool_caller_of(app, i).generation != codex_call.generation) continue;
    auto* agent = as_structured(app.conversations[i].get());
    if (!agent || !agent->conversation().codex) return;
    // A failed send shows up only in the status text; the pending entry is already erased, so it
    // is not tried again.
    if (auto sent = codex::answer_codex_tool_call(*agent->conversation().codex, codex_call.call, outcome); !sent)
      app.status = sent.error();
    return;
  }
}

}  // namespace

cx::HostOptions program_connection_options(const AppContext& context, std::vector<store::WorkspaceId> workspaces) {
  cx::HostOptions o;
  o.workspaces = std::move(workspaces);
  // An environment supplied by the context takes precedence over the process's own, and it serves
  // both the profile lookup and the sidecar search below.
  platform::EnvLookup env = context.env ? platform::EnvLookup(context.env) : platform::process_env_lookup();
  // Without profile directories store_path keeps its default value.
  if (auto dirs = store::profile_dirs_for(store::profile::active(), env)) o.store_path = cx::store_path_in(dirs->config);
  auto exe = platform::current_executable();
  o.location = cx::locate_sidecar(env, exe ? std::optional<std::filesystem::path>(*exe) : std::nullopt);
  // Moved last, since both lookups above still read env.
  o.env = std::move(env);
  return o;
}

void build_connections_host(App& app) {
  auto s = std::make_shared<ConnectionsHost>();
  // A factory in the context replaces the program's own options entirely; both variants receive
  // the ids of the workspaces in the settings.
  cx::HostOptions options = app.context.connections ? app.context.connections(workspace_ids(app))
                                                    : program_connection_options(app.context, workspace_ids(app));
  s->host = std::make_unique<cx::ApplicationHost>(std::move(options));
  // Set before the host is published in App, so the wakeup is in place by the time other code can
  // start work on it.
  s->host->messages()->set_wakeup(ui::wake_window);
  app.application_host = std::move(s);
}

bool application_host_shutting_down(const App& app) {
  return app.application_host && app.application_host->host->shutting_down();
}

void shut_down_application_connections(App& app) {
  if (!app.application_host) return;
  ConnectionsHost& s = state(app);
  // The time is stamped before the host is told to shut down and only if it is not shutting down
  // yet, so a repeated call keeps the first start time.
  if (!s.host->shutting_down()) s.shutdown_started_at = app.frame_now;
  s.host->shut_down_application_connections();
}

bool application_host_at_work(const App& app) {
  if (!app.application_host) return false;
  const cx::ApplicationHost& host = *app.application_host->host;
  // Remaining sessions count whatever the phase: a connection that is neither connected nor
  // connecting but has session_count 1 still counts as work.
  for (const auto& [key, summary] : host.connection_summaries())
    if (summary.phase == cx::ConnectionPhase::connected || summary.phase == cx::ConnectionPhase::connecting ||
        summary.session_count > 0)
      return true;
  return host.pending_work() > 0 || host.persisting();
}

// Without a host there is nothing to wait for, so the answer is true, while the other queries here
// answer false.
bool application_host_idle(const App& app) { return !app.application_host || !app.application_host->host->busy(); }

bool application_host_persisting(const App& app) {
  return app.application_host && app.application_host->host->persisting();
}

void agent_presence(const App& app, std::vector<cx::AgentPresence>& out) {
  out.clear();
  for (const auto& c : app.conversations) {
    // A conversation's workspace is an index into the settings, while the host works with
    // workspace ids. An index past the end has no id to report, so that agent is left out. Ended
    // agents stay in the list with their live flag false.
    if (c->agent_id() == 0 || c->workspace() >= app.settings.workspaces.size()) continue;
    // The generation as the tool caller reports it (a terminal agent has none).
    const auto* structured = as_structured(c.get());
    const std::uint64_t generation = structured ? structured->conversation().generation : ToolCaller{}.generation;
    out.push_back(cx::AgentPresence{app.settings.workspaces[c->workspace()].id, c->agent_id(), generation, !c->ended()});
  }
}

std::vector<cx::PanelAgent> panel_agents(const App& app, std::size_t workspace_index) {
  std::vector<cx::PanelAgent> out;
  for (const auto& c : app.conversations)
    if (c->workspace() == workspace_index && c->agent_id() != 0)
      out.push_back(cx::PanelAgent{c->name(), c->agent_id(), !c->ended()});
  return out;
}

// Workspaces and agent presence go to the host before polls start and finished calls are routed,
// so those steps work with this frame's state. The result is the longest wait until the next
// frame, tested from most to least urgent; nullopt means that no timed frame is needed.
std::optional<std::chrono::milliseconds> connections_host_step(App& app, Instant now) {
  if (!app.application_host) return std::nullopt;
  ConnectionsHost& s = state(app);
  cx::ApplicationHost& host = *s.host;
  // The lists are rebuilt in the host's own buffers: a frame where nothing changed
  // allocates nothing.
  s.workspace_ids.clear();
  for (const auto& w : app.settings.workspaces) s.workspace_ids.push_back(w.id);
  host.sync_workspace_runtimes(s.workspace_ids);
  agent_presence(app, s.agent_presence);
  host.poll_application_sessions(s.agent_presence);
  host.start_owner_polls();
  // The number of calls taken per frame is capped, so a burst of results is spread over several
  // frames.
  for (cx::FinishedCall& finished : host.route_pending_application_calls(cx::kRoutedPerFrame))
    deliver(app, std::move(finished));
  // Workers wake the window when they report; the owner polls only when they are due.
  if (host.calls_waiting()) return std::chrono::milliseconds(1);
  if (host.busy() && (host.pending_work() > 0 || host.persisting())) return kRepaintConnections;
  if (!s.pending_application_calls.empty()) return kRepaintConnections;
  // Rounding up keeps the frame from coming before the poll is due: 2.3 ms ahead gives 3 ms. A
  // poll already 5 ms overdue would give a negative wait, which the lower bound turns into 1 ms.
  if (auto due = host.next_poll_due())
    return std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(*due - now));
  return std::nullopt;
}

std::expected<void, std::string> resolve_application_tool_caller(App& app, std::size_t conversation, std::string tool,
                                                                 std::string request_id, json::Value arguments,
                                                                 ApplicationCallReply& reply) {
  // The index is tested before it is used to look up the caller. Each refusal returns before the
  // last step, so reply is still intact for the caller to answer with.
  if (conversation >= app.conversations.size()) return std::unexpected(std::string("Application tool caller no longer exists"));
  const ToolCaller caller = tool_caller_of(app, conversation);
  if (caller.agent == 0 || caller.stopped)
    return std::unexpected(std::string("Application tools require a live host-owned agent identity"));
  if (!caller.workspace_index) return std::unexpected(std::string("Application tool caller workspace no longer exists"));
  if (!app.application_host) return std::unexpected(std::string("Application runtime is shutting down"));
  auto started = state(app).host->start_application_tool_call(caller.workspace, caller.agent,
                                                              app.conversations[conversation]->name(), std::move(tool),
                                                              std::move(request_id), std::move(arguments));
  if (!started) return std::unexpected(std::move(started.error()));
  // The reply is moved only once the job has started. Results are routed in the frame step on this
  // same thread, so the entry is in place before deliver can look for it.
  state(app).pending_application_calls.insert_or_assign(*started, std::move(reply));
  return {};
}

std::size_t pending_application_call_count(const App& app) {
  return app.application_host ? app.application_host->pending_application_calls.size() : 0;
}

void show_application_connections_page(App& app) {
  // Draws nothing without a host or when the selected index has no workspace.
  if (!app.application_host || app.selected_workspace >= app.settings.workspaces.size()) return;
  ConnectionsHost& s = state(app);
  const store::WorkspaceId workspace = app.settings.workspaces[app.selected_workspace].id;
  const std::vector<cx::PanelAgent> agents = panel_agents(app, app.selected_workspace);
  const cx::PanelData data = cx::local_panel_data(*s.host, workspace, cx::default_caller(agents));
  cx::LocalPanelPort port(*s.host);
  std::optional<cx::PanelTrace> trace;
  if (agent_trace_enabled(app)) {
    trace.emplace();
    // The callback holds App by reference; the trace that owns it is local and ends with this
    // call.
    trace->control = [&app](std::string_view name) { note_control(app, name); };
  }
  cx::view::show_application_connections_panel(s.panel, data, port, workspace, agents, trace ? &*trace : nullptr);
  // Compared after the panel has been drawn, because drawing is what fills the trace's texts.
  if (trace) trace_text_changes(app, s.traced_texts, trace->texts);
}

// --- host administration ---------------------------------------------------------------------

std::optional<std::string> add_connection(App& app, const json::Value& value, bool from_viewer) {
  if (!app.application_host) return std::string("Application runtime is shutting down");
  // Parsed before the viewer test, which needs the decoded path fields. Strings returned here are
  // reasons for refusal; past these tests the host's own answer is passed on.
  auto config = cx::read_connection_config(value);
  if (!config) return std::string("Invalid connection metadata");
  // Paths name files on this machine: only its owner sets them.
  if (from_viewer && (config->discovery_path || config->credential_path))
    return std::string("Remote viewers cannot set host file paths");
  return state(app).host->add_application_connection(*config);
}

std::optional<std::string> project_connection_metadata(const App& app, store::WorkspaceId workspace,
                                                       std::string_view connection_id) {
  if (!app.application_host) return std::nullopt;
  return app.application_host->host->project_connection_metadata(workspace, connection_id);
}

std::expected<std::uint64_t, std::string> apply_owner_access_action(App& app, store::WorkspaceId workspace,
                                                                    cx::OwnerAccessAction action,
                                                                    std::optional<std::string> operation_id) {
  if (!app.application_host) return std::unexpected(std::string("Application runtime is shutting down"));
  auto started = state(app).host->apply_owner_access_action(workspace, std::move(action));
  // Filed under the new job id so that deliver can record the outcome. Without an operation id the
  // job still runs, but its result is recorded nowhere here.
  if (started && operation_id) state(app).pending_owner_operations[*started] = std::move(*operation_id);
  return started;
}

json::Value application_connections_projection(const App& app, store::WorkspaceId workspace) {
  json::Value out = json::Value::object();
  // These four keys are filled in first, so a viewer gets the same shape even without a host. The
  // two error keys appear only when the host reports such a problem.
  out["connections"] = json::Value::array();
  out["events"] = json::Value::array();
  out["revisions"] = json::Value::object();
  out["pending"] = 0;
  if (!app.application_host) return out;
  const cx::ApplicationHost& host = *app.application_host->host;
  if (host.metadata_problem()) out["startup_error"] = *host.metadata_problem();
  if (host.sidecar_problem()) out["artifact_error"] = *host.sidecar_problem();
  out["pending"] = host.pending_work();
  // The settings' size stands for "not found", as it is one past the last valid index.
  std::size_t index = app.settings.workspaces.size();
  for (std::size_t i = 0; i < app.settings.workspaces.size(); ++i)
    if (app.settings.workspaces[i].id == workspace) index = i;
  const cx::AgentId caller = cx::default_caller(panel_agents(app, index));
  for (const cx::ConnectionView& view : host.project_connection_views(workspace, caller)) {
    out["connections"].push_back(cx::write_connection_view(view));
    // Keyed by connection id; a connection without a revision gets no entry, so a reader must
    // allow for a missing key.
    if (auto revision = host.project_connection_metadata(workspace, view.config.connection_id))
      out["revisions"][view.config.connection_id] = *revision;
  }
  for (const cx::ApplicationOutcome& o : host.workspace_outcomes(workspace))
    out["events"].push_back(cx::write_status_event(cx::status_event_of(o)));
  return out;
}

}  // namespace kestrane::app
