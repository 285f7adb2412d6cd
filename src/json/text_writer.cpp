/*
 * Appends JSON text to a string: escaped strings, integers, and floating-point numbers in a fixed
 * layout. Floats pass through two stages, first the shortest digits and exponent from to_chars,
 * then a choice between plain and scientific notation. Strings are copied in runs between the
 * bytes that need escaping. Output only grows at the end, so pieces appear in the order of the
 * calls.
 */
#include "json/text_writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kestrane::json {

namespace {

constexpr std::uint64_t kByteOnes = 0x0101010101010101ull;
constexpr std::uint64_t kByteHighs = 0x8080808080808080ull;

// Bit 7 set for each byte that needs an escape: a quote, a backslash, below 0x20.
inline std::uint64_t needs_escape(std::uint64_t w) {
  // A match becomes 0 and borrows when 1 is subtracted, which sets bit 7. Borrows can also mark
  // bytes above a true match, so only the lowest mark may be relied on. `~w` drops bytes of 0x80
  // and more, which need no escape.
  std::uint64_t quote = w ^ (kByteOnes * '"');
  std::uint64_t slash = w ^ (kByteOnes * '\\');
  return (((quote - kByteOnes) & ~quote) | ((slash - kByteOnes) & ~slash) | ((w - kByteOnes * 0x20) & ~w)) &
         ~w & kByteHighs;
}

// Writes `digits` (no trailing zeros) with decimal exponent `exponent` by the
// writer's layout: plain notation inside [lo, hi], else scientific.
void layout(std::string& out, const char* digits, int n, int exponent, int lo, int hi) {
  if (exponent >= lo && exponent <= hi) {
    // For the digits `15`, exponent 3 pads two zeros and gives 1500.0, exponent 0 gives 1.5, and
    // exponent -3 puts two zeros after the point and gives 0.0015. Outside the range, exponent 20
    // gives 1.5e+20.
    if (exponent >= n - 1) {
      out.append(digits, static_cast<std::size_t>(n));
      out.append(static_cast<std::size_t>(exponent - n + 1), '0');
      out.append(".0", 2);
    } else if (exponent >= 0) {
      out.append(digits, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits + exponent + 1, static_cast<std::size_t>(n - exponent - 1));
    } else {
      out.append("0.", 2);
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, static_cast<std::size_t>(n));
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, static_cast<std::size_t>(n - 1));
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  char buf[8];
  char* end = std::to_chars(buf, buf + sizeof buf, exponent < 0 ? -exponent : exponent).ptr;
  out.append(buf, end);
}

template <class F>
void append_float(std::string& out, F v, int lo, int hi) {
  // JSON has no spelling for infinity or NaN, so both become null.
  if (!std::isfinite(v)) {
    out.append("null", 4);
    return;
  }
  // signbit also catches -0.0, which `v < 0` would miss; it is written as -0.0. The digits below
  // then come from the absolute value.
  if (std::signbit(v)) out.push_back('-');
  if (v == 0) {
    out.append("0.0", 3);
    return;
  }
  char buf[48];
  // Without a precision to_chars gives the fewest digits that read back to the same F, so 0.1f
  // yields the single digit 1. 150.0 arrives as `1.5e+02`, becomes digits `15` with exponent 2,
  // and is laid out as 150.0.
  char* end = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific).ptr;
  // buf: "d[.ddd]e±XX"
  char digits[40];
  int n = 0;
  const char* p = buf;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  ++p;
  bool negative = *p == '-';
  ++p;
  int exponent = 0;
  for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative) exponent = -exponent;
  layout(out, digits, n, exponent, lo, hi);
}

}  // namespace

// Doubles stay plain from 1e-5 up to below 1e16, floats from 1e-6 up to below 1e13; 1e16 as a
// double is written 1e+16.
void append_f64(std::string& out, double v) { append_float(out, v, -5, 15); }
void append_f32(std::string& out, float v) { append_float(out, v, -6, 12); }

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  // Start of the bytes not yet copied. It moves past each escaped byte, so the next append takes
  // only what follows.
  const char* run = p;
  for (;;) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      std::uint64_t m = needs_escape(w);
      if (m != 0) {
        p += std::countr_zero(m) / 8;
        goto found;
      }
      p += 8;
    }
    while (p < end) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) goto found;
      ++p;
    }
    out.append(run, p);
    out.push_back('"');
    return;
  found:
    out.append(run, p);
    unsigned char c = static_cast<unsigned char>(*p++);
    run = p;
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\t': out.append("\\t", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\f': out.append("\\f", 2); break;
      case '\r': out.append("\\r", 2); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
}

void TextWriter::u64(std::uint64_t v) {
  // Enough for the 20 digits of the largest value, so to_chars cannot run out of room.
  char buf[24];
  char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out_.append(buf, end);
}

void TextWriter::i64(std::int64_t v) {
  char buf[24];
  char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out_.append(buf, end);
}

void write_string_triples_json(TextWriter& w, std::span<const std::array<std::string, 3>> entries) {
  w.begin_array();
  bool first = true;
  for (const auto& entry : entries) {
    w.element(first);
    w.begin_array();
    bool first_string = true;
    for (const std::string& s : entry) {
      w.element(first_string);
      w.string(s);
    }
    // An entry always holds three strings, hence the constant; the outer call passes `first`,
    // which is still true when `entries` is empty.
    w.end_array(false);
  }
  w.end_array(first);
}

}  // namespace kestrane::json
