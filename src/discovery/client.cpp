/*
 * Talks to the discovery service over HTTPS: it enrols a device, sets its availability, registers
 * and withdraws workspaces, reports presence and lists the directory. Operations made for a device
 * pass through signed_request, which adds a proof signed with the device key; listings carry only
 * the bearer token. Both end in perform, which bounds the reply and wipes the headers, and the
 * caller then parses the JSON and maps failures to DiscoveryClientError. Presence and listing
 * replies also refresh a shared ServerClock. The free functions at the end check the configuration
 * and choose the service address before a client is built.
 */
#include "discovery/client.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "json/digest.h"
#include "json/ed25519.h"
#include "platform/https.h"
#include "platform/saturating.h"
#include "platform/thread.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace kestrane::discovery {
namespace {

using E = DiscoveryClientError;
template <class T>
using R = ClientResult<T>;

// Sent as the page size, and also the most items a page may bring back.
constexpr std::size_t kPageLimit = 100;
// Bounds the requests for one collection, so a service that hands out tiny pages cannot keep the
// listing going without end.
constexpr std::size_t kMaxPages = 32;
// The most items accepted per collection, devices and workspaces counted apart. A longer list is
// refused as a whole, not cut short.
constexpr std::size_t kMaxListed = 128;

// The token becomes one word after "Bearer ", so blanks inside it would change the header's
// meaning. Other control characters are caught later by header_value_is_valid, which gives
// TransportFailed instead of AuthenticationRequired.
bool token_is_usable(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') return false;
  return true;
}

// Refuses control characters except the tab, above all CR and LF, which would start a new header
// line. The byte is read as unsigned so that UTF-8 bytes from 128 up pass; as a signed char they
// would be negative and fail. An empty value is valid.
bool header_value_is_valid(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 32 && c != 127))) return false;
  return true;
}

// "." and ".." segments would be resolved away by any URL reader on the way, so the path
// that arrives would not be the one signed.
bool has_dot_segment(std::string_view path) {
  // Only the part before "?" is split into segments; with no "?" find gives npos and substr keeps
  // the whole path.
  const std::string_view bare = path.substr(0, path.find('?'));
  std::size_t start = 0;
  // The test is <= so that the segment after a last "/" is looked at too. For "/v1/../x" the
  // segments are "", "v1" and "..", which stops the loop with true; "a..b" is an ordinary name and
  // passes.
  while (start <= bare.size()) {
    const std::size_t end = std::min(bare.find('/', start), bare.size());
    const std::string_view segment = bare.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

using platform::saturating_add;

// Gives 0 when the second time is not later than the first, because a negative count turned into
// an unsigned number would become enormous. Fractions are cut off: 1.9 ms counts as 1.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

struct Response {
  long status = 0;
  std::string body;
};

// How a request went out: signed (with its device header) or as a listing page.
struct Signing {
  const DeviceIdentityMaterial* identity = nullptr;
  std::string_view device_id;
};

// Options and origin are const after construction, and the clock is the one thing calls change.
// Its methods return errors as values and make a single attempt per request; whether to try again
// is left to the caller.
class DiscoveryHttpClient final : public DiscoveryServiceClient {
 public:
  DiscoveryHttpClient(std::string origin, DiscoveryHttpOptions options)
      : origin_(std::move(origin)), options_(std::move(options)), clock_(std::make_shared<ServerClock>()) {}

  // Hands out the same clock object each time, so a holder sees later refreshes and may keep it
  // after the client is gone.
  std::shared_ptr<ServerClock> server_clock() const override { return clock_; }

  R<DeviceIdentityMaterial> create_device_key() override {
    std::array<unsigned char, 32> seed{};
    if (!options_.random || !options_.random(std::as_writable_bytes(std::span(seed)))) return std::unexpected(E::InvalidResponse);
    std::string pkcs8;
    auto pub = json::ed25519_from_seed(seed, pkcs8);
    // Wiped before the result is looked at, so neither success nor failure of the derivation
    // leaves the seed on the stack.
    platform::wipe(seed);
    if (!pub || pkcs8.empty() || pkcs8.size() > 185) {
      platform::wipe(pkcs8);
      return std::unexpected(E::InvalidResponse);
    }
    DeviceIdentityMaterial material;
    material.scheme = std::string(kEd25519Scheme);
    material.public_key.assign(pub->begin(), pub->end());
    // The encoded private key is put into the material first and the local string wiped right
    // after; the material is then the copy to guard.
    material.private_key.bytes.assign(pkcs8);
    platform::wipe(pkcs8);
    return material;
  }

  R<EnrollmentOutcome> enroll(std::string_view token, const DeviceIdentityMaterial& identity,
                              const EnrollmentRequest& request) override {
    const std::string public_key = json::base64url(
        std::span(reinterpret_cast<const unsigned char*>(identity.public_key.data()), identity.public_key.size()));
    auto body = enrollment_request_body(request.operation_id, public_key, request.display_name, options_.platform,
                                        options_.client_version);
    if (!body) return std::unexpected(E::InvalidResponse);
    const auto key_digest = json::sha256_bytes(
        std::string_view(reinterpret_cast<const char*>(identity.public_key.data()), identity.public_key.size()));
    // The service has not given this device an id yet, so the proof and the device header carry
    // "enroll:" and the SHA-256 of the public key instead. The same key always gives the same
    // name.
    const std::string device = "enroll:" + json::base64url(key_digest);
    auto response = signed_request("POST", "/v1/devices", token, identity, device, *body);
    if (!response) return std::unexpected(response.error());
    // Both 200 and 201 count as enrolled; the other calls accept 200 alone.
    if (response->status != 200 && response->status != 201) return std::unexpected(error_from_status(*response));
    auto result = json::read_json<EnrollmentResult>(response->body);
    if (!result) return std::unexpected(E::InvalidResponse);
    return EnrollmentOutcome{std::move(result->device.id), result->device.revision, result->device.policy_revision,
                             result->device.availability_enabled};
  }

  R<AvailabilityConfirmation> set_availability(std::string_view token, const DeviceIdentityMaterial& identity,
                                               const AvailabilityRequest& request) override {
    const std::string path = "/v1/devices/" + request.device_id + "/availability";
    auto body = json::write_json(
        AvailabilityRequestBody{request.operation_id, request.expected_policy_revision, request.enabled});
    if (!body) return std::unexpected(E::InvalidResponse);
    auto response = signed_request("PUT", path, token, identity, request.device_id, *body);
    if (!response) return std::unexpected(response.error());
    if (response->status != 200) return std::unexpected(error_from_status(*response));
    auto result = json::read_json<AvailabilityPolicyResult>(response->body);
    // The reply must repeat the device and the setting that were asked for, and its policy
    // revision must have moved on. With an expected revision of 7, a reply of 7 is refused while 8
    // or 12 is accepted.
    if (!result || result->device_id != request.device_id || result->enabled != request.enabled ||
        result->policy_revision <= request.expected_policy_revision)
      return std::unexpected(E::InvalidResponse);
    return AvailabilityConfirmation{result->policy_revision, result->enabled};
  }

  R<std::optional<RemoteRegistration>> get_registration_state(std::string_view token,
                                                              const DeviceIdentityMaterial& identity,
                                                              const WorkspaceOperationRequest& request) override {
    const std::string ref = workspace_ref(request);
    auto body = json::write_json(RegistrationStateRequestBody{request.host_device_id, ref, request.policy_revision});
    if (!body) return std::unexpected(E::InvalidResponse);
    // 404 and 405 are named as unread, so perform stops at the head of such a reply and returns it
    // with an empty body.
    auto response = signed_request("POST", "/v1/workspaces/registration-state", token, identity,
                                   request.host_device_id, *body, /*unread=*/{404, 405});
    if (!response) return std::unexpected(response.error());
    // These two are reported as the service being unavailable for this question; error_from_status
    // would make them InvalidResponse.
    if (response->status == 404 || response->status == 405) return std::unexpected(E::ServiceUnavailable);
    if (response->status != 200) return std::unexpected(error_from_status(*response));
    auto result = json::read_json<RegistrationStateResponse>(response->body);
    // The answer must name the same device, workspace reference and policy revision as the
    // request, or it could be taken for the state of another registration.
    if (!result || result->device_id != request.host_device_id || result->local_workspace_ref != ref ||
        result->policy_revision != request.policy_revision)
      return std::unexpected(E::InvalidResponse);
    // An empty optional inside a success means the service knows of no registration; it is not an
    // error, and callers must tell the two apart.
    if (!result->workspace) return std::optional<RemoteRegistration>();
    // An id of 1 to 128 bytes and a revision other than 0 are required before the registration is
    // handed on.
    if (result->workspace->id.empty() || result->workspace->id.size() > 128 || result->workspace->revision == 0)
      return std::unexpected(E::InvalidResponse);
    return std::optional<RemoteRegistration>(RemoteRegistration{result->workspace->id, result->workspace->revision});
  }

  R<RemoteRegistration> reconcile_workspace(std::string_view token, const DeviceIdentityMaterial& identity,
                                            const WorkspaceOperationRequest& request) override {
    // The desired state picks the operation: absent withdraws an existing registration with
    // DELETE, anything else creates or updates one with POST.
    if (request.desired_state == DesiredState::absent) {
      // A withdrawal needs both the service's id for the workspace and the revision it is expected
      // to have. Without either one nothing is sent and the caller gets Conflict.
      if (!request.remote_workspace_id || !request.expected_revision) return std::unexpected(E::Conflict);
      auto body = json::write_json(WithdrawalRequestBody{*request.expected_revision, request.operation_id});
      if (!body) return std::unexpected(E::InvalidResponse);
      auto response = signed_request("DELETE", "/v1/workspaces/" + *request.remote_workspace_id, token, identity,
                                     request.host_device_id, *body);
      if (!response) return std::unexpected(response.error());
      if (response->status != 200) return std::unexpected(error_from_status(*response));
      auto result = json::read_json<WithdrawalResult>(response->body);
      if (!result) return std::unexpected(E::InvalidResponse);
      return RemoteRegistration{std::move(result->workspace_id), result->registration_revision};
    }
    const std::string ref = workspace_ref(request);
    // The two bodies differ only in the expected revision, which is written when the caller has
    // one and left out of the JSON altogether when not.
    json::Result<std::string> body =
        request.expected_revision
            ? json::write_json(ReconcileRevisionRequestBody{request.operation_id, request.host_device_id, ref,
                                                            request.display_name, options_.protocol_version, true,
                                                            request.policy_revision, *request.expected_revision})
            : json::write_json(ReconcileRequestBody{request.operation_id, request.host_device_id, ref,
                                                    request.display_name, options_.protocol_version, true,
                                                    request.policy_revision});
    if (!body) return std::unexpected(E::InvalidResponse);
    auto response =
        signed_request("POST", "/v1/workspaces/reconcile", token, identity, request.host_device_id, *body);
    if (!response) return std::unexpected(response.error());
    if (response->status != 200) return std::unexpected(error_from_status(*response));
    auto result = json::read_json<WorkspaceProjection>(response->body);
    if (!result) return std::unexpected(E::InvalidResponse);
    return RemoteRegistration{std::move(result->id), result->revision};
  }

  R<std::uint64_t> presence_start(std::string_view token, const DeviceIdentityMaterial& identity,
                                  const PresenceRequest& request) override {
    return presence("/v1/presence/start", token, identity, request);
  }
  R<std::uint64_t> presence_heartbeat(std::string_view token, const DeviceIdentityMaterial& identity,
                                      const PresenceRequest& request) override {
    return presence("/v1/presence/heartbeat", token, identity, request);
  }

  R<DirectoryCache> list_directory(std::string_view token, std::string_view this_device_id,
                                   const StillCurrent& still_current) override {
    // signed_request makes this check for the other calls; listings do not pass through it, so it
    // is made once here for all pages.
    if (!token_is_usable(token)) return std::unexpected(E::AuthenticationRequired);
    // Starts at the largest value so that the first page's time replaces it. Both phases share it
    // and lower it page by page.
    std::uint64_t earliest = kU64Max;
    auto devices = list_phase<DeviceProjection>("/v1/devices", token, still_current, earliest);
    if (!devices) return std::unexpected(devices.error());
    auto workspaces = list_phase<WorkspaceProjection>("/v1/workspaces", token, still_current, earliest);
    if (!workspaces) return std::unexpected(workspaces.error());
    // Workspaces filed under their host, in reply order.
    std::map<std::string, std::vector<CachedWorkspace>, std::less<>> filed;
    for (auto& w : *workspaces) {
      // One workspace that is unpublished or not open to remote access spoils the whole listing;
      // it is not silently skipped.
      if (!w.published || !w.remote_access_enabled) return std::unexpected(E::InvalidResponse);
      filed[w.host_device_id].push_back(CachedWorkspace{
          std::move(w.id), std::move(w.display_name), w.host_online ? CachedPresence::online : CachedPresence::offline});
    }
    DirectoryCache cache;
    cache.devices.reserve(devices->size());
    for (auto& d : *devices) {
      CachedDevice device;
      if (auto it = filed.find(d.id); it != filed.end()) {
        // Taken out of the map once given to its device, so that what remains after the loop is
        // exactly the workspaces without a listed host.
        device.workspaces = std::move(it->second);
        filed.erase(it);
      }
      // Compared before the id is moved into row_key below; after the move d.id no longer holds a
      // usable value.
      device.is_this_computer = d.id == this_device_id;
      // Revoked wins over online, so a revoked device that still appears connected is shown as
      // revoked.
      device.presence =
          d.revoked ? CachedPresence::revoked : (d.online ? CachedPresence::online : CachedPresence::offline);
      device.row_key = std::move(d.id);
      device.display_name = std::move(d.display_name);
      cache.devices.push_back(std::move(device));
    }
    // A workspace whose host is not among the devices makes the two lists contradict each other.
    // That includes a host that joined after the device pages were read; the caller then gets an
    // error and no partial directory.
    if (!filed.empty()) return std::unexpected(E::InvalidResponse);
    // The directory is only as fresh as its oldest page. Pages stamped 12500 and 12900 ms give
    // 12500, which rounds down to 12 s.
    cache.confirmed_at_epoch_seconds = earliest / 1000;
    return cache;
  }

 private:
  // Names a workspace by installation and local number, such as "abc:7". The registration query
  // and the reconcile request must build it the same way, since it is how the service matches
  // them.
  static std::string workspace_ref(const WorkspaceOperationRequest& r) {
    return r.installation_id + ":" + std::to_string(r.local_workspace_id);
  }

  // The address of a path written as the operation wrote it: every leading "/" goes and
  // the rest follows the service's origin.
  std::optional<std::string> resolve(std::string_view path) const {
    // Runs on the path as given, before the leading slashes are taken off, so the path that was
    // signed is the one examined.
    if (has_dot_segment(path)) return std::nullopt;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // A "#" would begin a fragment, which HTTP clients do not send, so the service would see a
    // shorter path than the one in the proof.
    if (path.find('#') != std::string_view::npos) return std::nullopt;
    return origin_ + "/" + std::string(path);
  }

  platform::HttpsOptions http_options() const {
    platform::HttpsOptions o;
    o.connect_timeout = options_.connect_timeout;
    o.request_timeout = options_.request_timeout;
    // The proof covers the method and the path, so a followed redirect would arrive with a proof
    // made for another address.
    o.follow_redirects = false;
    o.max_redirects = 0;
    o.ca_file = options_.ca_file;
    // Asks for the path to be sent as written, without tidying, because the service checks the
    // signature against what it receives.
    o.path_as_is = true;
    return o;
  }

  // Sends a prepared request; `unread` statuses end at the head, their bodies unread.
  // A request that got no response is `unsent`; a body that broke off TransportFailed.
  R<Response> perform(const std::string& method, const std::string& url, platform::HttpsOptions options,
                      std::string body, std::initializer_list<long> unread, E unsent) {
    // Every header is checked before the connection is made; a bad value ends the call with
    // nothing sent and the headers wiped.
    for (const auto& [name, value] : options.headers)
      if (!header_value_is_valid(value)) {
        wipe_headers(options);
        return std::unexpected(E::TransportFailed);
      }
    Response response;
    bool too_large = false;
    std::optional<long> stopped_at;
    platform::HttpsRequest request{method, std::move(body)};
    auto result = platform::https_request(
        url, request, options,
        [&](const platform::HttpsHead& head) {
          response.status = head.status;
          if (std::find(unread.begin(), unread.end(), head.status) != unread.end()) {
            // Returning false breaks off the transfer, so the status is remembered here and looked
            // at before the result, which may by then report an error.
            stopped_at = head.status;
            return false;
          }
          return true;
        },
        [&](std::span<const char> piece) {
          // Leaves room for one byte beyond the limit, enough to notice that the reply is too long
          // without storing the rest. A body of exactly kMaxReplyBytes is accepted. The
          // subtraction cannot wrap, as the transfer is stopped once the limit is passed.
          const std::size_t room = kMaxReplyBytes + 1 - response.body.size();
          response.body.append(piece.data(), std::min(room, piece.size()));
          if (response.body.size() > kMaxReplyBytes) {
            too_large = true;
            return false;
          }
          return true;
        },
        {});
    // Done as soon as the request is over and before any return below, since the headers hold the
    // bearer token.
    wipe_headers(options);
    // A transfer broken off by the callbacks above is a decision of this function. These two tests
    // must come before the one on result, or such a stop would be reported as a network failure.
    if (stopped_at) return Response{*stopped_at, {}};
    if (too_large) return std::unexpected(E::InvalidResponse);
    if (!result) {
      // A reply that broke off is TransportFailed whatever the caller passed as `unsent`. For a
      // listing this separates it from no reply at all, which is ServiceUnavailable.
      if (result.error().kind == platform::HttpsError::Kind::Interrupted) return std::unexpected(E::TransportFailed);
      return std::unexpected(unsent);
    }
    response.status = result->status;
    return response;
  }

  // Overwrites the values in place and leaves the names, so it must be given the options actually
  // used for the request and not a copy.
  static void wipe_headers(platform::HttpsOptions& options) {
    for (auto& [name, value] : options.headers) platform::wipe(value);
  }

  R<Response> signed_request(const std::string& method, const std::string& path, std::string_view token,
                             const DeviceIdentityMaterial& identity, std::string_view device_id,
                             const std::string& body, std::initializer_list<long> unread = {}) {
    // The proof carries the time, so without a wall clock no request can be signed and the call
    // ends here.
    const std::optional<std::uint64_t> now = options_.wall_seconds ? options_.wall_seconds() : std::nullopt;
    if (!now) return std::unexpected(E::InvalidResponse);
    // Drawn anew for each request, so two otherwise equal requests in the same second still have
    // different proofs.
    std::array<unsigned char, 16> nonce_bytes{};
    if (!options_.random || !options_.random(std::as_writable_bytes(std::span(nonce_bytes))))
      return std::unexpected(E::InvalidResponse);
    const std::string nonce = json::base64url(nonce_bytes);
    // Ties the signature to the method, path, body, token, device, time and nonce. Body and token
    // go in as SHA-256 digests, so neither appears in the signed text.
    const std::string proof = device_proof_text(method, path, json::sha256_bytes(body), json::sha256_bytes(token),
                                                device_id, *now, nonce);
    // The size test also guards the comparison below, which reads as many bytes from the stored
    // public key as the derived key has.
    if (identity.scheme != kEd25519Scheme || identity.public_key.size() != 32) return std::unexpected(E::InvalidResponse);
    const auto derived = json::ed25519_public_key(identity.private_key.bytes.view());
    // The private key must belong to the stored public key. Otherwise the service would refuse the
    // signature, and the fault in the stored identity would look like a rejected request.
    if (!derived || !std::equal(derived->begin(), derived->end(), identity.public_key.begin()))
      return std::unexpected(E::InvalidResponse);
    const auto signature = json::ed25519_sign(identity.private_key.bytes.view(), proof);
    if (!signature) return std::unexpected(E::InvalidResponse);
    if (!token_is_usable(token)) return std::unexpected(E::AuthenticationRequired);
    const auto url = resolve(path);
    if (!url) return std::unexpected(E::InvalidResponse);
    platform::HttpsOptions options = http_options();
    // Device, timestamp and nonce must be the very values in the proof text, since the service
    // needs them to rebuild it. Reading the clock again here would break the signature.
    options.headers = {{"Authorization", "Bearer " + std::string(token)},
                       {"Content-Type", "application/json"},
                       {"X-Corvane-Device", std::string(device_id)},
                       {"X-Corvane-Proof-Timestamp", std::to_string(*now)},
                       {"X-Corvane-Proof-Nonce", nonce},
                       {"X-Corvane-Proof", json::base64url(*signature)}};
    return perform(method, *url, std::move(options), body, unread, E::TransportFailed);
  }

  static E error_from_status(const Response& response) {
    // The code decides the kind: a reply of "error" without "message" is still that error.
    auto wire = json::read_json<ErrorCodeWire>(response.body);
    // A body that is not the expected JSON leaves the code empty, and the status alone decides.
    const std::optional<std::string> code = wire ? std::optional(wire->error) : std::nullopt;
    switch (response.status) {
      case 401: return E::AuthenticationRequired;
      case 403:
        // Only 403 is refined by the code. An unknown or absent code falls through to
        // PermissionDenied.
        if (code == "missing_scope") return E::MissingScope;
        if (code == "revoked") return E::DeviceRevoked;
        return E::PermissionDenied;
      case 409: return E::Conflict;
      // Too many requests is treated like a 5xx reply: a passing state of the service, not a fault
      // in the request.
      case 429: return E::ServiceUnavailable;
      default: break;
    }
    if (response.status >= 500 && response.status <= 599) return E::ServiceUnavailable;
    // Everything else ends here, for instance 400, 404 or a redirect, and also a 2xx status the
    // caller did not accept.
    return E::InvalidResponse;
  }

  std::chrono::steady_clock::time_point mono_now() const {
    return options_.monotonic ? options_.monotonic() : std::chrono::steady_clock::now();
  }

  void refresh_server_clock(std::uint64_t server_time_ms, std::chrono::steady_clock::time_point started_at) {
    const auto now = mono_now();
    // Adds the whole time since the request began, because the moment the server stamped its reply
    // is unknown. A stamp of 100000 ms on a 300 ms request gives 100300, while the true value lies
    // between the two. The sum saturates, so an extreme stamp cannot wrap round to a small time.
    clock_->replace(ServerClockSample{saturating_add(server_time_ms, elapsed_ms(started_at, now)), now});
  }

  R<std::uint64_t> presence(const std::string& path, std::string_view token, const DeviceIdentityMaterial& identity,
                            const PresenceRequest& request) {
    // Taken before the body is built and signed, so the elapsed time is never shorter than the
    // real round trip.
    const auto started_at = mono_now();
    auto body = json::write_json(PresenceRequestBody{request.device_id, request.incarnation, request.connection_id});
    if (!body) return std::unexpected(E::InvalidResponse);
    auto response = signed_request("POST", path, token, identity, request.device_id, *body);
    if (!response) return std::unexpected(response.error());
    if (response->status != 200) return std::unexpected(error_from_status(*response));
    auto lease = json::read_json<PresenceLease>(response->body);
    // The order matters: the first comparison ensures the lease ends after the server's time, so
    // the subtraction further on cannot wrap. The heartbeat must be above 0 and fall before the
    // lease ends, and the last limit keeps the rounding below from overflowing.
    if (!lease || lease->server_time_ms >= lease->lease_expires_at_ms || lease->heartbeat_after_ms == 0 ||
        lease->heartbeat_after_ms >= lease->lease_expires_at_ms - lease->server_time_ms ||
        lease->heartbeat_after_ms > kU64Max - 1000)
      return std::unexpected(E::InvalidResponse);
    // Only a lease that passed all the checks may move the clock, which other code shares.
    refresh_server_clock(lease->server_time_ms, started_at);
    // Rounds up to whole seconds: 10000 ms gives 10, 10001 gives 11 and 1 gives 1, so the interval
    // is never 0.
    return (lease->heartbeat_after_ms + 999) / 1000;
  }

  // Reads one collection page by page and returns it whole or not at all: an error on a later page
  // discards the items gathered before it. The token must already have been checked by the caller.
  template <class Item>
  R<std::vector<Item>> list_phase(std::string_view collection, std::string_view token, const StillCurrent& still_current,
                                  std::uint64_t& earliest) {
    std::vector<Item> items;
    std::uint64_t offset = 0;
    for (std::size_t request = 0;; ++request) {
      // Tested before sending, so 32 requests are made at most and the listing fails instead of
      // making a 33rd.
      if (request == kMaxPages) return std::unexpected(E::InvalidResponse);
      // Asked before every page, so a listing that is no longer wanted ends without another
      // request. An empty callback means there is nothing to ask.
      if (still_current && !still_current()) return std::unexpected(E::ServiceUnavailable);
      const auto started_at = mono_now();
      const std::string path =
          std::string(collection) + "?offset=" + std::to_string(offset) + "&limit=" + std::to_string(kPageLimit);
      const auto url = resolve(path);
      if (!url) return std::unexpected(E::InvalidResponse);
      platform::HttpsOptions options = http_options();
      options.headers = {{"Authorization", "Bearer " + std::string(token)}};
      // Nothing is signed here, and a request that got no reply counts as ServiceUnavailable,
      // where signed calls say TransportFailed.
      auto response = perform("GET", *url, std::move(options), {}, {}, E::ServiceUnavailable);
      if (!response) return std::unexpected(response.error());
      if (response->status != 200) return std::unexpected(error_from_status(*response));
      auto page = json::read_json<Page<Item>>(response->body);
      if (!page || page->items.size() > kPageLimit || page->server_time_ms == 0)
        return std::unexpected(E::InvalidResponse);
      refresh_server_clock(page->server_time_ms, started_at);
      earliest = std::min(earliest, page->server_time_ms);
      // Checked before the page is added: 100 items and then 28 make 128 and pass, 100 and then 29
      // are refused.
      if (items.size() + page->items.size() > kMaxListed) return std::unexpected(E::InvalidResponse);
      for (auto& item : page->items) items.push_back(std::move(item));
      if (!page->next_offset) return items;
      // The next offset must grow. A service that repeated an offset or went back would otherwise
      // have the same items listed again.
      if (*page->next_offset <= offset) return std::unexpected(E::InvalidResponse);
      offset = *page->next_offset;
    }
  }

  const std::string origin_;
  const DiscoveryHttpOptions options_;
  // The pointer never changes; replace() updates the clock it points to, so holders of
  // server_clock() see the new sample.
  const std::shared_ptr<ServerClock> clock_;
};

}  // namespace

std::string_view client_error_name(DiscoveryClientError e) {
  switch (e) {
    case E::AuthenticationRequired: return "AuthenticationRequired";
    case E::MissingScope: return "MissingScope";
    case E::PermissionDenied: return "PermissionDenied";
    case E::DeviceRevoked: return "DeviceRevoked";
    case E::ServiceUnavailable: return "ServiceUnavailable";
    case E::InvalidResponse: return "InvalidResponse";
    case E::Conflict: return "Conflict";
    case E::TransportFailed: return "TransportFailed";
  }
  // Reached only by a value that is none of the enumerators, such as one made by a cast.
  return "InvalidResponse";
}

std::expected<std::shared_ptr<DiscoveryServiceClient>, std::string> build_discovery_http_client(
    std::string_view service_url, DiscoveryHttpOptions options) {
  // The address is taken apart and the origin rebuilt from scheme, host and port alone, so nothing
  // else in the given text reaches a request.
  auto parts = platform::parse_url(std::string(service_url));
  if (!parts) return std::unexpected(std::string("invalid service URL"));
  // The address must be a bare https origin: no query, fragment, user name, password or path
  // beyond "/". Platform and client version need 1 to 64 bytes each, and the protocol version must
  // not be 0.
  const bool ok = parts->scheme == "https" && !parts->host.empty() && !parts->has_query && !parts->has_fragment &&
                  (!parts->has_user || parts->user.empty()) && !parts->has_password && parts->path == "/" &&
                  !options.platform.empty() && options.platform.size() <= 64 && !options.client_version.empty() &&
                  options.client_version.size() <= 64 && options.protocol_version != 0;
  if (!ok) return std::unexpected(std::string("invalid discovery client configuration"));
  std::string origin = "https://" + parts->host;
  if (!parts->port.empty()) origin += ":" + parts->port;
  return std::shared_ptr<DiscoveryServiceClient>(std::make_shared<DiscoveryHttpClient>(std::move(origin), std::move(options)));
}

std::optional<std::string> chosen_service_address(const DiscoveryEnvironment& env, std::string_view built_in) {
  // Only the exact text "1" counts as ready; a variable that is set to anything else counts as not
  // ready.
  const bool ready = env.scopes_ready && *env.scopes_ready == "1";
  if (!env.service_url) {
    // Without an address of its own the built-in one is used, if the ready variable is unset or
    // "1"; set to "0", say, it turns discovery off. An address that is given needs the explicit
    // "1", so leaving the variable unset is enough there to get nothing.
    if (!env.scopes_ready || ready) return std::string(built_in);
    return std::nullopt;
  }
  if (!ready) return std::nullopt;
  return *env.service_url;
}

std::string computer_name_from(const std::optional<std::string>& value) {
  // Text that is not valid UTF-8 is replaced as a whole and not repaired, since the name is later
  // sent as JSON.
  if (value && text::valid_utf8(*value)) return *value;
  return "This computer";
}

std::optional<DiscoveryConfiguration> build_discovery_configuration(std::string_view service_url,
                                                                    std::string computer_name,
                                                                    DiscoveryHttpOptions options,
                                                                    DeviceIdentityOpener identity_store) {
  // The name must have 1 to 160 bytes, counted in UTF-8 and not in characters, so accented letters
  // use up more. White space at either end refuses the name; it is not trimmed here.
  if (computer_name.empty() || computer_name.size() > 160 || !text::valid_utf8(computer_name) ||
      text::trim_white_space(computer_name).size() != computer_name.size())
    return std::nullopt;
  // Both callbacks are copied before options is moved into the client, because the configuration
  // needs them as well and the moved-from options can no longer supply them.
  auto random = options.random;
  auto monotonic = options.monotonic;
  auto client = build_discovery_http_client(service_url, std::move(options));
  if (!client) return std::nullopt;
  return DiscoveryConfiguration{std::move(computer_name), std::move(*client), std::move(identity_store),
                                std::move(random), std::move(monotonic)};
}

// Reduces an issuer to scheme, host and port, dropping path, query and user part: port 8443 with
// path "/a" keeps the port and loses the path. Anything but https, or an empty host, gives no
// origin.
std::optional<std::string> origin_of(std::string_view issuer) {
  auto parts = platform::parse_url(std::string(issuer));
  if (!parts || parts->scheme != "https" || parts->host.empty()) return std::nullopt;
  std::string origin = "https://" + parts->host;
  if (!parts->port.empty()) origin += ":" + parts->port;
  return origin;
}

}  // namespace kestrane::discovery
