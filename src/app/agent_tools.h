// The window's side of the agents' own tools: the loopback tool bridge each ACP agent is
// started with, and the per-frame dispatcher that takes the agents' tool calls from their
// bridges and answers each exactly once.
//
// Every conversation's bridge is made by tool_bridge_starter, so the handle a
// conversation keeps is always a tools::LocalToolBridge.
#pragma once

#include <cstddef>
#include <vector>

#include "app/app.h"
#include "console/conversation.h"
#include "json/content.h"
#include "tools/bridge.h"

namespace kestrane::app {

// The agent tool catalogue a Codex agent is offered as its dynamic tools.
std::vector<json::Value> codex_agent_tools();

// Starts a bridge for an ACP agent's launch and appends its three variables.
console::ToolBridgeStarter tool_bridge_starter(const App& app);

// The bridge a conversation holds, or null.
tools::LocalToolBridge* conversation_bridge(console::AgentConversation& conversation);

// Runs one tool call of the conversation at `conversation` and gives its answer.
tools::BridgeOutcome run_agent_tool(App& app, std::size_t conversation, const tools::BridgeCall& call);

// Once per frame: visits the conversations in turn, starting after the one the previous
// pass stopped at, takes at most one call from each bridge (and one dynamic tool call
// from each Codex session) and answers it. Drops the
// bridges of conversations whose agent has ended. True when the pass stopped early on
// its 4 ms budget (the caller then asks for the next frame within 16 ms).
bool dispatch_agent_tools(App& app);

}  // namespace kestrane::app
