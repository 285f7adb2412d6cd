// Two real webrtcbin peers in one process over loopback UDP: negotiated channels, whole
// descriptions, admission on the SDP fingerprint, the transport's frames, expiry and
// renewal.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "async_support.h"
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

const std::vector<std::string> kLoopback{"127.0.0.1"};

sync::AdmissionIdentity grant_for(std::string fingerprint, std::uint64_t lifetime_ms, std::string nonce) {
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

sync::AdmissionExpectation expectation_for(const sync::AdmissionIdentity& g) {
  return {g.principal, g.source_device, g.destination_device, g.workspace, g.host_incarnation, g.peer_fingerprint,
          g.connection_epoch, 0};
}

std::vector<std::string> candidate_lines(const std::string& sdp) {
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

std::size_t count_of(const std::string& text, const std::string& needle) {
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
  std::optional<std::string> host_grant_fingerprint;  // what the host's grant names, if not the offer's
};

// Offer, answer, admission and completion of both sides; failures as the step gave them.
Task<std::expected<Pair, std::string>> connect_pair(PairOptions options = {}) {
  auto config = read_ice_config("[]", std::nullopt);
  if (!config) co_return std::unexpected("config");
  auto viewer = co_await create_workspace_peer(*config, kLoopback);
  auto host = co_await create_workspace_peer(*config, kLoopback);
  if (!viewer || !host) co_return std::unexpected("create");
  auto offer = co_await create_workspace_offer(*viewer);
  if (!offer) co_return std::unexpected("offer");
  auto local_offer = co_await apply_local_description(*viewer, std::move(*offer));
  if (!local_offer) co_return std::unexpected("local offer " + debug_form(local_offer.error()));
  auto viewer_fingerprint = check_workspace_sdp(local_offer->sdp);
  if (!viewer_fingerprint) co_return std::unexpected("offer fingerprint");

  sync::AdmissionRegistry host_ledger, viewer_ledger;
  auto host_grant = grant_for(options.host_grant_fingerprint.value_or(*viewer_fingerprint), options.lifetime_ms, "n-h");
  auto admitted = co_await apply_remote_description(*host, *local_offer, expectation_for(host_grant), host_grant,
                                                    host_ledger, platform::clock_now_ms());
  if (!admitted) {
    co_await close_workspace_peer(*viewer);
    co_return std::unexpected("host admission " + debug_form(admitted.error()));
  }
  auto answer = co_await create_workspace_answer(*host);
  if (!answer) co_return std::unexpected("answer");
  auto local_answer = co_await apply_local_description(*host, std::move(*answer));
  if (!local_answer) co_return std::unexpected("local answer " + debug_form(local_answer.error()));
  auto host_fingerprint = check_workspace_sdp(local_answer->sdp);
  auto viewer_grant = grant_for(*host_fingerprint, options.lifetime_ms, "n-v");
  auto applied = co_await apply_remote_description(*viewer, *local_answer, expectation_for(viewer_grant), viewer_grant,
                                                   viewer_ledger, platform::clock_now_ms());
  if (!applied) co_return std::unexpected("viewer admission " + debug_form(applied.error()));
  auto host_transport = co_await complete_workspace_connection(std::move(*host));
  auto viewer_transport = co_await complete_workspace_connection(std::move(*viewer));
  if (!host_transport || !viewer_transport) co_return std::unexpected("completion");
  co_return Pair{*viewer_transport, *host_transport, local_offer->sdp, local_answer->sdp};
}

std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return out;
}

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
