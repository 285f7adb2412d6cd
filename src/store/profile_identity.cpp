#include "store/profile_identity.h"

#include <string>

#include "store/profile.h"
#include "text/utf8.h"

namespace kestrane::store {

std::expected<std::string, std::string> write_identity_json(const Identity& identity) {
  // The root is a path: its bytes need not be text, and JSON can only carry text.
  if (!text::valid_utf8(identity.root))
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
