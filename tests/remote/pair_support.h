// Two workspace peers of one process brought up the way the host and viewer tasks do it:
// offer, answer, admission of each side's grant on the other's SDP fingerprint, completion.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async_support.h"
#include "platform/clock.h"
#include "remote/webrtc/completion.h"
#include "remote/webrtc/descriptions.h"
#include "remote/webrtc/ice_config.h"
#include "remote/webrtc/peer.h"
#include "remote/webrtc/transport.h"

namespace kestrane::remote {

// Both peers of a pair are created with this one address list, so the two ends are set up alike.
inline const std::vector<std::string> kLoopback{"127.0.0.1"};

// Only the fingerprint, lifetime and nonce vary; the rest is fixed, so grants of the two sides
// agree in it. Expiry is counted from the clock at the call: a lifetime of 60000 expires 60000 ms
// after issue, and 0 expires at the moment of issue.
inline sync::AdmissionIdentity grant_for(std::string fingerprint, std::uint64_t lifetime_ms, std::string nonce) {
  const std::uint64_t now = platform::clock_now_ms();
  sync::AdmissionIdentity g;
  g.session_id = "session-1";
  g.principal = "user-7";
  g.source_device = "viewer-device";
  g.destination_device = "host-device";
  g.workspace = "ws-42";
  g.host_incarnation = "inc-3";
  g.nonce = std::move(nonce);
  g.peer_fingerprint = std::move(fingerprint);
  g.grant_revision = 1;
  g.connection_epoch = 9;
  g.issued_at_ms = now;
  g.expires_at_ms = now + lifetime_ms;
  g.protocol_version = 1;
  g.permitted = 3;
  return g;
}

// Taken from the grant itself, so the two agree by construction, even on a wrong fingerprint; a
// mismatch can then come only from the SDP. The values are positional and must keep the field
// order of AdmissionExpectation.
inline sync::AdmissionExpectation expectation_for(const sync::AdmissionIdentity& g) {
  return {g.principal, g.source_device, g.destination_device, g.workspace, g.host_incarnation, g.peer_fingerprint,
          g.connection_epoch, 0};
}

// Lines may end in LF or CRLF; they are returned without the ending, in SDP order. A last line
// with no newline still counts.
inline std::vector<std::string> candidate_lines(const std::string& sdp) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < sdp.size()) {
    std::size_t end = sdp.find('\n', pos);
    std::string line = sdp.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? sdp.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("a=candidate:")) out.push_back(line);
  }
  return out;
}

// Overlapping matches count, since the search resumes one character on: "aa" is found twice in
// "aaa".
inline std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct Pair {
  std::shared_ptr<WorkspaceTransport> viewer, host;
  std::string offer, answer;
};

struct PairOptions {
  std::uint64_t lifetime_ms = 60000;
  // It goes into the host's expectation too, so the two still agree with each other and differ
  // only from the offer's SDP.
  std::optional<std::string> host_grant_fingerprint;  // what the host's grant names, if not the offer's
  std::optional<std::string> ice_servers_json = "[]";
  std::optional<std::string> force_relay;
};

// Two peers with both descriptions applied (offer, answer, admission of each side's grant),
// not yet completed: the channel opens on its own once ICE and DTLS are through.
struct NegotiatedPair {
  WorkspacePeer viewer, host;
  std::string offer, answer;
};

// An error names the step that failed, which tells a refused admission from a setup failure. The
// options are taken by value so that they live in the coroutine's frame across its suspensions.
inline Task<std::expected<NegotiatedPair, std::string>> negotiate_pair(PairOptions options) {
  auto config = read_ice_config(options.ice_servers_json, options.force_relay);
  if (!config) co_return std::unexpected("config");
  auto viewer = co_await create_workspace_peer(*config, kLoopback);
  auto host = co_await create_workspace_peer(*config, kLoopback);
  if (!viewer || !host) co_return std::unexpected("create");
  auto offer = co_await create_workspace_offer(*viewer);
  if (!offer) co_return std::unexpected("offer");
  // The created offer is moved away here; the fingerprint, the host and the result all use the
  // description that applying it gave back.
  auto local_offer = co_await apply_local_description(*viewer, std::move(*offer));
  if (!local_offer) co_return std::unexpected("local offer " + debug_form(local_offer.error()));
  auto viewer_fingerprint = check_workspace_sdp(local_offer->sdp);
  if (!viewer_fingerprint) co_return std::unexpected("offer fingerprint");

  // New for each pair, so the fixed nonces "n-h" and "n-v" never meet a registry that an earlier
  // pair used.
  sync::AdmissionRegistry host_ledger, viewer_ledger;
  auto host_grant = grant_for(options.host_grant_fingerprint.value_or(*viewer_fingerprint), options.lifetime_ms, "n-h");
  auto admitted = co_await apply_remote_description(*host, *local_offer, expectation_for(host_grant), host_grant,
                                                    host_ledger, platform::clock_now_ms());
  if (!admitted) {
    co_await close_workspace_peer(*viewer);
    co_return std::unexpected("host admission " + debug_form(admitted.error()));
  }
  // An answer can be made only once the remote offer is applied, so this must follow the host's
  // admission.
  auto answer = co_await create_workspace_answer(*host);
  if (!answer) co_return std::unexpected("answer");
  auto local_answer = co_await apply_local_description(*host, std::move(*answer));
  if (!local_answer) co_return std::unexpected("local answer " + debug_form(local_answer.error()));
  auto host_fingerprint = check_workspace_sdp(local_answer->sdp);
  // The viewer's grant names the fingerprint from the host's own answer; host_grant_fingerprint
  // has no effect on this side.
  auto viewer_grant = grant_for(*host_fingerprint, options.lifetime_ms, "n-v");
  auto applied = co_await apply_remote_description(*viewer, *local_answer, expectation_for(viewer_grant), viewer_grant,
                                                   viewer_ledger, platform::clock_now_ms());
  if (!applied) co_return std::unexpected("viewer admission " + debug_form(applied.error()));
  co_return NegotiatedPair{std::move(*viewer), std::move(*host), local_offer->sdp, local_answer->sdp};
}

// Offer, answer, admission and completion of both sides; failures as the step gave them.
inline Task<std::expected<Pair, std::string>> connect_pair(PairOptions options) {
  auto negotiated = co_await negotiate_pair(std::move(options));
  if (!negotiated) co_return std::unexpected(negotiated.error());
  // Waiting for the host first does not hold up the viewer: both descriptions are applied already,
  // and the channel opens without either call.
  auto host_transport = co_await complete_workspace_connection(std::move(negotiated->host));
  auto viewer_transport = co_await complete_workspace_connection(std::move(negotiated->viewer));
  if (!host_transport || !viewer_transport) co_return std::unexpected("completion");
  co_return Pair{*viewer_transport, *host_transport, std::move(negotiated->offer), std::move(negotiated->answer)};
}

// No default argument: a defaulted aggregate argument is made inside the co_await
// expression, which GCC 12 miscompiles (see async.h).
inline Task<std::expected<Pair, std::string>> connect_pair() { return connect_pair(PairOptions{}); }

// Repeatable bytes for a given seed. The i >> 8 term shifts each 256-byte block by one, so a lost
// or swapped block shows: with seed 1, byte 0 is 7 and byte 256 is 8. The sequence repeats after
// 65536 bytes.
inline std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return out;
}

// The host sends `message` on the bulk lane, the viewer receives it whole, and both close.
inline Task<void> carry_once_and_close(Pair& pair, std::string message) {
  // The pair is held by reference, so the caller must keep it alive until this task ends.
  EXPECT_TRUE((co_await pair.host->send(sync::SendLane::BulkState, message)).has_value());
  auto received = co_await pair.viewer->receive();
  CO_ASSERT_TRUE(received.has_value());
  // A plain comparison, since EXPECT_EQ would print both payloads in full on a mismatch.
  EXPECT_TRUE(received->bytes == message);
  // Closing starts only after the message has arrived, so it cannot cut the transfer short.
  co_await pair.viewer->close_and_wait();
  co_await pair.host->close_and_wait();
}

}  // namespace kestrane::remote
