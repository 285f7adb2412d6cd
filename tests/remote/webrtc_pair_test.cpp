// Two real webrtcbin peers in one process over loopback UDP: negotiated channels, whole
// descriptions, admission on the SDP fingerprint, the transport's frames, expiry and
// renewal.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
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
#include "remote/webrtc/stack.h"
#include "remote/webrtc/transport.h"
#include "support/eventually.h"
#include "support/thread_limit.h"

namespace kestrane::remote {
namespace {

using testing::run_async;

// What the process meets as the program ends, after every test environment's tear-down:
// a started stack is settled by then, with no teardown under way but stuck ones, or its
// threads may meet the libraries' cleanup at exit. The end is failed otherwise. (The release
// the test below leaves queued mostly ends before this even in a program without the
// settle: that every program which links the stack links its settle is checked as the tree
// is configured, kestrane_check_webrtc_settle.)
class EndsSettled final : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    const std::size_t under_way = webrtc_teardowns_under_way();
    if (under_way <= stuck_webrtc_teardowns()) return;
    std::fprintf(stderr, "The program ended with %zu WebRTC teardowns under way: the stack was not settled\n",
                 under_way);
    std::fflush(nullptr);
    std::_Exit(1);
  }
};
[[maybe_unused]] const bool g_ends_settled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EndsSettled());
  return true;
}();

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
    co_await pair->viewer->close_and_wait();
    co_await pair->host->close_and_wait();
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
    co_await pair->viewer->close_and_wait();
    co_await pair->host->close_and_wait();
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
    co_await pair->host->close_and_wait();
  });
}

}  // namespace
}  // namespace kestrane::remote

namespace kestrane::remote {
namespace {

// A viewer's offer as the host receives it, and a fresh host peer to apply it to.
struct OfferAtHost {
  WorkspacePeer host;
  SessionDescription offer;
  std::string fingerprint;
};

Task<std::optional<OfferAtHost>> offer_at_host() {
  auto config = read_ice_config("[]", std::nullopt);
  auto viewer = co_await create_workspace_peer(*config, kLoopback);
  auto host = co_await create_workspace_peer(*config, kLoopback);
  if (!viewer || !host) co_return std::nullopt;
  auto offer = co_await create_workspace_offer(*viewer);
  if (!offer) co_return std::nullopt;
  auto local = co_await apply_local_description(*viewer, std::move(*offer));
  co_await close_workspace_peer(*viewer);
  if (!local) co_return std::nullopt;
  auto fingerprint = check_workspace_sdp(local->sdp);
  co_return OfferAtHost{std::move(*host), std::move(*local), *fingerprint};
}

std::string with_candidates(std::string sdp, int extra) {
  for (int i = 0; i < extra; ++i) sdp += "a=candidate:" + std::to_string(100 + i) + " 1 UDP 5 127.0.0.1 9 typ host\r\n";
  return sdp;
}

TEST(WebRtcPair, RemoteDescriptionsAreAdmittedOnceAndWithinTheirLimits) {
  run_async([]() -> Task<void> {
    // 128 candidate lines in all are applied; a second description for the same peer is not.
    auto at_host = co_await offer_at_host();
    CO_ASSERT_TRUE(at_host.has_value());
    const int present = static_cast<int>(candidate_lines(at_host->offer.sdp).size());
    sync::AdmissionRegistry ledger;
    auto grant = grant_for(at_host->fingerprint, 60000, "n-1");
    auto full = at_host->offer;
    full.sdp = with_candidates(full.sdp + "a=end-of-candidates\r\n", 128 - present);
    auto applied = co_await apply_remote_description(at_host->host, full, expectation_for(grant), grant, ledger,
                                                     platform::clock_now_ms());
    EXPECT_TRUE(applied.has_value()) << debug_form(applied.error());
    auto second_grant = grant_for(at_host->fingerprint, 60000, "n-2");
    auto again = co_await apply_remote_description(at_host->host, at_host->offer, expectation_for(second_grant),
                                                   second_grant, ledger, platform::clock_now_ms());
    CO_ASSERT_TRUE(!again.has_value());
    EXPECT_EQ(again.error().kind, WebRtcTransportError::Kind::Closed);

    // 129 are refused, and the peer is closed.
    auto crowded = co_await offer_at_host();
    CO_ASSERT_TRUE(crowded.has_value());
    auto grant3 = grant_for(crowded->fingerprint, 60000, "n-3");
    auto too_many = crowded->offer;
    too_many.sdp = with_candidates(too_many.sdp, 129 - present);
    auto refused = co_await apply_remote_description(crowded->host, too_many, expectation_for(grant3), grant3, ledger,
                                                     platform::clock_now_ms());
    CO_ASSERT_TRUE(!refused.has_value());
    EXPECT_EQ(refused.error().kind, WebRtcTransportError::Kind::InvalidDescription);
    EXPECT_FALSE(crowded->host.connection->local_description().has_value());

    // The ledger is the runtime's: a grant's nonce is admitted once while it is valid.
    auto replay = co_await offer_at_host();
    CO_ASSERT_TRUE(replay.has_value());
    auto replayed = co_await apply_remote_description(replay->host, replay->offer, expectation_for(grant), grant,
                                                      ledger, platform::clock_now_ms());
    CO_ASSERT_TRUE(!replayed.has_value());
    EXPECT_EQ(debug_form(replayed.error()), "Contract(Replay)");
    co_await close_workspace_peer(at_host->host);
  });
}

std::vector<std::string> lines_with(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with(prefix)) out.push_back(std::move(line));
  }
  return out;
}

// A host whose viewer is gone (its candidates point to a closed port) waits out its grant:
// the diagnostics give each pair as libnice checked it, with no raw address and none of
// libnice's own debug lines; once the attempt is over nothing follows its checks any more.
TEST(WebRtcPair, AFailedWaitStatesTheChecksOfEachPair) {
  run_async([]() -> Task<void> {
    auto at_host = co_await offer_at_host();
    CO_ASSERT_TRUE(at_host.has_value());
    EXPECT_GE(ice_check_watches(), 1u);
    sync::AdmissionRegistry ledger;
    auto grant = grant_for(at_host->fingerprint, 4000, "n-gone");
    auto applied = co_await apply_remote_description(at_host->host, at_host->offer, expectation_for(grant), grant,
                                                     ledger, platform::clock_now_ms());
    CO_ASSERT_TRUE(applied.has_value());
    auto answer = co_await create_workspace_answer(at_host->host);
    CO_ASSERT_TRUE(answer.has_value());
    auto local = co_await apply_local_description(at_host->host, std::move(*answer));
    CO_ASSERT_TRUE(local.has_value());

    ::testing::internal::CaptureStderr();
    auto completed = co_await complete_workspace_connection(std::move(at_host->host));
    const std::string err = ::testing::internal::GetCapturedStderr();
    CO_ASSERT_TRUE(!completed.has_value());
    EXPECT_EQ(completed.error().kind, WebRtcTransportError::Kind::Timeout);

    const auto failures = lines_with(err, "Workspace WebRTC failure: ");
    EXPECT_FALSE(failures.empty()) << err;
    CO_ASSERT_TRUE(!failures.empty());
    EXPECT_TRUE(failures[0].starts_with("Workspace WebRTC failure: " + debug_form(completed.error()) + ", ICE="))
        << failures[0];
    const auto checks = lines_with(err, "Workspace ICE check: ");
    EXPECT_FALSE(checks.empty()) << err;
    CO_ASSERT_TRUE(!checks.empty());
    std::uint64_t sent = 0;
    for (const auto& line : checks) {
      unsigned long long s = 0, r = 0, p = 0;
      char state[32] = {}, nominated[8] = {};
      const int read = std::sscanf(line.c_str(),
                                   "Workspace ICE check: state=%31s nominated=%7s sent=%llu received=%llu responses=%llu",
                                   state, nominated, &s, &r, &p);
      EXPECT_EQ(read, 5) << line;
      EXPECT_NE(std::string_view(state), "succeeded") << line;
      EXPECT_EQ(std::string_view(nominated), "false") << line;
      // Nobody listens at the far end: our requests went unanswered, none came in.
      EXPECT_EQ(r, 0u) << line;
      EXPECT_EQ(p, 0u) << line;
      sent += s;
    }
    EXPECT_GE(sent, 2u) << err;
    EXPECT_EQ(err.find("127.0.0.1"), std::string::npos) << err;
    EXPECT_EQ(err.find("Agent 0x"), std::string::npos) << err;
    EXPECT_EQ(ice_check_watches(), 0u);
  });
}

// Once both sides are up, libnice's debug output is off again.
TEST(WebRtcPair, ConnectedPeersFollowNoChecks) {
  run_async([]() -> Task<void> {
    auto pair = co_await connect_pair();
    CO_ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(ice_check_watches(), 0u);
    co_await pair->viewer->close_and_wait();
    co_await pair->host->close_and_wait();
  });
}

// Holds the WebRTC thread inside a call of its own until opened (at most kPatience), so
// that what is posted to the thread meanwhile stays queued.
class HeldThread {
public:
  void hold() {
    std::unique_lock lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, kestrane::testing::kPatience, [this] { return open_; });
  }
  bool held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, open_ = false;
};

// A peer dropped after its close leaves its own references to the elements for the WebRTC
// thread to let go of, and the last of them frees the DTLS elements' OpenSSL state. Until
// they are let go of, the peer's teardown is under way, so a program that settles the
// stack before it returns waits for them rather than meet OpenSSL's cleanup at exit with
// them. The test returns with them still queued: its program's settle waits for them.
TEST(WebRtcPair, APeerDroppedAfterItsCloseIsUnderWayUntilTheStackLetsGoOfItsElements) {
  run_async([]() -> Task<void> {
    const auto no_teardown = [] { return webrtc_teardowns_under_way() == 0; };
    CO_ASSERT_TRUE(co_await testing::co_eventually(no_teardown));
    auto config = read_ice_config("[]", std::nullopt);
    CO_ASSERT_TRUE(config.has_value());
    auto peer = co_await create_workspace_peer(*config, kLoopback);
    CO_ASSERT_TRUE(peer.has_value());
    co_await close_workspace_peer(*peer);
    CO_ASSERT_TRUE(co_await testing::co_eventually(no_teardown));

    // A closed peer answers a later close on the WebRTC thread: there it holds the thread.
    auto thread = std::make_shared<HeldThread>();
    struct Opens {
      std::shared_ptr<HeldThread> thread;
      ~Opens() { thread->open(); }
    } opens{thread};
    peer->connection->close([thread] { thread->hold(); });
    CO_ASSERT_TRUE(co_await testing::co_eventually([&] { return thread->held(); }));
    peer->connection.reset();
    EXPECT_EQ(webrtc_teardowns_under_way(), 1u) << "the dropped peer's references are still to be let go of";
  });
}

// A peer's pipeline is stopped on a thread of its own, started from the WebRTC thread's
// loop; on a machine out of threads that start fails. The failure is said and the close
// is answered: never std::terminate, which ended the process from inside GLib.
TEST(WebRtcPairDeathTest, AClosedPeerWhosePipelineCannotGetAThreadIsReportedAndItsCloseAnswered) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool closed = false;
        run_async([&]() -> Task<void> {
          auto pair = co_await connect_pair();
          if (!pair) std::_Exit(2);
          if (!kestrane::testing::forbid_new_threads()) std::_Exit(3);
          co_await pair->host->close_and_wait();
          closed = true;
        });
        // The pipelines are left as they stand, and the process goes on; it ends as an
        // ending process with pipelines running does, without its static destructors.
        std::fflush(nullptr);
        std::_Exit(closed && webrtc_teardowns_under_way() > 0 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0),
      "Workspace WebRTC failure: a peer connection's pipeline cannot be stopped: Resource temporarily unavailable");
}

}  // namespace
}  // namespace kestrane::remote
