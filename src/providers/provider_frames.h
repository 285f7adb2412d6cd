// The provider frame reader: turns the byte stream an agent CLI writes to its standard
// output (one JSON document per line) into a sequence of reads. Each read is a parsed
// frame, a diagnostic for a line that could not be used, or one final failure after which
// the stream is given up.
//
// Memory stays bounded whatever the child writes: a frame holds at most 1 MiB, except the
// one reply the request writer announced through the LargeReplyAllowance (up to 32 MiB);
// longer lines are skipped in 64 KiB pieces without being kept, and a bounded scanner
// works out from the raw bytes whether a skipped line was a request, a notification or
// the reply to one of our requests, so the session can tell what may have been lost.
//
// Thread safety: a ProviderFrameReader and its input belong to one thread (the reader
// thread of one child). The allowance is the only state shared with the writer thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/channel.h"
#include "providers/environment.h"
#include "platform/error.h"
#include "platform/unique_fd.h"

namespace kestrane::providers {

inline constexpr std::uint64_t kFrameLimit = 1'048'576;        // bytes of one frame
inline constexpr std::uint64_t kLargeReplyLimit = 33'554'432;  // the one announced reply
inline constexpr std::uint64_t kSkipGiveUp = 67'108'864;       // no newline in this many bytes
inline constexpr std::size_t kSkipPiece = 65'536;
inline constexpr std::uint64_t kUnreadableInARow = 16;         // the 17th ends the stream

// Per process: 0 means no allowance; otherwise the id of the request whose reply may be
// large, plus one (saturating). Written by the request writer with a plain store, and
// cleared only by compare-and-swap from a known value, so the reader never clears an
// allowance set meanwhile for a newer request.
using LargeReplyAllowance = std::atomic<std::uint64_t>;

// The value the writer stores for request id (saturating at 2^64-1).
constexpr std::uint64_t allowance_for_id(std::uint64_t id) {
    return id == UINT64_MAX ? UINT64_MAX : id + 1;
}

struct FrameIdAbsent {
    bool operator==(const FrameIdAbsent&) const = default;
};
struct FrameIdUnreadable {
    bool operator==(const FrameIdUnreadable&) const = default;
};
// The top-level "id" of a line: absent, present but unusable, a number or a short text.
using FrameId = std::variant<FrameIdAbsent, FrameIdUnreadable, std::uint64_t, std::string>;

// What is known about a line that was consumed and skipped.
struct UnreadableFrame {
    bool not_json = false;     // true: not a JSON document; false: over the frame limit
    std::uint64_t bytes = 0;   // bytes read, white space and the newline included
    std::uint64_t limit = kFrameLimit;
    std::optional<std::string> detail;  // the JSON reader's parse error
    std::optional<std::string> method;  // top-level "method" when readable
    FrameId id = FrameIdAbsent{};
    bool complete = false;     // one whole top-level object, nothing ambiguous
    bool ambiguous = false;
    bool starts_object = false;
    bool has_method = false;
    bool has_result = false;
    bool has_error = false;
    bool operator==(const UnreadableFrame&) const = default;
};

struct FrameRequest {
    std::optional<std::string> method;
    FrameId id;  // never FrameIdAbsent
    bool operator==(const FrameRequest&) const = default;
};
struct FrameNotification {
    std::optional<std::string> method;
    bool operator==(const FrameNotification&) const = default;
};
struct FrameReply {
    std::uint64_t id = 0;
    bool operator==(const FrameReply&) const = default;
};
struct FrameUnknown {
    bool operator==(const FrameUnknown&) const = default;
};
using FrameIdentity = std::variant<FrameRequest, FrameNotification, FrameReply, FrameUnknown>;

// One read of a provider's standard output.
struct FrameFailed {
    std::string text;  // always the last read of a stream
    bool operator==(const FrameFailed&) const = default;
};
using FrameRead = std::variant<nlohmann::json, UnreadableFrame, FrameFailed>;

// The bounded scanner over the raw bytes of a line that could not be used. Constant
// memory: a stack of at most 64 brackets and a token of at most 96 bytes.
class FrameScanner {
public:
    void feed(std::string_view bytes);
    std::uint64_t count() const { return count_; }
    // The findings so far, as an UnreadableFrame (not_json, bytes, limit, detail unset).
    UnreadableFrame finish() const;

private:
    enum class State : std::uint8_t {
        Start, KeyOrEnd, Key, Colon, Value, StringValue, Bare, Nested, AfterValue,
        AfterObject, Broken,
    };
    enum class KeyKind : std::uint8_t { Method, Id, Result, Error, Other };
    static constexpr std::size_t kStack = 64;
    static constexpr std::size_t kToken = 96;

    void byte(unsigned char b);
    void start_token();
    void append(unsigned char b);
    void escape(unsigned char b);
    bool token_usable() const;
    void classify_key();
    void take_string();
    void finish_bare();
    void open_value(unsigned char bracket);

    State state_ = State::Start;
    KeyKind key_ = KeyKind::Other;
    char stack_[kStack] = {};
    std::size_t depth_ = 0;
    bool nested_in_string_ = false;
    bool nested_escape_ = false;
    char token_[kToken] = {};
    std::size_t token_len_ = 0;
    bool escape_pending_ = false;
    bool token_invalid_ = false;
    bool token_truncated_ = false;
    int hex_expected_ = 0;
    unsigned hex_value_ = 0;
    std::uint64_t count_ = 0;
    std::optional<std::string> method_;
    FrameId id_ = FrameIdAbsent{};
    bool starts_object_ = false;
    bool ambiguous_ = false;
    bool has_method_ = false;
    bool has_result_ = false;
    bool has_error_ = false;
};

// A source of bytes: a pipe, or a table of chunks in tests. read() returns 0 at the end.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::expected<std::size_t, platform::OsError> read(char* out, std::size_t max) = 0;
};

// Reads a descriptor (a pipe end) with read(2); owns and closes it.
class FdByteSource final : public ByteSource {
public:
    explicit FdByteSource(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    std::expected<std::size_t, platform::OsError> read(char* out, std::size_t max) override;

private:
    platform::UniqueFd fd_;
};

// A buffered byte input over a source (8,192 bytes for the reader thread).
class BufferedInput {
public:
    explicit BufferedInput(ByteSource& source, std::size_t capacity = 8192);
    // Appends to out the bytes up to and including the next newline, but at most max
    // bytes. Returns how many were appended; 0 only at the end of the stream.
    std::expected<std::size_t, platform::OsError> read_line(std::string& out, std::size_t max);

private:
    ByteSource& source_;
    std::unique_ptr<char[]> buf_;
    std::size_t capacity_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The reader's state for one stream. With a redactor, every text of a read (the strings
// and member names of a frame, an unreadable line's findings) is masked before it leaves.
class ProviderFrameReader {
public:
    explicit ProviderFrameReader(std::shared_ptr<LargeReplyAllowance> allowance = nullptr,
                                 std::shared_ptr<const Redactor> redactor = nullptr);

    // Reads until it has a result; blank lines are consumed silently.
    FrameRead read_frame(BufferedInput& input);

    std::uint64_t unreadable_in_a_row() const { return unreadable_in_a_row_; }
    std::size_t buffer_capacity() const { return line_.capacity(); }

private:
    FrameRead read_one(BufferedInput& input, bool& blank);
    FrameRead skip_over_long(BufferedInput& input, std::uint64_t limit);

    std::string line_;
    std::string piece_;
    std::shared_ptr<LargeReplyAllowance> allowance_;
    std::shared_ptr<const Redactor> redactor_;
    std::uint64_t unreadable_in_a_row_ = 0;
};

FrameIdentity unreadable_frame_identity(const UnreadableFrame& frame);

// The diagnostic shown to the user and recorded by the session. Callers pass the frame's
// own not_json flag.
std::string describe_unreadable_frame(const UnreadableFrame& frame, bool not_json);

// Parses one JSON document the way the reader does; the error is the reader's own text.
std::expected<nlohmann::json, std::string> parse_frame_document(std::string_view text);

using FrameChannel = platform::Channel<FrameRead>;

// The body of a child's reader thread: read_frame in a loop, sending each result, until a
// Failed has been sent or the receiver has gone (the channel is closed). Owns the source.
void run_frame_reader(std::unique_ptr<ByteSource> stdout_source,
                      std::shared_ptr<FrameChannel> frames,
                      std::shared_ptr<LargeReplyAllowance> allowance,
                      std::shared_ptr<const Redactor> redactor = nullptr);

}  // namespace kestrane::providers
