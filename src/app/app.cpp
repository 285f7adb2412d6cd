#include "app/app.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <utility>

#include <SDL_keycode.h>

#include "app/account_switch.h"
#include "app/agent_launch.h"
#include "app/agent_tools.h"
#include "app/chat_inspector.h"
#include "app/connections_host.h"
#include "app/conversations.h"
#include "app/demo_host.h"
#include "app/discovery_host.h"
#include "app/entry.h"
#include "app/host_administration.h"
#include "app/manager_dispatch.h"
#include "app/manager_host.h"
#include "app/plans_host.h"
#include "app/product_login_host.h"
#include "app/accounts_host.h"
#include "app/provider_installs.h"
#include "app/remote_host.h"
#include "app/settings_saves.h"
#include "app/settings_writer.h"
#include "remote/host_administration.h"
#include "app/smoke_fixtures.h"
#include "app/terminal_sessions.h"
#include "app/updates_host.h"
#include "campus/campus.h"
#include "campus/card_section.h"
#include "dictation/view/controls_view.h"
#include "git/view/git_changes_view.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "inspector/account_switch_dialog.h"
#include "manager/view/task_views.h"
#include "store/defaults.h"
#include "store/settings_file.h"
#include "store/validation.h"
#include "ui/fonts.h"
#include "ui/interact.h"
#include "ui/repaint.h"
#include "ui/theme.h"
#include "ui/window_host.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;

std::atomic<bool> g_smoke_passed{false};

// The repaint intervals of the frame; several requests in one frame keep the earliest.
constexpr auto kRepaintFast = 16ms;      // demo recording, remote commands, inspections
constexpr auto kRepaintBusy = 50ms;      // application host work, start-ups
constexpr auto kRepaintLive = 100ms;     // agents, terminals, installers, self-check runs
// How long "Stop and exit" waits for the application host's queues before the window
// closes anyway: a host that never drains must not keep the window open for ever.
constexpr auto kShutdownBound = 10s;

// The font atlas's lines of the agent trace, written when what it holds changes:
//   agent-trace fonts atlas <start | full> window-builds <builds the window's thread ran>
//   agent-trace fonts face <family> <size> <ranges of characters, hex, "20-7e a0-17f ...">
void trace_fonts(App& app) {
  if (!agent_trace_enabled(app) || !app.context.err_line) return;
  if (ui::atlas_generation() == app.traced_fonts) return;
  const ui::AtlasReport report = ui::atlas_report();
  app.traced_fonts = report.generation;
  app.context.err_line(std::string("agent-trace fonts atlas ") + (report.full ? "full" : "start") +
                       " window-builds " + std::to_string(report.window_builds));
  for (const ui::FaceGlyphs& face : report.faces) {
    const char* family = face.family == ui::FontFamily::Monospace ? "Monospace"
                         : face.family == ui::FontFamily::Bold    ? "Bold"
                                                                  : "Proportional";
    char size[16];
    std::snprintf(size, sizeof size, "%g", face.size);
    std::string line = std::string("agent-trace fonts face ") + family + " " + size;
    for (const auto& [first, last] : face.ranges) {
      char range[24];
      if (first == last)
        std::snprintf(range, sizeof range, " %x", first);
      else
        std::snprintf(range, sizeof range, " %x-%x", first, last);
      line += range;
    }
    app.context.err_line(line);
  }
}

// The settings as the application saves them at once: through the writer, each outcome
// told to the application.
class SavesTold final : public SettingsFile {
 public:
  SavesTold(std::shared_ptr<SettingsWriter> writer, App& app) : writer_(std::move(writer)), app_(app) {}
  std::expected<Loaded, std::string> load() override { return writer_->load(); }
  std::expected<void, std::string> save(const store::Settings& settings) override {
    auto saved = writer_->save(settings);
    if (saved) {
      app_.settings_saved(writer_->last_ticket());
    } else {
      app_.settings_write_failed(saved.error(), refused(settings, saved.error()), writer_->last_ticket());
    }
    return saved;
  }
  std::expected<std::filesystem::path, std::string> path() const override { return writer_->path(); }

 private:
  // The file's save checks the document before it writes: its refusal (the size limit,
  // the rules) is no failure of the write. Checked again on this path only.
  static bool refused(const store::Settings& settings, const std::string& error) {
    if (error == store::kSettingsTooLarge) return true;
    auto valid = store::validate_settings(settings);
    return !valid && valid.error() == error;
  }

  std::shared_ptr<SettingsWriter> writer_;
  App& app_;
};

}  // namespace

bool smoke_passed() { return g_smoke_passed.load(); }
void set_smoke_passed() { g_smoke_passed.store(true); }

std::string readiness_text(const HostReadiness& r) {
  std::string line;
  line += "storage=" + r.storage;
  line += " session=" + r.session;
  line += " operation=" + r.operation;
  line += " auth_error=" + r.auth_error;
  line += " discovery=" + r.discovery;
  line += " discovery_error=" + r.discovery_error;
  line += std::string(" listener=") + (r.listener ? "true" : "false");
  line += " local_workspaces=" + std::to_string(r.local_workspaces);
  return line;
}

std::unique_ptr<App> build_app(AppContext context) {
  std::unique_ptr<App> app(new App());
  App& a = *app;
  a.context = std::move(context);
  const auto& args = a.context.args;
  const bool self_check = self_check_requested(args);

  // 1. The look.
  if (ImGui::GetCurrentContext()) ui::install_theme();

  // 2. The settings document. A demo run reads it and keeps every change in memory.
  if (demo_smoke_requested(args)) a.context.settings_file = demo_settings_file(a.context.settings_file);
  // Every save goes through the one writer, whose thread takes the saves of the viewers'
  // commands and the administration checkbox off the frame.
  if (a.context.settings_file) {
    a.settings_writer = std::make_shared<SettingsWriter>(a.context.settings_file, ui::wake_window);
    a.context.settings_file = std::make_shared<SavesTold>(a.settings_writer, a);
  }
  std::expected<SettingsFile::Loaded, std::string> loaded =
      a.context.settings_file ? a.context.settings_file->load()
                              : std::unexpected(std::string("no settings file is configured"));
  if (!loaded) {
    a.settings = store::default_settings(a.context.default_workspace_directory);
    a.status = "Settings were not loaded: " + loaded.error() +
               ". Saving and manager actions are disabled to preserve the original file.";
    a.saving_enabled = false;
  } else {
    a.settings = std::move(loaded->settings);
    a.saving_enabled = true;
    // Viewers' commands save through the writer's copies: the first is made at start,
    // not in the frame of the first command.
    if (a.settings.remote_administration && a.settings_writer) a.settings_writer->prepare_copy(a.settings);
    // Changes checked before they join the writer's batch count on the document's size.
    if (a.settings_writer) measure_settings(a);
    if (loaded->changed) {
      if (auto saved = a.context.settings_file->save(a.settings); !saved) {
        a.status = "Identity migration could not be committed: " + saved.error() +
                   ". Manager actions and saving are disabled.";
        a.saving_enabled = false;
      }
    }
  }

  // 3. The application connection host, built from the workspace identities.
  build_connections_host(*app);

  // 4. The discovery journal beside the settings file.
  if (a.context.settings_file) {
    if (auto path = a.context.settings_file->path())
      a.discovery_journal = path->parent_path() / "workspace-discovery.json";
  }

  // 5. Discovery is configured only for an ordinary run whose settings are saved. Only
  // the self-check flags themselves count: a folder or a name that contains "smoke" must
  // not switch discovery off. Its configuration comes from CORVANE_DISCOVERY_URL,
  // CORVANE_DISCOVERY_SCOPES_READY and CORVANE_COMPUTER_NAME, its built-in address from the
  // sign-in's service.
  a.discovery_allowed = a.saving_enabled && a.discovery_journal && !self_check;
  signin::ProductLoginSetup login;
  if (a.context.product_login) login = a.context.product_login();
  std::optional<discovery::DiscoveryConfiguration> discovery_configuration = choose_discovery_configuration(a, login);

  // 6. Product sign-in: identity-only, or with the workspace scopes when discovery is configured.
  build_product_login(a, std::move(login));
  // 7. The workspace discovery state and its worker.
  start_app_discovery(a, std::move(discovery_configuration));
  // 8. The remote network: its runtimes start once discovery hands over a host binding.
  // Its viewers' dictation shares the window's one dictation service.
  if (a.context.dictation) a.dictation_service = std::make_shared<dictation::SharedDictationService>(a.context.dictation);
  build_remote_network(a);

  // 9. Manager state: persisted only when the settings are saved and no self-check runs.
  // The runtime loads "manager-state.json" with the plan index beside it; a state that
  // does not load is kept as it is for this run.
  a.manager_persistence = a.saving_enabled && !self_check;
  a.manager = make_manager_host(a, self_check);
  // What the load had to do on its own (a missing state started anew) is said at once.
  if (!a.manager->runtime.notice.empty()) a.status = a.manager->runtime.notice;
  // The plans page and catalog, over the index the runtime carries.
  a.plans = make_plans_host(a);

  // The window's dictation state; the service itself starts on first use.
  a.dictation_ui = std::make_unique<dictation::DictationUi>();
  if (a.dictation_service) a.dictation_ui->make_service = [shared = a.dictation_service] { return shared->get(); };
  if (agent_trace_enabled(a)) {
    auto err = a.context.err_line;
    dictation::set_dictation_trace([err](std::string_view line) {
      if (err) err("agent-trace " + std::string(line));
    });
  }

  // 10. Start values.
  a.new_workspace_folder = a.context.current_directory;
  build_updates(a);
  a.screenshot_file = screenshot_file_for(args);

  // 11. The manager's rescan of plans for orphaned field moves joins here.
  // 12. The provider discovery worker.
  for (const auto cli : providers::kProviderClis) a.provider_installations.emplace_back(cli, std::nullopt);
  a.start_provider_discovery();
  // The provider accounts: where keys are kept and the saved keys, read on workers.
  build_accounts(a);

  // Every self-check flag starts its run now, so that each run is judged and ends.
  if (self_check) a.smoke_started = a.context.now;
  // The runs' fixtures start now: the terminal, conversation and ACP checks talk to our
  // fixtures from the first frame on.
  if (has_argument(args, "--smoke-check")) start_terminal_smoke(a);
  if (has_argument(args, "--conversation-smoke")) start_conversation_smoke(a);
  if (has_argument(args, "--coordination-smoke")) start_coordination_smoke(a);
  if (has_argument(args, "--acp-conversation-smoke")) start_acp_conversation_smoke(a);
  if (has_argument(args, "--provider-library-smoke")) start_provider_library_smoke(a);
  // 13. The manager smoke fixture opens the Tasks page over its read-only scene.
  if (has_argument(args, "--manager-smoke")) install_manager_smoke(a);
  // 14. The offline demo's workspace, accounts and first agent.
  if (demo_smoke_requested(args)) seed_demo_workspaces(a);
  return app;
}

void App::start_provider_discovery() {
  if (!provider_discovery)
    provider_discovery = std::make_unique<providers::ProviderDiscovery>(
        context.provider_profile ? context.provider_profile
                                 : std::function<providers::ProviderProfile()>(
                                       providers::current_provider_profile));
  provider_discovery->start();
}

void App::line_out(std::string_view text) const {
  if (context.out_line) context.out_line(text);
}
void App::line_err(std::string_view text) const {
  if (context.err_line) context.err_line(text);
}

void App::save_settings_reporting() {
  if (!saving_enabled || !context.settings_file) return;
  if (auto saved = context.settings_file->save(settings); !saved) report_unsaved_write(saved.error());
}

void App::report_unsaved_write(std::string_view error) {
  status = std::string(kSettingsSaveFailed);
  status += error;
  mark_write_report();
}

void App::report_refusal(std::string text) {
  status = std::move(text);
  const bool the_write =
      failed_write && !failed_write->refused && status.starts_with(kSettingsSaveFailed) &&
      std::string_view(status).substr(kSettingsSaveFailed.size()) == failed_write->error;
  if (the_write)
    mark_write_report();
  else
    write_report.clear();
}

void App::mark_write_report() {
  write_report = status;
  // Marked with the failed document's own ticket: a document handed over after it holds
  // its change, also one handed over before its report was taken (a later document's
  // success may come in the same pass). A failure not told by ticket marks the newest.
  const bool told = failed_write && status.starts_with(kSettingsSaveFailed) &&
                    std::string_view(status).substr(kSettingsSaveFailed.size()) == failed_write->error;
  if (told)
    write_report_after = failed_write->ticket;
  else
    write_report_after = settings_writer ? settings_writer->last_ticket() : 0;
}

void App::settings_write_failed(std::string_view error, bool refused, SettingsWriter::Ticket ticket) {
  failed_write = FailedWrite{std::string(error), refused, ticket};
}

void App::settings_saved(SettingsWriter::Ticket ticket) {
  if (failed_write && ticket > failed_write->ticket) failed_write.reset();
  // Here a success does change the status line, though the rule is that it leaves it
  // alone: after the space was freed, a save that succeeds has put the settings on disk,
  // with the change that failed when memory kept it, and a line still saying they could
  // not be saved would report the opposite. Only a document handed over after the report
  // tells so: an older one's write may have ended before the failure, or lack the change.
  if (write_report.empty() || ticket <= write_report_after) return;
  if (status == write_report) status.clear();
  write_report.clear();
}

bool App::busy() const {
  for (const auto& t : terminals)
    if (!t->exited()) return true;
  if (!terminal_launches.empty()) return true;
  for (const auto& c : conversations)
    if (!c->ended()) return true;
  if (install_state != kNoInstallation) return true;
  return application_host_at_work(*this);
}

HostReadiness App::host_readiness() const {
  // The listener is the remote host runtime, as the last frame found it.
  HostReadiness r;
  r.storage = "Unselected";
  r.session = "SignedOut";
  r.operation = "None";
  r.auth_error = "None";
  fill_sign_in_readiness(*this, r);
  r.discovery = "NotConfigured";
  r.discovery_error = "Some(ConfigurationRequired)";
  fill_discovery_readiness(*this, r);
  fill_remote_readiness(*this, r);
  r.local_workspaces = settings.workspaces.size();
  return r;
}

SmokeChecks App::evaluate_smoke_checks() const {
  if (context.smoke_checks) return context.smoke_checks();
  // Each check reads the subsystem it names (the first terminal's screen, the first
  // conversation's session, the provider install plans, the manager's records) and holds
  // once that subsystem has joined and shows its fixture's result; the subsystems that
  // have not joined yet never hold.
  SmokeChecks checks;
  checks.terminal = terminal_smoke_holds(*this);
  checks.conversation = conversation_smoke_holds(*this);
  checks.acp = acp_smoke_holds(*this);
  checks.providers = provider_library_smoke_holds(*this);
  checks.managers = manager_smoke_holds(*this);
  checks.coordination = coordination_smoke_holds(*this);
  return checks;
}

void App::consume(ui::FrameInput& frame) {
  // The push-to-talk key is taken before the composer and the fields see it.
  if (dictation_ui && context.dictation) dictation::take_push_to_talk_keys(*dictation_ui, frame.events);
  consume_conversation_keys(*this, frame);
  consume_remote_console_keys(*this, frame);
  // 7. Keyboard capture of the open terminal, before any widget sees the keys: the open
  // remote workspace's while it is shown in place of the local pages.
  if (remote_workspace_shown(*this))
    consume_remote_terminal_keys(*this, frame);
  else
    consume_terminal_keys(*this, frame);
}

void App::screenshot_done(const std::string& path, const std::string& error) {
  if (!error.empty()) line_err("Screenshot save failed: " + error);
  else if (agent_trace_enabled(*this)) line_err("agent-trace screenshot " + path);
}

void App::frame_done(bool drawn) {
  ++frames_run;
  if (drawn) ++frames_drawn;
  if (!agent_trace_enabled(*this)) return;
  // One line a frame, built on the stack: the trace's own write is all it costs a frame.
  char line[80];
  const auto run = static_cast<unsigned long long>(frames_run);
  const int n = drawn ? std::snprintf(line, sizeof line, "agent-trace drawn %llu ran %llu",
                                      static_cast<unsigned long long>(frames_drawn), run)
                      : std::snprintf(line, sizeof line, "agent-trace ran %llu", run);
  if (n > 0) line_err(std::string_view(line, std::min(static_cast<std::size_t>(n), sizeof line - 1)));
}

void App::served_between_frames() {
  ++serves_run;
  if (!agent_trace_enabled(*this)) return;
  char line[48];
  const int n = std::snprintf(line, sizeof line, "agent-trace served %llu", static_cast<unsigned long long>(serves_run));
  if (n > 0) line_err(std::string_view(line, std::min(static_cast<std::size_t>(n), sizeof line - 1)));
}

ui::FrameOutput App::update(ui::FrameInput& input) {
  Frame f{input, {}, input.now};
  // Which noted controls the frame draws disabled, and the trace's pass they are drawn
  // in, for the trace only.
  std::optional<ui::DisabledControlsScope> disabled_scope;
  if (agent_trace_enabled(*this)) disabled_scope.emplace(&disabled_controls, &control_rects, &control_passes);
  frame_now = input.now;
  for (const auto& event : input.events) {
    if (std::holds_alternative<ui::CloseRequestEvent>(event)) f.close_requested = true;
    if (std::holds_alternative<ui::StopRequestEvent>(event)) f.stop_requested = true;
  }
  if (close_pending_) f.close_requested = true;
  close_pending_ = false;

  // A sideways wheel scrolls only a window that shows its sideways scroll bar.
  ui::keep_sideways_wheel_to_scroll_bars();
  // 1. Dictation control state, attached to the GUI for this frame.
  dictation::begin_dictation_frame(*dictation_ui, std::chrono::duration<double>(input.now.time_since_epoch()).count());
  dictation::attach_dictation_ui(context.dictation ? dictation_ui.get() : nullptr);
  // 2. Demo script.
  advance_demo_script(*this, f.now);
  // 3. Update check, never during a self-check or demo run.
  if (!smoke_started && !demo_smoke_requested(context.args))
    if (auto wake = updates_step(*this, f.now)) f.repaint_after(*wake);
  // 4. Demo recording.
  if (demo_smoke_requested(context.args) && context.env && context.env("CORVANE_DEMO_RECORDING"))
    f.repaint_after(kRepaintFast);
  // 5. Dictation targets of the composers.
  dictation_targets_step();
  // 6. Window resize zones.
  resize_zones_step(f);
  // 7. Keyboard capture of the open terminal: see consume, which runs before the frame.
  // 8. Provider discovery results.
  provider_discovery_step(f);
  // 9. Restore of saved agents, one launch per frame.
  if (restore_saved_agents(*this)) f.repaint_after(0ms);
  // The structured agent chosen in the "＋ agent" menu starts in the selected room.
  if (auto kind = std::exchange(launcher_request, std::nullopt)) start_agent_from_launcher(*this, *kind);
  // 10. Close request.
  close_request_step(f);
  // 11. Exit dialog.
  exit_dialog_step(f);
  // 12. Conversations are polled here.
  poll_conversations(*this);
  // 13. Product sign-in: the workers' results, the once-per-run saved sign-in check, and
  // (14) the signed-in account context.
  if (auto repaint = product_login_step(*this)) f.repaint_after(*repaint);
  // 14. Workspace discovery: the account context, the workspaces and the worker's outcomes
  // (250 ms while busy; outcomes and the refresh deadline wake the window).
  if (auto repaint = discovery_step(*this)) f.repaint_after(*repaint);
  // 15. Application connection host, then routing of finished application calls.
  if (auto repaint = connections_host_step(*this, f.now)) f.repaint_after(*repaint);
  // 16. Exit path.
  exit_path_step(f);
  // 17. Manager dispatch, then host administration of the viewers' requests (16 ms
  // repaints only while requests wait, so an idle window sleeps). A save's acknowledgement
  // wakes the window; the dispatch asks for a repaint only for work that time brings.
  if (auto wake = run_manager_dispatch(*this)) f.repaint_after(*wake);
  // Settings writes that ended settle their changes first, so that their commands are
  // recorded in this frame's administration step; the end of a write wakes the window.
  (void)collect_settings_saves(*this);
  // What the frame's budget for requests left over is taken up by the very next frame.
  if (run_host_administration(*this))
    f.repaint_after(host_administration && host_administration->deferred ? 0ms : kRepaintFast);
  // 18. Remote host runtime and background viewers, then the readiness line.
  run_remote_runtimes(*this);
  readiness_step(f);
  // 19. Remote view states: join with the remote workspace window.
  // 20. Agent tool dispatcher.
  if (dispatch_agent_tools(*this)) f.repaint_after(kRepaintFast);
  // 21. Saving of reconciled sessions (not during a self-check run).
  with_names_before_edit(*this, [this] { reconcile_conversations(*this); });
  // 22. Conversation removal, then the new session of an account switch and the automatic
  // account switch (one attempt per frame).
  remove_marked_conversations(*this);
  record_switched_sessions(*this);
  // 23. Live conversations: after the views, below.
  // 24. Process start-ups.
  poll_terminal_startups(*this);
  if (!terminal_launches.empty()) f.repaint_after(kRepaintBusy);
  // 25. Terminal exits (and the open terminal's output notice); 28. running terminals
  // wake the window when they print or end, and need the clock only as poll_terminals
  // says.
  if (poll_terminals(*this)) f.repaint_after(kRepaintLive);
  // 26. Provider installation watchdog (and the vendor installer's download), then the
  // workers of the saved keys.
  if (auto repaint = provider_install_step(*this)) f.repaint_after(*repaint);
  if (accounts_step(*this)) f.repaint_after(kRepaintBusy);
  release_provider_library(*this, input.events);
  // 27. Self-check run.
  if (smoke_started) self_check_step(f);
  // 29-30. Panels and the central area.
  escape_step(f);
  // The collaboration editors note their controls and texts only for the trace.
  campus::set_editor_notes_enabled(agent_trace_enabled(*this));
  draw_panels(f);
  // The local inspectors and their requests (the selected agent's console is inside).
  show_local_inspectors(*this, f.central_area);
  // Pages laid out before an inspector opened, closed or changed its width in this frame
  // are laid out again at once beside it.
  if (right_panels_width(f.central_area) != f.inspectors_width) f.repaint_after(0ms);
  // The "Switch account and continue" window, in front of the inspectors.
  show_account_switch_window(*this);
  // The "Update Corvane" window.
  show_update_window(*this);
  release_undrawn_terminal_screen(*this);
  campus::set_editor_notes_enabled(true);  // as they are outside a frame of the window
  // The Voice settings window, once per frame after the views.
  if (context.dictation) {
    dictation::show_voice_settings_window(*dictation_ui);
    if (agent_trace_enabled(*this) && dictation_ui->settings_open)
      if (const ImGuiWindow* voice = ImGui::FindWindowByName(dictation::kVoiceWindowTitle.data())) {
        note_control(*this, "voice-window", voice->Rect());
        // What of its content shows, and the whole content (measured in the frame before).
        note_control(*this, "voice-window-body", voice->InnerRect);
        note_control(*this, "voice-window-content",
                     ImRect(voice->InnerRect.Min,
                            voice->InnerRect.Min + voice->ContentSize + voice->WindowPadding * 2.0f));
      }
  }
  // The trace, once everything of the frame is drawn: a control it names was drawn in it.
  trace_conversations(*this);
  trace_terminals(*this);
  trace_fonts(*this);
  // 23. Live conversations (a quiet one is woken by its provider's next frame). Asked
  // after the views, which may hand a conversation a prompt (a dictated one comes with no
  // input to bring the next frame) that the next frame sends.
  for (const auto& c : conversations)
    if (c->needs_clock()) {
      f.repaint_after(kRepaintLive);
      break;
    }
  // 31. End of the dictation control's frame.
  if (dictation::end_frame_dictation_check(*dictation_ui)) f.repaint_after(kRepaintLive);
  dictation::attach_dictation_ui(nullptr);

  // Widgets still animating ask for the next frame soon.
  if (auto ms = ui::take_repaint_request()) f.repaint_after(std::chrono::milliseconds(*ms));
  // A pointer resting where the toolkit shows something only after a while (a shortened
  // tab's tooltip) brings no input: the frame that shows it is asked for.
  if (auto due = ui::hover_due()) f.repaint_after(*due);
  // The settings changes of this frame go to the writer as one document.
  flush_settings_saves(*this);

  switch (f.window_action) {
    case 0: f.output.maximize = true; break;
    case 1:
    case 3: f.output.maximize = false; break;
    case 2: f.output.minimize = true; break;
    case 4:
      // The title bar's Close goes through the close request of the next frame, so that
      // running work still gets its question.
      close_pending_ = true;
      f.repaint_after(0ms);
      break;
    default: break;
  }
  return std::move(f.output);
}

void App::dictation_targets_step() {
  if (!context.dictation) return;
  for (auto& c : conversations) {
    StructuredAgent* agent = as_structured(c.get());
    // A conversation outside the workspaces keeps the target it had.
    if (!agent || agent->workspace() >= settings.workspaces.size()) continue;
    console::AgentConversation& conversation = agent->conversation();
    conversation.console.dictation_target =
        dictation::local_dictation_target(settings.workspaces[agent->workspace()].id, conversation.agent_id,
                                          dictation::kAgentPromptInput, conversation.generation);
  }
}

void App::provider_discovery_step(Frame& f) {
  if (!provider_discovery) return;
  switch (provider_discovery->poll()) {
    case providers::ProviderDiscovery::Poll::Pending: f.repaint_after(kRepaintLive); break;
    case providers::ProviderDiscovery::Poll::Delivered:
      // The installer watchdog and the account cards read the new list once they join.
      provider_installations = provider_discovery->installations();
      break;
    case providers::ProviderDiscovery::Poll::Disconnected:
      status = std::string(providers::kDiscoveryDisconnected);
      break;
    case providers::ProviderDiscovery::Poll::Idle: break;
  }
}

void App::close_request_step(Frame& f) {
  if (!f.close_requested && !f.stop_requested) return;
  if (busy() && !exit_confirmed && !smoke_started) {
    // A stop signal (a logout, a service manager) has nobody to answer the dialog: the
    // work stops as "Stop and exit" stops it. Another one while it stops changes nothing.
    if (f.stop_requested) {
      stop_signalled_ = true;
      stop_and_exit();
      return;
    }
    exit_dialog_open = true;  // the close is cancelled: the window stays open
    return;
  }
  f.output.close = true;
}

void App::stop_and_exit() {
  exit_dialog_open = true;
  shut_down_application_connections(*this);
}

void App::exit_path_step(Frame& f) {
  if (!exit_dialog_open || !application_host_shutting_down(*this)) return;
  if (!application_host_idle(*this)) {
    const auto& started = application_host->shutdown_started_at;
    const bool overdue = started && f.now - *started >= kShutdownBound;
    // A metadata write is never cut off: the store would keep an older state than memory.
    if (!overdue || application_host_persisting(*this)) return;
    line_err("Application connections were still busy 10 seconds after Stop and exit; "
             "closing the window anyway.");
  }
  // The verified installer the user chose to install is checked again and started here;
  // the window closes once it runs, and stays open when it cannot, unless a stop signal
  // asked for the exit: the program must end then all the same.
  const ExitInstall install = exit_install_step(*this);
  if (install == ExitInstall::Wait) return;
  if (install == ExitInstall::Withdrawn && !stop_signalled_) return;
  exit_confirmed = true;
  f.output.close = true;
}

void App::escape_step(Frame& f) {
  const bool escape = std::any_of(f.input.events.begin(), f.input.events.end(), [](const ui::InputEvent& e) {
    const auto* key = std::get_if<ui::KeyEvent>(&e);
    return key && key->keycode == SDLK_ESCAPE && key->down && !key->repeat;
  });
  if (!escape) return;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // The key closes one thing only: nothing beneath it sees it this frame.
  auto taken = [&] {
    ImGuiIO& io = ImGui::GetIO();
    const int index = ImGui::GetKeyIndex(ImGuiKey_Escape);
    if (index >= 0 && index < IM_ARRAYSIZE(io.KeysDown)) {
      io.KeysDown[index] = false;
      io.KeysDownDuration[index] = -1.0f;
    }
  };
  if (g.OpenPopupStack.Size > 0) {
    ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
    taken();
    return;
  }
  struct Surface {
    std::string window;
    std::function<void()> close;
  };
  std::vector<Surface> open;
  if (exit_dialog_open && !application_host_shutting_down(*this))
    open.push_back({"Stop agents and exit?", [this] { exit_dialog_open = false; }});
  if (create_workspace_dialog_open)
    open.push_back({"Create workspace", [this] {
                      create_workspace_dialog_open = false;
                      new_workspace_name.clear();
                    }});
  if (terminal_launch_dialog_open)
    open.push_back({"Launch local agent process", [this] { terminal_launch_dialog_open = false; }});
  if (workspace_settings_open)
    open.push_back({"Workspace settings", [this] {
                      workspace_settings_open = false;
                      forms.workspace_settings_snapshot.reset();
                    }});
  if (pending_workspace_action) open.push_back({"Delete workspace?", [this] { pending_workspace_action.reset(); }});
  if (forms.room_deletion_request)
    open.push_back({"Delete room?", [this] { forms.room_deletion_request.reset(); }});
  if (forms.folder_chooser) open.push_back({"Choose project folder", [this] { forms.folder_chooser.reset(); }});
  if (dictation_ui && dictation_ui->settings_open)
    open.push_back({std::string(dictation::kVoiceWindowTitle), [this] { dictation_ui->settings_open = false; }});
  if (account_switch_dialog_agent)
    open.push_back({inspector::switch_dialog_text::kWindowTitle, [this] { account_switch_dialog_agent.reset(); }});
  // As "Later" does, and not while it is withheld (the installer is being checked).
  if (update_state.available && update_state.dialog_open && !update_state.checking_installer)
    open.push_back({kUpdateWindowTitle, [this] { updates::close_update_dialog(update_state); }});
  const int ws = static_cast<int>(selected_workspace);
  const std::string room_editor = "###room-rename-" + std::to_string(ws);
  if (ImGuiWindow* w = ImGui::FindWindowByName(room_editor.c_str()); w && w->WasActive)
    open.push_back({room_editor, [ws] { campus::close_room_editor(ws); }});
  // An agent card's workflow links panel, as "Links · N" closes it.
  for (std::string& window : campus::open_links_panel_windows())
    open.push_back({window, [window] { campus::close_links_panel(window); }});
  // "Cancel task", as "Keep task" closes it: the Tasks page's, or the open remote view's.
  // Only a window on screen counts; a target left behind on a page not shown draws none.
  const auto cancel_window = [&](manager::ManagerViewState& view, manager::WorkspaceId workspace) {
    if (!view.cancel_target) return;
    std::string name = manager::view::cancel_task_window_id(workspace);
    if (ImGuiWindow* w = ImGui::FindWindowByName(name.c_str()); w && w->WasActive)
      open.push_back({std::move(name), [&view] { view.cancel_target.reset(); }});
  };
  if (manager)
    for (auto& [workspace, view] : manager->views.tasks) cancel_window(view, workspace);
  for (auto& [key, state] : remote_views->workspaces)
    if (state.campus.workspace) cancel_window(state.tabs.tasks, state.campus.workspace->id);
  // A file's diff window, as its close button does.
  for (git::FileDiffWindow& diff : git::file_diff_windows_shown())
    open.push_back({std::move(diff.window), [selection = diff.selection] { git::close_file_diff(selection); }});
  // The one in front: latest in the display order; one not drawn yet opened this frame.
  const Surface* front = nullptr;
  int front_order = -1;
  for (const Surface& surface : open) {
    ImGuiWindow* w = ImGui::FindWindowByName(surface.window.c_str());
    const int order = w ? g.Windows.index_from_ptr(g.Windows.find(w)) : g.Windows.Size;
    if (order >= front_order) {
      front = &surface;
      front_order = order;
    }
  }
  if (front) {
    front->close();
    taken();
    return;
  }
  // Beneath every window: the canvas's add-agent wheel.
  if (workspace_view == 0 && !show_application_settings && !show_application_connections &&
      campus::close_campus_wheel(ws))
    taken();
}

ReadinessInputs App::readiness_inputs() const {
  ReadinessInputs in;
  if (product_login) {
    const signin::ProductLoginRuntime& r = *product_login;
    in.sign_in = true;
    in.storage = static_cast<int>(r.storage_state);
    in.session = static_cast<int>(r.phase);
    in.operation = r.operation ? static_cast<int>(*r.operation) : -1;
    in.notice = r.notice ? static_cast<int>(*r.notice) : -1;
  }
  if (discovery) {
    in.discovery = true;
    in.discovery_phase = static_cast<int>(discovery->phase);
    in.discovery_issue = discovery->issue ? static_cast<int>(*discovery->issue) : -1;
  }
  in.listener = remote_host_running;
  in.local_workspaces = settings.workspaces.size();
  return in;
}

void App::readiness_step(Frame&) {
  // The line is written out only when the states changed, so an unchanged frame neither
  // builds it nor the states' names.
  const ReadinessInputs inputs = readiness_inputs();
  if (readiness_inputs_seen && *readiness_inputs_seen == inputs) return;
  readiness_inputs_seen = inputs;
  HostReadiness readiness = host_readiness();
  if (readiness_seen && *readiness_seen == readiness) return;
  const std::string line = readiness_text(readiness);
  readiness_seen = std::move(readiness);
  if (line == readiness_line) return;
  line_err("Workspace host readiness: " + line);
  readiness_line = line;
}

void App::self_check_step(Frame& f) {
  const SmokeFlags flags =
      smoke_flags(context.args, context.env && context.env("CORVANE_DEMO_RECORDING"));
  std::optional<std::chrono::steady_clock::duration> since_settled;
  if (demo_settled_at) since_settled = f.now - *demo_settled_at;
  coordination_smoke_step(*this);
  const SmokeChecks checks = evaluate_smoke_checks();
  const SmokeStep step =
      smoke_step(f.now - *smoke_started, since_settled, screenshot_requested, flags, checks);
  if (step.request_screenshot) {
    screenshot_requested = true;
    std::error_code ignored;  // a missing folder shows up as the save's own failure
    std::filesystem::create_directories(std::filesystem::path(screenshot_file).parent_path(),
                                        ignored);
    f.output.screenshot_path = screenshot_file;
  }
  // A check run ends within seconds; the demo stays open, and once its script is done it
  // repaints only on a change.
  if (!flags.demo)
    f.repaint_after(kRepaintLive);
  else if (auto wake = demo_repaint_after(*this, f.now))
    f.repaint_after(*wake);
  if (smoke_finished_) return;
  if (step.outcome == SmokeOutcome::Passed) {
    smoke_finished_ = true;
    set_smoke_passed();
    line_out(smoke_pass_line(checks));
    f.output.close = true;
  } else if (step.outcome == SmokeOutcome::Failed) {
    smoke_finished_ = true;
    line_err("KESTRANE_SMOKE_FAILED: " + status);
    f.output.close = true;
  }
}

}  // namespace kestrane::app
