/*
 * Decodes the text to valid UTF-8 first, then walks it byte by byte; the escapes replace single
 * ASCII bytes only, so longer characters pass through whole.
 */
#include "plans/text.h"

#include "text/utf8.h"

namespace kestrane::plans {

std::string quote_text(std::string_view text) {
  const std::string valid = text::decode_utf8_lossy(text);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : valid) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kestrane::plans
