// A viewer that floods the host over a real WebRTC data channel: two webrtcbin peers over
// loopback UDP, the host's serve task, and a viewer that writes frames straight onto the
// channel, faster than the host takes them, and never reads what the host answers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <sstream>

#include "async_support.h"
#include "pair_support.h"
#include "remote/host_serve.h"
#include "remote/message_transport.h"
#include "remote/webrtc/frames.h"
#include "sync/control.h"
#include "sync/record_stream.h"

namespace kestrane::remote {
namespace {

using testing::run_async;

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

// Resets the peak resident size, so VmHWM reads the peak from here on.
bool reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

// The host's end of the channel on a slow link: each send is taken 2 ms late, so the host
// answers a few hundred messages a second while the flood arrives at the channel's speed.
class SlowLink final : public MessageTransport {
 public:
  SlowLink(std::shared_ptr<WorkspaceTransport> inner, const Executor& executor)
      : inner_(std::move(inner)), executor_(executor) {}
  boost::asio::any_io_executor executor() const override { return inner_->executor(); }
  void async_send(std::string message, sync::SendLane lane, SendHandler handler) override {
    inner_->async_send(std::move(message), lane, [executor = executor_, handler = std::move(handler)](auto failure) {
      auto timer = std::make_shared<asio::steady_timer>(executor, std::chrono::milliseconds(2));
      timer->async_wait([timer, handler, failure](const boost::system::error_code&) { handler(failure); });
    });
  }
  void async_receive(ReceiveHandler handler) override { inner_->async_receive(std::move(handler)); }
  void close() override { inner_->close(); }
  ConnectionTransportState& state() override { return inner_->state(); }
  Instant last_heard() const override { return inner_->last_heard(); }

 private:
  std::shared_ptr<WorkspaceTransport> inner_;
  Executor executor_;
};

struct Served {
  std::shared_ptr<ServeTask> task;
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

Served serve(const std::shared_ptr<MessageTransport>& host, const sync::StreamBinding& binding) {
  auto stream = std::make_shared<sync::SharedRecordStream>();
  stream->source.binding = binding;
  ServeInputs in;
  {
    std::lock_guard lock(host->state().mutex);
    in.server.session = host->state().live.session;
  }
  auto context = std::make_shared<sync::HostContext>();
  context->device_id = "host-device";
  context->is_product_signed_in = [] { return true; };
  in.server.expiry = std::make_shared<sync::SessionExpiry>(in.server.session.expires_at_ms);
  in.server.context = context;
  in.server.local_workspace = 1;
  in.server.stream = stream;
  in.server.requests = sync::make_host_request_queue();
  in.transport = host;
  Served served;
  served.task = start_serve_task(std::move(in), [ended = served.ended] { *ended = true; });
  return served;
}

// Reads the host's answers off the viewer's channel and throws them away: a viewer whose
// stack takes everything and whose application reads nothing.
void discard_everything(const std::shared_ptr<WorkspaceTransport>& viewer, const Executor& executor) {
  asio::co_spawn(
      asio::make_strand(executor),
      [viewer]() -> Task<void> {
        while (co_await viewer->receive()) {
        }
      },
      asio::detached);
}

// The flood's own bounds, each met long before the test's limit. A loaded machine writes a
// few thousand frames in kFloodFor and its host may take them all; alone the host closes
// the session within a second.
constexpr auto kFloodFor = std::chrono::seconds(20);
// A host takes what is queued for it or ends the session: one that takes no frame for this
// long while the session lasts keeps a session that does nothing.
constexpr auto kFloodStallLimit = std::chrono::seconds(10);
// After the flood the host has at most its channel's queue and the stack's buffers to
// take, a few hundred frames.
constexpr auto kFloodDrainLimit = std::chrono::seconds(30);
// The test's other waits: the warm-up's frames reaching the host, the second viewer's first
// two messages, and its session's end once stopped.
constexpr auto kWarmUpLimit = std::chrono::seconds(30);
constexpr auto kSecondViewerLimit = std::chrono::seconds(20);
constexpr auto kSessionEndLimit = std::chrono::seconds(10);
// A connect waits for each side's local candidates, then for each side's completion.
constexpr auto kConnectLimit = 2 * kLocalCandidateWait + 2 * std::chrono::milliseconds(kConnectionWaitMs);
// The watchdog comes after every one of those bounds, so that a bound that passes is what
// the test reports, never a body the watchdog cut short; the half minute over their sum is
// for what is bounded only against a hung stack (its calls, the closes), milliseconds on a
// working one. The program's CTest timeout (tests/remote/CMakeLists.txt) comes after this.
constexpr auto kFloodTestLimit = std::chrono::ceil<std::chrono::seconds>(
    2 * kConnectLimit + std::chrono::milliseconds(200) + kWarmUpLimit + kFloodFor + kFloodDrainLimit +
    kSecondViewerLimit + kSessionEndLimit + std::chrono::seconds(30));
static_assert(kFloodTestLimit < std::chrono::seconds(360));

// The test's standard error, captured for the host's trace lines and written out, with the
// test's own timeline, whenever the test failed, however its body ended.
class FloodDiagnostics {
 public:
  FloodDiagnostics() { ::testing::internal::CaptureStderr(); }
  ~FloodDiagnostics() {
    const std::string& text = captured();
    if (!::testing::Test::HasFailure() && std::uncaught_exceptions() == 0) return;
    std::printf("flood timeline:\n");
    for (const auto& line : timeline_) std::printf("  %s\n", line.c_str());
    std::printf("flood captured standard error:\n%s\n", text.c_str());
  }
  const std::string& captured() {
    if (!captured_) captured_ = ::testing::internal::GetCapturedStderr();
    return *captured_;
  }
  void note(std::string line) {
    if (timeline_.size() < 256) timeline_.push_back(std::move(line));
  }

 private:
  std::vector<std::string> timeline_;
  std::optional<std::string> captured_;
};

TEST(WebRtcFlood, AViewerFloodingTheHostLeavesItsMemoryBoundedAndASecondViewerIsServed) {
  const sync::StreamBinding binding{"ws-42", "inc-3"};
  long growth_kib = -1;
  bool memory_read = false;
  bool flooded_session_ended = false;
  bool all_frames_taken = false;
  std::size_t frames_written = 0;
  std::vector<std::string> second_viewer_got;
  FloodDiagnostics diagnostics;
  const auto began = std::chrono::steady_clock::now();
  auto step = [&](std::string_view what) {
    diagnostics.note(fmt::format(
        "+{}ms {}", std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count(),
        what));
  };
  const bool finished = run_async([&]() -> Task<void> {
    auto executor = context_executor(co_await asio::this_coro::executor);
    // The grant outlasts the test: a session that ran out would be closed for that, which
    // says nothing of the flood.
    PairOptions long_lived;
    long_lived.lifetime_ms = 600'000;
    step("connecting");
    auto pair = co_await connect_pair(long_lived);
    CO_ASSERT_TRUE(pair.has_value());
    step("connected");
    Served first = serve(std::make_shared<SlowLink>(pair->host, executor), binding);
    discard_everything(pair->viewer, executor);
    std::string catchup;
    sync::write_stream_message(sync::stream::CatchupRequest{binding, sync::kNoStreamCursor}, catchup);
    CO_ASSERT_TRUE((co_await pair->viewer->send(sync::SendLane::Control, catchup)).has_value());
    co_await sleep_for(std::chrono::milliseconds(200));

    sync::TransportFrame frame;
    {
      std::lock_guard lock(pair->viewer->state().mutex);
      const auto& session = pair->viewer->state().live.session;
      frame.protocol_version = session.protocol_version;
      frame.session_id = session.session_id;
      frame.workspace = session.workspace;
      frame.connection_epoch = session.connection_epoch;
    }
    // The host's start: a session that has carried traffic, so the stack's own buffers
    // along the way are in place before the count begins.
    auto padded_query = [](std::uint64_t i) {
      sync::ClientControl query = sync::control::ReceiptQuery{fmt::format("q-{:06}", i)};
      std::string text;
      json::Error error;
      if (!sync::write_client_control(query, text, error)) return std::string();
      text.append(16000 - text.size(), ' ');
      return text;
    };
    for (std::uint64_t i = 0; i < 200; ++i) {
      CO_ASSERT_TRUE((co_await pair->viewer->send(sync::SendLane::Control, padded_query(i))).has_value());
    }
    CO_ASSERT_TRUE(
        co_await testing::co_eventually([&] { return pair->host->frames_received() >= 201; }, kWarmUpLimit));
    step("warm-up taken");
    // Every frame the viewer wrote so far, the catch-up request and the 200 queries.
    const std::uint64_t frames_before = pair->host->frames_received();

    // Whether the host took a frame lately, and the timeline the diagnostics show.
    std::uint64_t host_frames = frames_before;
    auto host_moved_at = std::chrono::steady_clock::now();
    auto noted_at = host_moved_at - std::chrono::seconds(1);
    auto host_stalled = [&] {
      const auto now = std::chrono::steady_clock::now();
      if (const std::uint64_t taken = pair->host->frames_received(); taken != host_frames) {
        host_frames = taken;
        host_moved_at = now;
      }
      if (now - noted_at >= std::chrono::seconds(1)) {
        noted_at = now;
        diagnostics.note(fmt::format(
            "+{}ms written={} host_took={} host_sent={} viewer_buffered={} flooded_session_ended={}",
            std::chrono::duration_cast<std::chrono::milliseconds>(now - began).count(), frames_written,
            host_frames - frames_before, pair->host->frames_sent(), pair->viewer->connection()->buffered_amount(),
            first.ended->load()));
      }
      return now - host_moved_at >= kFloodStallLimit;
    };

    CO_ASSERT_TRUE(reset_peak_rss());
    const long start_kib = status_kib("VmRSS:");
    // Up to 10,000 receipt queries of 16 KiB each (white space after the JSON), one frame
    // apiece, each a whole message the host must read and answer; written as fast as the
    // channel takes them, until the host closes the session.
    const auto flood_ends = std::chrono::steady_clock::now() + kFloodFor;
    for (std::uint64_t i = 0; i < 10'000 && !first.ended->load() && std::chrono::steady_clock::now() < flood_ends;
         ++i) {
      frame.message_id = 1'000'000 + i;
      frame.payload = padded_query(1000 + i);
      CO_ASSERT_TRUE(!frame.payload.empty());
      auto bytes = encode_transport_frame(frame);
      CO_ASSERT_TRUE(bytes.has_value());
      if (!pair->viewer->connection()->send(
              std::span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size())))
        break;
      ++frames_written;
      // What the viewer's stack keeps unsent is the viewer's, and in this one process it
      // would count as the host's: the flood keeps little of its own unsent. Once the host
      // closed, nothing takes the viewer's buffer down again (its stack holds it for a peer
      // that is gone), so the flood ends there.
      while (pair->viewer->connection()->buffered_amount() >= 256 * 1024 && !first.ended->load() && !host_stalled() &&
             std::chrono::steady_clock::now() < flood_ends)
        co_await sleep_for(std::chrono::milliseconds(1));
      if (host_stalled()) break;
    }
    step("flood ended");
    // The host takes what it can; then the session has ended or the host took every frame.
    const std::uint64_t frames_sent_in_all = frames_before + frames_written;
    co_await testing::co_eventually(
        [&] {
          return first.ended->load() || pair->host->frames_received() >= frames_sent_in_all || host_stalled();
        },
        kFloodDrainLimit);
    step("drained");
    flooded_session_ended = first.ended->load();
    all_frames_taken = pair->host->frames_received() >= frames_sent_in_all;
    if (!flooded_session_ended && !all_frames_taken) {
      ADD_FAILURE() << "the host kept the flooded session and took "
                    << pair->host->frames_received() - frames_before << " of its " << frames_written
                    << " frames, "
                    << (host_stalled() ? "then none for " + std::to_string(kFloodStallLimit.count()) + " s"
                                       : "still coming after " + std::to_string(kFloodDrainLimit.count()) + " s");
    }
    const long peak_kib = status_kib("VmHWM:");
    memory_read = start_kib > 0 && peak_kib > 0;
    growth_kib = peak_kib - start_kib;
    first.task->stop();
    co_await pair->host->close_and_wait();
    // The flooding viewer's stack is stuck sending towards a peer that closed, as a host's
    // would be towards a viewer that stopped reading: its teardown may never end, and must
    // hold up no other peer of the process.
    asio::co_spawn(
        asio::make_strand(executor), [flooder = pair->viewer]() -> Task<void> { co_await flooder->close_and_wait(); },
        asio::detached);

    // A second viewer is served: the host's clock comes first.
    step("second viewer connecting");
    auto second = co_await connect_pair();
    CO_ASSERT_TRUE(second.has_value());
    step("second viewer connected");
    Served next = serve(second->host, binding);
    CO_ASSERT_TRUE((co_await second->viewer->send(sync::SendLane::Control, catchup)).has_value());
    // Received on this strand beside the wait, which bounds it. The strand and the task are
    // named first: a capturing lambda made inside a co_await expression is destroyed twice
    // by GCC 12 (see async.h), which would drop the viewer once too often.
    const auto here = co_await asio::this_coro::executor;
    auto receive_two = [viewer = second->viewer, &second_viewer_got]() -> Task<void> {
      while (second_viewer_got.size() < 2) {
        auto got = co_await viewer->receive();
        if (!got) co_return;
        second_viewer_got.push_back(got->bytes);
      }
    };
    asio::co_spawn(here, std::move(receive_two), asio::detached);
    co_await testing::co_eventually([&] { return second_viewer_got.size() >= 2; }, kSecondViewerLimit);
    step("second viewer answered");
    next.task->stop();
    co_await testing::co_eventually([&] { return next.ended->load(); }, kSessionEndLimit);
    co_await second->viewer->close_and_wait();
    co_await second->host->close_and_wait();
    step("second session closed");
  }, kFloodTestLimit);
  // What the body left unset after a watchdog stop is no finding of its own.
  ASSERT_TRUE(finished) << "the watchdog stopped the flood test after " << kFloodTestLimit.count()
                        << " s; its timeline shows the step it was in";
  const bool closed_for_overflow = diagnostics.captured().find(" channel_overflow queued=") != std::string::npos;
  const char* outcome = flooded_session_ended ? "flooded session closed"
                        : all_frames_taken    ? "flooded session served to the end"
                                              : "flooded session neither closed nor served";
  const char* why = flooded_session_ended
                        ? (closed_for_overflow ? "the host's queue for the channel passed its bound" : "unsaid")
                    : all_frames_taken ? "the host took every frame written" : "the host stopped taking frames";
  std::printf("flood: %zu frames written, resident memory +%ld KiB at its peak, %s (%s)\n", frames_written, growth_kib,
              outcome, why);
  RecordProperty("flooded_session", outcome);
  RecordProperty("flood_frames_written", std::to_string(frames_written));
  if (flooded_session_ended) {
    EXPECT_TRUE(closed_for_overflow) << "the host closed the flooded session unsaid";
  }
  EXPECT_GT(frames_written, 0u);
  // Either the host kept up or it closed the flooding session; both leave it bounded.
  // The kernel counts resident pages per CPU and reads them approximately, so a peak with
  // no growth can read a few hundred KiB under the start: only the readings themselves
  // must exist.
  EXPECT_TRUE(memory_read) << "no resident memory figures in /proc/self/status";
  EXPECT_LE(growth_kib, 8 * 1024) << "the host's resident memory grew by " << growth_kib << " KiB";
  ASSERT_EQ(second_viewer_got.size(), 2u);
  EXPECT_TRUE(second_viewer_got[0].starts_with(R"({"type":"host_clock")")) << second_viewer_got[0];
}

}  // namespace
}  // namespace kestrane::remote
