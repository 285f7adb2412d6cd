// Session descriptions: each side sets its own offer or answer, waits until enough
// candidates are gathered and sends the whole SDP (no trickling); each side applies the
// other's SDP, which also admits the session: the DTLS fingerprint in that SDP must be the
// one the session grant names. Every SDP must describe exactly one data channel section.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "remote/webrtc/errors.h"
#include "remote/webrtc/peer.h"
#include "sync/transport.h"

namespace kestrane::remote {

inline constexpr std::size_t kMaxSdpBytes = 32768;
inline constexpr std::size_t kMaxRemoteCandidates = 128;
inline constexpr std::chrono::seconds kLocalCandidateWait{10};
inline constexpr std::chrono::milliseconds kLocalCandidatePoll{50};
// Relay only: how long a relay candidate may still reach the description after the stack
// called gathering complete without one.
inline constexpr std::chrono::seconds kRelayAfterGatheringGrace{1};

// Why an SDP was refused: "sdp_too_large" or "invalid_workspace_sdp".
struct SdpRefusal {
  std::string_view reason;
  bool operator==(const SdpRefusal&) const = default;
};
// The peer fingerprint of a workspace SDP: its SHA-256 certificate fingerprint in upper
// case (32 pairs joined by ":").
std::expected<std::string, SdpRefusal> check_workspace_sdp(std::string_view sdp);

// The port of the first candidate line a peer could reach (relay only: relay candidates
// alone), or nothing.
std::optional<std::uint16_t> first_usable_candidate_port(std::string_view sdp, bool relay_only);

// Whether the local description holds enough candidates to be sent. Relay only, it is
// enough once every TURN URL gave its relay candidate, or gathering is complete with at
// least one: the stack may call gathering complete before its relay candidate reached the
// description, or not at all while checks run on the other side's candidates. Otherwise a
// complete gathering is enough, and without a TURN server a server-reflexive candidate.
struct LocalGathering {
  bool complete = false;
  bool relay_only = false;
  bool has_turn_server = false;
  std::size_t turn_urls = 0;
};
bool local_candidates_enough(const LocalGathering& gathering, std::string_view sdp);

// "Workspace ICE {label}: host=N reflexive=N relay=N tcp=N" on standard error.
void print_candidate_summary(std::string_view label, std::string_view sdp);
std::string candidate_summary_line(std::string_view label, std::string_view sdp);

// Sets a just created offer or answer, waits for candidates (gathering complete, a
// reflexive one when no TURN server could add relays, or 10 s) and returns the local
// description to send: WebRtc, Closed, InvalidDescription or Timeout (no usable candidate).
Task<std::expected<SessionDescription, WebRtcTransportError>> apply_local_description(WorkspacePeer& peer,
                                                                                      SessionDescription description);

// Admits the session on the remote SDP's fingerprint (against the shared ledger) and applies
// the SDP, its candidates added one by one. Closed (already admitted), InvalidDescription,
// Contract with the admission's refusal, or WebRtc; every failure closes the peer first.
// `expectation` is what this side requires of the grant; its fingerprint is replaced by the
// one the SDP carries.
Task<std::expected<void, WebRtcTransportError>> apply_remote_description(
    WorkspacePeer& peer, SessionDescription remote, sync::AdmissionExpectation expectation,
    const sync::AdmissionIdentity& grant, sync::AdmissionRegistry& ledger, std::uint64_t now_ms);

}  // namespace kestrane::remote
