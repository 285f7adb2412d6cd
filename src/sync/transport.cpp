/*
 * Checks session grants, turns queued messages into numbered fragments, and rebuilds messages from
 * the fragments that arrive. A grant becomes an identity in validate_session_grant, then a session
 * in admit_session; queues and reassemblers copy that session's identity when they are created.
 * Each later enqueue, dequeue or accept call compares the copy with the LiveSession it is given,
 * so replacing the session makes old queues and reassemblers refuse work, while a renewal, which
 * moves only the expiry, leaves them usable. The sequence number given at enqueue travels as the
 * frame's message id, and the receiver uses it to group fragments and to refuse messages already
 * delivered.
 */
#include "sync/transport.h"
#include "platform/saturating.h"

#include <algorithm>

namespace kestrane::sync {

namespace {

using Kind = TransportError::Kind;

// Fields the kind does not use keep their defaults, so two errors of the same kind without details
// compare equal.
TransportError make(Kind kind) {
  TransportError e;
  e.kind = kind;
  return e;
}
std::unexpected<TransportError> error(Kind kind) { return std::unexpected(make(kind)); }
std::unexpected<TransportError> invalid_identifier(std::string name) {
  TransportError e = make(Kind::InvalidIdentifier);
  e.identifier = std::move(name);
  return std::unexpected(std::move(e));
}
std::unexpected<TransportError> unsupported(std::uint16_t version) {
  TransportError e = make(Kind::UnsupportedProtocol);
  e.version = version;
  return std::unexpected(std::move(e));
}
std::unexpected<TransportError> too_large(Kind kind, std::uint64_t actual, std::uint64_t maximum) {
  TransportError e = make(kind);
  e.actual = actual;
  e.maximum = maximum;
  return std::unexpected(std::move(e));
}

using platform::saturating_add;

// The session guard, against the identity bound into a queue or reassembler.
TransportResult<void> guard(const LiveSession& live, const std::string& session_id, const std::string& workspace,
                            std::uint64_t epoch, std::uint64_t now) {
  // Expiry and revocation come before the identity comparisons, so a stale queue on a dead session
  // reports why the session ended. A revocation covers its own revision and older ones: revoking 5
  // stops grants 4 and 5 but not 6.
  const AdmittedSession& s = live.session;
  if (now >= s.expires_at_ms) return error(Kind::Expired);
  if (live.device_revoked) return error(Kind::DeviceRevoked);
  if (live.revoked_revision && *live.revoked_revision >= s.grant_revision) return error(Kind::GrantRevoked);
  if (session_id != s.session_id) return error(Kind::Replay);
  if (workspace != s.workspace) return error(Kind::WorkspaceMismatch);
  if (epoch != s.connection_epoch) return error(Kind::ConnectionEpochMismatch);
  return {};
}

// An id counts as completed when it is remembered in the set or lies below the window. With 300 as
// the highest completed id, the bound is 300 - 255 = 45, so 44 is refused without being stored,
// while 45 to 300 depend on the set. While the highest is 255 or less the bound is 0 and the set
// alone decides.
bool completed(const FragmentReassembler& r, std::uint64_t id) {
  if (r.completed.contains(id)) return true;
  return r.highest_completed && id < (*r.highest_completed > kCompletionWindow - 1
                                          ? *r.highest_completed - (kCompletionWindow - 1)
                                          : 0);
}

// Lowest id still tracked one by one. It must agree with the bound in completed(), because ids
// below it are erased from the set and are recognised afterwards by comparison alone. A highest of
// 300 gives 45; a highest of 10 gives 1, the smallest valid id.
std::uint64_t window_floor(std::uint64_t highest) {
  return std::max<std::uint64_t>(1, highest > kCompletionWindow - 1 ? highest - (kCompletionWindow - 1) : 0);
}

// Every removal of an open assembly goes through here so that buffered_bytes stays in step with
// the map. The min keeps the unsigned counter from wrapping below zero. The iterator and any
// reference into the assembly are dead afterwards; other map iterators stay valid.
void remove_assembly(FragmentReassembler& r, decltype(r.open)::iterator it) {
  r.buffered_bytes -= std::min(r.buffered_bytes, it->second.bytes);
  r.open.erase(it);
}

}  // namespace

// The kind's number indexes the table directly, so the names must stay in the enum's order and a
// new kind needs its name at the same position. Kinds with details append them in the switch.
std::string debug_text(const TransportError& e) {
  static constexpr std::string_view names[] = {"InvalidIdentifier",
                                               "UnsupportedProtocol",
                                               "NoCommonProtocol",
                                               "InvalidLifetime",
                                               "NotYetValid",
                                               "Expired",
                                               "PrincipalMismatch",
                                               "SourceDeviceMismatch",
                                               "DestinationDeviceMismatch",
                                               "WorkspaceMismatch",
                                               "HostIncarnationMismatch",
                                               "PeerFingerprintMismatch",
                                               "OperationNotAllowed",
                                               "GrantRevoked",
                                               "DeviceRevoked",
                                               "Replay",
                                               "ReplayCapacity",
                                               "RevocationCapacity",
                                               "ConnectionEpochMismatch",
                                               "DataChannelUnavailable",
                                               "SfuSctpUnavailable",
                                               "SfuApplicationEncryptionRequired",
                                               "MessageTooLarge",
                                               "FragmentTooLarge",
                                               "InvalidFragment",
                                               "ConflictingFragment",
                                               "QueueFull",
                                               "QueueByteLimit",
                                               "ReassemblyCapacity"};
  std::string out(names[static_cast<std::size_t>(e.kind)]);
  switch (e.kind) {
    case Kind::InvalidIdentifier: out += "(\"" + e.identifier + "\")"; break;
    case Kind::UnsupportedProtocol: out += "(" + std::to_string(e.version) + ")"; break;
    case Kind::QueueFull: out += e.lane == SendLane::Control ? "(Control)" : "(BulkState)"; break;
    case Kind::MessageTooLarge:
    case Kind::FragmentTooLarge:
      out += " { actual: " + std::to_string(e.actual) + ", maximum: " + std::to_string(e.maximum) + " }";
      break;
    default: break;
  }
  return out;
}

bool valid_transport_identifier(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max) return false;
  // Plain range comparisons keep the rule independent of the locale and reject every byte outside
  // ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
  });
}

bool supported_protocol(std::uint16_t version) { return version == 1; }

// The limit of 64 matches the one validate_session_grant applies to workspace_id; change both
// together, or a workspace accepted here could be refused in a grant.
TransportResult<void> validate_workspace_identifier(std::string_view workspace) {
  if (!valid_transport_identifier(workspace, 64)) return invalid_identifier("workspace");
  return {};
}

// Takes the grant by value so that its strings can be moved into the identity. It checks the
// grant's form and its own times only; whether it is valid now, and for this peer, is decided in
// admit_session.
TransportResult<AdmissionIdentity> validate_session_grant(SessionGrantWire grant) {
  // The table holds references into the grant, so the loop has to finish before the moves below
  // empty those strings. The third column becomes the error's identifier; source and destination
  // both report "device".
  const std::tuple<const std::string&, std::size_t, const char*> checks[] = {
      {grant.session_id, 64, "session"},
      {grant.principal, 96, "principal"},
      {grant.source_device, 64, "device"},
      {grant.destination_device, 64, "device"},
      {grant.workspace_id, 64, "workspace"},
      {grant.host_incarnation, 64, "host incarnation"},
      {grant.nonce, 96, "admission nonce"},
      {grant.peer_fingerprint, 128, "peer fingerprint"}};
  for (const auto& [text, max, name] : checks) {
    if (!valid_transport_identifier(text, max)) return invalid_identifier(name);
  }
  AdmissionIdentity id;
  id.session_id = std::move(grant.session_id);
  id.principal = std::move(grant.principal);
  id.source_device = std::move(grant.source_device);
  id.destination_device = std::move(grant.destination_device);
  id.workspace = std::move(grant.workspace_id);
  id.host_incarnation = std::move(grant.host_incarnation);
  id.nonce = std::move(grant.nonce);
  id.peer_fingerprint = std::move(grant.peer_fingerprint);
  id.grant_revision = grant.grant_revision;
  id.connection_epoch = grant.connection_epoch;
  id.issued_at_ms = grant.issued_at_ms;
  id.expires_at_ms = grant.expires_at_ms;
  id.protocol_version = grant.protocol_version;
  id.permitted = 3;
  if (!supported_protocol(id.protocol_version)) return unsupported(id.protocol_version);
  if (id.permitted == 0 || id.connection_epoch == 0 || id.grant_revision == 0) return error(Kind::InvalidLifetime);
  // The order test comes first so that the unsigned subtraction cannot wrap. A grant issued at
  // 1000 may expire at 61000 at the latest; 61001 is refused.
  if (id.expires_at_ms <= id.issued_at_ms || id.expires_at_ms - id.issued_at_ms > kMaxGrantLifetimeMs) {
    return error(Kind::InvalidLifetime);
  }
  return id;
}

// Admits a grant once. The nonce is recorded only after every check has passed, so a refused
// attempt does not use it up and the same grant can be tried again.
TransportResult<AdmittedSession> admit_session(AdmissionRegistry& registry, const AdmissionIdentity& id,
                                               const AdmissionExpectation& expect, std::uint64_t now) {
  // Nonces may be forgotten once their grant has expired, since the expiry check below refuses
  // that grant anyway. Sweeping first also keeps expired entries from counting towards
  // kMaxSeenNonces.
  std::erase_if(registry.seen_nonces, [&](const auto& e) { return e.second <= now; });
  std::erase_if(registry.revoked_grants, [&](const auto& e) { return e.second.second <= now; });
  std::erase_if(registry.revoked_devices, [&](const auto& e) { return e.second <= now; });
  if (!supported_protocol(id.protocol_version)) return unsupported(id.protocol_version);
  if (now < id.issued_at_ms) return error(Kind::NotYetValid);
  if (now >= id.expires_at_ms) return error(Kind::Expired);
  if (id.principal != expect.principal) return error(Kind::PrincipalMismatch);
  if (id.source_device != expect.source_device) return error(Kind::SourceDeviceMismatch);
  if (id.destination_device != expect.destination_device) return error(Kind::DestinationDeviceMismatch);
  if (id.workspace != expect.workspace) return error(Kind::WorkspaceMismatch);
  if (id.host_incarnation != expect.host_incarnation) return error(Kind::HostIncarnationMismatch);
  if (id.peer_fingerprint != expect.peer_fingerprint) return error(Kind::PeerFingerprintMismatch);
  if (id.connection_epoch != expect.connection_epoch) return error(Kind::ConnectionEpochMismatch);
  // The bound on the operation is tested before the shift, which would be undefined for large
  // values. With permitted = 3, operation 1 gives 3 & 2 and passes; operation 2 gives 3 & 4 = 0
  // and is refused.
  if (expect.operation > 3 || (id.permitted & (1u << expect.operation)) == 0) return error(Kind::OperationNotAllowed);
  if (registry.revoked_devices.contains(id.source_device) || registry.revoked_devices.contains(id.destination_device)) {
    return error(Kind::DeviceRevoked);
  }
  // One entry per workspace is enough, because a revocation covers every revision up to the stored
  // one.
  if (auto it = registry.revoked_grants.find(id.workspace);
      it != registry.revoked_grants.end() && it->second.first >= id.grant_revision) {
    return error(Kind::GrantRevoked);
  }
  if (registry.seen_nonces.contains(id.nonce)) return error(Kind::Replay);
  // A full registry refuses new grants instead of dropping an unexpired nonce, which would let
  // that nonce's grant be admitted a second time.
  if (registry.seen_nonces.size() >= kMaxSeenNonces) return error(Kind::ReplayCapacity);
  registry.seen_nonces[id.nonce] = id.expires_at_ms;
  // Positional initialisation: the values must follow AdmittedSession's member order, which starts
  // with the principal, unlike AdmissionIdentity. Two swapped strings would still compile.
  return AdmittedSession{id.principal,       id.session_id,     id.source_device,  id.destination_device,
                         id.workspace,       id.host_incarnation, id.grant_revision, id.connection_epoch,
                         id.expires_at_ms,   id.protocol_version, id.permitted};
}

// Extends a session that is still live; one that has expired or been revoked cannot be revived
// this way and needs a new admission.
TransportResult<void> renew_session(LiveSession& live, const AdmissionIdentity& id, std::uint64_t now) {
  AdmittedSession& s = live.session;
  if (now >= s.expires_at_ms) return error(Kind::Expired);
  if (live.device_revoked) return error(Kind::DeviceRevoked);
  if (live.revoked_revision && *live.revoked_revision >= s.grant_revision) return error(Kind::GrantRevoked);
  // A renewal may change only the times. A different revision, epoch or permission set is refused
  // as Replay, so it cannot slip in without admit_session.
  if (id.protocol_version != s.protocol_version || id.session_id != s.session_id || id.principal != s.principal ||
      id.source_device != s.source_device || id.destination_device != s.destination_device ||
      id.workspace != s.workspace || id.host_incarnation != s.host_incarnation ||
      id.connection_epoch != s.connection_epoch || id.grant_revision != s.grant_revision ||
      id.permitted != s.permitted) {
    return error(Kind::Replay);
  }
  // A renewal whose issue time is still ahead is also reported as Expired here, not as
  // NotYetValid.
  if (now < id.issued_at_ms || now >= id.expires_at_ms) return error(Kind::Expired);
  // Taking the later time keeps a renewal that arrives out of order from shortening the session:
  // with 70000 in place, one ending at 65000 changes nothing.
  s.expires_at_ms = std::max(s.expires_at_ms, id.expires_at_ms);
  return {};
}

SessionGrantWire clone_session_grant(const SessionGrantWire& grant) { return grant; }

OutboundQueue new_outbound_queue(const AdmittedSession& session) {
  OutboundQueue q;
  q.session_id = session.session_id;
  q.workspace = session.workspace;
  q.connection_epoch = session.connection_epoch;
  q.protocol_version = session.protocol_version;
  return q;
}

// All checks run before the queue is touched, so a refused message uses no sequence number and no
// byte budget. On success the returned sequence is the message id its frames will carry.
TransportResult<std::uint64_t> enqueue_outbound_message(OutboundQueue& queue, const LiveSession& live,
                                                        std::uint64_t now, SendLane lane, std::string bytes) {
  if (auto g = guard(live, queue.session_id, queue.workspace, queue.connection_epoch, now); !g) {
    return std::unexpected(std::move(g.error()));
  }
  if (bytes.size() > kMaxChannelMessage) return too_large(Kind::MessageTooLarge, bytes.size(), kMaxChannelMessage);
  auto& target = lane == SendLane::Control ? queue.control : queue.bulk;
  if (target.size() >= (lane == SendLane::Control ? kControlLaneMessages : kBulkLaneMessages)) {
    TransportError e = make(Kind::QueueFull);
    e.lane = lane;
    return std::unexpected(std::move(e));
  }
  // Both lanes share this budget, which holds two messages of the largest size, so bytes can run
  // out well before a lane reaches its message count.
  if (saturating_add(queue.queued_bytes, bytes.size()) > kMaxQueuedBytes) return error(Kind::QueueByteLimit);
  const std::uint64_t sequence = queue.next_sequence;
  // Numbering starts at 1 and stops at the maximum instead of wrapping to 0, which accept_fragment
  // rejects as a message id. The lanes share the counter, so ids can leave out of order when one
  // lane overtakes the other.
  if (queue.next_sequence != UINT64_MAX) ++queue.next_sequence;
  queue.queued_bytes += bytes.size();
  target.push_back(OutboundMessage{std::move(bytes), sequence, lane});
  return sequence;
}

// Takes one whole message off the queue and returns all its fragments in index order. A guard
// failure leaves the queue unchanged, and an empty optional means there is nothing to send, which
// is not an error.
TransportResult<std::optional<std::vector<TransportFrame>>> next_outbound_frame(OutboundQueue& queue,
                                                                                const LiveSession& live,
                                                                                std::uint64_t now) {
  if (auto g = guard(live, queue.session_id, queue.workspace, queue.connection_epoch, now); !g) {
    return std::unexpected(std::move(g.error()));
  }
  OutboundMessage message;
  if (!queue.control.empty()) {
    // The streak keeps a steady flow of control messages from starving bulk: after eight in a row,
    // one waiting bulk message goes. It also counts while bulk is empty, so a bulk message queued
    // after ten control messages goes out next.
    if (!queue.bulk.empty() && queue.control_streak >= 8) {
      message = std::move(queue.bulk.front());
      queue.bulk.pop_front();
      queue.control_streak = 0;
    } else {
      message = std::move(queue.control.front());
      queue.control.pop_front();
      ++queue.control_streak;
    }
  } else {
    queue.control_streak = 0;
    if (queue.bulk.empty()) return std::optional<std::vector<TransportFrame>>();
    message = std::move(queue.bulk.front());
    queue.bulk.pop_front();
  }
  queue.queued_bytes -= std::min<std::uint64_t>(queue.queued_bytes, message.bytes.size());
  if (!supported_protocol(queue.protocol_version)) return unsupported(queue.protocol_version);
  if (message.bytes.size() > kMaxChannelMessage) {
    return too_large(Kind::MessageTooLarge, message.bytes.size(), kMaxChannelMessage);
  }
  const std::size_t size = message.bytes.size();
  // Rounds up: 16384 bytes make 1 fragment, 16385 make 2, and the maximum of 262144 makes 16,
  // which is exactly kMaxFragments. An empty message still gets one fragment, so the receiver sees
  // it. The small count also makes the 16-bit casts below lossless.
  const std::size_t count = std::max<std::size_t>(1, (size + kMaxFramePayload - 1) / kMaxFramePayload);
  std::vector<TransportFrame> frames;
  frames.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    TransportFrame f;
    f.protocol_version = queue.protocol_version;
    f.session_id = queue.session_id;
    f.workspace = queue.workspace;
    f.connection_epoch = queue.connection_epoch;
    f.message_id = message.sequence;
    f.lane = message.lane;
    f.fragment_index = static_cast<std::uint16_t>(i);
    f.fragment_count = static_cast<std::uint16_t>(count);
    const std::size_t from = i * kMaxFramePayload;
    f.payload = message.bytes.substr(from, std::min<std::size_t>(size - from, kMaxFramePayload));
    frames.push_back(std::move(f));
  }
  return std::optional<std::vector<TransportFrame>>(std::move(frames));
}

FragmentReassembler new_fragment_reassembler(const AdmittedSession& session) {
  FragmentReassembler r;
  r.session_id = session.session_id;
  r.workspace = session.workspace;
  r.connection_epoch = session.connection_epoch;
  r.protocol_version = session.protocol_version;
  return r;
}

// Adds one fragment and answers Pending, Duplicate or the complete message. Fragments of a message
// may arrive in any order and mixed with those of other messages. A conflict or an exceeded byte
// limit discards the whole assembly without marking its id completed, so fragments sent again
// under that id start afresh.
TransportResult<FragmentOutcome> accept_fragment(FragmentReassembler& r, const LiveSession& live, TransportFrame frame,
                                                 std::uint64_t now) {
  if (auto g = guard(live, r.session_id, r.workspace, r.connection_epoch, now); !g) {
    return std::unexpected(std::move(g.error()));
  }
  // Runs before the frame is examined, so timed-out assemblies give back their slots and bytes
  // even when this frame is then refused. The age counts from the first fragment; later ones do
  // not extend it.
  for (auto it = r.open.begin(); it != r.open.end();) {
    if (now >= saturating_add(it->second.first_ms, kMessageAssemblyMs)) {
      // Step past the entry before erasing it, since erasing invalidates its iterator.
      auto gone = it++;
      remove_assembly(r, gone);
    } else {
      ++it;
    }
  }
  if (frame.protocol_version != r.protocol_version) return unsupported(frame.protocol_version);
  if (frame.session_id != r.session_id) return error(Kind::Replay);
  if (frame.workspace != r.workspace) return error(Kind::WorkspaceMismatch);
  if (frame.connection_epoch != r.connection_epoch) return error(Kind::ConnectionEpochMismatch);
  if (frame.payload.size() > kMaxFramePayload) {
    return too_large(Kind::FragmentTooLarge, frame.payload.size(), kMaxFramePayload);
  }
  // A count of 0 already fails the first test, because every index is >= 0. Bounding the count
  // here also bounds the slot vector allocated below.
  if (frame.fragment_index >= frame.fragment_count || frame.fragment_count < 1 || frame.fragment_count > kMaxFragments ||
      frame.message_id == 0) {
    return error(Kind::InvalidFragment);
  }
  // Must come before the lookup: the assembly of a delivered message is gone, so a late copy of a
  // fragment would otherwise open a new one and could deliver the message twice.
  if (completed(r, frame.message_id)) return error(Kind::Replay);
  const auto key = std::make_tuple(frame.session_id, frame.connection_epoch, frame.message_id);
  auto it = r.open.find(key);
  if (it == r.open.end()) {
    if (r.open.size() >= kMaxOpenMessages) return error(Kind::ReassemblyCapacity);
    // The first fragment to arrive, whatever its index, fixes the lane and fragment count that the
    // others must match.
    MessageAssembly a;
    a.workspace = frame.workspace;
    a.slots.resize(frame.fragment_count);
    a.first_ms = now;
    a.lane = frame.lane;
    it = r.open.emplace(key, std::move(a)).first;
  }
  MessageAssembly& a = it->second;
  if (a.workspace != frame.workspace || a.lane != frame.lane || a.slots.size() != frame.fragment_count) {
    remove_assembly(r, it);
    return error(Kind::ConflictingFragment);
  }
  auto& slot = a.slots[frame.fragment_index];
  // The slot is an optional so that a received empty payload differs from a missing one. An
  // identical repeat is harmless and is not counted again; different bytes for the same index
  // discard the message.
  if (slot) {
    if (*slot == frame.payload) return FragmentOutcome{FragmentDuplicate{}};
    remove_assembly(r, it);
    return error(Kind::ConflictingFragment);
  }
  // Checked before anything is stored, so the counters never pass their limits. The second sum
  // covers all open messages together: two of full size use up the whole buffer.
  if (saturating_add(a.bytes, frame.payload.size()) > kMaxChannelMessage ||
      saturating_add(r.buffered_bytes, frame.payload.size()) > kMaxBufferedBytes) {
    remove_assembly(r, it);
    return error(Kind::ReassemblyCapacity);
  }
  a.bytes += frame.payload.size();
  r.buffered_bytes += frame.payload.size();
  slot = std::move(frame.payload);
  if (std::any_of(a.slots.begin(), a.slots.end(), [](const auto& s) { return !s; })) {
    return FragmentOutcome{FragmentPending{}};
  }
  CompleteMessage done;
  done.message_id = frame.message_id;
  done.lane = a.lane;
  done.bytes.reserve(static_cast<std::size_t>(a.bytes));
  // Joining by slot index restores the original order, however the fragments arrived.
  for (auto& s : a.slots) done.bytes += *s;
  remove_assembly(r, it);
  // Record the id as completed and forget what fell below the window.
  r.highest_completed = r.highest_completed ? std::max(*r.highest_completed, done.message_id) : done.message_id;
  const std::uint64_t floor = window_floor(*r.highest_completed);
  // Ids below the floor are now recognised by comparison, so the set never holds more than
  // kCompletionWindow entries.
  r.completed.erase(r.completed.begin(), r.completed.lower_bound(floor));
  r.completed.insert(done.message_id);
  // Unfinished messages below the new floor can no longer complete, because completed() now
  // refuses their fragments. Dropping them frees their memory at once instead of at the timeout:
  // completing 300 drops an open 44 and keeps 45.
  for (auto open = r.open.begin(); open != r.open.end();) {
    if (std::get<2>(open->first) < floor) {
      auto gone = open++;
      remove_assembly(r, gone);
    } else {
      ++open;
    }
  }
  return FragmentOutcome{std::move(done)};
}

// Earliest time at which an open assembly times out, or nothing when none is open. It uses the
// same sum as the sweep in accept_fragment, which removes the assembly once now reaches this
// value; this function removes nothing itself.
std::optional<std::uint64_t> next_assembly_deadline(const FragmentReassembler& r) {
  std::optional<std::uint64_t> out;
  for (const auto& [key, a] : r.open) {
    const std::uint64_t d = saturating_add(a.first_ms, kMessageAssemblyMs);
    if (!out || d < *out) out = d;
  }
  return out;
}

}  // namespace kestrane::sync
