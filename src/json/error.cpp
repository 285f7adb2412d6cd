#include "json/error.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "json/text_writer.h"
#include "text/utf8.h"

namespace kestrane::json {

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&](std::string_view n) {
    out.push_back('`');
    out.append(n);
    out.push_back('`');
  };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out.append(" or ");
    quoted(names[1]);
  } else {
    out.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out.append(", ");
      quoted(names[i]);
    }
  }
  return out;
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(unexpected).append(", expected ").append(expected);
  return out;
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  std::string out = "invalid value: ";
  out.append(unexpected).append(", expected ").append(expected);
  return out;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(n) + ", expected ";
  out.append(expected);
  return out;
}

std::string missing_field(std::string_view key) {
  std::string out = "missing field `";
  out.append(key).push_back('`');
  return out;
}

std::string duplicate_field(std::string_view key) {
  std::string out = "duplicate field `";
  out.append(key).push_back('`');
  return out;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> names) {
  std::string out = "unknown field `";
  out.append(key).push_back('`');
  if (names.empty()) {
    out.append(", there are no fields");
  } else {
    out.append(", expected ").append(name_list(names));
  }
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names,
                            bool secret) {
  std::string out = "unknown variant `";
  if (secret) {
    out.append("\xE2\x80\xA6` (redacted, ").append(std::to_string(name.size())).append(" bytes)");
  } else {
    out.append(name).push_back('`');
  }
  if (names.empty()) {
    out.append(", there are no variants");
  } else {
    out.append(", expected ").append(name_list(names));
  }
  return out;
}

std::string describe_integer(std::uint64_t n) { return "integer `" + std::to_string(n) + "`"; }
std::string describe_integer(std::int64_t n) { return "integer `" + std::to_string(n) + "`"; }
std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string describe_float(double f) { return "floating point `" + float_for_message(f) + "`"; }

namespace {

// Characters a reader of an error text would not see, or would see misplaced, if they
// were shown raw: controls, format characters (the soft hyphen, zero-width and
// bidirectional controls among them), the line and paragraph separators, spaces other
// than U+0020 (a no-break space reads as a plain one), nonspacing and enclosing marks
// (they fuse with the quote before them), private-use and unassigned code points
// (noncharacters among them).
bool shown_escaped(char32_t c) {
  if (c < 0x7F) return c < 0x20;
  struct Range {
    char32_t first, last;
  };
  static constexpr Range ranges[] = {
#include "json/escaped_characters.inc"
  };
  const Range* after = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                        [](char32_t code, const Range& r) { return code < r.first; });
  return after != std::begin(ranges) && c <= std::prev(after)->last;
}

}  // namespace

std::string describe_string(std::string_view s, bool secret) {
  if (secret) {
    return "string \"\xE2\x80\xA6\" (redacted, " + std::to_string(s.size()) + " bytes)";
  }
  std::string out = "string \"";
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t at = 0; at < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) {
      ++at;
      switch (c) {
        case '"': out.append("\\\""); continue;
        case '\\': out.append("\\\\"); continue;
        case '\n': out.append("\\n"); continue;
        case '\r': out.append("\\r"); continue;
        case '\t': out.append("\\t"); continue;
        case 0: out.append("\\0"); continue;
        default: break;
      }
    }
    char32_t code = c;
    std::size_t length = 1;
    if (c >= 0x80) {
      const text::CodePoint cp = text::decode_code_point(s, at);
      length = cp.length;
      if (!cp.valid) {
        // Not UTF-8 (readers check strings, so only a caller's own text): as it is.
        out.append(s.substr(at, length));
        at += length;
        continue;
      }
      code = cp.value;
      at += length;
    }
    if (!shown_escaped(code)) {
      if (code < 0x80) {
        out.push_back(static_cast<char>(code));
      } else {
        out.append(s.substr(at - length, length));
      }
      continue;
    }
    out.append("\\u{");
    bool leading = true;
    for (int shift = 20; shift >= 0; shift -= 4) {
      const unsigned digit = (code >> shift) & 0xF;
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      out.push_back(hex[digit]);
    }
    out.push_back('}');
  }
  out.push_back('"');
  return out;
}

std::string float_for_message(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  // The writer's own form, so a huge or tiny number stays short ("1e+20", not its 21
  // digits) and the text reads back as the same double.
  std::string out;
  append_f64(out, f);
  return out;
}
}  // namespace kestrane::json
