// Throughput of the provider frame reader: the one large reply a resume may bring
// (32 MiB under the allowance), a stream of ordinary notifications, and the scanner
// that examines skipped over-long lines.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "providers/provider_frames.h"

namespace {

using namespace kestrane::providers;

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
    std::expected<std::size_t, kestrane::platform::OsError> read(char* out, std::size_t max) override {
        std::size_t n = std::min(max, bytes_.size() - offset_);
        std::memcpy(out, bytes_.data() + offset_, n);
        offset_ += n;
        return n;
    }

private:
    const std::string& bytes_;
    std::size_t offset_ = 0;
};

// A reply of exactly size bytes before its newline, its result an array of objects
// whose texts are text_bytes long, as a rollout of many items looks.
std::string reply_line(std::uint64_t id, std::size_t size, std::size_t text_bytes = 19) {
    std::string line = "{\"id\":" + std::to_string(id) + ",\"result\":{\"items\":[";
    const std::string item =
        "{\"type\":\"message\",\"text\":\"" + std::string(text_bytes, 'w') + "\"},";
    while (line.size() + item.size() + 5 < size) line += item;
    line += "{}]}}";
    while (line.size() < size) line.insert(line.size() - 4, " ");
    line += '\n';
    return line;
}

// Argument: the length of each item's text (small items stress the value tree, long
// ones the tokenizer).
void BM_LargeReply32MiB(benchmark::State& state) {
    const std::string stream =
        reply_line(7, 32 * 1024 * 1024 - 16, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        MemorySource source(stream);
        BufferedInput input(source, 8192);
        auto allowance = std::make_shared<LargeReplyAllowance>(allowance_for_id(7));
        ProviderFrameReader reader(allowance);
        FrameRead read = reader.read_frame(input);
        if (!std::holds_alternative<nlohmann::json>(read)) state.SkipWithError("not a frame");
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_LargeReply32MiB)->Arg(19)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_NotificationStream(benchmark::State& state) {
    std::string stream;
    const std::string line =
        "{\"method\":\"item/agentMessage/delta\",\"params\":{\"threadId\":\"t-1\",\"turnId\":\"u-2\","
        "\"itemId\":\"i-3\",\"delta\":\"some streamed words of an answer\"}}\n";
    while (stream.size() < 8 * 1024 * 1024) stream += line;
    for (auto _ : state) {
        MemorySource source(stream);
        BufferedInput input(source, 8192);
        ProviderFrameReader reader;
        for (;;) {
            FrameRead read = reader.read_frame(input);
            if (std::holds_alternative<FrameFailed>(read)) break;
            benchmark::DoNotOptimize(read);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_NotificationStream)->Unit(benchmark::kMillisecond);

void BM_SkipOverLong32MiB(benchmark::State& state) {
    // Without an allowance the same reply is skipped: the scanner runs over every byte.
    const std::string stream = reply_line(7, 32 * 1024 * 1024 - 16);
    for (auto _ : state) {
        MemorySource source(stream);
        BufferedInput input(source, 8192);
        ProviderFrameReader reader;
        FrameRead read = reader.read_frame(input);
        if (!std::holds_alternative<UnreadableFrame>(read)) state.SkipWithError("not skipped");
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SkipOverLong32MiB)->Unit(benchmark::kMillisecond);

}  // namespace
