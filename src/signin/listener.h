// The loopback callback listener: a one-shot HTTP listener on 127.0.0.1 that waits for the
// account service to send the browser back with the authorization code. It is strict: one
// GET with a bounded head and no body, the exact Host, loopback peers only, the deadline,
// and cancellation seen within about 10 ms. A request that is malformed, misdirected or
// carries another state than the pending one is answered with an error page and the wait
// goes on; only the callback with the matching state ends it, and then the socket closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_bytes.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"
#include "signin/authorization.h"
#include "signin/errors.h"
#include "signin/state.h"

namespace kestrane::signin {

// Opens a URL in the user's browser; when that could not be done, why (shown to the user).
using BrowserOpened = std::expected<void, std::string>;
using BrowserOpener = std::function<BrowserOpened(const std::string& url)>;
// Whole seconds since the Unix epoch, or none when the clock fails.
using LoginClock = std::function<std::optional<std::uint64_t>()>;

// 0 while the sign-in runs, 1 once its cancellation was asked for, 2 once a callback has
// been claimed for completion. Each change is one atomic step, so exactly one wins.
using SignInCancelFlag = std::atomic<std::uint8_t>;
inline constexpr std::uint8_t kSignInRunning = 0;
inline constexpr std::uint8_t kSignInCancelRequested = 1;
inline constexpr std::uint8_t kSignInClaimed = 2;

inline constexpr std::string_view kCallbackPath = "/oauth/callback";

struct CallbackListener {
    std::string redirect_uri;
    std::string authorize_url;
    platform::SecretBytes state;
    std::uint64_t deadline = 0;
    platform::SocketAddress local_address;
    std::shared_ptr<ProductLoginState> login_state;
    LoginClock clock;
    std::shared_ptr<SignInCancelFlag> cancellation;
    platform::UniqueFd socket;
    bool finished = false;
    // Why the browser did not open, when it did not: the wait goes on, since the user can
    // open the authorization address elsewhere.
    std::optional<std::string> browser_failure;

    CallbackListener() = default;
    CallbackListener(const CallbackListener&) = delete;
    CallbackListener& operator=(const CallbackListener&) = delete;
    // Closes the socket and, unless an outcome was produced, cancels the authorization.
    ~CallbackListener();
};

using ListenerOutcome = std::expected<ProductLoginSnapshot, ProductAuthError>;

// Binds the listener, begins the authorization and opens the browser at its address. A
// browser that cannot be opened does not end it (see browser_failure).
std::expected<std::unique_ptr<CallbackListener>, ProductAuthError> start_browser_authorization(
    std::shared_ptr<ProductLoginState> state, const BrowserOpener& browser, LoginClock clock,
    std::shared_ptr<SignInCancelFlag> cancellation, const RandomSource& random);

// Waits for the callback (until the deadline, plus one last accept) and completes the
// authorization with it.
ListenerOutcome serve_authorization_callback(CallbackListener& listener);

// The check of one complete request head (ending in CR LF CR LF) against the listener's
// port: status 0 and the query for a callback request, else the status to answer.
struct HeadCheck {
    HeadCheck() = default;
    HeadCheck(int s, std::string q = {}) : status(s), query(std::move(q)) {}
    int status = 0;
    std::string query;
};
HeadCheck check_callback_head(std::string_view head, std::uint16_t port);

// The answer page of a status: "HTTP/1.1 ..." with its fixed plain-text body.
std::string callback_response(int status);

}  // namespace kestrane::signin
