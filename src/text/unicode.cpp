#include "text/unicode.h"

#include <clocale>
#include <cwctype>

#include <locale.h>
#include <wctype.h>

namespace kestrane::text {

namespace {

// The tables of C.UTF-8, made once and never freed; null when the C library has none, and
// then only ASCII is classified.
locale_t utf8_tables() {
  static const locale_t tables = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return tables;
}

bool ascii_alphanumeric(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool is_alphanumeric(char32_t c) noexcept {
  if (c < 0x80) return ascii_alphanumeric(c);
  if (c > 0x10FFFF) return false;
  locale_t l = utf8_tables();
  return l && iswalnum_l(static_cast<wint_t>(c), l);
}

char32_t to_upper(char32_t c) noexcept {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  locale_t l = utf8_tables();
  return l && c <= 0x10FFFF ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l)) : c;
}

char32_t to_lower(char32_t c) noexcept {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  locale_t l = utf8_tables();
  return l && c <= 0x10FFFF ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l)) : c;
}

}  // namespace kestrane::text
