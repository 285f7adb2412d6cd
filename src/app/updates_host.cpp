#include "app/updates_host.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <map>

#include "app/app.h"
#include "app/connections_host.h"
#include "app/terminal_sessions.h"
#include "app/workspace_windows.h"
#include "platform/dirs.h"
#include "store/profile.h"
#include "ui/dialog_frame.h"
#include "ui/fonts.h"
#include "ui/widgets.h"
#include "ui/window_host.h"

namespace kestrane::app {
namespace {

constexpr const char* kDownloading = "Downloading and verifying the installer. You can keep working.";
constexpr const char* kChecking = "Checking the installer before Corvane closes\xE2\x80\xA6";
constexpr const char* kInstallWarning =
    "Installation will close Corvane and stop its local agents and application connections. Save your work "
    "before continuing.";

}  // namespace

updates::UpdateServices process_update_services() {
  updates::UpdateChannel channel = updates::built_in_channel();
  updates::DownloadTarget target;
  if (store::profile::active()) {
    // Only an isolated candidate profile may name another channel; its root admits no
    // cache of its own, so downloads go to its data folder.
    auto dirs = store::profile_dirs();
    if (!dirs) {
      updates::UpdateServices off;
      off.note = "No update check runs: the candidate profile's folders are unknown";
      return off;
    }
    auto named = updates::read_update_channel(dirs->config);
    if (!named) {
      updates::UpdateServices off;
      off.note = "The update channel was not replaced, so no update check runs: " + named.error();
      return off;
    }
    if (*named) channel = std::move(**named);
    target.cache = dirs->data / updates::kCacheFolderName;
  } else {
    target.cache = updates::default_update_cache(platform::process_env_lookup());
  }
  return updates::make_update_services(std::move(channel), std::move(target), ui::wake_window);
}

void build_updates(App& app) {
  updates::UpdateServices services = app.context.updates ? app.context.updates() : updates::UpdateServices{};
  if (services.note && app.context.err_line) app.context.err_line(*services.note);
  app.update_state = updates::make_app_update_state(std::move(services), app.context.now);
}

std::optional<std::chrono::milliseconds> updates_step(App& app, std::chrono::steady_clock::time_point now) {
  const updates::UpdatePoll poll = updates::poll_app_update(app.update_state, now);
  // The title bar shows only an offer, so a check that failed is said here.
  if (poll.check_failed && app.context.err_line) app.context.err_line("Update check failed: " + *poll.check_failed);
  if (poll.exit_now) {
    // The installer held up to its second check: now the window's work stops and the
    // exit path starts it once the connections are down.
    app.stop_and_exit();
  }
  return poll.wake_after;
}

std::optional<std::string> update_entry_text(const App& app) { return updates::update_entry_label(app.update_state); }

void update_entry_clicked(App& app) { app.update_state.dialog_open = true; }

void show_update_window(App& app) {
  updates::AppUpdateState& state = app.update_state;
  std::map<std::string, std::string> texts;
  if (auto label = updates::update_entry_label(state)) texts["update-entry"] = *label;
  const bool trace = agent_trace_enabled(app);
  if (state.available && state.dialog_open) {
    // A copy: a button below may change the state this frame.
    const updates::Release release = *state.available;
    std::string lines;
    auto noted = [&](const std::string& line) { lines += (lines.empty() ? "" : " | ") + line; };
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // A fixed width, and the height of what it shows now: the notes, an error, the warning.
    ui::DialogFrame dialog(kUpdateWindowTitle, 480.0f, {.resizable = false, .closable = false});
    const std::string version = "Version " + release.version;
    {
      ui::ScopedFont bold(ui::FontFamily::Bold, 14.0f);
      ImGui::TextUnformatted(version.c_str());
    }
    noted(version);
    // Long notes (up to 8 KiB) scroll in a box of their own, so the buttons stay in view.
    const float width = ImGui::GetContentRegionAvail().x;
    const char* notes_end = release.notes.data() + release.notes.size();
    const float notes_height = ImGui::CalcTextSize(release.notes.data(), notes_end, false, width).y;
    const float box = std::min(notes_height, std::max(80.0f, display.y * 0.5f));
    ImGui::BeginChild("notes", ImVec2(width, box), false,
                      notes_height > box ? ImGuiWindowFlags_None : ImGuiWindowFlags_NoScrollbar);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(release.notes.data(), notes_end);
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    noted(release.notes);
    if (state.last_error) {
      ui::warning_text(*state.last_error);
      noted(*state.last_error);
    }
    dialog.actions();
    if (state.downloading || state.checking_installer) {
      const char* text = state.downloading ? kDownloading : kChecking;
      ui::spinner(14.0f);
      ImGui::SameLine();
      ImGui::PushTextWrapPos(0.0f);
      ImGui::TextUnformatted(text);
      ImGui::PopTextWrapPos();
      noted(text);
    } else if (!state.verified_installer) {
      if (ImGui::Button("Download update")) updates::start_update_download(state);
      note_control(app, "update-download");
      noted("Download update");
    } else {
      ImGui::PushTextWrapPos(0.0f);
      ImGui::TextUnformatted(kInstallWarning);
      ImGui::PopTextWrapPos();
      noted(kInstallWarning);
      if (ImGui::Button("Close Corvane and install")) updates::request_update_install(state);
      note_control(app, "update-install");
      noted("Close Corvane and install");
    }
    if (!state.downloading && !state.checking_installer) ImGui::SameLine();
    // While the installer is checked the choice to install stands.
    ImGui::BeginDisabled(state.checking_installer);
    if (ImGui::Button("Later")) updates::close_update_dialog(state);
    ImGui::EndDisabled();
    note_control(app, "update-later");
    noted("Later");
    note_dialog(app, "update-dialog", dialog);
    texts["update-window"] = lines;
  }
  if (trace) trace_text_changes(app, app.traced_update_texts, texts);
}

ExitInstall exit_install_step(App& app) {
  const updates::InstallProgress progress = updates::install_verified_update(app.update_state);
  switch (progress.step) {
    case updates::InstallStep::Done: return ExitInstall::Proceed;
    case updates::InstallStep::Waiting: return ExitInstall::Wait;
    case updates::InstallStep::Failed: break;
  }
  // The exit is withdrawn: the window stays open with the update window saying why, and
  // application connections are usable again: the stopped host was idle (the exit path
  // runs only then), so a fresh one takes its place.
  app.exit_dialog_open = false;
  build_connections_host(app);
  app.status = "The update was not installed: " + progress.error +
               ". Corvane stays open; application connections can be used again.";
  return ExitInstall::Withdrawn;
}

}  // namespace kestrane::app
