// The key under which views of one workspace keep their state and compare what they
// were opened for: "local:" and the workspace id for a workspace of this machine.
#pragma once

#include <cstdint>
#include <string>

namespace kestrane::ui {

// The local key of a workspace: "local:{id}".
std::string local_workspace_key(std::uint64_t workspace_id);

}  // namespace kestrane::ui
