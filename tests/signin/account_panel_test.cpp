// The "Your account" panel drawn headless with a real Dear ImGui context and the real
// fonts: which block each status draws (a table of cases over the runtime's status copy),
// and the buttons clicked as a person would, acting through the real runtime and its
// workers: another process owning the credentials and "Continue for this session only",
// a sign-out whose revocation is owed and its retry, and an unreadable saved sign-in.
#include <gtest/gtest.h>

#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "signin/runtime.h"
#include "signin/signin_support.h"
#include "signin/view/account_panel.h"
#include "support/temp_dir.h"
#include "ui/imgui_fixture.h"

namespace kestrane::signin {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using ui::testing::ImGuiFixture;

const std::string kShared =
    "Corvane and Vantorell use the same account. Create an account here or sign in with your existing one. Your AI "
    "provider subscriptions are managed separately.";
const std::string kNative = "Protected native storage is selected with exclusive process ownership.";
const std::string kSessionOnly = "Session-only storage is selected. Signing in will last only until Kestrane exits.";
// These are the names that the panel passes to its control hook. They serve as keys into
// Panel::where and as the expected button lists.
const std::string kSignIn = "signin-sign-in-or-create-account";
const std::string kCheck = "signin-check-saved-sign-in";
const std::string kRetry = "signin-retry-remote-sign-out";
const std::string kContinue = "signin-continue-for-this-session-only";

// Labels and values alternate in one flat list in drawing order, six pairs making twelve lines,
// with the values exactly as configured. The invalid configuration is expected through the same
// helper.
std::vector<std::string> grid(const ProductAuthConfig& c) {
    return {"Environment", c.environment, "Client ID", c.client_id, "Issuer",   c.issuer,
            "Authorize",   c.authorize_url, "Token",   c.token_url, "Revoke", c.revoke_url};
}

// The panel over one runtime, drawn in frames of a real toolkit context. Each drawing
// records the panel's lines, where each button is, and the repaint it asked for.
struct Panel : LoginRig {
    ImGuiFixture imgui{ImVec2(1400, 1600), true};
    std::vector<std::string> lines;
    std::vector<std::string> buttons;
    // The centre of each button in the last drawing. body() empties it at the start, so a position
    // is good only until the next frame.
    std::map<std::string, ImVec2> where;
    std::optional<std::chrono::milliseconds> repaint;

    explicit Panel(std::string name) : LoginRig("signin-panel", std::move(name)) {}

    // Starts by dropping the last drawing's records, so the lists describe one drawing and not a
    // sum of several. It dereferences the runtime, so one must have been started or assigned
    // first.
    void body() {
        lines.clear();
        buttons.clear();
        where.clear();
        PanelHooks hooks;
        hooks.lines = &lines;
        // ImGui's item rectangle belongs to the item submitted last. The positions are therefore
        // right only while the panel calls this hook straight after drawing the button and before
        // any other item.
        hooks.control = [this](std::string_view name) {
            buttons.emplace_back(name);
            const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
            where[std::string(name)] = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
        };
        repaint = show_product_login_panel(*runtime, hooks);
    }
    void draw() {
        // Keeps the pointer outside the window, so a position left by an earlier click hovers
        // nothing in this drawing.
        imgui.mouse(-100, -100);
        imgui.frame([this] { body(); });
    }
    // Matches a whole line and not a part of one, against the last drawing only. A change in the
    // runtime is not seen until something draws again.
    bool shows(std::string_view text) const {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // One click on the button as the last drawing placed it.
    bool click(const std::string& name) {
        // Draws first because a poll since the last frame may have moved or removed the button. A
        // button that is no longer offered gives false instead of a click at an old place.
        draw();
        const auto at = where.find(name);
        if (at == where.end()) return false;
        // Copied out of the map before clicking: the click runs body(), which clears `where` and
        // would leave the iterator dangling.
        const ImVec2 p = at->second;
        ui::testing::click(imgui, p.x, p.y, [this] { body(); });
        return true;
    }
    // Polls the runtime and draws until the panel shows `text` (at most 20 s).
    bool until_shown(std::string_view text) {
        // The 20 s are a limit and not a wait, since the loop returns on the first drawing that
        // has the line. On timeout it records a failure and also returns false, so a caller's
        // ASSERT_TRUE ends the test there.
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < give_up) {
            // Polling comes before drawing because the poll is what brings the workers' results
            // into the status copy that the panel draws. In the other order each result would show
            // one round late.
            runtime->poll();
            draw();
            if (shows(text)) return true;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "the panel never showed \"" << text << "\"";
        return false;
    }
};

struct StatusCase {
    const char* name;
    std::function<void(ProductLoginRuntime&)> set;
    std::vector<std::string> after_storage;  // the lines after "Credential storage"
    std::vector<std::string> buttons;
    // True where the panel should ask to be drawn again by itself. In the table these are the
    // cases with an operation set, not those with only a phase.
    bool repaint = false;
};

// A runtime built with no configuration starts no worker; each case then sets the status
// copy as the runtime's poll would have left it.
void valid(ProductLoginRuntime& r, CredentialStorageState storage = CredentialStorageState::NativePersistent) {
    // The runtime was started without a configuration, so the fields that the panel lists come
    // from this assignment. That is why the table expects the grid of test_config().
    r.configuration = test_config();
    r.configuration_state = ConfigurationState::Valid;
    r.storage_state = storage;
}

TEST(AccountPanel, EachStatusDrawsItsBlockAndOnlyItsButtons) {
    const std::vector<StatusCase> cases = {
        {"preparing hides the storage state",
         [](ProductLoginRuntime& r) {
             valid(r);
             // valid() has set native storage and a notice is set below, yet neither is expected
             // on the panel: an operation preparing the storage takes the place of both.
             r.operation = ProductLoginOperation::PreparingCredentialStorage;
             r.notice = ProductLoginErrorKind::StorageConflict;
         },
         {"Preparing protected credential storage\xE2\x80\xA6"},
         {},
         true},
        {"unselected storage offers session-only and nothing else",
         [](ProductLoginRuntime& r) {
             // The storage state and the notice both speak of a choice still to be made, and the
             // panel is expected to say so in one line, not two.
             valid(r, CredentialStorageState::Unselected);
             r.notice = ProductLoginErrorKind::StorageSelectionRequired;
         },
         {"Choose credential storage before checking or signing in."},
         {kContinue}},
        {"another process owns the credentials: no notice, no session block",
         [](ProductLoginRuntime& r) {
             valid(r, CredentialStorageState::NativeBusy);
             r.notice = ProductLoginErrorKind::StorageConflict;
         },
         {"Another Kestrane process owns this product credential scope, or exclusive ownership could not be "
          "acquired."},
         {kContinue}},
        {"native storage unavailable",
         [](ProductLoginRuntime& r) { valid(r, CredentialStorageState::NativeUnavailable); },
         {"Protected native storage is unavailable on this host."},
         {kContinue}},
        {"native storage failed",
         [](ProductLoginRuntime& r) { valid(r, CredentialStorageState::NativeError); },
         {"Protected native storage could not be initialized."},
         {kContinue}},
        {"signed out",
         [](ProductLoginRuntime& r) { valid(r); },
         {kNative, "Signed out"},
         {kCheck, kSignIn}},
        {"signed out with a revocation owed says why the retry is there",
         [](ProductLoginRuntime& r) {
             // A revocation still owed adds its line and the retry button but does not hold up the
             // next sign-in, so both usual buttons stay.
             valid(r);
             r.revocation_pending = true;
         },
         {kNative, "Signed out", std::string(kRevocationOwedText)},
         {kCheck, kSignIn, kRetry}},
        {"a locked keyring is named under the notice",
         [](ProductLoginRuntime& r) {
             valid(r);
             r.notice = ProductLoginErrorKind::StorageUnavailable;
             r.keyring_note = KeyringNote::Locked;
         },
         {kNative, "Protected credential storage is unavailable.", std::string(kKeyringLockedText), "Signed out"},
         {kCheck, kSignIn}},
        {"a silent keyring is named under the notice",
         [](ProductLoginRuntime& r) {
             valid(r);
             r.notice = ProductLoginErrorKind::StorageUnavailable;
             r.keyring_note = KeyringNote::NotAnswering;
         },
         {kNative, "Protected credential storage is unavailable.", std::string(kKeyringSilentText), "Signed out"},
         {kCheck, kSignIn}},
        {"signed in on the files without a name or expiry",
         [](ProductLoginRuntime& r) {
             // Three things are tested at once: the file backend adds its line under the storage
             // line, a missing name has a line of its own, and a missing expiry draws nothing.
             valid(r);
             r.vault_backend = platform::VaultBackend::OwnerOnlyFiles;
             r.phase = ProductLoginPhase::SignedIn;
         },
         {kNative, std::string(kKeyringFallbackText), "Signed in", "Display name unavailable"},
         {"signin-refresh-session", "signin-sign-out"}},
        {"signed in for the session with a revocation owed",
         [](ProductLoginRuntime& r) {
             valid(r, CredentialStorageState::SessionOnly);
             r.phase = ProductLoginPhase::SignedIn;
             r.display_name = "Ada Lovelace";
             // The expiry is drawn as the raw number of epoch seconds, with no conversion to a
             // date or to local time.
             r.expires_at = 1700003600;
             r.revocation_pending = true;
         },
         {kSessionOnly, "Signed in", "Ada Lovelace", "Current access expires at epoch second 1700003600.",
          std::string(kRevocationOwedText)},
         {"signin-refresh-session", "signin-sign-out", kRetry}},
        {"the recovery prompt shows with its notice and hides the session block",
         [](ProductLoginRuntime& r) {
             // The phase says signed in, but while the decision is pending neither that line nor
             // the refresh and sign-out buttons may appear. The two recovery choices are the only
             // buttons.
             valid(r);
             r.phase = ProductLoginPhase::SignedIn;
             r.notice = ProductLoginErrorKind::CorruptCredential;
             r.awaiting_recovery_decision = true;
         },
         {kNative, "The saved sign-in is unreadable and requires explicit recovery.", "Saved sign-in needs recovery",
          "The protected slot is unreadable. Removal uses the exact observed value and will refuse if another process "
          "has replaced it."},
         {"signin-remove-unreadable-saved-sign-in", "signin-leave-it-unchanged"}},
        {"a sign-in in progress can be cancelled",
         [](ProductLoginRuntime& r) {
             // Only the operation is set and the phase keeps its signed-out default. The running
             // operation is enough to replace the "Signed out" block and its buttons.
             valid(r);
             r.operation = ProductLoginOperation::SigningIn;
         },
         {kNative, "Waiting for browser authorization\xE2\x80\xA6"},
         {"signin-cancel-sign-in"},
         true},
        {"a sign-out in progress",
         [](ProductLoginRuntime& r) {
             valid(r);
             // The phase is still signed in while the sign-out runs. The operation takes
             // precedence, so there is no button with which to start a second sign-out.
             r.phase = ProductLoginPhase::SignedIn;
             r.operation = ProductLoginOperation::SigningOut;
         },
         {kNative, "Clearing the local session and requesting revocation\xE2\x80\xA6"},
         {},
         true},
        {"authorizing",
         [](ProductLoginRuntime& r) {
             // The same wait told by the phase and not by an operation: the line has no ellipsis
             // and no repaint is asked for, but cancelling is still offered.
             valid(r);
             r.phase = ProductLoginPhase::Authorizing;
         },
         {kNative, "Waiting for browser authorization"},
         {"signin-cancel-sign-in"}},
        {"account setup incomplete",
         [](ProductLoginRuntime& r) {
             valid(r);
             r.phase = ProductLoginPhase::ProvisioningRequired;
         },
         {kNative, "Account setup is incomplete",
          "Finish the hosted account setup before this desktop session can continue."},
         {"signin-sign-out"}},
        {"refreshing asks for no repaint of its own",
         [](ProductLoginRuntime& r) {
             // No operation is set here, only the phase, which is why the case leaves its repaint
             // flag at false.
             valid(r);
             r.phase = ProductLoginPhase::Refreshing;
         },
         {kNative, "Refreshing the product session\xE2\x80\xA6"},
         {}},
        {"attention without a reason",
         [](ProductLoginRuntime& r) {
             valid(r);
             r.phase = ProductLoginPhase::InteractionRequired;
         },
         {kNative, "Sign-in needs attention", "The current session cannot continue without a fresh sign-in."},
         {"signin-prepare-sign-in-again", "signin-sign-out-locally"}},
        {"attention after a revoked refresh",
         [](ProductLoginRuntime& r) {
             // The reason and the notice are drawn separately: the notice gives the line above the
             // heading and the reason picks the sentence below it. Setting only one of them would
             // change only one line.
             valid(r);
             r.phase = ProductLoginPhase::InteractionRequired;
             r.reason = InteractionReason::Revoked;
             r.notice = ProductLoginErrorKind::Revoked;
         },
         {kNative, "The saved sign-in was revoked. Sign in again.", "Sign-in needs attention",
          "This saved sign-in was revoked. Sign in again."},
         {"signin-prepare-sign-in-again", "signin-sign-out-locally"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own panel and runtime, so a field set by one case, such as
        // revocation_pending, cannot leak into the next.
        Panel p("panel-table");
        auto& r = p.start(std::nullopt);
        c.set(r);
        p.draw();
        // The full expected list is built, so an extra line or a wrong order fails as well as a
        // missing one. For "signed out" that is 2 opening lines, 12 of the grid, the storage
        // heading and 2 of its own, 17 in all.
        std::vector<std::string> want = {"Your account", kShared};
        for (auto& line : grid(test_config())) want.push_back(line);
        want.emplace_back("Credential storage");
        for (const auto& line : c.after_storage) want.push_back(line);
        EXPECT_EQ(p.lines, want);
        EXPECT_EQ(p.buttons, c.buttons);
        EXPECT_EQ(p.repaint.has_value(), c.repaint);
        if (c.repaint) {
            EXPECT_EQ(*p.repaint, 50ms);
        }
    }
}

TEST(AccountPanel, WithoutOrWithAnInvalidConfigurationOnlyThatIsSaid) {
    {
        // Each panel lives in its own block, so its runtime and its ImGui context are gone before
        // the next one is made.
        Panel p("panel-absent");
        p.start(std::nullopt);
        p.draw();
        EXPECT_EQ(p.lines, (std::vector<std::string>{
                               "Your account", kShared, "Product login is not configured",
                               "A registered application client and environment must be supplied before sign-in can "
                               "be enabled. No production values are guessed."}));
        EXPECT_TRUE(p.buttons.empty());
    }
    {
        Panel p("panel-invalid");
        ProductAuthConfig bad = test_config();
        // The other fields keep their test values, so this client id by itself makes the
        // configuration invalid.
        bad.client_id = "c.";
        auto& r = p.start(bad);
        EXPECT_EQ(r.configuration_state, ConfigurationState::Invalid);
        EXPECT_FALSE(r.storage_preparing);  // nothing is prepared for an invalid configuration
        p.draw();
        std::vector<std::string> want = {"Your account", kShared, "Product login configuration is invalid",
                                         "Check the configured issuer, client ID, environment, OAuth endpoints, and "
                                         "identity.basic scope."};
        // The rejected values are listed as given, below the explanation, so the user can see what
        // to correct. No "Credential storage" section follows them.
        for (auto& line : grid(bad)) want.push_back(line);
        EXPECT_EQ(p.lines, want);
        EXPECT_TRUE(p.buttons.empty());
        // A click that the panel does not offer is refused with the configuration's notice.
        r.continue_for_session_only();
        // The refusal shows as a notice and begins no storage work, even though the call went
        // straight to the runtime and not through a button.
        EXPECT_EQ(r.notice, ProductLoginErrorKind::ConfigurationRequired);
        EXPECT_FALSE(r.storage_preparing);
    }
}

// A credential folder reached through a symbolic link is refused (a private folder never
// is), and the panel says that is why, naming the folder; it does not say that another
// process owns the credentials, since none does. Session-only storage is still offered.
TEST(AccountPanel, ACredentialFolderReachedThroughALinkIsRefusedForThatReason) {
    namespace fs = std::filesystem;
    const std::string busy =
        "Another Kestrane process owns this product credential scope, or exclusive ownership could not be acquired.";
    // Two shapes of the same fault. With "" the credential folder is itself the link, and with
    // "credentials" the link is its parent and the folder below it does not exist yet.
    for (const char* below : {"", "credentials"}) {
        Panel p(std::string("panel-linked-") + below);
        fs::create_directories(p.dir / "real");
        // Replaces the mode with owner-only, so the link's target would pass as private and the
        // link is the one thing left to object to.
        fs::permissions(p.dir / "real", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directory_symlink(p.dir / "real", p.dir / "data");
        const fs::path folder = std::string(below).empty() ? p.dir / "data" : p.dir / "data" / below;
        SCOPED_TRACE(folder.string());
        ProductLoginSetup setup = p.setup();
        // The vault pointer and the path are captured by value, since the runtime keeps this
        // callback and may call it after the local names have changed or gone.
        setup.native_vault = [v = p.vault, folder] { return std::optional<NativeVault>(NativeVault{v, folder}); };
        p.runtime = std::make_unique<ProductLoginRuntime>(std::move(setup));
        ProductLoginRuntime& r = *p.runtime;
        ASSERT_TRUE(p.until_shown("Protected native storage could not be initialized."));
        EXPECT_EQ(r.storage_state, CredentialStorageState::NativeError);
        EXPECT_TRUE(p.shows("The credential folder " + folder.string() +
                            " is reached through a symbolic link; protected storage refuses linked folders."))
            << ::testing::PrintToString(p.lines);
        EXPECT_FALSE(p.shows(busy));
        // The refusal has to come before anything is created. In the "credentials" case, making
        // the folder first would have put it inside the link's target.
        EXPECT_TRUE(fs::is_empty(p.dir / "real")) << "made at the link's target";
        ASSERT_TRUE(p.click(kContinue));
        ASSERT_TRUE(p.until_shown(kSessionOnly));
        // Choosing session-only storage also forgets the refused folder, so its explanation does
        // not stay beside a store that works.
        EXPECT_FALSE(r.refused_credential_folder);
    }
}

// A credential folder that is there but not private to this user (its mode, its owner, an
// access-control list, or no folder at all) is refused, and the panel says what is wrong
// with it, naming the folder; it does not say that another process owns the credentials,
// since none does. Session-only storage is still offered, and the folder is left as it is.
TEST(AccountPanel, ACredentialFolderNotPrivateIsRefusedForWhatIsWrongWithIt) {
    namespace fs = std::filesystem;
    const std::string busy =
        "Another Kestrane process owns this product credential scope, or exclusive ownership could not be acquired.";
    struct Case {
        const char* name;
        // Gives the folder one fault and returns whether that worked. False skips the case, so a
        // host that cannot produce the fault does not fail the test.
        std::function<bool(const fs::path&)> spoil;  // false: not on this host
        std::string wrong;
    };
    const std::string not_private = "; protected storage refuses folders that are not private to this user.";
    const Case cases[] = {
        {"mode", [](const fs::path& f) { return ::chmod(f.c_str(), 0755) == 0; },
         " has permissions other than owner-only (mode 0700)" + not_private},
        {"owner", [](const fs::path& f) { return ::geteuid() == 0 && ::chown(f.c_str(), 65534, 65534) == 0; },
         " belongs to another user" + not_private},
        {"acl",
         [](const fs::path& f) {
             // The owner keeps full access and one other user gets read and search rights, with a
             // mask that lets that entry take effect. The mask shows up in the group bits, so the
             // mode now reads as 0750, yet the panel must name the list and not the permissions.
             acl_t acl = ::acl_from_text("u::rwx,g::---,o::---,u:65534:r-x,m::r-x");
             const bool set = acl && ::acl_set_file(f.c_str(), ACL_TYPE_ACCESS, acl) == 0;
             // acl_from_text returns null on failure, in which case nothing was applied and there
             // is nothing to free. Otherwise the list has to be freed whether or not it could be
             // set.
             if (acl) ::acl_free(acl);
             return set;
         },
         " carries an access-control list" + not_private},
        {"file",
         [](const fs::path& f) {
             // The folder is still empty here, so a plain remove is enough to clear the path for a
             // file of the same name.
             fs::remove(f);
             // The temporary stream closes at the end of this statement, so the file is written
             // out before its type is checked.
             std::ofstream(f) << "x";
             return fs::is_regular_file(f);
         },
         " is not a folder; protected storage needs a private folder there."},
    };
    for (const Case& c : cases) {
        Panel p(std::string("panel-unsafe-") + c.name);
        const fs::path folder = p.dir / "credentials";
        SCOPED_TRACE(c.name);
        fs::create_directories(folder);
        // Sets exactly 0700 whatever the process's umask gave, so the folder starts out acceptable
        // and the spoiling step is the only cause of a refusal.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        if (!c.spoil(folder)) {
            // Another owner needs root, an ACL a file system that keeps them.
            std::printf("not on this host: a folder whose %s is wrong\n", c.name);
            continue;
        }
        ProductLoginSetup setup = p.setup();
        setup.native_vault = [v = p.vault, folder] { return std::optional<NativeVault>(NativeVault{v, folder}); };
        p.runtime = std::make_unique<ProductLoginRuntime>(std::move(setup));
        ProductLoginRuntime& r = *p.runtime;
        // Until the storage is decided, whichever way.
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        // Waits for a decision and not for the expected text, so a wrong outcome fails in the
        // checks below, with the panel's lines printed, and not by running out of time. Both
        // conditions are needed, as the state can be Unselected before or during the preparation.
        while ((r.storage_state == CredentialStorageState::Unselected || r.storage_preparing) &&
               std::chrono::steady_clock::now() < give_up) {
            r.poll();
            std::this_thread::sleep_for(5ms);
        }
        // The loop above polls without drawing, so the panel has to be drawn once before its lines
        // mean anything.
        p.draw();
        EXPECT_EQ(r.storage_state, CredentialStorageState::NativeError);
        EXPECT_TRUE(p.shows("Protected native storage could not be initialized."));
        EXPECT_TRUE(p.shows("The credential folder " + folder.string() + c.wrong)) << ::testing::PrintToString(p.lines);
        EXPECT_FALSE(p.shows(busy));
        // Taking ownership would leave a lock file in the folder, so its absence shows that the
        // folder was refused before ownership was tried. In the "file" case no such path can exist
        // anyway.
        EXPECT_FALSE(fs::exists(folder / ("owner." + p.ns + ".lock")));
        ASSERT_TRUE(p.click(kContinue));
        ASSERT_TRUE(p.until_shown(kSessionOnly));
        EXPECT_FALSE(r.refused_credential_folder);
    }
}

TEST(AccountPanel, AnotherProcessOwnsTheCredentialsThenThisSessionOnlyIsChosenOnce) {
    Panel p("panel-busy");
    OtherOwner other(p.ns, p.dir.path());
    // The other owner must have answered before this runtime starts, or the two would race for the
    // credentials and the busy state might never appear.
    ASSERT_EQ(other.answer(), 'y');
    auto& r = p.start();
    ASSERT_TRUE(p.until_shown("Another Kestrane process owns this product credential scope, or exclusive ownership "
                              "could not be acquired."));
    // With the storage held elsewhere there is no open store to look in, so the automatic check
    // must decline instead of starting.
    EXPECT_FALSE(r.automatic_check());
    ASSERT_TRUE(p.click(kContinue));
    ASSERT_TRUE(p.until_shown(kSessionOnly));
    EXPECT_EQ(r.storage_state, CredentialStorageState::SessionOnly);
    ASSERT_TRUE(p.idle());
    EXPECT_TRUE(p.shows("Signed out"));

    // Once a store is open the same click (made through the runtime, since the panel no
    // longer offers it) changes nothing.
    const auto generation = r.storage_generation;
    const auto store = r.credential_store;
    r.continue_for_session_only();
    EXPECT_EQ(r.storage_generation, generation);
    EXPECT_FALSE(r.storage_preparing);
    EXPECT_EQ(r.credential_store, store);
    EXPECT_FALSE(r.notice);

    // While an operation runs the click only says it is not available now.
    r.operation = ProductLoginOperation::Refreshing;
    // A stand-alone entry with no worker behind it, made only so that the runtime counts as busy.
    r.running = ProductLoginRuntime::Running{ProductLoginOperation::Refreshing, 99, std::make_shared<OperationHandle>()};
    r.continue_for_session_only();
    EXPECT_EQ(r.notice, ProductLoginErrorKind::InvalidState);
    EXPECT_EQ(r.storage_generation, generation);
    // Nothing will ever complete the made-up operation, so both fields are cleared by hand before
    // the panel and its runtime are taken down.
    r.running.reset();
    r.operation.reset();
}

TEST(AccountPanel, ASignOutWhoseRevocationFailedSaysSoUntilTheRetrySucceeds) {
    Panel p("panel-revoke");
    ASSERT_TRUE(p.start_checking(make_record(2, 2'000'000'000)));
    auto& r = *p.runtime;
    ASSERT_TRUE(p.until_shown("Ada Lovelace"));
    EXPECT_TRUE(p.shows("Signed in"));

    // Only one answer is queued and it is a failure. The retry later finds the queue used up and
    // gets the rig's usual answer, which lets it succeed.
    p.tokens->revokes.push_back(std::unexpected(TokenEndpointError::Failed));
    ASSERT_TRUE(p.click("signin-sign-out"));
    ASSERT_TRUE(p.until_shown(kRevocationOwedText));
    ASSERT_TRUE(p.idle());
    p.draw();
    EXPECT_TRUE(p.shows("Signed out"));
    // A revocation still owed is not an error of the sign-out: the panel tells of it through its
    // own line, and the notice stays empty.
    EXPECT_FALSE(r.notice);
    EXPECT_EQ(p.buttons, (std::vector<std::string>{kCheck, kSignIn, kRetry}));
    EXPECT_EQ(p.tokens->revoked_tokens, (std::vector<std::string>{"refresh-token-2"}));
    // The local sign-out is done whatever the service said.
    EXPECT_EQ(p.vault->inner->read(credential_target_name(p.ns, *product_credential_key(test_config()))).outcome,
              platform::VaultOutcome::Missing);

    ASSERT_TRUE(p.click(kRetry));
    // The click only starts the retry. idle() lets it finish, and the draw after it is needed
    // because shows() reads the last drawing.
    ASSERT_TRUE(p.idle());
    p.draw();
    EXPECT_FALSE(p.shows(kRevocationOwedText));
    EXPECT_EQ(p.buttons, (std::vector<std::string>{kCheck, kSignIn}));
    // The same token is sent twice, though the saved slot was already empty before the retry. The
    // runtime has to keep the token apart from that slot for as long as the revocation is owed.
    EXPECT_EQ(p.tokens->revoked_tokens, (std::vector<std::string>{"refresh-token-2", "refresh-token-2"}));
}

// The keyring's line explains only the unavailable store it caused: once a later failure
// has nothing to do with the keyring, the line goes with the notice it explained.
TEST(AccountPanel, TheKeyringLineGoesWithTheStorageNoticeItExplains) {
    Panel p("panel-keyring-line");
    ASSERT_TRUE(p.saved(make_record(1, 2'000'000'000)));
    // From here on the vault answers as a locked keyring, although a good record was saved just
    // before. The storage itself still opens, so the failure comes from reading the sign-in.
    p.vault->forced = platform::VaultOutcome::Locked;
    p.browser = [](const std::string&) -> BrowserOpened { return std::unexpected(std::string("no browser here")); };
    auto& r = p.start();
    // The storage is prepared in the background, and the automatic check can start only once that
    // is done, so the order of these two calls matters.
    ASSERT_TRUE(p.idle());
    EXPECT_TRUE(r.automatic_check());
    ASSERT_TRUE(p.until_shown("Protected credential storage is unavailable."));
    EXPECT_TRUE(p.shows(kKeyringLockedText));

    ASSERT_TRUE(p.click(kSignIn));
    ASSERT_TRUE(p.until_shown("The browser could not be opened: no browser here"));
    p.draw();
    EXPECT_FALSE(p.shows(kKeyringLockedText)) << "the browser failed, not the keyring";
    // Three lines must be gone or absent: the keyring's, the storage notice it explained, and the
    // general browser failure, for which the specific reason with the browser's own words stands
    // in.
    EXPECT_FALSE(p.shows("Protected credential storage is unavailable."));
    EXPECT_FALSE(p.shows("The browser authorization did not complete."));
    // The address to open elsewhere, while the sign-in waits for it.
    EXPECT_TRUE(p.shows("Open this address in a browser to continue signing in:"));
    ASSERT_TRUE(r.authorization_address);
    EXPECT_TRUE(p.shows(*r.authorization_address));
    // A browser that fails to open does not end the sign-in. It goes on waiting for the address to
    // be opened elsewhere, which is why cancelling is still on offer.
    ASSERT_TRUE(p.click("signin-cancel-sign-in"));
    ASSERT_TRUE(p.idle());
    p.draw();
    EXPECT_FALSE(p.shows("Open this address in a browser to continue signing in:"));
}

TEST(AccountPanel, AnUnreadableSavedSignInIsLeftAsItIsOrRemovedByItsExactBytes) {
    Panel p("panel-unreadable");
    const std::string target = credential_target_name(p.ns, *product_credential_key(test_config()));
    {
        // Generation 5 inside an envelope of revision 6.
        auto store = *open_native_credential_store(p.ns, p.vault, p.dir.path());
        // The record and its envelope are each written in the normal way. Their differing numbers,
        // 5 and 6, are what makes the saved sign-in unreadable.
        ASSERT_TRUE(store->write_envelope(*product_credential_key(test_config()), std::nullopt, 6,
                                          encode_product_credential_record(make_record(5)).view()));
    }
    // The store opened above went out of scope with its block, so it cannot stand in the way when
    // the runtime takes ownership. The bytes are read from the inner vault, below the layer the
    // runtime uses, to compare with later.
    const std::string stored(p.vault->inner->read(target).blob.view());
    auto& r = p.start();
    ASSERT_TRUE(p.idle());
    EXPECT_TRUE(r.automatic_check());
    ASSERT_TRUE(p.until_shown("Saved sign-in needs recovery"));
    ASSERT_TRUE(r.unreadable_sign_in);
    // The runtime holds the bytes just as they were found, since the removal has to compare the
    // slot with what the user was asked about.
    EXPECT_EQ(std::string(r.unreadable_sign_in->raw.view()), stored);

    // While an operation runs, leaving it unchanged changes nothing.
    r.running = ProductLoginRuntime::Running{ProductLoginOperation::SigningOut, 99, std::make_shared<OperationHandle>()};
    r.leave_unreadable_unchanged();
    // The prompt and the held bytes have to stay together: a prompt without them would leave the
    // removal nothing to compare.
    EXPECT_TRUE(r.awaiting_recovery_decision);
    EXPECT_TRUE(r.unreadable_sign_in);
    r.running.reset();

    ASSERT_TRUE(p.click("signin-leave-it-unchanged"));
    p.draw();
    EXPECT_FALSE(p.shows("Saved sign-in needs recovery"));
    // Leaving the slot alone ends the prompt and lets go of the held bytes, so a later removal
    // cannot act on an old observation.
    EXPECT_FALSE(r.unreadable_sign_in);
    EXPECT_FALSE(r.notice);
    EXPECT_EQ(std::string(p.vault->inner->read(target).blob.view()), stored) << "the slot is not touched";

    // Checked again, then removed: exactly those bytes go.
    ASSERT_TRUE(p.click(kCheck));
    // The earlier choice is not remembered: a new check finds the same slot, asks again and takes
    // a fresh copy of the bytes for the removal.
    ASSERT_TRUE(p.until_shown("Saved sign-in needs recovery"));
    ASSERT_TRUE(p.click("signin-remove-unreadable-saved-sign-in"));
    ASSERT_TRUE(p.idle());
    p.draw();
    EXPECT_TRUE(p.shows("Signed out"));
    EXPECT_EQ(p.vault->inner->read(target).outcome, platform::VaultOutcome::Missing);
}

}  // namespace
}  // namespace kestrane::signin
