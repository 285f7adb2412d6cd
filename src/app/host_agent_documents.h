// The documents a host projects about one of its agents (conversation, diagnostics,
// approvals, provider) and what the provider session commands share with them: finding
// the agent for a workspace and the provider document's `revision`, which a viewer's
// settings command must name to be carried out.
//
// The builders over one conversation are pure; `project_host_agent` (host_projections.h)
// finds the agent and hands it to them. UI thread only; nothing here reads a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/conversation.h"
#include "json/content.h"
#include "store/settings.h"
#include "sync/document.h"

namespace kestrane::app {

class App;
class StructuredAgent;

// What a Codex conversation's revision is derived from, in this order; built afresh from
// the live conversation for every projection, never stored.
struct ConversationRevisionBasis {
  std::uint64_t generation = 0;
  std::optional<std::string> thread_id;
  std::string selected_model;
  std::string effort;  // the session's requested effort, possibly empty
  // The efforts of the selected model (white space trimmed, byte for byte), or of the
  // default model when none is selected; empty when the session lists no such model.
  std::vector<std::pair<std::string, std::string>> efforts;
  bool allow_edits = false;
  bool coordination = false;
  bool has_resume = false;
};
// The eight values as a JSON array in the order above.
json::Value write_revision_basis(const ConversationRevisionBasis& basis);
// The basis of a conversation holding a Codex session.
ConversationRevisionBasis codex_revision_basis(const console::AgentConversation& conversation,
                                               const codex::CodexSession& session);
// [effort, description] of each effort of the basis's model.
std::vector<std::pair<std::string, std::string>> codex_basis_efforts(const codex::CodexSession& session);

// What the provider document needs beside the conversation.
struct ProviderFacts {
  std::optional<store::GroupId> group;  // none when the room index is outside the workspace
  bool workspace_manager = false;       // a workspace-scope manager record names the agent
};

// The documents of one conversation; the provider document carries its `revision`.
sync::Result<json::Value> conversation_document(const console::AgentConversation& conversation);
json::Value diagnostics_document(const console::AgentConversation& conversation);
json::Value project_pending_requests(const console::AgentConversation& conversation);
sync::Result<json::Value> provider_document(const console::AgentConversation& conversation,
                                            const ProviderFacts& facts);

// The first structured agent, in host order, with that agent id whose workspace (by
// index) has the identity `workspace`; stopped ones are found too.
StructuredAgent* find_host_agent(App& app, store::WorkspaceId workspace, store::AgentId agent);

// The `revision` of the agent's provider document as a viewer would read it now, or the
// projection's refusal ("Agent not in workspace").
sync::Result<std::string> host_provider_revision(App& app, store::WorkspaceId workspace, store::AgentId agent);

}  // namespace kestrane::app
