#include "json/error.h"

#include <charconv>
#include <cmath>

#include "json/text_writer.h"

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

std::string describe_string(std::string_view s, bool secret) {
  if (secret) {
    return "string \"\xE2\x80\xA6\" (redacted, " + std::to_string(s.size()) + " bytes)";
  }
  std::string out = "string \"";
  static constexpr char hex[] = "0123456789abcdef";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case 0: out.append("\\0"); break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out.append("\\u{");
          if (c >= 0x10) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string float_for_message(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  std::string out;
  if (std::signbit(f)) out.push_back('-');
  if (f == 0) return out + "0.0";
  char buf[64];
  char* end = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific).ptr;
  // buf holds "d[.ddd]e±XX".
  std::string digits;
  const char* p = buf;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits.push_back(*p);
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  const int n = static_cast<int>(digits.size());
  if (exponent >= n - 1) {
    out.append(digits).append(static_cast<std::size_t>(exponent - n + 1), '0').append(".0");
  } else if (exponent >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  } else {
    out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  }
  return out;
}

}  // namespace kestrane::json
