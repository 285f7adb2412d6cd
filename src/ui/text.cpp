#include "ui/text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <mutex>
#include <vector>

#include "text/utf8.h"

namespace kestrane::ui {
namespace {

// Simple case mappings come from the C.UTF-8 locale, opened once for the process and used
// through the _l functions so that the global locale is never touched.
locale_t utf8_locale() {
  static locale_t loc = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  });
  return loc;
}

// Upper-case mappings to more than one character (Unicode SpecialCasing, unconditional).
struct Special {
  char32_t from;
  const char32_t* to;
};
const Special kSpecial[] = {
    {0x00DF, U"SS"},     {0x0149, U"\u02BCN"}, {0x01F0, U"J\u030C"}, {0x0390, U"\u0399\u0308\u0301"},
    {0x03B0, U"\u03A5\u0308\u0301"},          {0x0587, U"\u0535\u0552"}, {0x1E96, U"H\u0331"},
    {0x1E97, U"T\u0308"}, {0x1E98, U"W\u030A"}, {0x1E99, U"Y\u030A"}, {0x1E9A, U"A\u02BE"},
    {0xFB00, U"FF"},     {0xFB01, U"FI"},      {0xFB02, U"FL"},      {0xFB03, U"FFI"},
    {0xFB04, U"FFL"},    {0xFB05, U"ST"},      {0xFB06, U"ST"},
};

void upper_into(char32_t c, std::vector<char32_t>& out) {
  for (const Special& s : kSpecial) {
    if (s.from == c) {
      for (const char32_t* p = s.to; *p; ++p) out.push_back(*p);
      return;
    }
  }
  if (c < 0x80) {
    out.push_back(c >= 'a' && c <= 'z' ? c - 32 : c);
    return;
  }
  if (locale_t loc = utf8_locale()) {
    out.push_back(char32_t(towupper_l(wint_t(c), loc)));
    return;
  }
  out.push_back(c);
}

std::vector<char32_t> upper_chars(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const text::CodePoint c = text::decode_code_point(text, i);
    upper_into(c.value, chars);
    i += c.length;
  }
  return chars;
}

}  // namespace

std::string to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : upper_chars(text)) text::append_utf8(out, c);
  return out;
}

const std::string& upper_label(std::string_view text) {
  struct Entry {
    std::string text;
    std::string upper;
  };
  // Few labels are upper-cased each frame; a full table starts again.
  static std::vector<Entry> entries;
  for (const Entry& e : entries)
    if (e.text == text) return e.upper;
  if (entries.size() >= 128) entries.clear();
  entries.push_back({std::string(text), to_upper(text)});
  return entries.back().upper;
}

std::string letter_spaced_caps(std::string_view text) {
  std::string out;
  bool first = true;
  for (char32_t c : upper_chars(text)) {
    if (!first) out.push_back(' ');
    text::append_utf8(out, c);
    first = false;
  }
  return out;
}

}  // namespace kestrane::ui
