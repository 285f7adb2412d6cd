// A settings document saved in a real file under a fresh temporary folder, for the tests of
// the workspace, room and task board actions: the actions save through the store's own
// file writer, and a test can make saves fail for real while the file stays readable.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "app/workspace_actions.h"
#include "store/defaults.h"
#include "store/settings_file.h"

namespace kestrane::app::testing {

// While alive, no file of this process can grow past one byte: the settings writer's
// temporary file cannot be written, so every save fails and the file on disk keeps its
// content. Unlike a read-only folder this also holds for root, under which the tests run.
class FailingWrites {
 public:
  FailingWrites() {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    rlimit tiny = old_;
    tiny.rlim_cur = 1;
    setrlimit(RLIMIT_FSIZE, &tiny);
  }
  ~FailingWrites() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
};

class SettingsOnDisk {
 public:
  SettingsOnDisk() {
    char tmpl[] = "/tmp/kestrane-rooms-XXXXXX";
    const char* made = mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    root = made ? made : "/tmp";
    path = root / "config" / "workspaces.json";
    settings = store::default_settings((root / "project").string());
    EXPECT_TRUE(store::save_settings_file(path, settings));
    storage.save = [this](const store::Settings& s) {
      ++save_calls;
      return store::save_settings_file(path, s);
    };
    storage.saving_enabled = true;
  }
  ~SettingsOnDisk() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  SettingsOnDisk(const SettingsOnDisk&) = delete;
  SettingsOnDisk& operator=(const SettingsOnDisk&) = delete;

  // What the file holds now.
  store::Settings on_disk() const {
    auto loaded = store::load_settings_file(path, "unused");
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
    return loaded ? loaded->settings : store::Settings{};
  }

  std::filesystem::path root;
  std::filesystem::path path;
  store::Settings settings;
  Storage storage;
  int save_calls = 0;
};

}  // namespace kestrane::app::testing
