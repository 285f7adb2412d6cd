// The steps the discovery worker runs for the signed-in account, on its thread alone:
// the device identity, enrolment, availability, workspace registration, presence with its
// heartbeat, and the directory. Each change of the journal is first an intent saved with a
// fresh operation id, sent again under that id until the service confirms it; a reply is
// recorded only while the command's generation is current and only on the intent it
// answers. A step checks the generation and the sign-in before each call and before
// applying each answer; a failure ends it with a `StepFailure`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "discovery/state.h"

namespace kestrane::discovery {

// What the worker keeps between commands.
struct WorkerState {
  std::optional<DiscoveryJournal> journal;
  // The journal file was changed by another writer: it is read again by the next pass.
  bool reload_journal = false;
  std::optional<DeviceIdentityMaterial> identity;
  // A key was made while the journal held an enrolment of the lost one: the journal is to
  // start afresh before anything is sent.
  bool journal_reset_pending = false;
  std::optional<std::string> host_incarnation;
  std::optional<std::string> connection_id;
  std::shared_ptr<DeviceIdentityStore> identity_store;
  std::optional<AccountDigest> active_account;
  // The heartbeat timer's deadline and account, kept by the worker loop: a pass sends a
  // heartbeat of its own only when the timer is unset or overdue.
  std::optional<std::chrono::steady_clock::time_point> heartbeat_due;
  std::optional<AccountDigest> heartbeat_account;
};

// What every step is given.
struct StepInputs {
  const DiscoveryConfiguration& config;
  const std::filesystem::path& journal_path;
  const std::atomic<std::uint64_t>& generation_cell;
  std::uint64_t generation = 0;
  const signin::AccountContext& account;
  const AccountDigest& digest;
  WorkerState& worker;
};

template <class T>
using StepResult = std::expected<T, StepFailure>;

inline constexpr std::uint64_t kTokenMargin = 60;

// The prefix, "-" and 32 lowercase hexadecimal digits of 16 random bytes; empty when the
// random source fails.
std::string new_operation_id(std::string_view prefix, const std::function<bool(std::span<std::byte>)>& random);

// Stores the live journal expecting `expected`; on failure the copy becomes the live
// journal again (and a journal changed outside is read again by the next pass).
StepResult<void> commit_journal(WorkerState& worker, const std::filesystem::path& path, std::uint64_t expected,
                                DiscoveryJournal copy);
std::optional<DirectoryCache> cached_directory(const AccountDigest& account, const std::optional<DiscoveryJournal>& journal);
StepFailure issue_for_service_error(const AccountDigest& account, const std::optional<DiscoveryJournal>& journal,
                                    DiscoveryClientError error);
StepFailure issue_for_presence_error(const AccountDigest& account, const std::optional<DiscoveryJournal>& journal,
                                     DiscoveryClientError error);

// Loads the key, or (on an empty slot only) makes and saves one. With `discard_unreadable`
// an unreadable slot is first removed, when it still holds the bytes found.
StepResult<void> ensure_device_identity(const DiscoveryConfiguration& config, WorkerState& worker,
                                        const std::filesystem::path& journal_path, bool discard_unreadable);
StepResult<void> enroll_device(const StepInputs& in, const std::string& host_incarnation);
StepResult<std::uint64_t> send_presence_heartbeat(const StepInputs& in);
// A heartbeat when the timer is unset or overdue; otherwise the seconds it still has to run.
StepResult<std::uint64_t> heartbeat_unless_timer_runs(const StepInputs& in);
StepResult<DirectoryCache> refresh_directory(const StepInputs& in);
// True when the service confirmed a change of this computer's workspaces in this call.
StepResult<bool> sync_workspace_registrations(const StepInputs& in, std::uint64_t policy_revision,
                                              std::span<const PublishedWorkspace> workspaces);
// (local id, remote id) of every present, confirmed, registered intent, by local id.
std::vector<std::pair<std::uint64_t, std::string>> registered_workspaces(const AccountJournal& entry);
StepResult<std::uint64_t> apply_availability_policy(const StepInputs& in, bool enabled);
StepResult<std::uint64_t> start_presence(const StepInputs& in, const std::string& host_incarnation);

}  // namespace kestrane::discovery
