// Connection traces: a numbered, timed series of short diagnostic lines on standard error
// for every signalling connection and every peer connection of a remote workspace link.
//
// Addresses, session ids, descriptions, transaction ids and server URLs only ever appear
// as fingerprints (16 hexadecimal digits of their SHA-256). A trace writes at most 512
// event lines and then says once that it stopped; its datagram counters keep counting.
// Every function here is safe from any thread: the counters are atomic and each line
// goes out in one write.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace kestrane::remote {

struct ConnectionTrace {
  std::uint64_t id = 0;
  std::chrono::steady_clock::time_point started;
  std::atomic<std::uint64_t> events{0};  // event lines asked for, written or not
  std::atomic<std::uint64_t> tx{0};      // datagrams sent
  std::atomic<std::uint64_t> rx{0};      // datagrams received
};
using TraceHandle = std::shared_ptr<ConnectionTrace>;

inline constexpr std::uint64_t kTraceEventLimit = 512;
// Datagrams are written out only while the trace is this young.
inline constexpr std::chrono::seconds kTraceDatagramWindow{45};

// A trace with the next number of the process (the first is 1), started now.
TraceHandle new_connection_trace();

// Writes "Workspace trace pid=P peer=N +Mms EVENT", or the one notice after the limit.
void trace_event(ConnectionTrace& trace, std::string_view event);
// The same line for an event that ends the connection: it is written even past the limit,
// which the datagrams of a busy connection reach within seconds.
void trace_end(ConnectionTrace& trace, std::string_view event);
// The line trace_event would write at `now`, or nothing past the notice. For tests.
std::optional<std::string> trace_event_line(ConnectionTrace& trace, std::string_view event,
                                            std::chrono::steady_clock::time_point now);

// The first 8 bytes of the SHA-256 of `bytes` as 16 lowercase hexadecimal digits.
std::string trace_fingerprint(std::string_view bytes);

// Endpoints are fingerprinted as socket addresses ("1.2.3.4:5", "[::1]:5").
using platform::SocketAddress;

// One line per usable "a=candidate:" line of an SDP (at most 128 looked at): its kind,
// protocol, address class and endpoint fingerprint. `side` is "local" or "remote".
void trace_sdp_candidates(ConnectionTrace& trace, std::string_view side, std::string_view sdp);

// "udp_bound endpoint=F family=v4|v6" for a socket the stack bound.
void trace_udp_bound(ConnectionTrace& trace, const SocketAddress& local);

enum class DatagramDirection { tx, rx };
// Counts one datagram and, while the trace is under 45 s old, writes its line: STUN
// (with its transaction fingerprint), DTLS or other.
void trace_datagram(ConnectionTrace& trace, DatagramDirection direction, const SocketAddress& local,
                    const SocketAddress& remote, std::span<const unsigned char> bytes,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The kind and transaction words of one datagram ("stun_binding_request" and a
// fingerprint, "dtls" and "-", ...).
struct DatagramClass {
  std::string_view kind;
  std::string transaction;
};
DatagramClass classify_datagram(std::span<const unsigned char> bytes);

// Replaces every IPv4 address (and every IPv6 address of at least two colons that reads
// as one) in a diagnostic text by "addr:" and its fingerprint, so library logs can reach
// standard error without a raw network address.
std::string mask_addresses(std::string_view text);

// Replaces the credentials a library log may carry by "***": every credential remembered
// below, by its value, wherever it stands; then by their pattern the user-info of "turn:"
// and "turns:" URIs, and the value after an ICE or TURN credential key ("ufrag", "pwd",
// "password", "username", ... as in "a=ice-pwd:x", "ufrag x", "pwd=x"; libnice's
// "user/pass : u -- p" to the end of its line). Addresses are left to `mask_addresses`.
std::string mask_credentials(std::string_view text);

// Remembers a configured credential (a TURN password) for `mask_credentials`, which then
// masks its value in any line, whatever the value holds (spaces, quotes, the characters
// that end a value by the pattern), written out or with any of its bytes percent-escaped
// (as the stack's URIs carry it). Empty values are not remembered; the most recent 16
// values are kept, in wiped memory.
void remember_trace_credential(std::string_view value);

}  // namespace kestrane::remote
