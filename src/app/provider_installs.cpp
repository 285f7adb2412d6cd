#include "app/provider_installs.h"

#include <system_error>

#include "app/accounts_host.h"
#include "app/agent_launch.h"
#include "app/app.h"
#include "platform/thread.h"
#include "store/profile_paths.h"
#include "terminal/session.h"

namespace kestrane::app {

namespace {

using providers::ProviderCli;

std::string name_of(ProviderCli cli) { return std::string(providers::display_name(cli)); }

std::optional<ProviderCli> install_target(int state) {
  if (state < 0 || state >= static_cast<int>(providers::kProviderClis.size())) return std::nullopt;
  return providers::kProviderClis[static_cast<std::size_t>(state)];
}

ProviderInstalls& installs(App& app) { return app.accounts->installs; }

// The plan's working folder, checked (and made) inside the profile.
std::expected<void, std::string> prepare_working_folder(const providers::ProviderProfile& profile,
                                                        const std::filesystem::path& folder) {
  if (profile.candidate) return store::candidate_home_dir(profile.candidate, folder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("Cannot prepare the installation folder: " + ec.message());
  return {};
}

// Starts the installer terminal for the plan; an error text otherwise.
std::optional<std::string> launch_installer(App& app, ProviderCli cli, const providers::InstallPlan& plan) {
  if (!app.context.launch_terminal_session) return std::string(launch_text::kNoTerminals);
  if (auto ready = prepare_working_folder(app_provider_profile(app), plan.working_dir); !ready) return ready.error();
  TerminalLaunchRequest request{plan.command.executable, plan.command.args, plan.working_dir.string(), {}};
  TerminalStartResult started = app.context.launch_terminal_session(request);
  if (!started) return started.error();
  if (!*started) return std::string("Terminal start gave no session");
  ProviderInstalls& state = installs(app);
  // The earlier installer's terminal is released, which stops it if it still runs.
  if (state.installer && state.installer->terminal() && !state.installer->exited())
    (void)terminal::stop_terminal_session(*state.installer->terminal());
  state.installer = std::move(*started);
  app.install_state = static_cast<int>(cli);
  app.installer_started_at = app.frame_now;
  state.status = installing_text(cli);
  return std::nullopt;
}

}  // namespace

std::string installing_text(ProviderCli cli) {
  return "Installing " + name_of(cli) +
         "\xE2\x80\xA6 downloaded installer code runs with your OS user permissions. Review the live output below.";
}

void start_provider_install(App& app, ProviderCli cli) {
  ProviderInstalls& state = installs(app);
  if (app.install_state != App::kNoInstallation || state.download || state.review) return;
  const providers::ProviderProfile profile = app_provider_profile(app);
  auto plan = providers::plan_provider_install(cli, profile, app.context.installer_addresses);
  if (!plan) {
    state.status = plan.error();
    return;
  }
  if (!plan->download) {
    if (auto refused = launch_installer(app, cli, *plan)) state.status = *refused;
    return;
  }
  // The vendor's script is fetched first; nothing runs before the user saw its digest.
  auto result = platform::Channel<std::expected<providers::FetchedInstaller, std::string>>::create(1);
  const providers::InstallPlan fetched_plan = *plan;
  auto thread = platform::start_named_thread("installer-fetch", [fetched_plan, profile, result] {
    result->send(providers::download_vendor_installer(fetched_plan, profile));
    result->close();
  });
  if (!thread) {
    state.status = thread.error();
    return;
  }
  thread->detach();
  state.download = ProviderInstalls::Download{cli, std::move(*plan), std::move(result)};
  state.status = "Downloading the " + name_of(cli) + " installer\xE2\x80\xA6";
}

void run_reviewed_installer(App& app) {
  ProviderInstalls& state = installs(app);
  if (!state.review || app.install_state != App::kNoInstallation) return;
  ProviderInstalls::Review review = std::move(*state.review);
  state.review.reset();
  // The file that runs is the file that was shown.
  if (auto same = providers::check_fetched_installer(review.fetched); !same) {
    state.status = same.error();
    return;
  }
  if (auto refused = launch_installer(app, review.provider, review.plan)) state.status = *refused;
}

void discard_reviewed_installer(App& app) {
  ProviderInstalls& state = installs(app);
  if (!state.review) return;
  std::error_code ec;
  std::filesystem::remove(state.review->fetched.file, ec);
  state.review.reset();
  state.status.clear();
}

void cancel_provider_install(App& app) {
  ProviderInstalls& state = installs(app);
  if (!state.installer || state.installer->exited()) return;
  state.status = "Cancelling installation\xE2\x80\xA6";
  terminal::TerminalSession* session = state.installer->terminal();
  if (!session) {
    state.status = "This installer cannot be stopped from here";
    return;
  }
  if (auto stopped = terminal::stop_terminal_session(*session); !stopped) state.status = stopped.error();
}

void fill_install_model(App& app, inspector::AccountsPageModel& model) {
  ProviderInstalls& state = installs(app);
  model.installing = app.install_state != App::kNoInstallation;
  model.downloading = state.download.has_value();
  if (state.review)
    model.review = inspector::VendorInstallerReview{state.review->provider, state.review->fetched.command_line,
                                                    state.review->fetched.sha256};
  model.install_status = state.status;
  model.install_started_at = app.installer_started_at;
  model.installer_present = state.installer != nullptr;
  model.installer_running = state.installer && !state.installer->exited();
  if (state.installer && state.installer->terminal())
    model.installer_output = terminal::terminal_screen_contents(*state.installer->terminal());
}

std::optional<std::chrono::milliseconds> provider_install_step(App& app) {
  if (!app.accounts) return std::nullopt;
  using namespace std::chrono_literals;
  ProviderInstalls& state = installs(app);
  std::optional<std::chrono::milliseconds> repaint;
  if (state.download) {
    if (auto fetched = state.download->result->try_recv()) {
      if (*fetched)
        state.review = ProviderInstalls::Review{state.download->provider, std::move(state.download->plan),
                                                std::move(**fetched)};
      else
        state.status = fetched->error();
      if (*fetched) state.status.clear();
      state.download.reset();
    } else if (state.download->result->is_closed()) {
      state.status = "The installer download stopped without a result";
      state.download.reset();
    } else {
      repaint = 100ms;
    }
  }
  if (!state.installer) return repaint;
  if (!state.installer->poll_exited()) {
    if (app.installer_started_at && app.frame_now - *app.installer_started_at >= kInstallerLimit) {
      std::optional<std::string> failure;
      if (terminal::TerminalSession* session = state.installer->terminal()) {
        if (auto stopped = terminal::stop_terminal_session(*session); !stopped) failure = stopped.error();
      } else {
        failure = "This installer cannot be stopped from here";
      }
      const std::optional<ProviderCli> target = install_target(app.install_state);
      app.install_state = App::kNoInstallation;
      app.installer_started_at.reset();
      if (!failure)
        state.status = target ? name_of(*target) + " installation timed out after 10 minutes and was stopped. Check "
                                                   "the installer output below, then retry."
                              : "Installer timed out and was stopped.";
      else
        state.status = target ? name_of(*target) + " installation timed out, but could not be stopped: " + *failure
                              : "Installer timed out, but could not be stopped: " + *failure;
      return repaint;
    }
    return 100ms;
  }
  const std::optional<ProviderCli> target = install_target(app.install_state);
  app.install_state = App::kNoInstallation;
  if (target) {
    app.installer_started_at.reset();
    state.status = name_of(*target) + " installation finished: " + state.installer->exit_text().value_or("exited") +
                   ". Review output below.";
    app.start_provider_discovery();
  }
  return repaint;
}

}  // namespace kestrane::app
