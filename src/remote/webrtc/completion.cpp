/*
 * Turns a negotiated peer into a running transport, or closes it and returns why it could not. The
 * admitted session is taken out of the peer, the channel wait is bounded by that session's
 * remaining life, and expiry is checked both before and after the wait. A failed wait has its
 * statistics written to standard error before the peer is closed. Once the transport has taken
 * over the peer, it is the transport that must be closed on a late failure.
 */
#include "remote/webrtc/completion.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/clock.h"

namespace kestrane::remote {

namespace {

using K = WebRtcTransportError::Kind;

void write_stderr(const std::string& text) {
  if (text.empty()) return;
  for (;;) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n >= 0 || errno != EINTR) return;
  }
}

WebRtcTransportError expired() { return WebRtcTransportError::refusal(sync::TransportError::Kind::Expired); }

}  // namespace

std::string failure_diagnostics(const WebRtcTransportError& failure, const std::optional<StackStatistics>& stats) {
  if (!stats) return {};
  std::string out = fmt::format("Workspace WebRTC failure: {}, ICE={}, DTLS={}\n", debug_form(failure),
                                state_name(stats->ice), stats->dtls);
  for (const IceCheckPair& pair : stats->checks) {
    out += fmt::format("Workspace ICE check: state={} nominated={} sent={} received={} responses={}\n",
                       ice_check_state_name(pair.state), pair.nominated, pair.requests_sent, pair.requests_received,
                       pair.responses_received);
  }
  return out;
}

Task<std::expected<std::shared_ptr<WorkspaceTransport>, WebRtcTransportError>> complete_workspace_connection(
    WorkspacePeer peer) {
  if (!peer.admitted_session) {
    co_await close_workspace_peer(peer);
    co_return std::unexpected(WebRtcTransportError::of(K::Closed));
  }
  // Moving the value out leaves the optional engaged, so the reset is what makes the peer read as
  // having no admitted session.
  sync::AdmittedSession session = std::move(*peer.admitted_session);
  peer.admitted_session.reset();
  const std::uint64_t now = platform::clock_now_ms();
  // Must come before the subtraction below, which is unsigned and would wrap for a session already
  // past its expiry.
  if (now >= session.expires_at_ms) {
    co_await close_workspace_peer(peer);
    co_return std::unexpected(expired());
  }
  // With 12000 ms left the wait ends after 12 s; with 60000 ms left the 30 s cap applies.
  const std::uint64_t limit = std::min<std::uint64_t>(session.expires_at_ms - now, kConnectionWaitMs);
  auto outcome =
      co_await wait_channel_open(*peer.watches, std::chrono::steady_clock::now() + std::chrono::milliseconds(limit));
  trace_event(*peer.trace, outcome ? std::string("negotiation_result=Ok(())")
                                   : fmt::format("negotiation_result=Err({})", debug_form(outcome.error())));
  if (!outcome) {
    // Statistics are asked for while the connection is still open. The callback co-owns the slot,
    // so an answer after the 500 ms wait still has somewhere to go.
    auto slot = std::make_shared<Slot<std::optional<StackStatistics>>>();
    peer.connection->statistics([slot](std::optional<StackStatistics> s) { slot->set(std::move(s)); });
    if (auto stats = co_await wait_slot(slot, std::chrono::steady_clock::now() + kDiagnosticsWait)) {
      write_stderr(failure_diagnostics(outcome.error(), *stats));
    }
    co_await close_workspace_peer(peer);
    co_return std::unexpected(outcome.error());
  }
  // The wait ran on the steady clock while expiry is on the platform clock, so the grant is
  // checked again.
  if (platform::clock_now_ms() >= session.expires_at_ms) {
    co_await close_workspace_peer(peer);
    co_return std::unexpected(expired());
  }
  // Copied now because the peer is moved away in the next statement.
  const bool force_relay = peer.force_relay;
  auto transport = WorkspaceTransport::start(std::move(peer), std::move(session),
                                             context_executor(co_await asio::this_coro::executor));
  if (force_relay) {
    auto route = co_await transport->selected_route();
    // An unknown route counts as not relayed.
    if (!route || !route->relayed) {
      co_await transport->close_and_wait();
      co_return std::unexpected(WebRtcTransportError::of(K::RelayNotObserved));
    }
  }
  co_return transport;
}

}  // namespace kestrane::remote
