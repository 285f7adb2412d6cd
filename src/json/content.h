// Buffered JSON content and the parsed-value tree.
//
// `Value` (nlohmann::json) is the parsed-value tree: objects hold each key once in
// ascending byte order, numbers are unsigned, negative or floating point. It is
// only a tree here; it is always parsed by our own tokenizer (read_json_value), so
// positions, "-0", the nesting budget and the error texts are ours.
//
// `Content` is what the reader of an internally tagged enum holds while it looks
// for the tag: every other member, in the order met, duplicates kept. The value
// path reads records through Content too (converted from a Value, keys in order).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/error.h"
#include "json/text_reader.h"
#include "json/text_writer.h"

namespace kestrane::json {

using Value = nlohmann::json;

struct ContentEntry;

struct Content {
  enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, seq, map };
  Kind kind = Kind::null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<Content> items;                             // seq
  std::vector<ContentEntry> entries;                      // map, in order met
  // A sequence read from text whose elements are all integers from 0 to 255 (a page of
  // bytes) is held packed: the bytes in `s`, `items` empty. A reader of the elements calls
  // unpack() first; a reader of bytes may take `s` as it is.
  bool packed = false;
  void unpack();

  // Defined below, where ContentEntry is complete.
  Content();
  ~Content();
  Content(Content&&) noexcept;
  Content& operator=(Content&&) noexcept;
  Content(const Content&);
  Content& operator=(const Content&);
};

struct ContentEntry {
  std::string first;
  Content second;
};

inline Content::Content() = default;
inline Content::~Content() = default;
inline Content::Content(Content&&) noexcept = default;
inline Content& Content::operator=(Content&&) noexcept = default;
inline Content::Content(const Content&) = default;
inline Content& Content::operator=(const Content&) = default;

// The {unexpected} text for a content node ("null", "integer `5`", "map", ...).
std::string describe(const Content& c, bool secret = false);

// Reads any value from JSON text into content (the nesting budget applies).
bool read_content(TextReader& r, Content& out);
// Moves a parsed value into content (object entries in ascending key order).
Content content_from_value(Value&& v);
// Moves content back into a parsed value (a repeated key keeps its later value).
Value value_from_content(Content&& c);

// Reads any value from JSON text into a Value, with the nesting budget; used by
// read_json_value and by fields that hold free-form JSON.
bool read_value_tree(TextReader& r, Value& out);
// Writes a free-form value: object keys in ascending byte order, non-finite floats
// as null.
void write_value_tree(TextWriter& w, const Value& v);

}  // namespace kestrane::json
