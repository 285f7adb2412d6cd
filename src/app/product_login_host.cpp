#include "app/product_login_host.h"

#include <imgui.h>

#include "app/app.h"
#include "app/terminal_sessions.h"
#include "json/text_writer.h"
#include "platform/url_opener.h"
#include "providers/keys.h"
#include "providers/provider_profile.h"
#include "signin/view/account_panel.h"
#include "store/profile.h"
#include "ui/fonts.h"
#include "ui/window_host.h"

namespace kestrane::app {
namespace {

constexpr std::string_view kSignedInEntry = "Your Corvane account";
constexpr std::string_view kSignedOutEntry = "Sign in to Corvane";

}  // namespace

signin::ProductLoginSetup process_product_login_setup() {
  signin::ProductLoginSetup setup;
  signin::ProductAuthConfig config = signin::default_product_login_environment();
  signin::TokenClientOptions client;
  const store::CandidateProfile* candidate = store::profile::active();
  if (candidate) {
    // Only an isolated candidate profile may name another account service.
    setup.credential_namespace = "product-login.p." + candidate->id;
    if (auto dirs = store::profile_dirs()) {
      auto service = signin::read_account_service(dirs->config);
      if (!service) {
        setup.configuration_note = "The account service was not replaced: " + service.error();
        config.issuer.clear();  // invalid: nothing is guessed
      } else if (*service) {
        config = signin::with_issuer(std::move(config), (*service)->issuer);
        client.ca_file = (*service)->ca_file;
        setup.account_service_ca = (*service)->ca_file;
      }
    }
  }
  setup.configuration = std::move(config);
  setup.native_vault = []() -> std::optional<signin::NativeVault> {
    const providers::ProviderProfile profile = providers::current_provider_profile();
    auto place = providers::profile_vault_place(profile);
    auto vault = providers::profile_secret_vault(profile);
    if (!place || !vault) return std::nullopt;
    return signin::NativeVault{std::move(vault), place->folder};
  };
  setup.token_client = [client] { return signin::make_https_token_client(client); };
  setup.browser = [](const std::string& url) -> signin::BrowserOpened {
    if (auto opened = platform::open_url(url); !opened)
      return std::unexpected(std::string(platform::open_url_failure_text(opened.error())));
    return {};
  };
  setup.clock = signin::system_login_clock();
  setup.random = signin::system_random_source();
  setup.wakeup = ui::wake_window;
  return setup;
}

void build_product_login(App& app, signin::ProductLoginSetup setup) {
  if (setup.configuration_note && app.context.err_line) app.context.err_line(*setup.configuration_note);
  app.product_login = std::make_shared<signin::ProductLoginRuntime>(std::move(setup));
}

std::optional<std::chrono::milliseconds> product_login_step(App& app) {
  if (!app.product_login) return std::nullopt;
  signin::ProductLoginRuntime& r = *app.product_login;
  r.poll();
  // One once-per-run flag serves the frame's automatic check and the runtime's own.
  r.automatic_check();
  app.account_context = r.signed_in_account_context();
  if (r.operation || r.storage_preparing) return std::chrono::milliseconds(50);
  return std::nullopt;
}

std::string_view account_entry_label(const App& app) {
  return app.account_context ? kSignedInEntry : kSignedOutEntry;
}

void trace_account_entry(App& app) {
  if (agent_trace_enabled(app))
    trace_text(app, "signin-entry", app.traced_signin_entry, std::string(account_entry_label(app)));
}

void account_entry_clicked(App& app) {
  app.show_application_settings = true;
  app.reveal_product_account = true;
  app.show_application_connections = false;
  app.terminal_keyboard_captured = false;
  // A sign-in begins only from "Signed out": in any other phase (a session that needs the
  // user, or one kept without an account context) the start would be refused and its
  // notice would replace the one that says what happened; the page's panel offers the way on.
  if (!app.account_context && app.product_login && app.product_login->phase == signin::ProductLoginPhase::SignedOut)
    app.product_login->start_sign_in();
}

std::optional<std::chrono::milliseconds> show_product_account_section(App& app) {
  std::optional<std::chrono::milliseconds> repaint;
  const bool trace = agent_trace_enabled(app);
  std::vector<std::string> lines;
  if (app.reveal_product_account) {
    // The top-bar entry shows the section whatever the page's scroll and the header's state.
    app.reveal_product_account = false;
    ImGui::SetScrollHereY(0.0f);
    ImGui::SetNextItemOpen(true);
  }
  if (ImGui::CollapsingHeader("Vantorell product account", ImGuiTreeNodeFlags_DefaultOpen) && app.product_login) {
    signin::PanelHooks hooks;
    if (trace) {
      hooks.control = [&app](std::string_view name) { note_control(app, name); };
      hooks.lines = &lines;
    }
    ImGui::PushID("product-login");
    repaint = signin::show_product_login_panel(*app.product_login, hooks);
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 6));
  {
    ui::ScopedFont font(ui::FontFamily::Proportional, 12.0f);
    ImGui::TextWrapped("Your Vantorell account is separate from the provider accounts below.");
  }
  if (trace) {
    std::string joined;
    for (const auto& line : lines) joined += (joined.empty() ? "" : " | ") + line;
    trace_text(app, "signin-panel", app.traced_signin_panel, joined);
  }
  return repaint;
}

void fill_sign_in_readiness(const App& app, HostReadiness& r) {
  if (!app.product_login) return;
  const signin::ReadinessStates s = signin::readiness_states(*app.product_login);
  r.storage = s.storage;
  r.session = s.session;
  r.operation = s.operation;
  r.auth_error = s.auth_error;
}

}  // namespace kestrane::app
