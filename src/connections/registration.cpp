/*
 * Turns a stored ConnectionConfig into the access rules and client identity of a registration, and
 * finds, checks and describes the packaged sidecar. locate_sidecar reports no failure itself: it
 * hands back placeholder paths, which check_sidecar_readiness then refuses with a message. The
 * conversion to a launch tests nothing, so readiness has to be checked separately. OwnerTurnGate
 * stands apart from this: a turn counter under one mutex admits one version at a time, and each
 * version has to be run or skipped once for the later ones to proceed.
 */
#include "connections/registration.h"

#include <fmt/format.h>

#include <limits>
#include <system_error>

#include "text/utf8.h"
#include "text/white_space.h"

namespace kestrane::connections {

namespace fs = std::filesystem;

ConnectionAccess connection_access_from_config(const ConnectionConfig& c) {
  // Members are matched by position, so this list has to follow the declaration order of
  // ConnectionAccess; two of the same type could be swapped without a compile error.
  return ConnectionAccess{c.connection_id,  c.display_name,   c.rerari_key, c.allowed_agents,
                          c.denied_agents,  c.allow_all_workspace_agents, c.workspace_id};
}

ClientIdentity client_identity_from_config(const ConnectionConfig& c) {
  // The form keeps what was typed, repeats included; a session asks for each capability once.
  ClientIdentity id{{}, c.client_name, c.client_version};
  // The views point into the strings of c, which stay put during the call; views of the copies in
  // id could dangle when push_back reallocates.
  std::set<std::string_view> seen;
  for (const std::string& cap : c.requested_capabilities)
    if (seen.insert(cap).second) id.requested_capabilities.push_back(cap);
  return id;
}

namespace {

fs::path module_below(const fs::path& root) {
  return root / "runtime" / "node_modules" / "@vantorell" / "loomwright" / "node" / "persistent.mjs";
}

// The paths are relative, so the readiness check stops at its absolute path test; the bare "node"
// passes the test before it.
SidecarLocation placeholders() {
  return SidecarLocation{"node", "missing-application-connection-sidecar.mjs",
                         "missing-runtime/node_modules/@vantorell/loomwright/node/persistent.mjs",
                         "missing-corvane-sidecar"};
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

}  // namespace

SidecarLocation locate_sidecar(const platform::EnvLookup& env, const std::optional<fs::path>& executable) {
  // Without a program path the environment is not consulted at all, even if CORVANE_RUNTIME_ROOT
  // is set.
  if (!executable || !executable->has_parent_path()) return placeholders();
  const fs::path install = executable->parent_path();
  fs::path root = install / kBundleFolder;
  if (auto configured = env("CORVANE_RUNTIME_ROOT")) {
    root = fs::path(*configured);
    if (!root.is_absolute()) return placeholders();
  }
  SidecarLocation location;
  // An override that is not valid UTF-8 is passed over and the search goes on beside the program.
  // Whether the named program exists is not tested here or in the readiness check.
  if (auto node = env("CORVANE_NODE_EXECUTABLE"); node && text::valid_utf8(*node)) {
    location.node_executable = *node;
  } else if (is_file(install / "node")) {
    location.node_executable = (install / "node").string();
  } else {
    location.node_executable = "node";
  }
  location.sidecar_script = root / kSidecarScript;
  location.rerari_module = module_below(root);
  location.runtime_root = root;
  return location;
}

std::optional<std::string> check_sidecar_readiness(const SidecarLocation& l) {
  if (text::trim_white_space(l.node_executable).empty() || l.node_executable.find('\0') != std::string::npos)
    return std::string("Configure a valid Node.js executable for the application runtime");
  const std::pair<const fs::path*, std::string_view> paths[] = {
      {&l.sidecar_script, "application sidecar"},
      {&l.rerari_module, "Loomwright module"},
      {&l.runtime_root, "application runtime directory"}};
  // Comes before the existence tests, which would resolve a relative path against the current
  // directory and could find an unrelated file.
  for (auto [path, label] : paths)
    if (!path->is_absolute())
      return fmt::format("Packaged {} path must be absolute and independent of the current working directory: {}", label,
                         text::decode_utf8_lossy(path->string()));
  // Only the first two entries are files; is_file refuses a directory, so runtime_root has its own
  // test at the end.
  for (auto [path, label] : std::span(paths).first(2))
    if (!is_file(*path))
      return fmt::format(
          "Packaged {} is missing at {}. Run the Corvane runtime package preflight or reinstall the desktop artifacts.",
          label, text::decode_utf8_lossy(path->string()));
  const std::pair<fs::path, std::string_view> bundle[] = {{l.runtime_root / "preflight.mjs", "package preflight"},
                                                          {l.runtime_root / "artifact-manifest.json", "artifact manifest"}};
  for (const auto& [path, label] : bundle)
    if (!is_file(path))
      return fmt::format("Packaged {} is missing at {}. Rebuild the relocatable sidecar bundle before connecting.", label,
                         text::decode_utf8_lossy(path.string()));
  std::error_code ec;
  if (!fs::is_directory(l.runtime_root, ec))
    return fmt::format("Packaged application runtime directory is missing at {}",
                       text::decode_utf8_lossy(l.runtime_root.string()));
  return std::nullopt;
}

std::string rerari_module_url(const fs::path& module) {
  std::string text = text::decode_utf8_lossy(module.string());
  // Comes first because the prefix tests look for forward slashes. The UNC prefix is tested before
  // the shorter one, which it also matches: \\?\UNC\srv\share\m.mjs becomes //srv/share/m.mjs, and
  // \\?\C:\m.mjs becomes C:/m.mjs.
  for (char& c : text)
    if (c == '\\') c = '/';
  if (text.size() >= 8 && text.starts_with("//?/UNC/")) {
    text = "//" + text.substr(8);
  } else if (text.size() >= 4 && text.starts_with("//?/")) {
    text.erase(0, 4);
  }
  if (text.empty()) return "file:///";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 0x7F. A space (0x20) becomes
  // %20.
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '/' || c == ':' || c == '@' || c == '_' || c == '~';
    if (keep) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(hex[c >> 4]);
      encoded.push_back(hex[c & 0xF]);
    }
  }
  if (text.starts_with("//")) return "file://" + encoded.substr(encoded.find_first_not_of('/'));
  if (text.starts_with("/")) return "file://" + encoded;
  return "file:///" + encoded;
}

SidecarLaunch sidecar_launch_for_connection(const SidecarLocation& location) {
  return SidecarLaunch{location.node_executable, text::decode_utf8_lossy(location.sidecar_script.string()),
                       rerari_module_url(location.rerari_module),
                       text::decode_utf8_lossy(location.runtime_root.string()), {}};
}

void OwnerTurnGate::wait_for(std::uint64_t version) {
  std::unique_lock lock(mutex_);
  // The test is for equality, so a version whose turn has passed would wait forever; versions must
  // not be reused.
  changed_.wait(lock, [&] { return turn_ == version; });
}

void OwnerTurnGate::advance() {
  {
    std::lock_guard lock(mutex_);
    // Steps over versions given up earlier: with turn 1 ending and 2 and 3 in skipped_, the turn
    // goes to 2, then 3, then 4. At the maximum the counter stays put instead of wrapping to 0.
    if (turn_ != std::numeric_limits<std::uint64_t>::max()) ++turn_;
    while (skipped_.erase(turn_) > 0 && turn_ != std::numeric_limits<std::uint64_t>::max()) ++turn_;
  }
  // Wakes all waiters because they wait for different versions on one condition variable; a single
  // wake-up could reach the wrong one.
  changed_.notify_all();
}

void OwnerTurnGate::skip(std::uint64_t version) {
  {
    std::lock_guard lock(mutex_);
    // A later version is only noted here, and advance() passes over it when its turn comes. For
    // the current version the lock must be released first, since advance() takes the same mutex.
    if (turn_ != version) {
      skipped_.insert(version);
      return;
    }
  }
  advance();
}

}  // namespace kestrane::connections
