// The window application's share of the structured agents: the conversation objects
// `App` holds for Codex and ACP agents, their launch, the per-frame poll, the composer keys taken
// before widgets see them and the console drawn for the selected agent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "console/conversation.h"

namespace kestrane::app {

// A structured agent held in `App::conversations`: its conversation holds a Codex session
// or an ACP session (Kiro CLI, Cursor, OpenCode).
class StructuredAgent final : public Conversation {
 public:
  StructuredAgent(console::AgentConversation conversation, std::size_t workspace)
      : conversation_(std::move(conversation)), workspace_(workspace) {}
  const std::string& name() const override { return conversation_.display_name; }
  std::size_t workspace() const override { return workspace_; }
  std::size_t room() const override { return conversation_.group.second; }
  void set_place(std::size_t workspace, std::size_t room) override {
    workspace_ = workspace;
    conversation_.group = {workspace, room};
  }
  store::AgentId agent_id() const override { return conversation_.agent_id; }
  bool stopped() const override { return conversation_.stopped; }
  bool ended() const override { return conversation_.stopped; }
  bool awaiting_approval() const override;
  // A ready Codex or ACP session between turns, with nothing asked or pending and a
  // transport that wakes the window, needs no clock (a managed one neither: the manager
  // asks for its own deadlines); everything else (start-up, turns) is looked at on the
  // clock while it runs.
  bool needs_clock() const override;
  // The card's word: "Connecting", "Ready", "Working", "Turn finished", ...
  std::string status_word() const override;

  console::AgentConversation& conversation() { return conversation_; }
  const console::AgentConversation& conversation() const { return conversation_; }

  // What the diagnostic trace last wrote of this agent.
  struct TraceState {
    std::string word;
    std::string error;
    std::map<std::string, std::pair<std::uint64_t, std::size_t>> rows;  // id -> (revision, hash)
    std::array<float, 4> composer{};
  };
  TraceState trace;

  // The program's tools as an ACP agent's MCP server last listed them: with the manager's
  // tools or without (none: not listed yet); and whether the agent held a manager role
  // when its list was last announced, so that a change of role is announced once.
  std::optional<bool> mcp_listed_manager_tools;
  std::optional<bool> announced_manager_role;

 private:
  console::AgentConversation conversation_;
  std::size_t workspace_;
};

StructuredAgent* as_structured(Conversation* conversation);
const StructuredAgent* as_structured(const Conversation* conversation);

// The row of the processes page: "{name} · {provider} conversation · {state}", the state
// "starting" until its Codex or ACP session exists, then "connected", "stopped" once its
// provider has ended.
std::string process_row_label(const Conversation& conversation);

// The rows of the "Processes & conversations" page for the selected workspace: every
// terminal ("{name} · terminal · running|exited"), then every conversation, each in list
// order, with what a click selects.
struct ProcessRow {
  std::string label;
  bool terminal = false;
  std::size_t index = 0;  // into terminals or conversations
  bool operator==(const ProcessRow&) const = default;
};
std::vector<ProcessRow> process_page_rows(const App& app);

// Frame steps: the composer keys of the selected agent (consume), then every conversation
// polled in list order.
void consume_conversation_keys(App& app, ui::FrameInput& frame);
void poll_conversations(App& app);
// Brings the saved agents and session history up to date from every conversation and
// saves once when anything changed (only while saving is enabled and no self-check runs).
void reconcile_conversations(App& app);
// The same without the save: true when the settings changed.
bool reconcile_saved_records(App& app);


// The diagnostic trace, written to standard error only while the environment variable
// KESTRANE_AGENT_TRACE is set (to anything). One line per change, for tests and for a
// look at what an agent does without reading pixels:
//   agent-trace name <agent id> <json name>          the agent's name, when it first appears
//   agent-trace status <agent id> <status word>      the word the agent's card shows
//   agent-trace delta <agent id> <json text>         a piece of streamed agent text
//   agent-trace row <agent id> <json row id> <author> <active|done> <json name> <json output>
//                                                    a console row whose content changed
//   agent-trace composer <agent id> <x> <y> <width> <height>
//                                                    where the agent's composer is drawn
// Texts are JSON strings. The trace holds what the console shows, nothing more.
void trace_conversations(App& app);


}  // namespace kestrane::app
