/*
 * Writes the id in decimal: 7 gives "local:7".
 */
#include "ui/editor_state.h"

namespace kestrane::ui {

std::string local_workspace_key(std::uint64_t workspace_id) { return "local:" + std::to_string(workspace_id); }

}  // namespace kestrane::ui
