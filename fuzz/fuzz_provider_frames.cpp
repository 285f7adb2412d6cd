// Fuzzes the provider frame reader the way a child's reader thread drives it: the input
// becomes a byte stream delivered in fuzzer-chosen chunks (each chunk may repeat, so
// lines can pass the 1 MiB frame limit), read through BufferedInput and
// ProviderFrameReader until the final failure. Every read is checked against the lines
// of the stream: no frame over its bound is delivered, an over-long line is skipped and
// reading resumes at the next line, byte counts match, the stream ends with one failure
// that says why, and a secret never leaves a read.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "providers/environment.h"
#include "providers/provider_frames.h"
#include "text/white_space.h"

namespace kp = kestrane::providers;

namespace {

constexpr std::size_t kStreamCap = 3u << 20;  // room for lines past the 1 MiB limit
constexpr std::string_view kSecret = "abcdefgh12";
constexpr std::uint64_t kFirstRead = kp::kFrameLimit + 1;
constexpr std::uint64_t kLargeRead = kp::kLargeReplyLimit + 1;

#define CHECK(cond)                                                     \
    do {                                                                \
        if (!(cond)) {                                                  \
            std::fprintf(stderr, "invariant failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                               \
        }                                                               \
    } while (0)

// Delivers the stream chunk by chunk: a read never crosses a chunk's end, as a pipe
// hands out what the writer wrote so far. Optionally ends in a read error.
class ChunkSource final : public kp::ByteSource {
public:
    ChunkSource(const std::string& stream, std::vector<std::size_t> ends, bool fail_at_end)
        : stream_(stream), ends_(std::move(ends)), fail_at_end_(fail_at_end) {}

    std::expected<std::size_t, kestrane::platform::OsError> read(char* out, std::size_t max) override {
        while (chunk_ < ends_.size() && pos_ >= ends_[chunk_]) ++chunk_;
        if (chunk_ == ends_.size()) {
            if (fail_at_end_) return std::unexpected(kestrane::platform::OsError::from_errno(EIO));
            return 0;
        }
        std::size_t n = std::min(max, ends_[chunk_] - pos_);
        std::memcpy(out, stream_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const std::string& stream_;
    std::vector<std::size_t> ends_;
    bool fail_at_end_;
    std::size_t chunk_ = 0;
    std::size_t pos_ = 0;
};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();
    const bool with_allowance = flags & 1;
    const bool with_redactor = flags & 2;
    const bool fail_at_end = flags & 4;
    const std::uint64_t allowance_id = in.ConsumeIntegralInRange<std::uint64_t>(0, 3);

    std::string stream;
    std::vector<std::size_t> ends;
    while (in.remaining_bytes() > 0 && stream.size() < kStreamCap) {
        auto len = in.ConsumeIntegralInRange<std::size_t>(1, 64);
        auto repeat = in.ConsumeBool() ? 1u : in.ConsumeIntegralInRange<std::uint32_t>(1, 40000);
        std::string bytes = in.ConsumeBytesAsString(len);
        if (bytes.empty()) break;
        for (std::uint32_t i = 0; i < repeat && stream.size() < kStreamCap; ++i) {
            stream += bytes;
            ends.push_back(stream.size());
        }
    }

    // The lines of the stream; the last one may lack its newline.
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < stream.size();) {
        std::size_t nl = stream.find('\n', at);
        std::size_t end = nl == std::string::npos ? stream.size() : nl + 1;
        lines.emplace_back(stream.data() + at, end - at);
        at = end;
    }

    auto allowance = std::make_shared<kp::LargeReplyAllowance>(
        with_allowance ? kp::allowance_for_id(allowance_id) : 0);
    std::shared_ptr<const kp::Redactor> redactor;
    if (with_redactor) redactor = std::make_shared<kp::Redactor>(std::vector<std::string>{std::string(kSecret)});

    ChunkSource source(stream, ends, fail_at_end);
    kp::BufferedInput input(source, 8192);
    kp::ProviderFrameReader reader(allowance, redactor);

    std::size_t next = 0;  // the next model line the reader must consume
    std::uint64_t in_a_row = 0;
    auto skip_blank = [&] {
        while (next < lines.size() && lines[next].back() == '\n' && kestrane::text::trim_ascii(lines[next]).empty()) ++next;
    };

    for (;;) {
        skip_blank();
        const std::uint64_t allowed = allowance->load();
        kp::FrameRead read = reader.read_frame(input);

        if (auto* doc = std::get_if<nlohmann::json>(&read)) {
            CHECK(next < lines.size());
            std::string_view line = lines[next++];
            CHECK(line.back() == '\n');
            std::string_view text = kestrane::text::trim_ascii(line);
            // Over the frame limit only as the one announced reply, and never past its bound.
            if (text.size() > kp::kFrameLimit) {
                CHECK(allowed != 0);
                CHECK(line.size() <= kLargeRead);
                CHECK(allowance->load() == 0);
            }
            if (redactor) {
                CHECK(doc->dump().find(kSecret) == std::string::npos);
            } else {
                auto again = kp::parse_frame_document(text);
                CHECK(again && *again == *doc);
            }
            in_a_row = 0;
            CHECK(reader.unreadable_in_a_row() == 0);
            CHECK(reader.buffer_capacity() <= 2 * kFirstRead);
            continue;
        }

        if (auto* u = std::get_if<kp::UnreadableFrame>(&read)) {
            CHECK(next < lines.size());
            std::string_view line = lines[next++];
            CHECK(line.back() == '\n');  // skipped whole; the next read starts the next line
            CHECK(u->bytes == line.size());
            if (u->not_json) {
                CHECK(line.size() <= (allowed != 0 ? kLargeRead : kFirstRead));
                CHECK(u->detail.has_value());
                CHECK(!kp::parse_frame_document(kestrane::text::trim_ascii(line)));
            } else {
                CHECK(kestrane::text::trim_ascii(line).size() > kp::kFrameLimit);
            }
            CHECK(u->limit == kp::kFrameLimit || u->limit == kp::kLargeReplyLimit);
            if (redactor) {
                CHECK(!u->detail || u->detail->find(kSecret) == std::string::npos);
                CHECK(!u->method || u->method->find(kSecret) == std::string::npos);
                if (auto* id = std::get_if<std::string>(&u->id)) CHECK(id->find(kSecret) == std::string::npos);
            }
            (void)kp::describe_unreadable_frame(*u, u->not_json);
            ++in_a_row;
            CHECK(in_a_row <= kp::kUnreadableInARow);
            CHECK(reader.unreadable_in_a_row() == in_a_row);
            continue;
        }

        // The final failure: it must say what actually happened to the stream.
        const std::string& text = std::get<kp::FrameFailed>(read).text;
        if (starts_with(text, "17 provider frames in a row")) {
            CHECK(next < lines.size() && in_a_row == kp::kUnreadableInARow);
        } else if (starts_with(text, "Provider protocol read failed")) {
            CHECK(fail_at_end);
        } else if (text == "Provider protocol stream closed") {
            CHECK(!fail_at_end && next == lines.size());
        } else if (starts_with(text, "Provider protocol stream closed inside")) {
            CHECK(!fail_at_end && next + 1 == lines.size() && lines[next].back() != '\n');
            std::string count = std::to_string(lines[next].size()) + " bytes";
            CHECK(text.size() >= count.size() && text.substr(text.size() - count.size()) == count);
        } else {
            std::fprintf(stderr, "unexpected failure text: %s\n", text.c_str());
            std::abort();
        }
        return 0;
    }
}
