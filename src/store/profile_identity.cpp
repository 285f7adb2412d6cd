#include "store/profile_identity.h"

#include <string>

#include "store/profile.h"

namespace kestrane::store {

namespace {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3
                                         : (byte & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t cp = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return valid_utf8(text); }

std::expected<std::string, std::string> write_identity_json(const Identity& identity) {
  // The root is a path: its bytes need not be text, and JSON can only carry text.
  if (!valid_utf8(identity.root))
    return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  auto text = json::write_json(identity, json::Style::compact);
  if (!text) return std::unexpected(text.error().text());
  return std::move(*text);
}

std::expected<Identity, std::string> read_identity_json(std::string_view bytes) {
  auto identity = json::read_json<Identity>(bytes);
  if (!identity) return std::unexpected(identity.error().text());
  return std::move(*identity);
}

}  // namespace kestrane::store
