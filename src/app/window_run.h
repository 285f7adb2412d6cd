// Runs the window application in the window host: builds `App` once the Dear ImGui
// context exists (fonts, theme), then hands each frame to it until it asks to close.
#pragma once

#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/settings_file.h"
#include "ui/window_host.h"

namespace kestrane::app {

// The settings document of the active profile, through the store's file functions.
class StoreSettingsFile final : public SettingsFile {
 public:
  // `path` is where "workspaces.json" lives (or why that is unknown); a missing file
  // loads as the first-start document for `default_directory`.
  StoreSettingsFile(std::expected<std::filesystem::path, std::string> path,
                    std::string default_directory);
  std::expected<Loaded, std::string> load() override;
  std::expected<void, std::string> save(const store::Settings& settings) override;
  std::expected<std::filesystem::path, std::string> path() const override;

 private:
  std::expected<std::filesystem::path, std::string> path_;
  std::string default_directory_;
};

// Writes `line` and its newline to `stream` in one write: the remote stack's threads write
// their trace lines to standard error too, and a line written in two parts could take one
// of theirs in between (a reader of the output would see neither line).
void write_whole_line(std::FILE* stream, std::string_view line);

// The context of an ordinary run: the process's arguments and environment, the active
// profile's settings file and folders, standard output and error.
AppContext process_app_context(std::vector<std::string> args);

// What the first frame can show of the settings, one text after another: the names of
// the workspaces (and their folders), rooms, saved agents, terminals, accounts, recent
// sessions and links, the task titles, and the status line. The window's start fonts
// hold their characters (ui::load_fonts), so that none of them waits for the full atlas.
std::string first_frame_texts(const App& app);

// Opens the window and runs the application until it closes.
std::expected<void, std::string> run_app_window(const ui::WindowOptions& options,
                                                AppContext context);

}  // namespace kestrane::app
