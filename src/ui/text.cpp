#include "ui/text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <mutex>
#include <vector>

namespace kestrane::ui {
namespace {

// Decodes one UTF-8 sequence at `i`, advancing it; malformed input yields U+FFFD.
char32_t decode(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto at = [&](std::size_t k) { return char32_t(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b < 0x80) {
    i += 1;
    return b;
  }
  if (b >= 0xC2 && b <= 0xDF && cont(1)) {
    char32_t c = (char32_t(b & 0x1F) << 6) | at(1);
    i += 2;
    return c;
  }
  if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2)) {
    char32_t c = (char32_t(b & 0x0F) << 12) | (at(1) << 6) | at(2);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
      i += 3;
      return c;
    }
  }
  if (b >= 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t c = (char32_t(b & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      i += 4;
      return c;
    }
  }
  i += 1;
  return 0xFFFD;
}

void encode(char32_t c, std::string& out) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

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
  for (std::size_t i = 0; i < text.size();) upper_into(decode(text, i), chars);
  return chars;
}

}  // namespace

std::string to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : upper_chars(text)) encode(c, out);
  return out;
}

std::string letter_spaced_caps(std::string_view text) {
  std::string out;
  bool first = true;
  for (char32_t c : upper_chars(text)) {
    if (!first) out.push_back(' ');
    encode(c, out);
    first = false;
  }
  return out;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < count) {
    decode(text, i);
    ++n;
  }
  return std::string(text.substr(0, i));
}

void append_utf8(std::string& out, char32_t c) { encode(c, out); }

}  // namespace kestrane::ui
