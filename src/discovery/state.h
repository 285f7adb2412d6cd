// The window's discovery state and what passes between it and the worker. Every frame the
// window hands the state the signed-in account context and its workspaces and takes the
// worker's outcomes; the state turns account changes, list changes, the devices view's
// actions and the refresh deadline into `RefreshPass` commands, and outcomes into the
// phase, issue, flags and rows the view draws. The UI thread never waits on the worker:
// commands go out with a non-blocking send into a channel of 4, outcomes come back through
// another of 4, and every piece of work carries the discovery generation, so results of
// superseded work are dropped.
//
// Also here: the issue kinds with their mappings, the check of an account context and the
// authenticated call that every service call of the worker goes through.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "discovery/client.h"
#include "discovery/journal.h"
#include "platform/channel.h"
#include "signin/runtime.h"
#include "signin/state.h"

namespace kestrane::discovery {

enum class DiscoveryPhase : std::uint8_t {
  NotConfigured,
  SignedOut,
  Preparing,
  Registering,
  Loading,
  Ready,
  Stale,
  Revoked,
  Error,
};
std::string_view phase_name(DiscoveryPhase phase);

enum class DiscoveryIssue : std::uint8_t {
  ConfigurationRequired,
  SignInRequired,
  ProtectedStorageUnavailable,
  StorageConflict,
  AuthenticationRequired,
  MissingScope,
  PermissionDenied,
  DeviceRevoked,
  ServiceUnavailable,
  InvalidResponse,
  RegistrationConflict,
  PresenceConflict,
};
std::string_view issue_name(DiscoveryIssue issue);

// A local cause of an issue that the user can act on, shown under the issue's line.
enum class IssueDetail : std::uint8_t {
  None,
  JournalChangedOutside,  // the journal file was changed by another program
  JournalUnreadable,      // the journal file cannot be read or is not valid
  TooManyAccounts,        // the journal already keeps 16 accounts
  UnreadableKey,          // the saved device key cannot be read
  UnpublishableList,      // the window's workspaces cannot be published
};

// The storage failure kinds the journal and the identity store share.
enum class StorageFailure : std::uint8_t { PlatformFailure, NoLogonSession, Conflict, Invalid, Rejected, Io };
DiscoveryIssue issue_for_storage(StorageFailure failure);
StorageFailure storage_failure(JournalError error);
StorageFailure storage_failure(DeviceIdentityStoreError error);
IssueDetail detail_for(JournalCause cause);

// A step's failure: its issue, the last-known directory where one is attached, and the
// local cause, if any.
struct StepFailure {
  StepFailure() = default;
  StepFailure(DiscoveryIssue i, std::optional<DirectoryCache> d = std::nullopt, IssueDetail why = IssueDetail::None)
      : issue(i), directory(std::move(d)), detail(why) {}
  DiscoveryIssue issue = DiscoveryIssue::InvalidResponse;
  std::optional<DirectoryCache> directory;
  IssueDetail detail = IssueDetail::None;
};

// How a device or workspace is shown.
enum class ShownPresence : std::uint8_t { Online, Offline, LastKnown, Revoked };
std::string_view shown_presence_label(ShownPresence presence);  // "Online", ..., "Last known"
std::string_view shown_presence_name(ShownPresence presence);   // "Online", ..., "LastKnown"

struct WorkspaceRow {
  std::string row_key;
  std::string display_name;
  ShownPresence presence = ShownPresence::Offline;
  bool operator==(const WorkspaceRow&) const = default;
};
struct DeviceRow {
  std::string row_key;
  std::string display_name;
  std::vector<WorkspaceRow> workspaces;
  bool this_computer = false;
  ShownPresence presence = ShownPresence::Offline;
  bool operator==(const DeviceRow&) const = default;
};

// Rows in directory order; as last known every entry that is not revoked is `LastKnown`.
std::vector<DeviceRow> project_directory_rows(const DirectoryCache& directory, bool last_known);

// One of the window's workspaces as the state publishes it.
struct PublishedWorkspace {
  std::string display_name;
  std::uint64_t id = 0;
  bool operator==(const PublishedWorkspace&) const = default;
};
// A workspace as the window hands it in, by view.
struct LocalWorkspace {
  std::string_view display_name;
  std::uint64_t id = 0;
};
inline constexpr std::size_t kMaxPublished = 128;

// ---- Commands and outcomes -----------------------------------------------------------

struct HostRegistrationReply {
  DeviceIdentityMaterial identity;
  std::string registration_id;  // this host's device id
  std::string host_incarnation;
  std::vector<std::pair<std::uint64_t, std::string>> workspaces;  // local id, remote id
  signin::AccountContext account;
  std::shared_ptr<ServerClock> server_clock;
};
using HostRegistrationChannel = platform::Channel<std::optional<HostRegistrationReply>>;

struct RefreshPass {
  std::vector<PublishedWorkspace> workspaces;
  signin::AccountContext account;
  std::uint64_t generation = 0;
  bool full_refresh = false;
  bool periodic_only = false;
  std::optional<bool> availability;
  // The user chose to discard the device key that cannot be read.
  bool discard_unreadable_key = false;
};
struct HostRegistration {
  std::shared_ptr<HostRegistrationChannel> reply;
  signin::AccountContext account;
};
struct Shutdown {};
using DiscoveryCommand = std::variant<RefreshPass, HostRegistration, Shutdown>;

struct StatusOutcome {
  DiscoveryIssue issue = DiscoveryIssue::InvalidResponse;
  std::optional<DirectoryCache> directory;
  IssueDetail detail = IssueDetail::None;
};
struct DirectoryOutcome {
  std::optional<std::uint64_t> heartbeat_delay;
  std::optional<DirectoryCache> directory;
  bool availability = false;
};
struct DiscoveryOutcome {
  std::uint64_t generation = 0;
  std::optional<bool> availability_request;
  std::variant<StatusOutcome, DirectoryOutcome> body;
};

inline constexpr std::size_t kChannelPlaces = 4;
using CommandChannel = platform::Channel<DiscoveryCommand>;
using OutcomeChannel = platform::Channel<DiscoveryOutcome>;

// ---- The view's decisions ------------------------------------------------------------

struct SetAvailability {
  bool value = false;
  std::uint64_t generation = 0;
};
struct RefreshAction {
  std::uint64_t generation = 0;
};
struct RetryAction {
  std::uint64_t generation = 0;
};
struct DiscardKeyAction {
  std::uint64_t generation = 0;
};
using DiscoveryViewAction = std::variant<SetAvailability, RefreshAction, RetryAction, DiscardKeyAction>;

// ---- Account context -----------------------------------------------------------------

// The context's sign-in generation still holds and the published sign-in is signed in.
// Reads only the published snapshot: never waits for a sign-in operation.
bool is_product_signed_in(const signin::AccountContext& context);

enum class AccountCallError : std::uint8_t { Cancelled, NotSignedIn, TokenUnavailable };

// The checks of an authenticated call: under the context's operation lock, a token valid
// beyond `margin` seconds is made sure of (refreshing it if needed) and, when the sign-in
// is still the context's, the current token is handed to `call`, whose result is returned.
template <class F>
auto authenticated_call(const signin::AccountContext& context, std::uint64_t margin, F&& call)
    -> std::expected<std::invoke_result_t<F, std::string_view>, AccountCallError>;

// ---- The window's state --------------------------------------------------------------

// Wall clock in whole seconds since 1970; none before 1970.
using WallSeconds = std::function<std::optional<std::uint64_t>()>;

class DiscoveryState {
 public:
  DiscoveryState() = default;
  // Dropping raises the generation cell and posts Shutdown; the outcome channel closes,
  // so a worker blocked on a full outcome channel ends too.
  ~DiscoveryState();
  DiscoveryState(const DiscoveryState&) = delete;
  DiscoveryState& operator=(const DiscoveryState&) = delete;

  bool directory_shown = false;
  std::uint64_t directory_confirmed_at = 0;
  std::string computer_name;
  std::vector<DeviceRow> devices;
  std::uint64_t generation = 1;
  bool availability_enabled = false;
  bool availability_changeable = false;
  bool refresh_allowed = false;
  bool retry_allowed = false;
  bool busy = false;
  DiscoveryPhase phase = DiscoveryPhase::NotConfigured;
  std::optional<DiscoveryIssue> issue = DiscoveryIssue::ConfigurationRequired;
  IssueDetail detail = IssueDetail::None;
  std::optional<std::uint64_t> refresh_deadline;
  std::shared_ptr<CommandChannel> commands;
  std::shared_ptr<OutcomeChannel> outcomes;
  std::vector<PublishedWorkspace> published;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_cell = std::make_shared<std::atomic<std::uint64_t>>(1);
  std::optional<signin::AccountContext> account;
  bool running = false;
  std::optional<AccountDigest> account_digest;
  bool in_flight = false;
  // Counts the passes whose outcome was applied: what the worker answers about this
  // computer's registration may differ after each.
  std::uint64_t passes_applied = 0;
  bool refresh_requested = false;
  bool full_refresh = false;
  bool periodic_refresh = false;
  std::optional<bool> availability_request;
  bool discard_key_requested = false;
  WallSeconds wall_seconds;
  // The discovery client's server clock (shared with the host registration replies).
  std::shared_ptr<ServerClock> server_clock;
};

// Per frame, in this order.
void sync_discovery_with_sign_in(DiscoveryState& state, const std::optional<signin::AccountContext>& context);
void publish_local_workspaces(DiscoveryState& state, std::span<const LocalWorkspace> workspaces);
void poll_discovery(DiscoveryState& state);
// The view's decision; true when it was taken.
bool apply_discovery_action(DiscoveryState& state, const DiscoveryViewAction& action);
void request_discovery_refresh(DiscoveryState& state, std::optional<bool> availability);
// A receiver on which one optional reply arrives; none when nothing can be asked now.
std::shared_ptr<HostRegistrationChannel> request_host_registration(DiscoveryState& state);

// ---- Implementation of the template ---------------------------------------------------

namespace detail {
std::expected<platform::SecretBytes, AccountCallError> token_for_call(const signin::AccountContext& context,
                                                                      std::uint64_t margin);
}

template <class F>
auto authenticated_call(const signin::AccountContext& context, std::uint64_t margin, F&& call)
    -> std::expected<std::invoke_result_t<F, std::string_view>, AccountCallError> {
  if (context.stale() || !context.operation_lock) return std::unexpected(AccountCallError::Cancelled);
  std::lock_guard lock(*context.operation_lock);
  auto token = detail::token_for_call(context, margin);
  if (!token) return std::unexpected(token.error());
  return std::forward<F>(call)(token->view());
}

}  // namespace kestrane::discovery
