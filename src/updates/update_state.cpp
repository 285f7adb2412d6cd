#include "updates/update_state.h"

#include <system_error>
#include <thread>

#include "platform/process_end.h"
#include "updates/check.h"

namespace kestrane::updates {
namespace {

std::expected<void, std::string> run(AppUpdateState& s, std::function<void()> job) {
  if (s.services.run_worker) return s.services.run_worker(std::move(job));
  try {
    // A check or a download is a TLS request and a file being written: the process must
    // not run its exit handlers beside it.
    std::thread(platform::counted_thread_work(std::move(job))).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

// Starts one worker with a channel of its own; the channel becomes the pending one only
// once the worker runs, so a worker that cannot start leaves what was pending as it was.
template <class Work>
std::expected<void, std::string> start_worker(AppUpdateState& s, WorkerKind kind, Work work) {
  auto channel = platform::Channel<AppUpdateMessage>::create();
  auto started = run(s, [channel, wake = s.services.wake, work = std::move(work)]() mutable {
    channel->send(AppUpdateMessage(work()));  // unbounded: never waits
    if (wake) wake();
  });
  if (!started) return started;
  s.pending_worker = std::move(channel);
  s.pending_kind = kind;
  return {};
}

// True when a's version is below b's; releases whose versions do not read compare as equal.
bool older_than(const Release& a, const Release& b) {
  const auto va = parse_release_version(a.version), vb = parse_release_version(b.version);
  return va && vb && *va < *vb;
}

// Takes the pending worker's message, if it has sent one; true for the installer check
// that lets the window close.
bool take_message(AppUpdateState& s, std::optional<std::string>& check_failed) {
  if (!s.pending_worker) return false;
  auto message = s.pending_worker->try_recv();
  if (!message) return false;
  s.pending_worker.reset();
  s.pending_kind.reset();
  s.downloading = false;
  bool exit_now = false;
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, CheckFinished>) {
          if (auto* available = std::get_if<UpdateAvailable>(&m.result)) {
            // A replayed older manifest never takes the offer back to an older release.
            if (!s.available || !older_than(available->release, *s.available))
              s.available = std::move(available->release);
            s.last_error.reset();
          } else if (std::holds_alternative<NoUpdate>(m.result)) {
            s.last_error.reset();  // an offered release stays offered
          } else {
            s.last_error = std::get<CheckFailed>(m.result).message;
            check_failed = s.last_error;
          }
        } else if constexpr (std::is_same_v<M, DownloadFinished>) {
          if (m.result) {
            s.verified_installer = std::move(*m.result);
            s.verified_asset = std::move(m.asset);
            s.last_error.reset();
          } else {
            s.last_error = std::move(m.result.error());
          }
          s.dialog_open = true;
        } else if constexpr (std::is_same_v<M, InstallerChecked>) {
          s.checking_installer = false;
          if (m.result) {
            s.install_requested = true;
            s.dialog_open = false;
            exit_now = true;
          } else {
            // A changed installer is no longer the verified one: nothing stops, nothing runs.
            s.last_error = std::move(m.result.error());
            s.verified_installer.reset();
            s.verified_asset.reset();
          }
        } else {
          s.start_outcome = std::move(m.result);
        }
      },
      *message);
  return exit_now;
}

bool check_can_start(const AppUpdateState& s) { return !s.pending_worker && !s.verified_installer; }

InstallProgress install_failed(AppUpdateState& s, std::string text) {
  s.install_requested = false;
  if (text == kIntegrityFailed) {
    s.verified_installer.reset();
    s.verified_asset.reset();
  }
  s.last_error = text;
  s.dialog_open = true;
  return {InstallStep::Failed, std::move(text)};
}

}  // namespace

UpdateServices make_update_services(UpdateChannel channel, DownloadTarget target, std::function<void()> wake) {
  auto shared = std::make_shared<const UpdateChannel>(std::move(channel));
  UpdateServices services;
  services.check = [shared] { return check_for_update(*shared); };
  services.download = [shared, target = std::move(target)](const Release& release) {
    return download_verified_installer(release, *shared, target);
  };
  services.verify = verify_installer_file;
  services.start = start_installer;
  services.wake = std::move(wake);
  return services;
}

AppUpdateState make_app_update_state(UpdateServices services, Instant started) {
  AppUpdateState state;
  state.next_check_at = started + kFirstCheckDelay;
  state.services = std::move(services);
  return state;
}

UpdatePoll poll_app_update(AppUpdateState& s, Instant now) {
  UpdatePoll out;
  if (!s.services.enabled()) return out;
  out.exit_now = take_message(s, out.check_failed);
  if (check_can_start(s) && now >= s.next_check_at) {
    // Checks start an hour apart from the previous start, whatever its outcome.
    s.next_check_at = now + kCheckInterval;
    auto started = start_worker(s, WorkerKind::Check, [check = s.services.check] { return CheckFinished{check()}; });
    if (!started) s.last_error = "Update check could not start: " + started.error();
  }
  if (check_can_start(s)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(s.next_check_at - now);
    out.wake_after = std::max(left, std::chrono::milliseconds(0));
  }
  return out;
}

std::optional<std::string> update_entry_label(const AppUpdateState& s) {
  if (!s.available) return std::nullopt;
  if (s.downloading) return std::string("Downloading update\xE2\x80\xA6");
  return "Update " + s.available->version + " available";
}

void start_update_download(AppUpdateState& s) {
  if (!s.available || s.downloading || s.checking_installer || s.verified_installer) return;
  const auto asset = s.available->assets.find(std::string(kPlatformKey));
  if (asset == s.available->assets.end()) return;  // never offered without one
  s.last_error.reset();
  auto started = start_worker(s, WorkerKind::Download,
                              [download = s.services.download, release = *s.available, asset = asset->second] {
                                return DownloadFinished{download(release), asset};
                              });
  if (!started) {
    s.last_error = "Update download could not start: " + started.error();
    return;
  }
  s.downloading = true;
}

void request_update_install(AppUpdateState& s) {
  if (!s.verified_installer || !s.verified_asset || s.checking_installer || s.install_requested) return;
  s.last_error.reset();
  auto started = start_worker(s, WorkerKind::InstallerCheck,
                              [verify = s.services.verify, path = *s.verified_installer, asset = *s.verified_asset] {
                                return InstallerChecked{verify(path, asset)};
                              });
  if (!started) {
    s.last_error = "Installer check could not start: " + started.error();
    return;
  }
  s.checking_installer = true;
}

void close_update_dialog(AppUpdateState& s) { s.dialog_open = false; }

InstallProgress install_verified_update(AppUpdateState& s) {
  if (!s.install_requested) return {};
  if (s.pending_kind == WorkerKind::InstallerStart) {
    std::optional<std::string> no_check;  // only the installer's start is pending here
    (void)take_message(s, no_check);
  }
  if (s.start_outcome) {
    auto outcome = std::move(*s.start_outcome);
    s.start_outcome.reset();
    if (!outcome) return install_failed(s, std::move(outcome.error()));
    s.install_requested = false;
    return {};
  }
  if (s.pending_kind == WorkerKind::InstallerStart) return {InstallStep::Waiting, {}};
  if (!s.verified_installer || !s.verified_asset) return install_failed(s, "Verified installer is missing");
  auto started = start_worker(s, WorkerKind::InstallerStart,
                              [start = s.services.start, path = *s.verified_installer, asset = *s.verified_asset] {
                                return InstallerStarted{start(path, asset)};
                              });
  if (!started) return install_failed(s, "Could not start installer: " + started.error());
  return {InstallStep::Waiting, {}};
}

}  // namespace kestrane::updates
