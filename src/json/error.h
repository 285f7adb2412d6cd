// Errors of the record layer: one message and, for errors found in JSON text, the
// line and column where reading stopped. Also the builders of the shared message
// templates, so that every reader spells them the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kestrane::json {

// A read or write error. `line` is 0 when no position is attached: errors found in
// parsed values never carry one; errors found in JSON text always have a line of 1
// or more once they leave the outermost reader.
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // The message alone when there is no position, else
  // "{message} at line {line} column {column}".
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Fixed texts of the JSON text syntax.
namespace msg {
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_quote = "expected `\"`";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view numeric_key =
    "invalid value: expected key to be a number in quotes";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view unexpected_end_of_hex = "unexpected end of hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace msg

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> names);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names,
                            bool secret = false);

// Descriptions of refused values ({unexpected} of the templates).
std::string describe_integer(std::uint64_t n);
std::string describe_integer(std::int64_t n);
std::string describe_float(double f);
// `string "..."` with quotes and backslashes escaped, and controls, format characters,
// line and paragraph separators, private-use code points and noncharacters written as
// \u{hex} so an error text shows them; a secret
// string is shown as `string "…" (redacted, N bytes)` so it never reaches a log.
std::string describe_string(std::string_view s, bool secret = false);
std::string describe_bool(bool b);

// The writer's text of `f`: the shortest digits that read back as `f`, in plain notation
// for decimal exponents -5..15 ("5.0", "-0.0", "0.00001") and d.ddde±X beyond ("1e+20",
// "1e-7"). Used in error texts only.
std::string float_for_message(double f);

}  // namespace kestrane::json
