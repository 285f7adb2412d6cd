#include "discovery/steps.h"

#include <algorithm>
#include <limits>
#include <set>

#include "platform/thread.h"

namespace kestrane::discovery {
namespace {

using I = DiscoveryIssue;
using StepFail = std::unexpected<StepFailure>;


StepFail fail(DiscoveryIssue issue, std::optional<DirectoryCache> directory = std::nullopt,
          IssueDetail detail = IssueDetail::None) {
  return StepFail(StepFailure{issue, std::move(directory), detail});
}
StepFail storage(JournalFailure f) {
  return StepFail(StepFailure{issue_for_storage(storage_failure(f.error)), std::nullopt, detail_for(f.cause)});
}
StepFail storage(DeviceIdentityStoreError e) {
  const bool unreadable = e == DeviceIdentityStoreError::Unreadable || e == DeviceIdentityStoreError::Invalid;
  return StepFail(StepFailure{issue_for_storage(storage_failure(e)), std::nullopt,
                          unreadable ? IssueDetail::UnreadableKey : IssueDetail::None});
}
StepFail with_directory(const StepInputs& in, DiscoveryIssue issue) {
  return fail(issue, cached_directory(in.digest, in.worker.journal));
}

// Stale work ends with ConfigurationRequired (which the window drops); signed-out work
// with SignInRequired.
std::optional<StepFailure> interrupted(const StepInputs& in) {
  if (in.generation_cell.load() != in.generation) return StepFailure{I::ConfigurationRequired};
  if (!is_product_signed_in(in.account)) return StepFailure{I::SignInRequired};
  return std::nullopt;
}

const EnrollmentIntent* enrollment_of(const StepInputs& in) {
  if (!in.worker.journal) return nullptr;
  const AccountJournal* entry = find_account_journal(*in.worker.journal, in.digest);
  return entry && entry->enrollment ? &*entry->enrollment : nullptr;
}

const std::string* registration_id_of(const StepInputs& in) {
  const EnrollmentIntent* e = enrollment_of(in);
  return e && e->registration_id ? &*e->registration_id : nullptr;
}

std::chrono::steady_clock::time_point mono_now(const DiscoveryConfiguration& config) {
  return config.monotonic ? config.monotonic() : std::chrono::steady_clock::now();
}

// Calls the client under the account's checks; an AccountCallError is SignInRequired and a
// client error the issue `map` gives.
template <class T, class Call, class Map>
StepResult<T> call_service(const StepInputs& in, Call&& call, Map&& map) {
  auto result = authenticated_call(in.account, kTokenMargin, std::forward<Call>(call));
  if (!result) return fail(I::SignInRequired);
  if (!*result) return StepFail(map(result->error()));
  return std::move(**result);
}

}  // namespace

std::string new_operation_id(std::string_view prefix, const std::function<bool(std::span<std::byte>)>& random) {
  std::array<unsigned char, 16> bytes{};
  if (!random || !random(std::as_writable_bytes(std::span(bytes)))) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id(prefix);
  id.push_back('-');
  for (unsigned char b : bytes) {
    id.push_back(kDigits[b >> 4]);
    id.push_back(kDigits[b & 15]);
  }
  return id;
}

StepResult<void> commit_journal(WorkerState& worker, const std::filesystem::path& path, std::uint64_t expected,
                                DiscoveryJournal copy) {
  auto stored = store_journal(*worker.journal, path, expected);
  if (stored) return {};
  worker.journal = std::move(copy);
  // Another writer changed the file: this run's journal is no longer the file's, so the
  // next pass reads the file again instead of failing every later store.
  if (stored.error().error == JournalError::Conflict) worker.reload_journal = true;
  return storage(stored.error());
}

std::optional<DirectoryCache> cached_directory(const AccountDigest& account,
                                               const std::optional<DiscoveryJournal>& journal) {
  if (!journal) return std::nullopt;
  const AccountJournal* entry = find_account_journal(*journal, account);
  if (!entry || !entry->directory_cache) return std::nullopt;
  return entry->directory_cache;
}

StepFailure issue_for_service_error(const AccountDigest& account, const std::optional<DiscoveryJournal>& journal,
                                    DiscoveryClientError error) {
  using E = DiscoveryClientError;
  I issue = I::InvalidResponse;
  switch (error) {
    case E::AuthenticationRequired: issue = I::AuthenticationRequired; break;
    case E::MissingScope: issue = I::MissingScope; break;
    case E::PermissionDenied: issue = I::PermissionDenied; break;
    case E::DeviceRevoked: return StepFailure{I::DeviceRevoked};
    case E::ServiceUnavailable:
    case E::TransportFailed: issue = I::ServiceUnavailable; break;
    case E::InvalidResponse: issue = I::InvalidResponse; break;
    case E::Conflict: issue = I::RegistrationConflict; break;
  }
  return StepFailure{issue, cached_directory(account, journal)};
}

StepFailure issue_for_presence_error(const AccountDigest& account, const std::optional<DiscoveryJournal>& journal,
                                     DiscoveryClientError error) {
  StepFailure f = issue_for_service_error(account, journal, error);
  if (error == DiscoveryClientError::Conflict) f.issue = I::PresenceConflict;
  return f;
}

StepResult<void> ensure_device_identity(const DiscoveryConfiguration& config, WorkerState& worker,
                                        const std::filesystem::path& journal_path, bool discard_unreadable) {
  if (!worker.identity) {
    if (!worker.identity_store) {
      if (!config.identity_store) return fail(I::ProtectedStorageUnavailable);
      auto opened = config.identity_store();
      if (!opened) return storage(opened.error());
      worker.identity_store = std::move(*opened);
    }
    DeviceIdentityStore& store = *worker.identity_store;
    if (discard_unreadable && store.unreadable()) {
      // Refused when the slot changed since it was found unreadable: what is there now is
      // read below.
      auto discarded = store.discard_unreadable();
      if (!discarded && discarded.error() != DeviceIdentityStoreError::Conflict) return storage(discarded.error());
    }
    auto loaded = store.load();
    if (!loaded) return storage(loaded.error());
    if (*loaded) {
      worker.identity = std::move(**loaded);
    } else {
      auto made = config.client->create_device_key();
      if (!made) return fail(I::InvalidResponse);
      if (auto saved = store.save(*made); !saved) return storage(saved.error());
      worker.identity = std::move(*made);
      // An enrolment recorded under a key that is gone can never be signed for again.
      if (worker.journal)
        for (const auto& [key, entry] : worker.journal->accounts)
          if (entry.enrollment) worker.journal_reset_pending = true;
    }
  }
  if (worker.journal_reset_pending && worker.journal) {
    DiscoveryJournal copy = *worker.journal;
    std::string id = new_operation_id("installation", config.random);
    if (!is_identifier(id)) return fail(I::InvalidResponse);
    worker.journal->installation_id = std::move(id);
    // Nothing recorded under the lost key is kept but each account's choice of sharing.
    for (auto& [key, entry] : worker.journal->accounts) {
      AccountJournal kept;
      kept.availability_enabled = entry.availability_enabled;
      entry = std::move(kept);
    }
    if (auto committed = commit_journal(worker, journal_path, copy.revision, std::move(copy)); !committed)
      return committed;
    worker.journal_reset_pending = false;
    worker.host_incarnation.reset();
    worker.connection_id.reset();
  }
  return {};
}

StepResult<void> enroll_device(const StepInputs& in, const std::string& host_incarnation) {
  WorkerState& w = in.worker;
  if (!registration_id_of(in)) {
    DiscoveryJournal copy = *w.journal;
    const std::uint64_t revision = copy.revision;
    const std::string operation_id = new_operation_id("enroll", in.config.random);
    if (!is_identifier(operation_id) || !is_identifier(host_incarnation)) return fail(I::InvalidResponse);
    auto entry = account_journal_mut(*w.journal, in.digest);
    if (!entry) {
      w.journal = std::move(copy);
      return storage(entry.error());
    }
    // A pending enrolment is always sent again under its first id and incarnation.
    if (!(*entry)->enrollment) (*entry)->enrollment = EnrollmentIntent{operation_id, host_incarnation, {}, {}, {}, {}};
    if (auto committed = commit_journal(w, in.journal_path, revision, std::move(copy)); !committed) return committed;
  }
  const EnrollmentIntent* enrollment = enrollment_of(in);
  if (!enrollment) return fail(I::InvalidResponse);
  if (enrollment->registration_id) return {};
  if (auto stop = interrupted(in)) return StepFail(*stop);
  const std::string sent_id = enrollment->operation_id;
  const EnrollmentRequest request{enrollment->operation_id, in.config.computer_name};
  auto outcome = call_service<EnrollmentOutcome>(
      in, [&](std::string_view token) { return in.config.client->enroll(token, *w.identity, request); },
      [&](DiscoveryClientError e) { return issue_for_service_error(in.digest, w.journal, e); });
  if (!outcome) return StepFail(outcome.error());
  if (auto stop = interrupted(in)) return StepFail(*stop);
  DiscoveryJournal copy = *w.journal;
  const std::uint64_t revision = copy.revision;
  auto completed = complete_enrollment(*w.journal, in.digest, sent_id, outcome->device_id, outcome->revision,
                                       outcome->availability_enabled, outcome->policy_revision);
  if (!completed) {
    w.journal = std::move(copy);
    return storage(completed.error());
  }
  return commit_journal(w, in.journal_path, revision, std::move(copy));
}

StepResult<std::uint64_t> send_presence_heartbeat(const StepInputs& in) {
  WorkerState& w = in.worker;
  const std::string* registration_id = registration_id_of(in);
  if (!registration_id) return with_directory(in, I::InvalidResponse);
  const AccountJournal* entry = find_account_journal(*w.journal, in.digest);
  if (!entry->presence || !entry->presence->started) return with_directory(in, I::InvalidResponse);
  if (!w.identity) return with_directory(in, I::InvalidResponse);
  if (auto stop = interrupted(in)) return StepFail(*stop);
  const PresenceRequest request{*registration_id, entry->presence->host_incarnation, entry->presence->connection_id};
  auto delay = call_service<std::uint64_t>(
      in, [&](std::string_view token) { return in.config.client->presence_heartbeat(token, *w.identity, request); },
      [&](DiscoveryClientError e) { return issue_for_presence_error(in.digest, w.journal, e); });
  if (!delay) return delay;
  if (auto stop = interrupted(in)) return StepFail(*stop);
  if (*delay == 0) return with_directory(in, I::InvalidResponse);
  return delay;
}

StepResult<std::uint64_t> heartbeat_unless_timer_runs(const StepInputs& in) {
  const WorkerState& w = in.worker;
  if (w.heartbeat_due && w.heartbeat_account == in.digest) {
    const auto now = mono_now(in.config);
    if (now < *w.heartbeat_due) {
      const auto left = std::chrono::ceil<std::chrono::seconds>(*w.heartbeat_due - now).count();
      return static_cast<std::uint64_t>(std::max<std::int64_t>(1, left));
    }
  }
  return send_presence_heartbeat(in);
}

StepResult<DirectoryCache> refresh_directory(const StepInputs& in) {
  WorkerState& w = in.worker;
  const std::string* registration_id = registration_id_of(in);
  if (!registration_id) return with_directory(in, I::InvalidResponse);
  if (auto stop = interrupted(in)) return StepFail(*stop);
  const std::string this_device = *registration_id;
  const StillCurrent still_current = [&] {
    return in.generation_cell.load() == in.generation && !in.account.stale();
  };
  auto directory = call_service<DirectoryCache>(
      in, [&](std::string_view token) { return in.config.client->list_directory(token, this_device, still_current); },
      [&](DiscoveryClientError e) { return issue_for_service_error(in.digest, w.journal, e); });
  if (!directory) return directory;
  if (auto stop = interrupted(in)) return StepFail(*stop);
  if (directory->devices.size() > kMaxDevices) return with_directory(in, I::InvalidResponse);
  for (const auto& d : directory->devices)
    if (d.workspaces.size() > kMaxWorkspacesPerDevice) return with_directory(in, I::InvalidResponse);
  DiscoveryJournal copy = *w.journal;
  const std::uint64_t revision = copy.revision;
  if (auto replaced = replace_directory_cache(*w.journal, in.digest, *directory); !replaced) {
    w.journal = std::move(copy);
    return storage(replaced.error());
  }
  if (auto committed = commit_journal(w, in.journal_path, revision, std::move(copy)); !committed)
    return StepFail(committed.error());
  return directory;
}

std::vector<std::pair<std::uint64_t, std::string>> registered_workspaces(const AccountJournal& entry) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const auto& [id, w] : entry.workspaces)
    if (w.desired_state == DesiredState::present && w.confirmed() && w.remote_workspace_id)
      out.emplace_back(id, *w.remote_workspace_id);
  return out;
}

StepResult<bool> sync_workspace_registrations(const StepInputs& in, std::uint64_t policy_revision,
                                              std::span<const PublishedWorkspace> list) {
  WorkerState& w = in.worker;
  if (list.size() > kMaxPublished) return fail(I::InvalidResponse, std::nullopt, IssueDetail::UnpublishableList);
  DiscoveryJournal backup = *w.journal;
  const std::uint64_t revision = backup.revision;
  std::set<std::uint64_t> listed;
  for (const auto& item : list)
    if (item.id == 0 || !listed.insert(item.id).second || !is_display_name(item.display_name))
      return fail(I::InvalidResponse, std::nullopt, IssueDetail::UnpublishableList);
  // Every failure of the local half puts the journal back as it was, so that memory never
  // runs ahead of the file.
  auto undo = [&](StepFail failure) {
    w.journal = std::move(backup);
    return failure;
  };
  auto entry_or = account_journal_mut(*w.journal, in.digest);
  if (!entry_or) return undo(storage(entry_or.error()));
  AccountJournal& entry = **entry_or;
  // Room for one more pending operation wherever a change needs one, before any change.
  auto full = [](const WorkspaceIntent& intent) {
    return !intent.confirmed() && intent.pending_operations.size() >= kMaxPendingOperations;
  };
  for (const auto& item : list) {
    auto it = entry.workspaces.find(item.id);
    if (it != entry.workspaces.end() &&
        (it->second.desired_state == DesiredState::absent || it->second.display_name != item.display_name) &&
        full(it->second))
      return undo(fail(I::StorageConflict));
  }
  for (const auto& [id, intent] : entry.workspaces)
    if (intent.desired_state == DesiredState::present && !listed.contains(id) && full(intent))
      return undo(fail(I::StorageConflict));
  bool changed = false;
  auto next_revision = [&](WorkspaceIntent& intent, DesiredState state) -> bool {
    std::string id = new_operation_id("workspace", in.config.random);
    if (!is_identifier(id) || intent.local_revision == kU64Max) return false;
    if (!intent.confirmed()) intent.pending_operations.push_back(operation_from_intent(intent));
    intent.operation_id = std::move(id);
    intent.desired_state = state;
    intent.registration_state_checked = false;
    ++intent.local_revision;
    changed = true;
    return true;
  };
  for (const auto& item : list) {
    auto it = entry.workspaces.find(item.id);
    if (it == entry.workspaces.end()) {
      std::string id = new_operation_id("workspace", in.config.random);
      if (!is_identifier(id)) return undo(fail(I::InvalidResponse));
      WorkspaceIntent intent;
      intent.operation_id = std::move(id);
      intent.display_name = item.display_name;
      intent.desired_state = DesiredState::present;
      intent.local_revision = 1;
      entry.workspaces.emplace(item.id, std::move(intent));
      changed = true;
      continue;
    }
    WorkspaceIntent& intent = it->second;
    if (intent.desired_state == DesiredState::present && intent.display_name == item.display_name) continue;
    if (!next_revision(intent, DesiredState::present)) return undo(fail(I::InvalidResponse));
    intent.display_name = item.display_name;
  }
  for (auto& [id, intent] : entry.workspaces) {
    if (listed.contains(id) || intent.desired_state != DesiredState::present) continue;
    if (!next_revision(intent, DesiredState::absent)) return undo(fail(I::InvalidResponse));
  }
  if (changed) {
    if (auto committed = commit_journal(w, in.journal_path, revision, std::move(backup)); !committed) return std::unexpected(committed.error());
  }

  // The network half: each unconfirmed change, oldest first, confirmed before the next.
  const EnrollmentIntent* enrollment = enrollment_of(in);
  if (!enrollment || !enrollment->registration_id || !enrollment->registration_revision)
    return with_directory(in, I::InvalidResponse);
  const std::string device_id = *enrollment->registration_id;
  bool confirmed = false;
  std::vector<std::uint64_t> ids;
  for (const auto& [id, intent] : find_account_journal(*w.journal, in.digest)->workspaces) ids.push_back(id);
  for (const std::uint64_t local_id : ids) {
    for (;;) {
      std::optional<WorkspaceOperationIntent> op = next_workspace_operation(*w.journal, in.digest, local_id);
      if (!op) break;
      if (auto stop = interrupted(in)) return StepFail(*stop);
      WorkspaceOperationRequest request{op->registration_revision, op->operation_id,    w.journal->installation_id,
                                        device_id,                 op->display_name,    op->remote_workspace_id,
                                        policy_revision,           local_id,            op->desired_state};
      auto service_issue = [&](DiscoveryClientError e) { return issue_for_service_error(in.digest, w.journal, e); };
      if (op->desired_state == DesiredState::present && op->local_revision >= 2 && !op->remote_workspace_id &&
          !op->registration_state_checked) {
        auto state = call_service<std::optional<RemoteRegistration>>(
            in,
            [&](std::string_view token) {
              return in.config.client->get_registration_state(token, *w.identity, request);
            },
            service_issue);
        if (!state) return StepFail(state.error());
        if (auto stop = interrupted(in)) return StepFail(*stop);
        if (*state && (!is_identifier((*state)->id) || (*state)->revision == 0)) return fail(I::InvalidResponse);
        std::optional<WorkspaceOperationIntent> again = next_workspace_operation(*w.journal, in.digest, local_id);
        if (!again || again->operation_id != op->operation_id || again->desired_state != DesiredState::present ||
            again->remote_workspace_id || again->registration_revision || again->registration_state_checked)
          return fail(I::StorageConflict);
        DiscoveryJournal copy = *w.journal;
        const std::uint64_t before = copy.revision;
        auto entry_now = account_journal_mut(*w.journal, in.digest);
        if (!entry_now) {
          w.journal = std::move(copy);
          return storage(entry_now.error());
        }
        auto found = (*entry_now)->workspaces.find(local_id);
        if (found == (*entry_now)->workspaces.end()) {
          w.journal = std::move(copy);
          return fail(I::StorageConflict);
        }
        WorkspaceIntent& intent = found->second;
        auto record = [&](auto& target) {
          target.remote_workspace_id = *state ? std::optional((*state)->id) : std::nullopt;
          target.registration_revision = *state ? std::optional((*state)->revision) : std::nullopt;
          target.registration_state_checked = true;
        };
        if (!intent.pending_operations.empty()) {
          record(intent.pending_operations.front());
        } else {
          record(intent);
        }
        if (auto committed = commit_journal(w, in.journal_path, before, std::move(copy)); !committed) return std::unexpected(committed.error());
        if (*state) {
          request.remote_workspace_id = (*state)->id;
          request.expected_revision = (*state)->revision;
        }
        if (auto stop = interrupted(in)) return StepFail(*stop);
      }
      auto confirmation = call_service<RemoteRegistration>(
          in, [&](std::string_view token) { return in.config.client->reconcile_workspace(token, *w.identity, request); },
          service_issue);
      if (!confirmation) return StepFail(confirmation.error());
      if (auto stop = interrupted(in)) return StepFail(*stop);
      if (!is_identifier(confirmation->id) || confirmation->revision == 0) return fail(I::InvalidResponse);
      DiscoveryJournal copy = *w.journal;
      const std::uint64_t before = copy.revision;
      auto entry_now = account_journal_mut(*w.journal, in.digest);
      if (!entry_now) {
        w.journal = std::move(copy);
        return storage(entry_now.error());
      }
      auto found = (*entry_now)->workspaces.find(local_id);
      auto conflict = [&] {
        w.journal = std::move(copy);
        return fail(I::StorageConflict);
      };
      if (found == (*entry_now)->workspaces.end()) return conflict();
      WorkspaceIntent& intent = found->second;
      if (intent.pending_operations.empty()) {
        if (intent.operation_id != request.operation_id) return conflict();
        intent.confirmed_local_revision = intent.local_revision;
        intent.remote_workspace_id = confirmation->id;
      } else {
        if (intent.pending_operations.front().operation_id != request.operation_id) return conflict();
        intent.pending_operations.erase(intent.pending_operations.begin());
        if (!intent.pending_operations.empty()) {
          intent.pending_operations.front().remote_workspace_id = confirmation->id;
          intent.pending_operations.front().registration_revision = confirmation->revision;
        }
        intent.remote_workspace_id = confirmation->id;
      }
      intent.registration_revision = confirmation->revision;
      if (auto committed = commit_journal(w, in.journal_path, before, std::move(copy)); !committed)
        return std::unexpected(committed.error());
      confirmed = true;
    }
  }
  return confirmed;
}

StepResult<std::uint64_t> apply_availability_policy(const StepInputs& in, bool enabled) {
  WorkerState& w = in.worker;
  {
    DiscoveryJournal backup = *w.journal;
    const std::uint64_t revision = backup.revision;
    const std::string operation_id = new_operation_id("availability", in.config.random);
    auto entry_or = account_journal_mut(*w.journal, in.digest);
    if (!entry_or) {
      w.journal = std::move(backup);
      return storage(entry_or.error());
    }
    AccountJournal& entry = **entry_or;
    if (!entry.enrollment || !entry.enrollment->policy_revision) {
      w.journal = std::move(backup);
      return fail(I::StorageConflict);
    }
    bool queue = false;
    if (!entry.availability_operations.empty()) {
      if (entry.availability_operations.back().enabled != enabled) {
        if (entry.availability_operations.size() >= kMaxAvailabilityOperations) {
          w.journal = std::move(backup);
          return fail(I::StorageConflict);
        }
        queue = true;
      }
    } else {
      queue = entry.enrollment->availability_enabled != enabled;
    }
    if (queue) {
      if (!is_identifier(operation_id)) {
        w.journal = std::move(backup);
        return fail(I::InvalidResponse);
      }
      entry.availability_operations.push_back(
          AvailabilityPolicyIntent{operation_id, *entry.enrollment->policy_revision, enabled});
      if (auto committed = commit_journal(w, in.journal_path, revision, std::move(backup)); !committed)
        return StepFail(committed.error());
    }
  }
  for (;;) {
    const AccountJournal* entry = find_account_journal(*w.journal, in.digest);
    if (!entry || entry->availability_operations.empty()) break;
    const AvailabilityPolicyIntent change = entry->availability_operations.front();
    if (!entry->enrollment || !entry->enrollment->registration_id) return with_directory(in, I::InvalidResponse);
    if (auto stop = interrupted(in)) return StepFail(*stop);
    const AvailabilityRequest request{change.operation_id, *entry->enrollment->registration_id,
                                      change.expected_policy_revision, change.enabled};
    auto confirmation = call_service<AvailabilityConfirmation>(
        in, [&](std::string_view token) { return in.config.client->set_availability(token, *w.identity, request); },
        [&](DiscoveryClientError e) { return issue_for_service_error(in.digest, w.journal, e); });
    if (!confirmation) return StepFail(confirmation.error());
    if (auto stop = interrupted(in)) return StepFail(*stop);
    if (confirmation->policy_revision == 0 || confirmation->enabled != change.enabled)
      return with_directory(in, I::InvalidResponse);
    DiscoveryJournal copy = *w.journal;
    const std::uint64_t before = copy.revision;
    auto entry_or = account_journal_mut(*w.journal, in.digest);
    if (!entry_or) {
      w.journal = std::move(copy);
      return storage(entry_or.error());
    }
    AccountJournal& live = **entry_or;
    auto conflict = [&] {
      w.journal = std::move(copy);
      return fail(I::StorageConflict);
    };
    if (live.availability_operations.empty()) return conflict();
    const AvailabilityPolicyIntent& oldest = live.availability_operations.front();
    if (oldest.operation_id != change.operation_id || oldest.enabled != change.enabled ||
        oldest.expected_policy_revision >= confirmation->policy_revision)
      return conflict();
    live.availability_operations.erase(live.availability_operations.begin());
    if (!live.enrollment) return conflict();
    live.enrollment->availability_enabled = confirmation->enabled;
    live.enrollment->policy_revision = confirmation->policy_revision;
    if (!live.availability_operations.empty())
      live.availability_operations.front().expected_policy_revision = confirmation->policy_revision;
    if (!confirmation->enabled) {
      // Sharing off: every workspace is settled as withdrawn, without a remote registration.
      for (auto& [id, intent] : live.workspaces) {
        if (intent.desired_state == DesiredState::present) {
          if (intent.local_revision == kU64Max) {
            w.journal = std::move(copy);
            return fail(I::InvalidResponse);
          }
          intent.desired_state = DesiredState::absent;
          ++intent.local_revision;
        }
        const bool settled = intent.confirmed() && !intent.remote_workspace_id && !intent.registration_revision &&
                             intent.pending_operations.empty();
        intent.pending_operations.clear();
        if (!settled) {
          intent.confirmed_local_revision = intent.local_revision;
          intent.remote_workspace_id.reset();
          intent.registration_revision.reset();
          intent.registration_state_checked = false;
        }
      }
    }
    if (auto committed = commit_journal(w, in.journal_path, before, std::move(copy)); !committed)
      return StepFail(committed.error());
  }
  const AccountJournal* entry = find_account_journal(*w.journal, in.digest);
  if (!entry || !entry->enrollment || entry->enrollment->availability_enabled != enabled ||
      !entry->enrollment->policy_revision)
    return with_directory(in, I::InvalidResponse);
  return *entry->enrollment->policy_revision;
}

StepResult<std::uint64_t> start_presence(const StepInputs& in, const std::string& host_incarnation) {
  WorkerState& w = in.worker;
  const EnrollmentIntent* enrollment = enrollment_of(in);
  if (!enrollment || !enrollment->registration_id || !enrollment->registration_revision)
    return with_directory(in, I::InvalidResponse);
  if (!w.connection_id) w.connection_id = new_operation_id("connection", in.config.random);
  DiscoveryJournal backup = *w.journal;
  const std::uint64_t revision = backup.revision;
  const std::optional<PresenceIntent> noted = find_account_journal(*w.journal, in.digest)->presence;
  const std::uint64_t device_revision = *enrollment->registration_revision;
  const std::string device_id = *enrollment->registration_id;
  if (!is_identifier(host_incarnation) || !is_identifier(*w.connection_id) || device_revision == 0)
    return fail(I::InvalidResponse);
  auto entry_or = account_journal_mut(*w.journal, in.digest);
  if (!entry_or) return storage(entry_or.error());
  AccountJournal& entry = **entry_or;
  if (!entry.presence || entry.presence->host_incarnation != host_incarnation ||
      entry.presence->connection_id != *w.connection_id || entry.presence->device_revision != device_revision)
    entry.presence = PresenceIntent{host_incarnation, *w.connection_id, device_revision, false};
  const PresenceIntent current = *entry.presence;
  if (current != noted) {
    if (auto committed = commit_journal(w, in.journal_path, revision, std::move(backup)); !committed)
      return StepFail(committed.error());
  }
  if (current.started) return heartbeat_unless_timer_runs(in);
  if (auto stop = interrupted(in)) return StepFail(*stop);
  const PresenceRequest request{device_id, host_incarnation, current.connection_id};
  auto delay = call_service<std::uint64_t>(
      in, [&](std::string_view token) { return in.config.client->presence_start(token, *w.identity, request); },
      [&](DiscoveryClientError e) { return issue_for_presence_error(in.digest, w.journal, e); });
  if (!delay) return delay;
  if (auto stop = interrupted(in)) return StepFail(*stop);
  if (*delay == 0) return with_directory(in, I::InvalidResponse);
  DiscoveryJournal copy = *w.journal;
  const std::uint64_t before = copy.revision;
  if (auto marked = mark_presence_started(*w.journal, in.digest, host_incarnation, current.connection_id); !marked) {
    w.journal = std::move(copy);
    return storage(marked.error());
  }
  if (auto committed = commit_journal(w, in.journal_path, before, std::move(copy)); !committed)
    return StepFail(committed.error());
  return delay;
}

}  // namespace kestrane::discovery
