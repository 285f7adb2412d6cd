/*
 * Writes trace lines for connections to standard error, with endpoints shown as digests, and masks
 * addresses and credentials in text it is given. The writers for SDP candidates, bound sockets and
 * datagrams format an event and hand it to trace_event, which counts it against the connection's
 * limit; trace_end goes around that limit. The masking functions only return new text and write
 * nothing. mask_credentials finds values by pattern and also by the list that
 * remember_trace_credential fills, so a credential should be remembered before text holding it is
 * masked. That list is shared by the process under a mutex, while a trace's counters are atomics.
 */
#include "remote/trace/trace.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "json/digest.h"
#include "platform/secret_bytes.h"
#include "text/hex.h"

namespace kestrane::remote {

namespace {

std::atomic<std::uint64_t> next_trace_id{1};

constexpr std::string_view kCandidatePrefix = "a=candidate:";
// Counts the lines that begin with the prefix, malformed ones included, so a long SDP can't make
// the scan parse candidates without end.
constexpr std::size_t kCandidateLinesLooked = 128;
constexpr std::size_t kCandidateTokensRead = 16;
constexpr std::size_t kCandidateTokensNeeded = 8;

void write_stderr_line(const std::string& line) {
  // One write per line, so lines of several threads never interleave.
  for (;;) {
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    // Only an interrupted write is tried again; after another error the line is given up, so
    // tracing never fails its caller.
    if (n >= 0 || errno != EINTR) return;
  }
}

bool is_candidate_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Splits at runs of white space and stops after 16 tokens. The views point into the caller's text
// and live no longer than it does.
std::vector<std::string_view> candidate_tokens(std::string_view rest) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < rest.size() && tokens.size() < kCandidateTokensRead) {
    while (i < rest.size() && is_candidate_space(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !is_candidate_space(rest[i])) ++i;
    if (i > start) tokens.push_back(rest.substr(start, i - start));
  }
  return tokens;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // std::from_chars takes no leading plus sign, so one is dropped here: "+80" gives 80, and "+"
  // alone gives nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Out-of-range numbers such as 70000 set ec, and trailing characters as in "80x" leave end
  // short; both are refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

std::string_view candidate_kind(std::string_view type) {
  if (type == "srflx") return "reflexive";
  if (type == "prflx") return "peer_reflexive";
  if (type == "relay") return "relay";
  if (type == "host") return "host";
  return "unknown";
}

std::string_view candidate_protocol(std::string_view transport) {
  // Folds only the first argument, so the second must be given in lower case.
  auto lower = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != b[i]) return false;
    }
    return true;
  };
  if (lower(transport, "udp")) return "udp";
  if (lower(transport, "tcp")) return "tcp";
  return "unknown";
}

std::string_view address_class(const SocketAddress& a) {
  const std::uint8_t* b = a.bytes;
  if (!a.v6) {
    if (b[0] == 127) return "loopback";
    // Masking the second byte with 0xF0 leaves 16 for 16 to 31, which is the private block 172.16
    // to 172.31.
    if (b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168)) return "private";
    if (b[0] == 169 && b[1] == 254) return "link_local";
    return "other";
  }
  if (a.is_loopback()) return "loopback";
  // The mask drops the lowest bit, so first bytes 0xFC and 0xFD both count as private (fc00::/7).
  if ((b[0] & 0xFE) == 0xFC) return "private";
  // The top ten bits must be those of fe80::/10, so second bytes 0x80 to 0xBF match.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return "link_local";
  return "other";
}

bool is_address_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
}
bool is_word_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

TraceHandle new_connection_trace() {
  auto trace = std::make_shared<ConnectionTrace>();
  // Relaxed order is enough, since the number only has to be unique within the process; the first
  // trace gets 1.
  trace->id = next_trace_id.fetch_add(1, std::memory_order_relaxed);
  trace->started = std::chrono::steady_clock::now();
  return trace;
}

std::optional<std::string> trace_event_line(ConnectionTrace& trace, std::string_view event,
                                            std::chrono::steady_clock::time_point now) {
  // The value before the increment decides, so concurrent callers write exactly 512 lines
  // and one notice between them.
  const std::uint64_t before = trace.events.fetch_add(1, std::memory_order_relaxed);
  if (before > kTraceEventLimit) return std::nullopt;
  if (before == kTraceEventLimit) {
    return fmt::format("Workspace trace pid={} peer={} event_limit={}; counters continue\n", ::getpid(), trace.id,
                       kTraceEventLimit);
  }
  // A time taken before the trace began counts as zero, so no negative offset is printed.
  const auto elapsed = now > trace.started ? now - trace.started : std::chrono::steady_clock::duration::zero();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return fmt::format("Workspace trace pid={} peer={} +{}ms {}\n", ::getpid(), trace.id, ms, event);
}

void trace_event(ConnectionTrace& trace, std::string_view event) {
  if (auto line = trace_event_line(trace, event, std::chrono::steady_clock::now())) write_stderr_line(*line);
}

// Formats its line itself, without touching the event counter, so the end of a connection is
// written even when the limit was passed long before.
void trace_end(ConnectionTrace& trace, std::string_view event) {
  const auto now = std::chrono::steady_clock::now();
  const auto elapsed = now > trace.started ? now - trace.started : std::chrono::steady_clock::duration::zero();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  write_stderr_line(fmt::format("Workspace trace pid={} peer={} +{}ms {}\n", ::getpid(), trace.id, ms, event));
}

std::string trace_fingerprint(std::string_view bytes) {
  const auto digest = json::sha256_bytes(bytes);
  // Eight bytes of the SHA-256 digest make 16 hex digits: equal inputs can be matched between
  // lines without showing the input.
  return text::lower_hex(std::span<const unsigned char>(digest.data(), 8));
}

void trace_sdp_candidates(ConnectionTrace& trace, std::string_view side, std::string_view sdp) {
  std::size_t looked = 0;
  std::size_t pos = 0;
  while (pos <= sdp.size() && looked < kCandidateLinesLooked) {
    std::size_t end = sdp.find('\n', pos);
    std::string_view line = sdp.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Without a further newline the position moves past the end, which stops the loop; SDP that
    // ends in a newline only gives one more, empty line.
    pos = end == std::string_view::npos ? sdp.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(kCandidatePrefix)) continue;
    ++looked;
    auto tokens = candidate_tokens(line.substr(kCandidatePrefix.size()));
    // After the prefix the tokens run foundation, component, transport, priority, address, port,
    // "typ", type. That is why index 6 must be "typ" and why indexes 2, 4, 5 and 7 are read here.
    if (tokens.size() < kCandidateTokensNeeded || tokens[6] != "typ") continue;
    auto port = parse_port(tokens[5]);
    if (!port) continue;
    // An address that doesn't parse as an IP, such as a host name, is skipped without a line.
    auto endpoint = platform::parse_ip_address(tokens[4], *port);
    if (!endpoint) continue;
    trace_event(trace, fmt::format("candidate side={} endpoint={} kind={} protocol={} class={}", side,
                                   trace_fingerprint(endpoint->text()), candidate_kind(tokens[7]),
                                   candidate_protocol(tokens[2]), address_class(*endpoint)));
  }
}

void trace_udp_bound(ConnectionTrace& trace, const SocketAddress& local) {
  trace_event(trace, fmt::format("udp_bound endpoint={} family={}", trace_fingerprint(local.text()),
                                 local.v6 ? "v6" : "v4"));
}

DatagramClass classify_datagram(std::span<const unsigned char> bytes) {
  // A STUN header takes 20 bytes, has its top two bits clear and holds the magic cookie at offset
  // 4. This test must precede the DTLS one, because first bytes 20 to 63 fit both ranges.
  if (bytes.size() >= 20 && bytes[0] <= 63 && bytes[4] == 0x21 && bytes[5] == 0x12 && bytes[6] == 0xA4 &&
      bytes[7] == 0x42) {
    // The type is big-endian: bytes 0x01 and 0x01 give 0x0101, a binding success.
    const unsigned type = (static_cast<unsigned>(bytes[0]) << 8) | bytes[1];
    std::string_view kind = type == 0x0001   ? "stun_binding_request"
                            : type == 0x0101 ? "stun_binding_success"
                            : type == 0x0111 ? "stun_binding_error"
                                             : "stun_other";
    // The 12-byte transaction id follows the cookie; its digest lets a request be paired with its
    // response.
    std::string_view id(reinterpret_cast<const char*>(bytes.data() + 8), 12);
    return {kind, trace_fingerprint(id)};
  }
  const unsigned first = bytes.empty() ? 0 : bytes[0];
  return {first >= 20 && first <= 63 ? "dtls" : "other", "-"};
}

void trace_datagram(ConnectionTrace& trace, DatagramDirection direction, const SocketAddress& local,
                    const SocketAddress& remote, std::span<const unsigned char> bytes,
                    std::chrono::steady_clock::time_point now) {
  (direction == DatagramDirection::tx ? trace.tx : trace.rx).fetch_add(1, std::memory_order_relaxed);
  // The direction's counter has already been raised, so datagrams after the window are still
  // counted, just not written.
  if (now > trace.started && now - trace.started > kTraceDatagramWindow) return;
  // Past the notice no line is written: a bulk transfer's datagrams are counted without
  // the classification and two digests their lines would take.
  if (trace.events.load(std::memory_order_relaxed) > kTraceEventLimit) {
    trace.events.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const auto cls = classify_datagram(bytes);
  trace_event(trace, fmt::format("udp_{} local={} remote={} family={} kind={} transaction={} bytes={}",
                                 direction == DatagramDirection::tx ? "tx" : "rx", trace_fingerprint(local.text()),
                                 trace_fingerprint(remote.text()), remote.v6 ? "v6" : "v4", cls.kind,
                                 cls.transaction, bytes.size()));
}

std::string mask_addresses(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // A run may start only where a word starts; otherwise the tail of a longer token could be
    // taken for an address.
    const bool boundary = i == 0 || !(is_word_char(text[i - 1]) || text[i - 1] == '.' || text[i - 1] == ':');
    if (!boundary || !is_address_char(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_address_char(text[end])) ++end;
    // Trailing dots and colons belong to the sentence, not to the address.
    std::size_t stop = end;
    while (stop > i && (text[stop - 1] == '.' || text[stop - 1] == ':')) --stop;
    std::string_view run = text.substr(i, stop - i);
    std::optional<SocketAddress> endpoint;
    // An address ends where a word does: "1.2.3.4x" is no address.
    if (end >= text.size() || !is_word_char(text[end])) {
      // "a.b.c.d:port" is one endpoint; try it, then the whole run as an address.
      std::size_t colon = run.rfind(':');
      if (colon != std::string_view::npos && run.find(':') == colon) {
        if (auto port = parse_port(run.substr(colon + 1)); port && run.find('.') != std::string_view::npos) {
          auto ep = platform::parse_ip_address(run.substr(0, colon), *port);
          if (ep && !ep->v6) endpoint = ep;
        }
      }
      if (!endpoint) {
        const bool v4ish = run.find(':') == std::string_view::npos;
        const bool v6ish = std::count(run.begin(), run.end(), ':') >= 2;
        // A run with a single colon, such as "12:30", is neither form and stays as it is.
        if (v4ish || v6ish) {
          if (auto ep = platform::parse_ip_address(run)) {
            out += "addr:";
            out += trace_fingerprint(ep->address_text());
            i = stop;
            continue;
          }
        }
      }
    }
    if (endpoint) {
      out += "addr:";
      // Digests the same text() as the udp lines do, so a masked endpoint can be matched with
      // them; a bare address is digested through address_text() instead.
      out += trace_fingerprint(endpoint->text());
      // Resumes at the trimmed end, so the punctuation after the address is copied by the next
      // passes.
      i = stop;
      continue;
    }
    // Nothing parsed, so the whole run is copied at once, which also keeps its later parts from
    // being tried as addresses.
    out.append(text.substr(i, end - i));
    i = end;
  }
  return out;
}

namespace {

constexpr std::string_view kMasked = "***";
constexpr std::size_t kRememberedCredentials = 16;

// The configured credentials. Never destroyed: a library's log line may be masked while
// the process exits.
class RememberedCredentials {
public:
  static RememberedCredentials& instance() {
    static auto* remembered = new RememberedCredentials();
    return *remembered;
  }
  void add(std::string_view value) {
    std::lock_guard lock(mutex_);
    for (const auto& v : values_)
      if (v.view() == value) return;
    // At 16 values the oldest makes room and is no longer masked by value. Adding a value again
    // doesn't renew its place.
    if (values_.size() == kRememberedCredentials) values_.pop_front();
    values_.emplace_back(value);
  }
  // Replaces each remembered value in `text` by the mask; the longest match wins where two
  // begin at one place.
  std::string mask(std::string_view text) const;

private:
  mutable std::mutex mutex_;
  std::deque<platform::SecretBytes> values_;
};

// Where a match of `value` that begins at `at` of `text` may end: each byte of the value
// stands written out or percent-escaped (either case of digit), and a URI may escape some
// bytes and not others. The furthest end, or none.
std::optional<std::size_t> value_match(std::string_view text, std::size_t at, std::string_view value) {
  // A cheap way out for most positions: a match can begin only with the value's first byte or with
  // an escape.
  if (value.empty() || at >= text.size() || (text[at] != value.front() && text[at] != '%')) return std::nullopt;
  // Holds each position the bytes matched so far can reach, since a '%' may stand for itself or
  // begin an escape. For the value "%" in the text "%25" the ends are 1 and 3, and 3 is returned.
  // The value "a b" matches "a%20b" through the ends 1, 4 and 5.
  std::vector<std::size_t> ends{at}, next;
  for (const char c : value) {
    next.clear();
    auto reach = [&next](std::size_t end) {
      if (std::find(next.begin(), next.end(), end) == next.end()) next.push_back(end);
    };
    for (const std::size_t j : ends) {
      if (j < text.size() && text[j] == c) reach(j + 1);
      if (j + 3 <= text.size() && text[j] == '%') {
        const auto byte = text::decode_hex(text.substr(j + 1, 2));
        if (byte && byte->front() == static_cast<unsigned char>(c)) reach(j + 3);
      }
    }
    if (next.empty()) return std::nullopt;
    std::swap(ends, next);
  }
  return *std::max_element(ends.begin(), ends.end());
}

std::string RememberedCredentials::mask(std::string_view text) const {
  std::lock_guard lock(mutex_);
  if (values_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::optional<std::size_t> end;
    for (const auto& v : values_) {
      const auto e = value_match(text, i, v.view());
      // Taking the furthest end keeps a short value that begins a longer one from leaving the
      // longer one's tail readable.
      if (e && (!end || *e > *end)) end = e;
    }
    if (end) {
      out += kMasked;
      i = *end;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for a negative char, which bytes above 127 can be.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Where a URI or a credential value ends inside a log line.
bool ends_value(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == ',' || c == ';' || c == ')' || c == ']' || c == '}';
}

// The length of the credential key at `i` (after a boundary), or 0.
std::size_t credential_key(std::string_view text, std::size_t i) {
  static constexpr std::string_view keys[] = {"user/pass", "ufrag", "pwd", "password", "passwd", "pass",
                                              "username", "credential"};
  for (auto key : keys) {
    if (i + key.size() > text.size() || !equal_folded(text.substr(i, key.size()), key)) continue;
    const std::size_t after = i + key.size();
    // The key must end as a word, so "pass" does not match in "password" or "pass_count", and the
    // order of the list doesn't decide between them.
    if (after < text.size() && (is_alnum(text[after]) || text[after] == '_')) continue;
    return key.size();
  }
  return 0;
}

}  // namespace

void remember_trace_credential(std::string_view value) {
  if (!value.empty()) RememberedCredentials::instance().add(value);
}

std::string mask_credentials(std::string_view input) {
  // By value first: a value holding a space, a quote or a closing bracket would end early
  // by the pattern, and leave the rest of itself in the clear.
  const std::string by_value = RememberedCredentials::instance().mask(input);
  const std::string_view text = by_value;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const bool boundary = i == 0 || !(is_alnum(text[i - 1]) || text[i - 1] == '_');
    if (!boundary) {
      out.push_back(text[i++]);
      continue;
    }
    // "turn:" / "turns:" (optionally "//"): everything before the authority's last '@'.
    std::size_t scheme = 0;
    if (i + 5 <= text.size() && equal_folded(text.substr(i, 5), "turn:")) scheme = 5;
    if (i + 6 <= text.size() && equal_folded(text.substr(i, 6), "turns:")) scheme = 6;
    if (scheme) {
      std::size_t start = i + scheme;
      if (text.substr(start, 2) == "//") start += 2;
      std::size_t end = start;
      while (end < text.size() && !ends_value(text[end]) && text[end] != '/' && text[end] != '?') ++end;
      // The last '@' is used because a user name may contain one itself. "turn:user:pw@host"
      // becomes "turn:***@host".
      const std::size_t at = text.substr(start, end - start).rfind('@');
      out.append(text.substr(i, start - i));
      if (at != std::string_view::npos) {
        out += kMasked;
        // Continues at the '@', so the host is copied and still examined by the loop.
        i = start + at;
      } else {
        i = start;
      }
      continue;
    }
    const std::size_t key = credential_key(text, i);
    if (!key) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t j = i + key;
    // Only "user/pass" contains a slash. Its value is masked to the end of the line, since it may
    // hold several parts with separators between them.
    const bool whole_line = text.substr(i, key).find('/') != std::string_view::npos;
    // The separator: ':', '=' or spaces (with one quote after it, if any).
    std::size_t value = j;
    while (value < text.size() && text[value] == ' ') ++value;
    // Spaces alone count as a separator, so "pwd abc" is masked like "pwd=abc".
    bool separated = value > j;
    if (value < text.size() && (text[value] == ':' || text[value] == '=')) {
      ++value;
      separated = true;
      while (value < text.size() && text[value] == ' ') ++value;
    }
    // A key with nothing after it, or followed directly by another character as in "pass/fail", is
    // ordinary text and is copied.
    if (!separated || value >= text.size()) {
      out.append(text.substr(i, key));
      i += key;
      continue;
    }
    // The opening quote is kept and the closing one ends the value, so password="abc" becomes
    // password="***".
    if (text[value] == '\'' || text[value] == '"') ++value;
    std::size_t end = value;
    if (whole_line) {
      while (end < text.size() && text[end] != '\n') ++end;
    } else {
      while (end < text.size() && !ends_value(text[end])) ++end;
    }
    out.append(text.substr(i, value - i));
    // An empty value gets no mask, so the output doesn't suggest that one was there.
    if (end > value) out += kMasked;
    i = end;
  }
  return out;
}

}  // namespace kestrane::remote
