// A viewer that floods the host over a real WebRTC data channel: two webrtcbin peers over
// loopback UDP, the host's serve task, and a viewer that writes frames straight onto the
// channel, faster than the host takes them, and never reads what the host answers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <fstream>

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

TEST(WebRtcFlood, AViewerFloodingTheHostLeavesItsMemoryBoundedAndASecondViewerIsServed) {
  const sync::StreamBinding binding{"ws-42", "inc-3"};
  long growth_kib = -1;
  bool flooded_session_ended = false;
  std::size_t frames_written = 0;
  std::vector<std::string> second_viewer_got;
  ::testing::internal::CaptureStderr();
  run_async([&]() -> Task<void> {
    auto executor = context_executor(co_await asio::this_coro::executor);
    auto pair = co_await connect_pair();
    CO_ASSERT_TRUE(pair.has_value());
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
    CO_ASSERT_TRUE(co_await testing::co_eventually([&] { return pair->host->frames_received() >= 201; }));
    CO_ASSERT_TRUE(reset_peak_rss());
    const long start_kib = status_kib("VmRSS:");
    // 10,000 receipt queries of 16 KiB each (white space after the JSON), one frame apiece,
    // each a whole message the host must read and answer; written as fast as the channel
    // takes them.
    for (std::uint64_t i = 0; i < 10'000; ++i) {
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
      // would count as the host's: the flood keeps little of its own unsent.
      while (pair->viewer->connection()->buffered_amount() >= 256 * 1024)
        co_await sleep_for(std::chrono::milliseconds(1));
    }
    // The host takes what it can; then the session has ended or the host is idle again.
    co_await testing::co_eventually(
        [&] { return first.ended->load() || pair->host->frames_received() >= frames_written + 1; },
        std::chrono::seconds(120));
    flooded_session_ended = first.ended->load();
    growth_kib = status_kib("VmHWM:") - start_kib;
    first.task->stop();
    co_await pair->host->close_and_wait();
    // The flooding viewer's stack is stuck sending towards a peer that closed, as a host's
    // would be towards a viewer that stopped reading: its teardown may never end, and must
    // hold up no other peer of the process.
    asio::co_spawn(
        asio::make_strand(executor), [flooder = pair->viewer]() -> Task<void> { co_await flooder->close_and_wait(); },
        asio::detached);

    // A second viewer is served: the host's clock comes first.
    auto second = co_await connect_pair();
    CO_ASSERT_TRUE(second.has_value());
    Served next = serve(second->host, binding);
    CO_ASSERT_TRUE((co_await second->viewer->send(sync::SendLane::Control, catchup)).has_value());
    for (int i = 0; i < 2; ++i) {
      auto got = co_await second->viewer->receive();
      if (!got) break;
      second_viewer_got.push_back(got->bytes);
    }
    next.task->stop();
    co_await testing::co_eventually([&] { return next.ended->load(); });
    co_await second->viewer->close_and_wait();
    co_await second->host->close_and_wait();
  });
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  if (flooded_session_ended) {
    EXPECT_NE(diagnostics.find(" channel_overflow queued="), std::string::npos) << "the host closed the session unsaid";
  }
  std::printf("flood: %zu frames written, resident memory +%ld KiB at its peak, flooded session %s\n", frames_written,
              growth_kib, flooded_session_ended ? "closed" : "served to the end");
  EXPECT_GT(frames_written, 0u);
  // Either the host kept up or it closed the flooding session; both leave it bounded.
  RecordProperty("flooded_session_ended", flooded_session_ended ? "yes" : "no");
  EXPECT_GE(growth_kib, 0);
  EXPECT_LE(growth_kib, 8 * 1024) << "the host's resident memory grew by " << growth_kib << " KiB";
  ASSERT_EQ(second_viewer_got.size(), 2u);
  EXPECT_TRUE(second_viewer_got[0].starts_with(R"({"type":"host_clock")")) << second_viewer_got[0];
}

}  // namespace
}  // namespace kestrane::remote
