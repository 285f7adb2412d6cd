// Our host peer against a peer of another make: a bare webrtcbin that, beside the
// negotiated workspace channel, announces a channel of its own in band. That channel is
// closed at once; the workspace channel carries the peer's frames all the same.
#include <gtest/gtest.h>

#include "async_support.h"
#include "bare_peer.h"
#include "pair_support.h"
#include "remote/webrtc/frames.h"
#include "support/eventually.h"

namespace kestrane::remote {
namespace {

using kestrane::testing::run_async;

// The foreign peer, driven synchronously from the test.
struct ForeignPeer {
  BarePeer peer;
  GstWebRTCDataChannel* workspace = nullptr;
  GstWebRTCDataChannel* intruder = nullptr;

  ForeignPeer() {
    gst_element_set_state(peer.pipeline, GST_STATE_READY);
    workspace = peer.create_workspace_channel();
    g_signal_emit_by_name(peer.webrtc, "create-data-channel", "intruder", nullptr, &intruder);
    gst_element_set_state(peer.pipeline, GST_STATE_PLAYING);
  }
  ~ForeignPeer() {
    gst_element_set_state(peer.pipeline, GST_STATE_NULL);
    if (workspace) g_object_unref(workspace);
    if (intruder) g_object_unref(intruder);
  }

  std::string offer() { return peer.offer(); }
  void take_answer(const std::string& sdp) { peer.take_answer(sdp); }

  static GstWebRTCDataChannelState state_of(GstWebRTCDataChannel* channel) {
    GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "ready-state", &s, nullptr);
    return s;
  }
};

TEST(WebRtcForeignPeer, AChannelAnnouncedInBandIsClosedAndTheWorkspaceChannelWorks) {
  ForeignPeer foreign;
  run_async([&]() -> Task<void> {
    auto config = read_ice_config("[]", std::nullopt);
    auto host = co_await create_workspace_peer(*config, kLoopback);
    CO_ASSERT_TRUE(host.has_value());
    const SessionDescription offer{SdpType::offer, foreign.offer()};
    auto fingerprint = check_workspace_sdp(offer.sdp);
    CO_ASSERT_TRUE(fingerprint.has_value());
    sync::AdmissionRegistry ledger;
    auto grant = grant_for(*fingerprint, 60000, "n-f");
    auto admitted = co_await apply_remote_description(*host, offer, expectation_for(grant), grant, ledger,
                                                      platform::clock_now_ms());
    CO_ASSERT_TRUE(admitted.has_value());
    auto answer = co_await create_workspace_answer(*host);
    CO_ASSERT_TRUE(answer.has_value());
    auto local = co_await apply_local_description(*host, std::move(*answer));
    CO_ASSERT_TRUE(local.has_value());
    foreign.take_answer(local->sdp);
    auto transport = co_await complete_workspace_connection(std::move(*host));
    CO_ASSERT_TRUE(transport.has_value());

    EXPECT_TRUE(co_await kestrane::testing::co_eventually(
        [&] { return ForeignPeer::state_of(foreign.intruder) == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED; }));
    EXPECT_TRUE(co_await kestrane::testing::co_eventually(
        [&] { return ForeignPeer::state_of(foreign.workspace) == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN; }));

    sync::TransportFrame frame;
    frame.protocol_version = 1;
    frame.session_id = grant.session_id;
    frame.workspace = grant.workspace;
    frame.connection_epoch = grant.connection_epoch;
    frame.message_id = 1;
    frame.payload = "hello from elsewhere";
    auto bytes = encode_transport_frame(frame);
    GBytes* data = g_bytes_new(bytes->data(), bytes->size());
    EXPECT_TRUE(gst_webrtc_data_channel_send_data_full(foreign.workspace, data, nullptr));
    g_bytes_unref(data);
    auto message = co_await (*transport)->receive();
    CO_ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->bytes, "hello from elsewhere");
    co_await (*transport)->close_and_wait();
  });
}

}  // namespace
}  // namespace kestrane::remote
