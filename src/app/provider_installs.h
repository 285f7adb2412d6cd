// Installing and updating provider CLIs from their cards on the settings page, and the
// watchdog of the frame that follows the installer.
//
// npm providers (Codex, Claude Code, OpenCode): the install plan's program and arguments
// run in an installer terminal at once (an argv, never a shell string). Vendor providers
// (Kiro CLI, Cursor): the vendor's script is first fetched over HTTPS on a worker, then its
// exact command and SHA-256 are shown; it runs in the installer terminal only on "Run
// installer", after the digest was checked once more.
//
// While an installer runs (`install_state` names its provider) every install button, agent
// launch and sign-in terminal is refused; the watchdog stops an installer after 600 s of
// the application's clock, and a normal end is reported once and starts a rescan.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/terminal_launch.h"
#include "inspector/accounts_page.h"
#include "platform/channel.h"
#include "providers/installer.h"
#include "providers/providers.h"

namespace kestrane::app {

class App;

inline constexpr std::chrono::seconds kInstallerLimit{600};

struct ProviderInstalls {
  std::unique_ptr<TerminalSession> installer;  // stays after it ended, with its output
  std::string status;                          // shown above the installer's output
  // A vendor installer being fetched, and the one awaiting the user's confirmation.
  struct Download {
    providers::ProviderCli provider;
    providers::InstallPlan plan;
    std::shared_ptr<platform::Channel<std::expected<providers::FetchedInstaller, std::string>>> result;
  };
  std::optional<Download> download;
  struct Review {
    providers::ProviderCli provider;
    providers::InstallPlan plan;
    providers::FetchedInstaller fetched;
  };
  std::optional<Review> review;
};

// "Installing OpenCode… downloaded installer code runs with your OS user permissions.
// Review the live output below."
std::string installing_text(providers::ProviderCli cli);

// The card's click: plan, then (npm) the installer terminal or (vendor) the download.
void start_provider_install(App& app, providers::ProviderCli cli);
// "Run installer" of a reviewed vendor script: the digest again, then the terminal.
void run_reviewed_installer(App& app);
void discard_reviewed_installer(App& app);
// "Cancel installation".
void cancel_provider_install(App& app);
// The page's installer fields.
void fill_install_model(App& app, inspector::AccountsPageModel& model);

// Frame step: the vendor download's result, then the watchdog of the installer terminal.
// The repaint delay it asks for, if any.
std::optional<std::chrono::milliseconds> provider_install_step(App& app);

}  // namespace kestrane::app
