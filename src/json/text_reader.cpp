/*
 * Moves a single pointer forward through JSON text, turning tokens into views, numbers or skipped
 * stretches, and a failure into a message with line and column. Callers peek at a byte, bump over
 * it and call the matching routine, so string and literal routines begin after the byte that chose
 * them, while number routines begin at the minus sign or first digit. Decoded strings share one
 * scratch buffer and skipping keeps its open brackets in another, so both are overwritten by later
 * calls. Lines and columns are worked out from the offset only when something fails.
 */
#include "json/text_reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <system_error>

#include "text/utf8.h"

namespace kestrane::json {

namespace {

constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;

// Bit 7 of each byte of the result is set for a byte of `w` that is a double quote,
// a backslash, below 0x20 or at least 0x80. The lowest set bit is always exact.
inline std::uint64_t special_bytes(std::uint64_t w) {
  // XOR turns a sought byte into 0, and subtracting 1 from 0 borrows and sets bit 7. A borrow runs
  // only towards higher bytes, so a false mark can appear only above a true one: in the pair 0x22,
  // 0x23 the second becomes 1, then 1 - 1 - borrow = 0xFF, and is marked too. Callers therefore
  // use just the lowest mark, which is the earliest byte of the text where words load
  // little-endian.
  std::uint64_t quote = w ^ (ones * '"');
  std::uint64_t slash = w ^ (ones * '\\');
  std::uint64_t m = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) |
                    ((w - ones * 0x20) & ~w) | w;
  return m & highs;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int TextReader::peek_after_whitespace() noexcept {
  for (;;) {
    // Indentation comes in runs of blanks: pass eight at a time.
    while (end_ - p_ >= 8) {
      // At least eight bytes remain here, so the load stays inside the input. A word holding
      // anything but blanks falls through to the single step below, after which whole words are
      // tried again.
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      if (w != ones * ' ') break;
      p_ += 8;
    }
    if (p_ == end_) return -1;
    unsigned char c = static_cast<unsigned char>(*p_);
    if (is_white_space(static_cast<char>(c))) {
      ++p_;
      continue;
    }
    return c;
  }
}

bool TextReader::error_at(std::string_view message, std::size_t index) {
  index = std::min(index, static_cast<std::size_t>(end_ - begin_));
  std::size_t line_start = 0;
  std::size_t line = 1;
  for (std::size_t k = 0; k < index; ++k) {
    if (begin_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  error_.message.assign(message.data(), message.size());
  error_.line = line;
  error_.column = index - line_start;
  return false;
}

bool TextReader::fail(std::string_view message) { return error_at(message, offset()); }

bool TextReader::fail_peek(std::string_view message) { return error_at(message, offset() + 1); }

bool TextReader::fail_here_later(std::string message) {
  error_.message = std::move(message);
  error_.line = 0;
  error_.column = 0;
  return false;
}

void TextReader::position_error() {
  if (error_.line == 0) {
    // error_at overwrites the message, so it is moved out first and put back afterwards. An error
    // that already has a line is left alone, so the position set first survives while enclosing
    // values unwind through finish.
    std::string message = std::move(error_.message);
    error_at({}, offset());
    error_.message = std::move(message);
  }
}

bool TextReader::decode_hex(std::uint16_t& out) {
  // With fewer than four bytes left the error is placed at the end of the input, whatever the
  // remaining bytes are.
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail(msg::eof_string);
  }
  int a = hex_value(p_[0]), b = hex_value(p_[1]), c = hex_value(p_[2]), d = hex_value(p_[3]);
  p_ += 4;
  // hex_value gives -1 for a bad digit and OR keeps its sign bit, so one test covers all four. For
  // `00e9` the result is (14 << 4) | 9 = 0xE9.
  if ((a | b | c | d) < 0) return fail(msg::invalid_escape);
  out = static_cast<std::uint16_t>((a << 12) | (b << 8) | (c << 4) | d);
  return true;
}

bool TextReader::parse_unicode_escape(bool decode, bool validate) {
  std::uint16_t n = 0;
  if (!decode_hex(n)) return false;
  // Without validation four hex digits are enough: a lone surrogate passes, and the second half of
  // a pair is met by the caller as an escape of its own.
  if (!validate) return true;
  if (n >= 0xDC00 && n <= 0xDFFF) return fail(msg::lone_surrogate);
  if (n < 0xD800 || n > 0xDBFF) {
    if (decode) text::append_utf8(scratch_, static_cast<char32_t>(n));
    return true;
  }
  if (p_ == end_) return fail(msg::eof_string);
  if (*p_ != '\\') {
    // The wrong byte is consumed first so that fail reports its column and not the one before.
    ++p_;
    return fail(msg::unexpected_end_of_hex);
  }
  ++p_;
  if (p_ == end_) return fail(msg::eof_string);
  if (*p_ != 'u') {
    ++p_;
    return fail(msg::unexpected_end_of_hex);
  }
  ++p_;
  std::uint16_t n2 = 0;
  if (!decode_hex(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(msg::lone_surrogate);
  // Each half carries ten bits. For D83D DE00: 0x3D << 10 = 0xF400, OR 0x200 = 0xF600, plus
  // 0x10000 = U+1F600.
  std::uint32_t cp = ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000;
  if (decode) text::append_utf8(scratch_, static_cast<char32_t>(cp));
  return true;
}

bool TextReader::parse_escape(bool decode, bool validate) {
  if (p_ == end_) return fail(msg::eof_string);
  char c = *p_++;
  char out;
  switch (c) {
    case '"': out = '"'; break;
    case '\\': out = '\\'; break;
    case '/': out = '/'; break;
    case 'b': out = '\b'; break;
    case 'f': out = '\f'; break;
    case 'n': out = '\n'; break;
    case 'r': out = '\r'; break;
    case 't': out = '\t'; break;
    case 'u': return parse_unicode_escape(decode, validate);
    default: return fail(msg::invalid_escape);
  }
  if (decode) scratch_.push_back(out);
  return true;
}

bool TextReader::parse_str(std::string_view& out) {
  const char* start = p_;
  // Stays true until a byte of 0x80 or more is seen, and spares plain ASCII the UTF-8 check.
  // special_bytes stops at such bytes for the sake of this flag. It carries over into the escape
  // path, because the scratch buffer begins with the text already passed.
  bool ascii = true;
  for (;;) {
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      std::uint64_t m = special_bytes(w);
      if (m != 0) {
        p_ += std::countr_zero(m) / 8;
        break;
      }
      p_ += 8;
    }
    if (p_ == end_) return fail(msg::eof_string);
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      std::size_t n = static_cast<std::size_t>(p_ - start);
      ++p_;
      // The whole string is checked at once, so a bad sequence is reported at the closing quote,
      // not where it lies.
      if (!ascii && !text::valid_utf8(std::string_view(start, n))) {
        return fail(msg::invalid_unicode);
      }
      out = std::string_view(start, n);
      return true;
    }
    // The backslash stays unconsumed, so the second loop begins with an empty run and handles the
    // escape itself.
    if (c == '\\') break;
    ++p_;
    if (c < 0x20) return fail(msg::control_character);
    if (c >= 0x80) ascii = false;
  }
  // The string has escapes: decode it into the scratch buffer.
  scratch_.assign(start, p_);
  // Each round copies one run of plain bytes, then handles the byte that ended it. For `ab\ncd`
  // the buffer starts as `ab`, gains an empty run and a newline, then the run `cd`.
  for (;;) {
    const char* run = p_;
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) ascii = false;
      ++p_;
    }
    scratch_.append(run, p_);
    if (p_ == end_) return fail(msg::eof_string);
    unsigned char c = static_cast<unsigned char>(*p_++);
    if (c == '"') break;
    if (c < 0x20) return fail(msg::control_character);
    if (!parse_escape(true, true)) return false;
  }
  if (!ascii && !text::valid_utf8(scratch_)) {
    return fail(msg::invalid_unicode);
  }
  out = scratch_;
  return true;
}

bool TextReader::skip_str() {
  for (;;) {
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      // Bytes at or above 0x80 need no attention here.
      std::uint64_t quote = w ^ (ones * '"');
      // Same marks as special_bytes, except that `& ~w` clears bytes with bit 7 set, so non-ASCII
      // text is passed eight bytes at a time.
      std::uint64_t slash = w ^ (ones * '\\');
      std::uint64_t m = (((quote - ones) & ~quote) | ((slash - ones) & ~slash) |
                         ((w - ones * 0x20) & ~w)) &
                        ~w & highs;
      if (m != 0) {
        p_ += std::countr_zero(m) / 8;
        break;
      }
      p_ += 8;
    }
    if (p_ == end_) return fail(msg::eof_string);
    unsigned char c = static_cast<unsigned char>(*p_++);
    if (c == '"') return true;
    if (c == '\\') {
      // The escape has to be consumed as a unit, or the quote in `\"` would end the string early.
      // With both flags off scratch_ is left untouched.
      if (!parse_escape(false, false)) return false;
    } else if (c < 0x20) {
      // A skipped value reports it at the last byte before the control character (a
      // read string, which has consumed it, at the character itself).
      return error_at(msg::control_character, offset() - 1);
    }
  }
}

bool TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ == end_) return fail(msg::eof_value);
    // Consuming before comparing puts the error on the first wrong byte: the text `nulx` fails at
    // column 4.
    if (*p_++ != expected) return fail(msg::expected_ident);
  }
  return true;
}

// Checks the grammar of the part after the integer digits (fraction, exponent).
// Returns false with the error set.
#define KJ_SCAN_DIGITS_REQUIRED()                                            \
  do {                                                                       \
    if (p_ == end_) return fail_peek(msg::eof_value);                        \
    if (!is_digit(*p_)) return fail_peek(msg::invalid_number);               \
    while (p_ < end_ && is_digit(*p_)) ++p_;                                 \
  } while (0)

// Checks the grammar but not the range, so 1e999 passes in a skipped value while parse_number
// refuses it. The caller must have seen a minus sign or a digit at p_, which is read without an
// end check.
bool TextReader::skip_number() {
  if (*p_ == '-') ++p_;
  if (p_ == end_) return fail(msg::eof_value);
  char c = *p_++;
  if (c == '0') {
    if (p_ < end_ && is_digit(*p_)) return fail_peek(msg::invalid_number);
  } else if (c >= '1' && c <= '9') {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return fail(msg::invalid_number);
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    KJ_SCAN_DIGITS_REQUIRED();
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail(msg::eof_value);
    if (!is_digit(*p_)) {
      ++p_;
      return fail(msg::invalid_number);
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  return true;
}

// Continues where parse_number stopped, at `.`, `e` or the digit that would overflow, and finishes
// the grammar check. from_chars then reads the text again from `start`, sign included, so every
// digit counts towards the result.
bool TextReader::parse_exact_float(const char* start, bool negative, Number& n) {
  // Grammar of the rest: more integer digits (after an overflow), fraction, exponent.
  while (p_ < end_ && is_digit(*p_)) ++p_;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    KJ_SCAN_DIGITS_REQUIRED();
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    // A nonzero number whose positive exponent no longer fits in 32 bits is out of range
    // at the digit that makes it so, not at the end of the number.
    bool zero = true;
    // p_ still stands on the `e`, so this searches only the digits before the exponent.
    for (const char* q = start; q < p_; ++q) {
      if (*q >= '1' && *q <= '9') {
        zero = false;
        break;
      }
    }
    ++p_;
    bool negative_exponent = false;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) negative_exponent = *p_++ == '-';
    if (p_ == end_) return fail(msg::eof_value);
    if (!is_digit(*p_)) {
      ++p_;
      return fail(msg::invalid_number);
    }
    std::int64_t exponent = 0;
    while (p_ < end_ && is_digit(*p_)) {
      exponent = exponent * 10 + (*p_ - '0');
      ++p_;
      // Testing after each digit also keeps the 64-bit sum far from overflow. 1e2147483648 fails
      // at its last digit; after a zero mantissa or a minus sign the remaining digits are passed
      // over and from_chars decides.
      if (exponent > INT32_MAX) {
        if (!zero && !negative_exponent) return fail(msg::number_out_of_range);
        while (p_ < end_ && is_digit(*p_)) ++p_;
        break;
      }
    }
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(start, p_, v);
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal place of the first significant
    // digit plus the exponent.
    const char* q = start + (negative ? 1 : 0);
    // The power of ten of the first nonzero digit: 2 for 123, -3 for 0.00123. Adding the exponent
    // tells the direction: 0.001e400 gives 397 and is an error, while 123e-400 gives -398 and
    // becomes a zero that keeps its sign.
    long long place = 0;
    bool seen_point = false, seen_digit = false;
    for (; q < p_ && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        seen_point = true;
        continue;
      }
      if (!seen_digit) {
        if (*q == '0') {
          if (seen_point) --place;
          continue;
        }
        seen_digit = true;
        if (seen_point) --place;
        continue;
      }
      if (!seen_point) ++place;
    }
    long long exponent = 0;
    if (q < p_) {
      ++q;
      bool neg_exp = false;
      // The scan above has ensured a digit after the `e` and its optional sign, so these reads
      // stay before p_.
      if (*q == '+' || *q == '-') neg_exp = *q++ == '-';
      for (; q < p_; ++q) {
        // Further digits are ignored once the value reaches this bound, so an exponent of any
        // length cannot overflow.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (*q - '0');
      }
      if (neg_exp) exponent = -exponent;
    }
    if (place + exponent > 0) return fail(msg::number_out_of_range);
    v = negative ? -0.0 : 0.0;
  } else if (ec != std::errc{} || ptr != p_) {
    return fail(msg::invalid_number);
  }
  n.kind = Number::Kind::f64;
  n.f = v;
  return true;
}

// The kind follows from the spelling and size: 7 gives u64, -7 gives i64, and 7.0, 7e0 or an
// integer that fits neither gives f64. Only the field that matches `kind` is set.
bool TextReader::parse_number(Number& n) {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ == end_) return fail(msg::eof_value);
  char c = *p_++;
  std::uint64_t sig = 0;
  if (c == '0') {
    if (p_ < end_ && is_digit(*p_)) return fail_peek(msg::invalid_number);
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (p_ < end_ && is_digit(*p_)) {
      std::uint64_t d = static_cast<std::uint64_t>(*p_ - '0');
      // Tests for overflow before multiplying. With sig = 1844674407370955161, a next digit of 5
      // gives exactly UINT64_MAX and is kept, while 6 lowers the limit to 1844674407370955160 and
      // goes to the float path. That digit is not yet consumed, so the scan there resumes on it.
      if (sig > (UINT64_MAX - d) / 10) return parse_exact_float(start, negative, n);
      sig = sig * 10 + d;
      ++p_;
    }
  } else {
    return fail(msg::invalid_number);
  }
  if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
    return parse_exact_float(start, negative, n);
  }
  if (!negative) {
    n.kind = Number::Kind::u64;
    n.u = sig;
  } else if (sig == 0 || sig > (std::uint64_t{1} << 63)) {
    // An integer cannot hold the sign of -0, so it becomes the double -0.0; magnitudes above 2^63
    // do not fit int64 and become doubles too.
    n.kind = Number::Kind::f64;
    n.f = -static_cast<double>(sig);
  } else {
    n.kind = Number::Kind::i64;
    // Unsigned subtraction wraps modulo 2^64, so a magnitude of 2^63 becomes the smallest int64
    // without signed overflow.
    n.i = static_cast<std::int64_t>(0 - sig);
  }
  return true;
}

#undef KJ_SCAN_DIGITS_REQUIRED

bool TextReader::invalid_type(std::string_view expected, bool secret) {
  // Scalars are read whole, so a malformed one fails with its own syntax error and a well-formed
  // one puts the type error at its last byte.
  int c = peek();
  std::string unexpected;
  switch (c) {
    case -1:
      return fail_peek(msg::eof_value);
    case 'n':
      bump();
      if (!parse_ident("ull")) return false;
      unexpected = "null";
      break;
    case 't':
      bump();
      if (!parse_ident("rue")) return false;
      unexpected = describe_bool(true);
      break;
    case 'f':
      bump();
      if (!parse_ident("alse")) return false;
      unexpected = describe_bool(false);
      break;
    case '"': {
      bump();
      std::string_view s;
      if (!parse_str(s)) return false;
      unexpected = describe_string(s, secret);
      break;
    }
    // Brackets are named without being consumed, so the reported index counts only the bytes
    // before them.
    case '[':
      unexpected = "sequence";
      break;
    case '{':
      unexpected = "map";
      break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!parse_number(n)) return false;
        unexpected = n.kind == Number::Kind::u64   ? describe_integer(n.u)
                     : n.kind == Number::Kind::i64 ? describe_integer(n.i)
                                                   : describe_float(n.f);
        break;
      }
      return fail_peek(msg::expected_value);
  }
  return fail(json::invalid_type(unexpected, expected));
}

bool TextReader::skip_value() {
  // Open brackets are kept on an explicit stack, so any depth is skipped without
  // recursion and without using the nesting budget.
  std::string& stack = skip_stack_;
  stack.clear();
  auto member_name = [&]() -> bool {
    int c = peek();
    if (c == '"') {
      bump();
      return skip_str() && object_colon();
    }
    return fail_peek(c < 0 ? msg::eof_object : msg::key_must_be_string);
  };
  for (;;) {
    int c = peek();
    switch (c) {
      case -1:
        return fail_peek(msg::eof_value);
      case 'n':
        bump();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        bump();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        bump();
        if (!parse_ident("alse")) return false;
        break;
      case '"':
        bump();
        if (!skip_str()) return false;
        break;
      case '[':
        bump();
        // Empty containers are closed here and never pushed. Otherwise the loop would look for a
        // value at the closing bracket and fail.
        if (peek() == ']') {
          bump();
          break;
        }
        stack.push_back('[');
        // Goes round the outer loop for the first element, whereas `break` leaves the switch for
        // the closing loop below.
        continue;
      case '{':
        bump();
        if (peek() == '}') {
          bump();
          break;
        }
        stack.push_back('{');
        if (!member_name()) return false;
        continue;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!skip_number()) return false;
          break;
        }
        return fail_peek(msg::expected_value);
    }
    // After a value: close brackets, or go on after a comma.
    for (;;) {
      // Tested before peeking, so white space after the outermost value stays unread. In
      // `{"a":[1,2]}` the stack grows to `{[`, the comma leads back for 2, `]` and `}` each pop
      // one entry, and the empty stack ends the walk.
      if (stack.empty()) return true;
      const bool list = stack.back() == '[';
      const char closer = list ? ']' : '}';
      c = peek();
      if (c == ',') {
        bump();
        int d = peek();
        // Has to come before member_name, which would report the brace in `{"a":1,}` as a key that
        // is not a string.
        if (d == closer) return fail_peek(msg::trailing_comma);
        if (!list && !member_name()) return false;
        break;
      }
      if (c == closer) {
        bump();
        stack.pop_back();
        continue;
      }
      if (c < 0) return fail_peek(list ? msg::eof_list : msg::eof_object);
      return fail_peek(list ? msg::expected_list_comma : msg::expected_object_comma);
    }
  }
}

bool TextReader::finish(bool ok, char closer) {
  // Every path below calls leave exactly once, to match the one enter made by the caller for this
  // container.
  int c = peek();
  if (ok) {
    if (c == closer) {
      bump();
      leave();
      return true;
    }
    leave();
    if (closer == ']') {
      if (c == ',') {
        // A reader that stopped after enough elements may leave a comma here. The byte after it
        // decides: `,]` is a trailing comma, `,3]` is trailing characters.
        bump();
        return fail_peek(peek() == ']' ? msg::trailing_comma : msg::trailing_characters);
      }
      return fail_peek(c < 0 ? msg::eof_list : msg::trailing_characters);
    }
    if (c == ',') return fail_peek(msg::trailing_comma);
    return fail_peek(c < 0 ? msg::eof_object : msg::trailing_characters);
  }
  // The closer is consumed before position_error runs, so an error still without a position lands
  // on the closer when it comes next.
  if (c == closer) bump();
  leave();
  position_error();
  return false;
}

}  // namespace kestrane::json
