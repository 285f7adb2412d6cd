// The protocol half of the browser authorization: preparing an authorization code request
// with PKCE (state and verifier from the system's secure random source, the S256
// challenge, the authorize URL, a 300-second deadline) and checking the callback URL that
// the browser brings back against it. Pure computations over their inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_bytes.h"

namespace kestrane::signin {

inline constexpr std::uint64_t kAuthorizationSeconds = 300;

struct PendingAuthorization {
    std::string callback_host;
    std::string callback_path;
    std::uint16_t callback_port = 0;
    platform::SecretBytes expected_state;
    platform::SecretBytes code_verifier;
    std::uint64_t deadline = 0;
    bool consumed = false;
    bool cancelled = false;
    std::string redirect_uri;
};

// Fills the buffer from a secure random source; false when the source fails.
using RandomSource = std::function<bool(std::span<std::byte>)>;
// getrandom(2).
RandomSource system_random_source();

enum class PrepareFailure { InvalidConfiguration, InvalidRedirectUri, NowTooLarge, RandomFailure };

struct PreparedAuthorization {
    PendingAuthorization pending;
    std::string authorize_url;  // carries the state: never logged or shown
    platform::SecretBytes state;
    std::uint64_t deadline = 0;
};

std::expected<PreparedAuthorization, PrepareFailure> prepare_authorization(
    std::string_view authorize_url, std::string_view client_id, std::string_view environment,
    const std::vector<std::string>& scopes, std::string_view redirect_uri, std::uint64_t now,
    const RandomSource& random);

// Letters, digits and "-._~" kept; every other byte "%XX" (upper-case hex).
std::string percent_encode_component(std::string_view bytes);
// "%XX" decoded; '+', bytes below 0x20, 0x7F and non-ASCII refused; the result is UTF-8.
std::optional<std::string> percent_decode_component(std::string_view text);

struct LoopbackAuthority {
    std::string host;  // "127.0.0.1" or "::1"
    std::uint16_t port = 0;
};
// "127.0.0.1:PORT" or "[::1]:PORT", the port 1-65535 without a sign or leading zero.
std::optional<LoopbackAuthority> parse_loopback_authority(std::string_view authority);

struct CallbackQuery {
    platform::SecretBytes state;
    platform::SecretBytes code;  // set for a code
    std::string error;           // set for an OAuth error
    bool is_error() const { return code.empty(); }
};
// "code" with "state", or "error" with "state"; "error_description" allowed and dropped;
// every key at most once, no other key, every value non-empty and decodable.
std::optional<CallbackQuery> parse_callback_query(std::string_view query);

// Compares two values in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

enum class CallbackRejection { Consumed, Cancelled, Expired, Malformed, StateMismatch, ProviderError };

struct CallbackRejected {
    CallbackRejection rejection = CallbackRejection::Malformed;
    std::string provider_error;  // the OAuth error code of ProviderError
};

struct AuthorizationCode {
    platform::SecretBytes code;
    platform::SecretBytes code_verifier;
};

// Checks the callback URL against the pending authorization and yields the code and the
// verifier. The pending authorization is marked consumed, and its state and verifier are
// emptied, whatever the outcome past the first check.
std::expected<AuthorizationCode, CallbackRejected> consume_callback(PendingAuthorization& pending,
                                                                    std::string_view callback_url, std::uint64_t now);

}  // namespace kestrane::signin
