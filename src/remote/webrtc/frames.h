// The byte layout of one data channel message: one fragment of one workspace message with
// the session's identifiers, its connection epoch, the message's sequence number and lane,
// and its place among the fragments. Integers are big-endian, nothing is padded:
//   version u16 | S u8 | session id (S) | W u8 | workspace id (W) | epoch u64 |
//   sequence u64 | lane u8 | fragment index u16 | fragment count u16 | fragment bytes
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "remote/webrtc/errors.h"
#include "sync/transport.h"

namespace kestrane::remote {

inline constexpr std::size_t kMaxFrameBytes = 16544;  // the largest valid frame has 16537

// InvalidFrame when the fragment bytes exceed 16384; the identifiers are written as they
// are (they were checked when the session was admitted).
std::expected<std::string, WebRtcTransportError> encode_transport_frame(const sync::TransportFrame& frame);
// InvalidFrame for a frame that does not hold together, or Contract with InvalidIdentifier
// naming "session" or "workspace". Version, epoch, sequence, index and count are not
// judged here: the receiving transport checks them against its session.
std::expected<sync::TransportFrame, WebRtcTransportError> decode_transport_frame(std::string_view bytes);

}  // namespace kestrane::remote
