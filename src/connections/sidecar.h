// The Node sidecar of one application connection and its request channel.
//
// A sidecar is the packaged script run by Node with the argument "--stdio" in the runtime
// folder, with an environment built from an allowlist only (plus the module it hosts in
// CORVANE_RERARI_MODULE). It speaks one JSON object per line: requests on its standard
// input, responses, matched by request ID, on its standard output.
//
// Lifecycle: a sidecar runs from its start until its running flag is cleared, once and
// for good: by the stdout reader (end of stream, a read error, a line over the bound or
// not a response), the stdin writer (a failed write), a status poll that finds the child
// ended, or a stop by the owner. Only a stop ends the process itself: it kills the
// child's process group and reaps it. Every request still waiting when the flag is
// cleared is answered with the reason.
//
// Threads: per sidecar a stdin writer (waits on the bounded writer queue), a stdout
// reader and a stderr collector (each waits on its pipe); any number of requesters, each
// waiting on its own one-reply channel. They share the running flag (atomic), the table
// of pending requests and the stderr tail (each behind its own mutex, held only for a
// lookup, an insertion, a removal or a copy, never while waiting or writing).
//
// Every failure a requester can meet is a reply: a response (received, or made up
// locally for a request that was not written or not answered in time) or a failure with
// its class. Nothing that never reached the sidecar is reported with an uncertain
// outcome: a mutating request is uncertain only once it may have been written.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "connections/protocol.h"
#include "platform/dirs.h"
#include "platform/process.h"

namespace kestrane::connections {

// The only variables a sidecar receives (besides CORVANE_RERARI_MODULE), in this order;
// an override in any letter case is set under this spelling.
inline constexpr std::array<std::string_view, 16> kSidecarEnvironmentAllowlist{
    "PATH",        "HOME",         "XDG_RUNTIME_DIR", "XDG_STATE_HOME", "LOCALAPPDATA", "USERPROFILE",
    "HOMEDRIVE",   "HOMEPATH",     "SystemRoot",      "WINDIR",         "PATHEXT",      "TEMP",
    "TMP",         "TMPDIR",       "LANG",            "LC_ALL"};
inline constexpr std::string_view kRerariModuleVariable = "CORVANE_RERARI_MODULE";
inline constexpr std::size_t kEnvironmentEntryLimit = 32;
inline constexpr std::size_t kEnvironmentValueLimit = 4096;
inline constexpr std::size_t kPendingRequestLimit = 64;
inline constexpr std::size_t kWriterQueueCapacity = 64;
inline constexpr std::size_t kStderrTailLimit = 16384;

struct SidecarEnvironmentEntry {
  std::string name;
  std::string value;
};

// What a sidecar is started from; checked by validate_sidecar_launch before anything starts.
struct SidecarLaunch {
  std::string executable;         // a path, or a bare name searched in the sidecar's PATH
  std::string script;             // the first argument
  std::string rerari_module;      // handed over in CORVANE_RERARI_MODULE
  std::string working_directory;  // where the process starts
  std::vector<SidecarEnvironmentEntry> environment;  // overrides of allowlisted variables
};

// Nothing, or the first failed check of the connection ID, the four texts, the folder
// and the overrides.
std::optional<std::string> validate_sidecar_launch(std::string_view connection_id, const SidecarLaunch& launch);

// The sidecar's environment ("NAME=VALUE"), from the allowlisted variables of the
// application's environment, the overrides and, under a candidate profile, the profile's
// folders; CORVANE_RERARI_MODULE last.
std::expected<std::vector<std::string>, std::string> sidecar_environment(const SidecarLaunch& launch,
                                                                         const platform::EnvLookup& app_env);

struct SidecarFailure {
  std::string message;
  OutcomeClass cls = OutcomeClass::failed_no_effect;
  bool operator==(const SidecarFailure&) const = default;
};
using SidecarReply = std::variant<SidecarResponse, SidecarFailure>;

inline constexpr std::string_view kTimedOutAfterWrite =
    "Timed out after request write; reconcile with the same request ID before retrying";
inline constexpr std::string_view kTimedOutReadOnly = "Timed out waiting for a read-only sidecar response";
inline constexpr std::string_view kSidecarUnavailable = "Application sidecar process is not available";

class SidecarProcess {
 public:
  struct Shared;

  // Starts the sidecar and its three threads. A failure leaves no process and no thread.
  static std::expected<std::shared_ptr<SidecarProcess>, std::string> start(std::string_view connection_id,
                                                                           const SidecarLaunch& launch,
                                                                           const platform::EnvLookup& app_env);
  SidecarProcess(const SidecarProcess&) = delete;
  SidecarProcess& operator=(const SidecarProcess&) = delete;
  ~SidecarProcess();  // stops it

  const std::string& connection_id() const { return connection_id_; }
  pid_t pid() const { return pid_; }

  // True while the sidecar runs; a child found ended clears the flag and answers every
  // waiting request with "Sidecar exited with {status}".
  bool poll_running();
  // Clears the flag, closes the writer queue, answers waiting requests with "Sidecar
  // stopped by owner", then kills and reaps the process group. A failure to ask about
  // the child is returned; a second stop does nothing.
  std::optional<std::string> stop();
  std::string stderr_tail() const;
  // How many requests wait for their reply.
  std::size_t pending() const;
  // Sends one request and waits for its reply, at most `timeout`.
  SidecarReply request(const SidecarRequest& request, std::chrono::nanoseconds timeout);

 private:
  SidecarProcess() = default;

  std::string connection_id_;
  pid_t pid_ = -1;
  std::shared_ptr<Shared> shared_;
  mutable std::mutex mutex_;  // the child and the writer queue
  platform::Child child_;
  bool stopped_ = false;
};

// One sidecar per connection ID at most, running or not. No lock of its own: the runtime
// guards it with its sidecar lock (start and stop exclusive, lookups shared).
class SidecarRegistry {
 public:
  explicit SidecarRegistry(platform::EnvLookup app_env = platform::process_env_lookup())
      : env_(std::move(app_env)) {}

  // Refuses while the connection's sidecar runs ("Connection already owns a running
  // sidecar"); a stopped one is replaced.
  std::optional<std::string> start(std::string_view connection_id, const SidecarLaunch& launch);
  // Removes and stops the connection's sidecar; nothing when it has none.
  std::optional<std::string> stop(std::string_view connection_id);
  // Removes the connection's sidecar without stopping it, so that the caller can stop it
  // once its locks are released.
  std::shared_ptr<SidecarProcess> take(std::string_view connection_id);
  // (connection ID, stderr tail) of every sidecar that is not running, in ID order.
  // Removes nothing.
  std::vector<std::pair<std::string, std::string>> collect_stopped();
  std::shared_ptr<SidecarProcess> find(std::string_view connection_id) const;
  // The request through the connection's sidecar; without one, refused before any write.
  SidecarReply send(std::string_view connection_id, const SidecarRequest& request, std::chrono::nanoseconds timeout);
  bool empty() const { return sidecars_.empty(); }

 private:
  platform::EnvLookup env_;
  std::map<std::string, std::shared_ptr<SidecarProcess>, std::less<>> sidecars_;
};

// The failure a request without a sidecar gets: nothing was written.
SidecarFailure no_sidecar_failure();

}  // namespace kestrane::connections
