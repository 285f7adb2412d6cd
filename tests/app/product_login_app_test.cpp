// Product sign-in in headless App frames against the fake account service: the panel's
// texts for each failure, headless Chromium as the browser, the saved sign-in across
// restarts of the App on one vault, and a planted token found nowhere but in the store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "support/command_output.h"
#include "app/app_fixture.h"
#include "app/product_login_host.h"
#include "imgui_internal.h"
#include "platform/url_opener.h"
#include "signin/fake_service.h"
#include "signin/signin_support.h"
#include "store/profile.h"
#include "store/settings_json.h"
#include "support/temp_dir.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::TempDir;
using signin::testing::FakeAccountService;
using signin::testing::TestLoginClock;

using kestrane::testing::command_output;

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct SignInApp {
    TempDir dir{"signin-app"};
    std::unique_ptr<FakeAccountService> fake = std::make_unique<FakeAccountService>(dir.path());
    Harness h;
    std::shared_ptr<signin::testing::TurnableVault> vault = std::make_shared<signin::testing::TurnableVault>();
    std::filesystem::path owner = dir / "credentials";
    TestLoginClock clock;
    std::string ns = "product-login.app-test";
    std::chrono::milliseconds timeout = 5s;
    std::optional<std::string> issuer;                     // none: the fake's
    std::optional<std::filesystem::path> ca;               // none: the fake's certificate
    std::filesystem::path browser_log = dir / "browser.log";
    const std::string fake_issuer = fake->issuer();
    const std::filesystem::path fake_ca = fake->ca_file();
    // A browser still loading its last page would write into the folder after it went.
    ~SignInApp() { signin::testing::wait_for_browsers(browser_log); }

    SignInApp() {
        std::filesystem::create_directories(owner);
        std::filesystem::permissions(owner, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(dir / "profiles");
        const std::string spki = command_output("openssl pkey -in '" + fake->key_file().string() +
                                     "' -pubout -outform der | openssl dgst -sha256 -binary | base64");
        ::setenv("SIGNIN_BROWSER_SPKI", spki.c_str(), 1);
        ::setenv("SIGNIN_BROWSER_PROFILE", (dir / "profiles").c_str(), 1);
        ::setenv("SIGNIN_BROWSER_LOG", browser_log.c_str(), 1);
    }

    signin::ProductLoginSetup setup() {
        signin::ProductLoginSetup s;
        s.configuration = signin::with_issuer(signin::default_product_login_environment(), issuer.value_or(fake_issuer));
        s.credential_namespace = ns;
        auto v = vault;
        auto folder = owner;
        s.native_vault = [v, folder] { return std::optional<signin::NativeVault>(signin::NativeVault{v, folder}); };
        signin::TokenClientOptions client;
        client.ca_file = ca.value_or(fake_ca);
        client.request_timeout = timeout;
        client.connect_timeout = 2s;
        s.token_client = [client] { return signin::make_https_token_client(client); };
        s.browser = [](const std::string& url) {
            platform::OpenUrlOptions options;
            options.opener = std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/signin/headless-browser.sh";
            if (!platform::open_url(url, options)) return signin::BrowserOpened(std::unexpected(std::string("not opened")));
            return signin::BrowserOpened();
        };
        s.clock = clock.clock();
        s.random = signin::system_random_source();
        return s;
    }

    void start() {
        h.app.reset();
        AppContext context = test_context({"kestrane"}, h.file, h.lines, h.now);
        context.env = layout_trace_env;
        context.product_login = [this] { return setup(); };
        h.lines->err.clear();
        h.app = build_app(std::move(context));
        h.app->show_application_settings = true;
    }

    // The panel's text as the trace wrote it last.
    std::string panel() const {
        std::string last;
        for (const auto& line : h.lines->err)
            if (line.rfind("agent-trace text signin-panel ", 0) == 0) last = line.substr(30);
        return last;
    }
    std::string entry() const {
        std::string last;
        for (const auto& line : h.lines->err)
            if (line.rfind("agent-trace text signin-entry ", 0) == 0) last = line.substr(30);
        return last;
    }
    // Runs frames until the panel holds `text` (at most `bound`).
    bool until_panel(const std::string& text, std::chrono::milliseconds bound = 30s) {
        const auto give_up = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < give_up) {
            h.frame_at(h.now - h.start + 16ms);
            if (panel().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the panel never said \"" << text << "\"; it says " << panel();
        return false;
    }
    // Runs frames until no operation is under way (at most `bound`).
    bool until_idle(std::chrono::milliseconds bound = 30s) {
        const auto give_up = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < give_up) {
            h.frame_at(h.now - h.start + 16ms);
            if (!runtime().operation) return true;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "an operation is still under way; the panel says " << panel();
        return false;
    }
    bool signed_in() { return until_panel("| Signed in | Ada Lovelace"); }
    signin::ProductLoginRuntime& runtime() { return *h.app->product_login; }
    // A first start on a working service, signed out, then signed in through the browser.
    void start_signed_in() {
        ASSERT_TRUE(fake->ok());
        start();
        ASSERT_TRUE(until_panel("| Signed out"));
        ASSERT_TRUE(runtime().start_sign_in());
        ASSERT_TRUE(signed_in());
    }
    // Signed in, then started again two hours later against a service that has revoked the
    // refresh token.
    void start_revoked_at_restart() {
        ASSERT_NO_FATAL_FAILURE(start_signed_in());
        ASSERT_TRUE(fake->knobs(R"({"refresh_invalid_grant":true})"));
        clock.now->fetch_add(7200);
        start();
        ASSERT_TRUE(until_panel("The saved sign-in was revoked. Sign in again."));
    }
    std::string target() const {
        return signin::credential_target_name(
            ns, *signin::product_credential_key(signin::with_issuer(signin::default_product_login_environment(),
                                                                     issuer.value_or(fake_issuer))));
    }
};

TEST(ProductLoginApp, ChromiumSignsInAndTheSessionSurvivesARestartWithOneRefresh) {
    SignInApp t;
    ASSERT_TRUE(t.fake->ok());
    t.start();
    ASSERT_TRUE(t.until_panel("| Signed out"));
    EXPECT_EQ(t.entry(), "\"Sign in to Corvane\"");
    account_entry_clicked(*t.h.app);
    ASSERT_TRUE(t.until_panel("Waiting for browser authorization"));
    ASSERT_TRUE(t.signed_in());
    // The browser writes its page once it has shown it.
    kestrane::testing::eventually(
        [&] { return read_all(t.browser_log).find("Authorization received") != std::string::npos; }, 50ms);
    EXPECT_NE(read_all(t.browser_log).find("Authorization received. Return to Corvane."), std::string::npos);
    t.h.frame_at(t.h.now - t.h.start + 16ms);
    EXPECT_EQ(t.entry(), "\"Your Corvane account\"");
    bool readiness = false;
    for (const auto& line : t.h.lines->err)
        if (line.find("storage=NativePersistent session=SignedIn operation=None auth_error=None") != std::string::npos)
            readiness = true;
    EXPECT_TRUE(readiness);

    // A restart after the access expired: one refresh grant, signed in again.
    t.clock.now->fetch_add(7200);
    t.start();
    ASSERT_TRUE(t.signed_in());
    EXPECT_EQ(t.fake->count("\"grant_type\":\"refresh_token\""), 1u);

    // Sign out: a revoke in the log, no slot left, the next start signed out.
    ASSERT_TRUE(t.runtime().request_sign_out());
    ASSERT_TRUE(t.until_panel("| Signed out"));
    EXPECT_EQ(t.fake->count("\"path\":\"/oauth/revoke\""), 1u);
    EXPECT_EQ(t.vault->inner->read(t.target()).outcome, platform::VaultOutcome::Missing);
    t.start();
    ASSERT_TRUE(t.until_panel("| Signed out"));
    t.h.app.reset();
}

// A service that writes "bearer" and refreshes without issuing a new refresh token or
// naming the scope again keeps the session: each restart after the access expired is
// signed in again with the token it kept.
TEST(ProductLoginApp, ALowerCaseBearerAndARefreshThatKeepsItsTokenKeepTheSession) {
    SignInApp t;
    ASSERT_TRUE(t.fake->ok());
    ASSERT_TRUE(t.fake->knobs(R"({"token_type":"bearer"})"));
    ASSERT_NO_FATAL_FAILURE(t.start_signed_in());
    ASSERT_TRUE(t.fake->knobs(R"({"refresh_keeps_token":true,"omit_scope":true})"));
    for (int restart = 1; restart <= 2; ++restart) {
        t.clock.now->fetch_add(7200);
        t.start();
        ASSERT_TRUE(t.signed_in()) << "restart " << restart;
        EXPECT_EQ(t.fake->count("\"grant_type\":\"refresh_token\""), static_cast<std::size_t>(restart));
    }
    t.h.app.reset();
}

// "Sign in to Corvane" opens the settings page at its product account section, wherever
// the page was scrolled to before.
TEST(ProductLoginApp, TheAccountEntryOpensTheSettingsPageAtTheProductAccount) {
    Harness h;
    h.height = 600;
    h.app->show_application_settings = true;
    ASSERT_TRUE(h.settle_discovery());
    auto page = [] () -> ImGuiWindow* {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(window->Name).find("##application-settings") != std::string_view::npos) return window;
        return nullptr;
    };
    h.frame();
    ASSERT_NE(page(), nullptr);
    ASSERT_GT(page()->ScrollMax.y, 200.0f) << "the page is too short to scroll";
    ImGui::SetScrollY(page(), page()->ScrollMax.y);
    h.frame();
    h.frame();
    ASSERT_GT(page()->Scroll.y, 200.0f);
    h.app->show_application_settings = false;
    h.frame();
    account_entry_clicked(*h.app);
    h.frame();
    h.frame();
    ASSERT_NE(page(), nullptr);
    EXPECT_TRUE(h.app->show_application_settings);
    EXPECT_LT(page()->Scroll.y, 60.0f) << "the product account section is out of sight";
    EXPECT_FALSE(h.app->reveal_product_account);
}

TEST(ProductLoginApp, ADeniedConsentIsARejectedCallback) {
    SignInApp t;
    ASSERT_TRUE(t.fake->ok());
    ASSERT_TRUE(t.fake->knobs(R"({"deny":true})"));
    t.start();
    ASSERT_TRUE(t.until_panel("| Signed out"));
    ASSERT_TRUE(t.runtime().start_sign_in());
    ASSERT_TRUE(t.until_panel("The browser callback was rejected."));
    EXPECT_EQ(t.fake->count("/oauth/token"), 0u);
    t.h.app.reset();
}

TEST(ProductLoginApp, AWrongStateIsRefusedByTheListenerAndTheWaitGoesOnUntilTheDeadline) {
    SignInApp t;
    ASSERT_TRUE(t.fake->ok());
    ASSERT_TRUE(t.fake->knobs(R"({"wrong_state":true})"));
    t.start();
    ASSERT_TRUE(t.until_panel("| Signed out"));
    ASSERT_TRUE(t.runtime().start_sign_in());
    ASSERT_TRUE(t.until_panel("Waiting for browser authorization"));
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (read_all(t.browser_log).find("rejected") == std::string::npos && std::chrono::steady_clock::now() < give_up) {
        t.h.frame_at(t.h.now - t.h.start + 16ms);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(read_all(t.browser_log).find("The authorization callback was rejected."), std::string::npos);
    for (int i = 0; i < 10; ++i) t.h.frame_at(t.h.now - t.h.start + 16ms);
    EXPECT_NE(t.panel().find("Waiting for browser authorization"), std::string::npos);
    EXPECT_EQ(t.fake->count("/oauth/token"), 0u);
    // 300 s of test clock later.
    t.clock.now->fetch_add(300);
    ASSERT_TRUE(t.until_panel("The browser authorization deadline elapsed."));
    t.h.app.reset();
}

TEST(ProductLoginApp, ASilentTokenEndpointFailsTheSignInAndMakesARefreshUncertain) {
    SignInApp t;
    ASSERT_NO_FATAL_FAILURE(t.start_signed_in());
    ASSERT_TRUE(t.fake->knobs(R"({"silent":true})"));
    t.timeout = 800ms;
    t.clock.now->fetch_add(7200);
    t.start();
    ASSERT_TRUE(t.until_panel("Refresh delivery is uncertain. Sign in again; the prior token will not be reused."));
    EXPECT_EQ(t.vault->inner->read(t.target()).outcome, platform::VaultOutcome::Missing);
    ASSERT_TRUE(t.runtime().request_sign_out());
    ASSERT_TRUE(t.until_panel("| Signed out"));
    ASSERT_TRUE(t.runtime().start_sign_in());
    ASSERT_TRUE(t.until_panel("The browser authorization did not complete."));
    t.h.app.reset();
}

// The browser reaches the service but the code exchange cannot (its certificate is outside
// the CA this client trusts): nothing was sent, and the panel says the authorization did
// not complete. It never claims that a saved session was preserved: there was none.
TEST(ProductLoginApp, ACodeExchangeThatCannotBeSentSaysTheAuthorizationDidNotComplete) {
    SignInApp t;
    ASSERT_TRUE(t.fake->ok());
    TempDir other("signin-app-exchange-ca");
    auto stranger = kestrane::testing::make_loopback_certificate(other.path());
    ASSERT_TRUE(stranger.ok);
    t.ca = stranger.cert;
    t.start();
    ASSERT_TRUE(t.until_panel("| Signed out"));
    account_entry_clicked(*t.h.app);
    ASSERT_TRUE(t.until_panel("The browser authorization did not complete."));
    EXPECT_EQ(t.panel().find("The existing saved session was preserved."), std::string::npos) << t.panel();
    EXPECT_NE(t.panel().find("Sign-in needs attention"), std::string::npos) << t.panel();
    EXPECT_EQ(t.fake->count("\"path\":\"/oauth/authorize\""), 1u);
    EXPECT_EQ(t.fake->count("/oauth/token"), 0u);
    EXPECT_EQ(t.vault->inner->read(t.target()).outcome, platform::VaultOutcome::Missing);
    t.h.app.reset();
}

// A sign-out whose revocation the service refused, retried while it still refuses and then
// while it cannot be reached: the panel keeps saying the revocation is owed, and never that
// a saved session was preserved or that a browser authorization failed.
TEST(ProductLoginApp, ARetriedRemoteSignOutThatFailsAgainSaysOnlyThatItIsStillOwed) {
    SignInApp t;
    ASSERT_NO_FATAL_FAILURE(t.start_signed_in());
    ASSERT_TRUE(t.fake->knobs(R"({"revoke_status":503})"));
    ASSERT_TRUE(t.runtime().request_sign_out());
    ASSERT_TRUE(t.until_panel("| Signed out"));
    ASSERT_TRUE(t.until_panel("Local sign-out completed, but remote revocation still needs a retry."));
    EXPECT_EQ(t.vault->inner->read(t.target()).outcome, platform::VaultOutcome::Missing);

    auto retried = [&](std::size_t revokes) {
        EXPECT_TRUE(t.runtime().retry_remote_sign_out());
        // The retry is under way at once (what the panel's "Retrying remote sign-out…" draws);
        // a quick failure can end it before the next frame, so the frames wait for its end.
        EXPECT_EQ(t.runtime().operation, signin::ProductLoginOperation::RetryingRevocation);
        EXPECT_TRUE(t.until_idle());
        EXPECT_TRUE(t.until_panel("Local sign-out completed, but remote revocation still needs a retry."));
        EXPECT_EQ(t.panel().find("The existing saved session was preserved."), std::string::npos) << t.panel();
        EXPECT_EQ(t.panel().find("The browser authorization did not complete."), std::string::npos) << t.panel();
        EXPECT_NE(t.panel().find("| Signed out"), std::string::npos) << t.panel();
        EXPECT_TRUE(t.runtime().revocation_pending);
        if (t.fake) {
            EXPECT_EQ(t.fake->count("\"path\":\"/oauth/revoke\""), revokes);
        }
    };
    retried(2);  // refused again
    t.fake.reset();
    retried(0);  // not sent: nothing listens
    t.h.app.reset();
}

// A refresh whose worker waits for the operation lock (as it waits up to 15 s on the service
// once it holds it) never holds up a frame: the window reads only what operations publish.
TEST(ProductLoginApp, FramesGoOnWhileAnOperationWaitsOnItsLock) {
    SignInApp t;
    ASSERT_NO_FATAL_FAILURE(t.start_signed_in());

    std::promise<void> held;
    std::promise<void> release;
    std::atomic<bool> gave_up{false};
    std::thread holder([lock = t.runtime().operation_lock, &held, &gave_up, released = release.get_future()] {
        std::lock_guard guard(*lock);
        held.set_value();
        // A frame that took the lock would wait here; the test would then see gave_up.
        if (released.wait_for(30s) == std::future_status::timeout) gave_up = true;
    });
    held.get_future().wait();
    ASSERT_TRUE(t.runtime().refresh_product_session());
    for (int i = 0; i < 10; ++i) {
        t.h.frame_at(t.h.now - t.h.start + 16ms);
        (void)t.runtime().signed_in_account_context();
    }
    const bool shown = t.panel().find("Refreshing the product session") != std::string::npos;
    release.set_value();
    holder.join();
    EXPECT_FALSE(gave_up) << "a frame waited for the operation lock";
    EXPECT_TRUE(shown) << t.panel();
    ASSERT_TRUE(t.until_panel("| Signed in | Ada Lovelace"));
    EXPECT_EQ(t.fake->count("\"grant_type\":\"refresh_token\""), 1u);
    t.h.app.reset();
}

TEST(ProductLoginApp, ARevokedRefreshAtARestartSaysSo) {
    SignInApp t;
    ASSERT_NO_FATAL_FAILURE(t.start_revoked_at_restart());
    t.h.app.reset();
}

TEST(ProductLoginApp, AnUnreachableOrUntrustedServiceKeepsTheSlotAndAnotherIssuerStartsSignedOut) {
    SignInApp t;
    ASSERT_NO_FATAL_FAILURE(t.start_signed_in());
    const std::string first_target = t.target();
    const std::string slot = std::string(t.vault->inner->read(first_target).blob.view());

    // A certificate outside the CA the client trusts: nothing was sent.
    TempDir other("signin-app-other-ca");
    auto stranger = kestrane::testing::make_loopback_certificate(other.path());
    ASSERT_TRUE(stranger.ok);
    t.ca = stranger.cert;
    t.clock.now->fetch_add(7200);
    t.start();
    ASSERT_TRUE(t.until_panel("The account request was not sent. The existing saved session was preserved."));
    EXPECT_EQ(std::string(t.vault->inner->read(first_target).blob.view()), slot);
    t.ca.reset();

    // The service stopped.
    const std::string issuer = t.fake->issuer();
    t.issuer = issuer;
    t.fake.reset();
    t.start();
    ASSERT_TRUE(t.until_panel("The account request was not sent. The existing saved session was preserved."));
    EXPECT_EQ(std::string(t.vault->inner->read(first_target).blob.view()), slot);

    // Another issuer: signed out, the first slot kept.
    t.issuer = "https://127.0.0.1:9";
    t.start();
    ASSERT_TRUE(t.until_panel("| Signed out"));
    EXPECT_NE(t.panel().find("Signed out"), std::string::npos);
    EXPECT_EQ(std::string(t.vault->inner->read(first_target).blob.view()), slot);
    t.h.app.reset();
}

// Only an isolated candidate profile may name another account service: the ordinary
// profile's own config folder holding "account-service.json" (a stray file, or one planted
// to send the sign-in elsewhere) changes nothing, and nothing about it is said.
TEST(ProductLoginApp, AnOrdinaryProfileKeepsTheBuiltInAccountServiceWhateverItsConfigFolderHolds) {
    ASSERT_EQ(store::profile::active(), nullptr);
    TempDir home("signin-ordinary-profile");
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* old_config = std::getenv("XDG_CONFIG_HOME");
    const std::string saved_config = old_config ? old_config : "";
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    auto dirs = store::profile_dirs();
    ASSERT_TRUE(dirs);
    std::filesystem::create_directories(dirs->config);
    const std::filesystem::path ca = home / "ca.pem";
    std::ofstream(ca) << "any";
    std::ofstream(dirs->config / "account-service.json")
        << R"({"issuer":"https://127.0.0.1:8443","ca_file":")" << ca.string() << "\"}";

    const signin::ProductLoginSetup setup = process_product_login_setup();
    ::setenv("HOME", old_home.c_str(), 1);
    if (old_config) ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");

    ASSERT_TRUE(setup.configuration);
    EXPECT_EQ(setup.configuration->issuer, signin::kBuiltInIssuer);
    EXPECT_EQ(setup.configuration->token_url, std::string(signin::kBuiltInIssuer) + "/oauth/token");
    EXPECT_TRUE(signin::validate_product_auth_config(*setup.configuration));
    EXPECT_EQ(setup.credential_namespace, "product-login");
    EXPECT_FALSE(setup.configuration_note);
}

// "Sign in to Corvane" while the session needs the user (revoked at a restart): the click
// opens the page, whose panel offers the way on. It starts no sign-in that the state would
// refuse, so the notice that says what happened stays.
TEST(ProductLoginApp, TheEntryStartsNoSignInThatTheSessionCannotBegin) {
    SignInApp t;
    ASSERT_NO_FATAL_FAILURE(t.start_revoked_at_restart());
    EXPECT_EQ(t.entry(), "\"Sign in to Corvane\"");
    t.h.app->show_application_settings = false;
    account_entry_clicked(*t.h.app);
    EXPECT_TRUE(t.h.app->show_application_settings);
    // Whatever the click started has ended before the panel is read.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    do {
        t.h.frame_at(t.h.now - t.h.start + 16ms);
        std::this_thread::sleep_for(10ms);
    } while (t.runtime().operation && std::chrono::steady_clock::now() < give_up);
    t.h.frame_at(t.h.now - t.h.start + 16ms);
    EXPECT_EQ(t.runtime().notice, signin::ProductLoginErrorKind::Revoked);
    EXPECT_NE(t.panel().find("The saved sign-in was revoked. Sign in again."), std::string::npos) << t.panel();
    EXPECT_EQ(t.panel().find("That product login action is not available"), std::string::npos) << t.panel();
    EXPECT_NE(t.panel().find("Sign-in needs attention"), std::string::npos) << t.panel();
    t.h.app.reset();
}

TEST(ProductLoginApp, APlantedTokenIsNowhereButInTheStore) {
    SignInApp t;
    ASSERT_TRUE(t.fake->ok());
    const std::string planted = "planted-refresh-token-7f3a9c";
    {
        auto store = *signin::open_native_credential_store(t.ns, t.vault, t.owner);
        signin::ProductCredentialRecord record = signin::testing::make_record(3, 1);
        record.refresh_token.assign(planted);
        record.access_token.assign("planted-access-token-7f3a9c");
        ASSERT_TRUE(store->save(signin::with_issuer(signin::default_product_login_environment(), t.fake->issuer()),
                                std::nullopt, record));
    }
    ASSERT_TRUE(t.fake->knobs(R"({"refresh_invalid_grant":true})"));
    t.start();
    ASSERT_TRUE(t.until_panel("The saved sign-in was revoked. Sign in again."));
    for (int i = 0; i < 5; ++i) t.h.frame_at(t.h.now - t.h.start + 16ms);
    t.h.app->save_settings_reporting();
    for (const auto& line : t.h.lines->err) {
        EXPECT_EQ(line.find("planted"), std::string::npos) << line;
    }
    for (const auto& line : t.h.lines->out) EXPECT_EQ(line.find("planted"), std::string::npos) << line;
    for (const auto& saved : t.h.file->saved) {
        std::string text;
        json::Error error;
        ASSERT_TRUE(json::write_json_to(text, saved, json::Style::compact, error));
        EXPECT_EQ(text.find("planted"), std::string::npos);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(t.dir.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(read_all(entry.path()).find(planted), std::string::npos) << entry.path();
    }
    t.h.app.reset();
}

}  // namespace
}  // namespace kestrane::app::testing
