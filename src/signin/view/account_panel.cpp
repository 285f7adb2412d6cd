/*
 * Draws the account panel from top to bottom as a chain of gates: configuration, credential
 * storage, a recovery decision, a running operation and last the sign-in phase. A gate that is not
 * passed draws its own explanation and returns, so the lower parts appear only once the upper ones
 * are settled. The small helpers report text and button names to the caller's hooks through one
 * file-level pointer, which is set for the length of a single drawing. The returned delay asks for
 * another frame while an operation runs.
 */
#include "signin/view/account_panel.h"

#include <imgui.h>

#include <string>

#include "platform/credential_vault.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::signin {

namespace {

// The delay returned while an operation runs: about 20 drawings a second, so that its progress and
// its end show without any input from the user.
constexpr auto kRepaint = std::chrono::milliseconds(50);
constexpr ui::Color kAmber = ui::Color::rgb(220, 170, 70);
constexpr ui::Color kRed = ui::Color::rgb(235, 110, 105);

// The hooks of the drawing under way (the UI thread draws one panel at a time).
const PanelHooks* g_hooks = nullptr;

// Text drawn through here is also copied to the hooks' lines, in drawing order. Text drawn by
// other means has to be recorded by hand, as authorization_address does; button labels go to the
// control hook instead.
void text(ui::FontFamily family, float size, std::string_view s, std::optional<ui::Color> colour = std::nullopt,
          bool wrap = true) {
    if (g_hooks && g_hooks->lines) g_hooks->lines->emplace_back(s);
    ui::face_text(family, size, s, colour, wrap);
}
void heading(std::string_view s) { text(ui::FontFamily::Bold, 18.0f, s); }
void strong(std::string_view s) { text(ui::FontFamily::Bold, 14.0f, s); }
void plain(std::string_view s, std::optional<ui::Color> colour = std::nullopt) {
    text(ui::FontFamily::Proportional, 14.0f, s, colour);
}
void small(std::string_view s) { text(ui::FontFamily::Proportional, 12.0f, s); }
void space() { ImGui::Dummy(ImVec2(0, 6)); }
void separator() { ui::section_rule(); }
// A button; its name (for the trace) is the label's words joined by dashes, lower case.
bool button(const char* label) {
    ui::ScopedFont font(ui::FontFamily::Proportional, 14.0f);
    // The click is kept until the hook has run, so a trace hears of the button before the caller
    // acts on the click.
    const bool clicked = ImGui::Button(label);
    if (g_hooks && g_hooks->control) {
        // The prefix ends in a dash, so name.back() is never called on an empty string and a
        // leading space in a label adds no second dash. "Sign in or create account" becomes
        // "signin-sign-in-or-create-account"; characters other than ASCII letters, digits, spaces
        // and dashes are dropped. Changing a label therefore changes the name that a trace sees.
        std::string name = "signin-";
        for (const char* c = label; *c; ++c) {
            const char ch = *c;
            if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) name.push_back(ch);
            else if (ch >= 'A' && ch <= 'Z') name.push_back(static_cast<char>(ch - 'A' + 'a'));
            else if ((ch == ' ' || ch == '-') && name.back() != '-') name.push_back('-');
        }
        g_hooks->control(name);
    }
    return clicked;
}

void environment_grid(const ProductAuthConfig& c) {
    // ImGui wants EndTable only after a BeginTable that returned true, so a table that is not
    // visible leaves here without it.
    if (!ImGui::BeginTable("product-login-environment", 2, ImGuiTableFlags_SizingFixedFit)) return;
    // The rows point at the configuration's own strings, without copies; they need to live only
    // until the loop ends.
    const std::pair<const char*, const std::string*> rows[] = {
        {"Environment", &c.environment}, {"Client ID", &c.client_id}, {"Issuer", &c.issuer},
        {"Authorize", &c.authorize_url}, {"Token", &c.token_url},     {"Revoke", &c.revoke_url}};
    for (const auto& [label, value] : rows) {
        ImGui::TableNextRow();
        // Cells of a table sized to fit its text: unwrapped (wrapping would fold them to one letter).
        ImGui::TableNextColumn();
        text(ui::FontFamily::Bold, 14.0f, label, std::nullopt, false);
        ImGui::TableNextColumn();
        text(ui::FontFamily::Proportional, 14.0f, *value, std::nullopt, false);
    }
    ImGui::EndTable();
}

// The address of a pending authorization whose browser did not open, to copy and open in
// a browser elsewhere; the sign-in keeps waiting for it.
void authorization_address(const std::string& address) {
    space();
    plain("Open this address in a browser to continue signing in:");
    {
        ui::ScopedFont font(ui::FontFamily::Monospace, 13.0f);
        // The address is drawn by InputText and not by text(), so it is added to the trace here.
        if (g_hooks && g_hooks->lines) g_hooks->lines->emplace_back(address);
        // Read-only: the text can be selected and copied, never edited.
        std::string shown = address;
        ImGui::SetNextItemWidth(-1.0f);
        // InputText takes a writable buffer, hence the local copy, and its size must count the
        // closing NUL, hence the + 1. The "##" prefix gives the field an ID without a visible
        // label.
        ImGui::InputText("##authorization-address", shown.data(), shown.size() + 1, ImGuiInputTextFlags_ReadOnly);
    }
    if (button("Copy address")) ImGui::SetClipboardText(address.c_str());
}

// Offered in the storage states that cannot hold a sign-in yet: none selected, unavailable, busy
// or failed.
void session_only_button(ProductLoginRuntime& r) {
    if (button("Continue for this session only")) r.continue_for_session_only();
}

}  // namespace

std::string refused_folder_text(const std::filesystem::path& folder, CredentialFailure why) {
    // The provider keys on the same page name a refused folder in the same words.
    using platform::VaultOwnerRefusal;
    // Translates the sign-in's failure into the platform's refusal, one to one for the five folder
    // causes. Any other value leaves the switch and gets the wording for Unavailable.
    switch (why) {
        case CredentialFailure::LinkedFolder: return platform::refused_folder_text(folder, VaultOwnerRefusal::LinkedFolder);
        case CredentialFailure::FolderOwner: return platform::refused_folder_text(folder, VaultOwnerRefusal::FolderOwner);
        case CredentialFailure::FolderMode: return platform::refused_folder_text(folder, VaultOwnerRefusal::FolderMode);
        case CredentialFailure::FolderAcl: return platform::refused_folder_text(folder, VaultOwnerRefusal::FolderAcl);
        case CredentialFailure::NotAFolder: return platform::refused_folder_text(folder, VaultOwnerRefusal::NotAFolder);
        default: break;
    }
    return platform::refused_folder_text(folder, VaultOwnerRefusal::Unavailable);
}

std::optional<std::chrono::milliseconds> show_product_login_panel(ProductLoginRuntime& r, const PanelHooks& hooks) {
    // Sets the hooks pointer and clears it again on whichever return ends the drawing. Without the
    // clearing it would dangle: with the default argument, the hooks are a temporary that dies at
    // the end of the caller's expression.
    struct Scope {
        explicit Scope(const PanelHooks& h) { g_hooks = &h; }
        ~Scope() { g_hooks = nullptr; }
    } scope(hooks);
    heading("Your account");
    plain("Corvane and Vantorell use the same account. Create an account here or sign in with your existing one. "
          "Your AI provider subscriptions are managed separately.");
    space();
    switch (r.configuration_state) {
        case ConfigurationState::Absent:
            strong("Product login is not configured");
            plain("A registered application client and environment must be supplied before sign-in can be enabled. "
                  "No production values are guessed.");
            return std::nullopt;
        case ConfigurationState::Invalid:
            strong("Product login configuration is invalid");
            plain("Check the configured issuer, client ID, environment, OAuth endpoints, and identity.basic scope.");
            // An invalid configuration may still have been read; its values are then shown, so
            // that the user can see what to correct.
            if (r.configuration) environment_grid(*r.configuration);
            return std::nullopt;
        case ConfigurationState::Valid: break;
    }
    if (r.configuration) environment_grid(*r.configuration);
    separator();
    strong("Credential storage");
    // Tested before the storage state, so that the session-only button is not offered while
    // storage is still being prepared. An empty operation compares unequal.
    if (r.operation == ProductLoginOperation::PreparingCredentialStorage) {
        ui::spinner(14.0f);
        ImGui::SameLine();
        plain(operation_progress_text(ProductLoginOperation::PreparingCredentialStorage));
        return kRepaint;
    }
    // Only NativePersistent and SessionOnly go on to the rest of the panel; the other states
    // return, and no sign-in button is drawn for them.
    switch (r.storage_state) {
        case CredentialStorageState::Unselected:
            plain("Choose credential storage before checking or signing in.");
            session_only_button(r);
            return std::nullopt;
        case CredentialStorageState::NativePersistent:
            plain("Protected native storage is selected with exclusive process ownership.");
            if (r.vault_backend == platform::VaultBackend::OwnerOnlyFiles) plain(kKeyringFallbackText);
            break;
        case CredentialStorageState::SessionOnly:
            plain("Session-only storage is selected. Signing in will last only until Kestrane exits.", kAmber);
            break;
        case CredentialStorageState::NativeUnavailable:
            plain("Protected native storage is unavailable on this host.");
            session_only_button(r);
            return std::nullopt;
        case CredentialStorageState::NativeBusy:
            plain("Another Kestrane process owns this product credential scope, or exclusive ownership could not be "
                  "acquired.");
            session_only_button(r);
            return std::nullopt;
        case CredentialStorageState::NativeError:
            plain("Protected native storage could not be initialized.");
            if (r.refused_credential_folder)
                plain(refused_folder_text(r.refused_credential_folder->folder, r.refused_credential_folder->why));
            session_only_button(r);
            return std::nullopt;
    }
    // Drawn ahead of the recovery and operation parts, which return early, so the last error stays
    // visible beside them.
    if (r.notice) {
        space();
        // The specific failure text replaces the general one when it is known; without it the
        // general text for the kind is shown.
        if (r.notice == ProductLoginErrorKind::BrowserUnavailable && r.browser_failure)
            plain("The browser could not be opened: " + *r.browser_failure, kRed);
        else
            plain(error_kind_text(*r.notice), kRed);
        // The keyring's last answer explains only an unavailable store: under another
        // notice (a browser that did not open after an earlier locked read) it would name
        // the wrong cause.
        if (r.notice == ProductLoginErrorKind::StorageUnavailable) {
            if (r.keyring_note == KeyringNote::Locked) plain(kKeyringLockedText);
            if (r.keyring_note == KeyringNote::NotAnswering) plain(kKeyringSilentText);
        }
    }
    // Returns before the phases, so the sign-in buttons stay hidden until the user has chosen to
    // remove the slot or leave it.
    if (r.awaiting_recovery_decision) {
        space();
        strong("Saved sign-in needs recovery");
        plain("The protected slot is unreadable. Removal uses the exact observed value and will refuse if another "
              "process has replaced it.");
        if (button("Remove unreadable saved sign-in")) r.remove_unreadable_sign_in();
        ImGui::SameLine();
        if (button("Leave it unchanged")) r.leave_unreadable_unchanged();
        return std::nullopt;
    }
    // A running operation hides the phase buttons, so a second operation cannot be started from
    // them; cancelling is offered for SigningIn alone.
    if (r.operation) {
        space();
        ui::spinner(14.0f);
        ImGui::SameLine();
        plain(operation_progress_text(*r.operation));
        if (r.operation == ProductLoginOperation::SigningIn) {
            ImGui::SameLine();
            if (button("Cancel sign-in")) r.cancel_sign_in();
            if (r.authorization_address) authorization_address(*r.authorization_address);
        }
        return kRepaint;
    }
    separator();
    // Reached only with a valid configuration, a usable storage choice, no recovery decision open
    // and no operation running.
    switch (r.phase) {
        case ProductLoginPhase::SignedOut:
            strong("Signed out");
            if (button("Check saved sign-in")) r.check_saved_sign_in();
            ImGui::SameLine();
            if (button("Sign in or create account")) r.start_sign_in();
            // A sign-out whose revocation failed lands here: the retry button alone would not
            // say that the refresh token may still be live at the account service.
            if (r.revocation_pending) {
                plain(kRevocationOwedText);
                if (button("Retry remote sign-out")) r.retry_remote_sign_out();
            }
            break;
        case ProductLoginPhase::Authorizing:
            strong("Waiting for browser authorization");
            if (button("Cancel sign-in")) r.cancel_sign_in();
            break;
        case ProductLoginPhase::ProvisioningRequired:
            strong("Account setup is incomplete");
            plain("Finish the hosted account setup before this desktop session can continue.");
            if (button("Sign out")) r.request_sign_out();
            break;
        case ProductLoginPhase::SignedIn:
            strong("Signed in");
            // Both branches are made string views, so the name is not copied into a temporary
            // string.
            strong(r.display_name ? std::string_view(*r.display_name) : std::string_view("Display name unavailable"));
            if (r.expires_at)
                small("Current access expires at epoch second " + std::to_string(*r.expires_at) + ".");
            if (button("Refresh session")) r.refresh_product_session();
            ImGui::SameLine();
            if (button("Sign out")) r.request_sign_out();
            // The owed revocation is shown in this phase as well as in SignedOut, so the retry
            // stays within reach while signed in.
            if (r.revocation_pending) {
                plain(kRevocationOwedText);
                if (button("Retry remote sign-out")) r.retry_remote_sign_out();
            }
            break;
        case ProductLoginPhase::Refreshing:
            ui::spinner(14.0f);
            ImGui::SameLine();
            plain(operation_progress_text(ProductLoginOperation::Refreshing));
            break;
        case ProductLoginPhase::InteractionRequired:
            strong("Sign-in needs attention");
            plain(reason_text(r.reason));
            // Calls the same operation as "Check saved sign-in" in the signed-out phase; only the
            // label differs.
            if (button("Prepare sign-in again")) r.check_saved_sign_in();
            ImGui::SameLine();
            if (button("Sign out locally")) r.request_sign_out();
            break;
    }
    // No operation is running, so no timed redraw is asked for.
    return std::nullopt;
}

}  // namespace kestrane::signin
