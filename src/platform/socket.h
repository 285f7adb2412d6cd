// TCP sockets on the loopback interface: a listener on a port the system picks, accepts
// that never wait, client connections with a bounded connect, read and write time-outs,
// and line reads bounded in bytes. Every call answers with the system's error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace kestrane::platform {

// An IPv4 or IPv6 socket address: the address bytes (4 or 16) and the port.
struct SocketAddress {
    bool v6 = false;
    std::uint8_t bytes[16] = {};
    std::uint16_t port = 0;

    // 127.0.0.0/8 or ::1 (an IPv4 address written as IPv6 does not count).
    bool is_loopback() const;
    // "127.0.0.1:PORT" or "[::1]:PORT".
    std::string text() const;
    // The address alone in its canonical text form: "127.0.0.1", "::1".
    std::string address_text() const;
};

// "a.b.c.d:port" or "[v6]:port"; host names are not accepted. None when it is not one.
std::optional<SocketAddress> parse_socket_address(std::string_view text);
// An IPv4 or IPv6 address in text form (no brackets, no port) with the given port.
std::optional<SocketAddress> parse_ip_address(std::string_view address, std::uint16_t port = 0);

// The IPv4 addresses of this computer's interfaces that are up, loopback left out, in
// the order the system lists them.
std::vector<std::string> local_ipv4_addresses();

// A TCP listener bound to 127.0.0.1 on a port the system chooses, in non-blocking mode.
std::expected<UniqueFd, OsError> listen_loopback(int backlog = 16);

// The local address of a bound socket.
std::expected<SocketAddress, OsError> local_address(const UniqueFd& socket);

// The address of a connection's other end.
std::expected<SocketAddress, OsError> peer_address(const UniqueFd& socket);

// A pending connection of a non-blocking listener, or none when nothing is pending. The
// connection is in blocking mode.
std::expected<std::optional<UniqueFd>, OsError> accept_pending(const UniqueFd& listener);

// Read and write time-outs of a connection (SO_RCVTIMEO, SO_SNDTIMEO).
std::expected<void, OsError> set_read_timeout(const UniqueFd& socket, std::chrono::milliseconds timeout);
std::expected<void, OsError> set_write_timeout(const UniqueFd& socket, std::chrono::milliseconds timeout);

// Connects over TCP, waiting at most timeout; the connection is in blocking mode.
std::expected<UniqueFd, OsError> connect_tcp(const SocketAddress& address, std::chrono::milliseconds timeout);

// Sends every byte (never raising SIGPIPE). `sent`, when given, receives how many bytes
// left before a failure, so a caller can tell whether any part of the data went out.
std::expected<void, OsError> send_all(const UniqueFd& socket, std::string_view bytes, std::size_t* sent = nullptr);

// Puts a socket into or out of non-blocking mode.
std::expected<void, OsError> set_socket_nonblocking(const UniqueFd& socket, bool on);

// One transfer on a non-blocking socket: the bytes moved (0 from a read is the end of
// the data), or none when it would have to wait.
std::expected<std::optional<std::size_t>, OsError> recv_nonblocking(const UniqueFd& socket, std::span<char> into);
std::expected<std::optional<std::size_t>, OsError> send_nonblocking(const UniqueFd& socket, std::string_view bytes);

// One blocking read of at most into.size() bytes (0 is the end of the data). A read
// time-out (set_read_timeout) or an interruption is an error whose code is EAGAIN,
// EWOULDBLOCK or EINTR.
std::expected<std::size_t, OsError> receive_some(const UniqueFd& socket, std::span<char> into);

// One socket of a readiness wait: what to wait for, and what was found.
struct SocketWait {
    const UniqueFd* socket = nullptr;
    bool want_read = false;
    bool want_write = false;
    bool ready = false;  // readable or writable as asked, or hung up or failed
};
// Waits until one of the sockets is ready or the time-out passes (poll(2)); an
// interrupted wait returns with nothing ready.
std::expected<void, OsError> wait_sockets(std::span<SocketWait> waits, std::chrono::milliseconds timeout);

// Ends the sending side of a connection: the peer reads the end of the data.
std::expected<void, OsError> shutdown_write(const UniqueFd& socket);

// Reads through a buffer of buffer_bytes everything up to and including the first line
// feed, or up to the end of the data, but never more than max_bytes bytes. A time-out
// is an error (its text is the system's).
std::expected<std::string, OsError> read_line_bounded(const UniqueFd& socket, std::size_t max_bytes,
                                                      std::size_t buffer_bytes = 8192);

}  // namespace kestrane::platform
