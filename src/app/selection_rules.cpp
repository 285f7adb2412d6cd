#include "app/selection_rules.h"

#include "acp/settings.h"

#include <algorithm>

namespace kestrane::app {

std::vector<ConfigOption> effort_config_options(std::span<const ConfigOption> options,
                                                std::string_view effort) {
  const std::vector<ConfigOption> all(options.begin(), options.end());
  std::vector<ConfigOption> out;
  for (const ConfigOption* o : acp::effort_options_offering(all, effort)) out.push_back(*o);
  return out;
}

std::string_view shown_presence_label(ShownPresence p) {
  switch (p) {
    case ShownPresence::Online: return "Online";
    case ShownPresence::Offline: return "Offline";
    case ShownPresence::LastKnown: return "Last known";
    case ShownPresence::Revoked: return "Revoked";
  }
  return "Offline";
}

ShownPresence shown_presence(CachedPresence cached, bool from_cache) {
  if (cached == CachedPresence::Revoked) return ShownPresence::Revoked;
  if (from_cache) return ShownPresence::LastKnown;
  return cached == CachedPresence::Online ? ShownPresence::Online : ShownPresence::Offline;
}

std::vector<ShownDevice> directory_view(std::span<const CachedDeviceEntry> devices,
                                        bool from_cache) {
  std::vector<ShownDevice> out;
  for (const auto& d : devices) {
    ShownDevice shown{d.display_name, d.row_key, d.this_computer,
                      shown_presence(d.presence, from_cache), {}};
    for (const auto& w : d.workspaces)
      shown.workspaces.push_back(
          {w.display_name, w.row_key, shown_presence(w.presence, from_cache)});
    out.push_back(std::move(shown));
  }
  return out;
}

std::vector<std::size_t> changes_from_cursor(std::span<const DocumentPosition> changes,
                                             const std::optional<DocumentPosition>& cursor) {
  std::vector<std::size_t> needed;
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (!cursor || changes[i] >= *cursor) needed.push_back(i);  // lexicographic, unsigned
  return needed;
}

std::string hex_token_text(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace kestrane::app
