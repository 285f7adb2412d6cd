// HTTPS requests on the calling (worker) thread through libcurl: TLS is always verified
// (against the system's roots, or a given CA file for tests' loopback fakes), only https
// is spoken for the address and every redirect, and the body streams to a callback that
// may stop the transfer. GET, or a request with a method and a body (a token endpoint's
// form POST). Blocks until the transfer ends; never call it on the UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kestrane::platform {

struct HttpsOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds request_timeout{30'000};  // the whole request; 0: no bound
    // Fails the transfer once no byte has moved for this long (whole seconds), however
    // long the whole transfer takes; none: only request_timeout bounds it.
    std::optional<std::chrono::seconds> idle_timeout;
    long max_redirects = 7;
    std::optional<std::filesystem::path> ca_file;  // none: the system's trusted roots
    std::vector<std::pair<std::string, std::string>> headers;
    bool follow_redirects = true;  // false: a redirect is the answer, its body unread
    bool use_proxy = true;         // false: never through a proxy, whatever the environment says
    std::optional<std::string> user_agent;
    // Connects to this "address:port" whatever host and port the address names (a
    // loopback fake standing in for a named service); TLS still checks the named host.
    std::optional<std::string> connect_to;
    // The size of libcurl's receive buffer, and so of the largest piece on_body gets
    // (0: libcurl's default of 16 KiB).
    long receive_buffer = 0;
    // true: the address's path goes out exactly as written ("." and ".." segments kept),
    // for requests whose path is part of what they sign.
    bool path_as_is = false;
};

// What is sent: the method ("GET", "POST", ...) and, for a method with a body, the body
// (not copied; the caller may wipe it once the request returns).
struct HttpsRequest {
    std::string method = "GET";
    std::string body;
};

struct HttpsHead {
    long status = 0;
    // The final response's headers in arrival order, names in lower case, values trimmed.
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of a header (name in lower case); none when absent or given more than once.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpsError {
    enum class Kind {
        Init,         // the client could not be set up
        Request,      // no response: connection, TLS, time-out, refused redirect
        Interrupted,  // the body broke off after the response began
        Stopped,      // a callback asked to stop
    };
    Kind kind = Kind::Request;
    std::string detail;  // libcurl's text, for logs
    // Whether any byte of the request was written to the connection. False means the
    // server cannot have seen the request (no address, refused connection, TLS failure).
    bool request_sent = false;
};

// The parts of an absolute URL as libcurl reads it; none when the text is not one. An
// absent part is empty, except the path, which is "/" for an address written without one.
struct UrlParts {
    std::string scheme, user, password, host, port, path, query, fragment;
    bool has_user = false, has_password = false, has_query = false, has_fragment = false;
};
// `path_as_is` keeps "." and ".." segments as written, for a caller that must see the
// path exactly.
std::optional<UrlParts> parse_url(const std::string& url, bool path_as_is = false);

// GETs url. on_head sees the final response's head before any body and returns false to
// stop; on_body gets each piece of the body and returns false to stop; keep_going is
// asked while the transfer waits (false stops it, as a cancelled job does).
std::expected<HttpsHead, HttpsError> https_get(const std::string& url, const HttpsOptions& options,
                                               const std::function<bool(const HttpsHead&)>& on_head,
                                               const std::function<bool(std::span<const char>)>& on_body,
                                               const std::function<bool()>& keep_going);

// As https_get, with the request's method and body.
std::expected<HttpsHead, HttpsError> https_request(const std::string& url, const HttpsRequest& request,
                                                   const HttpsOptions& options,
                                                   const std::function<bool(const HttpsHead&)>& on_head,
                                                   const std::function<bool(std::span<const char>)>& on_body,
                                                   const std::function<bool()>& keep_going);

}  // namespace kestrane::platform
