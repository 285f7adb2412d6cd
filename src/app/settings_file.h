// How the window application reaches the settings document on disk: load it once at
// start-up, save it after each change, and name where it lives. `App` sees only this
// interface; the program's entry hands it the store's file functions, tests hand it
// theirs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "store/settings.h"

namespace kestrane::app {

class SettingsFile {
 public:
  struct Loaded {
    store::Settings settings;
    bool changed = false;  // the load repaired the document (identities); save it at once
  };

  virtual ~SettingsFile() = default;
  // The document; a missing file gives the first-start defaults without error. An error is
  // one line without a final full stop.
  virtual std::expected<Loaded, std::string> load() = 0;
  // Writes the whole document (atomically); on failure the file is left as it was.
  virtual std::expected<void, std::string> save(const store::Settings& settings) = 0;
  // Where "workspaces.json" lives.
  virtual std::expected<std::filesystem::path, std::string> path() const = 0;
};

}  // namespace kestrane::app
