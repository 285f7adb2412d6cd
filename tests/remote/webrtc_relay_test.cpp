// The WebRTC pair through a real TURN server (coturn on 127.0.0.1): relayed paths only,
// allocations released at close, and the two ways relaying can be missing.
#include <gtest/gtest.h>

#include "async_support.h"
#include "pair_support.h"
#include "support/coturn.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kestrane::remote {
namespace {

using testing::Coturn;
using testing::run_async;

bool only_relay_candidates(const std::string& sdp) {
  auto lines = candidate_lines(sdp);
  if (lines.empty()) return false;
  for (const auto& line : lines)
    if (line.find(" typ relay") == std::string::npos) return false;
  return true;
}

TEST(WebRtcRelay, ForcedRelayConnectsThroughTheTurnServerAndReleasesItsAllocations) {
  testing::TempDir dir("kestrane-turn");
  Coturn turn(dir.path());
  ASSERT_TRUE(turn.start()) << turn.log();
  ::testing::internal::CaptureStderr();
  run_async([&]() -> Task<void> {
    PairOptions options;
    options.ice_servers_json = turn.ice_servers_json();
    options.force_relay = "1";
    auto pair = co_await connect_pair(options);
    CO_ASSERT_TRUE(pair.has_value());
    EXPECT_TRUE(only_relay_candidates(pair->offer)) << pair->offer;
    EXPECT_TRUE(only_relay_candidates(pair->answer)) << pair->answer;
    for (auto* side : {&pair->viewer, &pair->host}) {
      auto route = co_await (*side)->selected_route();
      CO_ASSERT_TRUE(route.has_value());
      EXPECT_TRUE(route->relayed);
      EXPECT_EQ(route->local_candidate_type, "relay");
    }
    const std::string message = pattern(262144, 3);
    EXPECT_TRUE((co_await pair->host->send(sync::SendLane::BulkState, message)).has_value());
    auto received = co_await pair->viewer->receive();
    CO_ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(received->bytes == message);
    co_await pair->viewer->close_and_wait();
    co_await pair->host->close_and_wait();
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Both allocations were made and both were given back (a refresh to lifetime 0) at close.
  EXPECT_TRUE(testing::eventually([&] {
    const std::string log = turn.log();
    std::size_t released = 0;
    for (auto at = log.find("lifetime=0"); at != std::string::npos; at = log.find("lifetime=0", at + 1)) ++released;
    return released >= 2;
  })) << turn.log();
  EXPECT_NE(turn.log().find("ALLOCATE processed, success"), std::string::npos);
  // Standard error carries neither the TURN credential nor a raw address.
  EXPECT_EQ(err.find("pass@word"), std::string::npos);
  EXPECT_EQ(err.find("pass%40word"), std::string::npos);
  EXPECT_EQ(err.find("127.0.0.1"), std::string::npos) << err;
}

TEST(WebRtcRelay, RelayOnlyWithoutATurnServerIsNotConfigured) {
  auto config = read_ice_config(std::nullopt, "1");  // the default list: STUN only
  ASSERT_TRUE(config.has_value());
  run_async([&]() -> Task<void> {
    auto peer = co_await create_workspace_peer(*config, kLoopback);
    CO_ASSERT_TRUE(!peer.has_value());
    EXPECT_EQ(peer.error().kind, WebRtcTransportError::Kind::RelayNotConfigured);
    EXPECT_EQ(connection_failure_text(ConnectionFailure::from(peer.error())),
              "A relay connection is required but has not been configured.");
  });
}

TEST(WebRtcRelay, AStoppedTurnServerLeavesNoUsableCandidate) {
  testing::TempDir dir("kestrane-turn");
  Coturn turn(dir.path());
  ASSERT_TRUE(turn.start()) << turn.log();
  const std::string servers = turn.ice_servers_json();
  turn.stop();
  auto config = read_ice_config(servers, "1");
  ASSERT_TRUE(config.has_value());
  run_async([&]() -> Task<void> {
    auto peer = co_await create_workspace_peer(*config, kLoopback);
    CO_ASSERT_TRUE(peer.has_value());
    auto offer = co_await create_workspace_offer(*peer);
    CO_ASSERT_TRUE(offer.has_value());
    auto local = co_await apply_local_description(*peer, std::move(*offer));
    CO_ASSERT_TRUE(!local.has_value());
    EXPECT_EQ(local.error().kind, WebRtcTransportError::Kind::Timeout);
    co_await close_workspace_peer(*peer);
  });
  // The connection tasks report any failure of this step as a failed gathering.
  EXPECT_EQ(connection_failure_text(ConnectionFailure::of(ConnectionFailure::Kind::GatheringFailed)),
            "Could not gather WebRTC network addresses. Retrying…");
}

}  // namespace
}  // namespace kestrane::remote
