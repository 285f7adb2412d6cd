// Two real webrtcbin peers in one process over loopback UDP: negotiated channels, whole
// descriptions, admission on the SDP fingerprint, the transport's frames, expiry and
// renewal.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "async_support.h"
#include "pair_support.h"
#include "platform/clock.h"
#include "remote/webrtc/completion.h"
#include "remote/webrtc/descriptions.h"
#include "remote/webrtc/frames.h"
#include "remote/webrtc/ice_config.h"
#include "remote/webrtc/peer.h"
#include "remote/webrtc/transport.h"

namespace kestrane::remote {
namespace {

using testing::run_async;

TEST(WebRtcPair, NegotiatedChannelsOpenAndCarryAWholeMessageInSixteenFrames) {
  run_async([]() -> Task<void> {
    auto pair = co_await connect_pair();
    CO_ASSERT_TRUE(pair.has_value());
    for (const auto* sdp : {&pair->offer, &pair->answer}) {
      EXPECT_EQ(count_of(*sdp, "m=application "), 1u) << *sdp;
      auto candidates = candidate_lines(*sdp);
      EXPECT_FALSE(candidates.empty());
      for (const auto& line : candidates) EXPECT_NE(line.find(" 127.0.0.1 "), std::string::npos) << line;
    }
    const std::string message = pattern(262144, 1);
    auto sent = co_await pair->host->send(sync::SendLane::BulkState, message);
    EXPECT_TRUE(sent.has_value());
    auto received = co_await pair->viewer->receive();
    CO_ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(received->bytes == message);
    EXPECT_EQ(received->lane, sync::SendLane::BulkState);
    EXPECT_EQ(pair->host->frames_sent(), 16u);
    EXPECT_EQ(pair->viewer->frames_received(), 16u);
    // And back the other way, on the control lane.
    EXPECT_TRUE((co_await pair->viewer->send(sync::SendLane::Control, "ping")).has_value());
    auto back = co_await pair->host->receive();
    CO_ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->bytes, "ping");
    co_await pair->viewer->close();
    co_await pair->host->close();
  });
}

TEST(WebRtcPair, ConcurrentProducersLoseNothing) {
  run_async([]() -> Task<void> {
    auto pair = co_await connect_pair();
    CO_ASSERT_TRUE(pair.has_value());
    auto host = pair->host;
    // Three producers on two lanes enqueue at once; the one pump drains them all.
    std::set<std::string> expected;
    std::vector<std::thread> producers;
    std::atomic<int> refused{0};
    for (int p = 0; p < 3; ++p) {
      for (int i = 0; i < 10; ++i) expected.insert(fmt::format("p{}-m{}-", p, i) + pattern(20000, p * 10 + i));
    }
    for (int p = 0; p < 3; ++p) {
      producers.emplace_back([host, p, &refused] {
        for (int i = 0; i < 10; ++i) {
          const auto lane = p == 2 ? sync::SendLane::BulkState : sync::SendLane::Control;
          const std::string message = fmt::format("p{}-m{}-", p, i) + pattern(20000, p * 10 + i);
          // A full lane or byte budget refuses at once: the producer waits for the pump.
          for (;;) {
            auto queued = host->enqueue(lane, message);
            if (queued) break;
            if (queued.error().kind != WebRtcTransportError::Kind::Contract) {
              ++refused;
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }
      });
    }
    std::set<std::string> got;
    while (got.size() < expected.size()) {
      auto message = co_await pair->viewer->receive();
      CO_ASSERT_TRUE(message.has_value());
      got.insert(message->bytes);
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(got == expected);
    co_await pair->viewer->close();
    co_await pair->host->close();
  });
}

TEST(WebRtcPair, AForeignFingerprintIsRefusedAtAdmission) {
  run_async([]() -> Task<void> {
    PairOptions options;
    options.host_grant_fingerprint = std::string(95, 'A');
    auto pair = co_await connect_pair(options);
    CO_ASSERT_TRUE(!pair.has_value());
    EXPECT_EQ(pair.error(), "host admission Contract(PeerFingerprintMismatch)");
  });
}

TEST(WebRtcPair, AGrantRunningOutClosesTheSessionUnlessRenewed) {
  run_async([]() -> Task<void> {
    PairOptions options;
    options.lifetime_ms = 2500;
    auto pair = co_await connect_pair(options);
    CO_ASSERT_TRUE(pair.has_value());
    // The host's grant is renewed until well past the first expiry; the viewer's is not.
    auto renewed = grant_for(pair->host->peer_fingerprint(), 20000, "n-h2");
    renewed.issued_at_ms = platform::clock_now_ms();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(pair->host->renew(renewed, platform::clock_now_ms()).has_value());
    EXPECT_EQ(pair->host->session_deadline().get(), renewed.expires_at_ms);
    auto ended = co_await pair->viewer->receive();
    CO_ASSERT_TRUE(!ended.has_value());
    EXPECT_EQ(ended.error().kind, WebRtcTransportError::Kind::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    // The viewer's end closed its peer connection; the host, still authorised, sees it go.
    auto host_end = co_await pair->host->receive();
    CO_ASSERT_TRUE(!host_end.has_value());
    EXPECT_EQ(host_end.error().kind, WebRtcTransportError::Kind::Closed);
    EXPECT_LT(platform::clock_now_ms(), renewed.expires_at_ms);
    co_await pair->host->close();
  });
}

}  // namespace
}  // namespace kestrane::remote
