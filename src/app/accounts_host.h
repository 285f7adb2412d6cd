// The application's share of the provider accounts on the Application settings page:
// the page's state (account checks, the typed name, the saved keys read from the secret
// vault), building the page's model from App each frame and carrying out what it asks
// for (adding an account, saving a key, signing in, rescanning, installing).
//
// The secret vault may wait on the system keyring for seconds, so every read and write of
// a saved key runs on a worker; what it read is kept in memory (wiped when released) for
// the launches of this run, which therefore never wait for the keyring. Keys never reach
// the status line, the settings file, a log or the trace.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "inspector/account_checks.h"
#include "app/provider_installs.h"
#include "inspector/accounts_page.h"
#include "platform/channel.h"
#include "platform/credential_vault.h"
#include "platform/secret_bytes.h"
#include "store/settings.h"
#include "ui/window_host.h"

namespace kestrane::app {

class App;

inline constexpr std::string_view kStorageUnavailable = "Settings storage is unavailable";
inline constexpr std::string_view kKeyLoading = "The saved key is still being read; try again in a moment.";

// One worker's report about a saved key.
struct KeyReport {
  store::AccountId account = 0;
  bool save = false;  // a save (else a read)
  std::expected<platform::SecretBytes, std::string> key;  // read: the key; save: empty bytes
};

struct AccountsHost {
  inspector::AccountCheckState checks;
  std::string new_account_name;
  // A sign-in left by "Kiro login" for right after the new-account row.
  std::optional<std::pair<providers::ProviderCli, store::AccountId>> pending_sign_in;

  // Saved keys: what a read found (only found keys are kept), the reads and saves under
  // way, and the last failure of each account's read.
  std::map<store::AccountId, platform::SecretBytes> saved_keys;
  std::map<store::AccountId, std::string> key_failures;
  std::set<store::AccountId> reads_running, saves_running;
  std::set<store::AccountId> saved_this_run;  // keys the user saved since the start
  std::shared_ptr<platform::Channel<KeyReport>> key_reports = platform::Channel<KeyReport>::create();
  // Where keys are kept now, once the vault was opened on a worker (asked again after
  // each save of a key).
  std::string key_storage;
  bool storage_probed = false;
  std::shared_ptr<platform::Channel<std::string>> storage_report;
  ProviderInstalls installs;
  // A link of the page that could not be opened, said by its worker.
  std::shared_ptr<platform::Channel<std::string>> link_failures = platform::Channel<std::string>::create();
  std::string traced;  // what the trace last wrote of the page
  // While set, the page keeps "Providers and installations" at its top, as it was opened
  // for the provider library, until the person presses, scrolls, touches or types: the
  // cards above it may still grow as their checks answer.
  bool reveal_providers = false;
  float reveal_scroll = -1.0f;  // the scroll last aimed at for it
};

// Construction: the host and the reads of the saved keys of every API-key account.
void build_accounts(App& app);
// Frame step: the key workers' reports and the links that could not be opened. True while
// a key worker is running.
bool accounts_step(App& app);
// The provider part of the settings page, its actions carried out; the repaint it asks for.
std::chrono::milliseconds show_accounts_page(App& app);

// Opens the Application settings page with "Providers and installations" at its top: the
// provider library, for a way in that names the CLIs or their keys.
void open_provider_library(App& app);
// A press of a button, a turn of the wheel, a touch or a key among `events` leaves the page
// to the person: it no longer keeps that section at its top.
void release_provider_library(App& app, const std::vector<ui::InputEvent>& events);

// The saved key of an API-key account for a launch, without waiting: the key read at
// start or saved in this run; while its read runs, kKeyLoading; after a failed read its
// failure text (and a new read starts, so an unlocked keyring is seen next time).
std::expected<std::string, std::string> saved_account_key(App& app, store::AccountId account);
// Starts reading the account's saved key unless a read runs.
void start_key_read(App& app, store::AccountId account);
// Whether the account's saved key is still being read (a restore waits for it rather than
// failing with kKeyLoading).
bool key_read_running(const App& app, store::AccountId account);

// The new-account row's click: the account is appended and saved (restored on failure),
// becomes the account for new agents, and a Kiro login's sign-in is left pending.
void add_provider_account(App& app, const inspector::NewAccountKind& kind);
// "Save in OS vault": the typed key is checked and saved on a worker.
void save_account_key(App& app, store::AccountId account);
// Opens a link of the page in the browser on a worker (the opener may take a moment);
// when it cannot, the status line says so with the address.
void open_page_link(App& app, std::string url);
// "Sign in" of a saved login account (or Kiro's pending one).
void sign_in_account(App& app, store::AccountId account, bool device_code);
// An agent's "Sign in": its saved account's, else its provider's own login; a CLI that is
// not located asks to locate it.
void open_agent_sign_in(App& app, store::ProviderKind provider, std::optional<store::AccountId> account);

}  // namespace kestrane::app
