// Readings of the items a Codex turn is made of: a one-line activity summary for the
// status line and item events, and the command details of a command execution. Both are
// pure and never fail; a missing or mistyped member only selects a fallback.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "codex/session.h"

namespace kestrane::codex {

// At most 160 characters, control characters removed.
std::string describe_codex_item(const nlohmann::json& item);

// Every member absent unless the item's type is exactly "commandExecution".
CodexCommandDetails read_codex_command_details(const nlohmann::json& item);

}  // namespace kestrane::codex
