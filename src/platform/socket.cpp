/*
 * Turns TCP system calls into functions that return values or an OsError, holding each new
 * descriptor in a UniqueFd as soon as it exists. SocketAddress carries address bytes in network
 * order and the port in host order; the conversion to and from system structures happens at the
 * calls that need it. A listener is made non-blocking for accept_pending, while accepted and
 * connected sockets are blocking, so read and write time-outs apply to them. Transfers then either
 * loop until done, make one attempt without waiting, or read one line without taking what follows
 * it.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace kestrane::platform {
namespace {

std::expected<void, OsError> set_nonblocking_flag(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return std::unexpected(OsError::last());
    // F_SETFL replaces all the status flags at once, so the current ones are read first and only
    // O_NONBLOCK changes.
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) < 0) return std::unexpected(OsError::last());
    return {};
}

std::expected<void, OsError> set_timeout(const UniqueFd& socket, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    // Splits the time into whole seconds and microseconds: 2500 ms gives tv_sec 2 and tv_usec
    // 500000. A zero time-out means no limit to the system.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(socket.get(), SOL_SOCKET, option, &tv, sizeof tv) < 0) return std::unexpected(OsError::last());
    return {};
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Five characters at most keep the value within unsigned before the range check; 99999 parses
    // and is then refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing text such as "80x"; from_chars itself refuses a leading plus
    // or minus sign here.
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

bool SocketAddress::is_loopback() const {
    if (!v6) return bytes[0] == 127;
    for (int i = 0; i < 15; ++i)
        if (bytes[i] != 0) return false;
    return bytes[15] == 1;
}

std::string SocketAddress::address_text() const {
    // The IPv6 length also holds any IPv4 text, with room for the terminating null.
    char buffer[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, buffer, sizeof buffer);
    return buffer;
}

std::string SocketAddress::text() const {
    std::string host = address_text();
    // Brackets keep the address's own colons apart from the one before the port;
    // parse_socket_address expects the same form.
    if (v6) host = "[" + host + "]";
    return host + ":" + std::to_string(port);
}

std::optional<SocketAddress> parse_ip_address(std::string_view address, std::uint16_t port) {
    SocketAddress out;
    out.port = port;
    const std::string host(address);
    // inet_pton needs a terminated string, hence the copy. IPv4 goes first, while v6 is still
    // false, so the flag matches whichever form parsed.
    if (::inet_pton(AF_INET, host.c_str(), out.bytes) == 1) return out;
    out.v6 = true;
    if (::inet_pton(AF_INET6, host.c_str(), out.bytes) == 1) return out;
    return std::nullopt;
}

std::vector<std::string> local_ipv4_addresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    // A failed listing gives the same empty result as a computer with no matching interface.
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        char buffer[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, buffer, sizeof buffer);
        // An address listed more than once is kept at its first position.
        if (std::find(out.begin(), out.end(), buffer) == out.end()) out.emplace_back(buffer);
    }
    ::freeifaddrs(list);
    return out;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    SocketAddress out;
    std::string host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        // The length test comes before the index, so "[::1]" with nothing after the bracket is
        // refused. In "[::1]:80" the bracket closes at 4, the host is the 3 characters from 1 and
        // the port starts at 6.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        out.v6 = true;
    } else {
        // An IPv6 address without brackets does not get through: "::1:80" splits into "::1" and
        // "80", and "::1" then fails as IPv4.
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    auto number = parse_port(port);
    if (!number) return std::nullopt;
    if (::inet_pton(out.v6 ? AF_INET6 : AF_INET, host.c_str(), out.bytes) != 1) return std::nullopt;
    out.port = *number;
    return out;
}

std::expected<UniqueFd, OsError> listen_loopback(int backlog) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(OsError::last());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free port; local_address reports which one it chose.
    address.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
        return std::unexpected(OsError::last());
    if (::listen(fd.get(), backlog) < 0) return std::unexpected(OsError::last());
    // accept_pending relies on this mode: on a blocking listener it would wait when the queue is
    // empty.
    if (auto set = set_nonblocking_flag(fd.get(), true); !set) return std::unexpected(set.error());
    return fd;
}

namespace {

// Expects an IPv4 or IPv6 address, since every family but AF_INET6 takes the second branch.
// Address bytes are copied unchanged; only the port changes byte order.
SocketAddress from_storage(const sockaddr_storage& storage) {
    SocketAddress out;
    if (storage.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(storage);
        out.v6 = true;
        std::memcpy(out.bytes, &a.sin6_addr, 16);
        out.port = ntohs(a.sin6_port);
    } else {
        const auto& a = reinterpret_cast<const sockaddr_in&>(storage);
        std::memcpy(out.bytes, &a.sin_addr, 4);
        out.port = ntohs(a.sin_port);
    }
    return out;
}

}  // namespace

std::expected<SocketAddress, OsError> local_address(const UniqueFd& socket) {
    sockaddr_storage storage{};
    // The call reads this as the room available and overwrites it with the length used, so it must
    // be set beforehand.
    socklen_t size = sizeof storage;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&storage), &size) < 0)
        return std::unexpected(OsError::last());
    return from_storage(storage);
}

std::expected<SocketAddress, OsError> peer_address(const UniqueFd& socket) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    if (::getpeername(socket.get(), reinterpret_cast<sockaddr*>(&storage), &size) < 0)
        return std::unexpected(OsError::last());
    return from_storage(storage);
}

std::expected<std::optional<UniqueFd>, OsError> accept_pending(const UniqueFd& listener) {
    for (;;) {
        // On Linux the new descriptor does not inherit the listener's O_NONBLOCK, so without
        // SOCK_NONBLOCK here the connection blocks.
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return std::optional<UniqueFd>(UniqueFd(fd));
        if (errno == EINTR) continue;
        // A connection reset before it was accepted leaves nothing to serve.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return std::optional<UniqueFd>();
        return std::unexpected(OsError::last());
    }
}

std::expected<void, OsError> set_read_timeout(const UniqueFd& socket, std::chrono::milliseconds timeout) {
    return set_timeout(socket, SO_RCVTIMEO, timeout);
}

std::expected<void, OsError> set_write_timeout(const UniqueFd& socket, std::chrono::milliseconds timeout) {
    return set_timeout(socket, SO_SNDTIMEO, timeout);
}

std::expected<UniqueFd, OsError> connect_tcp(const SocketAddress& address, std::chrono::milliseconds timeout) {
    // Starting non-blocking lets connect return at once with EINPROGRESS, so that poll can limit
    // the wait.
    UniqueFd fd(::socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(OsError::last());
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (address.v6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(storage);
        a.sin6_family = AF_INET6;
        std::memcpy(&a.sin6_addr, address.bytes, 16);
        a.sin6_port = htons(address.port);
        size = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(storage);
        a.sin_family = AF_INET;
        std::memcpy(&a.sin_addr, address.bytes, 4);
        a.sin_port = htons(address.port);
        size = sizeof a;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&storage), size) < 0) {
        if (errno != EINPROGRESS) return std::unexpected(OsError::last());
        pollfd p{fd.get(), POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return std::unexpected(OsError::last());
        if (ready == 0) return std::unexpected(OsError::from_errno(ETIMEDOUT));
        // Being writable only says that the attempt has ended. SO_ERROR tells how: 0 for
        // connected, otherwise a code such as ECONNREFUSED, which arrives in this variable and not
        // in errno.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) < 0) return std::unexpected(OsError::last());
        if (error != 0) return std::unexpected(OsError::from_errno(error));
    }
    if (auto set = set_nonblocking_flag(fd.get(), false); !set) return std::unexpected(set.error());
    return fd;
}

std::expected<void, OsError> send_all(const UniqueFd& socket, std::string_view bytes, std::size_t* sent) {
    // Cleared first, so the count is right even for empty input or a failure on the first send.
    if (sent) *sent = 0;
    while (!bytes.empty()) {
        ssize_t n = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OsError::last());
        }
        // send may accept only part: if 6000 of 10000 bytes go out, the next pass sends the last
        // 4000.
        bytes.remove_prefix(static_cast<std::size_t>(n));
        if (sent) *sent += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, OsError> set_socket_nonblocking(const UniqueFd& socket, bool on) {
    return set_nonblocking_flag(socket.get(), on);
}

std::expected<std::optional<std::size_t>, OsError> recv_nonblocking(const UniqueFd& socket, std::span<char> into) {
    for (;;) {
        // MSG_DONTWAIT applies to this call alone, so it does not wait even if the socket is in
        // blocking mode.
        ssize_t n = ::recv(socket.get(), into.data(), into.size(), MSG_DONTWAIT);
        if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
        return std::unexpected(OsError::last());
    }
}

std::expected<std::size_t, OsError> receive_some(const UniqueFd& socket, std::span<char> into) {
    // Unlike recv_nonblocking, this does not retry after EINTR; the caller decides whether to go
    // on.
    ssize_t n = ::recv(socket.get(), into.data(), into.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    return std::unexpected(OsError::last());
}

std::expected<std::optional<std::size_t>, OsError> send_nonblocking(const UniqueFd& socket, std::string_view bytes) {
    for (;;) {
        ssize_t n = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // The count may be less than bytes.size(); the caller must offer the rest again.
        if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
        return std::unexpected(OsError::last());
    }
}

std::expected<void, OsError> wait_sockets(std::span<SocketWait> waits, std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds(waits.size());
    for (std::size_t i = 0; i < waits.size(); ++i) {
        // Cleared before the poll, so an error or an interrupted wait leaves no stale result from
        // an earlier call.
        waits[i].ready = false;
        short events = 0;
        if (waits[i].want_read) events |= POLLIN;
        if (waits[i].want_write) events |= POLLOUT;
        // poll ignores a negative descriptor and reports nothing for it, so an entry without a
        // socket keeps its place and both arrays share one index.
        fds[i] = pollfd{waits[i].socket ? waits[i].socket->get() : -1, events, 0};
    }
    // A negative time would make poll wait without end, so it becomes 0. Longer waits are cut to
    // 60000 ms: a caller asking for 90000 may get nothing ready after 60000 and has to call again.
    const int ms = static_cast<int>(std::clamp<long long>(timeout.count(), 0, 60000));
    int n = ::poll(fds.data(), fds.size(), ms);
    if (n < 0) {
        if (errno == EINTR) return {};
        return std::unexpected(OsError::last());
    }
    // Hang-ups and errors are reported even when not asked for, so ready can be true with neither
    // want flag set.
    for (std::size_t i = 0; i < waits.size(); ++i) waits[i].ready = fds[i].revents != 0;
    return {};
}

std::expected<void, OsError> shutdown_write(const UniqueFd& socket) {
    // Only sending ends; the peer's answer can still be received on this socket.
    if (::shutdown(socket.get(), SHUT_WR) < 0) return std::unexpected(OsError::last());
    return {};
}

std::expected<std::string, OsError> read_line_bounded(const UniqueFd& socket, std::size_t max_bytes,
                                                      std::size_t buffer_bytes) {
    std::string line;
    // At least one byte of room is needed for a peek to find anything and the loop to advance.
    std::vector<char> buffer(buffer_bytes == 0 ? 1 : buffer_bytes);
    while (line.size() < max_bytes) {
        // Never ask for more than the bound leaves, and stop at the first line feed: the
        // peek finds it, the read then takes exactly that much.
        std::size_t want = std::min(buffer.size(), max_bytes - line.size());
        ssize_t n = ::recv(socket.get(), buffer.data(), want, MSG_PEEK);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OsError::last());
        }
        // The data ended before a line feed. The caller gets what was gathered, possibly nothing;
        // a final line feed is what marks a complete line.
        if (n == 0) break;
        std::size_t take = static_cast<std::size_t>(n);
        bool ends = false;
        if (const void* feed = std::memchr(buffer.data(), '\n', take)) {
            // The count includes the feed: for a peeked "GET\nabc" the feed is at 3, so 4 bytes
            // are taken and "abc" stays in the socket for the next read.
            take = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer.data()) + 1;
            ends = true;
        }
        ssize_t got = 0;
        do {
            got = ::recv(socket.get(), buffer.data(), take, 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return std::unexpected(OsError::last());
        line.append(buffer.data(), static_cast<std::size_t>(got));
        // A read shorter than asked has not reached the feed, so the loop peeks again for the
        // rest.
        if (ends && static_cast<std::size_t>(got) == take) break;
    }
    return line;
}

}  // namespace kestrane::platform
