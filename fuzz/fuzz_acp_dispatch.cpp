// Fuzzes the ACP message dispatch with what an agent may write: each input line is parsed
// as the frame reader parses it and handed to the dispatcher (an unparsable line becomes
// the reader's unreadable-frame record), on a session that has a session, a running
// prompt and pending setting changes. After every frame the session's bounds hold, every
// frame written back to the agent is a JSON-RPC 2.0 object of at most 1 MiB, and the
// state stays consistent (a turn is active only while its prompt is pending).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "acp/dispatch.h"
#include "acp/requests.h"
#include "acp/settings.h"
#include "providers/provider_frames.h"

namespace ka = kestrane::acp;
namespace kp = kestrane::providers;
using json = nlohmann::json;

#define CHECK(cond)                                                                     \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            std::fprintf(stderr, "invariant failed: %s (line %d)\n", #cond, __LINE__);  \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

namespace {

class RecordingTransport final : public kp::ProviderTransport {
public:
    std::expected<void, std::string> write(const json& message) override {
        CHECK(message.is_object());
        CHECK(message.contains("jsonrpc") && message["jsonrpc"] == "2.0");
        const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
        if (text.size() > ka::kRequestLimit) return std::unexpected(std::string("Request exceeds 1 MiB"));
        ++writes;
        return {};
    }
    kp::FramePoll poll() override {
        if (incoming.empty()) return kp::FramesEmpty{};
        auto next = std::move(incoming.front());
        incoming.pop_front();
        return next;
    }
    std::optional<bool> child_ended() override { return false; }
    void terminate() override {}
    std::string stderr_tail() override { return {}; }
    std::deque<kp::FramePoll> incoming;
    std::size_t writes = 0;
};

void check_bounds(const ka::AcpSession& s) {
    CHECK(s.pending_requests.size() <= ka::kMaxPendingRequests);
    CHECK(s.pending_permissions.size() <= ka::kMaxPermissions);
    CHECK(s.tool_calls.size() <= ka::kMaxToolCalls);
    CHECK(s.activity_lines.size() <= ka::kMaxActivityLines);
    CHECK(s.event_queue.size() <= ka::kMaxEvents);
    CHECK(s.recent_messages.size() <= ka::kMaxRecentMessages);
    CHECK(s.reply_text.size() <= ka::kMaxReplyBytes);
    CHECK(s.config_options.size() <= ka::kMaxConfigOptions);
    for (const auto& p : s.pending_permissions) CHECK(!p.options.empty());
    std::size_t bytes = 0;
    for (const auto& m : s.recent_messages) bytes += m.text.size();
    CHECK(bytes <= ka::kMaxRecentMessageBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    ka::AcpSession s;
    auto transport = std::make_unique<RecordingTransport>();
    RecordingTransport* t = transport.get();
    s.process = std::move(transport);
    static const kestrane::platform::SystemClock clock;
    s.clock = &clock;
    s.started_at = clock.now();
    s.flavour = static_cast<ka::AcpFlavour>(input.ConsumeIntegralInRange<int>(0, 2));
    s.initialized = true;
    s.session_id = "ses";
    s.load_session_supported = true;
    s.config_options = {ka::ConfigOption{"model", "Model", "model", "a", {{"a", "A", ""}, {"b", "B", ""}}}};
    (void)ka::set_acp_config_option(s, "model", "b");
    if (input.ConsumeBool()) (void)ka::start_acp_prompt(s, "go", input.ConsumeBool(), 7);
    while (input.remaining_bytes() > 0) {
        const std::string line = input.ConsumeRandomLengthString(4096);
        auto parsed = kp::parse_frame_document(line);
        if (parsed) {
            ka::dispatch_acp_frame(s, *parsed);
        } else {
            kp::FrameScanner scanner;
            scanner.feed(line);
            kp::UnreadableFrame frame = scanner.finish();
            frame.not_json = true;
            frame.bytes = line.size();
            t->incoming.emplace_back(kp::FrameRead(frame));
            ka::dispatch_acp_message(s);
        }
        check_bounds(s);
        // A running turn is always the one whose prompt is still pending.
        if (s.active_turn) CHECK(!ka::pending_prompt_ids(s).empty());
        if (input.ConsumeBool()) (void)ka::drain_acp_events(s);
    }
    return 0;
}
