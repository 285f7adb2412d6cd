/*
 * Filters options and change positions for other views and spells bytes as hex, each function
 * building a fresh result and keeping no state.
 */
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

std::vector<std::size_t> changes_from_cursor(std::span<const DocumentPosition> changes,
                                             const std::optional<DocumentPosition>& cursor) {
  // Each position is tested by itself, so `changes` need not be sorted. With the cursor {1,5,0,0},
  // {1,4,9,9} is dropped, while {1,5,0,0} and {2,0,0,0} stay.
  std::vector<std::size_t> needed;
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (!cursor || changes[i] >= *cursor) needed.push_back(i);  // lexicographic, unsigned
  return needed;
}

std::string hex_token_text(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The high half goes first and leading zeros are kept: 0x0a gives "0a".
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace kestrane::app
