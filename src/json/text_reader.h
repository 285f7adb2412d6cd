// The JSON text tokenizer shared by every reader of JSON text: whitespace, literals,
// numbers, strings with their escapes and UTF-8 check, skipping of unused values
// without recursion, the nesting budget, and error positions (line, column).
//
// Record readers (record.h) drive it; a hand-written reader of an unusual layout can
// use it directly with the same calling convention: a reader takes the TextReader
// positioned before a value (whitespace may precede it) and returns true with the
// position just after the value, or false with error() set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.h"

namespace kestrane::json {

// The four bytes JSON allows between tokens.
constexpr bool is_white_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Number {
  enum class Kind : std::uint8_t { u64, i64, f64 };
  Kind kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

class TextReader {
 public:
  static constexpr std::uint8_t initial_budget = 128;

  explicit TextReader(std::string_view input) noexcept
      : begin_(input.data()), p_(input.data()), end_(input.data() + input.size()) {}

  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
  std::string_view input() const noexcept {
    return {begin_, static_cast<std::size_t>(end_ - begin_)};
  }

  // Skips whitespace and returns the next byte (0..255) without consuming it, or -1
  // at the end of the input.
  int peek() noexcept {
    if (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c > ' ') return c;
    }
    return peek_after_whitespace();
  }
  // The next byte without skipping whitespace, or -1.
  int peek_raw() const noexcept {
    return p_ < end_ ? static_cast<unsigned char>(*p_) : -1;
  }
  void bump() noexcept { ++p_; }

  // --- errors --------------------------------------------------------------
  // Every failing function returns false with error() set; these set it.
  // At the current index (after a consumed byte: that byte's column).
  bool fail(std::string_view message);
  // At the byte at fault, which is the next, unconsumed one (at the end: the last).
  bool fail_peek(std::string_view message);
  // Without a position; the reader of the enclosing value attaches one.
  bool fail_here_later(std::string message);
  // Attaches the current index to an error that has no position yet.
  void position_error();
  Error& error() noexcept { return error_; }
  const Error& error() const noexcept { return error_; }

  // --- nesting budget ------------------------------------------------------
  // Called at an opening bracket or brace (not consumed); fails with
  // "recursion limit exceeded" pointing at it.
  bool enter() {
    if (--budget_ == 0) return fail_peek(msg::recursion_limit);
    return true;
  }
  void leave() noexcept { ++budget_; }
  std::uint8_t budget() const noexcept { return budget_; }

  // --- tokens --------------------------------------------------------------
  // After the opening quote: reads up to and including the closing quote. The
  // result points into the input (no escapes) or into the scratch buffer, which the
  // next string reuses. Content is checked for UTF-8.
  bool parse_str(std::string_view& out);
  // Like parse_str, without the UTF-8 and surrogate-pairing checks and without
  // decoding (for skipped values).
  bool skip_str();
  // At '-' or a digit.
  bool parse_number(Number& n);
  // After the first letter of a literal: the remaining letters must follow.
  bool parse_ident(std::string_view rest);
  // Reads one well-formed value and drops it; needs no recursion and no budget.
  bool skip_value();
  // Skips whitespace and consumes the colon after a member name.
  bool object_colon() {
    int c = peek();
    if (c == ':') {
      bump();
      return true;
    }
    return fail_peek(c < 0 ? msg::eof_object : msg::expected_colon);
  }

  // Reads the value at the current position as far as needed to name it and fails
  // with "invalid type: {unexpected}, expected {expected}" (or with the value's own
  // syntax error). A byte that begins no value fails with "expected value".
  bool invalid_type(std::string_view expected, bool secret = false);

  // Walks the members of an object whose brace has been consumed. Returns 1 with
  // the opening quote of the next member name consumed, 0 at the closing brace (not
  // consumed), -1 on error.
  int next_member(bool& first) {
    int c = peek();
    if (c == '}') return 0;
    if (c == ',' && !first) {
      bump();
      c = peek();
    } else if (c < 0) {
      fail_peek(msg::eof_object);
      return -1;
    } else if (first) {
      first = false;
    } else {
      fail_peek(msg::expected_object_comma);
      return -1;
    }
    if (c == '"') {
      bump();
      return 1;
    }
    fail_peek(c == '}' ? msg::trailing_comma : c < 0 ? msg::eof_value : msg::key_must_be_string);
    return -1;
  }
  // Walks the elements of an array whose bracket has been consumed. Returns 1 when
  // an element follows (positioned before it), 0 at the closing bracket (not
  // consumed), -1 on error.
  int next_element(bool& first) {
    int c = peek();
    if (c == ']') return 0;
    if (c < 0) {
      fail_peek(msg::eof_list);
      return -1;
    }
    if (first) {
      first = false;
      return 1;
    }
    if (c != ',') {
      fail_peek(msg::expected_list_comma);
      return -1;
    }
    bump();
    c = peek();
    if (c == ']') {
      fail_peek(msg::trailing_comma);
      return -1;
    }
    if (c < 0) {
      fail_peek(msg::eof_value);
      return -1;
    }
    return 1;
  }
  // Closes an object or array whose contents were read. When `ok`, the closer must
  // come next ("trailing characters" otherwise). When not, the closer is consumed
  // if it comes next and an error without a position gets the position reached.
  // Gives the nesting level back either way.
  bool finish(bool ok, char closer);

 private:
  int peek_after_whitespace() noexcept;
  bool parse_escape(bool decode, bool validate);
  bool parse_unicode_escape(bool decode, bool validate);
  bool decode_hex(std::uint16_t& out);
  bool parse_exact_float(const char* start, bool negative, Number& n);
  bool skip_number();
  bool error_at(std::string_view message, std::size_t index);

  const char* begin_;
  const char* p_;
  const char* end_;
  std::uint8_t budget_ = initial_budget;
  std::string scratch_;
  std::string skip_stack_;
  Error error_;
};

}  // namespace kestrane::json
