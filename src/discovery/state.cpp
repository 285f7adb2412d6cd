/*
 * Keeps the window's picture of discovery in step with the worker that does the work. Account
 * changes, list changes, view actions and a passed deadline set request flags on the state;
 * `request_discovery_refresh` turns them into one `RefreshPass`, with at most one of the current
 * generation in flight. The worker's outcome returns through `poll_discovery`, which drops it if
 * its generation is no longer the state's and otherwise rewrites phase, issue, flags and rows. Per
 * frame the order is sign-in sync, list publishing, then polling, so that a pass goes out with the
 * newest account and list.
 */
#include "discovery/state.h"

#include <limits>

namespace kestrane::discovery {
namespace {


// Makes outcomes and view actions that carry the older number stop matching. The value stops at
// `kU64Max` instead of wrapping to numbers already used, and the cell gets the same value for its
// other holders.
void raise_generation(DiscoveryState& s) {
  if (s.generation < kU64Max) ++s.generation;
  s.generation_cell->store(s.generation);
}

// Revocation wins over staleness: a revoked entry stays `Revoked` even when the directory is only
// last known, while an online one then becomes `LastKnown`.
ShownPresence shown(CachedPresence cached, bool last_known) {
  if (cached == CachedPresence::revoked) return ShownPresence::Revoked;
  if (last_known) return ShownPresence::LastKnown;
  return cached == CachedPresence::online ? ShownPresence::Online : ShownPresence::Offline;
}

// Tells whether the stored context can stay. `clock` takes no part in the comparison.
bool same_context(const signin::AccountContext& a, const signin::AccountContext& b) {
  return a.sign_in_generation == b.sign_in_generation && a.generation == b.generation && a.handle == b.handle &&
         a.operation_lock == b.operation_lock && a.account_digest == b.account_digest;
}

// With no signed-in account the phase depends only on `running`. The sync repeats this on each
// frame without an account, so a later change of `running` still moves the phase between
// `NotConfigured` and `SignedOut`.
void signed_out_phase(DiscoveryState& s) {
  s.availability_changeable = s.refresh_allowed = s.retry_allowed = s.busy = false;
  if (s.running) {
    s.phase = DiscoveryPhase::SignedOut;
    s.issue = DiscoveryIssue::SignInRequired;
  } else {
    s.phase = DiscoveryPhase::NotConfigured;
    s.issue = DiscoveryIssue::ConfigurationRequired;
  }
  s.detail = IssueDetail::None;
}

// The published list equals the window's (same ids and names in the same places).
bool equals_published(const DiscoveryState& s, std::span<const LocalWorkspace> list) {
  if (list.size() != s.published.size()) return false;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].id != s.published[i].id || list[i].display_name != s.published[i].display_name) return false;
  return true;
}

// Accepts an empty list and up to `kMaxPublished` entries: 128 pass, 129 do not. Id 0 and repeated
// ids are refused, but two workspaces may share a name. The pairwise search stays small because
// the size is checked first.
bool publishable(std::span<const LocalWorkspace> list) {
  if (list.size() > kMaxPublished) return false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == 0 || !is_display_name(list[i].display_name)) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (list[j].id == list[i].id) return false;
  }
  return true;
}

// An unreadable clock counts as 0, which lies before any nonzero deadline, so no periodic refresh
// starts until the clock can be read.
std::uint64_t wall_now(const DiscoveryState& s) {
  const std::optional<std::uint64_t> now = s.wall_seconds ? s.wall_seconds() : std::nullopt;
  return now.value_or(0);
}

// Turns a failed pass into what the view shows. `generation` and `in_flight` were already handled
// by `poll_discovery`.
void apply_status(DiscoveryState& s, const DiscoveryOutcome& outcome, const StatusOutcome& status) {
  using I = DiscoveryIssue;
  // An availability choice that comes back with the failure is kept, so the next pass carries it
  // again. The revoked branch below clears it, so this must come first.
  if (outcome.availability_request) s.availability_request = outcome.availability_request;
  const bool service_issue = status.issue == I::AuthenticationRequired || status.issue == I::MissingScope ||
                             status.issue == I::PermissionDenied || status.issue == I::ServiceUnavailable ||
                             status.issue == I::InvalidResponse || status.issue == I::RegistrationConflict ||
                             status.issue == I::PresenceConflict;
  if (service_issue) {
    // Without an attached directory the rows already on show are left as they are.
    if (status.directory) {
      s.devices = project_directory_rows(*status.directory, true);
      s.directory_shown = true;
      s.directory_confirmed_at = status.directory->confirmed_at_epoch_seconds;
    }
  } else if (status.issue == I::DeviceRevoked) {
    // Revocation ends the automatic work: no request, deadline or pending choice survives, and
    // view actions made against the earlier generation are refused.
    raise_generation(s);
    s.refresh_requested = s.periodic_refresh = false;
    s.availability_request.reset();
    s.refresh_deadline.reset();
  } else if (status.issue == I::ConfigurationRequired || status.issue == I::SignInRequired) {
    s.devices.clear();
    s.directory_shown = false;
  }
  s.busy = false;
  // After a revocation, refresh and retry are both off, so changing availability is the one action
  // still accepted.
  s.availability_changeable = s.account.has_value();
  s.refresh_allowed = false;
  s.retry_allowed =
      status.issue != I::ConfigurationRequired && status.issue != I::SignInRequired && status.issue != I::DeviceRevoked;
  s.issue = status.issue;
  s.detail = status.detail;
  switch (status.issue) {
    case I::ConfigurationRequired:
    case I::SignInRequired: s.phase = DiscoveryPhase::SignedOut; break;
    case I::ProtectedStorageUnavailable:
    case I::StorageConflict: s.phase = DiscoveryPhase::Error; break;
    case I::DeviceRevoked: s.phase = DiscoveryPhase::Revoked; break;
    // The remaining issues are `Stale` when a last-known directory came along, and `Error` when
    // there is nothing to show.
    default: s.phase = status.directory ? DiscoveryPhase::Stale : DiscoveryPhase::Error; break;
  }
}

// Applies a successful pass. The worker's `availability` replaces the state's own value, and a
// missing directory empties the rows.
void apply_directory(DiscoveryState& s, const DirectoryOutcome& d) {
  s.availability_enabled = d.availability;
  if (d.directory) {
    s.devices = project_directory_rows(*d.directory, false);
    s.directory_confirmed_at = d.directory->confirmed_at_epoch_seconds;
  } else {
    s.devices.clear();
  }
  s.directory_shown = d.directory.has_value();
  if (d.availability) {
    s.refresh_allowed = true;
    if (d.heartbeat_delay) {
      const std::optional<std::uint64_t> now = s.wall_seconds ? s.wall_seconds() : std::nullopt;
      const std::uint64_t base = now.value_or(0);
      // The test is made by subtraction so the sum cannot wrap. At time 1000 a delay of 60 gives
      // 1060; a delay that would pass `kU64Max` gives `kU64Max`. When no delay came, a deadline
      // already set stays.
      s.refresh_deadline = base > kU64Max - *d.heartbeat_delay ? kU64Max : base + *d.heartbeat_delay;
    }
  } else {
    s.refresh_deadline.reset();
    s.refresh_allowed = false;
  }
  s.availability_changeable = true;
  s.retry_allowed = false;
  s.busy = false;
  s.phase = DiscoveryPhase::Ready;
  s.issue.reset();
  s.detail = IssueDetail::None;
}

}  // namespace

std::string_view phase_name(DiscoveryPhase phase) {
  switch (phase) {
    case DiscoveryPhase::NotConfigured: return "NotConfigured";
    case DiscoveryPhase::SignedOut: return "SignedOut";
    case DiscoveryPhase::Preparing: return "Preparing";
    case DiscoveryPhase::Registering: return "Registering";
    case DiscoveryPhase::Loading: return "Loading";
    case DiscoveryPhase::Ready: return "Ready";
    case DiscoveryPhase::Stale: return "Stale";
    case DiscoveryPhase::Revoked: return "Revoked";
    case DiscoveryPhase::Error: return "Error";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new phase is not handled.
  return "Error";
}

std::string_view issue_name(DiscoveryIssue issue) {
  switch (issue) {
    case DiscoveryIssue::ConfigurationRequired: return "ConfigurationRequired";
    case DiscoveryIssue::SignInRequired: return "SignInRequired";
    case DiscoveryIssue::ProtectedStorageUnavailable: return "ProtectedStorageUnavailable";
    case DiscoveryIssue::StorageConflict: return "StorageConflict";
    case DiscoveryIssue::AuthenticationRequired: return "AuthenticationRequired";
    case DiscoveryIssue::MissingScope: return "MissingScope";
    case DiscoveryIssue::PermissionDenied: return "PermissionDenied";
    case DiscoveryIssue::DeviceRevoked: return "DeviceRevoked";
    case DiscoveryIssue::ServiceUnavailable: return "ServiceUnavailable";
    case DiscoveryIssue::InvalidResponse: return "InvalidResponse";
    case DiscoveryIssue::RegistrationConflict: return "RegistrationConflict";
    case DiscoveryIssue::PresenceConflict: return "PresenceConflict";
  }
  return "InvalidResponse";
}

// `Invalid`, `Rejected` and `Io` share the default. A journal `Io` error, for example, becomes
// `StorageFailure::Io` and is then shown as `InvalidResponse`.
DiscoveryIssue issue_for_storage(StorageFailure failure) {
  switch (failure) {
    case StorageFailure::PlatformFailure:
    case StorageFailure::NoLogonSession: return DiscoveryIssue::ProtectedStorageUnavailable;
    case StorageFailure::Conflict: return DiscoveryIssue::StorageConflict;
    default: return DiscoveryIssue::InvalidResponse;
  }
}

StorageFailure storage_failure(JournalError error) {
  switch (error) {
    case JournalError::Conflict: return StorageFailure::Conflict;
    case JournalError::InvalidJournal: return StorageFailure::Invalid;
    case JournalError::Rejected: return StorageFailure::Rejected;
    case JournalError::Io: return StorageFailure::Io;
  }
  return StorageFailure::Io;
}

// The names shift here: the store's `Unreadable` becomes `Invalid`, and its `Invalid` becomes
// `Rejected`.
StorageFailure storage_failure(DeviceIdentityStoreError error) {
  switch (error) {
    case DeviceIdentityStoreError::PlatformFailure: return StorageFailure::PlatformFailure;
    case DeviceIdentityStoreError::NoLogonSession: return StorageFailure::NoLogonSession;
    case DeviceIdentityStoreError::Conflict: return StorageFailure::Conflict;
    case DeviceIdentityStoreError::Unreadable: return StorageFailure::Invalid;
    case DeviceIdentityStoreError::Invalid: return StorageFailure::Rejected;
  }
  return StorageFailure::PlatformFailure;
}

IssueDetail detail_for(JournalCause cause) {
  switch (cause) {
    case JournalCause::TooManyAccounts: return IssueDetail::TooManyAccounts;
    case JournalCause::Unreadable: return IssueDetail::JournalUnreadable;
    case JournalCause::ChangedOutside: return IssueDetail::JournalChangedOutside;
    case JournalCause::None: break;
  }
  return IssueDetail::None;
}

std::string_view shown_presence_label(ShownPresence p) {
  switch (p) {
    case ShownPresence::Online: return "Online";
    case ShownPresence::Offline: return "Offline";
    case ShownPresence::LastKnown: return "Last known";
    case ShownPresence::Revoked: return "Revoked";
  }
  return "Offline";
}

// Name and label differ only for `LastKnown`, whose label has a space.
std::string_view shown_presence_name(ShownPresence p) {
  return p == ShownPresence::LastKnown ? std::string_view("LastKnown") : shown_presence_label(p);
}

std::vector<DeviceRow> project_directory_rows(const DirectoryCache& directory, bool last_known) {
  std::vector<DeviceRow> rows;
  rows.reserve(directory.devices.size());
  for (const auto& d : directory.devices) {
    DeviceRow row{d.row_key, d.display_name, {}, d.is_this_computer, shown(d.presence, last_known)};
    row.workspaces.reserve(d.workspaces.size());
    for (const auto& w : d.workspaces)
      row.workspaces.push_back(WorkspaceRow{w.row_key, w.display_name, shown(w.presence, last_known)});
    rows.push_back(std::move(row));
  }
  return rows;
}

bool is_product_signed_in(const signin::AccountContext& context) {
  if (context.stale() || !context.handle || !context.handle->state) return false;
  // The published snapshot, never the state's lock: a frame must not wait for a refresh.
  const auto snapshot = context.handle->state->published();
  return snapshot && signin::holds_session(*snapshot);
}

namespace detail {

// Expects the caller to hold the context's operation lock, as `authenticated_call` does.
// `Cancelled` means the context no longer applies; the other errors mean there is no sign-in or no
// usable token.
std::expected<platform::SecretBytes, AccountCallError> token_for_call(const signin::AccountContext& context,
                                                                      std::uint64_t margin) {
  using ACE = AccountCallError;
  if (context.stale()) return std::unexpected(ACE::Cancelled);
  if (!context.handle || !context.handle->state) return std::unexpected(ACE::NotSignedIn);
  signin::ProductLoginState& login = *context.handle->state;
  if (signin::product_login_snapshot(login).phase != signin::ProductLoginPhase::SignedIn)
    return std::unexpected(ACE::NotSignedIn);
  const std::optional<std::uint64_t> now = context.clock ? context.clock() : std::nullopt;
  if (!now) return std::unexpected(ACE::TokenUnavailable);
  if (!signin::access_token_or_refresh(login, *now, margin)) return std::unexpected(ACE::TokenUnavailable);
  // The refresh can take a while, so everything checked before it is checked again.
  if (context.stale()) return std::unexpected(ACE::Cancelled);
  const signin::ProductLoginSnapshot after = signin::product_login_snapshot(login);
  if (after.phase != signin::ProductLoginPhase::SignedIn || !after.account) return std::unexpected(ACE::NotSignedIn);
  // Someone may have signed in with another account meanwhile; that account's token must not serve
  // a call made for this one.
  if (signin::account_digest(*after.account) != context.account_digest) return std::unexpected(ACE::Cancelled);
  // The clock is read anew, because the time taken before the refresh may be too old to judge
  // whether the token is still valid.
  const std::optional<std::uint64_t> later = context.clock();
  if (!later) return std::unexpected(ACE::TokenUnavailable);
  auto token = signin::current_access_token(login, *later);
  if (!token) return std::unexpected(ACE::NotSignedIn);
  if (context.stale()) return std::unexpected(ACE::Cancelled);
  return std::move(*token);
}

}  // namespace detail

DiscoveryState::~DiscoveryState() {
  if (generation_cell) generation_cell->fetch_add(1);
  if (commands) {
    (void)commands->try_send(Shutdown{});
    // The send above does not wait, so a full channel takes no `Shutdown`; closing follows in
    // either case.
    commands->close();
  }
  if (outcomes) outcomes->close();
}

// Compares accounts by digest. Going from none to A, from A to B, or from A to none is a change
// and resets the work in progress; A to A only renews the context.
void sync_discovery_with_sign_in(DiscoveryState& s, const std::optional<signin::AccountContext>& context) {
  const signin::AccountContext* ctx = context && is_product_signed_in(*context) ? &*context : nullptr;
  const bool changed = s.account_digest ? (!ctx || ctx->account_digest != *s.account_digest) : ctx != nullptr;
  if (changed) {
    raise_generation(s);
    if (ctx) {
      s.account = *ctx;
      s.account_digest = ctx->account_digest;
    } else {
      s.account.reset();
      s.account_digest.reset();
    }
    s.availability_request.reset();
    // Clearing `in_flight` lets the new account's pass go out while an old one is still being
    // worked on; the raised generation makes the old outcome be dropped.
    s.in_flight = s.refresh_requested = s.full_refresh = s.periodic_refresh = false;
    s.discard_key_requested = false;
    s.refresh_deadline.reset();
    s.availability_enabled = false;
    s.directory_shown = false;
    // Rows of the previous account must not stay visible under the next one.
    s.devices.clear();
    if (!ctx) {
      signed_out_phase(s);
    } else if (s.running) {
      s.issue.reset();
      s.detail = IssueDetail::None;
      s.phase = DiscoveryPhase::Preparing;
      s.availability_changeable = s.refresh_allowed = s.retry_allowed = false;
      s.busy = true;
      s.refresh_requested = true;
      // If the channel is full, `refresh_requested` stays set and `poll_discovery` tries again.
      request_discovery_refresh(s, std::nullopt);
    }
    return;
  }
  if (ctx) {
    // The handles are renewed every frame; an unchanged context is not copied again.
    if (!s.account || !same_context(*s.account, *ctx)) s.account = *ctx;
  } else {
    s.account.reset();
    signed_out_phase(s);
  }
}

void publish_local_workspaces(DiscoveryState& s, std::span<const LocalWorkspace> list) {
  if (equals_published(s, list)) return;  // the published list passed the checks already
  // A refused list leaves `published` unchanged, so the last accepted list is still what passes
  // carry.
  if (!publishable(list)) {
    s.phase = DiscoveryPhase::Error;
    s.issue = DiscoveryIssue::InvalidResponse;
    s.detail = IssueDetail::UnpublishableList;
    s.retry_allowed = s.account.has_value();
    return;
  }
  s.published.clear();
  s.published.reserve(list.size());
  // The names arrive as views into the window's data, so they are copied before the call ends.
  for (const auto& w : list) s.published.push_back(PublishedWorkspace{std::string(w.display_name), w.id});
  // Without an account the list is only stored; the sign-in sync requests the pass later.
  // `periodic_refresh` is cleared so that the pass does not count as a mere periodic one.
  if (s.account) {
    s.periodic_refresh = false;
    s.refresh_requested = true;
    request_discovery_refresh(s, std::nullopt);
  }
}

void poll_discovery(DiscoveryState& s) {
  // At most four outcomes are taken per call, dropped ones included, which bounds the work in one
  // frame.
  for (int i = 0; i < 4 && s.outcomes; ++i) {
    std::optional<DiscoveryOutcome> outcome = s.outcomes->try_recv();
    if (!outcome) break;
    // A superseded outcome must not clear `in_flight`, since that flag now belongs to a newer
    // pass.
    if (outcome->generation != s.generation) continue;
    s.in_flight = false;
    ++s.passes_applied;
    if (const auto* status = std::get_if<StatusOutcome>(&outcome->body)) {
      apply_status(s, *outcome, *status);
    } else {
      apply_directory(s, std::get<DirectoryOutcome>(outcome->body));
    }
    if (s.refresh_requested) request_discovery_refresh(s, std::nullopt);
  }
  // While a pass is in flight this only leaves the request standing; it is sent once the outcome
  // has been applied.
  if (s.account && s.availability_enabled && s.refresh_deadline && wall_now(s) >= *s.refresh_deadline) {
    s.periodic_refresh = true;
    s.refresh_requested = true;
  }
  request_discovery_refresh(s, std::nullopt);
}

// The action must carry the current generation, so a click on a view drawn before an account or
// availability change is refused.
bool apply_discovery_action(DiscoveryState& s, const DiscoveryViewAction& action) {
  const std::uint64_t generation = std::visit([](const auto& a) { return a.generation; }, action);
  if (generation != s.generation || !s.running) return false;
  if (const auto* set = std::get_if<SetAvailability>(&action)) {
    if (!s.account || !s.availability_changeable) return false;
    // A pass already in flight was built for the old setting, so it is superseded and `in_flight`
    // is cleared below to let the new one out at once.
    raise_generation(s);
    s.availability_enabled = set->value;
    s.issue.reset();
    s.detail = IssueDetail::None;
    s.refresh_allowed = s.retry_allowed = false;
    s.busy = true;
    s.phase = DiscoveryPhase::Preparing;
    // Switching on can be taken back while the pass runs; after switching off, the control stays
    // locked until an outcome is applied.
    s.availability_changeable = set->value;
    s.in_flight = false;
    s.refresh_requested = true;
    s.full_refresh = set->value;
    request_discovery_refresh(s, set->value);
    return true;
  }
  if (std::holds_alternative<RefreshAction>(action)) {
    if (!s.refresh_allowed || !s.account) return false;
    s.periodic_refresh = false;
    s.refresh_requested = true;
    s.full_refresh = true;
    request_discovery_refresh(s, std::nullopt);
    return true;
  }
  // Retry and key discard share the rest. Discarding also requires that the unreadable key is the
  // detail now shown.
  if (!s.retry_allowed || !s.account) return false;
  if (std::holds_alternative<DiscardKeyAction>(action)) {
    if (s.detail != IssueDetail::UnreadableKey) return false;
    s.discard_key_requested = true;
  }
  s.refresh_requested = true;
  s.periodic_refresh = false;
  s.full_refresh = s.availability_enabled;
  request_discovery_refresh(s, std::nullopt);
  return true;
}

// The single place where a pass is sent. It can be called at any time: when a pass is in flight or
// something is missing, the flags stay set for a later call.
void request_discovery_refresh(DiscoveryState& s, std::optional<bool> availability) {
  if (availability) {
    s.availability_request = availability;
    s.periodic_refresh = false;
  }
  if (s.in_flight || !s.refresh_requested || !s.running || !s.account || !s.commands) return;
  // A pass is periodic only when nothing else asked for it; a pending availability choice or a
  // full refresh takes precedence.
  const bool periodic_only = !s.availability_request && s.periodic_refresh && !s.full_refresh;
  RefreshPass pass{s.published,    *s.account,           s.generation, s.full_refresh, periodic_only,
                   s.availability_request, s.discard_key_requested};
  switch (s.commands->try_send(std::move(pass))) {
    case platform::SendResult::Sent:
      // The request flags are cleared only after the send succeeded, so a full channel loses
      // nothing.
      s.availability_request.reset();
      s.in_flight = true;
      s.refresh_requested = s.full_refresh = s.periodic_refresh = false;
      s.discard_key_requested = false;
      // The deadline has been used; a new one comes with the next outcome that carries a delay.
      if (periodic_only) s.refresh_deadline.reset();
      s.busy = true;
      // `Preparing` stays visible through the first pass after an account or availability change;
      // other passes show `Loading`.
      if (s.phase != DiscoveryPhase::Preparing) s.phase = DiscoveryPhase::Loading;
      break;
    case platform::SendResult::Full: break;  // it goes out at a later call
    case platform::SendResult::Closed:
      s.retry_allowed = true;
      s.busy = false;
      s.phase = DiscoveryPhase::Error;
      s.issue = DiscoveryIssue::ServiceUnavailable;
      s.detail = IssueDetail::None;
      break;
  }
}

// Runs beside the refresh passes and touches none of their flags. The caller keeps the returned
// channel, which has one place for the one reply; null means that nothing was queued.
std::shared_ptr<HostRegistrationChannel> request_host_registration(DiscoveryState& s) {
  if (!s.account || !s.commands) return nullptr;
  signin::AccountContext context = *s.account;
  if (!is_product_signed_in(context)) return nullptr;
  auto reply = HostRegistrationChannel::create(1);
  if (s.commands->try_send(HostRegistration{reply, std::move(context)}) != platform::SendResult::Sent) return nullptr;
  return reply;
}

}  // namespace kestrane::discovery
