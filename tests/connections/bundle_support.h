// A copy of the build's sidecar bundle in a temporary folder, with the test Loomwright
// module in the place of the maker's package, and the launch of its sidecar.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "connections/registration.h"
#include "connections/sidecar.h"
#include "support/temp_dir.h"

namespace kestrane::connections::testing {

inline std::filesystem::path built_bundle() { return std::filesystem::path(KESTRANE_BINARY_DIR) / "corvane-sidecar"; }
inline std::filesystem::path fixture_module() {
  return std::filesystem::path(KESTRANE_SOURCE_DIR) / "tests/fixtures/connections/loomwright/persistent.mjs";
}

class TestBundle {
 public:
  explicit TestBundle(bool with_module = true) : dir_("kestrane-bundle") {
    namespace fs = std::filesystem;
    fs::copy(built_bundle(), root(), fs::copy_options::recursive);
    if (with_module) {
      fs::create_directories(location().rerari_module.parent_path());
      fs::copy_file(fixture_module(), location().rerari_module);
    }
  }
  std::filesystem::path root() const { return dir_.path() / "corvane-sidecar"; }
  SidecarLocation location() const {
    return SidecarLocation{"/usr/bin/node", root() / kSidecarScript,
                           root() / "runtime/node_modules/@vantorell/loomwright/node/persistent.mjs", root()};
  }
  SidecarLaunch launch() const { return sidecar_launch_for_connection(location()); }
  // A file the module or the sidecar wrote in the bundle folder (its working folder).
  std::string read(std::string_view name) const {
    std::ifstream in(root() / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  kestrane::testing::TempDir dir_;
};

}  // namespace kestrane::connections::testing
