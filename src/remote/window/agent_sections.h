// The sections of a remote agent's console column below its composer and model line:
// what the host asks of the user (approvals, questions) and the agent's provider state.
#pragma once

#include <cstdint>

#include "json/content.h"
#include "remote/window/page.h"

namespace kestrane::remote {

// The selected agent as its console column sees it this frame.
struct RemoteAgentView {
  std::uint64_t agent = 0;
  std::uint64_t generation = 0;
  bool accepts_input = false;  // the host's record says the agent takes input now
  const json::Value* provider = nullptr;     // the provider document, when loaded
  const json::Value* approvals = nullptr;    // the approvals document, when loaded
  const json::Value* diagnostics = nullptr;  // the diagnostics document, when loaded
};

// Draws the sections in the console column; their changes go to frame.pending.
void show_remote_agent_sections(PageFrame& frame, const RemoteAgentView& agent);

}  // namespace kestrane::remote
