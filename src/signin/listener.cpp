/*
 * Receives the OAuth redirect of a browser sign-in over a hand-written HTTP exchange on the
 * loopback interface. start_browser_authorization binds the socket first, because the redirect
 * address needs its port, then begins the authorization and opens the browser.
 * serve_authorization_callback then polls for connections one at a time, passes each through
 * read_request and check_callback_head, and hands the matching callback to complete_authorization.
 * The cancellation flag is shared with the caller and is looked at between the blocking steps.
 * Once the authorization has begun, each outcome sets finished, which tells the destructor that
 * nothing is left to cancel.
 */
#include "signin/listener.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "text/case.h"
#include "text/white_space.h"

namespace kestrane::signin {

namespace {

using V = ProductAuthError::Variant;
using Clock = std::chrono::steady_clock;

// A head of exactly 8192 bytes still passes; one more byte is answered with 413.
constexpr std::size_t kMaxHead = 8192;
constexpr std::size_t kChunk = 1024;
constexpr std::size_t kMaxTarget = 4096;
constexpr std::size_t kMaxHeaderLines = 32;
// The budget covers a whole request, not one read, so a peer that sends a byte at a time cannot
// hold the single-threaded loop longer than about 250 ms.
constexpr auto kReadBudget = std::chrono::milliseconds(250);
constexpr auto kPoll = std::chrono::milliseconds(10);

std::unexpected<ProductAuthError> fail(V v) { return std::unexpected(ProductAuthError::of(v)); }

bool cancel_requested(const CallbackListener& l) { return l.cancellation->load() == kSignInCancelRequested; }

// Ends the wait without a session. It needs login_state to be set, so errors before
// begin_authorization has succeeded go through fail instead. Setting finished keeps the destructor
// from cancelling a second time.
std::unexpected<ProductAuthError> abandon(CallbackListener& l, V v) {
    cancel_authorization(*l.login_state);
    l.finished = true;
    return fail(v);
}

// A failed send is ignored: the browser may already be gone, and the sign-in's outcome does not
// depend on the page.
void answer(const platform::UniqueFd& connection, int status) {
    (void)platform::send_all(connection, callback_response(status));
}

bool header_name_ok(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// What reading one request gave: an answer to send, a callback query, or the end of the
// whole wait (cancelled, no clock, the deadline).
struct RequestRead {
    // Not explicit, so that a bare {400} can be returned. The caller looks at end first, then at
    // status; the query counts only when status is 0.
    RequestRead(int s, std::string q = {}, std::optional<V> e = {}) : status(s), query(std::move(q)), end(e) {}
    int status = 0;
    std::string query;
    std::optional<V> end;
};

// Reads until the blank line, in waits of at most 10 ms so that cancellation and the deadline are
// checked between them. With grace the deadline is already past and is not checked again; the read
// budget alone bounds the request.
RequestRead read_request(CallbackListener& l, const platform::UniqueFd& connection, bool grace) {
    const auto budget_end = Clock::now() + kReadBudget;
    (void)platform::set_write_timeout(connection, kReadBudget);
    std::string head;
    // Before each append head holds at most kMaxHead bytes, and one read adds at most kChunk. The
    // string therefore never reallocates, which would leave an unwiped copy of the code in freed
    // memory.
    head.reserve(kMaxHead + kChunk);
    char buffer[kChunk];
    // The head carries the code and the state: wiped on every way out.
    struct Wipe {
        std::string& head;
        char* buffer;
        ~Wipe() {
            // Growing to the capacity does not reallocate, and it makes the wipe cover the whole
            // allocation rather than just the current length.
            head.resize(head.capacity());
            platform::wipe(head);
            platform::wipe_bytes(buffer, kChunk);
        }
    } wipe{head, buffer};
    for (;;) {
        if (cancel_requested(l)) return {0, {}, V::Cancelled};
        auto now = l.clock();
        if (!now) return {0, {}, V::ClockUnavailable};
        if (!grace && *now >= l.deadline) return {0, {}, V::DeadlineElapsed};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budget_end - Clock::now());
        // The cast drops fractions, so less than one millisecond left already counts as used up.
        if (left <= std::chrono::milliseconds(0)) return {400};
        (void)platform::set_read_timeout(connection, std::min(left, std::chrono::milliseconds(kPoll)));
        auto got = platform::receive_some(connection, std::span<char>(buffer, sizeof buffer));
        if (!got) {
            const int code = got.error().code;
            // A read timeout is only a poll tick here: go round and check the flag, the clock and
            // the budget again.
            if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR || code == ETIMEDOUT) continue;
            return {400};
        }
        if (*got == 0) return {400};  // the end of the stream before the head was whole
        // Bytes that arrive after the budget are refused even if they would complete the head.
        if (Clock::now() > budget_end) return {400};
        head.append(buffer, *got);
        if (head.size() > kMaxHead) return {413};
        // Searched from the start each time, since the four bytes may be split between two reads.
        const std::size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        // Nothing may follow the blank line: no body.
        if (end + 4 != head.size()) return {400};
        HeadCheck check = check_callback_head(head, l.local_address.port);
        return {check.status, std::move(check.query)};
    }
}

}  // namespace

std::string callback_response(int status) {
    std::string_view reason, body;
    switch (status) {
        case 200: reason = "OK", body = "Authorization received. Return to Corvane."; break;
        case 403: reason = "Forbidden", body = "The callback source was rejected."; break;
        case 404: reason = "Not Found", body = "The callback path was not found."; break;
        case 413: reason = "Payload Too Large", body = "The callback request was too large."; break;
        case 500:
            reason = "Internal Server Error";
            body = "Corvane could not securely save your sign-in. Return to Corvane to retry.";
            break;
        // The status itself is replaced too, so an unlisted code such as 302 goes out as a
        // consistent 400 page.
        default: status = 400, reason = "Bad Request", body = "The authorization callback was rejected."; break;
    }
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

HeadCheck check_callback_head(std::string_view head, std::uint16_t port) {
    if (!head.ends_with("\r\n\r\n")) return {400};
    for (unsigned char c : head)
        if (c < 0x01 || c > 0x7f) return {400};
    // Takes off the last line's CR LF and the blank line. What remains is lines separated by CR LF
    // with none at the end, so an empty line met below is an error.
    head.remove_suffix(4);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);

    const std::size_t s1 = request_line.find(' ');
    const std::size_t s2 = s1 == std::string_view::npos ? s1 : request_line.find(' ', s1 + 1);
    // Exactly two spaces are allowed: "GET /a b HTTP/1.1" has three and is refused.
    if (s2 == std::string_view::npos || request_line.find(' ', s2 + 1) != std::string_view::npos) return {400};
    std::string_view method = request_line.substr(0, s1);
    std::string_view target = request_line.substr(s1 + 1, s2 - s1 - 1);
    std::string_view version = request_line.substr(s2 + 1);
    if (method != "GET" || version != "HTTP/1.1" || target.empty() || target.size() > kMaxTarget ||
        target.front() != '/' || target.find('#') != std::string_view::npos)
        return {400};

    bool host_seen = false;
    const std::string expected_host = "127.0.0.1:" + std::to_string(port);
    std::size_t lines = 0;
    // line_end belongs to the line before: npos means that was the last one. A request with no
    // headers skips the loop and fails on the missing Host.
    while (line_end != std::string_view::npos) {
        line_end = rest.find("\r\n");
        std::string_view line = rest.substr(0, line_end);
        rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);
        if (line.empty() || ++lines > kMaxHeaderLines) return {400};
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return {400};
        std::string_view name = line.substr(0, colon);
        std::string_view raw_value = line.substr(colon + 1);
        // A space before the colon, as in "Host : x", makes the name invalid.
        if (!header_name_ok(name)) return {400};
        // Refuses control characters, tab included, as well as a lone CR or LF that the split on
        // CR LF left inside the value.
        for (unsigned char c : raw_value)
            if (c < 0x20 || c == 0x7f) return {400};
        std::string_view value = text::trim_ascii(raw_value);
        const std::string lower = text::to_ascii_lower(name);
        if (lower == "transfer-encoding") return {400};
        // A body is ruled out by its announcement as well: only the literal "0" passes, not "00".
        if (lower == "content-length" && value != "0") return {400};
        if (lower == "host") {
            // A second Host is refused even when it repeats the right value.
            if (host_seen || value != expected_host) return {400};
            host_seen = true;
        }
    }
    if (!host_seen) return {400};
    const std::size_t question = target.find('?');
    // The right path without a query is a bad callback (400); any other path, such as
    // /favicon.ico, is simply not here (404).
    if (question == std::string_view::npos) return {target == kCallbackPath ? 400 : 404};
    if (target.substr(0, question) != kCallbackPath) return {404};
    std::string_view query = target.substr(question + 1);
    if (query.empty() || query.find('?') != std::string_view::npos) return {400};
    // The query is returned as received, still percent-encoded.
    return {0, std::string(query)};
}

// login_state stays null until begin_authorization has succeeded, so a listener dropped earlier
// has nothing to cancel.
CallbackListener::~CallbackListener() {
    socket.reset();
    if (!finished && login_state) cancel_authorization(*login_state);
}

std::expected<std::unique_ptr<CallbackListener>, ProductAuthError> start_browser_authorization(
    std::shared_ptr<ProductLoginState> state, const BrowserOpener& browser, LoginClock clock,
    std::shared_ptr<SignInCancelFlag> cancellation, const RandomSource& random) {
    if (cancellation->load() == kSignInCancelRequested) return fail(V::Cancelled);
    auto socket = platform::listen_loopback();
    if (!socket) return fail(V::ListenerUnavailable);
    auto local = platform::local_address(*socket);
    if (!local) return fail(V::ListenerUnavailable);
    auto listener = std::make_unique<CallbackListener>();
    listener->socket = std::move(*socket);
    listener->local_address = *local;
    listener->redirect_uri = "http://127.0.0.1:" + std::to_string(local->port) + std::string(kCallbackPath);
    listener->clock = std::move(clock);
    listener->cancellation = std::move(cancellation);
    // The clock and cancellation parameters have been moved from, so from here on they are used
    // through the listener.
    auto now = listener->clock();
    if (!now) return fail(V::ClockUnavailable);
    // The last check before the shared login state is changed; a plain fail is enough because no
    // authorization is pending yet.
    if (cancel_requested(*listener)) return fail(V::Cancelled);
    auto begun = begin_authorization(*state, *now, listener->redirect_uri, random);
    if (!begun) return std::unexpected(begun.error());
    // From here on, dropping the listener cancels the authorization.
    listener->login_state = std::move(state);
    listener->authorize_url = std::move(begun->authorize_url);
    listener->state = std::move(begun->state);
    listener->deadline = begun->deadline;
    if (cancel_requested(*listener)) return abandon(*listener, V::Cancelled);
    // Without a browser the address can still be opened by hand, so the listener stays.
    if (!browser) {
        listener->browser_failure = "no browser opener is configured";
    } else if (auto opened = browser(listener->authorize_url); !opened) {
        listener->browser_failure = opened.error().empty() ? std::string("the opener gave no reason") : opened.error();
    }
    if (cancel_requested(*listener)) return abandon(*listener, V::Cancelled);
    return listener;
}

ListenerOutcome serve_authorization_callback(CallbackListener& l) {
    bool grace = false;
    for (;;) {
        if (cancel_requested(l)) return abandon(l, V::Cancelled);
        auto now = l.clock();
        if (!now) return abandon(l, V::ClockUnavailable);
        // The first pass beyond the deadline sleeps one tick and sets grace, so a callback already
        // queued on the socket still gets one accept. If nothing is pending, or that connection is
        // turned away, the wait ends with DeadlineElapsed.
        if (*now >= l.deadline) {
            if (grace) return abandon(l, V::DeadlineElapsed);
            std::this_thread::sleep_for(kPoll);
            if (cancel_requested(l)) return abandon(l, V::Cancelled);
            grace = true;
        }
        if (!l.socket) return abandon(l, V::ListenerUnavailable);
        auto accepted = platform::accept_pending(l.socket);
        if (!accepted) return abandon(l, V::ListenerUnavailable);
        if (!*accepted) {
            if (grace) return abandon(l, V::DeadlineElapsed);
            std::this_thread::sleep_for(kPoll);
            continue;
        }
        platform::UniqueFd connection = std::move(**accepted);
        if (cancel_requested(l)) return abandon(l, V::Cancelled);
        auto peer = platform::peer_address(connection);
        // A peer whose address cannot be read is treated like one from outside.
        if (!peer || !peer->is_loopback()) {
            answer(connection, 403);
            continue;
        }
        RequestRead read = read_request(l, connection, grace);
        if (read.end) return abandon(l, *read.end);
        if (read.status != 0) {
            answer(connection, read.status);
            continue;
        }
        // Only the callback that carries the pending state may end the wait: anything
        // else on this port (another local process, a stale tab) gets the error page.
        auto query = parse_callback_query(read.query);
        if (!query || !constant_time_equal(query->state.view(), l.state.view())) {
            platform::wipe(read.query);
            answer(connection, 400);
            continue;
        }
        // Moves the flag from running to claimed in one step. If a cancellation got in first, the
        // exchange fails and the code is not used; after a claim the flag is not consulted again
        // here.
        std::uint8_t running = kSignInRunning;
        if (!l.cancellation->compare_exchange_strong(running, kSignInClaimed)) {
            platform::wipe(read.query);
            return abandon(l, V::Cancelled);
        }
        std::string callback_url = l.redirect_uri + "?" + read.query;
        platform::wipe(read.query);
        // Read afresh, since up to a whole read budget has passed since the check at the top of
        // the loop.
        auto at = l.clock();
        if (!at) {
            platform::wipe(callback_url);
            return abandon(l, V::ClockUnavailable);
        }
        auto completed = complete_authorization(*l.login_state, callback_url, *at);
        platform::wipe(callback_url);
        // The page is sent only after completion, so the browser sees 200 only when the sign-in
        // succeeded. A storage failure gets the 500 page, which asks the user to retry; other
        // errors get 400.
        int status = 200;
        if (!completed) status = completed.error().variant == V::Storage ? 500 : 400;
        answer(connection, status);
        // Set on failure too: complete_authorization has already decided the outcome, and the
        // destructor must not cancel on top of it.
        l.finished = true;
        l.socket.reset();
        return completed;
    }
}

}  // namespace kestrane::signin
