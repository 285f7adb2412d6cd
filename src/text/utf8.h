// UTF-8 primitives shared by every folder: validity, lossy decoding, boundaries, character
// counts and offsets, and encoding a code point. Characters are counted as the bytes that
// are not continuation bytes, so counts and offsets agree on any input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::text {

constexpr bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut
// at the end.
bool valid_utf8(std::string_view bytes) noexcept;

// The length of the longest prefix of bytes that is valid UTF-8.
std::size_t valid_utf8_length(std::string_view bytes) noexcept;

// One decoded character. A sequence that is not UTF-8 decodes as U+FFFD with `valid`
// false, and `length` is the longest start of it that could still have begun a character
// (at least one byte): the unit that lossy decoding replaces.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
  bool valid = false;
  // Not valid only because the bytes end: what is there begins a character.
  bool truncated = false;
};

// The character starting at bytes[at]; at must be below bytes.size().
CodePoint decode_code_point(std::string_view bytes, std::size_t at) noexcept;

// The bytes with every ill-formed sequence (a character cut at the end included) replaced
// by one U+FFFD, as the usual lossy conversions do.
std::string decode_utf8_lossy(std::string_view bytes);

// The largest length <= limit at which text does not split a character. Only a sequence
// that the limit really cuts is dropped; a run of stray continuation bytes is cut as is.
std::size_t utf8_floor(std::string_view text, std::size_t limit) noexcept;

// The smallest offset >= at (at most text.size()) at which text does not split a
// character: the start of the longest suffix that begins on a boundary.
std::size_t utf8_ceil(std::string_view text, std::size_t at) noexcept;

// The longest prefix of at most max_bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept;

// The number of characters (bytes that are not continuation bytes).
std::size_t utf8_chars(std::string_view text) noexcept;

// The byte offset at which character number `chars` starts; text.size() past the end.
std::size_t utf8_byte_offset(std::string_view text, std::size_t chars) noexcept;

// The first `count` characters of text (all of it when it is shorter).
std::string_view first_characters(std::string_view text, std::size_t count) noexcept;

// Appends the UTF-8 form of c; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace kestrane::text
