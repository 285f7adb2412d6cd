// The discovery worker: the thread "workspace-discovery", which owns all traffic with the
// discovery service, the journal and the device identity. Each `RefreshPass` runs the steps
// in a fixed order (identity, enrolment, availability, workspace registration, presence,
// directory) and answers with one outcome; between passes it sends presence heartbeats on a
// timer; it answers the remote host's requests for its registration facts.
//
// The thread is detached: it holds shared handles to everything it touches (the
// configuration, the channels, the generation cell), so the window may drop its state at
// any moment, and it ends at the `Shutdown`, when the command channel closes, or when an
// outcome cannot be delivered.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "discovery/steps.h"

namespace kestrane::discovery {

class DiscoveryWorker {
 public:
  DiscoveryWorker(std::shared_ptr<const DiscoveryConfiguration> config, std::filesystem::path journal_path,
                  std::shared_ptr<std::atomic<std::uint64_t>> generation_cell);

  // One pass; the heartbeat timer is armed from its outcome.
  DiscoveryOutcome run_pass(const RefreshPass& pass);
  void answer(const HostRegistration& request);
  // When the heartbeat timer is set and due, runs the heartbeat tick; true when it ran.
  bool tick_if_due();
  std::optional<std::chrono::steady_clock::time_point> timer_deadline() const;
  std::chrono::steady_clock::time_point now() const;

  WorkerState state;

 private:
  struct Timer {
    std::chrono::steady_clock::time_point deadline;
    signin::AccountContext account;
    std::uint64_t generation = 0;
  };
  std::expected<DirectoryOutcome, StepFailure> pass_steps(const RefreshPass& pass);
  void set_timer(std::optional<Timer> timer);

  std::shared_ptr<const DiscoveryConfiguration> config_;
  std::filesystem::path journal_path_;
  std::shared_ptr<std::atomic<std::uint64_t>> cell_;
  std::optional<Timer> timer_;
};

// The thread body: commands until Shutdown or a closed channel; heartbeats in between.
void run_discovery_worker(std::shared_ptr<const DiscoveryConfiguration> config, std::filesystem::path journal_path,
                          std::shared_ptr<std::atomic<std::uint64_t>> generation_cell,
                          std::shared_ptr<CommandChannel> commands, std::shared_ptr<OutcomeChannel> outcomes);

struct DiscoveryStart {
  std::optional<DiscoveryConfiguration> configuration;
  std::filesystem::path journal_path;  // empty when the settings folder is unknown
  WallSeconds wall_seconds;
  std::function<void()> wakeup;  // called after every outcome the worker sends
  // Starts the worker; false when no thread could start. Empty: a detached named thread.
  std::function<bool(std::function<void()>)> start_worker;
};

// What the application builds discovery from: the environment's three variables, the
// client's options (CA, clocks, random source), the device key's store, the wall clock and
// how the worker starts. The program's own is app::process_discovery_setup; tests inject theirs.
struct DiscoverySetup {
  DiscoveryEnvironment environment;
  DiscoveryHttpOptions client;
  DeviceIdentityOpener identity_store;
  WallSeconds wall_seconds;
  std::function<bool(std::function<void()>)> start_worker;
};

// The window's state, with the worker started when there is a configuration.
std::unique_ptr<DiscoveryState> start_discovery(DiscoveryStart start);

}  // namespace kestrane::discovery
