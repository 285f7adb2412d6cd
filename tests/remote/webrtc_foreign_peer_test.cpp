// Our host peer against a peer of another make: a bare webrtcbin that, beside the
// negotiated workspace channel, announces a channel of its own in band. That channel is
// closed at once; the workspace channel carries the peer's frames all the same.
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <gtest/gtest.h>

#include "async_support.h"
#include "pair_support.h"
#include "remote/webrtc/frames.h"
#include "support/eventually.h"

namespace kestrane::remote {
namespace {

using kestrane::testing::run_async;

// The foreign peer, driven synchronously from the test.
struct ForeignPeer {
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  GstWebRTCDataChannel* workspace = nullptr;
  GstWebRTCDataChannel* intruder = nullptr;
  std::atomic<bool> gathered{false};

  ForeignPeer() {
    gst_init(nullptr, nullptr);
    pipeline = gst_pipeline_new("foreign");
    webrtc = gst_element_factory_make("webrtcbin", "foreign-webrtc");
    gst_bin_add(GST_BIN(pipeline), webrtc);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    gboolean ok = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &ok);
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    g_object_set(agent, "upnp", FALSE, nullptr);
    g_object_unref(agent);
    gst_object_unref(ice);
    g_signal_connect(webrtc, "notify::ice-gathering-state", G_CALLBACK(+[](GObject* o, GParamSpec*, gpointer self) {
                       GstWebRTCICEGatheringState s;
                       g_object_get(o, "ice-gathering-state", &s, nullptr);
                       if (s == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
                         static_cast<ForeignPeer*>(self)->gathered = true;
                     }),
                     this);
    gst_element_set_state(pipeline, GST_STATE_READY);
    GstStructure* negotiated = gst_structure_new("application/x-data-channel", "ordered", G_TYPE_BOOLEAN, TRUE,
                                                 "protocol", G_TYPE_STRING, "corvane-workspace-v1", "negotiated",
                                                 G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, 0, nullptr);
    g_signal_emit_by_name(webrtc, "create-data-channel", "corvane-workspace-v1", negotiated, &workspace);
    gst_structure_free(negotiated);
    g_signal_emit_by_name(webrtc, "create-data-channel", "intruder", nullptr, &intruder);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
  }
  ~ForeignPeer() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (workspace) g_object_unref(workspace);
    if (intruder) g_object_unref(intruder);
    gst_object_unref(pipeline);
  }

  std::string offer() {
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, p);
    gst_promise_wait(p);
    GstWebRTCSessionDescription* d = nullptr;
    gst_structure_get(gst_promise_get_reply(p), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr);
    gst_promise_unref(p);
    p = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-local-description", d, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(d);
    kestrane::testing::eventually([&] { return gathered.load(); });
    g_object_get(webrtc, "local-description", &d, nullptr);
    gchar* text = gst_sdp_message_as_text(d->sdp);
    std::string out(text);
    g_free(text);
    gst_webrtc_session_description_free(d);
    return out;
  }

  void take_answer(const std::string& sdp) {
    GstSDPMessage* m = nullptr;
    gst_sdp_message_new_from_text(sdp.c_str(), &m);
    auto* d = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, m);
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-remote-description", d, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(d);
  }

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
