#include "app/window_run.h"

#include "app/product_login_host.h"
#include "app/discovery_host.h"
#include "app/host_administration.h"
#include "app/remote_host.h"
#include "app/terminal_sessions.h"
#include "app/updates_host.h"

#include <chrono>
#include <cstdio>

#include "imgui.h"
#include "platform/dirs.h"
#include "platform/pipe_io.h"
#include "platform/process_end.h"
#include "platform/stop_signals.h"
#include "providers/provider_process.h"
#include "store/profile.h"
#include "store/settings_file.h"
#include "terminal/session.h"
#include "ui/fonts.h"
#include "ui/logos.h"

namespace kestrane::app {

StoreSettingsFile::StoreSettingsFile(std::expected<std::filesystem::path, std::string> path,
                                     std::string default_directory)
    : path_(std::move(path)), default_directory_(std::move(default_directory)) {}

std::expected<SettingsFile::Loaded, std::string> StoreSettingsFile::load() {
  if (!path_) return std::unexpected(path_.error());
  auto loaded = store::load_settings_file(*path_, default_directory_);
  if (!loaded) return std::unexpected(loaded.error());
  return Loaded{std::move(loaded->settings), loaded->changed};
}

std::expected<void, std::string> StoreSettingsFile::save(const store::Settings& settings) {
  if (!path_) return std::unexpected(path_.error());
  return store::save_settings_file(*path_, settings);
}

std::expected<std::filesystem::path, std::string> StoreSettingsFile::path() const {
  return path_;
}

void write_whole_line(std::FILE* stream, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  // What the stream buffered goes first; then the line is one write.
  std::fflush(stream);
  (void)platform::write_all(::fileno(stream), text);
}

AppContext process_app_context(std::vector<std::string> args) {
  AppContext context;
  context.args = std::move(args);
  context.env = platform::process_env_lookup();
  context.candidate_active = store::profile::active() != nullptr;
  context.default_workspace_directory =
      store::path_display_text(store::candidate_scratch_dir());
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  context.current_directory = ec ? std::string() : store::path_display_text(cwd);
  context.settings_file = std::make_shared<StoreSettingsFile>(
      store::settings_path(), context.default_workspace_directory);
  context.out_line = [](std::string_view line) { write_whole_line(stdout, line); };
  context.err_line = [](std::string_view line) { write_whole_line(stderr, line); };
  context.launch_terminal_session = local_terminal_launcher(ui::wake_window);
  // Agents' frames wake the window too, so it sleeps while they are quiet.
  providers::set_provider_frame_wakeup(ui::wake_window);
  context.product_login = process_product_login_setup;
  context.discovery = process_discovery_setup;
  context.remote_network = process_remote_network_options;
  context.updates = process_update_services;
  return context;
}

std::string first_frame_texts(const App& app) {
  const store::Settings& s = app.settings;
  std::string texts;
  auto add = [&texts](std::string_view text) {
    texts.append(text);
    texts.push_back('\n');
  };
  for (const store::Workspace& w : s.workspaces) {
    add(w.name);
    add(w.directory);
    for (const std::string& room : w.groups) add(room);
    for (const store::Link& link : w.collaboration.links) add(link.label);
  }
  for (const store::ConversationProfile& agent : s.conversations) add(agent.name);
  for (const store::LaunchProfile& terminal : s.profiles) add(terminal.name);
  for (const store::ProviderAccount& account : s.accounts) add(account.name);
  for (const store::ProviderSessionRecord& session : s.session_history) add(session.label);
  for (const store::Task& task : s.tasks) add(task.title);
  add(app.status);
  return texts;
}

std::expected<void, std::string> run_app_window(const ui::WindowOptions& options,
                                                AppContext context) {
  // SIGTERM and SIGINT become the window's stop request from here until the application
  // is gone, so a stop arriving while it starts or closes is not a kill either.
  auto stop_signals = platform::StopSignals::install([](int) { ui::request_window_stop(); });
  if (!stop_signals && context.err_line)
    context.err_line("Stop signals end the program at once: " + stop_signals.error());
  // A full atlas still being built as the window closes is left to its worker, which must
  // not meet the static destructors: the process then ends without them.
  platform::count_at_exit(&ui::full_atlas_workers);
  std::unique_ptr<App> app;
  ui::WindowCallbacks callbacks;
  callbacks.setup = [&] {
    ui::set_texture_uploader(ui::upload_texture_gl);
    context.now = std::chrono::steady_clock::now();
    const auto err_line = context.err_line;
    app = build_app(std::move(context));
    // The first fonts hold what the first frame shows of the settings, which are loaded by
    // now; the other symbols the faces cover come from a worker, whose end wakes the window.
    ui::load_fonts(*ImGui::GetIO().Fonts, 1.0f, first_frame_texts(*app));
    if (auto started = ui::start_full_atlas(ui::wake_window); !started && err_line)
      err_line("Could not start the font worker (" + started.error() +
               "): symbols beyond the first fonts show as the replacement character");
  };
  callbacks.consume = [&](ui::FrameInput& frame) { app->consume(frame); };
  callbacks.frame = [&](ui::FrameInput& frame) { return app->update(frame); };
  callbacks.serve = [&] {
    if (!app) return true;
    const bool frame = serve_host_requests_between_frames(*app);
    if (!frame) app->served_between_frames();
    return frame;
  };
  callbacks.screenshot_done = [&](const std::string& path, const std::string& error) {
    app->screenshot_done(path, error);
  };
  callbacks.frame_done = [&](bool drawn) {
    if (app) app->frame_done(drawn);
  };
  auto ran = ui::run_window(options, callbacks);
  // The window has closed: what still runs cuts its waits short, so that the close returns
  // at once whatever a gateway or a token refresh does.
  platform::set_process_ending(true);
  // The remote runtimes end first, each sending the close it owes the gateway for a session
  // still open (with a brief bound for the answer): a close is signed with the sign-in's
  // token, and the App drops its sign-in runtime before the network, which makes every
  // account context handed out stale, so a close sent then is refused before it is sent.
  if (app) app->remote_network.reset();
  app.reset();  // dropped while the context it drew with still exists is not needed
  // The terminals' reapers are still ending what the desks ran; the process may end at
  // once after this (platform::end_process_if_work_under_way), which would cut them short.
  (void)terminal::finish_released_sessions(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ui::reset_fonts();
  return ran;
}

}  // namespace kestrane::app
