// The window's update state: 8 seconds after start and then every hour it checks the
// channel on a worker, offers a newer release, downloads its installer on request, checks
// the accepted installer again when the user chooses to close and install, and starts it
// on the way out. It lives on the UI thread; at most one worker's result is taken (the one
// whose channel is pending), and every worker wakes the window when it has reported.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/channel.h"
#include "updates/channel.h"
#include "updates/download.h"
#include "updates/manifest.h"

namespace kestrane::updates {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kFirstCheckDelay{8};
inline constexpr std::chrono::seconds kCheckInterval{3600};

// What the workers do. The program's own (make_update_services) talks to the channel and
// the cache; tests script them. All empty: no update check ever runs.
struct UpdateServices {
  std::function<UpdateCheckResult()> check;
  std::function<InstallerDownloadResult(const Release&)> download;
  // Hashes the verified installer again (verify_installer_file).
  std::function<std::expected<void, std::string>(const std::filesystem::path&, const Asset&)> verify;
  // Hashes it again and starts it (start_installer).
  std::function<std::expected<void, std::string>(const std::filesystem::path&, const Asset&)> start;
  // Runs the job on a new thread that is never joined; the system's reason when no thread
  // can be started. Empty: a detached std::thread.
  std::function<std::expected<void, std::string>(std::function<void()>)> run_worker;
  // Asks the window for a frame; called from the workers.
  std::function<void()> wake;
  // Why no check runs in this run (a channel file that could not be used), said once.
  std::optional<std::string> note;

  bool enabled() const { return static_cast<bool>(check); }
};

UpdateServices make_update_services(UpdateChannel channel, DownloadTarget target, std::function<void()> wake);

struct CheckFinished {
  UpdateCheckResult result;
};
struct DownloadFinished {
  InstallerDownloadResult result;
  Asset asset;  // what the installer was accepted against
};
// The verified installer hashed again after "Close Corvane and install".
struct InstallerChecked {
  std::expected<void, std::string> result;
};
// The installer started (or not) on the way out.
struct InstallerStarted {
  std::expected<void, std::string> result;
};
using AppUpdateMessage = std::variant<CheckFinished, DownloadFinished, InstallerChecked, InstallerStarted>;
using UpdateChannelPtr = std::shared_ptr<platform::Channel<AppUpdateMessage>>;

enum class WorkerKind { Check, Download, InstallerCheck, InstallerStart };

struct AppUpdateState {
  UpdateChannelPtr pending_worker;  // the worker in flight whose result counts
  std::optional<WorkerKind> pending_kind;
  std::optional<Release> available;  // the release most recently offered
  std::optional<std::filesystem::path> verified_installer;
  std::optional<Asset> verified_asset;  // what the installer was accepted against
  std::optional<std::string> last_error;
  Instant next_check_at{};
  bool install_requested = false;  // the installer was checked again; the exit starts it
  bool dialog_open = false;
  bool downloading = false;
  bool checking_installer = false;  // "Close Corvane and install" is hashing the installer
  std::optional<std::expected<void, std::string>> start_outcome;  // the exit's installer start
  UpdateServices services;
};

AppUpdateState make_app_update_state(UpdateServices services, Instant started);

struct UpdatePoll {
  // When the next frame is needed for a check to start; none while no check can start
  // (a worker in flight wakes the window itself, and a verified installer ends the checks).
  std::optional<std::chrono::milliseconds> wake_after;
  // The installer was checked again after "Close Corvane and install": the window now
  // stops its agents and application connections and closes.
  bool exit_now = false;
  // A check that finished this step without an answer (an unverified manifest, a network
  // failure): the title bar offers nothing then, so the host names it on standard error.
  std::optional<std::string> check_failed;
};

// The frame's step: takes the pending worker's message without waiting, and starts the
// check once it is due.
UpdatePoll poll_app_update(AppUpdateState& state, Instant now);

// The title bar entry's text: "Downloading update…" while downloading, else "Update
// {version} available"; none while no release is offered.
std::optional<std::string> update_entry_label(const AppUpdateState& state);

// The window's buttons. "Download update" starts the download in place of any check in
// flight (whose result is then never taken); "Close Corvane and install" hashes the
// installer again first, so a changed one stops nothing; "Later" closes the window.
void start_update_download(AppUpdateState& state);
void request_update_install(AppUpdateState& state);
void close_update_dialog(AppUpdateState& state);

// The exit path's step, once the window's work has stopped: Done when nothing is to be
// installed or the installer has started; Waiting while it is being checked and started;
// Failed with the text, the install withdrawn and the window reopened with it.
enum class InstallStep { Done, Waiting, Failed };
struct InstallProgress {
  InstallStep step = InstallStep::Done;
  std::string error;
};
InstallProgress install_verified_update(AppUpdateState& state);

}  // namespace kestrane::updates
