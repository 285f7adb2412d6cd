/*
 * Turns the newline-separated output of a provider child into JSON documents, reports on lines
 * that could not be used, and one final failure. Bytes pass from the source through a line buffer
 * to the reader, which parses a line of accepted size and otherwise runs a byte-wise scanner that
 * recovers the top-level id, method and result or error marks without storing the line. A shared
 * atomic allowance, where 0 means none, lets one announced reply exceed the usual limit. The
 * thread loop forwards results until sending fails or a failure has been delivered.
 */
#include "providers/provider_frames.h"

#include <cstring>

#include <fmt/format.h>

#include "json/record.h"
#include "platform/pipe_io.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace kestrane::providers {

namespace {

// The extra byte has room for the newline of a frame exactly at the limit. When that many bytes
// arrive without a newline, the frame is known to be too long.
constexpr std::size_t kFirstRead = kFrameLimit + 1;        // 1,048,577
constexpr std::size_t kLargeRead = kLargeReplyLimit + 1;   // 33,554,433

bool is_hex(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}

// Expects a byte that is_hex accepted; anything else gives a meaningless value.
unsigned hex_digit(unsigned char b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    return b - 'A' + 10;
}

// Stays at the maximum instead of wrapping to 0, which would read as no allowance.
std::uint64_t saturating_inc(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

// Whether doc is the announced large reply: no top-level "method" and a non-negative
// integer "id" equal to the allowance's request.
bool is_expected_reply(const nlohmann::json& doc, std::uint64_t allowance) {
    if (!doc.is_object() || doc.contains("method")) return false;
    auto it = doc.find("id");
    if (it == doc.end()) return false;
    std::uint64_t id;
    // Unsigned is tested first because the library also counts unsigned numbers as integers. The
    // signed branch can then refuse negatives before the cast turns them into huge ids.
    if (it->is_number_unsigned()) {
        id = it->get<std::uint64_t>();
    } else if (it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        if (v < 0) return false;
        id = static_cast<std::uint64_t>(v);
    } else {
        return false;
    }
    return allowance_for_id(id) == allowance;
}

}  // namespace

// ---- FrameScanner ------------------------------------------------------------------------

void FrameScanner::feed(std::string_view bytes) {
    // The state lives in the members, so a line may arrive in pieces cut anywhere, even inside an
    // escape.
    for (char c : bytes) byte(static_cast<unsigned char>(c));
}

void FrameScanner::start_token() {
    token_len_ = 0;
    escape_pending_ = false;
    token_invalid_ = false;
    token_truncated_ = false;
    hex_expected_ = 0;
    hex_value_ = 0;
}

// The token buffer has a fixed size, so a string of many megabytes costs no memory. Bytes past the
// end are dropped and the token is marked, because a cut name or id must not be taken for a whole
// one.
void FrameScanner::append(unsigned char b) {
    if (token_len_ == kToken) {
        token_truncated_ = true;
        return;
    }
    token_[token_len_++] = static_cast<char>(b);
}

void FrameScanner::escape(unsigned char b) {
    escape_pending_ = false;
    if (hex_expected_ > 0) {
        if (!is_hex(b)) {
            token_invalid_ = true;
            hex_expected_ = 0;
            return;
        }
        hex_value_ = (hex_value_ << 4) | hex_digit(b);
        if (--hex_expected_ == 0) {
            if (hex_value_ > 127)
                token_invalid_ = true;
            else
                append(static_cast<unsigned char>(hex_value_));
        }
        return;
    }
    switch (b) {
        case '"': case '/': case '\\': append(b); break;
        case 'b': append(8); break;
        case 'f': append(12); break;
        case 'n': append(10); break;
        case 'r': append(13); break;
        case 't': append(9); break;
        case 'u':
            hex_expected_ = 4;
            hex_value_ = 0;
            break;
        default: token_invalid_ = true; break;
    }
}

bool FrameScanner::token_usable() const {
    return !token_invalid_ && !token_truncated_ && hex_expected_ == 0 &&
           text::valid_utf8(std::string_view(token_, token_len_));
}

void FrameScanner::classify_key() {
    if (token_invalid_ || token_truncated_) {
        // A name that could not be read might have been id or method, so the whole frame becomes
        // ambiguous rather than the member being ignored.
        ambiguous_ = true;
        key_ = KeyKind::Other;
        return;
    }
    std::string_view k(token_, token_len_);
    if (k == "id")
        key_ = KeyKind::Id;
    else if (k == "result")
        key_ = KeyKind::Result;
    else if (k == "error")
        key_ = KeyKind::Error;
    else if (k == "method")
        key_ = KeyKind::Method;
    else
        key_ = KeyKind::Other;
}

// A repeated member overwrites the earlier id or method, while the has marks stay set once seen.
void FrameScanner::take_string() {
    std::string_view t(token_, token_len_);
    switch (key_) {
        case KeyKind::Id: {
            // Limited to 64 printable ASCII bytes without spaces, quotes or backslashes, since the
            // id is later placed in a message. A string such as "a b" is recorded as unreadable,
            // which differs from absent.
            bool ok = token_usable() && !t.empty() && t.size() <= 64;
            for (char c : t) {
                auto u = static_cast<unsigned char>(c);
                if (u < 33 || u > 126 || u == '"' || u == '\\') ok = false;
            }
            if (ok)
                id_ = std::string(t);
            else
                id_ = FrameIdUnreadable{};
            break;
        }
        case KeyKind::Method: {
            // Set even when the name is refused, so the frame still counts as a request or
            // notification of unknown method.
            has_method_ = true;
            bool ok = token_usable() && !t.empty() && t.size() <= 64;
            for (char c : t) {
                bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' ||
                               c == ':' || c == '_';
                if (!allowed) ok = false;
            }
            if (ok)
                method_ = std::string(t);
            else
                method_.reset();
            break;
        }
        case KeyKind::Result: has_result_ = true; break;
        case KeyKind::Error: has_error_ = true; break;
        case KeyKind::Other: break;
    }
}

void FrameScanner::finish_bare() {
    switch (key_) {
        case KeyKind::Id: {
            std::string_view t(token_, token_len_);
            bool ok = token_usable();
            // One leading plus is dropped, so +7 reads as 7. A minus, a point or the word null
            // fails the digit test below and leaves the id unreadable.
            if (ok && !t.empty() && t.front() == '+') t.remove_prefix(1);
            if (t.empty()) ok = false;
            std::uint64_t v = 0;
            for (char c : t) {
                if (!ok) break;
                if (c < '0' || c > '9') {
                    ok = false;
                    break;
                }
                auto d = static_cast<std::uint64_t>(c - '0');
                // Tests before multiplying, so the product cannot wrap. With UINT64_MAX ending in
                // 1615, the last digit may be 5 after 1844674407370955161, but not 6.
                if (v > (UINT64_MAX - d) / 10) {
                    ok = false;
                    break;
                }
                v = v * 10 + d;
            }
            if (ok)
                id_ = v;
            else
                id_ = FrameIdUnreadable{};
            break;
        }
        case KeyKind::Method:
            has_method_ = true;
            method_.reset();
            break;
        case KeyKind::Result: has_result_ = true; break;
        case KeyKind::Error: has_error_ = true; break;
        case KeyKind::Other: break;
    }
}

// A nested value is followed just to find its end. Its members are not classified, so an id inside
// params is not mistaken for the frame's own id.
void FrameScanner::open_value(unsigned char bracket) {
    stack_[0] = static_cast<char>(bracket);
    depth_ = 1;
    nested_in_string_ = false;
    nested_escape_ = false;
    switch (key_) {
        case KeyKind::Id: id_ = FrameIdUnreadable{}; break;
        case KeyKind::Result: has_result_ = true; break;
        case KeyKind::Error: has_error_ = true; break;
        case KeyKind::Method:
            has_method_ = true;
            method_.reset();
            break;
        case KeyKind::Other: break;
    }
    state_ = State::Nested;
}

// One step of the state machine. For {"id":7,"result":{}} the comma ends the bare 7 and stores it,
// the inner braces go through Nested to AfterValue, and the last brace reaches AfterObject, where
// the newline is harmless.
void FrameScanner::byte(unsigned char b) {
    ++count_;
    switch (state_) {
        case State::Start:
            if (text::is_ascii_white_space(static_cast<char>(b))) return;
            if (b == '{') {
                starts_object_ = true;
                state_ = State::KeyOrEnd;
            } else {
                state_ = State::Broken;
            }
            return;
        case State::KeyOrEnd:
            if (text::is_ascii_white_space(static_cast<char>(b))) return;
            if (b == '"') {
                start_token();
                state_ = State::Key;
            } else if (b == '}') {
                state_ = State::AfterObject;
            } else {
                state_ = State::Broken;
            }
            return;
        case State::Key:
            // A pending escape is handled before the quote test, so an escaped quote stays inside
            // the name instead of ending it.
            if (escape_pending_ || hex_expected_ > 0) {
                escape(b);
            } else if (b == '"') {
                classify_key();
                state_ = State::Colon;
            } else if (b == '\\') {
                escape_pending_ = true;
            } else {
                append(b);
            }
            return;
        case State::Colon:
            if (text::is_ascii_white_space(static_cast<char>(b))) return;
            if (b == ':') {
                start_token();
                state_ = State::Value;
            } else {
                state_ = State::Broken;
            }
            return;
        case State::Value:
            if (text::is_ascii_white_space(static_cast<char>(b))) return;
            if (b == '"') {
                start_token();
                state_ = State::StringValue;
            } else if (b == ',' || b == ':' || b == ']' || b == '}') {
                state_ = State::Broken;
            } else if (b == '[' || b == '{') {
                open_value(b);
            } else {
                // The byte already read is the first of the value, so it must be kept.
                start_token();
                append(b);
                state_ = State::Bare;
            }
            return;
        case State::StringValue:
            if (escape_pending_ || hex_expected_ > 0) {
                escape(b);
            } else if (b == '"') {
                take_string();
                state_ = State::AfterValue;
            } else if (b == '\\') {
                escape_pending_ = true;
            } else {
                append(b);
            }
            return;
        // A bare value has no closing mark of its own. The comma or brace that ends it is also the
        // separator, so it moves the state past AfterValue.
        case State::Bare:
            if (text::is_ascii_white_space(static_cast<char>(b))) {
                finish_bare();
                state_ = State::AfterValue;
            } else if (b == ',') {
                finish_bare();
                state_ = State::KeyOrEnd;
            } else if (b == '}') {
                finish_bare();
                state_ = State::AfterObject;
            } else {
                append(b);
            }
            return;
        case State::Nested:
            // Brackets inside a string do not count, so the brace in {"a":"}"} leaves the depth
            // alone. The flag skips one byte after a backslash, which is enough to step over an
            // escaped quote.
            if (nested_in_string_) {
                if (nested_escape_)
                    nested_escape_ = false;
                else if (b == '\\')
                    nested_escape_ = true;
                else if (b == '"')
                    nested_in_string_ = false;
                return;
            }
            if (b == '"') {
                nested_in_string_ = true;
            } else if (b == '[' || b == '{') {
                // Nesting deeper than the stack cannot be matched, so the frame is marked
                // ambiguous for good and its identity will not be relied on.
                if (depth_ == kStack)
                    ambiguous_ = true;
                else
                    stack_[depth_++] = static_cast<char>(b);
            } else if (b == ']' || b == '}') {
                if (depth_ == 0) {
                    ambiguous_ = true;
                    state_ = State::AfterValue;
                    return;
                }
                char open = stack_[--depth_];
                // Popping happens before the comparison, so a wrong closer still lowers the depth
                // and the scan goes on with the mark set.
                if ((open == '[' && b != ']') || (open == '{' && b != '}')) ambiguous_ = true;
                if (depth_ == 0) state_ = State::AfterValue;
            }
            return;
        case State::AfterValue:
            if (text::is_ascii_white_space(static_cast<char>(b))) return;
            if (b == ',')
                state_ = State::KeyOrEnd;
            else if (b == '}')
                state_ = State::AfterObject;
            else
                state_ = State::Broken;
            return;
        case State::AfterObject:
            // A second document or stray text after the closing brace makes the line ambiguous;
            // trailing white space does not.
            if (!text::is_ascii_white_space(static_cast<char>(b))) ambiguous_ = true;
            return;
        case State::Broken:
            // Marked by the byte after the one that broke the structure, at the latest by the
            // line's newline.
            ambiguous_ = true;
            return;
    }
}

UnreadableFrame FrameScanner::finish() const {
    UnreadableFrame f;
    f.bytes = count_;
    f.method = method_;
    f.id = id_;
    // The final brace must have been reached with no doubt on the way. The identity is derived
    // from complete frames alone.
    f.complete = state_ == State::AfterObject && !ambiguous_;
    f.ambiguous = ambiguous_;
    f.starts_object = starts_object_;
    f.has_method = has_method_;
    f.has_result = has_result_;
    f.has_error = has_error_;
    return f;
}

// ---- Input -------------------------------------------------------------------------------

std::expected<std::size_t, platform::OsError> FdByteSource::read(char* out, std::size_t max) {
    return platform::read_some(fd_.get(), std::span(out, max));
}

// The source is read again by later calls, so it must outlive this object. The array is left
// uninitialised because just the part filled by a read is used.
BufferedInput::BufferedInput(ByteSource& source, std::size_t capacity)
    : source_(source), buf_(new char[capacity]), capacity_(capacity) {}

// Appends to out and counts the newline. A positive max gives 0 only at the end of the stream; a
// shorter result without a newline also means the end. After an error, out may hold part of a
// line.
std::expected<std::size_t, platform::OsError> BufferedInput::read_line(std::string& out,
                                                                       std::size_t max) {
    std::size_t taken = 0;
    while (taken < max) {
        if (begin_ == end_) {
            auto n = source_.read(buf_.get(), capacity_);
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
            begin_ = 0;
            end_ = *n;
        }
        // Never looks past max, so a newline just beyond it stays buffered, as do the bytes of the
        // following lines.
        std::size_t avail = std::min(end_ - begin_, max - taken);
        const char* start = buf_.get() + begin_;
        const void* nl = std::memchr(start, '\n', avail);
        std::size_t len = nl ? static_cast<const char*>(nl) - start + 1 : avail;
        out.append(start, len);
        begin_ += len;
        taken += len;
        if (nl) break;
    }
    return taken;
}

// ---- Reader ------------------------------------------------------------------------------

ProviderFrameReader::ProviderFrameReader(std::shared_ptr<LargeReplyAllowance> allowance,
                                         std::shared_ptr<const Redactor> redactor)
    : allowance_(std::move(allowance)), redactor_(std::move(redactor)) {
    // Dropping a redactor with no secrets spares each frame a walk through the document.
    if (redactor_ && redactor_->empty()) redactor_.reset();
    line_.reserve(kFirstRead);
}

FrameRead ProviderFrameReader::skip_over_long(BufferedInput& input, std::uint64_t limit) {
    FrameScanner scanner;
    // The scanner starts with the part already read, so the count and the members found cover the
    // frame from its first byte.
    scanner.feed(line_);
    for (;;) {
        piece_.clear();
        auto n = input.read_line(piece_, kSkipPiece);
        if (!n)
            return FrameFailed{fmt::format(
                "Provider protocol read failed while skipping an over-long frame: {}",
                n.error().text())};
        if (*n == 0)
            return FrameFailed{fmt::format(
                "Provider protocol stream closed inside an over-long frame after {} bytes",
                scanner.count())};
        scanner.feed(piece_);
        // Tested before the give-up limit, so a boundary in the last piece still saves the stream.
        if (piece_.back() == '\n') {
            UnreadableFrame f = scanner.finish();
            f.not_json = false;
            f.limit = limit;
            return f;
        }
        if (scanner.count() > kSkipGiveUp)
            return FrameFailed{fmt::format(
                "Provider stream is not newline-framed: no frame boundary in {} bytes",
                scanner.count())};
    }
}

FrameRead ProviderFrameReader::read_one(BufferedInput& input, bool& blank) {
    blank = false;
    line_.clear();
    auto n = input.read_line(line_, kFirstRead);
    if (!n) return FrameFailed{fmt::format("Provider protocol read failed: {}", n.error().text())};
    if (*n == 0) return FrameFailed{"Provider protocol stream closed"};

    // Loaded after the line has arrived. Loaded earlier, it would miss an allowance set while this
    // thread was waiting in the read.
    std::uint64_t allowance = allowance_ ? allowance_->load() : 0;
    bool newline = line_.back() == '\n';
    if (!newline) {
        std::uint64_t limit = kFrameLimit;
        // The line has filled the first read, so it continues in the same buffer up to 33,554,433
        // bytes in total. Whether it is the announced reply is known only after parsing.
        if (allowance != 0 && line_.size() >= kFirstRead) {
            auto more = input.read_line(line_, kLargeRead - line_.size());
            if (!more)
                return FrameFailed{
                    fmt::format("Provider protocol read failed: {}", more.error().text())};
            newline = line_.back() == '\n';
            limit = kLargeReplyLimit;
        }
        if (!newline) {
            // The read stopped short of its maximum without a newline, which means the stream
            // ended. A line longer than the limit is instead skipped to its newline.
            if (line_.size() <= limit)
                return FrameFailed{fmt::format(
                    "Provider protocol stream closed inside a frame after {} bytes",
                    line_.size())};
            return skip_over_long(input, limit);
        }
    }

    std::string_view doc_text = text::trim_ascii(line_);
    if (doc_text.empty()) {
        blank = true;
        // A placeholder that read_frame discards because blank is set; it does not end the stream.
        return FrameFailed{};
    }
    auto doc = parse_frame_document(doc_text);
    if (!doc) {
        FrameScanner scanner;
        // The text did not parse, but the scanner may still recover an id, so that a waiting
        // request can be told of its reply.
        scanner.feed(line_);
        UnreadableFrame f = scanner.finish();
        f.not_json = true;
        f.limit = kFrameLimit;
        f.detail = std::move(doc.error());
        return f;
    }
    if (allowance != 0 && is_expected_reply(*doc, allowance)) {
        // Spends the allowance even when the reply turned out small. The exchange clears just the
        // value loaded above, so one set meanwhile by another thread survives.
        allowance_->compare_exchange_strong(allowance, 0);
        return std::move(*doc);
    }
    // An allowance let this line be read, but it is not the reply announced, so the usual limit
    // applies after all. The parsed tree is released before the scan.
    if (doc_text.size() > kFrameLimit) {
        *doc = nullptr;
        FrameScanner scanner;
        scanner.feed(line_);
        UnreadableFrame f = scanner.finish();
        f.not_json = false;
        f.limit = kFrameLimit;
        return f;
    }
    return std::move(*doc);
}

FrameRead ProviderFrameReader::read_frame(BufferedInput& input) {
    for (;;) {
        bool blank = false;
        FrameRead result = read_one(input, blank);
        // Clearing a string keeps its memory, so after a large reply the buffer is swapped away
        // and the usual size reserved again. Otherwise tens of megabytes could stay held for the
        // reader's life.
        if (line_.capacity() > kFirstRead) {
            std::string().swap(line_);
            line_.reserve(kFirstRead);
        }
        // Blank lines neither add to the run of unreadable frames nor reset it.
        if (blank) continue;

        if (auto* u = std::get_if<UnreadableFrame>(&result)) {
            if (allowance_) {
                FrameIdentity identity = unreadable_frame_identity(*u);
                if (auto* reply = std::get_if<FrameReply>(&identity)) {
                    // The allowance is compared as id plus one, which keeps request 0 apart from
                    // no allowance. An unreadable reply to request 41 clears an allowance of 42,
                    // so it does not linger for a later frame.
                    std::uint64_t expected = saturating_inc(reply->id);
                    allowance_->compare_exchange_strong(expected, 0);
                }
            }
            ++unreadable_in_a_row_;
            if (unreadable_in_a_row_ > kUnreadableInARow)
                return FrameFailed{fmt::format(
                    "{} provider frames in a row could not be read; the stream is not usable",
                    unreadable_in_a_row_)};
            // These three fields can carry text from the child into the description. Masking comes
            // after the identity has been taken, so it cannot affect the allowance.
            if (redactor_) {
                if (u->detail) u->detail = redactor_->apply(*u->detail);
                if (u->method) u->method = redactor_->apply(*u->method);
                if (auto* text = std::get_if<std::string>(&u->id)) *text = redactor_->apply(*text);
            }
        } else if (auto* doc = std::get_if<nlohmann::json>(&result)) {
            unreadable_in_a_row_ = 0;
            if (redactor_) redactor_->apply(*doc);
        }
        return result;
    }
}

// ---- Identity and description ------------------------------------------------------------

FrameIdentity unreadable_frame_identity(const UnreadableFrame& frame) {
    if (!frame.complete) return FrameUnknown{};
    bool id_absent = std::holds_alternative<FrameIdAbsent>(frame.id);
    // An unreadable id, such as null, is not an absent one: with a method it makes a request,
    // which may expect an answer, not a notification.
    if (frame.has_method && id_absent) return FrameNotification{frame.method};
    if (frame.has_method) return FrameRequest{frame.method, frame.id};
    // A reply needs a numeric id and a result or error. A string id leaves the frame unknown.
    if (auto* n = std::get_if<std::uint64_t>(&frame.id); n && (frame.has_result || frame.has_error))
        return FrameReply{*n};
    return FrameUnknown{};
}

// The caller chooses the opening sentence through not_json; the limit is mentioned only for an
// over-long frame.
std::string describe_unreadable_frame(const UnreadableFrame& frame, bool not_json) {
    std::string out;
    if (not_json)
        out = fmt::format(
            "Provider sent {} bytes that are not a JSON document; the frame was skipped",
            frame.bytes);
    else
        out = fmt::format(
            "Provider frame of {} bytes exceeds the {} byte frame limit and was skipped",
            frame.bytes, frame.limit);
    FrameIdentity identity = unreadable_frame_identity(frame);
    if (auto* n = std::get_if<FrameNotification>(&identity)) {
        if (n->method)
            out += fmt::format("; it was a {} notification", *n->method);
        else
            out += "; it was a notification whose method could not be read";
    } else if (auto* r = std::get_if<FrameReply>(&identity)) {
        out += fmt::format("; it was the reply to request {}", r->id);
    } else if (auto* q = std::get_if<FrameRequest>(&identity)) {
        out += "; it was a request";
        if (q->method) out += " for " + *q->method;
        if (auto* num = std::get_if<std::uint64_t>(&q->id))
            out += fmt::format(" with id {}", *num);
        else if (auto* text = std::get_if<std::string>(&q->id))
            out += fmt::format(" with id {}", *text);
        else if (std::holds_alternative<FrameIdUnreadable>(q->id))
            out += " whose id could not be read";
    } else {
        out += "; what it was could not be established, so any request or turn it carried is "
               "uncertain";
    }
    if (!frame.starts_object) out += "; the line did not start a JSON object";
    if (frame.ambiguous) out += "; its structure was ambiguous";
    if (frame.detail) out += "; " + *frame.detail;
    out += ". Reading continues at the next frame.";
    return out;
}

std::expected<nlohmann::json, std::string> parse_frame_document(std::string_view text) {
    auto doc = json::read_json_value(text);
    if (!doc) return std::unexpected(doc.error().text());
    return std::move(*doc);
}

// ---- Reader thread -----------------------------------------------------------------------

void run_frame_reader(std::unique_ptr<ByteSource> stdout_source,
                      std::shared_ptr<FrameChannel> frames,
                      std::shared_ptr<LargeReplyAllowance> allowance,
                      std::shared_ptr<const Redactor> redactor) {
    BufferedInput input(*stdout_source, 8192);
    ProviderFrameReader reader(std::move(allowance), std::move(redactor));
    for (;;) {
        FrameRead read = reader.read_frame(input);
        // Taken before the move below, after which the value may no longer be inspected.
        bool last = std::holds_alternative<FrameFailed>(read);
        // The failure itself is sent before the loop ends, so the receiver learns why no more
        // frames come.
        if (!frames->send(std::move(read))) break;
        if (last) break;
    }
}

}  // namespace kestrane::providers
