// Saved conversation bookkeeping: brings the settings' session history and saved agent
// of one conversation up to date. Values the provider supplied (session id, model) are
// checked against the settings document's limits first: a value over its limit is not
// written, and the conversation's console says so once. Never writes the file.
#pragma once

#include <filesystem>
#include <optional>

#include "console/conversation.h"
#include "store/settings.h"

namespace kestrane::console {

// True when the settings changed. `saved` is set when the agent has a saved profile. A
// temporary agent (not `kept`) records its session in the history only.
// `local_data` is the profile's local data folder, where the account homes live: a Kiro
// agent's session file is looked for there while its path is not known.
bool reconcile_saved_sessions(AgentConversation& conversation, store::Settings& settings, bool& saved,
                              const std::optional<std::filesystem::path>& local_data = std::nullopt);

// The saved transcript of a conversation as far as it can be known now: a Kiro path with
// its extension made ".json" when that file exists, the Codex rollout, the Kiro session
// file under the agent's home, or the one account home among those it ran under that
// holds the session file. Session ids are checked for their characters before any path
// is built from them.
void refresh_transcript_path(AgentConversation& conversation, const std::optional<std::filesystem::path>& local_data);

// Removes every saved agent with this id. Tasks assigned to it keep their assignee's name
// but no longer point at the gone agent, so the document stays valid. True when anything
// changed.
bool drop_saved_agent(store::Settings& settings, store::AgentId agent_id);

}  // namespace kestrane::console
