/*
 * Holds the untemplated readers: a whole document into a Value, and the agent key rule that the
 * map codecs share with parse_agent_map_key.
 */
#include "json/record.h"

namespace kestrane::json {

Result<Value> read_json_value(std::string_view text) {
  TextReader r(text);
  Value out;
  if (!read_value_tree(r, out)) {
    r.position_error();
    return std::unexpected(std::move(r.error()));
  }
  if (r.peek() >= 0) {
    r.fail_peek(msg::trailing_characters);
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

namespace detail {

bool parse_agent_key(std::string_view key, std::uint64_t& out, std::string& message) {
  if (key.empty()) {
    message = "cannot parse integer from empty string";
    return false;
  }
  // A leading plus is skipped here so that "+5" fails as noncanonical below, not as an invalid
  // digit.
  std::size_t i = key[0] == '+' ? 1 : 0;
  if (i == key.size()) {
    message = "invalid digit found in string";
    return false;
  }
  std::uint64_t v = 0;
  for (; i < key.size(); ++i) {
    char c = key[i];
    if (c < '0' || c > '9') {
      message = "invalid digit found in string";
      return false;
    }
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v cannot wrap: with v at 1844674407370955161, a next digit of 5
    // gives exactly UINT64_MAX and 6 is refused.
    if (v > (UINT64_MAX - d) / 10) {
      message = "number too large to fit in target type";
      return false;
    }
    v = v * 10 + d;
  }
  // Printing the number back exposes other spellings: "007" parses to 7, which prints as "7".
  if (std::to_string(v) != key) {
    message = "Noncanonical agent map key";
    return false;
  }
  out = v;
  return true;
}

}  // namespace detail

Result<std::uint64_t> parse_agent_map_key(std::string_view key) {
  std::uint64_t id = 0;
  std::string message;
  if (!detail::parse_agent_key(key, id, message)) return std::unexpected(Error{std::move(message)});
  return id;
}

}  // namespace kestrane::json
