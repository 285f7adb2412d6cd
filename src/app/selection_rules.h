// Small rules the window application applies on behalf of other views: which settings of
// an ACP agent set its reasoning effort (the ACP client's one rule), how the cached presence of the user's other
// devices is shown, which changes of a shared workspace document a viewer still needs,
// and how the tool bridge's token is written as text. Each is a pure computation over
// what its owner passes in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acp/session.h"

namespace kestrane::app {

// ---- Reasoning effort of ACP agents ------------------------------------------------------

using ConfigChoice = acp::ConfigChoice;
using ConfigOption = acp::ConfigOption;

// Copies of the options, in the agent's order, that set the reasoning effort
// (acp::is_effort_option) and offer `effort` exactly (byte for byte).
std::vector<ConfigOption> effort_config_options(std::span<const ConfigOption> options,
                                                std::string_view effort);

// ---- Presence of other devices ---------------------------------------------------------

enum class CachedPresence : std::uint8_t { Online, Offline, Revoked };
enum class ShownPresence : std::uint8_t { Online, Offline, LastKnown, Revoked };
std::string_view shown_presence_label(ShownPresence p);  // "Online", ..., "Last known"

struct CachedWorkspaceEntry {
  std::string display_name;
  std::string row_key;
  CachedPresence presence = CachedPresence::Offline;
};
struct CachedDeviceEntry {
  std::string display_name;
  std::string row_key;
  bool this_computer = false;
  CachedPresence presence = CachedPresence::Offline;
  std::vector<CachedWorkspaceEntry> workspaces;
};
struct ShownWorkspace {
  std::string display_name;
  std::string row_key;
  ShownPresence presence = ShownPresence::Offline;
  bool operator==(const ShownWorkspace&) const = default;
};
struct ShownDevice {
  std::string display_name;
  std::string row_key;
  bool this_computer = false;
  ShownPresence presence = ShownPresence::Offline;
  std::vector<ShownWorkspace> workspaces;
  bool operator==(const ShownDevice&) const = default;
};

// Revoked stays Revoked; from the cache everything else is Last known; otherwise online
// and offline as cached. Order and names stay as cached.
ShownPresence shown_presence(CachedPresence cached, bool from_cache);
std::vector<ShownDevice> directory_view(std::span<const CachedDeviceEntry> devices,
                                        bool from_cache);

// ---- Document changes a viewer needs ------------------------------------------------------

using DocumentPosition = std::array<std::uint64_t, 4>;

// The positions (indexes into `changes`) the viewer still needs: all without a cursor,
// else those at or after the cursor (the four numbers compared in order, unsigned).
std::vector<std::size_t> changes_from_cursor(std::span<const DocumentPosition> changes,
                                             const std::optional<DocumentPosition>& cursor);

// ---- Token text ----------------------------------------------------------------------------

// Two lowercase hexadecimal digits per byte, most significant first.
std::string hex_token_text(std::span<const std::uint8_t> bytes);

}  // namespace kestrane::app
