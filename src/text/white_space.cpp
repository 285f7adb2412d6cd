/*
 * Walks text byte by byte for the ASCII rules and character by character, through
 * decode_code_point, for the Unicode ones. The trims and the split copy no bytes: they return
 * views into the caller's text, which must outlive them. A sequence that does not decode stops a
 * Unicode trim and counts as part of a word.
 */
#include "text/white_space.h"

#include "text/utf8.h"

namespace kestrane::text {

bool is_blank(std::string_view text) noexcept {
  for (const char c : text)
    if (!is_ascii_white_space(c) && c != '\v') return false;
  return true;
}

std::string_view trim_ascii(std::string_view text) noexcept {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_ascii_white_space(text[begin])) ++begin;
  while (end > begin && is_ascii_white_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const CodePoint c = decode_code_point(text, begin);
    if (!c.valid || !is_white_space(c.value)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The last character starts at the nearest byte, at most three back, that is no
    // continuation byte; it counts only when it decodes whole up to the end.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && is_utf8_continuation(static_cast<unsigned char>(text[start])))
      --start;
    const CodePoint c = decode_code_point(text, start);
    // The length test keeps a space that has a stray continuation byte after it: in "a \x80" the
    // step back lands on the space, but 1 + 1 is not 3, so nothing is cut.
    if (!c.valid || start + c.length != end || !is_white_space(c.value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  // npos means that no word is open.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint c = decode_code_point(text, i);
    const bool space = c.valid && is_white_space(c.value);
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    // The length is at least one even for an ill-formed sequence, so the loop always ends.
    i += c.length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

}  // namespace kestrane::text
