// Saved conversation bookkeeping: brings the settings' session history and saved agent
// of one conversation up to date. Values the provider supplied (session id, model) are
// checked against the settings document's limits first: a value over its limit is not
// written, and the conversation's console says so once. Never writes the file.
#pragma once

#include "console/conversation.h"
#include "store/settings.h"

namespace kestrane::console {

// True when the settings changed. `saved` is set when the agent has a saved profile.
bool reconcile_saved_sessions(AgentConversation& conversation, store::Settings& settings, bool& saved);

// Removes every saved agent with this id. Tasks assigned to it keep their assignee's name
// but no longer point at the gone agent, so the document stays valid. True when anything
// changed.
bool drop_saved_agent(store::Settings& settings, store::AgentId agent_id);

}  // namespace kestrane::console
