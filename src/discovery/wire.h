// What the discovery service speaks: the reply records (read with keys they do not
// declare refused, except the error body, which skips them), the compact request bodies in
// their members' order, the enrolment body and status, and the eight-line device proof
// that the discovery client signs (and the signalling envelope signs too).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace kestrane::discovery {

// What the service reports for an enrolment.
enum class EnrollmentStatus : std::uint8_t { created, existing };

// The expiry is sent together with the service's own time, so the time left can be worked out
// without the local clock: a server time of 1000 and an expiry of 31000 leave 30000 ms.
struct PresenceLease {
  std::uint64_t server_time_ms = 0;
  std::uint64_t lease_expires_at_ms = 0;
  std::uint64_t heartbeat_after_ms = 0;
};

// Serves both as an item of a listing and as the "device" part of an EnrollmentResult, so a change
// to its members or keys affects both replies. It has no server time of its own; the enclosing
// record carries that.
struct DeviceProjection {
  std::string id;
  std::string display_name;
  std::string platform;
  std::string client_version;
  std::uint64_t revision = 0;
  bool revoked = false;
  bool online = false;
  bool availability_enabled = false;
  // Counted separately from `revision`. The availability, registration state and reconcile records
  // carry a policy revision too.
  std::uint64_t policy_revision = 0;
};

// Refers to its computer by id only, so showing the host's name means looking up the device in
// another listing. Unlike a device, each workspace carries a server time of its own in addition to
// the page's.
struct WorkspaceProjection {
  std::string id;
  std::string host_device_id;
  std::string display_name;
  // Sixteen bits wide, as in the reconcile bodies, so the three have to be widened together.
  std::uint16_t protocol_version = 0;
  std::uint64_t revision = 0;
  std::uint64_t grant_revision = 0;
  bool published = false;
  bool remote_access_enabled = false;
  bool host_online = false;
  std::uint64_t server_time_ms = 0;
};

// One page of a listing; the same layout for devices and workspaces.
template <class Item>
struct Page {
  std::vector<Item> items;
  // Stays empty when the reply has no "nextOffset", which is different from an offset of 0.
  std::optional<std::uint64_t> next_offset;
  std::uint64_t server_time_ms = 0;
};

// Holds two separate revisions, that of the registration and the one up to which revocation
// reaches; they are not interchangeable although both are plain integers.
struct WithdrawalResult {
  std::string workspace_id;
  std::uint64_t registration_revision = 0;
  std::uint64_t revoked_through_revision = 0;
  std::uint64_t server_time_ms = 0;
};

// Only the id and revision of a workspace registration, as nested in RegistrationStateResponse;
// the full description is a WorkspaceProjection.
struct WithdrawnRegistration {
  std::string id;
  std::uint64_t revision = 0;
};

// Repeats the three values of RegistrationStateRequestBody, so a reply can be compared with the
// question it answers.
struct RegistrationStateResponse {
  std::string device_id;
  std::string local_workspace_ref;
  std::uint64_t policy_revision = 0;
  // Empty when the reply names no registration, so it has to be tested before the id or revision
  // is used.
  std::optional<WithdrawnRegistration> workspace;
};

// Counterpart of AvailabilityRequestBody: the request carries an expected policy revision, the
// reply the policy revision together with the number of withdrawn workspaces.
struct AvailabilityPolicyResult {
  std::string device_id;
  bool enabled = false;
  std::uint64_t policy_revision = 0;
  std::uint64_t withdrawn_workspace_count = 0;
  std::uint64_t server_time_ms = 0;
};

struct EnrollmentResult {
  DeviceProjection device;
  // The initial value only gives the member a defined state. "enrollmentStatus" is not marked
  // optional in the Record, so it is not a default for a reply that leaves the key out.
  EnrollmentStatus enrollment_status = EnrollmentStatus::created;
  std::uint64_t server_time_ms = 0;
};

struct ErrorWire {
  std::string error;
  std::string message;
  // Optional because not every failure concerns a revision; an empty value means none was
  // reported, not revision 0.
  std::optional<std::uint64_t> current_revision;
};

// The "error" code alone: a failure reply without its "message" still names its kind.
struct ErrorCodeWire {
  std::string error;
};

// Request bodies, written compact in their members' order.
struct EnrollmentRequestBody {
  // enrollment_request_body fills this struct by position, and all five members are strings.
  // Reordering them would still compile but would put values under the wrong keys, so the order
  // here, in that function and in the Record has to change together.
  std::string operation_id;
  std::string public_key;
  std::string display_name;
  std::string platform;
  std::string client_version;
};
// The revision is sent as "expectedPolicyRevision" here but as "policyRevision" in the
// registration state and reconcile bodies, so the names are not to be unified.
struct AvailabilityRequestBody {
  std::string operation_id;
  std::uint64_t expected_policy_revision = 0;
  bool enabled = false;
};
struct RegistrationStateRequestBody {
  std::string device_id;
  std::string local_workspace_ref;
  std::uint64_t policy_revision = 0;
};
// A registration without a known revision leaves "expectedRevision" out; with one it
// comes last.
struct ReconcileRequestBody {
  std::string operation_id;
  std::string host_device_id;
  std::string local_workspace_ref;
  std::string display_name;
  // The defaults here and on the next member are real request values: a caller that leaves them
  // alone sends version 1 with remote access enabled.
  std::uint16_t protocol_version = 1;
  bool remote_access_enabled = true;
  std::uint64_t policy_revision = 0;
};
// Repeats the seven members of ReconcileRequestBody in the same order and adds the revision, so a
// member added to one belongs in the other too. With policy revision 3 and expected revision 7 the
// body ends in "policyRevision":3,"expectedRevision":7.
struct ReconcileRevisionRequestBody {
  std::string operation_id;
  std::string host_device_id;
  std::string local_workspace_ref;
  std::string display_name;
  std::uint16_t protocol_version = 1;
  bool remote_access_enabled = true;
  std::uint64_t policy_revision = 0;
  std::uint64_t expected_revision = 0;
};
// The one request body here that has an operation id but does not begin with it. The order is part
// of the written text, so it is not to be tidied to match the others.
struct WithdrawalRequestBody {
  std::uint64_t expected_revision = 0;
  std::string operation_id;
};
// All three members are strings, so filling this by position gives no compiler error when two are
// swapped.
struct PresenceRequestBody {
  std::string device_id;
  std::string incarnation;
  std::string connection_id;
};

// The enrolment body: {"operationId","publicKey","displayName","platform","clientVersion"}
// compact, in this order; a text that cannot be written (not UTF-8) is the error.
json::Result<std::string> enrollment_request_body(std::string_view operation_id, std::string_view public_key,
                                                  std::string_view display_name, std::string_view platform,
                                                  std::string_view client_version);

// The device proof: "corvane-device-proof-v1", the method, the path (query included), the
// body digest and the token digest in base64url without padding, the device id, the
// timestamp in decimal and the nonce, joined by single line feeds (none after the last).
std::string device_proof_text(std::string_view method, std::string_view path,
                              const std::array<unsigned char, 32>& body_digest,
                              const std::array<unsigned char, 32>& token_digest, std::string_view device_id,
                              std::uint64_t timestamp, std::string_view nonce);

}  // namespace kestrane::discovery

// The names are matched to the enumerators by position: created is 0 and existing is 1. A new
// enumerator needs its name at the same index and a larger array size.
template <>
struct kestrane::json::Enum<kestrane::discovery::EnrollmentStatus> {
  static constexpr std::array<std::string_view, 2> names{"created", "existing"};
};

// This and the Records below tie struct members to their JSON keys through member pointers, so
// renaming a C++ member does not change the wire, while editing a quoted key does. A member
// missing from `fields` is not part of the mapping. The specializations sit in the header because
// the language requires each to be declared before the first use that would instantiate it.
template <>
struct kestrane::json::Record<kestrane::discovery::PresenceLease> {
  using R = kestrane::discovery::PresenceLease;
  static constexpr std::string_view name = "PresenceLease";
  // Makes a reply with an additional key fail as a whole, so a key newly sent by the service has
  // to be declared here before such replies can be read. The same holds for the other records
  // marked refuse.
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&R::server_time_ms>("serverTimeMs"), field<&R::lease_expires_at_ms>("leaseExpiresAtMs"),
                 field<&R::heartbeat_after_ms>("heartbeatAfterMs")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::DeviceProjection> {
  using R = kestrane::discovery::DeviceProjection;
  static constexpr std::string_view name = "DeviceProjection";
  static constexpr Unknown unknown = Unknown::refuse;
  // None of the nine keys carries the optional flag, including the booleans, so a missing
  // "revoked" or "online" is not quietly taken as false.
  static constexpr auto fields = Fields{
      field<&R::id>("id"),
      field<&R::display_name>("displayName"),
      field<&R::platform>("platform"),
      field<&R::client_version>("clientVersion"),
      field<&R::revision>("revision"),
      field<&R::revoked>("revoked"),
      field<&R::online>("online"),
      field<&R::availability_enabled>("availabilityEnabled"),
      field<&R::policy_revision>("policyRevision")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::WorkspaceProjection> {
  using R = kestrane::discovery::WorkspaceProjection;
  static constexpr std::string_view name = "WorkspaceProjection";
  static constexpr Unknown unknown = Unknown::refuse;
  // Both "id" and "hostDeviceId" are strings, the first naming the workspace and the second its
  // computer; mixing up the member pointers would still compile.
  static constexpr auto fields = Fields{
      field<&R::id>("id"),
      field<&R::host_device_id>("hostDeviceId"),
      field<&R::display_name>("displayName"),
      field<&R::protocol_version>("protocolVersion"),
      field<&R::revision>("revision"),
      field<&R::grant_revision>("grantRevision"),
      field<&R::published>("published"),
      field<&R::remote_access_enabled>("remoteAccessEnabled"),
      field<&R::host_online>("hostOnline"),
      field<&R::server_time_ms>("serverTimeMs")};
};

// A partial specialization, so one mapping covers every item type; the item type needs a Record of
// its own. The name is "Page" whatever the items are.
template <class Item>
struct kestrane::json::Record<kestrane::discovery::Page<Item>> {
  using R = kestrane::discovery::Page<Item>;
  static constexpr std::string_view name = "Page";
  static constexpr Unknown unknown = Unknown::refuse;
  // Of the three keys only "nextOffset" may be absent. It also carries the usize flag, which in
  // these records marks an offset or a count, as opposed to the revisions and times.
  static constexpr auto fields =
      Fields{field<&R::items>("items"), field<&R::next_offset>("nextOffset", optional | usize),
                 field<&R::server_time_ms>("serverTimeMs")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::WithdrawalResult> {
  using R = kestrane::discovery::WithdrawalResult;
  static constexpr std::string_view name = "WithdrawalResult";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&R::workspace_id>("workspaceId"), field<&R::registration_revision>("registrationRevision"),
      field<&R::revoked_through_revision>("revokedThroughRevision"), field<&R::server_time_ms>("serverTimeMs")};
};

// Stands before the Record of RegistrationStateResponse, which nests this type, so the
// specialization is known by the time it can be needed.
template <>
struct kestrane::json::Record<kestrane::discovery::WithdrawnRegistration> {
  using R = kestrane::discovery::WithdrawnRegistration;
  static constexpr std::string_view name = "WithdrawnRegistration";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&R::id>("id"), field<&R::revision>("revision")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::RegistrationStateResponse> {
  using R = kestrane::discovery::RegistrationStateResponse;
  static constexpr std::string_view name = "RegistrationStateResponse";
  static constexpr Unknown unknown = Unknown::refuse;
  // Only "workspace" is optional. When it is present it is read by its own Record, which refuses
  // unknown keys in turn.
  static constexpr auto fields =
      Fields{field<&R::device_id>("deviceId"), field<&R::local_workspace_ref>("localWorkspaceRef"),
                 field<&R::policy_revision>("policyRevision"), field<&R::workspace>("workspace", optional)};
};

template <>
struct kestrane::json::Record<kestrane::discovery::AvailabilityPolicyResult> {
  using R = kestrane::discovery::AvailabilityPolicyResult;
  static constexpr std::string_view name = "AvailabilityPolicyResult";
  static constexpr Unknown unknown = Unknown::refuse;
  // `required` is written out for the count because flags are given there explicitly to add usize;
  // the other fields rely on the default.
  static constexpr auto fields = Fields{
      field<&R::device_id>("deviceId"), field<&R::enabled>("enabled"), field<&R::policy_revision>("policyRevision"),
      field<&R::withdrawn_workspace_count>("withdrawnWorkspaceCount", required | usize),
      field<&R::server_time_ms>("serverTimeMs")};
};

// Draws on the DeviceProjection Record and the EnrollmentStatus names above, so an unknown key
// inside "device" or a status other than the two listed makes the whole reply unreadable.
template <>
struct kestrane::json::Record<kestrane::discovery::EnrollmentResult> {
  using R = kestrane::discovery::EnrollmentResult;
  static constexpr std::string_view name = "EnrollmentResult";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&R::device>("device"), field<&R::enrollment_status>("enrollmentStatus"),
                 field<&R::server_time_ms>("serverTimeMs")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::ErrorWire> {
  using R = kestrane::discovery::ErrorWire;
  static constexpr std::string_view name = "ErrorWire";
  // Skipping unknown keys keeps a failure readable when the service adds details to it; refusing
  // them would hide the error code behind a parse error.
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{field<&R::error>("error"), field<&R::message>("message"),
                                            field<&R::current_revision>("currentRevision", optional)};
};

// Reads what ErrorWire cannot: {"error":"x"} has no "message", which ErrorWire needs, but still
// yields the code "x" here. A full error body is readable too, since its other keys are skipped.
template <>
struct kestrane::json::Record<kestrane::discovery::ErrorCodeWire> {
  using R = kestrane::discovery::ErrorCodeWire;
  static constexpr std::string_view name = "ErrorCodeWire";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{field<&R::error>("error")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::EnrollmentRequestBody> {
  using R = kestrane::discovery::EnrollmentRequestBody;
  static constexpr std::string_view name = "EnrollmentRequestBody";
  static constexpr Unknown unknown = Unknown::refuse;
  // The keys stand in the same order as the struct's members, and that order shows in the written
  // text.
  static constexpr auto fields =
      Fields{field<&R::operation_id>("operationId"), field<&R::public_key>("publicKey"),
                 field<&R::display_name>("displayName"), field<&R::platform>("platform"),
                 field<&R::client_version>("clientVersion")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::AvailabilityRequestBody> {
  using R = kestrane::discovery::AvailabilityRequestBody;
  static constexpr std::string_view name = "AvailabilityRequestBody";
  static constexpr Unknown unknown = Unknown::refuse;
  // The expected revision stands between the operation id and the new setting, as in the struct.
  static constexpr auto fields =
      Fields{field<&R::operation_id>("operationId"),
                 field<&R::expected_policy_revision>("expectedPolicyRevision"), field<&R::enabled>("enabled")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::RegistrationStateRequestBody> {
  using R = kestrane::discovery::RegistrationStateRequestBody;
  static constexpr std::string_view name = "RegistrationStateRequestBody";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&R::device_id>("deviceId"), field<&R::local_workspace_ref>("localWorkspaceRef"),
                 field<&R::policy_revision>("policyRevision")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::ReconcileRequestBody> {
  using R = kestrane::discovery::ReconcileRequestBody;
  static constexpr std::string_view name = "ReconcileRequestBody";
  static constexpr Unknown unknown = Unknown::refuse;
  // Has no "expectedRevision" at all. The key is left out by choosing this type, not by writing a
  // null or a 0, so the caller picks the struct according to whether it knows a revision.
  static constexpr auto fields = Fields{
      field<&R::operation_id>("operationId"),       field<&R::host_device_id>("hostDeviceId"),
      field<&R::local_workspace_ref>("localWorkspaceRef"), field<&R::display_name>("displayName"),
      field<&R::protocol_version>("protocolVersion"), field<&R::remote_access_enabled>("remoteAccessEnabled"),
      field<&R::policy_revision>("policyRevision")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::ReconcileRevisionRequestBody> {
  using R = kestrane::discovery::ReconcileRevisionRequestBody;
  // Deliberately the same record name as the shorter body has: on the wire both are one kind of
  // request, and only the C++ types differ.
  static constexpr std::string_view name = "ReconcileRequestBody";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&R::operation_id>("operationId"),       field<&R::host_device_id>("hostDeviceId"),
      field<&R::local_workspace_ref>("localWorkspaceRef"), field<&R::display_name>("displayName"),
      field<&R::protocol_version>("protocolVersion"), field<&R::remote_access_enabled>("remoteAccessEnabled"),
      field<&R::policy_revision>("policyRevision"), field<&R::expected_revision>("expectedRevision")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::WithdrawalRequestBody> {
  using R = kestrane::discovery::WithdrawalRequestBody;
  static constexpr std::string_view name = "WithdrawalRequestBody";
  static constexpr Unknown unknown = Unknown::refuse;
  // The revision comes first here, matching the struct.
  static constexpr auto fields =
      Fields{field<&R::expected_revision>("expectedRevision"), field<&R::operation_id>("operationId")};
};

// Maps the three identifiers of a presence request; the times that come back are in PresenceLease.
template <>
struct kestrane::json::Record<kestrane::discovery::PresenceRequestBody> {
  using R = kestrane::discovery::PresenceRequestBody;
  static constexpr std::string_view name = "PresenceRequestBody";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&R::device_id>("deviceId"), field<&R::incarnation>("incarnation"),
                                            field<&R::connection_id>("connectionId")};
};
