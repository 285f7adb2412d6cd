/*
 * Splits an absolute address into normalized parts and can join them again. parse_url cleans the
 * input, reads the scheme and, for a special scheme, cuts the rest into authority, path, query and
 * fragment, encoding each piece as it is stored. The host goes through parse_host, which decodes
 * it before checking it and hands number-like hosts to parse_ipv4. A refusal at any step travels
 * up as an empty optional, so a half-filled Url is not returned. Url::href joins the stored parts
 * without encoding them, so it relies on parse_url having done so.
 */
#include "text/url.h"

#include <array>
#include <vector>

namespace kestrane::text {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Touches ASCII letters only and does not depend on the locale; other bytes pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Returns -1 for a character that is no hex digit. ipv4_number also reads decimal and octal digits
// with it, by comparing the result with the radix.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct SpecialScheme {
  std::string_view name;
  std::uint16_t default_port;
};
constexpr std::array<SpecialScheme, 5> kSpecial{{{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};

// The percent-encode sets of the rules, each a superset of the one before.
enum class EncodeSet { Fragment, Query, SpecialQuery, Path, Userinfo };

// The percent sign is in none of the sets, so escapes already in the text survive: "a%20b" stays
// as it is and does not become "a%2520b".
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 controls, DEL and every byte above ASCII
  switch (set) {
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || (set == EncodeSet::SpecialQuery && c == '\'');
    case EncodeSet::Path:
    case EncodeSet::Userinfo:
      if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}')
        return true;
      return set == EncodeSet::Userinfo && (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
                                            c == '\\' || c == ']' || c == '^' || c == '|');
  }
  return true;
}

std::string encode(std::string_view text, EncodeSet set) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // A plain char may be negative; unsigned, its upper four bits are a valid index into kDigits.
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Decodes once, without looking again at what it produced: "%2541" gives "%41". A percent sign
// without two hex digits after it is kept as an ordinary character.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Returns at least one part, even for empty text, so callers may use back() at once. "1.2." gives
// "1", "2" and an empty part. The parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// One number of an IPv4 address: decimal, "0x" hexadecimal or leading-zero octal. Values
// above 2^32 are held at 2^32 + 1, which every caller refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A lone "0" stays decimal. A bare "0x" has no digits left after the prefix and counts as 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Holding the value here keeps the next multiplication far inside 64 bits however many digits
    // follow, while the loop still checks the remaining digits.
    if (value > (1ull << 32)) value = (1ull << 32) + 1;
  }
  return value;
}

// Decides whether a host has to be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts as well.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 255);
  }
  return out;
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    // IPv6: checked for its alphabet and kept as written, in lower case.
    if (input.size() < 4 || input.back() != ']') return std::nullopt;
    const std::string_view inner = input.substr(1, input.size() - 2);
    if (inner.find(':') == std::string_view::npos ||
        inner.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
      return std::nullopt;
    std::string out(input);
    for (char& c : out) c = lower(c);
    return out;
  }
  // Decoding comes before the checks, so an escaped delimiter such as "%2F" is seen as "/" and
  // refused. A percent sign left after decoding is refused too, so the host holds no second layer
  // of escapes.
  std::string domain = percent_decode(input);
  for (char& c : domain) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::nullopt;  // needs IDNA
    if (u <= 0x20 || u == 0x7F) return std::nullopt;
    switch (c) {
      case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\':
      case ']': case '^': case '|':
        return std::nullopt;
      default: break;
    }
    c = lower(c);
  }
  if (domain.empty()) return std::nullopt;
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  // The accepted spellings are two, four or six characters long; other lengths are turned away
  // before the copy is made.
  if (s.size() != 2 && s.size() != 4 && s.size() != 6) return false;
  std::string l(s);
  for (char& c : l) c = lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

std::string Url::href() const {
  std::string out = scheme + ":";
  if (!special) return out + opaque;
  out += "//";
  // A password without a username still needs the "@", giving ":pw@host".
  if (!username.empty() || password) {
    out += username;
    if (password) out += ":" + *password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  // A copy is needed because characters are dropped from the middle. The views below point into
  // it, so whatever is kept in url is copied out.
  std::string input;
  input.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  Url url;
  std::size_t at = 0;
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  while (at < input.size() && (is_alpha(input[at]) || is_digit(input[at]) || input[at] == '+' ||
                               input[at] == '-' || input[at] == '.'))
    ++at;
  if (at == input.size() || input[at] != ':') return std::nullopt;  // no scheme: a relative address
  for (std::size_t i = 0; i < at; ++i) url.scheme.push_back(lower(input[i]));
  std::string_view rest = std::string_view(input).substr(at + 1);
  std::optional<std::uint16_t> default_port;
  for (const auto& s : kSpecial)
    if (s.name == url.scheme) default_port = s.default_port;
  // An empty default_port doubles as the sign that the scheme is not in kSpecial.
  if (!default_port) {
    url.opaque = std::string(rest);
    return url;
  }
  url.special = true;

  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  if (const auto last_at = authority.rfind('@'); last_at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, last_at);
    authority.remove_prefix(last_at + 1);
    const auto colon = userinfo.find(':');
    url.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) url.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
    // An empty password is stored as none, so "user:@host" and "user@host" are written out alike.
    if (url.password && url.password->empty()) url.password.reset();
    if (authority.empty()) return std::nullopt;
  }
  // The port's colon is the first one outside brackets.
  std::size_t port_colon = std::string_view::npos;
  // The colons inside an IPv6 address are not port separators: in "[::1]:8080" only the one after
  // the bracket counts.
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    else if (authority[i] == ']') in_brackets = false;
    else if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  auto host = parse_host(authority.substr(0, port_colon));
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  if (port_colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(port_colon + 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // A colon with nothing after it is accepted and means no port.
    if (!digits.empty()) {
      std::uint32_t port = 0;
      for (char c : digits) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so a long run of digits is refused before the 32-bit number
        // can overflow.
        if (port > 65535) return std::nullopt;
      }
      if (port != *default_port) url.port = static_cast<std::uint16_t>(port);
    }
  }

  const auto query_at = rest.find('?');
  const auto fragment_at = rest.find('#');
  // npos is the largest size_t, so the minimum is the nearer mark, or npos when neither is
  // present, and substr then takes the whole rest.
  const std::size_t path_end = std::min(query_at, fragment_at);
  std::string_view path_text = rest.substr(0, path_end);
  if (fragment_at != std::string_view::npos) url.fragment = encode(rest.substr(fragment_at + 1), EncodeSet::Fragment);
  // A "?" after the "#" belongs to the fragment and starts no query.
  if (query_at != std::string_view::npos && query_at < fragment_at)
    url.query = encode(rest.substr(query_at + 1, fragment_at == std::string_view::npos ? std::string_view::npos
                                                                                       : fragment_at - query_at - 1),
                       EncodeSet::SpecialQuery);

  std::vector<std::string> segments;
  if (!path_text.empty()) path_text.remove_prefix(1);  // the slash the authority ended at
  std::size_t start = 0;
  for (;;) {
    const auto slash = path_text.find_first_of("/\\", start);
    const bool last = slash == std::string_view::npos;
    const std::string segment = encode(path_text.substr(start, last ? std::string_view::npos : slash - start),
                                       EncodeSet::Path);
    // Testing the encoded segment is fine, since encode leaves dots and percent signs alone and
    // "%2e" is still recognised.
    if (double_dot(segment)) {
      // A ".." with no segment left to remove is dropped, so the path cannot climb above its root.
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the trailing slash:
      // "/a/b/.." becomes "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  for (const auto& segment : segments) url.path += "/" + segment;
  if (url.path.empty()) url.path = "/";
  return url;
}

}  // namespace kestrane::text
