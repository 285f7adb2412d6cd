// Workspace discovery in headless App frames: which environments configure it, that a
// self-check run writes no journal, the administration checkbox's saves and refusals, and
// a signed-in App (headless Chromium at the fake account service) that turns sharing on
// and shows the other computers' workspaces, with the readiness pairs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "app/app_fixture.h"
#include "app/discovery_host.h"
#include "app/remote_host.h"
#include "app/settings_saves.h"
#include "discovery/discovery_support.h"
#include "discovery/view/devices_view.h"
#include "platform/url_opener.h"
#include "signin/fake_service.h"
#include "signin/signin_support.h"
#include "support/command_output.h"
#include "support/temp_dir.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::TempDir;
using signin::testing::FakeAccountService;

struct DiscoveryApp {
  TempDir dir{"discovery-app"};
  FakeAccountService fake{dir.path()};
  Harness h;
  std::shared_ptr<signin::testing::TurnableVault> vault = std::make_shared<signin::testing::TurnableVault>();
  std::filesystem::path owner = dir / "credentials";
  discovery::DiscoveryEnvironment environment;
  std::vector<std::string> args{"kestrane"};
  std::string key_namespace = "workspace-discovery-device-v1.app-test";
  std::optional<remote::RemoteNetworkOptions> remote;

  DiscoveryApp() {
    std::filesystem::create_directories(owner);
    std::filesystem::permissions(owner, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "profiles");
    const std::string spki = kestrane::testing::command_output(
        "openssl pkey -in '" + fake.key_file().string() + "' -pubout -outform der | openssl dgst -sha256 -binary | base64");
    ::setenv("SIGNIN_BROWSER_SPKI", spki.c_str(), 1);
    ::setenv("SIGNIN_BROWSER_PROFILE", (dir / "profiles").c_str(), 1);
    ::setenv("SIGNIN_BROWSER_LOG", (dir / "browser.log").c_str(), 1);
  }
  // A browser still loading its last page would write into the folder after it went.
  ~DiscoveryApp() { signin::testing::wait_for_browsers(dir / "browser.log"); }

  signin::ProductLoginSetup login() const {
    signin::ProductLoginSetup s;
    s.configuration = signin::with_issuer(signin::default_product_login_environment(), fake.issuer());
    s.credential_namespace = "product-login.discovery-app";
    auto v = vault;
    auto folder = owner;
    s.native_vault = [v, folder] { return std::optional<signin::NativeVault>(signin::NativeVault{v, folder}); };
    signin::TokenClientOptions client;
    client.ca_file = fake.ca_file();
    s.token_client = [client] { return signin::make_https_token_client(client); };
    s.account_service_ca = fake.ca_file();
    s.browser = [](const std::string& url) {
      platform::OpenUrlOptions options;
      options.opener = std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/signin/headless-browser.sh";
      if (!platform::open_url(url, options)) return signin::BrowserOpened(std::unexpected(std::string("not opened")));
      return signin::BrowserOpened();
    };
    s.clock = signin::system_login_clock();
    s.random = signin::system_random_source();
    return s;
  }
  discovery::DiscoverySetup discovery() const {
    discovery::DiscoverySetup s;
    s.environment = environment;
    s.client.random = [](std::span<std::byte> out) { return platform::random_bytes(out).has_value(); };
    s.client.wall_seconds = [] {
      return std::optional<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    };
    s.wall_seconds = s.client.wall_seconds;
    auto v = vault;
    auto folder = owner;
    s.identity_store = discovery::native_device_identity_opener(
        [v, folder] { return std::optional<signin::NativeVault>(signin::NativeVault{v, folder}); }, key_namespace);
    return s;
  }
  void start() {
    h.app.reset();
    h.height = 2400;  // the whole settings page in view
    AppContext context = test_context(args, h.file, h.lines, h.now);
    context.env = layout_trace_env;
    context.product_login = [this] { return login(); };
    context.discovery = [this] { return discovery(); };
    if (remote) context.remote_network = [this] { return *remote; };
    h.lines->err.clear();
    h.app = build_app(std::move(context));
    h.app->show_application_settings = true;
  }
  std::string traced(const std::string& key) const {
    std::string last;
    const std::string prefix = "agent-trace text " + key + " ";
    for (const auto& line : h.lines->err)
      if (line.rfind(prefix, 0) == 0) last = line.substr(prefix.size());
    return last;
  }
  std::string view() const { return traced("discovery-view"); }
  bool until(const std::function<bool()>& done, std::chrono::milliseconds bound = 60s) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < give_up) {
      h.frame_at(h.now - h.start + 16ms);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool until_view(const std::string& text) {
    if (until([&] { return view().find(text) != std::string::npos; })) return true;
    ADD_FAILURE() << "the view never said \"" << text << "\"; it says " << view();
    return false;
  }
  std::string readiness() const {
    std::string last;
    for (const auto& line : h.lines->err)
      if (line.rfind("Workspace host readiness: ", 0) == 0) last = line;
    return last;
  }
};

TEST(DiscoveryApp, TheEnvironmentDecidesWhetherDiscoveryIsConfigured) {
  DiscoveryApp t;
  struct Case {
    const char* what;
    std::optional<std::string> url, ready, name;
    bool configured;
  } cases[] = {
      {"nothing set: the sign-in's service", {}, {}, {}, true},
      {"the flag alone", {}, "1", {}, true},
      {"the flag with a space", {}, "1 ", {}, false},
      {"an address without the flag", "https://127.0.0.1:1", {}, {}, false},
      {"an address with the flag", "https://127.0.0.1:1", "1", {}, true},
      {"a name of 160 bytes", {}, {}, std::string(160, 'n'), true},
      {"a name of 161 bytes", {}, {}, std::string(161, 'n'), false},
      {"an empty name", {}, {}, std::string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.environment = {c.url, c.ready, c.name};
    t.start();
    t.h.frame();
    ASSERT_TRUE(t.h.app->discovery);
    EXPECT_EQ(t.h.app->discovery->running, c.configured);
    if (!c.configured) {
      EXPECT_NE(t.view().find("Workspace discovery is not configured"), std::string::npos) << t.view();
      EXPECT_NE(t.readiness().find("discovery=NotConfigured discovery_error=Some(ConfigurationRequired)"),
                std::string::npos);
    } else {
      EXPECT_NE(t.readiness().find("discovery=SignedOut discovery_error=Some(SignInRequired)"), std::string::npos)
          << t.readiness();
    }
  }
  // The sign-in asks for the workspace scopes exactly when discovery is configured.
  t.environment = {};
  t.start();
  EXPECT_EQ(t.h.app->product_login->configuration->scopes, signin::product_login_session_scopes().scopes);
  t.environment = {std::string("https://127.0.0.1:1"), std::nullopt, std::nullopt};
  t.start();
  EXPECT_EQ(t.h.app->product_login->configuration->scopes, signin::default_product_login_environment().scopes);
}

TEST(DiscoveryApp, ASelfCheckRunWritesNoJournal) {
  DiscoveryApp t;
  t.args = {"kestrane", "--smoke-check"};
  t.start();
  for (int i = 0; i < 10; ++i) t.h.frame();
  EXPECT_FALSE(t.h.app->discovery->running);
  EXPECT_FALSE(std::filesystem::exists(t.h.file->where.parent_path() / "workspace-discovery.json"));
}

TEST(DiscoveryApp, TheAdministrationCheckboxIsSavedAndARefusedSaveTakesItBack) {
  DiscoveryApp t;
  t.start();
  // The page's layout settles once the sign-in's storage is ready.
  ASSERT_TRUE(t.until([&] {
    const auto& r = *t.h.app->product_login;
    return !r.storage_preparing && !r.operation && r.automatic_check_done;
  }));
  t.h.frame();
  auto rect = [&]() -> std::optional<ImVec2> {
    const auto found = t.h.app->control_rects.find("discovery-administration");
    if (found == t.h.app->control_rects.end()) return std::nullopt;
    const auto& r = found->second;
    return ImVec2(r[0] + 8, r[1] + r[3] / 2);  // the box, at the label's start
  };
  auto click = [&] {
    const auto at = rect();
    ASSERT_TRUE(at);
    t.h.frame({ui::MouseMoveEvent{at->x, at->y}});
    t.h.frame({ui::MouseButtonEvent{0, true, at->x, at->y}});
    t.h.frame({ui::MouseButtonEvent{0, false, at->x, at->y}});
    t.h.frame();
  };
  // The save is written off the frame; later frames settle it.
  auto written = [&] {
    return t.until([&] { return t.h.app->settings_saves.batch.empty() && t.h.app->settings_saves.writing.empty(); });
  };
  click();
  EXPECT_TRUE(t.h.app->settings.remote_administration);
  ASSERT_TRUE(written());
  ASSERT_FALSE(t.h.file->saved.empty());
  EXPECT_TRUE(t.h.file->saved.back().remote_administration);
  t.h.file->save_error = "Permission denied (os error 13)";
  click();
  ASSERT_TRUE(written());
  EXPECT_TRUE(t.h.app->settings.remote_administration);  // taken back
  EXPECT_EQ(t.h.app->status, "Could not save workspace: Permission denied (os error 13)");
  // The line's cause was the write: a later save that succeeds takes it out, and holds no
  // untick. A refusal for size stays (a document at its limit keeps the tick, "false"
  // being one byte longer), though its words are those of a write's report.
  t.h.file->save_error.reset();
  t.h.app->save_settings_reporting();
  EXPECT_EQ(t.h.app->status, "");
  EXPECT_TRUE(t.h.file->saved.back().remote_administration);
  t.h.app->settings_saves.measured_bytes = store::kMaxSettingsBytes;
  click();
  EXPECT_TRUE(t.h.app->settings.remote_administration);
  EXPECT_EQ(t.h.app->status, "Could not save workspace: Workspace settings exceed 1 MiB");
  measure_settings(*t.h.app);
  t.h.app->save_settings_reporting();
  EXPECT_EQ(t.h.app->status, "Could not save workspace: Workspace settings exceed 1 MiB");
  t.h.app->saving_enabled = false;
  t.h.file->save_error.reset();
  const std::size_t saves = t.h.file->saved.size();
  click();
  EXPECT_TRUE(t.h.app->settings.remote_administration);
  EXPECT_EQ(t.h.app->status, "Settings storage is unavailable");
  EXPECT_EQ(t.h.file->saved.size(), saves);
}

TEST(DiscoveryApp, ASignedInAppSharesItsWorkspacesAndListsTheOtherComputers) {
  DiscoveryApp t;
  t.environment.computer_name = "Build box";
  discovery::testing::seed(t.fake, R"({"devices":[{"id":"studio-pc","displayName":"Studio PC","online":true,)"
                                   R"("workspaces":[{"id":"ws-api","displayName":"api-server"}]}]})");
  t.start();
  ASSERT_TRUE(t.until([&] {
    const auto& r = *t.h.app->product_login;
    return r.phase == signin::ProductLoginPhase::SignedOut && !r.storage_preparing && !r.operation &&
           r.storage_state == signin::CredentialStorageState::NativePersistent && r.automatic_check_done;
  }));
  ASSERT_TRUE(t.h.app->product_login->start_sign_in());
  ASSERT_TRUE(t.until_view("Local work continues normally while sharing is off."));
  ASSERT_TRUE(t.until([&] { return t.h.app->discovery->availability_changeable; }));
  ASSERT_TRUE(discovery::apply_discovery_action(*t.h.app->discovery,
                                                discovery::SetAvailability{true, t.h.app->discovery->generation}));
  ASSERT_TRUE(t.until_view("Discovery is live"));
  EXPECT_NE(t.view().find("Build box"), std::string::npos);
  EXPECT_NE(t.view().find("Studio PC"), std::string::npos);
  EXPECT_NE(t.view().find("\xE2\x80\xA2 api-server"), std::string::npos);
  EXPECT_NE(t.view().find("\xE2\x80\xA2 MARROWFEN"), std::string::npos) << t.view();
  ASSERT_TRUE(t.until([&] { return t.readiness().find("discovery=Ready discovery_error=None") != std::string::npos; }));
  EXPECT_NE(t.traced("discovery-side-panel").find("api-server \xC2\xB7 Studio PC (disabled)"), std::string::npos);
  // The journal lies beside the settings and holds no key material.
  const auto journal = t.h.file->where.parent_path() / "workspace-discovery.json";
  ASSERT_TRUE(std::filesystem::exists(journal));
  std::ifstream in(journal);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("private"), std::string::npos);
  EXPECT_EQ(text.find("at-"), std::string::npos);  // no access token either
}

// The side panel's row and the settings card's "Open view" open the view alike.
class DiscoveryAppOpening : public ::testing::TestWithParam<const char*> {};

TEST_P(DiscoveryAppOpening, ARegisteredAppRunsItsHostRuntimeAndOpensAViewOfAnotherComputer) {
  DiscoveryApp t;
  t.environment.computer_name = "Build box";
  // Nothing listens at this loopback address: the runtimes only retry, which is all the
  // window needs to show them.
  remote::RemoteNetworkOptions remote;
  remote.gateway_address = "wss://127.0.0.1:9/v1/workspace-ws";
  remote.ice_local_addresses = std::vector<std::string>{"127.0.0.1"};
  t.remote = remote;
  discovery::testing::seed(t.fake, R"({"devices":[{"id":"studio-pc","displayName":"Studio PC","online":true,)"
                                   R"("workspaces":[{"id":"ws-api","displayName":"api-server"}]}]})");
  t.start();
  ASSERT_TRUE(t.until([&] {
    const auto& r = *t.h.app->product_login;
    return r.phase == signin::ProductLoginPhase::SignedOut && !r.storage_preparing && !r.operation &&
           r.storage_state == signin::CredentialStorageState::NativePersistent && r.automatic_check_done;
  }));
  EXPECT_NE(t.readiness().find("listener=false"), std::string::npos) << t.readiness();
  ASSERT_TRUE(t.h.app->product_login->start_sign_in());
  ASSERT_TRUE(t.until([&] { return t.h.app->discovery->availability_changeable; }));
  ASSERT_TRUE(discovery::apply_discovery_action(*t.h.app->discovery,
                                                discovery::SetAvailability{true, t.h.app->discovery->generation}));
  ASSERT_TRUE(t.until_view("Discovery is live"));
  // The host binding arrives, the host runtime runs, and the other computer's online
  // workspace gets a background viewer.
  ASSERT_TRUE(t.until([&] { return t.readiness().find("listener=true") != std::string::npos; })) << t.readiness();
  ASSERT_TRUE(t.until([&] { return t.traced("remote-viewers").starts_with("\"ws-api: "); }))
      << t.traced("remote-viewers");
  ASSERT_TRUE(t.until([&] {
    return t.traced("discovery-side-panel").find("api-server \xC2\xB7 Studio PC (disabled)") == std::string::npos;
  })) << t.traced("discovery-side-panel");
  // The settings card offers the same workspace, enabled now that the host listens.
  ASSERT_TRUE(t.until([&] {
    const std::string v = t.view();
    return v.find("Studio PC \xC2\xB7 api-server | Open view") != std::string::npos &&
           v.find("Studio PC \xC2\xB7 api-server | Open view (disabled)") == std::string::npos;
  })) << t.view();
  // One click on its row, or on "Open view", opens the view: its label and status under
  // the list, and the view itself in the central area in place of the settings page,
  // headed by its status.
  EXPECT_TRUE(t.traced("remote-window").empty());
  EXPECT_TRUE(t.h.app->show_application_settings);
  click_control(t.h, *t.h.app, GetParam());
  ASSERT_TRUE(t.until([&] { return t.traced("remote-view").starts_with("\"api-server | "); })) << t.traced("remote-view");
  EXPECT_FALSE(t.h.app->show_application_settings);
  // The heading names the host's workspace and computer, as the row does, then the status.
  const std::string heading = "\"api-server \xC2\xB7 Studio PC | Remote \xC2\xB7 ";
  ASSERT_TRUE(t.until([&] { return t.traced("remote-window").starts_with(heading); })) << t.traced("remote-window");
  EXPECT_EQ(t.h.app->remote_views->workspaces.count("ws-api"), 1u);
  // Not connected and nothing synchronized: the heading alone, no tab and no action.
  EXPECT_EQ(t.traced("remote-window").find(" | ", heading.size()), std::string::npos) << t.traced("remote-window");
  // Signing out tears the runtimes down: no listener, no view, and the view's state goes.
  t.h.app->product_login->request_sign_out();
  ASSERT_TRUE(t.until([&] { return t.readiness().find("listener=false") != std::string::npos; })) << t.readiness();
  ASSERT_TRUE(t.until([&] { return t.traced("remote-view") == "\"\""; })) << t.traced("remote-view");
  EXPECT_TRUE(t.h.app->remote_views->workspaces.empty());
  EXPECT_FALSE(t.h.app->remote_view_shown);
}

INSTANTIATE_TEST_SUITE_P(RowAndCard, DiscoveryAppOpening, ::testing::Values("remote-row-ws-api", "open-view-ws-api"));

}  // namespace
}  // namespace kestrane::app::testing
