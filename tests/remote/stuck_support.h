// A host peer left stuck in its teardown, as a viewer that floods a host and then stops
// reading leaves it. The viewer is a bare webrtcbin of the test's own, on loopback, whose
// link stops passing what arrives up to its stack: its ICE still answers, so the link stays
// up, but nothing the host sends is ever acknowledged. The host's sender then waits for
// room that never comes, and stopping the host's pipeline waits for that sender.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>

#include "async_support.h"
#include "bare_peer.h"
#include "pair_support.h"
#include "remote/webrtc/stack.h"
#include "support/eventually.h"
#include "support/webrtc_settle.h"

namespace kestrane::remote {

class SilentViewer {
public:
  SilentViewer() {
    // What arrives through the link is dropped once the viewer stops reading.
    g_signal_connect(peer_.pipeline, "deep-element-added",
                     G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer self) {
                       GstElementFactory* factory = gst_element_get_factory(element);
                       if (!factory || g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "nicesrc"))
                         return;
                       GstPad* pad = gst_element_get_static_pad(element, "src");
                       gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                         +[](GstPad*, GstPadProbeInfo*, gpointer self) {
                                           return static_cast<SilentViewer*>(self)->reading_ ? GST_PAD_PROBE_OK
                                                                                             : GST_PAD_PROBE_DROP;
                                         },
                                         self, nullptr);
                       gst_object_unref(pad);
                     }),
                     this);
    gst_element_set_state(peer_.pipeline, GST_STATE_READY);
    channel_ = peer_.create_workspace_channel();
    gst_element_set_state(peer_.pipeline, GST_STATE_PLAYING);
  }
  // Its link gone (the pipeline stopped with the peer), the host's stuck sender is let go
  // at last.
  ~SilentViewer() {
    gst_element_set_state(peer_.pipeline, GST_STATE_NULL);
    if (channel_) g_object_unref(channel_);
  }
  SilentViewer(const SilentViewer&) = delete;
  SilentViewer& operator=(const SilentViewer&) = delete;

  std::string offer() { return peer_.offer(); }
  void take_answer(const std::string& sdp) { peer_.take_answer(sdp); }

  bool open() const {
    GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel_, "ready-state", &s, nullptr);
    return s == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
  }
  void stop_reading() { reading_ = false; }

private:
  BarePeer peer_;
  GstWebRTCDataChannel* channel_ = nullptr;
  std::atomic<bool> reading_{true};
};

// Connects a host peer of the program to `viewer`, floods the viewer until it stops
// reading and what the host holds unsent passes 2 MiB (nothing leaves any more), then
// closes the host's end. True once its teardown counts as stuck, or with `only_begun` as
// soon as it is under way (it sticks later).
inline Task<bool> leave_stuck_teardown(SilentViewer& viewer, bool only_begun = false) {
  // The counts are taken once what the process tore down before has ended (or stuck).
  if (!co_await kestrane::testing::co_eventually(kestrane::testing::only_stuck_teardowns_left)) co_return false;
  const std::size_t stuck_before = stuck_webrtc_teardowns();
  const std::size_t under_way_before = webrtc_teardowns_under_way();
  auto config = read_ice_config("[]", std::nullopt);
  auto host = co_await create_workspace_peer(*config, kLoopback);
  if (!host) co_return false;
  const SessionDescription offer{SdpType::offer, viewer.offer()};
  auto fingerprint = check_workspace_sdp(offer.sdp);
  if (!fingerprint) co_return false;
  sync::AdmissionRegistry ledger;
  auto grant = grant_for(*fingerprint, 600000, "n-stuck");
  if (!co_await apply_remote_description(*host, offer, expectation_for(grant), grant, ledger, platform::clock_now_ms()))
    co_return false;
  auto answer = co_await create_workspace_answer(*host);
  if (!answer) co_return false;
  auto local = co_await apply_local_description(*host, std::move(*answer));
  if (!local) co_return false;
  viewer.take_answer(local->sdp);
  auto transport = co_await complete_workspace_connection(std::move(*host));
  if (!transport) co_return false;
  if (!co_await kestrane::testing::co_eventually([&] { return viewer.open(); })) co_return false;

  const std::string chunk(60000, 'x');
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
  // The flood is taken for a while, then the viewer stops reading.
  for (int i = 0; i < 40; ++i) {
    if (!(*transport)->connection()->send(bytes)) co_return false;
    while ((*transport)->connection()->buffered_amount() >= 1024 * 1024) co_await sleep_for(std::chrono::milliseconds(2));
  }
  viewer.stop_reading();
  // Each send adds to what waits unsent once nothing leaves: a bound of sends, not of time.
  for (int i = 0; i < 2000 && (*transport)->connection()->buffered_amount() < 2 * 1024 * 1024; ++i) {
    if (!(*transport)->connection()->send(bytes)) co_return false;
    co_await sleep_for(std::chrono::milliseconds(1));
  }
  if ((*transport)->connection()->buffered_amount() < 2 * 1024 * 1024) co_return false;
  (*transport)->close();
  if (only_begun)
    co_return co_await kestrane::testing::co_eventually([&] { return webrtc_teardowns_under_way() > under_way_before; });
  co_return co_await kestrane::testing::co_eventually([&] { return stuck_webrtc_teardowns() > stuck_before; },
                                                      std::chrono::seconds(60));
}

}  // namespace kestrane::remote
