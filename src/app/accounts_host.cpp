/*
 * Ties the provider accounts page to saved settings, key storage, sign-in terminals and provider
 * installs. Slow work (reading and saving keys, asking where keys are kept, opening links) runs on
 * detached workers that hold copies and channel handles rather than the App, and accounts_step
 * drains those channels and applies the results. AccountsHost is the shared state: its key maps
 * answer launches from memory, and its running sets stop a second read or save of the same account
 * from overlapping the first. build_accounts has to come first, because most functions here use
 * app.accounts without a check. Drawing the page gathers the user's choices in an actions record,
 * which is carried out after the cards are drawn.
 */
#include "app/accounts_host.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "app/agent_launch.h"
#include "app/app.h"
#include "app/conversations.h"
#include "app/launch_views.h"
#include "app/provider_installs.h"
#include "app/terminal_sessions.h"
#include "imgui.h"
#include "json/text_writer.h"
#include "platform/thread.h"
#include "platform/url_opener.h"
#include "providers/keys.h"
#include "store/operations.h"
#include "ui/repaint.h"
#include "ui/widgets.h"

namespace kestrane::app {

namespace {

using providers::ProviderCli;

// The pointer leads into settings.accounts, so it holds only until that list changes; use it at
// once and do not keep it across an add.
const store::ProviderAccount* saved_account(const App& app, store::AccountId id) {
  for (const auto& account : app.settings.accounts)
    if (account.id == id) return &account;
  return nullptr;
}

// An entry whose command is empty counts as not located, and the search goes on past it. Callers
// get their own copy of the command.
std::optional<providers::Command> located(const App& app, ProviderCli cli) {
  for (const auto& [entry, command] : app.provider_installations)
    if (entry == cli && command) return command;
  return std::nullopt;
}

// Runs body on a detached worker; false when no thread could be started.
bool run_detached(std::string_view name, std::function<void()> body) {
  auto thread = platform::start_named_thread(name, std::move(body));
  if (!thread) return false;
  // Nobody joins the worker, so it may outlive the caller: the body must own all it uses and hand
  // results back through a channel.
  thread->detach();
  return true;
}

// The new channel replaces any earlier one, and only one answer is ever sent on it. When no vault
// can be had, the worker closes the channel without an answer, and the storage line keeps its
// earlier text.
void probe_key_storage(App& app) {
  AccountsHost& host = *app.accounts;
  host.storage_report = platform::Channel<std::string>::create(1);
  const providers::ProviderProfile profile = app_provider_profile(app);
  run_detached("key-storage", [profile, report = host.storage_report] {
    auto vault = providers::profile_secret_vault(profile);
    if (vault) report->try_send(providers::key_storage_now(profile, *vault));
    report->close();
  });
}

// A provider is in use while one of its terminals has not exited, a terminal launch is still
// queued, or a structured agent runs on it. Retired and ended conversations do not count.
bool provider_busy(const App& app, ProviderCli cli) {
  for (const auto& t : app.terminals)
    if (!t->exited() && t->provider() == cli) return true;
  for (const auto& launch : app.terminal_launches)
    if (launch.provider == cli) return true;
  for (const auto& c : app.conversations) {
    const StructuredAgent* agent = as_structured(c.get());
    if (agent && !agent->conversation().retired && provider_cli(agent->conversation().provider_kind) == cli &&
        !c->ended())
      return true;
  }
  return false;
}

std::string_view link_failure_reason(platform::OpenUrlFailure failure) {
  switch (failure) {
    case platform::OpenUrlFailure::NoOpener: return "xdg-open is not installed";
    case platform::OpenUrlFailure::NotStarted: return "xdg-open could not be started";
    case platform::OpenUrlFailure::Failed: return "xdg-open reported a failure";
  }
  // Reached only with a value outside the enumerators; the switch has no default.
  return "xdg-open reported a failure";
}

void carry_out_pending_sign_in(App& app) {
  AccountsHost& host = *app.accounts;
  if (!host.pending_sign_in) return;
  // The request is taken out before the command is looked up, so a provider that is not located
  // gives one status message instead of one in each frame.
  const auto [cli, id] = *std::exchange(host.pending_sign_in, std::nullopt);
  auto command = located(app, cli);
  if (!command) {
    app.status = "Locate " + std::string(providers::display_name(cli)) + " first";
    return;
  }
  open_sign_in_terminal(app, cli, *command, id, false);
}

}  // namespace

void open_provider_library(App& app) {
  app.show_application_settings = true;
  if (!app.accounts) return;
  app.accounts->reveal_providers = true;
  // No earlier target may look like the new one: any scroll target from 0 up differs from -1 by
  // more than the 0.5 tolerance in show_accounts_page, so the first aim requests its extra frame.
  app.accounts->reveal_scroll = -1.0f;
}

// Ends the hold on the providers section once the user acts, so the page stops pulling the scroll
// back. Presses, touches going down, the wheel and typed text count; releases and plain pointer
// movement do not.
void release_provider_library(App& app, const std::vector<ui::InputEvent>& events) {
  if (!app.accounts || !app.accounts->reveal_providers) return;
  const auto acted = [](const ui::InputEvent& event) {
    if (const auto* button = std::get_if<ui::MouseButtonEvent>(&event)) return button->down;
    if (const auto* key = std::get_if<ui::KeyEvent>(&event)) return key->down;
    if (const auto* touch = std::get_if<ui::TouchEvent>(&event)) return touch->down;
    return std::holds_alternative<ui::WheelEvent>(event) || std::holds_alternative<ui::TextEvent>(event);
  };
  if (std::any_of(events.begin(), events.end(), acted)) app.accounts->reveal_providers = false;
}

// The host must exist before the loop, since start_key_read reaches through app.accounts. Reading
// keys this early lets saved_account_key answer from memory by the time of a launch.
void build_accounts(App& app) {
  app.accounts = std::make_shared<AccountsHost>();
  for (const auto& account : app.settings.accounts)
    if (account.api_key) start_key_read(app, account.id);
}

// At most one read per account runs at a time. The account is marked as running only once the
// thread has started; after a failed start nothing is marked, so a later call can try again.
void start_key_read(App& app, store::AccountId account) {
  AccountsHost& host = *app.accounts;
  if (host.reads_running.contains(account)) return;
  const providers::ProviderProfile profile = app_provider_profile(app);
  auto reports = host.key_reports;
  const bool started = run_detached("key-read", [profile, account, reports] {
    auto loaded = providers::load_provider_api_key(profile, account);
    KeyReport report{account, false, std::unexpected(std::string())};
    if (loaded) {
      report.key = platform::SecretBytes(*loaded);
      // The plain text is wiped only after the report has been built from it; the other way round
      // would report a wiped key.
      platform::wipe(*loaded);
    } else {
      report.key = std::unexpected(loaded.error());
    }
    reports->send(std::move(report));
  });
  if (started) host.reads_running.insert(account);
}

bool key_read_running(const App& app, store::AccountId account) {
  return app.accounts && app.accounts->reads_running.contains(account);
}

// Applies what the workers have sent without waiting for them, and returns true while a read, a
// save or the storage question is still outstanding.
bool accounts_step(App& app) {
  if (!app.accounts) return false;
  AccountsHost& host = *app.accounts;
  while (auto failure = host.link_failures->try_recv()) app.status = std::move(*failure);
  while (auto report = host.key_reports->try_recv()) {
    // A finished save needs no change to the key maps, because save_account_key filled them when
    // it started. A failed save shows its error, and the key stays usable for this run.
    if (report->save) {
      host.saves_running.erase(report->account);
      if (!report->key) app.status = report->key.error();
      // The folder may have been mended or spoilt since the page asked: the storage line
      // says what the keys use after this save.
      if (host.storage_probed && !host.storage_report) probe_key_storage(app);
      continue;
    }
    host.reads_running.erase(report->account);
    // A read that started before a save of this run does not undo what was saved.
    if (!report->key && host.saved_this_run.contains(report->account)) continue;
    if (report->key) {
      host.saved_keys.insert_or_assign(report->account, std::move(*report->key));
      // An account is never in saved_keys and key_failures at once: each place that fills one
      // erases from the other, so saved_account_key has a single answer to give.
      host.key_failures.erase(report->account);
    } else {
      host.saved_keys.erase(report->account);
      host.key_failures.insert_or_assign(report->account, report->key.error());
    }
  }
  if (host.storage_report) {
    if (auto storage = host.storage_report->try_recv()) {
      host.key_storage = std::move(*storage);
      // Dropping the channel also lets the next finished save ask again, as that branch asks only
      // while no question is open.
      host.storage_report.reset();
    } else if (host.storage_report->is_closed()) {
      host.storage_report.reset();
    }
  }
  return !host.reads_running.empty() || !host.saves_running.empty() || host.storage_report;
}

// Never blocks on storage: it returns the key in memory, or an error text while a read runs in the
// background. For example, after a failed read the first call returns that failure and starts a
// new read, a call during that read returns kKeyLoading, and a call after it succeeds returns the
// key.
std::expected<std::string, std::string> saved_account_key(App& app, store::AccountId account) {
  AccountsHost& host = *app.accounts;
  if (auto found = host.saved_keys.find(account); found != host.saved_keys.end())
    return std::string(found->second.view());
  if (host.reads_running.contains(account)) return std::unexpected(std::string(kKeyLoading));
  auto failure = host.key_failures.find(account);
  std::string text = failure != host.key_failures.end() ? failure->second : std::string(kKeyLoading);
  // Nothing is known to be missing for good: the next launch sees what this read finds.
  start_key_read(app, account);
  return std::unexpected(std::move(text));
}

void add_provider_account(App& app, const inspector::NewAccountKind& kind) {
  AccountsHost& host = *app.accounts;
  if (!inspector::can_add_account(host.new_account_name, app.settings.accounts.size())) return;
  // Copied before next_identity is handed the settings, so putting the copy back undoes whatever
  // that call changed along with the added account.
  store::Settings before = app.settings;
  const store::AccountId id = store::next_identity(app.settings);
  app.settings.accounts.push_back(
      {kind.api_key, id, inspector::new_account_display_name(host.new_account_name), kind.provider});
  if (!app.saving_enabled || !app.context.settings_file) {
    app.settings = std::move(before);
    app.status = std::string(kStorageUnavailable);
    return;
  }
  if (auto saved = app.context.settings_file->save(app.settings); !saved) {
    app.settings = std::move(before);
    app.status = saved.error();
    return;
  }
  // Cleared only after the save has succeeded; a refused add leaves the typed name in its field
  // for another try.
  host.new_account_name.clear();
  app.launcher_account = id;
  // A key saved for this id earlier (a profile restored from a copy) is known before the
  // first launch asks.
  if (kind.api_key) start_key_read(app, id);
  // The sign-in is only queued here; show_accounts_page opens it right after this function
  // returns, in the same frame.
  if (kind.provider == store::ProviderKind::Kiro && !kind.api_key)
    host.pending_sign_in = std::make_pair(ProviderCli::KiroCli, id);
}

// Does nothing for a missing or empty key, or while a save of the same account is running, so two
// workers never write one account's key at the same time.
void save_account_key(App& app, store::AccountId account) {
  AccountsHost& host = *app.accounts;
  auto typed = app.account_session_keys.find(account);
  if (typed == app.account_session_keys.end() || typed->second.empty() || host.saves_running.contains(account))
    return;
  if (typed->second.size() > providers::kMaxKeyBytes) {
    // The literal is split because a hex escape takes in every hex digit that follows: joined up,
    // the last byte of the dash would swallow the 5000.
    app.status = "Enter a key of 1\xE2\x80\x93" "5000 bytes";
    return;
  }
  const providers::ProviderProfile profile = app_provider_profile(app);
  auto key = std::make_shared<platform::SecretBytes>(typed->second);
  auto reports = host.key_reports;
  const bool started = run_detached("key-save", [profile, account, key, reports] {
    auto saved = providers::save_provider_api_key(profile, account, key->view());
    KeyReport report{account, true, platform::SecretBytes()};
    if (!saved) report.key = std::unexpected(saved.error());
    reports->send(std::move(report));
  });
  // Returning before anything is recorded leaves the typed key in place and the account free for
  // another attempt.
  if (!started) {
    app.status = "Could not start saving the key";
    return;
  }
  host.saves_running.insert(account);
  host.saved_this_run.insert(account);
  // Launches of this run use the saved key from now on, without reading it back.
  host.saved_keys.insert_or_assign(account, *key);
  host.key_failures.erase(account);
}

// The worker cannot touch app.status, so a failure travels through link_failures and accounts_step
// shows it. Only a thread that fails to start is reported directly.
void open_page_link(App& app, std::string url) {
  auto failures = app.accounts->link_failures;
  if (!run_detached("open-url", [url, failures] {
        if (auto opened = platform::open_url(url); !opened)
          failures->send("Could not open " + url + ": " + std::string(link_failure_reason(opened.error())));
      }))
    app.status = "Could not open " + url + ": no thread could be started";
}

void sign_in_account(App& app, store::AccountId id, bool device_code) {
  const store::ProviderAccount* account = saved_account(app, id);
  if (!account) {
    app.status = std::string(launch_text::kAccountMissing);
    return;
  }
  const ProviderCli cli = provider_cli(account->provider);
  auto command = located(app, cli);
  if (!command) {
    app.status = "Locate " + std::string(providers::display_name(cli)) + " first";
    return;
  }
  // The device code choice is honoured for Codex alone; for other providers it is dropped.
  open_sign_in_terminal(app, cli, *command, id, device_code && cli == ProviderCli::Codex);
}

// With an account given, that account's own provider decides which program runs and the provider
// argument is ignored. Without one, the sign-in opens for the provider with no account attached.
void open_agent_sign_in(App& app, store::ProviderKind provider, std::optional<store::AccountId> account) {
  if (account) {
    sign_in_account(app, *account, false);
    return;
  }
  const ProviderCli cli = provider_cli(provider);
  auto command = located(app, cli);
  if (!command) {
    app.status = "Locate " + std::string(providers::display_name(cli)) + " first";
    return;
  }
  open_sign_in_terminal(app, cli, *command, std::nullopt, false);
}

std::chrono::milliseconds show_accounts_page(App& app) {
  AccountsHost& host = *app.accounts;
  // Where keys are kept is asked once, when the page is first shown.
  if (!host.storage_probed) {
    host.storage_probed = true;
    probe_key_storage(app);
  }
  inspector::AccountsPageModel model;
  model.now = app.frame_now;
  model.checks = &host.checks;
  // With no valid workspace selected, the checks get an empty folder instead of an index past the
  // end of the list.
  model.check_inputs.folder = app.selected_workspace < app.settings.workspaces.size()
                                  ? app.settings.workspaces[app.selected_workspace].directory
                                  : std::string();
  model.check_inputs.installations = &app.provider_installations;
  model.check_inputs.accounts = &app.settings.accounts;
  model.check_inputs.resolve = [&app](const inspector::AccountCheckKey& key, providers::Command& command) {
    return resolve_launch_account(app, key.account, key.provider, command);
  };
  model.check_inputs.run = app.context.account_check_runner;
  model.accounts = &app.settings.accounts;
  model.launch_account = &app.launcher_account;
  model.new_account_name = &host.new_account_name;
  model.session_api_keys = &app.account_session_keys;
  model.provider_api_keys = &app.session_provider_keys;
  model.key_storage = host.key_storage;
  model.keys_saving = host.saves_running;
  model.installations = &app.provider_installations;
  model.discovery_running = app.provider_discovery && app.provider_discovery->pending();
  model.terminals_available = static_cast<bool>(app.context.launch_terminal_session);
  model.provider_panel_status = app.provider_panel_status;
  for (const ProviderCli cli : providers::kProviderClis)
    model.provider_busy[static_cast<std::size_t>(cli)] = provider_busy(app, cli);
  fill_install_model(app, model);
  model.note_control = [&app](std::string_view name) { note_control(app, name); };
  model.note_area = [&app](std::string_view name, const ImRect& rect) { note_control(app, name, rect); };

  inspector::AccountsPageActions actions = inspector::show_account_cards(model);
  note_control(app, "providers-heading", actions.providers_heading);
  // The page is drawn whole by now: the scroll that brings the section to its top is known.
  if (host.reveal_providers) {
    // The aim repeats each frame until release_provider_library ends it, so the section is
    // followed if cards above it change height. Say the target is 800 but the page can scroll only
    // to 600: the first pass asks for a frame and records 800, and later passes still set the
    // scroll but ask for no frame, since the target has not moved.
    const float scroll = ui::page_scroll_to_top(actions.providers_heading);
    if (std::abs(scroll - ImGui::GetScrollY()) > 0.5f) {
      ImGui::SetScrollY(scroll);
      // The scroll moves in the next frame, which a window that would sleep draws too;
      // once aimed at, a scroll the page cannot reach is asked no more.
      if (std::abs(scroll - host.reveal_scroll) > 0.5f) ui::request_animation_frame();
      host.reveal_scroll = scroll;
    }
  }
  // The page text is traced only when it differs from the last traced text, so an unchanged page
  // does not write a line in every frame.
  if (agent_trace_enabled(app) && actions.shown != host.traced && app.context.err_line) {
    host.traced = actions.shown;
    std::string line = "agent-trace text accounts ";
    json::append_escaped(line, actions.shown);
    app.context.err_line(line);
  }

  // Adding comes before the pending sign-in so that a new Kiro account opens its terminal in this
  // same frame. Both wait until the cards are drawn, because an add changes the account list the
  // model points to.
  if (actions.add_account) add_provider_account(app, *actions.add_account);
  carry_out_pending_sign_in(app);
  if (actions.save_key) save_account_key(app, *actions.save_key);
  if (actions.sign_in_account) sign_in_account(app, actions.sign_in_account->first, actions.sign_in_account->second);
  if (actions.sign_in_provider) {
    if (auto command = located(app, actions.sign_in_provider->first))
      open_sign_in_terminal(app, actions.sign_in_provider->first, *command, std::nullopt,
                            actions.sign_in_provider->second);
  }
  if (actions.use_provider)
    if (auto command = located(app, *actions.use_provider)) use_provider_for_launch(app, *command);
  if (actions.rescan) app.start_provider_discovery();
  if (actions.install) start_provider_install(app, *actions.install);
  if (actions.run_vendor_installer) run_reviewed_installer(app);
  if (actions.discard_vendor_installer) discard_reviewed_installer(app);
  if (actions.cancel_install) cancel_provider_install(app);
  if (actions.open_url) open_page_link(app, *actions.open_url);
  return actions.repaint;
}

}  // namespace kestrane::app
