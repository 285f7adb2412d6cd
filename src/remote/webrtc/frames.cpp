/*
 * Turns a transport frame into the bytes of one channel message and back, keeping no state between
 * calls. Encoding refuses only an oversized payload and puts each identifier behind a one-byte
 * length. Decoding walks the same layout from the front, holds each length against the bytes that
 * are left before it reads on, and copies the strings out only after the last check. Malformed
 * bytes give InvalidFrame, a readable but unacceptable identifier gives a Contract refusal that
 * names it.
 */
#include "remote/webrtc/frames.h"

#include "text/utf8.h"

namespace kestrane::remote {

namespace {

constexpr std::size_t kIdentifierMax = 64;
// 8 + 8 + 1 + 2 + 2 bytes. Counted from the end of the workspace id, the lane is at 16, the index
// at 17, the count at 19 and the payload at 21.
constexpr std::size_t kFixedTail = 21;  // epoch, sequence, lane, index, count

std::unexpected<WebRtcTransportError> invalid_frame() {
  return std::unexpected(WebRtcTransportError::of(WebRtcTransportError::Kind::InvalidFrame));
}

std::unexpected<WebRtcTransportError> invalid_identifier(std::string name) {
  sync::TransportError e;
  e.kind = sync::TransportError::Kind::InvalidIdentifier;
  e.identifier = std::move(name);
  return std::unexpected(WebRtcTransportError::refusal(std::move(e)));
}

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
void put_u64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}
// The caller has checked that `width` bytes exist at `at`. The cast to unsigned keeps a byte such
// as 0xFF from spreading its sign over `v`; the bytes 01 02 give 258.
std::uint64_t get_be(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

std::expected<std::string, WebRtcTransportError> encode_transport_frame(const sync::TransportFrame& frame) {
  if (frame.payload.size() > sync::kMaxFramePayload) return invalid_frame();
  std::string out;
  out.reserve(kMaxFrameBytes);
  put_u16(out, frame.protocol_version);
  // One byte holds the length, so an identifier must not exceed 255 bytes here; this function does
  // not check it.
  out.push_back(static_cast<char>(frame.session_id.size()));
  out += frame.session_id;
  out.push_back(static_cast<char>(frame.workspace.size()));
  out += frame.workspace;
  put_u64(out, frame.connection_epoch);
  put_u64(out, frame.message_id);
  out.push_back(static_cast<char>(frame.lane));
  put_u16(out, frame.fragment_index);
  put_u16(out, frame.fragment_count);
  out += frame.payload;
  return out;
}

std::expected<sync::TransportFrame, WebRtcTransportError> decode_transport_frame(std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n > kMaxFrameBytes || n < 3) return invalid_frame();
  sync::TransportFrame frame;
  frame.protocol_version = static_cast<std::uint16_t>(get_be(bytes, 0, 2));
  const std::size_t s = static_cast<unsigned char>(bytes[2]);
  // Compares with what is left instead of adding to `s`; n is at least 3 here, so the subtraction
  // cannot wrap.
  if (n - 3 < s) return invalid_frame();
  std::string_view session = bytes.substr(3, s);
  if (!text::valid_utf8(session)) return invalid_frame();
  if (!sync::valid_transport_identifier(session, kIdentifierMax)) return invalid_identifier("session");
  std::size_t at = 3 + s;
  if (at >= n) return invalid_frame();
  const std::size_t w = static_cast<unsigned char>(bytes[at]);
  ++at;
  if (n - at < w) return invalid_frame();
  std::string_view workspace = bytes.substr(at, w);
  if (!text::valid_utf8(workspace)) return invalid_frame();
  if (!sync::valid_transport_identifier(workspace, kIdentifierMax)) return invalid_identifier("workspace");
  at += w;
  const std::size_t rest = n - at;
  if (rest < kFixedTail) return invalid_frame();
  const auto lane = static_cast<unsigned char>(bytes[at + 16]);
  if (lane > 1) return invalid_frame();
  // The bound on the whole message is not enough: with two one-byte identifiers the header takes
  // 27 bytes, which would leave room for 16517 payload bytes.
  if (rest - kFixedTail > sync::kMaxFramePayload) return invalid_frame();
  frame.session_id = std::string(session);
  frame.workspace = std::string(workspace);
  frame.connection_epoch = get_be(bytes, at, 8);
  frame.message_id = get_be(bytes, at + 8, 8);
  frame.lane = lane == 0 ? sync::SendLane::Control : sync::SendLane::BulkState;
  frame.fragment_index = static_cast<std::uint16_t>(get_be(bytes, at + 17, 2));
  frame.fragment_count = static_cast<std::uint16_t>(get_be(bytes, at + 19, 2));
  frame.payload = std::string(bytes.substr(at + kFixedTail));
  return frame;
}

}  // namespace kestrane::remote
