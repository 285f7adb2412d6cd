/*
 * Drives one agent conversation, over either a Codex session or an ACP session, and turns what the
 * provider reports into console rows, turn signals and status texts. A start function returns an
 * AgentConversation, and poll_conversation then has to be called repeatedly: it collects start-up
 * results, drains provider events, opens or resumes the session and sends the pending prompt.
 * Composer and setup calls mostly set fields such as pending_prompt, restore_idle or auto_start,
 * which a later poll acts on. Slow Codex work runs on detached threads that hand back one result
 * through a channel. The status functions near the end only read this shared state.
 */
#include "console/conversation.h"

#include <algorithm>
#include <thread>

#include "acp/dispatch.h"
#include "acp/requests.h"
#include "acp/settings.h"
#include "codex/answers.h"
#include "codex/dispatch.h"
#include "codex/models.h"
#include "codex/resume_import.h"
#include "codex/turns.h"
#include "console/composer.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace kestrane::console {

namespace {

bool codex_initialized(const codex::CodexSession& s) { return s.state() == codex::CodexSessionState::Ready; }

// A prompt of the provider's saved history: the rows it was shown as live (a control turn,
// an assignment), or the user's own row.
void restore_prompt(AgentConversation& c, const text::SharedText& prompt) {
    // The optional hook decides how a saved prompt is shown. An engaged result replaces the user's
    // row even when its list is empty, in which case the prompt leaves no row at all; a disengaged
    // result falls through to the plain "You" row.
    if (c.restored_prompt_rows)
        if (auto rows = c.restored_prompt_rows(prompt.view())) {
            for (auto& row : *rows) push_restored_row(c.console, std::move(row.name), std::move(row.text), row.author);
            return;
        }
    const std::string id = push_restored_row(c.console, "You", std::string(prompt.view()), Author::User);
    // The row is first made with its own copy of the text and then pointed at the transcript's
    // shared text, so a long history is not held twice. The row is looked up again by id because
    // push_restored_row returns an id and not an index.
    if (auto i = find_row(c.console, id)) share_row_text(c.console.rows[*i], prompt);
}
// A request still in flight counts as activity like a running turn. That keeps poll_conversation
// from starting a thread or sending the pending prompt on top of an unanswered request.
bool codex_turn_active(const codex::CodexSession& s) { return s.current_turn_request.has_value() || s.request_in_flight; }

// Maps by name and not by numeric value, so the two enums may be ordered differently; Interrupted
// is the one that changes its name, to Cancelled. The return after the switch covers a value
// outside the enumerators, which reads as Unknown.
TurnOutcome outcome_from_codex(codex::TurnOutcome outcome) {
    switch (outcome) {
        case codex::TurnOutcome::Completed: return TurnOutcome::Completed;
        case codex::TurnOutcome::Interrupted: return TurnOutcome::Cancelled;
        case codex::TurnOutcome::Failed: return TurnOutcome::Failed;
        case codex::TurnOutcome::LimitReached: return TurnOutcome::LimitReached;
        case codex::TurnOutcome::Unknown: return TurnOutcome::Unknown;
    }
    return TurnOutcome::Unknown;
}

// A value outside the three enumerators ends as Completed, so the item still gets a finished
// status.
ItemStatus status_from_codex(codex::ItemStatus status) {
    switch (status) {
        case codex::ItemStatus::Completed: return ItemStatus::Completed;
        case codex::ItemStatus::Failed: return ItemStatus::Failed;
        case codex::ItemStatus::Cancelled: return ItemStatus::Cancelled;
    }
    return ItemStatus::Completed;
}

// The ACP counterpart of outcome_from_codex. It serves both the turn signals in poll_acp and the
// console's events, so a new outcome mapped here reaches both.
TurnOutcome outcome_from_acp(acp::AcpTurnOutcome outcome) {
    switch (outcome) {
        case acp::AcpTurnOutcome::Completed: return TurnOutcome::Completed;
        case acp::AcpTurnOutcome::Cancelled: return TurnOutcome::Cancelled;
        case acp::AcpTurnOutcome::Failed: return TurnOutcome::Failed;
        case acp::AcpTurnOutcome::LimitReached: return TurnOutcome::LimitReached;
        case acp::AcpTurnOutcome::Unknown: return TurnOutcome::Unknown;
    }
    return TurnOutcome::Unknown;
}

// An ACP session that is neither initialized nor free: a session/new, session/load or
// session/prompt is in flight (or a prompt's answer is still due after a turn end).
bool acp_busy(const acp::AcpSession& s) { return acp::acp_prompt_in_flight(s); }

// Marks the console row of a prompt whose send failed, restores the text into the draft
// (before anything typed since, so nothing is lost) and says so in the console.
void keep_unsent_prompt(AgentConversation& c, const std::string& prompt, const std::string& reason) {
    auto& console = c.console;
    // Without a pending row, or when the console no longer holds it, there is nothing to mark; the
    // draft and the message below still preserve the text and the reason.
    if (c.pending_prompt_row) {
        if (auto i = find_row(console, *c.pending_prompt_row)) {
            auto& row = console.rows[*i];
            row.status = "not sent";
            row.severity = Severity::Bad;
            bump(row.revision);
            bump(console.revision);
        }
    }
    // For example, prompt "A" with draft "B" gives "A", a blank line, then "B". A draft that
    // already equals the prompt is left alone, so the text is not doubled.
    if (console.draft.empty()) console.draft = prompt;
    else if (console.draft != prompt) console.draft = prompt + "\n\n" + console.draft;
    append_console_message(console, std::string(kNotSentLabel), reason);
    c.pending_prompt_row.reset();
}

// The Codex transcript's entry of a prompt just sent, whose text the prompt's row shares.
const text::SharedText* sent_prompt_text(const AgentConversation& c, const std::string& prompt) {
    if (!c.codex || c.codex->transcript.empty()) return nullptr;
    const auto& entry = c.codex->transcript.back();
    // Both label and text must match, because the newest entry may belong to something else. The
    // pointer refers into the transcript, so it is to be used before the transcript changes. ACP
    // conversations get null here and their rows keep their own text.
    return entry.label == "You" && entry.text == prompt ? &entry.text : nullptr;
}

// A prompt's row that was just sent: shares the transcript's text of it, then is marked
// sent (so the prompt history holds the same text too).
void mark_row_sent(AgentConversation& c, std::size_t index, const std::string& prompt) {
    if (const auto* shared = sent_prompt_text(c, prompt)) share_row_text(c.console.rows[index], *shared);
    mark_prompt_sent(c.console, index, prompt, false, 0);
}

// The pending prompt went out: its queued row (or a row made for it) is marked sent.
void mark_pending_prompt_sent(AgentConversation& c, const std::string& prompt) {
    // A row id that is set but no longer found marks nothing and adds no new row. Only a prompt
    // that had no row id goes through confirm_queued_prompt.
    if (c.pending_prompt_row) {
        if (auto i = find_row(c.console, *c.pending_prompt_row)) mark_row_sent(c, *i, prompt);
    } else {
        confirm_queued_prompt(c.console, prompt);
    }
    c.pending_prompt_row.reset();
}

// Remembers the kind of value and not the value itself. check_reported_values runs on each poll of
// a live session, so without this list the same notice would be added every time; a second
// overlong value of the same kind adds no further notice.
void notice_refused_value(AgentConversation& c, const std::string& what) {
    if (std::find(c.refused_values.begin(), c.refused_values.end(), what) != c.refused_values.end()) return;
    c.refused_values.push_back(what);
    append_console_message(c.console, "notice", "The provider's " + what + " is too long to save; it is kept for this run only.");
}

// Checks what the provider reported before the application may save it.
void check_reported_values(AgentConversation& c) {
    if (c.codex) {
        if (c.codex->thread_id && c.codex->thread_id->size() > kMaxSavedSessionIdBytes)
            notice_refused_value(c, "session id");
        if (c.codex->model.size() > kMaxSavedModelBytes) notice_refused_value(c, "model name");
    }
    if (c.acp) {
        if (c.acp->session_id && c.acp->session_id->size() > kMaxSavedSessionIdBytes) notice_refused_value(c, "session id");
        if (current_model_name(c).size() > kMaxSavedModelBytes) notice_refused_value(c, "model name");
    }
}

// Step 2.5 of the poll: model, effort, setting errors and the pending prompt, one at a
// time, while the session exists and nothing is in flight.
void drive_acp_session(AgentConversation& c, acp::AcpSession& s) {
    // A non-empty c.model is a request to change the model, and it is taken out so that it is made
    // once. applied_model records the choice before the provider has answered.
    if (!c.model.empty()) {
        const std::string choice = std::move(c.model);
        c.model.clear();
        c.applied_model = choice;
        std::expected<void, std::string> set;
        // A provider that lists the model among its config options is set through that option,
        // others through the separate model call. When the choice is already current nothing is
        // sent, and the default-constructed `set` counts as success.
        if (const acp::ConfigOption* option = acp::model_config_option(s.config_options)) {
            if (option->current != choice) set = acp::set_acp_config_option(s, option->id, choice);
        } else if (s.current_model != choice) {
            set = acp::set_acp_model(s, choice);
        }
        if (!set) {
            // A refused model sets restore_idle, which holds the pending prompt back further down,
            // so the prompt does not go out on a model the user did not choose. The handoff is
            // dropped for the same reason.
            c.error = "Choose a model before continuing: " + set.error();
            c.pending_handoff.reset();
            c.restore_idle = true;
        }
    }
    // Settings still waiting for an answer, including a model change made just above, hold back
    // both the effort and the prompt until a later poll.
    if (!s.pending_settings.empty()) return;
    if (!c.reasoning_effort.empty() && !c.effort_acknowledged) {
        // Set before asking, so one effort value is asked once even when it is refused. Clearing
        // this flag is what makes the next poll ask again.
        c.effort_acknowledged = true;
        std::expected<void, std::string> set;
        if (s.flavour == acp::AcpFlavour::Kiro) {
            // Kiro takes the effort through a call of its own. For the other flavours exactly one
            // config option must offer the wanted level: with none, or with two, the code cannot
            // tell which to set and reports an error instead of picking one.
            set = acp::set_kiro_effort(s, c.reasoning_effort);
        } else if (auto options = acp::effort_options_offering(s.config_options, c.reasoning_effort); options.size() == 1) {
            set = acp::set_acp_config_option(s, options[0]->id, c.reasoning_effort);
        } else {
            set = std::unexpected("Provider does not advertise an unambiguous reasoning-effort setting for " +
                                  c.reasoning_effort);
        }
        if (!set) {
            c.error = set.error();
            c.restore_idle = true;
            c.pending_handoff.reset();
        }
        // Leaves the prompt for a later poll even when the effort was accepted, so that the check
        // of pending settings above gets a chance to hold it until the answer is in.
        return;
    }
    // Forgetting the last error once it has gone lets the same error text pause the agent again if
    // it comes back.
    if (s.setting_error.empty()) c.paused_for_setting_error.clear();
    // A setting error pauses the agent once; enabling queued work lets it go on.
    if (!s.setting_error.empty() && s.setting_error != c.paused_for_setting_error) {
        c.paused_for_setting_error = s.setting_error;
        c.error = s.setting_error;
        c.restore_idle = true;
        // A model change that carried a handoff gets its own message in place of the raw setting
        // error, because the user has to review the saved handoff before going on.
        if (c.pending_handoff) {
            c.error = "Model change failed. Choose a model and review the saved handoff before continuing.";
            c.pending_handoff.reset();
        }
        return;
    }
    if (c.restore_idle || !c.pending_prompt || c.managed) return;
    // Taken out before the send, so a failing prompt is not retried on each poll. On failure the
    // text goes back to the draft, where the user can send it again.
    std::string prompt = std::move(*c.pending_prompt);
    c.pending_prompt.reset();
    if (auto sent = acp::send_acp_prompt(s, prompt); sent) {
        c.activity = first_line_preview(prompt);
        mark_pending_prompt_sent(c, prompt);
    } else {
        c.error = sent.error();
        keep_unsent_prompt(c, prompt, sent.error());
    }
}

// Handles one poll of an ACP conversation, in an order that matters: events first, then replayed
// history, one-shot reports, session start, and last the settings and the prompt, which need the
// session id that the earlier steps may have brought.
void poll_acp(AgentConversation& c) {
    auto& s = *c.acp;
    acp::dispatch_acp_message(s);
    for (const auto& event : acp::drain_acp_events(s)) {
        if (const auto* started = std::get_if<acp::TurnStartedEvent>(&event.payload)) {
            // The signals keep the provider's own references, so whoever reads turn_signals can
            // match a turn to the prompt that began it. Every started or finished ACP turn is
            // signalled, whereas the Codex path signals only turns of certain origins.
            c.turn_signals.push_back(TurnSignal{TurnSignal::Kind::Started, started->prompt_ref, std::nullopt,
                                                TurnOutcome::Unknown, std::nullopt, {}});
        } else if (const auto* finished = std::get_if<acp::TurnFinishedEvent>(&event.payload)) {
            c.turn_signals.push_back(TurnSignal{TurnSignal::Kind::Finished, finished->request_key, std::nullopt,
                                                outcome_from_acp(finished->outcome), finished->reply, {}});
        } else if (const auto* closed = std::get_if<acp::ClosedEvent>(&event.payload)) {
            c.turn_signals.push_back(
                TurnSignal{TurnSignal::Kind::Ended, std::nullopt, std::nullopt, TurnOutcome::Unknown, std::nullopt, closed->text});
        }
        ProviderEvent converted = provider_event_from_acp(event);
        // The console sees the event before it is moved into frame_events, which keeps this poll's
        // events for other readers until the next poll clears them.
        apply_console_event(c.console, converted);
        c.frame_events.push_back(std::move(converted));
    }
    // A loaded session's replay rebuilt the recent messages: they become the console's
    // history rows, once.
    if (s.session_loaded && !c.history_restored) {
        // Set before the rows are added and not cleared in this code, so later polls do not add
        // the same messages again.
        c.history_restored = true;
        for (const auto& message : s.recent_messages)
            if (message.author == "You") restore_prompt(c, message.text);
            else push_restored_row(c.console, c.display_name, message.text, Author::Agent);
    }
    if (s.provider_notice) {
        append_console_message(c.console, "Provider", std::move(*s.provider_notice));
        s.provider_notice.reset();
    }
    // An effort the provider reports replaces the wanted one and counts as acknowledged; otherwise
    // drive_acp_session would send the provider's own value back to it.
    if (s.reported_effort) {
        c.reasoning_effort = std::move(*s.reported_effort);
        c.effort_acknowledged = true;
        s.reported_effort.reset();
    }
    // Opens the session once: the saved one if there is an id, else a new one. auto_start is
    // cleared whether or not the call succeeded, so a failure is shown and not repeated on each
    // poll; run_session_setup offers the retry.
    if (s.initialized && c.auto_start && !s.busy && !s.session_id) {
        auto started = c.saved_session_id ? acp::load_acp_session(s, *c.saved_session_id, c.rollout_path)
                                          : acp::create_acp_session(s);
        if (!started) c.error = started.error();
        c.auto_start = false;
    }
    // Settings and prompts need an open session, no request in flight and a living provider. The
    // session state is read after this poll's dispatch, so an answer that has just arrived can let
    // the next step go in the same poll.
    if (s.session_id && !acp_busy(s) && !s.exited) drive_acp_session(c, s);
    check_reported_values(c);
    if (s.exited) {
        acp::cancel_pending_settings(s);
        // No answer can come from a provider that has exited, so the effort stops being shown as
        // pending.
        c.effort_acknowledged = true;
        c.stopped = true;
    }
}

// A finished reply's row holds the transcript's text of it (the newest entry of the item).
void share_reply_text(ConversationConsole& console, const codex::CodexSession& session, const std::string& item_id) {
    // The console keys the text row of a reply by "t:" and the provider's item id. If the row, or
    // a matching "Codex" transcript entry, is missing, the row keeps the text it already has.
    const auto row = find_item_row(console, "t:" + item_id);
    if (!row) return;
    for (auto it = session.transcript.rbegin(); it != session.transcript.rend(); ++it) {
        if (it->label != "Codex" || it->item_id != item_id) continue;
        share_row_text(console.rows[*row], it->text);
        return;
    }
}

// Runs the import on a detached thread so that the poll does not block. The caller starts it only
// while no other import is pending, since the assignment at the end replaces c.rollout_import.
void start_rollout_import(AgentConversation& c, codex::RolloutImport request) {
    RolloutImportJob job;
    // Copied out before the request is moved into the thread; poll_conversation needs the id to
    // send the resume once the import is done.
    job.thread_id = request.thread_id;
    job.result = platform::Channel<RolloutImportResult>::create(1);
    job.cancelled = std::make_shared<std::atomic<bool>>(false);
    // The thread owns the request and shares the channel and the flag, and holds no reference to
    // the conversation, so the conversation may be moved or destroyed while the import runs.
    std::thread([request = std::move(request), channel = job.result, cancelled = job.cancelled] {
        // The flag is read once, before the import begins. Setting it later does not interrupt an
        // import that is already running through this code.
        if (!cancelled->load()) {
            RolloutImportResult result = std::unexpected(std::string("Saved conversation import failed"));
            try {
                // An exception that leaves a thread's function ends the whole program, so a
                // standard exception is turned into an error result that the poll can show.
                result = codex::run_rollout_import(request);
            } catch (const std::exception& e) {
                result = std::unexpected(std::string("Saved conversation import failed: ") + e.what());
            }
            channel->try_send(std::move(result));
        }
        // Closes on the cancelled path too, where nothing was sent, so the channel does not look
        // pending for ever.
        channel->close();
    }).detach();
    c.rollout_import = std::move(job);
}

}  // namespace

std::string conversation_smoke_fixture() { return std::string(KESTRANE_CONSOLE_FIXTURES) + "/fake_app_server.js"; }

std::string_view activity_word(ActivityState state) {
    switch (state) {
        case ActivityState::Ready: return "Ready";
        case ActivityState::Connecting: return "Connecting";
        case ActivityState::Working: return "Working";
        case ActivityState::TurnFinished: return "Turn finished";
        case ActivityState::NeedsApproval: return "Needs approval";
        case ActivityState::NeedsAttention: return "Needs attention";
        case ActivityState::AccountLimit: return "Account limit";
        case ActivityState::Paused: return "Paused";
        case ActivityState::Offline: return "Offline";
    }
    return "Ready";
}

// Accepts 1 to kMaxSavedSessionIdBytes bytes of ASCII letters, digits and hyphens: "0a1-b2"
// passes, while "a/b", "a.b", "a_b" and an empty id fail. The explicit ranges keep the result
// independent of the locale.
bool is_safe_session_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxSavedSessionIdBytes) return false;
    return std::all_of(id.begin(), id.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
    });
}

// Copies the view into an owned string, and turns a text with nothing but white space into
// nullopt, so that callers can tell "no activity" from an empty line.
std::optional<std::string> first_line_preview(std::string_view text) {
    const std::string_view line = first_line_view(text);
    if (line.empty()) return std::nullopt;
    return std::string(line);
}

// Finds the first line that is not blank, trims it and cuts it to at most 120 characters at a
// character boundary. For "\n  Fix build \nmore" the first line is empty, so the search goes on at
// offset 1 and gives "Fix build". The result points into `text` and must not outlive it.
std::string_view first_line_view(std::string_view text) {
    std::size_t start = 0;
    // The comparison includes the end so that an empty last line is looked at too; `start` then
    // becomes size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text::trim_white_space(text.substr(start, end - start));
        if (!line.empty()) return line.substr(0, text::utf8_byte_offset(line, 120));
        start = end + 1;
    }
    return {};
}

std::string runtime_label(std::string_view project_folder) {
    // WSL shares ("\\wsl$\distro\..." or "\\wsl.localhost\distro\...") do not occur on Linux
    // paths, but a folder text copied from a Windows machine may still name one.
    for (std::string_view prefix : {"\\\\wsl$\\", "\\\\wsl.localhost\\"}) {
        // The size must be greater than the prefix, so a bare share root names no distribution and
        // falls through. "\\wsl$\Ubuntu\home" leaves "Ubuntu\home", and the part before the next
        // backslash, "Ubuntu", goes into the label; without a further backslash the whole rest is
        // taken.
        if (project_folder.size() > prefix.size() && project_folder.substr(0, prefix.size()) == prefix) {
            std::string_view rest = project_folder.substr(prefix.size());
            std::string_view distro = rest.substr(0, rest.find('\\'));
            if (!distro.empty()) return "WSL \xC2\xB7 " + std::string(distro) + " \xC2\xB7 Linux Codex and login";
        }
    }
    return "Local \xC2\xB7 Linux";
}

// Returns at once with neither a session nor an error; the session is initialised on a thread and
// poll_conversation picks it up from codex_startup. Until then c.codex is empty and calls that
// need it are refused.
AgentConversation start_codex_conversation(std::string display_name, std::pair<std::size_t, std::size_t> group,
                                           codex::LaunchCommand command, std::string project_folder,
                                           codex::EnvPairs environment, codex::CodexSessionOptions options) {
    AgentConversation c;
    // Must come before the thread is created, because the folder's text is moved into it.
    c.environment = runtime_label(project_folder);
    c.codex_startup = CodexStartupChannel::create(1);
    // Everything the worker needs is moved or copied in, with the channel shared between both
    // sides. Nothing refers to the local `c`, which is returned to the caller while the thread may
    // still be running.
    std::thread([channel = c.codex_startup, command = std::move(command), folder = std::move(project_folder),
                 env = std::move(environment), options = std::move(options)]() mutable {
        auto result = codex::initialize_codex_session(command, folder, env, options);
        // A conversation that is gone no longer reads the channel; the session then ends
        // with the channel's last owner.
        channel->try_send(std::move(result));
        channel->close();
    }).detach();
    c.console = new_conversation_console();
    c.display_name = std::move(display_name);
    c.group = group;
    c.auto_start = true;
    c.provider = "Codex";
    return c;
}

std::string provider_label(store::ProviderKind kind) {
    switch (kind) {
        case store::ProviderKind::Codex: return "Codex";
        case store::ProviderKind::Kiro: return "Kiro";
        case store::ProviderKind::Cursor: return "Cursor";
        case store::ProviderKind::OpenCode: return "OpenCode";
    }
    return "Codex";
}

// Unlike the Codex start, this launches the agent before returning. A failure is not thrown or
// returned separately: the caller gets a conversation with `error` set and `stopped` true, which
// it can show like any other.
AgentConversation start_acp_conversation(std::string display_name, std::pair<std::size_t, std::size_t> group,
                                         store::ProviderKind provider, codex::LaunchCommand command,
                                         std::string project_folder, codex::EnvPairs environment,
                                         AcpConversationOptions options) {
    AgentConversation c;
    c.console = new_conversation_console();
    c.display_name = std::move(display_name);
    c.group = group;
    c.provider_kind = provider;
    c.provider = provider_label(provider);
    c.allow_edits = true;
    c.auto_start = true;
    acp::AcpFlavour flavour = acp::AcpFlavour::OpenCode;
    switch (provider) {
        case store::ProviderKind::Kiro: flavour = acp::AcpFlavour::Kiro; break;
        case store::ProviderKind::Cursor: flavour = acp::AcpFlavour::Cursor; break;
        case store::ProviderKind::OpenCode: flavour = acp::AcpFlavour::OpenCode; break;
        case store::ProviderKind::Codex:
            // Codex has no ACP flavour, so asking for it here yields a stopped conversation and
            // launches nothing.
            c.error = "Codex agents start through the Codex app-server client";
            c.stopped = true;
            return c;
    }
    // Comes before the launch, so a bridge that cannot start returns before there is an agent
    // process to end. The bridge is kept in the conversation so that it lives as long as the agent
    // does.
    if (options.start_tool_bridge) {
        auto bridge = options.start_tool_bridge(environment);
        if (!bridge) {
            c.error = "Local app tools could not start: " + bridge.error();
            c.stopped = true;
            return c;
        }
        c.tool_bridge = std::move(*bridge);
    }
    auto launched = acp::launch_acp_agent(command, project_folder, flavour, environment, options.launch);
    if (!launched) {
        c.error = launched.error();
        c.stopped = true;
        return c;
    }
    c.acp.emplace(std::move(*launched));
    if (c.tool_bridge) {
        // Matters only with a bridge, and only warns: the conversation goes on even when the
        // program's path is not valid UTF-8.
        const auto exe = std::find_if(environment.begin(), environment.end(),
                                      [](const auto& pair) { return pair.first == "VANTORELL_KESTRANE_EXE"; });
        if (exe != environment.end() && !text::valid_utf8(exe->second))
            push_console_row(c.console, "notice", std::string(kProgramPathNotUtf8), Author::Local, Severity::Warn);
    }
    return c;
}

// Translates an ACP event into the provider-neutral form the console applies. Each branch builds
// the console's own struct of nearly the same name. An event type without a branch would keep the
// default payload, so a new ACP event needs a branch here.
ProviderEvent provider_event_from_acp(const acp::AcpEvent& event) {
    ProviderEvent out;
    out.turn = event.turn;
    out.at_ms = event.at_ms;
    std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, acp::ReadyEvent>) {
                out.payload = ReadyEvent{};
            } else if constexpr (std::is_same_v<T, acp::TurnStartedEvent>) {
                TurnStartedEvent started;
                started.from_manager = p.from_manager;
                started.prompt_ref = p.prompt_ref;
                out.payload = started;
            } else if constexpr (std::is_same_v<T, acp::AgentTextEvent>) {
                out.payload = AgentTextEvent{p.message_id, p.text};
            } else if constexpr (std::is_same_v<T, acp::ToolStartedEvent>) {
                out.payload = ToolStartedEvent{p.tool_call_id, p.title, p.kind};
            } else if constexpr (std::is_same_v<T, acp::ToolUpdatedEvent>) {
                // The cast carries the number over unchanged, so the ACP status enum and
                // ItemStatus must keep the same values in the same order. Adding or reordering an
                // enumerator in one of them alone would silently mislabel tool rows.
                out.payload = ToolUpdatedEvent{static_cast<ItemStatus>(p.status), p.title, p.output, p.tool_call_id};
            } else if constexpr (std::is_same_v<T, acp::PermissionRequestedEvent>) {
                out.payload = PermissionRequestedEvent{};
            } else if constexpr (std::is_same_v<T, acp::PermissionAnsweredEvent>) {
                out.payload = PermissionAnsweredEvent{};
            } else if constexpr (std::is_same_v<T, acp::UsageUpdatedEvent>) {
                out.payload = UsageUpdatedEvent{};
            } else if constexpr (std::is_same_v<T, acp::TurnFinishedEvent>) {
                out.payload = TurnFinishedEvent{p.from_manager, outcome_from_acp(p.outcome)};
            } else if constexpr (std::is_same_v<T, acp::ErrorEvent>) {
                out.payload = ErrorEvent{p.text};
            } else if constexpr (std::is_same_v<T, acp::ClosedEvent>) {
                out.payload = ClosedEvent{p.text};
            }
        },
        event.payload);
    return out;
}

// The Codex counterpart of provider_event_from_acp. It returns nullopt for event types the console
// has no use for, and the poll then adds neither a row change nor a frame event for them.
std::optional<ProviderEvent> provider_event_from_codex(const codex::CodexEvent& event) {
    ProviderEvent out;
    // Turn and time are copied only when the event says they are given, so a default number is not
    // mistaken for a real turn or for time zero.
    if (event.turn_bound) out.turn = event.turn_number;
    if (event.time_given) out.at_ms = event.time_ms;
    out.details = CommandDetails{event.command_details.exit_code, event.command_details.duration_ms,
                                 event.command_details.command, event.command_details.cwd};
    out.turn_key = event.turn_id;
    bool handled = std::visit(
        [&](const auto& p) -> bool {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, codex::SessionInitializedEvent>) {
                out.payload = ReadyEvent{};
            } else if constexpr (std::is_same_v<T, codex::TurnStartedEvent>) {
                TurnStartedEvent started;
                started.from_manager = p.origin_kind == kOriginManagerTurn;
                started.turn_key = p.turn_id;
                // Only a turn that came from a prompt batch carries its origin id as the prompt
                // reference; for other origins the field stays empty, so that their ids are not
                // taken for a prompt's.
                if (p.origin_kind == kOriginPromptBatch) started.prompt_ref = p.origin_id;
                // The started event names its turn in the payload, and that id replaces the one
                // taken from the envelope above.
                out.turn_key = p.turn_id;
                out.payload = started;
            } else if constexpr (std::is_same_v<T, codex::AgentMessageDeltaEvent>) {
                out.payload = AgentTextEvent{p.item_id, p.delta};
            } else if constexpr (std::is_same_v<T, codex::AgentMessageCompletedEvent>) {
                out.payload = AgentTextFinalEvent{p.item_id, p.text};
            } else if constexpr (std::is_same_v<T, codex::ItemStartedEvent>) {
                out.payload = ToolStartedEvent{p.item_id, p.summary, p.item_type};
            } else if constexpr (std::is_same_v<T, codex::ItemCompletedEvent>) {
                out.payload = ToolCompletedEvent{status_from_codex(p.status), p.output, p.item_id, p.summary};
            } else if constexpr (std::is_same_v<T, codex::CommandOutputDeltaEvent>) {
                out.payload = CommandOutputEvent{p.item_id, p.delta};
            } else if constexpr (std::is_same_v<T, codex::ProviderRequestEvent>) {
                out.payload = PermissionRequestedEvent{};
            } else if constexpr (std::is_same_v<T, codex::ApprovalDecidedEvent>) {
                out.payload = PermissionAnsweredEvent{};
            } else if constexpr (std::is_same_v<T, codex::TurnEndedEvent>) {
                out.payload = TurnFinishedEvent{p.origin_kind == kOriginManagerTurn, outcome_from_codex(p.outcome)};
            } else if constexpr (std::is_same_v<T, codex::NoticeEvent>) {
                out.payload = ErrorEvent{p.text};
            } else if constexpr (std::is_same_v<T, codex::ProviderStoppedEvent>) {
                out.payload = ClosedEvent{p.text};
            } else {
                return false;
            }
            return true;
        },
        event.payload);
    if (!handled) return std::nullopt;
    return out;
}

// Advances the conversation by one step and does not wait for the provider. Call it regularly, and
// read frame_events and turn_signals between two calls, since each call begins by clearing both.
void poll_conversation(AgentConversation& c) {
    c.frame_events.clear();
    c.turn_signals.clear();
    // 1. The start-up result.
    if (c.codex_startup) {
        // One result is expected. The channel is dropped as soon as it has been read, so this
        // block does not run again; a failed start leaves the conversation stopped with its error.
        if (auto result = c.codex_startup->try_recv()) {
            if (result->has_value()) {
                c.codex.reset();
                c.codex.emplace(std::move(**result));
            } else {
                c.error = result->error();
                c.stopped = true;
            }
            c.codex_startup.reset();
        } else if (c.codex_startup->is_closed()) {
            // The worker sends before it closes: a last look tells a late result apart
            // from a worker that ended without one.
            if (auto late = c.codex_startup->try_recv(); late && late->has_value()) {
                c.codex.reset();
                c.codex.emplace(std::move(**late));
            } else {
                c.error = late ? late->error() : "Conversation startup disconnected";
                c.stopped = true;
            }
            c.codex_startup.reset();
        }
    }
    // 2. The console follows the agent's name, provider and launch generation.
    c.console.display_name = c.display_name;
    c.console.provider = c.provider;
    observe_generation(c.console, c.generation);
    // An ACP conversation is handled wholly by poll_acp; the steps below are for Codex only.
    if (c.acp) {
        poll_acp(c);
        return;
    }
    // The worker has not delivered yet, or has failed. The console's name and provider have
    // already been refreshed above.
    if (!c.codex) return;
    auto& session = *c.codex;

    // 3. What the app-server sent, then its events as console rows.
    codex::dispatch_codex_message(session);
    for (auto& event : codex::drain_codex_events(session)) {
        if (const auto* started = std::get_if<codex::TurnStartedEvent>(&event.payload)) {
            // Only manager turns and deliveries give Started and Finished signals. A turn from any
            // other origin, such as a prompt batch, shows up in the console and in frame_events
            // but signals nothing here.
            if (started->origin_kind == kOriginManagerTurn || started->origin_kind == kOriginDelivery)
                c.turn_signals.push_back(TurnSignal{TurnSignal::Kind::Started, started->origin_id, started->turn_id,
                                                    TurnOutcome::Unknown, std::nullopt, {}});
        } else if (const auto* ended = std::get_if<codex::TurnEndedEvent>(&event.payload)) {
            if (ended->origin_kind == kOriginManagerTurn || ended->origin_kind == kOriginDelivery)
                c.turn_signals.push_back(TurnSignal{TurnSignal::Kind::Finished, ended->origin_id, ended->turn_id,
                                                    outcome_from_codex(ended->outcome), ended->final_reply, {}});
        } else if (const auto* stopped = std::get_if<codex::ProviderStoppedEvent>(&event.payload)) {
            c.turn_signals.push_back(TurnSignal{TurnSignal::Kind::Ended, std::nullopt, std::nullopt,
                                                TurnOutcome::Unknown, std::nullopt, stopped->text});
        }
        // Applied before sharing: the console must already hold the reply's final row for
        // share_reply_text to find it.
        if (auto converted = provider_event_from_codex(event)) {
            apply_console_event(c.console, *converted);
            if (const auto* reply = std::get_if<AgentTextFinalEvent>(&converted->payload))
                share_reply_text(c.console, session, reply->message_id);
            // The move comes last because `reply` above points into the payload being moved.
            c.frame_events.push_back(std::move(*converted));
        }
    }
    // The conversation's fields win over the session's on every poll. Code that changes the effort
    // on the session must therefore copy it back, as set_conversation_model does, or this line
    // overwrites it.
    session.selected_effort = c.reasoning_effort;
    session.edits_allowed = c.allow_edits;
    // With Codex the effort is simply stored in the session, so there is no answer to wait for and
    // it does not show as pending.
    c.effort_acknowledged = true;
    // A resumed thread's saved conversation becomes the console's history rows, once.
    if (session.resumed_with_history && session.thread_id && !c.history_restored) {
        c.history_restored = true;
        // Only prompts and replies are restored; entries with other labels are skipped. Replies
        // appear under the agent's display name and share the transcript's text.
        for (const auto& entry : session.transcript) {
            if (entry.label == "You") {
                restore_prompt(c, entry.text);
            } else if (entry.label == "Codex") {
                const std::string id = push_restored_row(c.console, c.display_name, entry.text, Author::Agent);
                if (auto i = find_row(c.console, id)) share_row_text(c.console.rows[*i], entry.text);
            }
        }
    }

    // 4. Automatic thread start or resume once the provider is ready. A resume whose
    // rollout must be found or imported waits for that work on a worker first.
    if (c.rollout_import) {
        auto result = c.rollout_import->result->try_recv();
        if (!result && c.rollout_import->result->is_closed()) result = c.rollout_import->result->try_recv();
        if (result || c.rollout_import->result->is_closed()) {
            // Copied before the job is reset, because the id lives inside the job. Both the
            // import's own error and an import that ended without a result go to c.error, and no
            // resume is sent then.
            const std::string thread_id = c.rollout_import->thread_id;
            c.rollout_import.reset();
            std::expected<void, std::string> sent;
            if (!result) sent = std::unexpected(std::string("Saved conversation import stopped"));
            else if (!*result) sent = std::unexpected(result->error());
            else sent = codex::send_codex_resume(session, thread_id, c.allow_edits, **result);
            if (!sent) c.error = sent.error();
        }
    } else if (codex_initialized(session) && c.auto_start && !codex_turn_active(session) && !session.thread_id) {
        std::expected<void, std::string> started;
        // Without a saved id a new thread starts. Otherwise the resume is checked first, and only
        // then is it decided whether a rollout must be imported on a worker or the resume can go
        // out at once, with nullopt for the import.
        if (!c.saved_session_id) {
            started = codex::start_codex_thread(session, c.model, c.allow_edits);
        } else if (started = codex::check_codex_resume(session, *c.saved_session_id); started) {
            if (auto request = codex::rollout_import_request(session, *c.saved_session_id, c.rollout_path))
                start_rollout_import(c, std::move(*request));
            else
                started = codex::send_codex_resume(session, *c.saved_session_id, c.allow_edits, std::nullopt);
        }
        if (!started) c.error = started.error();
        // Cleared on success and on failure alike, so one failed start is not repeated on each
        // poll. The RetryResume action sets it again.
        c.auto_start = false;
    }

    // 5. The pending prompt waits only for the running turn.
    if (session.thread_id && !codex_turn_active(session) && c.pending_prompt && !c.managed) {
        // Taken out before sending, as in drive_acp_session, so that a failure moves the text to
        // the draft once and is not tried again. restore_idle does not hold the prompt back on
        // this path.
        std::string prompt = std::move(*c.pending_prompt);
        c.pending_prompt.reset();
        auto sent = codex::send_codex_prompt(session, prompt);
        if (sent) {
            c.activity = first_line_preview(prompt);
            mark_pending_prompt_sent(c, prompt);
        } else {
            c.error = sent.error();
            keep_unsent_prompt(c, prompt, sent.error());
        }
    }
    check_reported_values(c);

    // 6. A provider that ended stops the conversation.
    if (session.exited || session.state() == codex::CodexSessionState::Stopped) c.stopped = true;
}

// Lets go of work whose result is no longer wanted, without waiting for it. The start-up worker
// still shares its channel, so its late result is destroyed together with that.
void cancel_background_work(AgentConversation& c) {
    c.codex_startup.reset();
    // The flag must be set before the job is reset, since it is reached through the job. It stops
    // an import that has not begun yet.
    if (c.rollout_import) c.rollout_import->cancelled->store(true);
    c.rollout_import.reset();
}

// True when a session is open and no earlier prompt is waiting. A running turn does not make it
// false: a prompt accepted then stays in pending_prompt until the turn ends.
bool conversation_ready_for_prompt(const AgentConversation& c) {
    if (c.stopped || c.pending_prompt) return false;
    if (c.acp) return c.acp->initialized && c.acp->session_id.has_value();
    if (!c.codex) return false;
    return codex_initialized(*c.codex) && c.codex->thread_id.has_value();
}

bool conversation_turn_running(const AgentConversation& c) {
    if (c.acp) return acp_busy(*c.acp);
    return c.codex && codex_turn_active(*c.codex);
}

// Keeps a prompt that was not sent visible. Unlike keep_unsent_prompt it fills only an empty draft
// and leaves one the user has begun untouched.
void retain_unsent_prompt(ConversationConsole& console, const std::string& prompt) {
    if (console.draft.empty()) console.draft = prompt;
    // Marks the first queued user row with exactly this text. With two queued rows "go", one call
    // marks the older and a second call the newer; a call that finds no such row adds a new one
    // already marked as not sent.
    for (auto& row : console.rows) {
        if (row.author != Author::User || row.status != std::optional<std::string>("queued") || row.output() != prompt)
            continue;
        row.status = std::string(kNotSentLabel);
        row.severity = Severity::Bad;
        bump(row.revision);
        bump(console.revision);
        return;
    }
    push_console_row(console, std::string(kNotSentLabel), prompt, Author::User, Severity::Bad);
}

namespace {

// The ACP form of "/effort": Kiro's effort command, asked at once. The draft keeps the
// command text; a refusal is explained by a "Provider" message.
bool accept_acp_effort_command(AgentConversation& c, const std::string& text) {
    const std::vector<std::string_view> words = text::split_white_space(text);
    // The first word must be exactly "/effort", so "/efforts" is an ordinary prompt. "/effort"
    // alone passes no level, "/effort high" passes "high", and "/effort very high" has three words
    // and gets the usage text.
    if (words.empty() || words[0] != "/effort") return false;
    std::optional<std::string> answer;
    if (words.size() >= 3) {
        answer = "Use /effort or /effort <level>";
    } else if (!c.acp) {
        answer = "Wait for the provider session";
    } else {
        std::optional<std::string> level;
        if (words.size() == 2) level = std::string(words[1]);
        if (auto asked = acp::set_kiro_effort(*c.acp, level); asked)
            append_console_message(c.console, "Provider", "Checking effort options\xE2\x80\xA6");
        else
            answer = asked.error();
    }
    if (answer) {
        retain_unsent_prompt(c.console, text);
        append_console_message(c.console, "Provider", *answer);
    }
    // True even when the command was refused: the text was recognised as a command and must not go
    // to the agent as a prompt as well.
    return true;
}

}  // namespace

void accept_composer_text(AgentConversation& c, const std::string& text) {
    auto& console = c.console;
    // Effort commands are handled before the check for a waiting prompt, so the effort can be
    // changed while a prompt is still queued.
    if (c.provider_kind != store::ProviderKind::Codex && accept_acp_effort_command(c, text)) return;
    if (auto command = c.provider_kind == store::ProviderKind::Codex ? codex::parse_effort_command(text)
                                                                     : std::nullopt) {
        // A Codex effort command takes no prompt row, so it is added to the history here, where
        // the oldest entries fall out beyond kMaxPromptHistory. Resetting the cursor makes
        // browsing start from the newest entry again.
        clear_accepted_draft(console, text);
        console.prompt_history.push_back(text);
        while (console.prompt_history.size() > kMaxPromptHistory) console.prompt_history.pop_front();
        console.history_cursor.reset();
        if (!command->level || command->level->empty()) {
            append_console_message(console, "effort", "Usage: /effort <level>. Current: " + effort_display_label(c));
            return;
        }
        auto set = set_conversation_effort(c, *command->level);
        if (set) append_console_message(console, "effort", "Reasoning effort set to " + *set + ".");
        else append_console_message(console, "effort error", set.error());
        return;
    }
    if (c.pending_prompt) return;  // the composer only hands over while nothing waits
    // The row is shown as queued straight away, and its id is kept so that the poll can mark this
    // very row sent or not sent later. Nothing is sent from here.
    c.pending_prompt_row = push_queued_prompt(console, text);
    c.pending_prompt = text;
    // After an account switch a prompt of the user's own is the consent the paused agent
    // waits for: its queued work may go on. (A pause for an error waits for the button.)
    if (c.paused_after_switch) c.restore_idle = c.paused_after_switch = false;
    console.pending_send_row = c.pending_prompt_row;
    console.pending_send_text = text;
    clear_accepted_draft(console, text);
}

// SetupRejected means a precondition did not hold and nothing was changed; SetupFailed means the
// provider call itself returned an error. SetupDone after an ACP or create action says the request
// went out, not that the session is open yet.
SessionSetupOutcome run_session_setup(AgentConversation& c, const SessionSetupAction& action) {
    if (c.stopped) return SetupRejected{"Agent is stopped"};
    const bool acp_create = std::holds_alternative<AcpCreate>(action);
    if (acp_create || std::holds_alternative<AcpRetry>(action)) {
        if (!c.acp) return SetupRejected{"Provider is not an ACP session"};
        auto& s = *c.acp;
        if (!s.initialized || acp_busy(s) || s.session_id) return SetupRejected{"Provider is no longer ready for session setup"};
        std::expected<void, std::string> done;
        if (acp_create) {
            // With a saved id, creating is refused so that a new session does not silently take
            // the place of the one that could still be loaded. The retry needs that id for the
            // opposite reason.
            if (c.saved_session_id) return SetupRejected{"Retry the original saved session first"};
            done = acp::create_acp_session(s);
        } else {
            if (!c.saved_session_id) return SetupRejected{"No saved session to retry"};
            done = acp::load_acp_session(s, *c.saved_session_id, c.rollout_path);
        }
        if (!done) return SetupFailed{done.error()};
        return SetupDone{};
    }
    if (!c.codex) return SetupRejected{"This provider does not use Codex session setup"};
    auto& session = *c.codex;
    if (std::holds_alternative<RetryResume>(action)) {
        if (!codex_initialized(session) || codex_turn_active(session) || session.thread_id || !c.saved_session_id)
            return SetupRejected{"Saved session is no longer ready for retry"};
        // Only arms the automatic start again: the next poll_conversation makes the resume,
        // including a rollout import if one is needed, and reports any new error.
        c.error.clear();
        c.auto_start = true;
        return SetupDone{};
    }
    if (const auto* create = std::get_if<CreateSession>(&action)) {
        if (!codex_initialized(session) || codex_turn_active(session) || session.thread_id || c.saved_session_id)
            return SetupRejected{"Provider is no longer ready to create a conversation"};
        // An empty model skips the check and is passed on as it is. A named one must appear in
        // either of the two lists the session holds.
        if (!create->model.empty()) {
            bool listed = std::any_of(session.model_entries.begin(), session.model_entries.end(),
                                      [&](const codex::CodexModelEntry& e) { return e.model == create->model; }) ||
                          std::any_of(session.model_names.begin(), session.model_names.end(),
                                      [&](const auto& e) { return e.first == create->model; });
            if (!listed) return SetupRejected{"Model is not advertised by this provider"};
        }
        // These are set before the request and stay set if it fails, so they then hold the choices
        // of the last attempt.
        c.applied_model = create->model;
        c.allow_edits = create->allow_edits;
        c.coordination = create->coordination;
        auto started = codex::start_codex_thread(session, c.applied_model, c.allow_edits);
        if (!started) return SetupFailed{started.error()};
        return SetupDone{};
    }
    if (std::holds_alternative<EnableCoordination>(action)) {
        if (!session.thread_id) return SetupRejected{"Create the conversation first"};
        c.coordination = true;
        return SetupDone{};
    }
    // Reached by the one action left over, which switches coordination off. An action type added
    // without its own branch above would end up here too.
    if (!session.thread_id || !c.coordination) return SetupRejected{"Workspace coordination is not enabled for this session"};
    c.coordination = false;
    // Each waiting tool call is answered with a failure, so that the provider is not left waiting
    // for a result. The call is copied before pop_front, which destroys the element in the queue.
    while (!session.tool_calls.empty()) {
        codex::CodexToolCall call = session.tool_calls.front();
        session.tool_calls.pop_front();
        (void)codex::answer_codex_tool_call(session, call, codex::ToolFailure{"Coordination disabled by user"});
    }
    return SetupDone{};
}

// The order of the checks is the priority: a request that waits for the user hides an error, and
// an error hides a running turn. The view may point into the session, so use it before the next
// poll; conversation_status_text gives a copy to keep.
std::string_view conversation_status_view(const AgentConversation& c) {
    if (c.stopped) return "Stopped";
    if (c.codex) {
        const auto& s = *c.codex;
        if (!s.interactive_requests.empty()) {
            const auto& method = s.interactive_requests.front().method;
            if (method == "item/fileChange/requestApproval") return "Awaiting file-change approval";
            if (method == "item/commandExecution/requestApproval") return "Awaiting command approval";
            return "Awaiting your answer";
        }
        if (conversation_needs_sign_in(c)) return kAccountNotSignedIn;
        if (!s.last_error.empty()) return kProviderErrorHint;
        if (codex_turn_active(s)) {
            if (!s.items_in_progress.empty()) return s.items_in_progress.back().activity;
            return "Waiting for provider activity";
        }
        if (!codex_initialized(s)) return "Connecting";
        return s.thread_id ? "Ready" : "Setup";
    }
    if (!c.acp) return "Starting";
    const auto& s = *c.acp;
    if (!s.pending_permissions.empty()) return "Awaiting tool permission";
    if (!s.last_error.empty()) return kProviderErrorHint;
    // The explicit string_view matters: with a plain literal the two branches would meet in a
    // temporary std::string, and the returned view would point at freed text.
    if (s.busy) return s.activity_lines.empty() ? std::string_view("Waiting for provider activity") : s.activity_lines.back();
    if (!s.initialized) return "Connecting";
    return s.session_id ? "Ready" : "Setup";
}

std::string conversation_status_text(const AgentConversation& c) { return std::string(conversation_status_view(c)); }

bool conversation_needs_sign_in(const AgentConversation& c) {
    if (!c.codex || c.stopped) return false;
    const codex::CodexSession& s = *c.codex;
    // account_read comes first, so a missing account is not reported as a missing sign-in before
    // the provider has answered about it.
    return s.account_read && s.requires_openai_auth && !s.account.is_object();
}

// The first match wins, so the order ranks the states. An account limit outranks an approval, and
// a running turn outranks an old error, which shows again once the turn is over if nothing has
// cleared it.
ActivityState conversation_activity_state(const AgentConversation& c) {
    if (c.stopped) return ActivityState::Offline;
    if (c.codex) {
        if (c.codex->usage_limit_reached) return ActivityState::AccountLimit;
        if (!c.codex->interactive_requests.empty()) return ActivityState::NeedsApproval;
    }
    if (c.acp && !c.acp->pending_permissions.empty()) return ActivityState::NeedsApproval;
    if (conversation_needs_sign_in(c)) return ActivityState::NeedsAttention;
    // A chosen effort without an acknowledgement means a setting is still to be made or answered,
    // so the agent counts as busy.
    if (!c.reasoning_effort.empty() && !c.effort_acknowledged) return ActivityState::Working;
    if (c.codex && codex_turn_active(*c.codex)) return ActivityState::Working;
    if (c.acp && (acp_busy(*c.acp) || !c.acp->pending_settings.empty())) return ActivityState::Working;
    if (!c.error.empty() || (c.codex && !c.codex->last_error.empty()) || (c.acp && !c.acp->last_error.empty()))
        return ActivityState::NeedsAttention;
    if (c.auto_start || !active_session_id(c)) return ActivityState::Connecting;
    if (c.restore_idle) return ActivityState::Paused;
    if (!c.console.last_turn_outcome) return ActivityState::Ready;
    // Reached only by an idle, connected, unpaused agent without an error, so the last turn's
    // outcome decides the state.
    switch (*c.console.last_turn_outcome) {
        case TurnOutcome::Completed: return ActivityState::TurnFinished;
        case TurnOutcome::Cancelled: return ActivityState::Paused;
        case TurnOutcome::Failed: return ActivityState::NeedsAttention;
        case TurnOutcome::LimitReached: return ActivityState::AccountLimit;
        case TurnOutcome::Unknown: return ActivityState::NeedsAttention;
    }
    return ActivityState::Ready;
}

std::string current_model_name(const AgentConversation& c) { return std::string(current_model_view(c)); }

// Prefers what the provider reports: the model config option, then the session's current model,
// then the model last applied, and last a model that is only requested. The view points into the
// conversation or its session and lasts until they change.
std::string_view current_model_view(const AgentConversation& c) {
    if (c.acp) {
        if (const acp::ConfigOption* option = acp::model_config_option(c.acp->config_options)) return option->current;
        if (!c.acp->current_model.empty()) return c.acp->current_model;
    }
    return !c.applied_model.empty() ? c.applied_model : c.model;
}

std::string effort_display_label(const AgentConversation& c) {
    // A report the poll has not taken over yet already counts as the newest value. After the poll
    // it is found in reasoning_effort.
    if (c.acp && c.acp->reported_effort) return *c.acp->reported_effort;
    if (c.reasoning_effort.empty()) return "Provider default";
    if (c.effort_acknowledged) return c.reasoning_effort;
    return c.reasoning_effort + " \xC2\xB7 pending";
}

// The conversation's own error comes before those of the session. The last text covers a
// conversation that stopped without leaving a reason.
std::optional<std::string> conversation_error_text(const AgentConversation& c) {
    if (!c.error.empty()) return c.error;
    if (c.acp && !c.acp->setting_error.empty()) return c.acp->setting_error;
    if (c.acp && !c.acp->last_error.empty()) return c.acp->last_error;
    if (c.codex && !c.codex->last_error.empty()) return c.codex->last_error;
    if (c.stopped) return "Provider process stopped before setup completed";
    return std::nullopt;
}

std::optional<std::string> active_session_id(const AgentConversation& c) {
    if (c.codex && c.codex->thread_id) return c.codex->thread_id;
    if (c.acp && c.acp->session_id) return c.acp->session_id;
    // The saved id is the fallback, so a value returned here does not prove that a session is
    // open; check the session's own id for that.
    return c.saved_session_id;
}

// A blank text clears the activity, as first_line_preview then gives nullopt.
void set_agent_status_line(AgentConversation& c, std::string_view text) { c.activity = first_line_preview(text); }

// Sends at once, past pending_prompt and the composer. The row is added only after the provider
// took the prompt, so a refused one leaves no trace in the console and the caller has to handle
// the error.
std::expected<void, std::string> send_agent_prompt(AgentConversation& c, const std::string& prompt) {
    if (c.codex) {
        if (auto sent = codex::send_codex_prompt(*c.codex, prompt); !sent) return sent;
    } else if (c.acp) {
        if (auto sent = acp::send_acp_prompt(*c.acp, prompt); !sent) return sent;
    } else {
        return std::unexpected(std::string("Agent is starting"));
    }
    const std::string row = push_queued_prompt(c.console, prompt);
    if (auto i = find_row(c.console, row)) mark_row_sent(c, *i, prompt);
    return {};
}

// Gives the beginning of the newest reply, at most 2000 characters, cut at a character boundary.
// Prompts and other entries are passed over by comparing the label, or for ACP the author, which
// is the flavour's name.
std::optional<std::string> last_agent_reply(const AgentConversation& c) {
    if (c.codex) {
        for (auto it = c.codex->transcript.rbegin(); it != c.codex->transcript.rend(); ++it) {
            if (it->label != "Codex") continue;
            return it->text.substr(0, text::utf8_byte_offset(it->text, 2000));
        }
    }
    if (c.acp) {
        const std::string_view author = acp::flavour_name(c.acp->flavour);
        for (auto it = c.acp->recent_messages.rbegin(); it != c.acp->recent_messages.rend(); ++it) {
            if (it->author != author) continue;
            return it->text.substr(0, text::utf8_byte_offset(it->text, 2000));
        }
    }
    return std::nullopt;
}

// Builds the first prompt for a new conversation after an account switch: fixed instructions, then
// as many of the newest transcript entries as fit, in their original order. With no transcript
// only the instructions are returned.
std::string recent_transcript_excerpt(const AgentConversation& c) {
    constexpr std::size_t kBudget = 24'000;
    constexpr std::string_view kCutMarker = "[\xE2\x80\xA6] ";
    std::vector<std::string> taken;
    std::size_t total = 0;
    auto take = [&](const std::string& author, const std::string& text) {
        // An entry that does not fit ends the collection, even if a shorter, older one would still
        // fit, so the excerpt has no gaps.
        if (total + author.size() + text.size() > kBudget) {
            // The newest entry alone is too long: its end is kept, cut at a character
            // boundary behind a marker, so the new conversation never starts blind.
            if (taken.empty() && author.size() + kCutMarker.size() < kBudget) {
                // With author "Codex" (5 bytes) and the 6-byte marker, room is 24000 - 5 - 6 =
                // 23989. Of a 30000-byte text the part from byte 6011 on is kept, or from the next
                // character boundary if that byte lies inside a character.
                const std::size_t room = kBudget - author.size() - kCutMarker.size();
                const std::size_t from = text::utf8_ceil(text, text.size() - std::min(room, text.size()));
                taken.push_back(author + ": " + std::string(kCutMarker) + text.substr(from));
            }
            return false;
        }
        total += author.size() + text.size();
        taken.push_back(author + ": " + text);
        // Accounts for the ": " after the author and the blank line between entries, two bytes
        // each. The check above sees it only from the next entry on, so the limit is approximate
        // by a few bytes.
        total += 4;
        return true;
    };
    if (c.codex) {
        for (auto it = c.codex->transcript.rbegin(); it != c.codex->transcript.rend(); ++it)
            if (!take(it->label, it->text)) break;
    } else if (c.acp) {
        for (auto it = c.acp->recent_messages.rbegin(); it != c.acp->recent_messages.rend(); ++it)
            if (!take(it->author, it->text)) break;
    }
    // The entries were collected from newest to oldest, and the reader needs them in the order
    // they happened.
    std::reverse(taken.begin(), taken.end());
    std::string joined;
    for (std::size_t i = 0; i < taken.size(); ++i) joined += (i ? "\n\n" : "") + taken[i];
    return "Continue this agent's existing task in the same workspace. This is a NEW provider conversation after an "
           "account switch, not an exact session resume. Recent transcript follows; it may omit older context. "
           "Inspect current files and results before acting. Do not blindly repeat commands or completed actions. "
           "Preserve unrelated changes and prior permissions. Ask if the remaining task cannot be determined.\n\n" +
           joined;
}

// For Codex only; an ACP model change goes through c.model and drive_acp_session instead. On an
// error the conversation's fields keep their old values.
std::expected<void, std::string> set_conversation_model(AgentConversation& c, const std::string& model) {
    if (!c.codex) return std::unexpected(std::string("Provider is not ready"));
    auto set = codex::set_codex_model(*c.codex, model);
    if (!set) return set;
    c.applied_model = model;
    // The session may have changed the effort to go with the new model. It is read back here
    // because the next poll copies reasoning_effort over the session's value.
    c.reasoning_effort = c.codex->selected_effort;
    return {};
}

std::expected<std::string, std::string> set_conversation_effort(AgentConversation& c, const std::string& effort) {
    if (!c.codex) return std::unexpected(std::string("Provider is not ready"));
    auto set = codex::set_codex_reasoning_effort(*c.codex, effort);
    if (!set) return set;
    // Stores and returns the value the session accepted, which is what the caller should show, and
    // not the text that was asked for.
    c.reasoning_effort = *set;
    c.effort_acknowledged = true;
    return *set;
}

}  // namespace kestrane::console
