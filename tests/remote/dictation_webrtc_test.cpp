// Viewers' dictation over a real WebRTC data channel: two webrtcbin peers over loopback
// UDP, the host's serve task with a dictation session over the dictation service
// (scripted engines), and a scripted viewer speaking the protocol on the other end.
#include <gtest/gtest.h>

#include "async_support.h"
#include "dictation/scripted_service.h"
#include "json/base64.h"
#include "json/digest.h"
#include "pair_support.h"
#include "remote/host_dictation.h"
#include "remote/host_serve.h"
#include "sync/record_stream.h"

namespace kestrane::remote {
namespace {

using testing::run_async;

// The exchange runs inside a coroutine and stores the replies outside it; their exact text is
// compared after both peers are closed, so a wrong reply does not cut the shutdown short.
TEST(WebRtcDictation, AViewerUploadsARecordingAndGetsTheHostsText) {
  dictation::ScriptedService speech;
  speech.prepare();
  speech.start();
  // The scripted segment starts with a space and the final reply has none, so the text is trimmed
  // on its way to the viewer.
  speech.whisper->segments = [](std::span<const float>) {
    return std::vector<std::pair<std::string, float>>{{" Spoken across the channel.", 0.0f}};
  };
  std::vector<std::string> replies;
  std::atomic<bool> served_to_end{false};
  run_async([&]() -> Task<void> {
    auto pair = co_await connect_pair();
    CO_ASSERT_TRUE(pair.has_value());
    const sync::StreamBinding binding{"ws-42", "inc-3"};
    auto stream = std::make_shared<sync::SharedRecordStream>();
    stream->source.binding = binding;
    ServeInputs in;
    {
      // The session is copied under the host state's mutex, and the lock is released before the
      // serve task starts.
      std::lock_guard lock(pair->host->state().mutex);
      in.server.session = pair->host->state().live.session;
    }
    auto context = std::make_shared<sync::HostContext>();
    context->device_id = "host-device";
    context->is_product_signed_in = [] { return true; };
    in.server.expiry = std::make_shared<sync::SessionExpiry>(in.server.session.expires_at_ms);
    in.server.context = context;
    in.server.local_workspace = 1;
    in.server.stream = stream;
    in.server.requests = sync::make_host_request_queue();
    in.server.dictation = peer_dictation_hosts([&] { return speech.service; });
    in.transport = pair->host;
    auto task = start_serve_task(std::move(in), [&] { served_to_end = true; });

    std::string catchup;
    // The request names the same binding as the host's stream source, and its cursor says that the
    // viewer holds nothing yet.
    sync::write_stream_message(sync::stream::CatchupRequest{binding, sync::kNoStreamCursor}, catchup);
    CO_ASSERT_TRUE((co_await pair->viewer->send(sync::SendLane::Control, catchup)).has_value());
    // The next dictation reply, past the host's clock and record stream messages.
    auto next_reply = [&]() -> Task<std::string> {
      // A closed channel yields "(closed)" instead of another wait, so a broken connection shows
      // up as a wrong reply rather than a hang.
      for (;;) {
        auto got = co_await pair->viewer->receive();
        if (!got) co_return "(closed)";
        if (got->bytes.starts_with(sync::kDictationReplyPrefix)) co_return got->bytes;
      }
    };
    const std::string id = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    std::string audio(16384, '\0');
    // Each pair of bytes is a sample with a zero low byte and a high byte counting 0 to 49, so
    // sample 2 sets audio[5] to 2. The second chunk starts at sample 4096, where the count is 46,
    // so the two chunks differ and swapping them would change the digest.
    for (std::size_t i = 0; i < audio.size(); i += 2) audio[i + 1] = static_cast<char>((i / 2) % 50);
    // The span is a fixed 8192 bytes, so with 16384 bytes of audio the offset may be at most 8192.
    auto chunk = [&](std::size_t offset) {
      return R"({"dictation":{"op":"chunk","id":")" + id + R"(","offset":)" + std::to_string(offset) + R"(,"pcm":")" +
             json::base64(std::span(reinterpret_cast<const unsigned char*>(audio.data()) + offset, 8192)) + R"("}})";
    };
    // The order matters: begin opens the recording under the id, the chunks follow by offset, and
    // finish states the total length and the SHA-256 of the raw audio, not of its base64 text.
    const std::vector<std::string> packets{
        R"({"dictation":{"op":"begin","id":")" + id +
            R"(","target":{"workspace":"ws-42","entity":"7","input":"terminal-line","generation":"7"},"language":""}})",
        chunk(0), chunk(8192),
        R"({"dictation":{"op":"finish","id":")" + id + R"(","bytes":16384,"sha256":")" + json::sha256_hex(audio) +
            R"("}})"};
    // Sending waits for a reply after each packet, which is what lets replies 0 to 3 be matched to
    // the four packets by index.
    for (const std::string& p : packets) {
      CO_ASSERT_TRUE((co_await pair->viewer->send(sync::SendLane::Control, p)).has_value());
      replies.push_back(co_await next_reply());
    }
    // Other replies may come before the final one, so it is looked for by phase, with a bound of
    // 50 to end the loop if it does not come.
    for (int i = 0; i < 50 && replies.back().find(R"("phase":"done")") == std::string::npos; ++i)
      replies.push_back(co_await next_reply());
    // The task is stopped and has reported its end before the peers close, since its callback
    // writes to a local of this test.
    task->stop();
    co_await testing::co_eventually([&] { return served_to_end.load(); });
    co_await pair->viewer->close_and_wait();
    co_await pair->host->close_and_wait();
  });
  // Four answers to the packets plus at least the final one.
  ASSERT_GE(replies.size(), 5u);
  // The viewer sent the target with workspace first; the reply has its keys in alphabetical order,
  // and the comparison is on exact text.
  const std::string target = R"("target":{"entity":"7","generation":"7","input":"terminal-line","workspace":"ws-42"})";
  EXPECT_EQ(replies[0], R"({"dictation_reply":{"id":"0f1e2d3c4b5a69788796a5b4c3d2e1f0","offset":0,"phase":"recording",)" +
                            target + "}}");
  EXPECT_EQ(replies[1], R"({"dictation_reply":{"id":"0f1e2d3c4b5a69788796a5b4c3d2e1f0","offset":8192,"phase":"uploading"}})");
  EXPECT_EQ(replies[2], R"({"dictation_reply":{"id":"0f1e2d3c4b5a69788796a5b4c3d2e1f0","offset":16384,"phase":"uploading"}})");
  EXPECT_EQ(replies[3], R"({"dictation_reply":{"id":"0f1e2d3c4b5a69788796a5b4c3d2e1f0","phase":"transcribing"}})");
  EXPECT_EQ(replies.back(), R"({"dictation_reply":{"detail":"","id":"0f1e2d3c4b5a69788796a5b4c3d2e1f0","phase":"done",)" +
                                target + R"(,"text":"Spoken across the channel."}})");
  // Back to one owner: the session and the task have let go of the dictation service they were
  // handed.
  EXPECT_TRUE(dictation::eventually([&] { return speech.service.use_count() == 1; }));
}

}  // namespace
}  // namespace kestrane::remote
