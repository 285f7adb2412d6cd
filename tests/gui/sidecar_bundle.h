// The build's application-connection sidecar bundle as a window test's program gets it: a
// copy beside the test, with our test Loomwright module in the real module's place (or
// without one), and the variables that point the program at it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrane::testing {

inline std::filesystem::path make_sidecar_bundle(const std::filesystem::path& base, bool with_module) {
  namespace fs = std::filesystem;
  const fs::path root = base / (with_module ? "bundle" : "bundle-without-module");
  fs::create_directories(base);
  fs::copy(fs::path(KESTRANE_BINARY_DIR) / "corvane-sidecar", root, fs::copy_options::recursive);
  if (with_module) {
    const fs::path module = root / "runtime/node_modules/@vantorell/loomwright/node/persistent.mjs";
    fs::create_directories(module.parent_path());
    fs::copy_file(fs::path(KESTRANE_SOURCE_DIR) / "tests/fixtures/connections/loomwright/persistent.mjs", module);
  }
  return root;
}

inline std::vector<std::string> sidecar_bundle_env(const std::filesystem::path& bundle) {
  return {"CORVANE_RUNTIME_ROOT=" + bundle.string(), "CORVANE_NODE_EXECUTABLE=/usr/bin/node"};
}

}  // namespace kestrane::testing
