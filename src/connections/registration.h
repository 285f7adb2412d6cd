// What a stored connection is registered with: its access rules and client identity cut
// out of its ConnectionConfig, and the sidecar launch made from where the packaged
// sidecar bundle lies; the bundle's location and readiness check; and the turn gate
// through which the owner's decisions on one registration run in the order they were
// made, each on a worker of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "connections/runtime.h"
#include "connections/sidecar.h"
#include "connections/store.h"
#include "platform/dirs.h"

namespace kestrane::connections {

ConnectionAccess connection_access_from_config(const ConnectionConfig& config);
// The stored capabilities in their order, each once.
ClientIdentity client_identity_from_config(const ConnectionConfig& config);

// Where the packaged sidecar is: the Node executable (a path, or a bare name searched in
// the sidecar's PATH), the sidecar script, the Loomwright module and the bundle folder.
struct SidecarLocation {
  std::string node_executable;
  std::filesystem::path sidecar_script;
  std::filesystem::path rerari_module;
  std::filesystem::path runtime_root;
  bool operator==(const SidecarLocation&) const = default;
};

inline constexpr std::string_view kBundleFolder = "corvane-sidecar";
inline constexpr std::string_view kSidecarScript = "application-connection-sidecar.mjs";

// From CORVANE_RUNTIME_ROOT (absolute) or "corvane-sidecar" beside the program, and
// CORVANE_NODE_EXECUTABLE, "node" beside the program or the bare "node". A program path
// that is unknown, or a relative root, gives placeholders that fail the readiness check.
SidecarLocation locate_sidecar(const platform::EnvLookup& env,
                               const std::optional<std::filesystem::path>& executable);
// Nothing when the bundle can serve connections, else why not (the first failed check).
std::optional<std::string> check_sidecar_readiness(const SidecarLocation& location);

// The file URL of a module path: "file://" and the path percent-encoded byte by byte
// (letters, digits and "-._~:@/" stay).
std::string rerari_module_url(const std::filesystem::path& module);
SidecarLaunch sidecar_launch_for_connection(const SidecarLocation& location);

// Runs operations of one registration strictly in the order of their versions (1, 2, ...),
// whatever order their workers arrive in. The lock is not held while an operation runs.
class OwnerTurnGate {
 public:
  template <class F>
  auto run_in_turn(std::uint64_t version, F&& operation) {
    wait_for(version);
    struct Advance {
      OwnerTurnGate* gate;
      ~Advance() { gate->advance(); }
    } advance{this};
    return operation();
  }
  // A version whose operation will never run (its worker could not start) gives up its
  // turn without waiting, so the later ones go on once the earlier ones are done.
  void skip(std::uint64_t version);
  std::uint64_t turn() const {
    std::lock_guard lock(mutex_);
    return turn_;
  }

 private:
  void wait_for(std::uint64_t version);
  void advance();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t turn_ = 1;
  std::set<std::uint64_t> skipped_;
};

}  // namespace kestrane::connections
