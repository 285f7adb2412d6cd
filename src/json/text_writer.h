// The JSON text writer: one writer, two styles. Compact bytes are functional (they
// feed revision digests and replay checks), so the layout here is byte-exact:
// compact writes no whitespace; indented writes a line feed and the indent unit per
// level, ": " after keys, and empty containers as "[]" / "{}". No trailing newline.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/error.h"

namespace kestrane::json {

enum class Style : std::uint8_t { compact, indented };

// Formats a float by the writer's rules: shortest round-trip digits, plain notation
// for decimal exponents -5..15 (f64) or -6..12 (f32), else d.ddde±X; whole numbers
// end in ".0"; non-finite values give "null". Appends to `out`.
void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
// Appends `s` as a JSON string with the writer's escapes.
void append_escaped(std::string& out, std::string_view s);

class TextWriter {
 public:
  // Appends to `out`; the indent unit is two spaces.
  TextWriter(std::string& out, Style style) noexcept : out_(out), style_(style) {}

  Style style() const noexcept { return style_; }
  std::string& buffer() noexcept { return out_; }

  void begin_object() {
    out_.push_back('{');
    ++depth_;
  }
  // Starts an entry: `first` is the container's first-entry flag, cleared here.
  void key(bool& first, std::string_view k) {
    separator(first);
    append_escaped(out_, k);
    if (style_ == Style::compact) {
      out_.push_back(':');
    } else {
      out_.append(": ", 2);
    }
  }
  // Like key(), for a key already written as a JSON string with its quotes.
  void quoted_key(bool& first, std::string_view quoted) {
    separator(first);
    out_.append(quoted);
    if (style_ == Style::compact) {
      out_.push_back(':');
    } else {
      out_.append(": ", 2);
    }
  }
  // `empty` tells whether the container received no entry.
  void end_object(bool empty) { close('}', empty); }
  void begin_array() {
    out_.push_back('[');
    ++depth_;
  }
  void element(bool& first) { separator(first); }
  void end_array(bool empty) { close(']', empty); }

  void null() { out_.append("null", 4); }
  void boolean(bool b) { b ? out_.append("true", 4) : out_.append("false", 5); }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v) { append_f64(out_, v); }
  void f32(float v) { append_f32(out_, v); }
  void string(std::string_view s) { append_escaped(out_, s); }
  // Raw bytes, for callers that already hold valid JSON text of one value.
  void raw(std::string_view s) { out_.append(s); }

  // The first write error (a not-writable variant, a path that is not UTF-8).
  bool fail(std::string message) {
    error_.message = std::move(message);
    return false;
  }
  const Error& error() const noexcept { return error_; }

 private:
  void separator(bool& first) {
    if (style_ == Style::compact) {
      if (!first) out_.push_back(',');
    } else {
      if (!first) out_.push_back(',');
      newline_indent();
    }
    first = false;
  }
  void close(char c, bool empty) {
    --depth_;
    if (style_ == Style::indented && !empty) newline_indent();
    out_.push_back(c);
  }
  void newline_indent() {
    out_.push_back('\n');
    out_.append(depth_ * 2, ' ');
  }

  std::string& out_;
  Style style_;
  std::size_t depth_ = 0;
  Error error_;
};

// One array of string triples, [["a","b","c"],...]: the options of a permission request
// as the agent-client digest binds them.
void write_string_triples_json(TextWriter& w, std::span<const std::array<std::string, 3>> entries);

}  // namespace kestrane::json
