// The coordination tools: what a Codex agent that no manager role manages,
// but that has opted in to "Enable workspace coordination tools", may do without a
// manager: look at its workspace, message the other opted-in agents, launch workers, and
// use the plan tool. Answered at once, without durable receipts.
//
// Mended against the Part: a launch saves the settings only while saving is enabled (like
// every other launch); a model is checked against the caller's Codex model list only for
// a Codex launch (an ACP worker takes it as its pending choice); and the room's desks are
// added only after every check that can refuse, so a refused launch leaves no desk.
//
// UI thread only.
#pragma once

#include <cstddef>

#include "app/app.h"
#include "manager/tools/tool_receipts.h"

namespace kestrane::app {

inline constexpr std::string_view kCoordinationNotEnabled = "Coordination is not enabled for this agent";

// Runs the call of the conversation at `conversation` (opted in, not stopped).
manager::ToolReply run_coordination_tool(App& app, std::size_t conversation, const manager::ToolCall& call);

}  // namespace kestrane::app
