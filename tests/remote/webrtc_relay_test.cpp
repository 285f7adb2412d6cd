// The WebRTC pair through a real TURN server (coturn on 127.0.0.1): relayed paths only,
// allocations released at close, and the two ways relaying can be missing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <regex>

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
    co_await carry_once_and_close(*pair, pattern(262144, 3));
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

// The value of every "a=<attribute>:" line of a description.
std::vector<std::string> attribute_values(const std::string& sdp, const std::string& attribute) {
  std::vector<std::string> out;
  const std::regex line("a=" + attribute + ":([^\\r\\n]+)");
  for (std::sregex_iterator it(sdp.begin(), sdp.end(), line), end; it != end; ++it) out.push_back((*it)[1].str());
  return out;
}

// `value` as a whole word of `text` (not inside a longer run of letters and digits).
bool has_word(const std::string& text, const std::string& value) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; };
  for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at + 1)) {
    const bool before = at == 0 || !word(text[at - 1]);
    const bool after = at + value.size() >= text.size() || !word(text[at + value.size()]);
    if (before && after) return true;
  }
  return false;
}

// GStreamer's and GLib's debug output raised as far as a user debugging a relay would:
// the log hook lets no TURN password and no ICE ufrag or pwd through.
TEST(WebRtcRelay, RaisedDebugLevelsShowNoTurnPasswordAndNoIceCredentials) {
  // Read when GStreamer starts, at this test's first peer.
  ::setenv("GST_DEBUG", "*:5,webrtc*:7,nice*:7,dtls*:5", 1);
  ::setenv("G_MESSAGES_DEBUG", "all", 1);
  testing::TempDir dir("kestrane-turn");
  Coturn turn(dir.path());
  ASSERT_TRUE(turn.start()) << turn.log();
  std::string offer, answer;
  ::testing::internal::CaptureStderr();
  run_async([&]() -> Task<void> {
    PairOptions options;
    options.ice_servers_json = turn.ice_servers_json();
    options.force_relay = "1";
    // A relayed open now and then misses its relay candidate under load; it is made again.
    auto pair = co_await connect_pair(options);
    for (int tries = 1; !pair && tries < 5; ++tries) pair = co_await connect_pair(options);
    CO_ASSERT_TRUE(pair.has_value());
    offer = pair->offer;
    answer = pair->answer;
    const std::string message = pattern(4096, 5);
    EXPECT_TRUE((co_await pair->host->send(sync::SendLane::BulkState, message)).has_value());
    auto received = co_await pair->viewer->receive();
    CO_ASSERT_TRUE(received.has_value());
    co_await pair->viewer->close_and_wait();
    co_await pair->host->close_and_wait();
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The levels took: the stack's debug lines and libnice's are there, masked.
  EXPECT_NE(err.find(" webrtcbin: "), std::string::npos);
  EXPECT_NE(err.find("libnice-DEBUG"), std::string::npos);
  EXPECT_NE(err.find("***"), std::string::npos);
  for (const std::string secret : {"pass@word", "pass%40word", "relay:pass", "relay%3Apass", "relay%3apass"})
    EXPECT_EQ(err.find(secret), std::string::npos) << secret;
  std::vector<std::string> ufrags, pwds;
  for (const auto* sdp : {&offer, &answer}) {
    for (auto& v : attribute_values(*sdp, "ice-ufrag")) ufrags.push_back(v);
    for (auto& v : attribute_values(*sdp, "ice-pwd")) pwds.push_back(v);
  }
  ASSERT_GE(ufrags.size(), 2u) << offer;
  ASSERT_GE(pwds.size(), 2u) << offer;
  for (const auto& pwd : pwds) EXPECT_EQ(err.find(pwd), std::string::npos) << "pwd " << pwd;
  for (const auto& ufrag : ufrags) EXPECT_FALSE(has_word(err, ufrag)) << "ufrag " << ufrag;
  EXPECT_EQ(err.find("127.0.0.1"), std::string::npos);
}

// Closes every transport at once; how long until all had closed.
Task<std::chrono::milliseconds> close_all(std::vector<std::shared_ptr<WorkspaceTransport>> transports) {
  const auto executor = context_executor(co_await asio::this_coro::executor);
  auto closed = std::make_shared<std::atomic<std::size_t>>(0);
  const auto start = std::chrono::steady_clock::now();
  for (auto& t : transports) {
    asio::co_spawn(
        asio::make_strand(executor),
        [t, closed]() -> Task<void> {
          co_await t->close_and_wait();
          ++*closed;
        },
        asio::detached);
  }
  const bool all = co_await testing::co_eventually([&] { return *closed == transports.size(); },
                                                   std::chrono::seconds(120));
  EXPECT_TRUE(all);
  co_return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// A sign-out of a host with many viewers whose relay just vanished: each peer's close waits
// out its channel's reset and its TURN release, and no peer's wait holds another's, so
// seventeen closed at once take about as long as one.
TEST(WebRtcRelay, SeventeenPeersClosedAtOnceTakeAboutAsLongAsOne) {
  testing::TempDir dir("kestrane-turn");
  Coturn turn(dir.path());
  ASSERT_TRUE(turn.start()) << turn.log();
  std::chrono::milliseconds one{0}, seventeen{0};
  run_async(
      [&]() -> Task<void> {
        PairOptions options;
        options.ice_servers_json = turn.ice_servers_json();
        options.force_relay = "1";
        std::vector<Pair> pairs;
        // A relayed open now and then misses its relay candidate under load; such a pair
        // is made again, as the connection tasks would.
        for (int i = 0, tries = 0; i < 18 && tries < 40; ++tries) {
          auto pair = co_await connect_pair(options);
          if (!pair) continue;
          pairs.push_back(std::move(*pair));
          ++i;
        }
        CO_ASSERT_TRUE(pairs.size() == 18);
        // Nothing reaches the other side any more, and the server answers no release.
        turn.stop();
        std::vector<std::shared_ptr<WorkspaceTransport>> first{pairs[0].host}, rest, viewers;
        for (std::size_t i = 1; i < pairs.size(); ++i) rest.push_back(pairs[i].host);
        for (auto& pair : pairs) viewers.push_back(pair.viewer);
        one = co_await close_all(first);
        seventeen = co_await close_all(rest);
        co_await close_all(viewers);
      },
      std::chrono::seconds(300));
  std::fprintf(stderr, "one peer closed in %lld ms, seventeen at once in %lld ms\n",
               static_cast<long long>(one.count()), static_cast<long long>(seventeen.count()));
  // One close waits for its channel (500 ms) and its release (1 s): one after the other,
  // seventeen would take over 25 s.
  EXPECT_GE(one.count(), 1000);
  EXPECT_LT(seventeen.count(), 3 * one.count() + 2000);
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
