#include "app/discovery_host.h"

#include <imgui.h>

#include <limits>

#include "app/accounts_host.h"
#include "app/app.h"
#include "app/remote_host.h"
#include "app/terminal_sessions.h"
#include "discovery/view/devices_view.h"
#include "json/text_writer.h"
#include "platform/dirs.h"
#include "platform/random.h"
#include "providers/keys.h"
#include "providers/provider_profile.h"
#include "store/profile.h"
#include "store/settings_file.h"
#include "text/utf8.h"
#include "ui/fonts.h"
#include "ui/window_host.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;
constexpr auto kRepaintDiscovery = 250ms;
constexpr auto kRepaintDiscoveryView = 50ms;
constexpr std::string_view kAdministration = "Allow workspace administration from my signed-in devices";

std::optional<std::uint64_t> system_wall_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// A variable that is not valid UTF-8: as an address the empty text, as the flag anything
// but "1".
std::optional<std::string> unicode_or(std::optional<std::string> value, std::string_view instead) {
  if (value && !text::valid_utf8(*value)) return std::string(instead);
  return value;
}

// The view's hooks for the trace: where its controls are and its lines (none without it).
discovery::ViewHooks trace_hooks(App& app, std::vector<std::string>& lines) {
  discovery::ViewHooks hooks;
  if (!agent_trace_enabled(app)) return hooks;
  hooks.control = [&app](std::string_view name) { note_control(app, name); };
  hooks.lines = &lines;
  return hooks;
}

}  // namespace

discovery::DiscoverySetup process_discovery_setup() {
  discovery::DiscoverySetup s;
  const platform::EnvLookup env = platform::process_env_lookup();
  s.environment.service_url = unicode_or(env("CORVANE_DISCOVERY_URL"), "");
  s.environment.scopes_ready = unicode_or(env("CORVANE_DISCOVERY_SCOPES_READY"), "\xff");
  s.environment.computer_name = env("CORVANE_COMPUTER_NAME");
  s.client.wall_seconds = system_wall_seconds;
  s.client.random = [](std::span<std::byte> out) { return platform::random_bytes(out).has_value(); };
  const store::CandidateProfile* candidate = store::profile::active();
  const std::string name_space =
      discovery::device_identity_namespace(candidate ? std::optional<std::string_view>(candidate->id) : std::nullopt);
  s.identity_store = discovery::native_device_identity_opener(
      []() -> std::optional<signin::NativeVault> {
        const providers::ProviderProfile profile = providers::current_provider_profile();
        auto place = providers::profile_vault_place(profile);
        auto vault = providers::profile_secret_vault(profile);
        if (!place || !vault) return std::nullopt;
        return signin::NativeVault{std::move(vault), place->folder};
      },
      name_space);
  s.wall_seconds = system_wall_seconds;
  return s;
}

std::optional<discovery::DiscoveryConfiguration> choose_discovery_configuration(App& app,
                                                                                signin::ProductLoginSetup& login) {
  if (!app.discovery_allowed || !app.context.discovery) return std::nullopt;
  discovery::DiscoverySetup setup = app.context.discovery();
  app.discovery_wall_seconds = setup.wall_seconds;
  app.discovery_start_worker = setup.start_worker;
  const std::string built_in =
      login.configuration ? discovery::origin_of(login.configuration->issuer).value_or("") : std::string();
  const std::optional<std::string> address = discovery::chosen_service_address(setup.environment, built_in);
  if (!address) return std::nullopt;
  // The sign-in's own service is trusted as the sign-in trusts it; any other address only
  // through the system's roots.
  setup.client.ca_file = setup.environment.service_url ? std::nullopt : login.account_service_ca;
  auto configuration = discovery::build_discovery_configuration(
      *address, discovery::computer_name_from(setup.environment.computer_name), std::move(setup.client),
      std::move(setup.identity_store));
  if (configuration && login.configuration)
    login.configuration = signin::with_issuer(signin::product_login_session_scopes(), login.configuration->issuer);
  return configuration;
}

void start_app_discovery(App& app, std::optional<discovery::DiscoveryConfiguration> configuration) {
  discovery::DiscoveryStart start;
  start.configuration = std::move(configuration);
  start.journal_path = app.discovery_journal.value_or(std::filesystem::path());
  start.wall_seconds = app.discovery_wall_seconds ? app.discovery_wall_seconds : system_wall_seconds;
  start.wakeup = ui::wake_window;
  start.start_worker = app.discovery_start_worker;
  app.discovery = discovery::start_discovery(std::move(start));
}

std::optional<std::chrono::milliseconds> discovery_step(App& app) {
  if (!app.discovery) return std::nullopt;
  discovery::DiscoveryState& s = *app.discovery;
  discovery::sync_discovery_with_sign_in(s, app.account_context);
  // Names go out trimmed and cut to what can be published, so that one long or padded
  // name does not take discovery down for every workspace.
  app.discovery_workspaces.clear();
  for (const auto& w : app.settings.workspaces)
    app.discovery_workspaces.push_back(discovery::LocalWorkspace{discovery::publishable_name_view(w.name), w.id});
  discovery::publish_local_workspaces(s, app.discovery_workspaces);
  discovery::poll_discovery(s);
  if (s.busy) return kRepaintDiscovery;
  // The periodic pass is due at the refresh deadline; the window wakes for it.
  if (s.account && s.availability_enabled && s.refresh_deadline && s.wall_seconds) {
    const std::uint64_t now = s.wall_seconds().value_or(0);
    const std::uint64_t left = *s.refresh_deadline > now ? *s.refresh_deadline - now : 0;
    return std::chrono::milliseconds(std::min<std::uint64_t>(left, 24 * 3600) * 1000);
  }
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> show_discovery_section(App& app) {
  std::optional<std::chrono::milliseconds> repaint;
  const bool trace = agent_trace_enabled(app);
  std::vector<std::string> lines;
  const discovery::ViewHooks hooks = trace_hooks(app, lines);
  if (app.discovery) {
    discovery::DiscoveryState& s = *app.discovery;
    ImGui::PushID("workspace-discovery");
    const auto now = s.wall_seconds ? s.wall_seconds() : std::nullopt;
    discovery::DevicesViewResult result = discovery::show_discovered_workspaces(s, now, hooks);
    ImGui::PopID();
    if (result.action) {
      discovery::sync_discovery_with_sign_in(s, app.account_context);
      discovery::apply_discovery_action(s, *result.action);
    }
    if (result.repaint_soon) repaint = kRepaintDiscoveryView;
    // With a remote network configured, every other computer's workspace can be opened
    // from here as from the side panel's rows.
    if (app.remote_network) {
      ImGui::PushID("view-remote-workspace");
      const auto chosen = discovery::show_view_remote_workspace_card(s, app.remote_network->host_running(), hooks);
      ImGui::PopID();
      if (chosen) open_remote_workspace_view(app, *chosen);
    }
    if (trace) trace_text(app, "discovery-view", app.traced_discovery_view, trace_joined(lines));
  }
  // Whether the other computers may administer this one's workspaces: saved off the frame
  // at once; a refused or failed write takes the tick back and says why.
  bool allowed = app.settings.remote_administration;
  {
    ui::ScopedFont font(ui::FontFamily::Proportional, 14.0f);
    if (ImGui::Checkbox(kAdministration.data(), &allowed)) {
      const bool before = app.settings.remote_administration;
      if (!app.saving_enabled || !app.context.settings_file) {
        app.status = std::string(kStorageUnavailable);
      } else if (saves_off_frame(app)) {
        // "false" is one byte longer than "true"; a document at its limit keeps the tick.
        const std::size_t grows = before && !allowed ? 1 : 0;
        if (deferred_settings_bytes(app) + grows > store::kMaxSettingsBytes) {
          app.report_refusal("Could not save workspace: " + std::string(store::kSettingsTooLarge));
        } else {
          app.settings.remote_administration = allowed;
          defer_settings_save(app, DeferredSettingsChange{
                                       [before](store::Settings& s) { s.remote_administration = before; },
                                       [&app](const SettingsSaveOutcome& outcome) {
                                         if (!outcome) app.report_refusal("Could not save workspace: " + outcome.error().text);
                                       },
                                       grows});
        }
      } else {
        app.settings.remote_administration = allowed;
        if (auto saved = app.context.settings_file->save(app.settings); !saved) {
          app.settings.remote_administration = before;
          app.report_refusal("Could not save workspace: " + saved.error());
        }
      }
    }
  }
  if (trace) note_control(app, "discovery-administration");
  return repaint;
}

void open_remote_workspace_view(App& app, const std::optional<discovery::RemoteChoice>& choice) {
  if (!app.remote_network) return;
  if (choice && choice->row_key != app.remote_views->frame_view.workspace_key) {
    app.remote_network->open_viewer(choice->row_key, choice->display_name);
    take_remote_frame_view(app);
  }
  // The view takes the central area in place of the settings pages, and no local agent or
  // terminal stays selected under it.
  app.remote_view_shown = true;
  app.show_application_settings = app.show_application_connections = false;
  app.terminal_keyboard_captured = false;
  app.selected_terminal.reset();
  app.selected_agent.reset();
}

void show_remote_workspace_entries(App& app) {
  if (!app.discovery) return;
  std::vector<std::string> lines;
  const discovery::ViewHooks hooks = trace_hooks(app, lines);
  // A row opens a view while this computer's host runtime runs; the view's lines follow.
  const bool viewing = app.remote_network && app.remote_network->host_running();
  const std::string open_key = app.remote_views->frame_view.workspace_key;
  auto result = discovery::show_remote_workspace_list(*app.discovery, viewing, open_key, hooks);
  if (result.open && app.remote_network) open_remote_workspace_view(app, *result.open);
  // A click on the open one shows it again.
  else if (result.chosen && app.remote_network)
    open_remote_workspace_view(app, std::nullopt);
  if (hooks.lines) trace_text(app, "discovery-side-panel", app.traced_discovery_list, trace_joined(lines));
  show_remote_view(app);
}

void fill_discovery_readiness(const App& app, HostReadiness& r) {
  if (!app.discovery) return;
  const discovery::DiscoveryState& s = *app.discovery;
  r.discovery = std::string(discovery::phase_name(s.phase));
  r.discovery_error = s.issue ? "Some(" + std::string(discovery::issue_name(*s.issue)) + ")" : "None";
}

}  // namespace kestrane::app
