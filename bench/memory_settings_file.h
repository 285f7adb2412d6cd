// A settings file held in memory: the benchmarks' App loads the settings it was given
// and its saves go nowhere, so no frame waits on a disk.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "app/settings_file.h"
#include "store/settings.h"

namespace kestrane::bench {

class MemorySettingsFile final : public app::SettingsFile {
 public:
  MemorySettingsFile(store::Settings settings, std::filesystem::path path)
      : settings_(std::move(settings)), path_(std::move(path)) {}
  std::expected<Loaded, std::string> load() override { return Loaded{settings_, false}; }
  std::expected<void, std::string> save(const store::Settings&) override { return {}; }
  std::expected<std::filesystem::path, std::string> path() const override { return path_; }

 private:
  store::Settings settings_;
  std::filesystem::path path_;
};

}  // namespace kestrane::bench
