// What an agent's conversation tells its summary: the model, provider and effort in
// force, whether it may edit the workspace, its context use, provider limits and credits.
// The campus adds the room and the tasks.
#pragma once

#include "console/conversation.h"
#include "inspector/agent_summary.h"

namespace kestrane::inspector {

// Writes the conversation's part of the summary over `summary` (room and tasks stay).
void fill_runtime_summary(const console::AgentConversation& conversation, AgentSummary& summary);

}  // namespace kestrane::inspector
