#include "text/wrap.h"

namespace kestrane::text {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool name_separator(char c) { return c == '/' || c == '-'; }

// A path (it holds '/' or '\') or a file name (a dot before a letter or digit: "a.md").
bool is_name(std::string_view word) {
  if (word.find_first_of("/\\") != std::string_view::npos) return true;
  for (std::size_t i = 0; i + 1 < word.size(); ++i)
    if (word[i] == '.' && letter_or_digit(word[i + 1])) return true;
  return false;
}

}  // namespace

std::size_t keep_names_whole(std::string_view text, std::size_t line_start, std::size_t at) {
  if (at <= line_start || at >= text.size() || blank(text[at - 1]) || blank(text[at])) return at;
  std::size_t word = at;
  while (word > line_start && !blank(text[word - 1])) --word;
  std::size_t word_end = at;
  while (word_end < text.size() && !blank(text[word_end])) ++word_end;
  const std::string_view cut = text.substr(word, word_end - word);
  const bool after_dot = text[at - 1] == '.' && letter_or_digit(text[at]);
  if (!is_name(cut) && !after_dot) return at;
  if (word > line_start) {
    std::size_t end = word;
    while (end > line_start && blank(text[end - 1])) --end;
    if (end > line_start) return end;
  }
  // The name starts the line and is wider than it: the line ends after the last '/' or
  // '-' of the name that fits, when something other than those comes before it.
  for (std::size_t p = at - 1; p > word; --p) {
    if (!name_separator(text[p])) continue;
    for (std::size_t q = word; q < p; ++q)
      if (!name_separator(text[q])) return p + 1;
    break;
  }
  return at;
}

}  // namespace kestrane::text
