#include "remote/network/viewer_task.h"

#include "platform/clock.h"
#include "remote/signaling/grants.h"
#include "remote/webrtc/completion.h"
#include "remote/webrtc/descriptions.h"
#include "remote/webrtc/ice_config.h"
#include "remote/webrtc/peer.h"

namespace kestrane::remote {

namespace {

using FK = ConnectionFailure::Kind;

// The steps up to the connected transport; a failure is returned for the status.
Task<std::expected<std::pair<std::shared_ptr<WorkspaceTransport>, std::string>, ConnectionFailure>> connect_view(
    ViewerConnectionInputs& in, std::unique_ptr<SignalingClient>& slot) {
  using Result = std::expected<std::pair<std::shared_ptr<WorkspaceTransport>, std::string>, ConnectionFailure>;
  auto fail = [](ConnectionFailure f) { return Result(std::unexpected(f)); };
  const auto& binding = in.binding;
  const auto& timings = in.settings.signaling.timings;
  auto client = co_await connect_signaling(in.settings.signaling, binding);
  if (!client) co_return fail(client.error());
  slot = std::move(*client);
  auto config = load_ice_config();
  if (!config) co_return fail(ConnectionFailure::from(config.error()));

  ExchangeRequest lookup = LookupRequest{in.workspace_key};
  auto found = co_await signaling_request(*slot, std::move(lookup));
  if (!found) co_return fail(found.error());
  auto* target = std::get_if<TargetResponse>(&*found);
  if (!target || target->workspace_id != in.workspace_key || target->host_device_id == binding->device_id)
    co_return fail(ConnectionFailure::of(FK::InvalidResponse));
  const TargetResponse host = *target;

  auto peer = co_await create_workspace_peer(std::move(*config), in.settings.ice_local_addresses);
  if (!peer) co_return fail(ConnectionFailure::from(peer.error()));
  // From here until the answer is applied every failure closes the peer, then the session.
  auto abandon = [&](ConnectionFailure f) -> Task<Result> {
    co_await close_workspace_peer(*peer);
    co_await close_signaling_session(*slot);
    co_return fail(f);
  };

  auto offer = co_await create_workspace_offer(*peer);
  std::expected<SessionDescription, WebRtcTransportError> local =
      std::unexpected(WebRtcTransportError::of(WebRtcTransportError::Kind::WebRtc));
  if (offer) local = co_await apply_local_description(*peer, std::move(*offer));
  if (!local) co_return co_await abandon(ConnectionFailure::of(FK::GatheringFailed));
  ExchangeRequest offering = OfferRequest{in.workspace_key, host.host_incarnation, std::move(local->sdp)};
  auto waiting = co_await signaling_request(*slot, std::move(offering));
  if (!waiting) co_return co_await abandon(waiting.error());
  auto* wait = std::get_if<WaitingResponse>(&*waiting);
  if (!wait || !wait->session_id) co_return co_await abandon(ConnectionFailure::of(FK::InvalidResponse));
  const std::string session = *wait->session_id;
  slot->current_session = session;
  const Instant deadline = std::chrono::steady_clock::now() + timings.host_answer;

  std::optional<AnswerResponse> answer;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) co_return co_await abandon(ConnectionFailure::of(FK::HostAnswerTimeout));
    ExchangeRequest poll = PollRequest{session};
    auto polled = co_await signaling_request(*slot, std::move(poll));
    if (!polled) co_return co_await abandon(polled.error());
    if (std::holds_alternative<WaitingResponse>(*polled)) {
      co_await sleep_for(timings.viewer_poll);
      continue;
    }
    auto* a = std::get_if<AnswerResponse>(&*polled);
    if (!a) co_return co_await abandon(ConnectionFailure::of(FK::InvalidResponse));
    answer = std::move(*a);
    break;
  }
  const auto& grant = answer->grant;
  if (grant.session_id != session || grant.workspace_id != in.workspace_key ||
      grant.source_device != binding->device_id || grant.destination_device != host.host_device_id ||
      grant.host_incarnation != host.host_incarnation)
    co_return co_await abandon(ConnectionFailure::of(FK::Unauthorized));
  // Nobody else checks whom a grant is for: it must be the signed-in account's.
  if (!grant_is_for_account(*binding, grant)) co_return co_await abandon(ConnectionFailure::of(FK::Unauthorized));
  auto expectation = admission_identity(grant);
  if (!expectation) co_return co_await abandon(expectation.error());
  auto admitted = rebase_grant_clock(*binding, grant);
  if (!admitted) co_return co_await abandon(admitted.error());
  if (!stack_parses_sdp(answer->sdp)) co_return co_await abandon(ConnectionFailure::of(FK::InvalidResponse));
  SessionDescription remote{SdpType::answer, std::move(answer->sdp)};
  auto applied = co_await apply_remote_description(*peer, std::move(remote), std::move(*expectation), *admitted,
                                                   *in.ledger, platform::clock_now_ms());
  if (!applied) {
    co_await close_signaling_session(*slot);
    co_return fail(ConnectionFailure::from(applied.error()));
  }
  auto transport = co_await complete_workspace_connection(std::move(*peer));
  if (!transport) {
    co_await close_signaling_session(*slot);
    co_return fail(ConnectionFailure::of(FK::PeerConnectionFailed));
  }
  co_return Result(std::pair{*transport, host.host_incarnation});
}

}  // namespace

std::string_view route_text(const std::optional<SelectedRoute>& route) {
  if (!route) return kRouteUnknown;
  return route->relayed ? kRouteRelayed : kRouteDirect;
}

Task<void> run_viewer_connection(ViewerConnectionInputs& in, std::unique_ptr<SignalingClient>& slot) {
  auto connected = co_await connect_view(in, slot);
  if (!connected) {
    in.set_status(connection_failure_text(connected.error()));
    co_return;
  }
  auto [transport, incarnation] = std::move(*connected);
  auto route = co_await transport->selected_route();
  const std::string text(route_text(route));
  in.set_host_incarnation(incarnation);
  if (in.serve) co_await in.serve(transport, text, incarnation);
  co_await transport->close_and_wait();
}

}  // namespace kestrane::remote
