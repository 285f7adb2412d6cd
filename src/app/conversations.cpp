/*
 * Keeps the structured agents in App moving from frame to frame and reports their state to the
 * pages, the saved settings and the diagnostic trace. The frame steps walk App's conversation list
 * and use as_structured to skip entries of another kind. Keys are taken from the frame first, then
 * conversations are polled, and reconciling and tracing read the state that polling leaves behind.
 * The trace remembers in each agent what it last wrote, so mostly changes are printed.
 */
#include "app/conversations.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "app/agent_launch.h"
#include "json/text_writer.h"

#include "app/desk_controls.h"
#include "console/composer_view.h"
#include "console/console_view.h"
#include "console/saved.h"
#include "store/operations.h"

namespace kestrane::app {

bool StructuredAgent::awaiting_approval() const {
  return conversation_activity_state(conversation_) == console::ActivityState::NeedsApproval;
}

namespace {

// An ACP session with its session open and nothing under way: whatever comes next (a
// frame of the agent, its end) arrives through a transport that wakes the window.
bool quiet_acp(const acp::AcpSession& s) {
  // Every condition must hold: a single queued event, open permission request or pending setting
  // makes the session not quiet, and needs_clock then keeps frames coming.
  return s.process && s.process->wakes_on_frames() && s.initialized && s.session_id && !s.exited && !s.busy &&
         !s.active_turn && s.pending_requests.empty() && s.event_queue.empty() && s.pending_permissions.empty() &&
         s.pending_settings.empty();
}

}  // namespace

bool StructuredAgent::needs_clock() const {
  const console::AgentConversation& c = conversation_;
  // Tested first, so a stopped agent asks for no clock even if start-up flags or a pending prompt
  // are still set.
  if (c.stopped) return false;
  // A rollout import runs on a thread of its own that wakes nothing: the frame that takes
  // its result and sends the resume must come by the clock. A managed agent needs no
  // clock of its own: the manager's work wakes the window, or asks for the second of its
  // next deadline.
  if (c.codex_startup || c.rollout_import || c.auto_start || c.pending_prompt || c.pending_handoff ||
      c.awaiting_new_session || (!c.reasoning_effort.empty() && !c.effort_acknowledged))
    return true;
  // An ACP session decides alone; the Codex tests below apply only to a conversation without one.
  if (c.acp) return !quiet_acp(*c.acp);
  // Neither session exists yet, so no transport is there to wake the window.
  if (!c.codex) return true;
  const codex::CodexSession& s = *c.codex;
  // The same idea as quiet_acp, for Codex. A session in the middle of a turn has turn_id set and
  // so stays on the clock, as does one with an unread event or an unanswered tool call.
  const bool quiet = s.process && s.process->wakes_on_frames() && s.ready && s.ever_ready && !s.exited &&
                     !s.turn_id && !s.request_in_flight && s.pending_requests.empty() && s.events.empty() &&
                     s.interactive_requests.empty() && s.tool_calls.empty();
  return !quiet;
}

std::string StructuredAgent::status_word() const {
  const console::ActivityState state = conversation_activity_state(conversation_);
  // Replaces the general attention word with the specific reason when a missing sign-in is the
  // cause.
  if (state == console::ActivityState::NeedsAttention && console::conversation_needs_sign_in(conversation_))
    return std::string(console::kAccountNotSignedIn);
  return std::string(console::activity_word(state));
}

std::string process_row_label(const Conversation& c) {
  const auto* agent = as_structured(&c);
  const console::AgentConversation* conversation = agent ? &agent->conversation() : nullptr;
  const std::string provider = conversation ? console::provider_label(conversation->provider_kind) : "Codex";
  // The end is tested first, because a stopped agent may still hold its session object and would
  // otherwise read "connected". A conversation that is not structured has no session to look at,
  // so it shows "starting" until it ends.
  const char* state = c.ended()                                            ? "stopped"
                      : conversation && (conversation->codex || conversation->acp) ? "connected"
                                                                           : "starting";
  return c.name() + " \xC2\xB7 " + provider + " conversation \xC2\xB7 " + state;
}

// The stored index is the position in the full list, not among the rows shown. If terminal 0 is in
// another workspace and terminal 1 in the selected one, the first row carries index 1.
std::vector<ProcessRow> process_page_rows(const App& app) {
  std::vector<ProcessRow> rows;
  for (std::size_t i = 0; i < app.terminals.size(); ++i) {
    const TerminalProcess& t = *app.terminals[i];
    if (t.workspace() != app.selected_workspace) continue;
    rows.push_back({t.name() + " \xC2\xB7 terminal \xC2\xB7 " + (t.exit_text() ? "exited" : "running"), true, i});
  }
  for (std::size_t i = 0; i < app.conversations.size(); ++i)
    if (app.conversations[i]->workspace() == app.selected_workspace)
      rows.push_back({process_row_label(*app.conversations[i]), false, i});
  return rows;
}

// Gives null for a null pointer as well as for another kind of conversation, so callers need only
// one test.
StructuredAgent* as_structured(Conversation* c) { return dynamic_cast<StructuredAgent*>(c); }
const StructuredAgent* as_structured(const Conversation* c) { return dynamic_cast<const StructuredAgent*>(c); }

void consume_conversation_keys(App& app, ui::FrameInput& frame) {
  // The selection is an index that may lie past the end of the list, so it is checked before use.
  if (!app.selected_agent || *app.selected_agent >= app.conversations.size()) return;
  if (auto* c = as_structured(app.conversations[*app.selected_agent].get())) {
    console::take_console_copy_request(c->conversation().console, frame.events);
    console::take_composer_frame_keys(c->conversation().console, frame.events);
  }
}

void poll_conversations(App& app) {
  for (auto& c : app.conversations)
    if (auto* codex = as_structured(c.get())) console::poll_conversation(codex->conversation());
}

void reconcile_conversations(App& app) {
  // Returns before reconciling, so the settings in memory stay untouched too, not just the saved
  // ones.
  if (!app.saving_enabled || app.smoke_started) return;
  if (reconcile_saved_records(app)) app.save_settings_reporting();
}

bool reconcile_saved_records(App& app) {
  bool changed = false;
  // The account homes (where a Kiro agent's session file may be) are looked up only when a
  // Kiro agent runs, and once per frame.
  std::optional<std::optional<std::filesystem::path>> local_data;
  // The outer optional tells whether the lookup has been made, the inner one whether it found a
  // directory. A failed lookup thus counts as made and is not repeated for the next Kiro agent.
  for (auto& c : app.conversations) {
    auto* codex = as_structured(c.get());
    if (!codex) continue;
    if (!local_data && codex->conversation().provider_kind == store::ProviderKind::Kiro) {
      const auto profile = app_provider_profile(app);
      local_data = profile.dirs ? std::optional<std::filesystem::path>(profile.dirs->local_data) : std::nullopt;
    }
    bool saved = false;
    // The call stands to the left of the "or" on purpose: with changed first, short-circuiting
    // would skip reconciling every agent after the first one that changed.
    changed = console::reconcile_saved_sessions(codex->conversation(), app.settings, saved,
                                                local_data.value_or(std::nullopt)) ||
              changed;
  }
  return changed;
}

namespace {

// Escaping turns line breaks inside a text into escape sequences, so each trace record stays on
// one line.
std::string json_text(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

std::string_view author_name(console::Author author) {
  switch (author) {
    case console::Author::Agent: return "agent";
    case console::Author::User: return "user";
    case console::Author::Local: return "local";
  }
  return "local";
}

}  // namespace

void trace_conversations(App& app) {
  if (!app.context.env || !app.context.env("KESTRANE_AGENT_TRACE")) return;
  auto line = [&](const std::string& text) {
    if (app.context.err_line) app.context.err_line("agent-trace " + text);
  };
  for (auto& c : app.conversations) {
    auto* codex = as_structured(c.get());
    if (!codex) continue;
    auto& trace = codex->trace;
    const std::string id = std::to_string(c->agent_id());
    const auto& conversation = codex->conversation();
    // An empty word means that nothing has been traced for this agent yet. The test must come
    // before the status step, which fills the word in.
    if (trace.word.empty()) line("name " + id + " " + json_text(c->name()));
    if (const std::string word = c->status_word(); word != trace.word) {
      trace.word = word;
      line("status " + id + " " + word);
    }
    if (conversation.error != trace.error) {
      trace.error = conversation.error;
      line("error " + id + " " + json_text(conversation.error));
    }
    // Deltas have no remembered state: whatever frame_events holds is written on each call, so a
    // second call on the same events would repeat them.
    for (const auto& event : conversation.frame_events)
      if (const auto* delta = std::get_if<console::AgentTextEvent>(&event.payload))
        line("delta " + id + " " + json_text(delta->text));
    for (const auto& row : conversation.console.rows) {
      auto& seen = trace.rows[row.id];
      // An unchanged revision skips building the text, which includes the row's whole output. The
      // hash must also be set, because a new entry starts as (0, 0) and a new row with revision 0
      // would otherwise never be written.
      if (seen.first == row.revision && seen.second != 0) continue;
      std::string text = json_text(row.id) + " " + std::string(author_name(row.author)) + " " +
                         (row.active ? "active" : "done") + " " +
                         json_text(row.name) + " " + json_text(std::string(row.output()));
      // Setting the lowest bit keeps the hash from being 0, the value that marks a row not yet
      // written.
      const std::size_t hash = std::hash<std::string>{}(text) | 1;
      // Stored even if the text turns out the same, so that the next frame can take the short way
      // out above.
      seen.first = row.revision;
      if (seen.second == hash) continue;
      seen.second = hash;
      line("row " + id + " " + text);
    }
    // A composer without width is ignored, and the last position written is kept for the next
    // comparison.
    if (conversation.console.composer_rect != trace.composer && conversation.console.composer_rect[2] > 0) {
      trace.composer = conversation.console.composer_rect;
      const auto& r = trace.composer;
      char buffer[96];
      // Coordinates are printed without decimals, so a move from 10.1 to 10.3 writes another line
      // with the same number 10.
      std::snprintf(buffer, sizeof buffer, "%.0f %.0f %.0f %.0f", r[0], r[1], r[2], r[3]);
      line("composer " + id + " " + buffer);
    }
  }
}

}  // namespace kestrane::app
