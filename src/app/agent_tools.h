// The window's side of the agents' own tools: the loopback tool bridge each
// ACP agent is started with, and the per-frame dispatcher that takes the agents' tool
// calls (bridge calls and Codex dynamic tool calls) and answers each exactly once.
//
// Each frame the dispatcher
//   1. collects the finished workspace inspections (app/workspace_inspection.h), at most
//      two of which run at once, and checks that their callers are unchanged, then the
//      calls whose plan files the plans worker has read or written (a managed caller's
//      waits while the manager state is being saved);
//   2. once the manager state has no change waiting and no write in flight, releases the
//      answers that waited for their durable receipts, in the order they were queued
//      (a bridge answer is sent even when its conversation has gone; a Codex answer only
//      to a live conversation of the agent);
//   3. takes at most one new call from each conversation, the bridge first, the Codex
//      queue next, within a 4 ms budget checked from the second conversation on, and
//      routes it: "kestrane_mcp_tools" answered at once, the application tools refused
//      (not in this build), "kestrane_inspect" to the inspection worker, a plan "list"
//      and a declare_steps report naming its implementation plan to the plans worker
//      first, a kestrane_task_field call's file work to it between the call's checks and
//      its change (one at a time; the conversation's next call waits for it), a Codex agent
//      that no manager role manages to the coordination tools (app/coordination_tools.h)
//      or "Coordination is not enabled for this agent", everything else through the
//      receipt-backed tool engine (app/tool_dispatch.h). A managed conversation is
//      skipped while the manager's save gate holds work.
//
// Every conversation's bridge is made by tool_bridge_starter, so the handle a
// conversation keeps is always a tools::LocalToolBridge.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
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

// The three queues of the dispatcher (pending inspections, bridge answers and Codex
// answers waiting for their receipts), held by App; made on first use.
struct AgentToolQueues;

inline constexpr std::string_view kPlanListingStopped = "Plan listing stopped before it finished; retry";

// How many inspections and calls waiting for their plan reads are pending, and how many answers wait for their
// receipts.
std::size_t pending_inspection_count(const App& app);
std::size_t pending_plan_read_count(const App& app);
std::size_t pending_answer_count(const App& app);

// Once per frame (the frame update's step 20). True when the frame should come again
// within 16 ms: a round stopped early on its budget, or inspections or answers are still
// waiting. `clock` is the dispatcher's time source (tests step it).
bool dispatch_agent_tools(App& app);
bool dispatch_agent_tools(App& app, const std::function<std::chrono::steady_clock::time_point()>& clock);

}  // namespace kestrane::app
