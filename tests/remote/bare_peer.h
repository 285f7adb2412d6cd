// A bare webrtcbin of a test's own, on loopback only, driven synchronously from the test:
// the far side of a host peer of the program where a test needs a peer that behaves as
// ours never would (one of another make, one that stops reading).
#pragma once

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <atomic>
#include <string>

#include "support/eventually.h"

namespace kestrane::remote {

class BarePeer {
public:
  BarePeer() {
    gst_init(nullptr, nullptr);
    pipeline = gst_pipeline_new(nullptr);
    webrtc = gst_element_factory_make("webrtcbin", nullptr);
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
                       if (s == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) static_cast<BarePeer*>(self)->gathered_ = true;
                     }),
                     this);
  }
  ~BarePeer() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
  BarePeer(const BarePeer&) = delete;
  BarePeer& operator=(const BarePeer&) = delete;

  // The workspace channel, negotiated out of band as our peers make it (id 0); the pipeline
  // must be at least READY.
  GstWebRTCDataChannel* create_workspace_channel() {
    GstWebRTCDataChannel* channel = nullptr;
    GstStructure* negotiated = gst_structure_new("application/x-data-channel", "ordered", G_TYPE_BOOLEAN, TRUE,
                                                 "protocol", G_TYPE_STRING, "corvane-workspace-v1", "negotiated",
                                                 G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, 0, nullptr);
    g_signal_emit_by_name(webrtc, "create-data-channel", "corvane-workspace-v1", negotiated, &channel);
    gst_structure_free(negotiated);
    return channel;
  }

  // The offer with every candidate gathered, set as the local description.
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
    kestrane::testing::eventually([&] { return gathered_.load(); });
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

  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;  // owned by the pipeline

private:
  std::atomic<bool> gathered_{false};
};

}  // namespace kestrane::remote
