// The WebRTC pair through a real TURN server (coturn on 127.0.0.1): relayed paths only,
// allocations released at close, and the two ways relaying can be missing.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "async_support.h"
#include "own_process.h"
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
    if (!pair) ADD_FAILURE() << pair.error();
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
// the log hook lets no TURN password and no ICE ufrag or pwd through. GStreamer reads its
// levels once, as it starts, so the test runs in a process of its own, where it starts, and
// its levels stay there.
TEST(WebRtcRelay, RaisedDebugLevelsShowNoTurnPasswordAndNoIceCredentials) {
  in_own_process([] {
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
      auto pair = co_await connect_pair(options);
      if (!pair) ADD_FAILURE() << pair.error();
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
  });
}

// Stands on a TURN server's port once the server has gone: takes whatever the peers send
// there and answers nothing, and notes which peers (by source port) asked to release their
// allocation, a Refresh request with a zero lifetime. A thread keeps the socket drained, so
// no datagram is dropped for want of room.
class SilentTurnPort {
public:
  explicit SilentTurnPort(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    reader_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) releases_so_far();
      }
    });
  }
  ~SilentTurnPort() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return fd_ >= 0; }

  // The source ports that asked for a release in every datagram that has reached the port
  // by now.
  std::set<std::uint16_t> releases_so_far() {
    std::lock_guard lock(mutex_);
    unsigned char buffer[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) break;
      if (is_release(buffer, static_cast<std::size_t>(n))) released_.insert(ntohs(from.sin_port));
    }
    return released_;
  }

private:
  static std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
  // A STUN Refresh request (0x0004, the magic cookie) whose LIFETIME (0x000D) is 0.
  static bool is_release(const unsigned char* p, std::size_t n) {
    if (n < 20 || be16(p) != 0x0004) return false;
    if (!(p[4] == 0x21 && p[5] == 0x12 && p[6] == 0xA4 && p[7] == 0x42)) return false;
    const std::size_t end = std::min<std::size_t>(n, 20 + be16(p + 2));
    for (std::size_t at = 20; at + 4 <= end;) {
      const std::uint16_t type = be16(p + at), length = be16(p + at + 2);
      if (at + 4 + length > end) return false;
      if (type == 0x000D && length == 4)
        return p[at + 4] == 0 && p[at + 5] == 0 && p[at + 6] == 0 && p[at + 7] == 0;
      at += 4 + ((length + 3u) & ~3u);
    }
    return false;
  }

  int fd_ = -1;
  std::mutex mutex_;
  std::set<std::uint16_t> released_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// The local port each relay candidate of the description was allocated from ("rport").
std::set<std::uint16_t> relay_base_ports(const std::string& sdp) {
  std::set<std::uint16_t> out;
  const std::regex relay(" typ relay raddr \\S+ rport (\\d+)");
  for (const auto& line : candidate_lines(sdp)) {
    std::smatch m;
    if (std::regex_search(line, m, relay)) out.insert(static_cast<std::uint16_t>(std::stoi(m[1].str())));
  }
  return out;
}

// Closes every transport at once and waits until all have closed; `first_closed` runs once,
// as soon as the first of them has.
Task<bool> close_at_once(std::vector<std::shared_ptr<WorkspaceTransport>> transports,
                         std::function<void()> first_closed) {
  const auto executor = context_executor(co_await asio::this_coro::executor);
  struct Ends {
    std::mutex mutex;
    std::size_t closed = 0;
    std::function<void()> first;
  };
  auto ends = std::make_shared<Ends>();
  ends->first = std::move(first_closed);
  for (auto& t : transports) {
    asio::co_spawn(
        asio::make_strand(executor),
        [t, ends]() -> Task<void> {
          co_await t->close_and_wait();
          std::lock_guard lock(ends->mutex);
          if (ends->closed++ == 0 && ends->first) ends->first();
        },
        asio::detached);
  }
  co_return co_await testing::co_eventually(
      [&] {
        std::lock_guard lock(ends->mutex);
        return ends->closed == transports.size();
      },
      std::chrono::seconds(120));
}

// A sign-out of a host with many viewers whose relay just vanished: each peer's close waits
// out its channel's reset (up to 500 ms) and then its TURN release (up to 1 s), and no
// peer's wait holds another's. So the seventeen teardowns overlap: when the first of them
// has ended, every one has already sent its release, where one after the other each would
// send it only after the one before had ended.
TEST(WebRtcRelay, SeventeenPeersClosedAtOnceAllAskForTheirReleaseBeforeTheFirstHasClosed) {
  testing::TempDir dir("kestrane-turn");
  Coturn turn(dir.path());
  ASSERT_TRUE(turn.start()) << turn.log();
  std::set<std::uint16_t> hosts, released;
  bool hosts_closed = false;
  run_async(
      [&]() -> Task<void> {
        PairOptions options;
        options.ice_servers_json = turn.ice_servers_json();
        options.force_relay = "1";
        // Every relayed open succeeds the first time, under load too.
        std::vector<Pair> pairs;
        for (int i = 0; i < 17; ++i) {
          auto pair = co_await connect_pair(options);
          if (!pair) ADD_FAILURE() << "relayed open " << i + 1 << " failed: " << pair.error();
          CO_ASSERT_TRUE(pair.has_value());
          pairs.push_back(std::move(*pair));
        }
        std::vector<std::shared_ptr<WorkspaceTransport>> host_transports, viewers;
        for (auto& pair : pairs) {
          host_transports.push_back(pair.host);
          viewers.push_back(pair.viewer);
          for (auto port : relay_base_ports(pair.answer)) hosts.insert(port);
        }
        // Nothing reaches the other side any more, and the server answers no release.
        turn.stop();
        auto silent = std::make_shared<SilentTurnPort>(turn.port());
        CO_ASSERT_TRUE(silent->bound());
        // Shared with the closes, which may outlive this frame when a wait gives up.
        auto at_first = std::make_shared<std::set<std::uint16_t>>();
        // Named first: GCC 12 destroys a capturing lambda made inside a co_await twice.
        const std::function<void()> note_releases = [silent, at_first] { *at_first = silent->releases_so_far(); };
        const std::function<void()> nothing;
        hosts_closed = co_await close_at_once(host_transports, note_releases);
        EXPECT_TRUE(co_await close_at_once(viewers, nothing));
        if (hosts_closed) released = *at_first;
      },
      std::chrono::seconds(300));
  EXPECT_TRUE(hosts_closed);
  // Each host peer allocated from one port of its own; every one of them asked for its
  // release before the first close ended.
  EXPECT_EQ(hosts.size(), 17u);
  EXPECT_EQ(released, hosts) << ::testing::PrintToString(released) << " of " << ::testing::PrintToString(hosts);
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
