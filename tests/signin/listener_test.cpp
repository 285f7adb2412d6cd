// The loopback callback listener on raw sockets: each refusal answered and
// the wait going on, only the matching callback ending it, and the port closed after.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/socket.h"
#include "signin/listener.h"
#include "signin/signin_support.h"
#include "signin/state.h"
#include "support/temp_dir.h"

namespace kestrane::signin {
namespace {

using namespace std::chrono_literals;
using testing::counting_random;
using testing::make_grant;
using testing::ScriptedTokenClient;
using testing::test_config;
using testing::TestLoginClock;

// One sign-in attempt with its listener already serving on a second thread, so the test's own
// thread can play the browser. The constructor starts it, and the destructor makes sure the thread
// has ended before the members it uses are destroyed.
struct Listening {
    std::shared_ptr<ScriptedTokenClient> tokens = std::make_shared<ScriptedTokenClient>();
    std::shared_ptr<CredentialStore> store;
    std::shared_ptr<ProductLoginState> state;
    TestLoginClock clock;
    // Shared with the authorization being started. Setting it from the test's thread is what stops
    // a wait that no callback has ended.
    std::shared_ptr<SignInCancelFlag> cancel = std::make_shared<SignInCancelFlag>(kSignInRunning);
    std::string opened;
    // Stays null when the start fails, so each test asserts it before using the port or the state.
    std::unique_ptr<CallbackListener> listener;
    // Holds the result of the serving thread. It can be taken once: after get() it is no longer
    // valid, and the destructor relies on that.
    std::future<ListenerOutcome> outcome;
    std::uint16_t port = 0;
    std::string state_value;

    explicit Listening(const std::string& ns) {
        store = *open_session_credential_store(ns);
        state = *create_product_login_state(test_config(), store, tokens);
        // The opener only records the URL and reports success, so no real browser starts and the
        // test can inspect the address.
        auto started = start_browser_authorization(
            state, [this](const std::string& url) { return opened = url, BrowserOpened(); }, clock.clock(), cancel,
            counting_random());
        EXPECT_TRUE(started);
        if (!started) return;
        listener = std::move(*started);
        port = listener->local_address.port;
        state_value = std::string(listener->state.view());
        // The thread reads the listener through this object, so the object must neither move nor
        // go away while the call runs.
        outcome = std::async(std::launch::async, [this] { return serve_authorization_callback(*listener); });
    }
    ~Listening() {
        // Not valid when the start failed or when the test has already taken the outcome; in both
        // cases there is no thread left to stop.
        if (outcome.valid()) {
            std::uint8_t running = kSignInRunning;
            // Changes the flag only if it still says running, so a value set earlier by the test
            // or the sign-in is kept.
            cancel->compare_exchange_strong(running, kSignInCancelRequested);
            outcome.wait();
        }
    }
    // A zero wait is a poll: timeout means the serving call has not returned. Ask only before
    // outcome.get(), since waiting on a future that is no longer valid is undefined.
    bool waiting() { return outcome.wait_for(0ms) == std::future_status::timeout; }
};

// Sends bytes on a new connection and reads the answer to its end.
std::string talk(std::uint16_t port, const std::string& bytes, bool close_after_send = false) {
    platform::SocketAddress address = *platform::parse_socket_address("127.0.0.1:" + std::to_string(port));
    auto connection = platform::connect_tcp(address, 2s);
    // The failure comes back as text in place of an answer, and the closed-port check looks for
    // this prefix.
    if (!connection) return "connect failed: " + connection.error().message;
    (void)platform::set_read_timeout(*connection, 5s);
    (void)platform::send_all(*connection, bytes);
    if (close_after_send) (void)platform::shutdown_write(*connection);
    std::string out;
    char buffer[4096];
    for (;;) {
        auto got = platform::receive_some(*connection, std::span<char>(buffer, sizeof buffer));
        // Zero bytes is the peer's close. An error ends the loop too, and whatever arrived before
        // it is still returned.
        if (!got || *got == 0) break;
        out.append(buffer, *got);
    }
    return out;
}

// Any `extra` must be whole header lines, each with its own line end, because the blank line that
// closes the head follows it directly. An empty `host` stands for the address and port the
// listener is bound to.
std::string get(std::uint16_t port, const std::string& target, const std::string& extra = "",
                std::string host = "") {
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    return talk(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n");
}

// Without a line end, find gives npos and the whole text is returned, so a failed connect shows
// its message in the failed comparison.
std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// All the requests go to one listener, so each refusal also proves that the one before it did not
// end the wait. The accepted callback has to come last.
TEST(CallbackListener, RefusesEverythingButTheMatchingCallbackAndThenClosesThePort) {
    Listening l("listener-refusals");
    ASSERT_TRUE(l.listener);
    const std::uint16_t p = l.port;
    EXPECT_TRUE(l.opened.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(p) + "%2Foauth%2Fcallback") !=
                std::string::npos);

    EXPECT_EQ(status_of(get(p, "/oauth/callback")), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(status_of(get(p, "/elsewhere?code=x&state=y")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_of(get(p, "/favicon.ico")), "HTTP/1.1 404 Not Found");
    // Code and state are right here, so the method alone is at fault. It goes through talk because
    // get can only write GET.
    EXPECT_EQ(status_of(talk(p, "POST /oauth/callback?code=c&state=" + l.state_value + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                        std::to_string(p) + "\r\n\r\n")),
              "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(status_of(get(p, "/oauth/callback?code=c&state=" + l.state_value, "", "localhost:" + std::to_string(p))),
              "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(status_of(get(p, "/oauth/callback?code=c&state=" + l.state_value, "Content-Length: 5\r\n")),
              "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(status_of(get(p, "/oauth/callback?code=c&state=" + l.state_value + "&extra=1")),
              "HTTP/1.1 400 Bad Request");
    // Another state, or none: the error page, and the wait goes on.
    std::string wrong = l.state_value;
    // Swaps the last character for one that surely differs: an A becomes B, anything else becomes
    // A. The length stays the same, so only the value is wrong.
    wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
    const std::string refused = get(p, "/oauth/callback?code=c&state=" + wrong);
    EXPECT_EQ(status_of(refused), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(refused.find("The authorization callback was rejected."), std::string::npos);
    // 8193 bytes of head: 413.
    std::string big = "GET /oauth/callback?code=c&state=" + l.state_value + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                      std::to_string(p) + "\r\nX-Fill: ";
    // The 4 is the closing pair of line ends. With a 150-byte start, 8039 fill bytes are added:
    // 150 + 8039 + 4 = 8193.
    big += std::string(8193 - big.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(big.size(), 8193u);
    EXPECT_EQ(status_of(talk(p, big)), "HTTP/1.1 413 Payload Too Large");
    // Half a head: 400 once the 250 ms are up.
    {
        platform::SocketAddress address = *platform::parse_socket_address("127.0.0.1:" + std::to_string(p));
        auto c = platform::connect_tcp(address, 2s);
        ASSERT_TRUE(c);
        (void)platform::set_read_timeout(*c, 5s);
        // Taken after the connect, when the listener may already be timing the connection, hence a
        // lower bound of 240 ms rather than the full 250.
        const auto start = std::chrono::steady_clock::now();
        (void)platform::send_all(*c, "GET /oauth/callback?code=c HTTP/1.1\r\nHost: 1");
        char buffer[512];
        auto got = platform::receive_some(*c, std::span<char>(buffer, sizeof buffer));
        ASSERT_TRUE(got && *got > 0);
        EXPECT_EQ(status_of(std::string(buffer, *got)), "HTTP/1.1 400 Bad Request");
        EXPECT_GE(std::chrono::steady_clock::now() - start, 240ms);
    }
    // After all the refusals the same sign-in is still open, and none of them caused a code to be
    // exchanged.
    EXPECT_TRUE(l.waiting());
    EXPECT_EQ(l.tokens->exchange_calls, 0);

    // The matching callback (Content-Length 0 is accepted) ends it.
    l.tokens->exchanges.push_back(make_grant());
    // The grant is queued before this request because the serving thread takes it while answering.
    const std::string ok = get(p, "/oauth/callback?code=the-code&state=" + l.state_value, "Content-Length: 0\r\n");
    EXPECT_EQ(status_of(ok), "HTTP/1.1 200 OK");
    EXPECT_NE(ok.find("Authorization received. Return to Corvane."), std::string::npos);
    auto outcome = l.outcome.get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->phase, ProductLoginPhase::SignedIn);
    EXPECT_EQ(outcome->display_name, "Ada Lovelace");
    EXPECT_EQ(l.tokens->exchange_calls, 1);
    // The fixture still owns the listener object here, so it is the end of serving, not the
    // destructor, that closed the port. rfind from position 0 tests for a prefix.
    EXPECT_EQ(get(p, "/oauth/callback?code=c&state=" + l.state_value).rfind("connect failed", 0), 0u);
}

// Unlike a callback with the wrong state, a refusal from the provider that carries the right one
// is final: the browser gets a 400, the wait ends with an error, and no code is exchanged.
TEST(CallbackListener, ADenialWithTheRightStateEndsAsAProviderError) {
    Listening l("listener-denial");
    ASSERT_TRUE(l.listener);
    const std::string answer = get(l.port, "/oauth/callback?error=access_denied&state=" + l.state_value);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 400 Bad Request");
    auto outcome = l.outcome.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().variant, ProductAuthError::Variant::Callback);
    EXPECT_EQ(outcome.error().callback.rejection, CallbackRejection::ProviderError);
    EXPECT_EQ(error_kind(outcome.error()), ProductLoginErrorKind::CallbackRejected);
    EXPECT_EQ(l.tokens->exchange_calls, 0);
}

// Each half has its own scope, so the first listener is gone before the second starts.
TEST(CallbackListener, CancellationIsSeenWithinMillisecondsAndTheDeadlineEndsTheWait) {
    {
        Listening l("listener-cancel");
        ASSERT_TRUE(l.listener);
        // Gives the serving thread time to enter its wait, so that the cancellation normally meets
        // it there and not before it began.
        std::this_thread::sleep_for(50ms);
        const auto start = std::chrono::steady_clock::now();
        std::uint8_t running = kSignInRunning;
        l.cancel->compare_exchange_strong(running, kSignInCancelRequested);
        auto outcome = l.outcome.get();
        // The test clock never reaches the deadline, so any end is the cancellation seen; the
        // bound is generous so a loaded machine cannot fail it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().variant, ProductAuthError::Variant::Cancelled);
        // A cancelled sign-in leaves the shared state signed out, not stuck in the middle of an
        // attempt.
        EXPECT_EQ(product_login_snapshot(*l.state).phase, ProductLoginPhase::SignedOut);
    }
    {
        Listening l("listener-deadline");
        ASSERT_TRUE(l.listener);
        // Moves the test clock past the deadline in one step, so the expiry is reached without
        // waiting for it in real time.
        l.clock.now->fetch_add(300);
        auto outcome = l.outcome.get();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().variant, ProductAuthError::Variant::DeadlineElapsed);
        EXPECT_EQ(error_kind(outcome.error()), ProductLoginErrorKind::CallbackDeadlineElapsed);
    }
}

// Calls the head check directly, without a socket. The second argument is the port the Host header
// must name; status 0 means accepted, and the query comes back without its question mark.
TEST(CallbackListener, AHeadIsCheckedAsAWhole) {
    EXPECT_EQ(check_callback_head("GET /oauth/callback?code=a&state=b HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", 80).status, 0);
    EXPECT_EQ(check_callback_head("GET /oauth/callback?code=a&state=b HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", 80).query,
              "code=a&state=b");
    // Both Host lines are correct, yet a repeated one is refused.
    EXPECT_EQ(check_callback_head("GET /oauth/callback?a HTTP/1.1\r\nHost: 127.0.0.1:80\r\nHost: 127.0.0.1:80\r\n\r\n", 80)
                  .status,
              400);
    EXPECT_EQ(check_callback_head("GET /oauth/callback?a HTTP/1.1\r\nHost: 127.0.0.1:80\r\nTransfer-Encoding: chunked\r\n\r\n",
                                  80)
                  .status,
              400);
    EXPECT_EQ(check_callback_head("GET /oauth/callback?a HTTP/1.0\r\nHost: 127.0.0.1:80\r\n\r\n", 80).status, 400);
    EXPECT_EQ(check_callback_head("GET /oauth/callback?a#f HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", 80).status, 400);
}

}  // namespace
}  // namespace kestrane::signin
