/*
 * Moves a running agent to another account of the same provider, on request from a dialog or
 * automatically once Codex reports its usage limit. Both routes end in switch_agent_account, which
 * checks everything first, saves the new settings, and only then stops the old provider and puts a
 * new conversation in the same slot. A refusal comes back as text and leaves the old conversation
 * in place. The account_switch record ties the parts together: the dialog edits its options, the
 * automatic route reads them, and the switch adds the accounts tried and the session to come back
 * to.
 */
#include "app/account_switch.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "acp/dispatch.h"
#include "acp/launch.h"
#include "acp/requests.h"
#include "app/agent_launch.h"
#include "app/conversations.h"
#include "app/terminal_sessions.h"
#include "app/workspace_windows.h"
#include "codex/dispatch.h"
#include "console/conversation.h"
#include "inspector/account_switch_dialog.h"
#include "plans/account_switch_target.h"
#include "text/utf8.h"
#include "ui/dialog_frame.h"

namespace kestrane::app {
namespace {


std::string say(std::string_view words) { return std::string(words); }

// How the new conversation begins: Resume brings a Codex session back from its rollout file, Load
// asks an ACP agent to load a session by id, and Fresh starts with no session because the old one
// held nothing yet.
enum class SwitchMode { Resume, Load, Fresh };

// What the new conversation continues: the provider session and, for Codex and Kiro,
// the saved file it comes back from.
struct ResumeTarget {
  std::string session_id;
  std::string path;  // empty for Cursor and OpenCode
};

bool contains(const std::vector<store::AccountId>& ids, store::AccountId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A relative path counts as missing. The error_code overload turns a file system error, such as a
// denied directory, into false instead of an exception.
bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ec;
  return path.is_absolute() && std::filesystem::is_regular_file(path, ec);
}

bool codex_turn_busy(const codex::CodexSession& s) { return s.request_in_flight || s.current_turn_request; }

// Whether the agent is doing something a switch must not cut off, tested in this order.
bool agent_busy(const console::AgentConversation& c) {
  // A chosen reasoning effort that is not yet acknowledged is a setting still on its way to the
  // provider.
  if (!c.reasoning_effort.empty() && !c.effort_acknowledged) return true;
  if (c.codex && codex_turn_busy(*c.codex)) return true;
  if (c.acp && (acp::acp_prompt_in_flight(*c.acp) || !c.acp->pending_settings.empty())) return true;
  if (c.codex && !c.codex->interactive_requests.empty()) return true;
  if (c.acp && !c.acp->pending_permissions.empty()) return true;
  if (c.rollout_import) return true;  // the session set-up is waiting for the import
  return c.pending_prompt.has_value();
}

// An ACP session that has had no prompt yet: nothing to carry over.
bool acp_session_fresh(const acp::AcpSession& s) {
  // An empty message list alone proves little, since older messages may have been trimmed away, so
  // messages_trimmed must be false as well. A session with a recorded error does not count as
  // fresh either and has to take the load or resume route.
  return s.fresh_session && s.session_id && !acp::acp_prompt_in_flight(s) && s.recent_messages.empty() &&
         !s.messages_trimmed && s.pending_permissions.empty() && s.last_error.empty();
}

// Needs both a session id and a rollout file that exists on disk; each missing piece has its own
// refusal text.
std::expected<ResumeTarget, std::string> codex_resume_target(const console::AgentConversation& c) {
  const std::optional<std::string> session = console::active_session_id(c);
  if (!session) return std::unexpected(say(switch_text::kCodexNoSession));
  std::optional<std::string> rollout;
  // The running session's own path wins. The one kept from an earlier switch is used only when the
  // session has not reported any.
  if (c.codex && c.codex->rollout_path) rollout = c.codex->rollout_path;
  else rollout = c.switch_settings.rollout_path;
  if (!rollout) return std::unexpected(say(switch_text::kCodexNoRollout));
  if (!is_existing_file(*rollout)) return std::unexpected(say(switch_text::kCodexRolloutMissing));
  return ResumeTarget{*session, *rollout};
}

// Here the path kept from an earlier switch comes first, and the ACP session is asked only without
// one. That second step dereferences c.acp, so the caller must have checked it.
std::expected<std::string, std::string> kiro_session_file(const console::AgentConversation& c,
                                                          const std::string& session_id) {
  std::optional<std::string> file = c.switch_settings.rollout_path;
  if (!file) file = acp::kiro_session_file_path(*c.acp, session_id);
  if (!file) return std::unexpected(say(switch_text::kKiroFileMissing));
  std::filesystem::path path(*file);
  // Whatever extension the path carries, the .json file is the one checked and returned:
  // "s1.jsonl" becomes "s1.json".
  path.replace_extension("json");
  const std::string shown = kestrane::text::decode_utf8_lossy(path.string());
  // The check runs on the decoded text, the same string that is returned and saved, so a path
  // altered by lossy decoding is refused here if it no longer names a file.
  if (!is_existing_file(shown)) return std::unexpected(say(switch_text::kKiroFileMissing));
  return shown;
}

// Has two ways to say no: a null pointer when the provider has no entry, and a pointer to an empty
// optional when the entry holds no command. Callers must test both.
const std::optional<providers::Command>* installation_of(const App& app, providers::ProviderCli cli) {
  for (const auto& [entry, command] : app.provider_installations)
    if (entry == cli) return &command;
  return nullptr;
}

// The pointer leads into settings.conversations, so it must be looked up again after the settings
// are replaced. Null means the agent has no saved profile.
store::ConversationProfile* saved_profile(store::Settings& settings, store::AgentId agent) {
  for (auto& p : settings.conversations)
    if (p.agent_id == agent) return &p;
  return nullptr;
}

// Changes the settings in memory only; the caller saves them. Without a profile for the agent it
// does nothing.
void record_account_switch(store::Settings& settings, store::AgentId agent, store::AccountId account,
                           const store::AccountSwitch& account_switch, const std::string& thread_id) {
  store::ConversationProfile* profile = saved_profile(settings, agent);
  if (!profile) return;
  profile->runtime.account_id = account;
  profile->runtime.account_switch = account_switch;
  profile->runtime.restore = true;
  profile->thread_id = thread_id;
}

}  // namespace

// Returns nothing on success and the reason for the refusal otherwise. After a success the old
// conversation object is destroyed, so references to it that the caller holds are no longer valid.
std::optional<std::string> switch_agent_account(App& app, std::size_t index, store::AccountId target) {
  // Until the save below, the switch only checks and prepares: nothing of the application changes.
  const ManagerFacts manager = app_manager_facts(app);
  if (!app.saving_enabled || !app.context.settings_file || !manager_state_settled(manager))
    return say(switch_text::kWaitForSaving);
  if (index >= app.conversations.size()) return say(switch_text::kAgentGone);
  StructuredAgent* agent = as_structured(app.conversations[index].get());
  if (!agent) return say(switch_text::kAgentGone);
  console::AgentConversation& old = agent->conversation();
  if (agent_busy(old)) return say(switch_text::kBusy);
  if (delivery_in_flight_to(manager, old.agent_id)) return say(switch_text::kDeliveryPending);
  const auto account = std::find_if(app.settings.accounts.begin(), app.settings.accounts.end(),
                                    [&](const store::ProviderAccount& a) {
                                      // The provider must match too, so an unknown id and an
                                      // account of another provider get the same refusal.
                                      return a.id == target && a.provider == old.provider_kind;
                                    });
  if (account == app.settings.accounts.end()) return say(switch_text::kSameProvider);
  if (old.account_id == target) return say(switch_text::kSameAccount);

  const bool codex = old.provider_kind == store::ProviderKind::Codex;
  SwitchMode mode = SwitchMode::Resume;
  std::optional<ResumeTarget> resume;
  if (!old.acp && !codex) return say(switch_text::kAcpUnavailable);
  // Tested before the Codex case, so a Codex agent with an unused ACP session starts fresh and
  // needs no rollout file.
  if (old.acp && acp_session_fresh(*old.acp)) {
    mode = SwitchMode::Fresh;
  } else if (codex) {
    auto found = codex_resume_target(old);
    if (!found) return found.error();
    resume = std::move(*found);
  } else {
    // old.acp is set here: an agent that is neither Codex nor ACP was turned away above.
    if (!old.acp->load_session_supported) return say(switch_text::kNoLoadSupport);
    if (!old.acp->session_id) return say(switch_text::kAcpNoSession);
    mode = SwitchMode::Load;
    resume = ResumeTarget{*old.acp->session_id, {}};
    if (old.provider_kind == store::ProviderKind::Kiro) {
      auto file = kiro_session_file(old, resume->session_id);
      if (!file) return file.error();
      resume->path = std::move(*file);
    }
  }

  const providers::ProviderCli cli = provider_cli(old.provider_kind);
  const std::optional<providers::Command>* installed = installation_of(app, cli);
  if (!installed || !*installed) return say(switch_text::kLocateProvider);
  // A copy, because resolve_launch_account gets the command to work with and it is later moved
  // into the new conversation, while the installation entry must stay as it is.
  providers::Command command = **installed;
  auto environment = resolve_launch_account(app, target, cli, command);
  if (!environment) return environment.error();

  // Kept to undo the change in memory if the save fails.
  store::Settings backup = app.settings;
  store::AccountSwitch next = old.switch_settings;
  // Both the account being left and the target go on the list, each at most once. Leaving account
  // 3 for 5 with {3} already listed gives {3, 5}. An agent without an account adds only the
  // target.
  if (old.account_id && !contains(next.attempted, *old.account_id)) next.attempted.push_back(*old.account_id);
  if (!contains(next.attempted, target)) next.attempted.push_back(target);
  // Still ahead of the first change to the settings, so this refusal needs no rollback.
  if (next.attempted.size() > switch_text::kMaxAttempted) return say(switch_text::kAttemptLimit);
  next.previous_session = console::active_session_id(old);
  next.handoff.clear();
  next.new_session_pending = false;
  if (mode == SwitchMode::Fresh) {
    // A fresh start has nothing to come back to, so a session or file left from an earlier switch
    // must not be carried along. The thread id saved below is empty for the same reason.
    next.previous_session.reset();
    next.rollout_path.reset();
  } else if (!resume->path.empty()) {
    next.rollout_path = resume->path;
  }

  // The new bookkeeping is saved while the old session still runs.
  record_account_switch(app.settings, old.agent_id, target, next, resume ? resume->session_id : std::string());
  // Saving comes before stopping: if it fails, the settings go back and the old session carries on
  // untouched.
  if (auto saved = app.context.settings_file->save(app.settings); !saved) {
    app.settings = std::move(backup);
    return saved.error();
  }

  // The old provider stops; its background work is given up unread.
  if (old.codex) codex::stop_codex_session(*old.codex);
  if (old.acp) acp::stop_acp_session(*old.acp);
  console::cancel_background_work(old);

  // The conversation starts again under the new account and takes over the
  // agent's identity and its console.
  const std::size_t workspace = agent->workspace();
  console::AgentConversation fresh = begin_agent_conversation(
      app, old.provider_kind, old.display_name, old.group.first, old.group.second, std::move(command),
      std::move(*environment));
  fresh.agent_id = old.agent_id;
  fresh.kept = old.kept;
  // Goes up by one, 7 to 8, but stays at the largest value instead of wrapping round to 0.
  fresh.generation =
      old.generation == std::numeric_limits<std::uint64_t>::max() ? old.generation : old.generation + 1;
  fresh.account_id = target;
  fresh.model = console::current_model_name(old);
  fresh.reasoning_effort = old.reasoning_effort;
  fresh.allow_edits = old.allow_edits;
  fresh.coordination = old.coordination;
  fresh.switch_settings = next;
  // Both flags are set for Resume and Load and cleared for Fresh. While restore_idle is set,
  // automatic_account_switch leaves the conversation alone, so one switch does not run straight
  // into the next.
  fresh.restore_idle = fresh.paused_after_switch = mode != SwitchMode::Fresh;
  if (resume) {
    fresh.saved_session_id = resume->session_id;
    fresh.rollout_path = next.rollout_path;
  }
  // Moved, not copied, so the row appended below has to go to fresh.console.
  fresh.console = std::move(old.console);
  // The console already shows the conversation: the resumed history is not added again.
  fresh.history_restored = true;
  fresh.diagnostics_open = old.diagnostics_open;
  const std::string_view row = mode == SwitchMode::Resume ? switch_text::kResumeRow
                               : mode == SwitchMode::Load ? switch_text::kLoadRow
                                                          : switch_text::kFreshRow;
  console::append_console_message(fresh.console, say(switch_text::kConsoleAuthor), say(row));

  // The new conversation takes the old one's place.
  app.conversations[index] = std::make_unique<StructuredAgent>(std::move(fresh), workspace);
  return std::nullopt;
}

// Returns true when it acted, even if that only meant pausing the agent, and false when there was
// nothing to do. The index must be valid, since it is used before switch_agent_account checks it.
bool automatic_account_switch(App& app, std::size_t index) {
  auto* agent = as_structured(app.conversations[index].get());
  if (!agent) return false;
  console::AgentConversation& c = agent->conversation();
  if (c.stopped || !c.codex || !c.codex->usage_limit_reached) return false;
  if (!c.reasoning_effort.empty() && !c.effort_acknowledged) return false;
  if (codex_turn_busy(*c.codex)) return false;
  if (c.acp && (acp::acp_prompt_in_flight(*c.acp) || !c.acp->pending_settings.empty())) return false;
  // restore_idle also marks an agent already paused by this function, which keeps a failed attempt
  // from being repeated, with its message, on the next call.
  if (c.restore_idle || !c.switch_settings.automatic) return false;

  // The 0 only fills the argument when there is no account; the flag before it says whether the id
  // counts.
  const auto chosen = plans::choose_account_switch_target(app.settings.accounts, c.provider_kind,
                                                          c.account_id.has_value(), c.account_id.value_or(0),
                                                          c.switch_settings);
  if (!chosen) {
    c.restore_idle = true;
    console::append_console_message(c.console, say(switch_text::kLimitAuthor), say(switch_text::kNoAccountLeft));
    return true;
  }
  // c may be used only inside this branch: a successful switch has already destroyed the
  // conversation it refers to.
  if (auto refused = switch_agent_account(app, index, chosen->id)) {
    // The switch refused without changing anything: the same conversation is still here.
    c.restore_idle = true;
    app.status = say(switch_text::kAutomaticPaused) + *refused;
  }
  return true;
}

// Only records which agent and account the window is for; show_account_switch_window draws it. An
// index that is out of range or not a structured agent is ignored.
void open_account_switch_dialog(App& app, std::size_t index, std::optional<store::AccountId> preset) {
  if (index >= app.conversations.size() || !as_structured(app.conversations[index].get())) return;
  app.account_switch_dialog_agent = index;
  app.account_switch_selection = preset;
  app.terminal_keyboard_captured = false;
}

// The window's agent and chosen account ("{agent} -> {account}"), or nothing once it is closed.
void trace_switch_window(App& app, const StructuredAgent* agent) {
  if (!agent_trace_enabled(app)) return;
  std::map<std::string, std::string> now;
  // Without an agent the map stays empty, which is how the closed window is told apart from the
  // text traced before.
  if (agent) {
    std::string target = "none";
    for (const auto& a : app.settings.accounts)
      if (app.account_switch_selection && a.id == *app.account_switch_selection) target = a.name;
    now["account-switch"] = agent->conversation().display_name + " -> " + target;
  }
  trace_text_changes(app, app.traced_switch_texts, now);
}

// Compares only what the options cover; the session, rollout path and handoff belong to the switch
// itself. Keep the fields in step with copy_switch_options: one compared but not copied would look
// changed after each save, and one copied but not compared would not trigger a save.
bool same_switch_options(const store::AccountSwitch& a, const store::AccountSwitch& b) {
  return a.automatic == b.automatic && a.allow_paid == b.allow_paid && a.eligible == b.eligible &&
         a.attempted == b.attempted;
}

void copy_switch_options(const store::AccountSwitch& from, store::AccountSwitch& to) {
  to.automatic = from.automatic;
  to.allow_paid = from.allow_paid;
  to.eligible = from.eligible;
  to.attempted = from.attempted;
}

namespace {

// The window's automatic options are the agent's own choice: saved as soon as they change,
// so a restart keeps them. A save that fails puts them back as they are saved and says why.
void save_switch_options(App& app, console::AgentConversation& c) {
  store::ConversationProfile* profile = saved_profile(app.settings, c.agent_id);
  // A temporary agent is never saved: its options last for the run.
  if (!profile || same_switch_options(profile->runtime.account_switch, c.switch_settings)) return;
  // The changed options stay in the conversation, so they still differ and are saved on a later
  // call once saving is possible.
  if (!app.saving_enabled || !app.context.settings_file) return;
  store::Settings before = app.settings;
  copy_switch_options(c.switch_settings, profile->runtime.account_switch);
  if (auto stored = app.context.settings_file->save(app.settings); !stored) {
    app.settings = std::move(before);
    // The profile is looked up again because replacing app.settings made the earlier pointer
    // invalid. It is sure to be found, as the backup was copied from settings that held it.
    copy_switch_options(saved_profile(app.settings, c.agent_id)->runtime.account_switch, c.switch_settings);
    app.status = stored.error();
  }
}

}  // namespace

// Draws the window for one pass and acts on its result. A refused switch leaves it open with the
// reason in the status, so another account can be picked.
void show_account_switch_window(App& app) {
  if (!app.account_switch_dialog_agent) {
    // Runs the trace once more after closing, so the remembered text is brought up to date.
    if (!app.traced_switch_texts.empty()) trace_switch_window(app, nullptr);
    return;
  }
  const std::size_t index = *app.account_switch_dialog_agent;
  StructuredAgent* agent =
      index < app.conversations.size() ? as_structured(app.conversations[index].get()) : nullptr;
  trace_switch_window(app, agent);
  // The agent may have gone since the window was opened; the window then closes by itself.
  if (!agent) {
    app.account_switch_dialog_agent.reset();
    return;
  }
  bool open = true;
  bool clicked = false;
  {
    // "Switch and resume" is the frame's action row: where the work area is too low for
    // the whole window, the body scrolls above it.
    ui::DialogFrame dialog(inspector::switch_dialog_text::kWindowTitle, inspector::switch_dialog_text::kWindowWidth);
    if (dialog.shown()) {
      clicked = inspector::show_account_switch_dialog(
          app.account_switch_selection, agent->conversation(), app.settings.accounts,
          [&app](std::string_view name, const ImRect& rect) { note_control(app, name, rect); }, &dialog);
      note_dialog(app, "switch-dialog", dialog);
      save_switch_options(app, agent->conversation());
    }
    open = dialog.open();
  }
  // Closing wins over a click made in the same pass: no switch is started.
  if (!open) {
    app.account_switch_dialog_agent.reset();
    return;
  }
  if (!clicked || !app.account_switch_selection) return;
  // Runs after the dialog's block has ended, because the switch destroys the conversation the
  // dialog was drawn from.
  if (auto refused = switch_agent_account(app, index, *app.account_switch_selection)) {
    app.status = *refused;
    return;
  }
  app.account_switch_dialog_agent.reset();
}

}  // namespace kestrane::app
