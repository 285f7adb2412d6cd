// The window application: `App` owns everything the main window shows and drives, is
// built once before the first frame (`build_app`) and then advanced one frame at a time by
// `App::update`, which takes the frame's input (events, time, window size) and returns the
// commands for the window and the next repaint delay. Nothing here talks to SDL or OpenGL,
// so tests run frames headless with a real Dear ImGui context and a test clock.
//
// Subsystems that join the application later (conversations, terminals, the manager,
// sign-in, discovery, remote workspaces, application connections, updates, dictation)
// each have a named place: a construction step in build_app, a frame step in the fixed
// order of App::update and a repaint reason. Until one joins, its step does nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent_rename.h"
#include "app/self_check.h"
#include "app/settings_file.h"
#include "app/settings_saves.h"
#include "app/settings_writer.h"
#include "app/terminal_launch.h"
#include "app/workspace_forms.h"
#include "codex/start.h"
#include "dictation/controls.h"
#include "discovery/worker.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "inspector/account_checks.h"
#include "providers/discovery_worker.h"
#include "signin/runtime.h"
#include "store/settings.h"
#include "terminal/selection.h"
#include "ui/control_trace.h"
#include "ui/window_host.h"
#include "updates/update_state.h"

namespace kestrane::connections {
struct HostOptions;  // connections/host.h
}

namespace kestrane::remote {
class RemoteNetwork;         // remote/network/remote_network.h
struct HostAdministration;   // remote/host_administration.h
struct RemoteNetworkOptions;
}  // namespace kestrane::remote

namespace kestrane::app {

using Instant = std::chrono::steady_clock::time_point;

// A terminal the application runs (its place in `terminals`). The terminal sessions
// implement it; the shell reads only these facts.
class TerminalProcess {
 public:
  virtual ~TerminalProcess() = default;
  virtual std::uint64_t id() const = 0;  // the terminal session's identity
  virtual const std::string& name() const = 0;
  // The desk's name field edits the terminal's own name in place (see agent_rename.h).
  virtual void set_name(std::string name) = 0;
  virtual std::size_t workspace() const = 0;  // index into the workspaces of the settings
  virtual std::size_t room() const = 0;       // index into that workspace's rooms
  // Moves the terminal to another desk; the caller has checked that the room is free.
  virtual void set_place(std::size_t workspace, std::size_t room) = 0;
  // The provider CLI it runs, when it was started as one.
  virtual std::optional<providers::ProviderCli> provider() const = 0;
  // The desk's activity note, written by the user (120 characters at most).
  virtual std::string& activity_note() = 0;
  // Records the exit status when the process has ended; true once it has.
  virtual bool poll_exited() = 0;
  virtual bool exited() const = 0;
  virtual std::optional<std::string> exit_text() const = 0;  // none while it runs
};

// A structured agent (its place in `conversations`), implemented by the conversations.
class Conversation {
 public:
  virtual ~Conversation() = default;
  virtual const std::string& name() const = 0;
  virtual std::size_t workspace() const = 0;
  virtual std::size_t room() const = 0;
  // Renumbering after a room or workspace was removed, and moves between rooms.
  virtual void set_place(std::size_t workspace, std::size_t room) = 0;
  virtual store::AgentId agent_id() const = 0;
  virtual bool stopped() const = 0;  // the user stopped it or its process ended
  virtual bool ended() const = 0;    // its provider process has ended
  virtual bool awaiting_approval() const = 0;
  virtual std::string status_word() const = 0;
  // Whether the frame loop must look at it on the clock; false only while nothing about
  // it can change unless its provider sends something, which wakes the window itself.
  virtual bool needs_clock() const { return !ended(); }
};

struct ConnectionsHost;  // app/connections_host.h: the application connection host and what waits on it

// The line printed as "Workspace host readiness: {}" (each state in its diagnostic form).
struct HostReadiness {
  std::string storage;
  std::string session;
  std::string operation;
  std::string auth_error;
  std::string discovery;
  std::string discovery_error;
  bool listener = false;
  std::size_t local_workspaces = 0;
  bool operator==(const HostReadiness&) const = default;
};
std::string readiness_text(const HostReadiness& readiness);

// What the readiness states are made from (the sign-in's and discovery's states as their
// enumerators, -1 for none), so that a frame can see nothing changed without naming them.
struct ReadinessInputs {
  bool sign_in = false;
  int storage = -1, session = -1, operation = -1, notice = -1;
  bool discovery = false;
  int discovery_phase = -1, discovery_issue = -1;
  bool listener = false;
  std::size_t local_workspaces = 0;
  bool operator==(const ReadinessInputs&) const = default;
};

// What build_app reads: the process arguments and environment, the settings file, the
// construction instant, and where the application's lines go.
struct AppContext {
  std::vector<std::string> args;
  std::function<std::optional<std::string>(std::string_view)> env;
  std::shared_ptr<SettingsFile> settings_file;
  // Folder of a first start's workspace (the candidate's scratch folder or the current
  // folder) and the current folder offered for new workspaces; empty when unreadable.
  std::string default_workspace_directory;
  std::string current_directory;
  bool candidate_active = false;
  Instant now{};
  std::function<void(std::string_view line)> out_line;  // standard output, one line
  std::function<void(std::string_view line)> err_line;  // standard error, one line
  // The checks a self-check run evaluates each frame; empty: the application's own.
  std::function<SmokeChecks()> smoke_checks;
  // The profile the provider discovery worker searches; empty: this process's.
  std::function<providers::ProviderProfile()> provider_profile;
  // Starts a terminal session; the terminal layer provides it. Empty: terminal launches
  // are refused and their buttons disabled.
  TerminalSessionLauncher launch_terminal_session;
  // Starts a Codex app-server child; empty: the real process launch.
  codex::CodexLauncher codex_launcher;
  // What the dictation service is built from (speech libraries, audio host, clock, model
  // sources); empty: no input offers dictation.
  std::function<dictation::DictationConfig()> dictation;
  // What product sign-in is built from (app/product_login_host.h); empty: no sign-in is
  // configured. The program's own is process_product_login_setup; tests inject theirs
  // (configuration, CA, time-outs, clock, random source, browser opener, vault).
  std::function<signin::ProductLoginSetup()> product_login;
  // What workspace discovery is built from (app/discovery_host.h); empty: discovery is not
  // configured. The program's own is process_discovery_setup; tests inject theirs
  // (environment, clocks, random source, device key store).
  std::function<discovery::DiscoverySetup()> discovery;
  // What the remote workspace network is built from (app/remote_host.h); empty: this
  // computer neither serves its workspaces nor views others'. The program's own is
  // process_remote_network_options.
  std::function<remote::RemoteNetworkOptions()> remote_network;
  // Starts the account checks of the settings page; empty: a detached worker per check.
  inspector::AccountCheckRunner account_check_runner;
  // Where the vendors' official installers are fetched from.
  providers::InstallerAddresses installer_addresses;
  // The program ACP agents start for the program's own tools (--mcp-server,
  // --kestrane-tool); empty: this process's own executable.
  std::string tool_program;
  // What the application connection host is built from, given the settings' workspaces
  // (app/connections_host.h); empty: the program's own (profile store, bundle beside it).
  std::function<connections::HostOptions(std::vector<store::WorkspaceId>)> connections;
  // What the update checks run on (app/updates_host.h); empty: no update check runs. The
  // program's own is process_update_services; tests inject theirs.
  std::function<updates::UpdateServices()> updates;
  // The offline demo's fixture provider; empty: demo_agent.py beside this executable.
  std::filesystem::path demo_agent_script;
};

struct PlansHost;  // app/plans_host.h
struct ManagerHost;  // app/manager_host.h
struct AgentToolQueues;  // app/agent_tools.h
struct AccountsHost;  // app/accounts_host.h
struct DemoHost;  // app/demo_host.h
// The views of other computers' workspaces and the frame's snapshot of the active one
// (app/remote_host.h); never null.
struct RemoteViews;
std::shared_ptr<RemoteViews> make_remote_views();

// Process-wide: set by a self-check run that passed, read by the entry after the window.
bool smoke_passed();
void set_smoke_passed();

// How the status line begins when a save of the settings failed.
inline constexpr std::string_view kSettingsSaveFailed = "Could not save workspace: ";

class App {
 public:
  // Runs the frame's views that take input before widgets (the open terminal's keys).
  void consume(ui::FrameInput& frame);
  // One frame: the fixed order of steps, then the panels. Never blocks.
  ui::FrameOutput update(ui::FrameInput& frame);
  // The window host wrote (or failed to write) a requested screenshot.
  void screenshot_done(const std::string& path, const std::string& error);
  // The window host ran a frame, and drew it or not: the agent trace counts both ("agent-trace
  // drawn <count> ran <count>", or "agent-trace ran <count>" for a frame not drawn), so a
  // window test can tell a window at rest from one that draws, or that runs frames nobody
  // sees.
  void frame_done(bool drawn);
  // The window host woke only to serve the viewers' requests, and served them without a
  // frame: the agent trace counts these wake-ups too ("agent-trace served <count>"), so that
  // with the frames they are every wake-up the window took, told apart from the times its
  // thread slept on a lock meanwhile.
  void served_between_frames();

  // "Stop and exit": the exit dialog shows the stop under way, the application
  // connections shut down, and the exit path closes the window once they have (running
  // agents and terminals end with the application). A stop signal takes the same path.
  void stop_and_exit();

  // Saves the settings when saving is enabled; a failure goes to the status line
  // (report_unsaved_write: the change stays in memory).
  void save_settings_reporting();
  // Reports a failed write of the settings whose change memory still holds: the status
  // line reads "Could not save workspace: {error}", marked as that write's report, since a
  // later save that succeeds writes the change too.
  void report_unsaved_write(std::string_view error);
  // Puts a refusal in the status line. One that is the report of the write of the settings
  // that failed last ("Could not save workspace: " and that write's error), its change
  // undone, has the write for its cause: it is marked as report_unsaved_write marks its
  // line, since a later save that succeeds shows the write works again. A refusal for any
  // other cause (a name taken, a folder missing, a document over the file's size limit)
  // stays whatever saves later, also where its words are those of a write's report.
  void report_refusal(std::string text);
  // Told of every write of the settings that failed (at once, or by the writer's thread
  // once its report is taken), on the UI thread, before anything reports it, with the
  // ticket its document was handed over under. `refused`: the document was refused
  // (invalid, or over the size limit) and no write was tried.
  void settings_write_failed(std::string_view error, bool refused, SettingsWriter::Ticket ticket);
  // Told of every save of the settings that succeeded (at once, or by the writer's thread
  // once its report is taken), on the UI thread, with the ticket its document was handed
  // over under. A status line that is still the report of a failed write goes once a
  // document handed over after that report is on disk: it holds the kept change, or
  // shows that the write works again. An older document's success leaves it (the change
  // may be in memory only), and every other status line stays, a refusal above all.
  void settings_saved(SettingsWriter::Ticket ticket);
  // The create-workspace dialog's "Create": validates the form, appends the workspace
  // with its three default rooms and saves (not during a self-check run).
  void create_workspace_confirmed();
  // A row of the conversation history: the session opens as a temporary agent and is
  // selected; a refusal goes to the status line ("Locate …" also opens Application
  // settings).
  void open_recent_session(const store::ProviderSessionRecord& record);

  // Work that a close of the window would cut off.
  bool busy() const;

  AppContext context;

  // Sub-states of the subsystems.
  std::shared_ptr<ConnectionsHost> application_host;
  // Update checks, the offered release, its download and install (app/updates_host.h).
  updates::AppUpdateState update_state;
  std::map<std::string, std::string> traced_update_texts;
  bool manager_persistence = false;  // the manager runtime may write its state
  bool discovery_allowed = false;    // discovery may be configured in this run
  std::optional<std::filesystem::path> discovery_journal;
  // Workspace discovery (app/discovery_host.h): its state, built at step 7 and dropped with
  // the App (its worker ends on its own), and what the frame step reuses.
  std::unique_ptr<discovery::DiscoveryState> discovery;
  std::vector<discovery::LocalWorkspace> discovery_workspaces;
  discovery::WallSeconds discovery_wall_seconds;
  std::function<bool(std::function<void()>)> discovery_start_worker;
  std::string traced_discovery_view, traced_discovery_list;
  // The remote workspace network (app/remote_host.h), built at step 8 and stopped when the
  // App is dropped, and whether its host runtime ran at the last frame. The window keeps
  // nothing of a view but what it draws from its snapshot, so a teardown leaves no stale
  // view behind.
  std::shared_ptr<remote::RemoteNetwork> remote_network;
  bool remote_host_running = false;
  // The viewers' requests waiting across frames and what they wait for (app/host_administration.h).
  std::shared_ptr<remote::HostAdministration> host_administration;
  // The one writer of the settings document (also context.settings_file, which it wraps),
  // and the changes waiting for its writes (app/settings_saves.h).
  std::shared_ptr<SettingsWriter> settings_writer;
  SettingsSaves settings_saves;
  // Set while a viewer's command runs: the host commands' saves are collected here
  // (app_storage hands it on) and written off the frame.
  std::vector<DeferredSave>* deferred_saves = nullptr;
  // The viewers' document sources and the disk reads behind their documents (app/host_documents.h).
  std::shared_ptr<struct HostDocuments> host_documents;
  std::string traced_remote_view, traced_remote_viewers, traced_remote_window, traced_remote_team;
  std::string traced_host_refusal;
  std::map<std::string, std::string> traced_header_texts;  // the header strip's counts
  std::map<std::string, std::string> traced_name_plate;    // the workspace's name plate, as drawn
  // How many of each view's status changes the trace wrote, by workspace key.
  std::map<std::string, std::uint64_t> traced_status_changes;
  // The views of other computers' workspaces and the active one as this frame draws it
  // (app/remote_host.h, whose headers only the sources that show a view compile), and
  // whether the central area shows the open one (a click on its side-panel row).
  std::shared_ptr<RemoteViews> remote_views = make_remote_views();
  bool remote_view_shown = false;
  std::uint64_t remote_teardowns_seen = 0;

  // The provider discovery worker and what it found: one entry per provider CLI, in
  // order, with its located command.
  std::unique_ptr<providers::ProviderDiscovery> provider_discovery;
  providers::InstallationList provider_installations;
  // Starts the worker unless one is pending (construction, and later after installs).
  void start_provider_discovery();

  // Documents and lists.
  store::Settings settings;
  std::vector<std::unique_ptr<Conversation>> conversations;
  std::vector<std::unique_ptr<TerminalProcess>> terminals;
  std::vector<TerminalLaunch> terminal_launches;  // terminal start-ups that have not reported
  std::string status;
  // The status line as the report of a failed write left it (report_unsaved_write, or a
  // refusal whose cause was the write), and the failed document's ticket (the writer's
  // newest then, for a failure told without one), until a save handed over later
  // succeeds; empty: none.
  std::string write_report;
  SettingsWriter::Ticket write_report_after = 0;
  // The last write of the settings, when it failed: its error, whether the document was
  // refused, and its ticket; kept until a save handed over later succeeds.
  struct FailedWrite {
    std::string error;
    bool refused = false;
    SettingsWriter::Ticket ticket = 0;
  };
  std::optional<FailedWrite> failed_write;
  // The saved agents still to be launched again after a restart, one per frame; absent
  // until the frame that builds it.
  std::optional<std::deque<store::ConversationProfile>> restore_queue;

  // Product sign-in (app/product_login_host.h): its runtime, built at step 6 and torn down
  // when the App is dropped (cancelling what runs, never signing out), and the signed-in
  // account context of this frame (step 14).
  std::shared_ptr<signin::ProductLoginRuntime> product_login;
  std::optional<signin::AccountContext> account_context;
  std::string traced_signin_panel, traced_signin_entry;

  // The plan index, the plans page and the plan catalog (app/plans_host.h).
  std::shared_ptr<PlansHost> plans;
  // The manager's state, loaded and checked at start (app/manager_host.h).
  std::shared_ptr<ManagerHost> manager;
  // Where the next pass of the agent tool dispatcher starts (app/agent_tools.h).
  std::size_t tool_dispatch_next = 0;
  // The dispatcher's pending inspections and answers (app/agent_tools.h).
  std::shared_ptr<AgentToolQueues> agent_tool_queues;

  // The provider accounts and installations of the settings page (app/accounts_host.h).
  std::shared_ptr<AccountsHost> accounts;

  // The time of the frame being run (the frame input's clock).
  Instant frame_now{};

  // Selection and navigation.
  std::size_t selected_workspace = 0;
  int workspace_view = 0;  // 0 campus, 1 task board, 2 diagnostics, 3 tasks, 4 plans, 5 managers
  // The rows the diagnostics page brings into view in its next frame, when the "⋯" menu
  // after the tabs opened it for the workspace's terminals or its conversations.
  enum class ProcessRows : std::uint8_t { Terminals, Conversations };
  std::optional<ProcessRows> process_rows_focus;
  std::optional<std::size_t> selected_agent;
  std::optional<std::size_t> selected_terminal;
  std::size_t selected_room = 0;
  bool show_application_settings = false;
  bool reveal_product_account = false;  // the next settings frame opens and scrolls to it
  bool show_application_connections = false;
  bool terminal_keyboard_captured = false;
  // The open terminal's text selection, and the terminal it was made in.
  terminal::TerminalSelection terminal_selection;
  std::optional<std::size_t> keyboard_terminal;
  // The terminal sessions whose screen was drawn in the previous frame and in this one
  // (their ids; 0 for none), so that one no longer drawn lets go of its copy.
  std::uint64_t terminal_drawn_before = 0;
  std::uint64_t terminal_drawn_now = 0;

  // Dialogs and forms.
  bool create_workspace_dialog_open = false;
  bool add_room_dialog_open = false;    // the room dialog joins with the campus rooms
  bool campus_view_requested = false;   // the campus fits the workspace again next frame
  // The launcher menu's choice of a structured agent for the selected room, started in
  // the next frame.
  std::optional<store::ProviderKind> launcher_request;
  std::optional<store::AccountId> launcher_account;  // the launcher's account choice
  // The launcher's "Allow edits" for new Codex agents (off until the user ticks it; kept
  // for the following launches of this run). ACP agents always start with edits allowed.
  bool launcher_allow_edits = false;
  // The "Switch account and continue" window: open for that conversation (an index into
  // `conversations`), with the account picked in it. Memory only.
  std::optional<std::size_t> account_switch_dialog_agent;
  std::optional<store::AccountId> account_switch_selection;
  // What the switch window last showed, for the diagnostic trace ("account-switch").
  std::map<std::string, std::string> traced_switch_texts;
  std::string new_workspace_name;
  std::string new_workspace_folder;
  bool terminal_launch_dialog_open = false;
  std::string launch_name = "Agent 1";
  std::string launch_executable;
  std::string launch_arguments = "[]";
  std::uint64_t launch_terminal_count = 1;
  bool launch_save_profile = true;
  // Keys typed in this session for OpenAI, Anthropic and Cursor, and per account the
  // session-only key typed on its card. Never saved.
  std::array<std::string, 3> session_provider_keys;
  std::map<store::AccountId, std::string> account_session_keys;
  // An exited terminal's desk menu asked for a restart or a removal (terminal indexes).
  std::optional<std::size_t> terminal_restart_request;
  std::optional<std::size_t> desk_removal_request;
  std::string provider_panel_status;  // the provider installations' own status line
  bool exit_dialog_open = false;
  bool exit_confirmed = false;
  bool workspace_settings_open = false;
  std::optional<std::size_t> pending_workspace_action;
  // The inline rename under way (agent_rename.h).
  std::optional<RenameEdit> rename_edit;
  // The workspace, room and task board windows' texts and request slots.
  WorkspaceForms forms;
  std::string readiness_line;
  std::optional<HostReadiness> readiness_seen;  // what readiness_line was written from
  std::optional<ReadinessInputs> readiness_inputs_seen;  // what readiness_seen was made from
  // Where the controls a window test clicks were drawn this frame, and what the agent
  // trace last wrote of them (terminal_sessions.h).
  std::map<std::string, std::array<float, 4>> control_rects, traced_control_rects;
  // The trace's pass each of them was last noted in: one noted in none since the last pass
  // was not drawn (ui::forget_undrawn_controls).
  ui::ControlPasses control_passes;
  // Those of them drawn disabled, with the line that said why, and what the trace last
  // wrote of that.
  ui::DisabledControls disabled_controls, traced_disabled_controls;
  // What the trace last wrote of the page, the status line and the located CLIs.
  std::string traced_page, traced_status, traced_located, traced_field;
  std::uint64_t frames_drawn = 0, frames_run = 0;  // what the trace counted (frame_done)
  std::uint64_t serves_run = 0;                    // and served_between_frames
  std::string traced_links;  // the campus routes the trace wrote last
  std::uint64_t traced_fonts = 0;  // the font atlas generation the trace wrote last
  std::map<std::string, std::string> traced_editor_texts;  // the collaboration editors' texts

  // The window's dictation state; its service starts the first time a control or a
  // viewer's connection asks.
  std::unique_ptr<dictation::DictationUi> dictation_ui;
  std::shared_ptr<dictation::SharedDictationService> dictation_service;

  // Flags.
  bool saving_enabled = false;
  // The provider CLI an installer runs for (its ProviderCli index), or kNoInstallation;
  // and when that installer started, on the frame clock.
  int install_state = kNoInstallation;
  static constexpr int kNoInstallation = 5;
  std::optional<Instant> installer_started_at;

  // The offline demo's script ("--demo-smoke"; app/demo_host.h).
  std::shared_ptr<DemoHost> demo;

  // The self-check run.
  std::optional<Instant> smoke_started;
  std::optional<Instant> demo_settled_at;
  bool screenshot_requested = false;
  std::string screenshot_file;  // chosen at construction by the run's flags

 private:
  friend std::unique_ptr<App> build_app(AppContext context);
  // Per-frame working state: the input, the commands being collected and the earliest
  // repaint asked for.
  struct Frame {
    ui::FrameInput& input;
    ui::FrameOutput output;
    Instant now;
    bool close_requested = false;
    bool stop_requested = false;  // a stop signal: nobody is there to ask
    // The top bar's window action: 0 maximise, 1 restore, 2 minimise, 4 close, 5 none.
    int window_action = 5;
    float header_right_limit = 0;  // where the top bar's right-hand controls begin
    ImRect central_area = ImRect();  // between the side panel, the top bar and the status bar
    float inspectors_width = 0;  // what the inspectors took of it as the pages were laid out

    // Several requests in one frame keep the earliest.
    void repaint_after(std::chrono::milliseconds ms) {
      if (!output.repaint_after || ms < *output.repaint_after) output.repaint_after = ms;
    }
  };
  void resize_zones_step(Frame& f);
  void provider_discovery_step(Frame& f);
  void close_request_step(Frame& f);
  void exit_dialog_step(Frame& f);
  void exit_path_step(Frame& f);
  void readiness_step(Frame& f);
  // Escape closes the one thing in front: an open menu or list, else the dialog, chooser
  // or room editor drawn in front, else the campus's add-agent wheel. It reads the frame's
  // key events, so a tap whose press and release arrive together is not lost.
  void escape_step(Frame& f);
  void self_check_step(Frame& f);
  void dictation_targets_step();
  void draw_panels(Frame& f);
  // What the panels along the right of the central area take of its width: the local
  // inspectors, or the open remote view's side panel.
  float right_panels_width(const ImRect& central_area) const;
  void draw_top_bar(Frame& f, const ImVec2& min, const ImVec2& max);
  void draw_status_bar(const ImVec2& min, const ImVec2& max);
  void draw_side_panel(const ImVec2& min, const ImVec2& max);
  void draw_central_area(Frame& f, const ImVec2& min, const ImVec2& max);
  // Returns the header's height: its row, and the row of a page's chips when they do not
  // fit beside the tabs.
  float draw_workspace_header(Frame& f, const ImVec2& min, const ImVec2& max);
  void draw_create_workspace_dialog();
  void reset_arrangement();
  HostReadiness host_readiness() const;
  ReadinessInputs readiness_inputs() const;
  SmokeChecks evaluate_smoke_checks() const;
  void line_out(std::string_view text) const;
  void line_err(std::string_view text) const;
  // Marks the status line as the report of a failed write (write_report).
  void mark_write_report();

  App() = default;

  bool smoke_finished_ = false;  // the run printed its outcome
  bool close_pending_ = false;   // the title bar's Close, judged in the next frame
  bool stop_signalled_ = false;  // the exit under way was asked for by a stop signal
};

// Builds the application in its fixed order of steps. Needs a current Dear ImGui context
// (the theme is installed on it).
std::unique_ptr<App> build_app(AppContext context);

}  // namespace kestrane::app
