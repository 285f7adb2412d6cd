#include "text/wrap.h"

namespace kestrane::text {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::size_t keep_names_whole(std::string_view text, std::size_t line_start, std::size_t at) {
  if (at <= line_start || at >= text.size() || blank(text[at - 1]) || blank(text[at])) return at;
  std::size_t word = at;
  while (word > line_start && !blank(text[word - 1])) --word;
  std::size_t word_end = at;
  while (word_end < text.size() && !blank(text[word_end])) ++word_end;
  const std::string_view cut = text.substr(word, word_end - word);
  const bool path = cut.find_first_of("/\\") != std::string_view::npos;
  const bool after_dot = text[at - 1] == '.' && letter_or_digit(text[at]);
  if (!path && !after_dot) return at;
  std::size_t end = word;
  while (end > line_start && blank(text[end - 1])) --end;
  return end > line_start ? end : at;
}

}  // namespace kestrane::text
