// The rules between workspace messages and the data channel: admission of a session
// grant, the two send lanes and their fragments, and the reassembly of received frames.
//
// Plain functions over records their caller owns: nothing here does input or output,
// reads a clock or locks. The caller passes `now` in milliseconds on the clock the
// grant's times are expressed in (platform::clock_now_ms once the connection layer has
// moved them there). Every queue and reassembler operation first applies the session
// guard, so a message is never sent or delivered after the grant expired, was revoked or
// was replaced.
//
// A sender calls enqueue_outbound_message, then next_outbound_frame until it gives
// nothing, writing each frame to the channel in order; a receiver hands every frame to
// accept_fragment and passes on each Complete message. Frames are encoded into channel
// messages by the connection layer.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace kestrane::sync {

enum class SendLane : std::uint8_t { Control = 0, BulkState = 1 };

inline constexpr std::uint64_t kMaxChannelMessage = 262144;
inline constexpr std::uint64_t kMaxFramePayload = 16384;
inline constexpr std::size_t kControlLaneMessages = 32;
inline constexpr std::size_t kBulkLaneMessages = 16;
inline constexpr std::uint64_t kMaxQueuedBytes = 524288;
inline constexpr std::uint64_t kMaxBufferedBytes = 524288;
inline constexpr std::size_t kMaxOpenMessages = 8;
inline constexpr std::uint64_t kMessageAssemblyMs = 30000;
inline constexpr std::uint64_t kMaxGrantLifetimeMs = 60000;
inline constexpr std::size_t kMaxSeenNonces = 4096;
inline constexpr std::uint64_t kCompletionWindow = 256;
inline constexpr std::size_t kMaxFragments = 16;

struct TransportError {
  // In the order of their numbers.
  enum class Kind : std::uint8_t {
    InvalidIdentifier,
    UnsupportedProtocol,
    NoCommonProtocol,
    InvalidLifetime,
    NotYetValid,
    Expired,
    PrincipalMismatch,
    SourceDeviceMismatch,
    DestinationDeviceMismatch,
    WorkspaceMismatch,
    HostIncarnationMismatch,
    PeerFingerprintMismatch,
    OperationNotAllowed,
    GrantRevoked,
    DeviceRevoked,
    Replay,
    ReplayCapacity,
    RevocationCapacity,
    ConnectionEpochMismatch,
    DataChannelUnavailable,
    SfuSctpUnavailable,
    SfuApplicationEncryptionRequired,
    MessageTooLarge,
    FragmentTooLarge,
    InvalidFragment,
    ConflictingFragment,
    QueueFull,
    QueueByteLimit,
    ReassemblyCapacity,
  };
  Kind kind = Kind::InvalidFragment;
  std::string identifier;        // InvalidIdentifier: "session", "principal", ...
  std::uint16_t version = 0;     // UnsupportedProtocol
  std::uint64_t actual = 0;      // MessageTooLarge, FragmentTooLarge
  std::uint64_t maximum = 0;
  SendLane lane = SendLane::Control;  // QueueFull

  friend bool operator==(const TransportError&, const TransportError&) = default;
};

// "InvalidIdentifier(\"session\")", "QueueFull(Control)", "MessageTooLarge { actual:
// 262145, maximum: 262144 }", "Expired".
std::string debug_text(const TransportError& error);

template <class T>
using TransportResult = std::expected<T, TransportError>;

// The grant the signalling service issues for one connection, its times already on the
// local clock.
struct SessionGrantWire {
  std::uint16_t protocol_version = 0;
  std::string session_id;
  std::string principal;
  std::string source_device;
  std::string destination_device;
  std::string workspace_id;
  std::string host_incarnation;
  std::uint64_t grant_revision = 0;
  std::string nonce;
  std::string peer_fingerprint;
  std::uint64_t connection_epoch = 0;
  std::uint64_t issued_at_ms = 0;
  std::uint64_t expires_at_ms = 0;
  friend bool operator==(const SessionGrantWire&, const SessionGrantWire&) = default;
};

// A grant that passed validation. Operation kinds 0..3; kind k is permitted when bit k of
// `permitted` is set (3 for every grant: kinds 0 and 1).
struct AdmissionIdentity {
  std::string session_id;
  std::string principal;
  std::string source_device;
  std::string destination_device;
  std::string workspace;
  std::string host_incarnation;
  std::string nonce;
  std::string peer_fingerprint;
  std::uint64_t grant_revision = 0;
  std::uint64_t connection_epoch = 0;
  std::uint64_t issued_at_ms = 0;
  std::uint64_t expires_at_ms = 0;
  std::uint16_t protocol_version = 0;
  std::uint8_t permitted = 0;
  friend bool operator==(const AdmissionIdentity&, const AdmissionIdentity&) = default;
};

// What the admitting side requires, from its own knowledge.
struct AdmissionExpectation {
  std::string principal;
  std::string source_device;
  std::string destination_device;
  std::string workspace;
  std::string host_incarnation;
  std::string peer_fingerprint;
  std::uint64_t connection_epoch = 0;
  std::uint8_t operation = 0;
};

// One side's memory of admissions, shared by all sessions it admits.
struct AdmissionRegistry {
  std::map<std::string, std::uint64_t> seen_nonces;  // nonce -> expires_at_ms of its grant
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> revoked_grants;  // workspace -> (revision, until)
  std::map<std::string, std::uint64_t> revoked_devices;                          // device -> until
};

struct AdmittedSession {
  std::string principal;
  std::string session_id;
  std::string source_device;
  std::string destination_device;
  std::string workspace;
  std::string host_incarnation;
  std::uint64_t grant_revision = 0;
  std::uint64_t connection_epoch = 0;
  std::uint64_t expires_at_ms = 0;
  std::uint16_t protocol_version = 0;
  std::uint8_t permitted = 0;
  friend bool operator==(const AdmittedSession&, const AdmittedSession&) = default;
};

// The transport's current view of an admitted session; the connection layer sets the
// revocations.
struct LiveSession {
  std::optional<std::uint64_t> revoked_revision;
  AdmittedSession session;
  bool device_revoked = false;
};

struct OutboundMessage {
  std::string bytes;
  std::uint64_t sequence = 0;
  SendLane lane = SendLane::Control;
};

struct OutboundQueue {
  std::string session_id;
  std::string workspace;
  std::uint64_t connection_epoch = 0;
  std::deque<OutboundMessage> control;
  std::deque<OutboundMessage> bulk;
  std::uint64_t next_sequence = 1;
  std::uint64_t queued_bytes = 0;
  std::uint64_t control_streak = 0;
  std::uint16_t protocol_version = 0;
};

// One piece of one message on the data channel.
struct TransportFrame {
  std::uint16_t protocol_version = 0;
  std::string session_id;
  std::string workspace;
  std::uint64_t connection_epoch = 0;
  std::uint64_t message_id = 0;
  SendLane lane = SendLane::Control;
  std::uint16_t fragment_index = 0;
  std::uint16_t fragment_count = 1;
  std::string payload;
  friend bool operator==(const TransportFrame&, const TransportFrame&) = default;
};

struct MessageAssembly {
  std::string workspace;
  std::vector<std::optional<std::string>> slots;
  std::uint64_t bytes = 0;
  std::uint64_t first_ms = 0;
  SendLane lane = SendLane::Control;
};

struct FragmentReassembler {
  std::optional<std::uint64_t> highest_completed;
  std::set<std::uint64_t> completed;
  std::string session_id;
  std::string workspace;
  std::uint64_t connection_epoch = 0;
  std::uint16_t protocol_version = 0;
  std::uint64_t buffered_bytes = 0;
  std::map<std::tuple<std::string, std::uint64_t, std::uint64_t>, MessageAssembly> open;
};

struct CompleteMessage {
  std::string bytes;
  std::uint64_t message_id = 0;
  SendLane lane = SendLane::Control;
};
struct FragmentPending {};
struct FragmentDuplicate {};
using FragmentOutcome = std::variant<CompleteMessage, FragmentPending, FragmentDuplicate>;

// --- admission ---
bool supported_protocol(std::uint16_t version);
TransportResult<AdmissionIdentity> validate_session_grant(SessionGrantWire grant);
TransportResult<AdmittedSession> admit_session(AdmissionRegistry& registry, const AdmissionIdentity& identity,
                                               const AdmissionExpectation& expectation, std::uint64_t now);
TransportResult<void> renew_session(LiveSession& live, const AdmissionIdentity& identity, std::uint64_t now);
SessionGrantWire clone_session_grant(const SessionGrantWire& grant);
TransportResult<void> validate_workspace_identifier(std::string_view workspace);
// The identifier rule: 1..max characters of A-Z, a-z, 0-9, "-", ".", ":", "_".
bool valid_transport_identifier(std::string_view text, std::size_t max);

// --- sending ---
OutboundQueue new_outbound_queue(const AdmittedSession& session);
TransportResult<std::uint64_t> enqueue_outbound_message(OutboundQueue& queue, const LiveSession& live,
                                                        std::uint64_t now, SendLane lane, std::string bytes);
// The frames of the next message (eight Control messages for each waiting BulkState one
// while both lanes hold some), or none when both lanes are empty.
TransportResult<std::optional<std::vector<TransportFrame>>> next_outbound_frame(OutboundQueue& queue,
                                                                                const LiveSession& live,
                                                                                std::uint64_t now);

// --- receiving ---
FragmentReassembler new_fragment_reassembler(const AdmittedSession& session);
TransportResult<FragmentOutcome> accept_fragment(FragmentReassembler& reassembler, const LiveSession& live,
                                                 TransportFrame frame, std::uint64_t now);
std::optional<std::uint64_t> next_assembly_deadline(const FragmentReassembler& reassembler);

}  // namespace kestrane::sync
