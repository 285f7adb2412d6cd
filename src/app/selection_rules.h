// Small rules the window application applies on behalf of other views: which settings of
// an ACP agent set its reasoning effort (the ACP client's one rule), which changes of a shared workspace document a viewer still needs,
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
