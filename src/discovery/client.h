// The discovery client: the application's only speaker of the discovery service's API,
// JSON over HTTPS. It signs every state-changing request with the device key (the device
// proof in four headers), sends it with the access token its caller hands in, reads and
// checks the reply and reduces every failure to one of eight kinds. It keeps no token and
// never retries; its network operations block the calling thread (the discovery worker).
//
// The configuration is chosen once at start-up from the environment: without an address
// override the service is the sign-in issuer's origin (a candidate profile's
// "account-service.json" moves both, and only then is that file's CA trusted); otherwise
// the system's roots alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "discovery/identity.h"
#include "discovery/records.h"
#include "discovery/wire.h"

namespace kestrane::discovery {

enum class DiscoveryClientError : std::uint8_t {
  AuthenticationRequired,
  MissingScope,
  PermissionDenied,
  DeviceRevoked,
  ServiceUnavailable,
  InvalidResponse,
  Conflict,
  TransportFailed,
};
std::string_view client_error_name(DiscoveryClientError e);

// The service's clock as last learnt: its milliseconds at the local monotonic instant of
// receipt.
struct ServerClockSample {
  std::uint64_t server_time_ms = 0;
  std::chrono::steady_clock::time_point observed_at{};
};

class ServerClock {
 public:
  void replace(ServerClockSample sample) {
    std::lock_guard lock(mutex_);
    sample_ = sample;
  }
  std::optional<ServerClockSample> sample() const {
    std::lock_guard lock(mutex_);
    return sample_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<ServerClockSample> sample_;
};

struct EnrollmentRequest {
  std::string operation_id;
  std::string display_name;
};
struct AvailabilityRequest {
  std::string operation_id;
  std::string device_id;
  std::uint64_t expected_policy_revision = 0;
  bool enabled = false;
};
struct PresenceRequest {
  std::string device_id;
  std::string incarnation;
  std::string connection_id;
};
struct WorkspaceOperationRequest {
  std::optional<std::uint64_t> expected_revision;
  std::string operation_id;
  std::string installation_id;
  std::string host_device_id;
  std::string display_name;
  std::optional<std::string> remote_workspace_id;
  std::uint64_t policy_revision = 0;
  std::uint64_t local_workspace_id = 0;
  DesiredState desired_state = DesiredState::present;
};

struct EnrollmentOutcome {
  std::string device_id;
  std::uint64_t revision = 0;
  std::uint64_t policy_revision = 0;
  bool availability_enabled = false;
};
struct AvailabilityConfirmation {
  std::uint64_t policy_revision = 0;
  bool enabled = false;
};
// A registration at the service: the workspace's id there and its revision.
struct RemoteRegistration {
  std::string id;
  std::uint64_t revision = 0;
  bool operator==(const RemoteRegistration&) const = default;
};

template <class T>
using ClientResult = std::expected<T, DiscoveryClientError>;

// Asked before each page of a listing: false stops it (the sign-in moved on).
using StillCurrent = std::function<bool()>;

class DiscoveryServiceClient {
 public:
  virtual ~DiscoveryServiceClient() = default;
  virtual std::shared_ptr<ServerClock> server_clock() const = 0;
  virtual ClientResult<DeviceIdentityMaterial> create_device_key() = 0;
  virtual ClientResult<EnrollmentOutcome> enroll(std::string_view token, const DeviceIdentityMaterial& identity,
                                                 const EnrollmentRequest& request) = 0;
  virtual ClientResult<AvailabilityConfirmation> set_availability(std::string_view token,
                                                                  const DeviceIdentityMaterial& identity,
                                                                  const AvailabilityRequest& request) = 0;
  virtual ClientResult<std::optional<RemoteRegistration>> get_registration_state(
      std::string_view token, const DeviceIdentityMaterial& identity, const WorkspaceOperationRequest& request) = 0;
  virtual ClientResult<RemoteRegistration> reconcile_workspace(std::string_view token,
                                                               const DeviceIdentityMaterial& identity,
                                                               const WorkspaceOperationRequest& request) = 0;
  // Seconds until the next heartbeat.
  virtual ClientResult<std::uint64_t> presence_start(std::string_view token, const DeviceIdentityMaterial& identity,
                                                     const PresenceRequest& request) = 0;
  virtual ClientResult<std::uint64_t> presence_heartbeat(std::string_view token,
                                                         const DeviceIdentityMaterial& identity,
                                                         const PresenceRequest& request) = 0;
  // The account's devices and workspaces; the device whose id is `this_device_id` is
  // this computer. `still_current` is asked before every page; false ends the listing with
  // ServiceUnavailable and nothing more is sent.
  virtual ClientResult<DirectoryCache> list_directory(std::string_view token, std::string_view this_device_id,
                                                      const StillCurrent& still_current) = 0;
};

// What the HTTP client is built from, besides the address.
struct DiscoveryHttpOptions {
  std::string platform = "linux";
  std::string client_version = "0.1.2";
  std::uint16_t protocol_version = 1;
  // Trusted in place of the system's roots (a candidate profile's account service).
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds connect_timeout{5'000};
  std::chrono::milliseconds request_timeout{15'000};
  // Wall clock in whole seconds since 1970 (none before 1970), monotonic clock, random bytes.
  std::function<std::optional<std::uint64_t>()> wall_seconds;
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<bool(std::span<std::byte>)> random;
};

inline constexpr std::size_t kMaxReplyBytes = 262'144;

// The HTTPS client; its refusals are "invalid service URL", "invalid discovery client
// configuration" and "could not build discovery HTTP client".
std::expected<std::shared_ptr<DiscoveryServiceClient>, std::string> build_discovery_http_client(
    std::string_view service_url, DiscoveryHttpOptions options);

// The configuration built once at start-up; absent when discovery is not configured.
struct DiscoveryConfiguration {
  std::string computer_name;
  std::shared_ptr<DiscoveryServiceClient> client;
  DeviceIdentityOpener identity_store;
  // The secure random source of the ids the worker makes, and its monotonic clock.
  std::function<bool(std::span<std::byte>)> random;
  std::function<std::chrono::steady_clock::time_point()> monotonic;
};

// The discovery environment as read at start-up: the raw address override and flag
// (absent when unset; not valid Unicode is passed as an invalid value).
struct DiscoveryEnvironment {
  std::optional<std::string> service_url;
  std::optional<std::string> scopes_ready;
  std::optional<std::string> computer_name;
};

// Which address the environment chooses: the override when the flag is exactly "1", the
// built-in address when neither is set or only the flag "1" is; none otherwise.
std::optional<std::string> chosen_service_address(const DiscoveryEnvironment& env, std::string_view built_in);
// The computer's name: the variable when set and valid UTF-8, else "This computer".
std::string computer_name_from(const std::optional<std::string>& value);

std::optional<DiscoveryConfiguration> build_discovery_configuration(std::string_view service_url,
                                                                    std::string computer_name,
                                                                    DiscoveryHttpOptions options,
                                                                    DeviceIdentityOpener identity_store);

// The https origin of an issuer ("https://host[:port]"); none when it is not one.
std::optional<std::string> origin_of(std::string_view issuer);

}  // namespace kestrane::discovery
