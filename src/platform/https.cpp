/*
 * Runs one blocking HTTPS request per call on a fresh libcurl handle, and splits URLs with
 * libcurl's own parser. A request collects its options on the handle, then libcurl calls back into
 * a Transfer on the caller's stack: header lines build up the head, the first body piece releases
 * that head to the caller, and later pieces stream on. Afterwards the flags left in the Transfer,
 * together with libcurl's result code, decide between a head and a kind of error. Requests share
 * nothing but the one-time global set-up.
 */
#include "platform/https.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "text/case.h"
#include "text/white_space.h"

namespace kestrane::platform {
namespace {

// Concurrent first requests wait here until libcurl's global set-up is done, since no handle may
// be made before it.
std::once_flag g_curl_once;

// What the libcurl callbacks share for one request. The pointers borrow https_request's arguments,
// so a Transfer must not outlive that call; the callbacks run on the calling thread inside
// curl_easy_perform, so nothing here is locked.
struct Transfer {
    const std::function<bool(const HttpsHead&)>* on_head;
    const std::function<bool(std::span<const char>)>* on_body;
    const std::function<bool()>* keep_going;
    HttpsHead head;
    bool head_seen = false;
    // Set just before on_head runs, so on_head is called at most once; it also tells a body that
    // broke off from a request that failed earlier.
    bool head_delivered = false;
    // Set when the caller refused to go on, because libcurl's result code alone reads like an
    // ordinary transfer error.
    bool stopped = false;
    std::size_t bytes_out = 0;  // request bytes written (head and body)
};

// Counts what was written of the request; nothing of it is kept.
int on_debug(CURL*, curl_infotype type, char*, size_t size, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // TLS records come under other types and are not counted, so a handshake that fails adds
    // nothing here.
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) t->bytes_out += size;
    return 0;
}

// Called by libcurl with one whole header line at a time, not null-terminated. Returning anything
// but the full length would fail the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or a 100 Continue) starts afresh.
        t->head = HttpsHead{};
        t->head_seen = true;
        const auto space = line.find(' ');
        // "HTTP/1.1 404 Not Found" has its first space at 8, so the three characters from 9 give
        // 404. A status line without a space leaves the status 0.
        if (space != std::string_view::npos) t->head.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->head.headers.emplace_back(text::to_ascii_lower(line.substr(0, colon)),
                                     std::string(text::trim_ascii(line.substr(colon + 1))));
    }
    return size * count;
}

// Delivers the head on the first body piece rather than at the end of the headers: only then is it
// certain that no redirect or 100 Continue response will replace it.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->head_delivered) {
        t->head_delivered = true;
        if (!(*t->on_head)(t->head)) {
            t->stopped = true;
            return 0;
        }
    }
    if (!(*t->on_body)(std::span<const char>(data, size * count))) {
        t->stopped = true;
        return 0;
    }
    return size * count;
}

// libcurl calls this regularly, also while no data moves, which is what lets a waiting request be
// cancelled. An empty keep_going means never stop; on_head and on_body have no such check and must
// be callable.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (*t->keep_going && !(*t->keep_going)()) {
        t->stopped = true;
        return 1;
    }
    return 0;
}

}  // namespace

std::optional<std::string> HttpsHead::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : headers) {
        // Compared exactly against lower-case keys, so asking for "Content-Type" finds nothing.
        if (key != name) continue;
        if (found) return std::nullopt;
        found = value;
    }
    return found;
}

std::optional<UrlParts> parse_url(const std::string& url, bool path_as_is) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    // Schemes libcurl cannot speak still parse, so a parsed URL is not necessarily one
    // https_request accepts; callers check the scheme themselves.
    const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | (path_as_is ? CURLU_PATH_AS_IS : 0u);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return std::nullopt;
    // Copies one part out and frees libcurl's string. Returns false and leaves the output empty
    // when the part is absent. Percent-encoding is kept, as no decoding flag is passed.
    auto part = [&](CURLUPart which, std::string& out) {
        char* value = nullptr;
        if (curl_url_get(u.get(), which, &value, 0) != CURLUE_OK || !value) return false;
        out = value;
        curl_free(value);
        return true;
    };
    UrlParts parts;
    if (!part(CURLUPART_SCHEME, parts.scheme)) return std::nullopt;
    part(CURLUPART_HOST, parts.host);
    part(CURLUPART_PORT, parts.port);
    if (!part(CURLUPART_PATH, parts.path)) parts.path = "/";
    parts.has_user = part(CURLUPART_USER, parts.user);
    parts.has_password = part(CURLUPART_PASSWORD, parts.password);
    parts.has_query = part(CURLUPART_QUERY, parts.query);
    parts.has_fragment = part(CURLUPART_FRAGMENT, parts.fragment);
    return parts;
}

std::expected<HttpsHead, HttpsError> https_get(const std::string& url, const HttpsOptions& options,
                                               const std::function<bool(const HttpsHead&)>& on_head,
                                               const std::function<bool(std::span<const char>)>& on_body,
                                               const std::function<bool()>& keep_going) {
    return https_request(url, HttpsRequest{}, options, on_head, on_body, keep_going);
}

std::expected<HttpsHead, HttpsError> https_request(const std::string& url, const HttpsRequest& request,
                                                   const HttpsOptions& options,
                                                   const std::function<bool(const HttpsHead&)>& on_head,
                                                   const std::function<bool(std::span<const char>)>& on_body,
                                                   const std::function<bool()>& keep_going) {
    std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    using Kind = HttpsError::Kind;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(HttpsError{Kind::Init, "curl_easy_init failed"});
    // libcurl keeps only pointers to these lists, so both must live until the transfer has ended.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connect_to(nullptr, curl_slist_free_all);
    if (options.connect_to) {
        // "::address": every host and port of this request goes to the address.
        connect_to.reset(curl_slist_append(nullptr, ("::" + *options.connect_to).c_str()));
        if (!connect_to) return std::unexpected(HttpsError{Kind::Init, "curl_slist_append failed"});
    }
    for (const auto& [name, value] : options.headers) {
        curl_slist* next = curl_slist_append(headers.get(), (name + ": " + value).c_str());
        if (!next) return std::unexpected(HttpsError{Kind::Init, "curl_slist_append failed"});
        // Appending to a non-empty list returns the same first node, so a plain reset would free
        // the list just extended. On a failed append the old list is still owned and freed.
        headers.release();
        headers.reset(next);
    }
    Transfer t{&on_head, &on_body, &keep_going, {}, false, false, false, 0};
    CURL* c = curl.get();
    bool ok = true;
    // Remembers any failure while the later options are still set; the transfer starts only if all
    // succeeded.
    auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L));
    set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects));
    set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
    if (options.ca_file) set(curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str()));
    set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())));
    set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_timeout.count())));
    if (options.idle_timeout) {
        // Less than one byte a second over the whole period: nothing moved.
        set(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L));
        set(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.idle_timeout->count())));
    }
    if (options.receive_buffer > 0) set(curl_easy_setopt(c, CURLOPT_BUFFERSIZE, options.receive_buffer));
    set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    if (!options.use_proxy) set(curl_easy_setopt(c, CURLOPT_PROXY, ""));
    if (options.path_as_is) set(curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L));
    if (options.user_agent) set(curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent->c_str()));
    // libcurl does not copy the body, so request.body must stay unchanged until the transfer ends;
    // its explicit size lets it contain null bytes. A body given with GET is ignored.
    if (request.method == "POST") {
        set(curl_easy_setopt(c, CURLOPT_POST, 1L));
        set(curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()));
        set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
    } else if (request.method != "GET") {
        set(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
        // Setting post fields turns the request into one with a body, so a bodiless method such as
        // DELETE must leave them unset.
        if (!request.body.empty()) {
            set(curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()));
            set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
        }
    }
    // Only counted, never printed: with a debug function libcurl writes nothing itself.
    set(curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug));
    set(curl_easy_setopt(c, CURLOPT_DEBUGDATA, &t));
    set(curl_easy_setopt(c, CURLOPT_VERBOSE, 1L));
    set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()));
    if (connect_to) set(curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get()));
    set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &t));
    set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write));
    set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &t));
    set(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress));
    set(curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t));
    set(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));
    // Bodies are taken as sent: no decoding that could change their bytes or length.
    set(curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L));
    if (!ok) return std::unexpected(HttpsError{Kind::Init, "curl_easy_setopt failed"});

    const CURLcode code = curl_easy_perform(c);
    long request_size = 0;
    (void)curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &request_size);
    // Any one sign is enough: bytes counted by on_debug, libcurl's own request size, or a status
    // line received.
    const bool sent = t.bytes_out > 0 || request_size > 0 || t.head_seen;
    // Tested before the result code, since a callback's refusal also surfaces as a libcurl error
    // and would otherwise be reported as Request or Interrupted.
    if (t.stopped) return std::unexpected(HttpsError{Kind::Stopped, curl_easy_strerror(code), sent});
    if (code != CURLE_OK) {
        // A connection reset after the first body piece is Interrupted; a time-out at the same
        // point is Request, as is a break before any body arrived.
        const bool midway = t.head_delivered && code != CURLE_OPERATION_TIMEDOUT;
        return std::unexpected(
            HttpsError{midway ? Kind::Interrupted : Kind::Request, curl_easy_strerror(code), sent});
    }
    if (!t.head_delivered) {
        // An empty body: the head is delivered now.
        t.head_delivered = true;
        if (!on_head(t.head)) return std::unexpected(HttpsError{Kind::Stopped, "stopped at the head", sent});
    }
    // Any completed response counts as success here, a 404 or 500 included; callers must look at
    // the status.
    return t.head;
}

}  // namespace kestrane::platform
