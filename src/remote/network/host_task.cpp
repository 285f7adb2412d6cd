#include "remote/network/host_task.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/clock.h"
#include "remote/signaling/grants.h"
#include "remote/webrtc/completion.h"
#include "remote/webrtc/descriptions.h"
#include "remote/webrtc/ice_config.h"
#include "remote/webrtc/peer.h"
#include "remote/webrtc/stack.h"
#include "sync/control.h"

namespace kestrane::remote {

namespace {

using FK = ConnectionFailure::Kind;

ConnectionFailure failure(FK kind) { return ConnectionFailure::of(kind); }

// Each teardown that sticks keeps a pipeline and its threads for the process, and a viewer
// that floods and then stops reading leaves one behind: past a few, no new session is
// taken. Teardowns count from when they begin, since one that will stick shows as stuck
// only after `kTeardownStuckAfter`, and sessions ending meanwhile could all stick first.
enum class ViewerAdmission : std::uint8_t {
  open,
  busy,    // teardowns under way: they may end, and the viewer tries again as usual
  closed,  // teardowns stuck: the refusal lasts until they end, which may be never
};

struct AdmissionState {
  ViewerAdmission admission = ViewerAdmission::open;
  std::size_t under_way = 0, stuck = 0;
};

AdmissionState viewer_admission() {
  AdmissionState s;
  s.under_way = webrtc_teardowns_under_way();
  if (s.under_way < kStuckTeardownLimit) return s;
  s.stuck = stuck_webrtc_teardowns();
  s.admission = s.stuck >= kStuckTeardownLimit ? ViewerAdmission::closed : ViewerAdmission::busy;
  return s;
}

// Tells the connected viewer why it is not served, as the answer to its sync probe, and
// lets it close the channel once it has read that; a viewer that does not close (an older
// one takes the refusal for a host without document sync) is closed after a moment.
Task<void> refuse_viewer(std::shared_ptr<WorkspaceTransport> transport) {
  std::string text;
  json::Error error;
  const sync::Reply refusal =
      sync::reply::DocumentRefused{std::string(sync::kDocumentSyncProbe), std::string(sync::kViewersRefused)};
  const bool written = sync::write_host_reply(refusal, text, error);
  std::expected<void, WebRtcTransportError> sent =
      std::unexpected(WebRtcTransportError::of(WebRtcTransportError::Kind::Closed));
  if (written) sent = co_await transport->send(sync::SendLane::Control, std::move(text));
  if (sent) {
    auto ended = std::make_shared<Signal>();
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(
        asio::make_strand(context_executor(executor)),
        [transport, ended]() -> Task<void> {
          while (co_await transport->receive()) {
          }
          ended->close();
        },
        asio::detached);
    auto mark = seen(*ended);
    if (!ended->closed()) co_await wait_signal(mark, std::chrono::steady_clock::now() + kRefusalLinger);
  }
  co_await transport->close_and_wait();
}

}  // namespace

Task<ConnectionFailure> run_host_connection(HostConnectionInputs& in, std::unique_ptr<SignalingClient>& slot) {
  const auto& binding = in.binding;
  auto client = co_await connect_signaling(in.settings.signaling, binding);
  if (!client) co_return client.error();
  slot = std::move(*client);
  for (;;) {
    auto config = load_ice_config();
    if (!config) co_return ConnectionFailure::from(config.error());
    ExchangeRequest ask = PendingDeviceRequest{};
    auto reply = co_await signaling_request(*slot, std::move(ask));
    if (!reply) co_return reply.error();
    if (std::holds_alternative<WaitingResponse>(*reply)) {
      co_await sleep_for(in.settings.signaling.timings.host_idle_poll);
      continue;
    }
    auto* offer = std::get_if<OfferResponse>(&*reply);
    if (!offer) co_return failure(FK::InvalidResponse);
    const auto& grant = offer->grant;
    const bool hosted = std::find(in.hosted_workspace_ids.begin(), in.hosted_workspace_ids.end(), grant.workspace_id) !=
                        in.hosted_workspace_ids.end();
    if (!hosted || grant.destination_device != binding->device_id || grant.source_device == binding->device_id ||
        grant.host_incarnation != binding->host_incarnation) {
      // An offer to this device that it cannot take (one made to an earlier run of this
      // host, whose incarnation is gone, or for a workspace it no longer serves) would
      // hold its viewer for the whole answer wait; closed, the viewer tries again at once.
      if (grant.destination_device == binding->device_id && grant.source_device != binding->device_id)
        slot->current_session = grant.session_id;
      co_return failure(FK::Unauthorized);
    }
    // Nobody else checks whom a grant is for: it must be the signed-in account's.
    if (!grant_is_for_account(*binding, grant)) co_return failure(FK::Unauthorized);
    slot->current_session = grant.session_id;
    // While teardowns are under way the session is closed before any peer is made, and the
    // viewer tries again. Once they are stuck that would go on for as long as they are: the
    // viewer is connected to be told why, and the window says so.
    const AdmissionState admission = viewer_admission();
    if (admission.admission != ViewerAdmission::open)
      trace_event(*slot->trace(), fmt::format("session_refused teardowns={} stuck_teardowns={} limit={}",
                                              admission.under_way, admission.stuck, kStuckTeardownLimit));
    if (admission.admission == ViewerAdmission::busy) co_return failure(FK::Capacity);
    const bool refusing = admission.admission == ViewerAdmission::closed;
    if (refusing && in.refusing) in.refusing();
    write_stderr_line(kHostOfferReceived);

    auto expectation = admission_identity(grant);
    if (!expectation) co_return expectation.error();
    auto admitted = rebase_grant_clock(*binding, grant);
    if (!admitted) co_return admitted.error();
    SessionDescription remote{SdpType::offer, std::move(offer->sdp)};
    if (!stack_parses_sdp(remote.sdp)) co_return failure(FK::InvalidResponse);

    auto peer = co_await create_workspace_peer(std::move(*config), in.settings.ice_local_addresses);
    if (!peer) co_return ConnectionFailure::from(peer.error());
    auto applied = co_await apply_remote_description(*peer, std::move(remote), std::move(*expectation), *admitted,
                                                     *in.ledger, platform::clock_now_ms());
    if (!applied) {
      co_await close_signaling_session(*slot);
      co_return ConnectionFailure::from(applied.error());
    }
    auto answer = co_await create_workspace_answer(*peer);
    std::expected<SessionDescription, WebRtcTransportError> local =
        std::unexpected(WebRtcTransportError::of(WebRtcTransportError::Kind::WebRtc));
    if (answer) local = co_await apply_local_description(*peer, std::move(*answer));
    if (!local) {
      co_await close_workspace_peer(*peer);
      co_await close_signaling_session(*slot);
      co_return failure(FK::GatheringFailed);
    }
    ExchangeRequest deliver = AnswerRequest{*slot->current_session, std::move(local->sdp)};
    auto delivered = co_await signaling_request(*slot, std::move(deliver));
    if (!delivered) {
      co_await close_workspace_peer(*peer);
      co_await close_signaling_session(*slot);
      co_return delivered.error();
    }
    write_stderr_line(kHostAnswerSent);
    auto transport = co_await complete_workspace_connection(std::move(*peer));
    if (!transport) {
      co_await close_signaling_session(*slot);
      co_return failure(FK::PeerConnectionFailed);
    }
    write_stderr_line(kHostChannelConnected);
    slot->current_session.reset();  // the session now belongs to the data channel
    if (refusing) {
      co_await refuse_viewer(*transport);
      continue;
    }

    auto permit = in.permits->try_take();
    if (!permit) {
      co_await (*transport)->close_and_wait();
      continue;
    }
    if (!in.start_session || !in.start_session(*transport, std::move(permit))) {
      co_await (*transport)->close_and_wait();
      continue;
    }
    co_await sleep_for(in.settings.signaling.timings.host_idle_poll);
  }
}

}  // namespace kestrane::remote
