// The provider half of the "Application settings" page: the connected accounts with what
// each login reports, the new-account row, the account new agents use, the saved accounts
// with their keys and sign-in, and one card per provider CLI with its key, where it was
// found and its managed or official installation, then the installer's progress.
//
// Immediate-mode: drawn from the model every frame. Text fields the user types into are
// edited in place through the model's pointers; everything that acts (saving, starting a
// terminal, a worker, a download) comes back as a request in AccountsPageActions, which the
// window carries out right after drawing. The account checks (account_checks.h) are
// advanced here, in the order the list needs them.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "imgui_internal.h"
#include "inspector/account_checks.h"
#include "providers/discovery_worker.h"
#include "store/settings.h"

namespace kestrane::inspector {

inline constexpr std::size_t kMaxSavedAccounts = 32;
inline constexpr std::size_t kAccountNameChars = 80;
inline constexpr std::string_view kExistingLogin = "Existing provider login";
inline constexpr std::string_view kUseForNewAgents = "Use for new agents";
inline constexpr std::string_view kCheckingLogin = "Checking existing login\xE2\x80\xA6";
inline constexpr std::string_view kInstallHover =
    "Installer output stays visible below and can be cancelled; Crewstead rescans when it exits";
inline constexpr std::string_view kVendorInstallNote =
    "The vendor's installer script is downloaded over HTTPS first; it runs with bash only after you review its "
    "command and SHA-256 and click \"Run installer\".";
inline constexpr std::string_view kNodeDownloadUrl = "https://nodejs.org/en/download";
inline constexpr std::string_view kKiroGuideUrl = "https://kiro.dev/docs/cli/installation/";
inline constexpr std::string_view kCursorGuideUrl = "https://cursor.com/docs/cli/installation";

// "Checked 1 second ago", "Checked 5 seconds ago" (a negative age counts as 0).
std::string checked_ago_text(long long seconds);

// The five add buttons, in their order.
struct NewAccountKind {
  std::string_view label;
  store::ProviderKind provider;
  bool api_key;
};
inline constexpr NewAccountKind kNewAccountKinds[] = {
    {"Codex login", store::ProviderKind::Codex, false},
    {"Kiro login", store::ProviderKind::Kiro, false},
    {"OpenCode login", store::ProviderKind::OpenCode, false},
    {"Codex API key", store::ProviderKind::Codex, true},
    {"Cursor API key", store::ProviderKind::Cursor, true},
};

// A downloaded vendor installer awaiting the user's confirmation.
struct VendorInstallerReview {
  providers::ProviderCli provider = providers::ProviderCli::KiroCli;
  std::string command_line;
  std::string sha256;
};

struct AccountsPageModel {
  CheckInstant now{};
  // The account checks and what they read; advanced by the page.
  AccountCheckState* checks = nullptr;
  AccountCheckInputs check_inputs;

  const std::vector<store::ProviderAccount>* accounts = nullptr;
  std::optional<store::AccountId>* launch_account = nullptr;
  std::string* new_account_name = nullptr;
  std::map<store::AccountId, std::string>* session_api_keys = nullptr;
  std::array<std::string, 3>* provider_api_keys = nullptr;  // OpenAI, Anthropic, Cursor
  std::string key_storage;                 // where saved keys are kept (providers/keys.h)
  std::set<store::AccountId> keys_saving;  // saves still running on their worker

  const providers::InstallationList* installations = nullptr;
  bool discovery_running = false;
  bool terminals_available = true;
  std::string provider_panel_status;
  // Per CLI (ProviderCli order): a running terminal, live conversation or waiting start-up.
  std::array<bool, 5> provider_busy{};
  bool installing = false;  // an installer runs (every install button is disabled)
  bool downloading = false;  // a vendor installer is being fetched
  std::optional<VendorInstallerReview> review;
  std::string install_status;
  std::optional<CheckInstant> install_started_at;
  bool installer_present = false;
  bool installer_running = false;
  std::string installer_output;

  // Where a control was drawn (the window tests' trace); may be empty.
  std::function<void(std::string_view name)> note_control;
  // Where a card was drawn, the same way; may be empty.
  std::function<void(std::string_view name, const ImRect& rect)> note_area;
};

struct AccountsPageActions {
  std::chrono::milliseconds repaint{1000};
  std::optional<NewAccountKind> add_account;
  std::optional<store::AccountId> save_key;
  // Sign-in for a saved login account (device code for Codex's alternative).
  std::optional<std::pair<store::AccountId, bool>> sign_in_account;
  // Sign-in on an installation card, on the provider's own login.
  std::optional<std::pair<providers::ProviderCli, bool>> sign_in_provider;
  std::optional<providers::ProviderCli> use_provider;
  std::optional<providers::ProviderCli> install;
  bool run_vendor_installer = false;
  bool discard_vendor_installer = false;
  bool cancel_install = false;
  bool rescan = false;
  std::optional<std::string> open_url;
  // What the page shows, one line per part ("picker …", "card …", "row …", "install …",
  // "checking" while account checks run), for the diagnostic trace; never a key.
  std::string shown;
  // Where the "Providers and installations" heading was drawn, on the screen: a way in that
  // names the section brings it into view.
  ImRect providers_heading;
};

// The new account's name: white space trimmed, then its first 80 characters.
std::string new_account_display_name(std::string_view typed);
// What a connected card says under its title: "Checking existing login…", the error, or
// the account line (Codex) or status text (the others) the provider reported.
std::string card_result_text(const ConnectedAccountEntry& entry, const RecordedAccountCheck* recorded);
// Whether the add buttons are enabled.
bool can_add_account(std::string_view typed, std::size_t saved_accounts);
// "Personal · Codex".
std::string saved_account_label(const store::ProviderAccount& account);
// The launch-account picker's closed text.
std::string launch_account_text(const std::vector<store::ProviderAccount>& accounts,
                                std::optional<store::AccountId> selection);
// Whether the connected entry is the one new agents use.
bool entry_selected(const ConnectedAccountEntry& entry, std::optional<store::AccountId> launch_account);
// "Stop running Codex sessions before updating this provider."
std::string provider_busy_note(providers::ProviderCli cli);

// The body of the "launch-account" combo box: "Existing provider login" (clears the
// selection), then one entry per account by name. True when the selection changed.
bool launch_account_picker_entries(const std::vector<store::ProviderAccount>& accounts,
                                   std::optional<store::AccountId>& selection);

AccountsPageActions show_account_cards(AccountsPageModel& model);

}  // namespace kestrane::inspector
