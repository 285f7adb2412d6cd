// Two user actions on one agent: giving a terminal or a structured agent (conversation) a
// new display name, and removing the desk of an exited terminal.
//
// A rename is edited in place: while `App::rename_edit` is present the views bind the
// agent's own name to the text field, so the stored name is the text being typed and the
// edit remembers the name from before. Committing checks the new name (1 to 100 bytes,
// unused by the workspace's other agents), carries it into every saved record that names
// the agent and saves at once whenever saving is enabled, also during a self-check run. A
// refusal or a failed save puts everything back as it was before the edit.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrane::app {

class App;

enum class AgentKind { Terminal, Conversation };

// An inline rename under way: which agent, and its name before the edit began.
struct RenameEdit {
  AgentKind kind = AgentKind::Terminal;
  std::size_t index = 0;
  std::string previous_name;
  bool operator==(const RenameEdit&) const = default;
};

namespace rename_text {
inline constexpr std::string_view kNameLength = "Agent names must contain 1–100 bytes.";
inline constexpr std::string_view kNameTaken = "Another agent in this workspace already uses that name.";
inline constexpr std::string_view kTerminalGone = "Terminal no longer exists";
inline constexpr std::string_view kTerminalRunning = "Stop the terminal before removing its desk";
}  // namespace rename_text

inline constexpr std::size_t kMaxAgentNameBytes = 100;

// Starts an inline rename of the agent (replacing any other); `current_name` is the name
// as it was before the edit.
void begin_agent_rename(App& app, AgentKind kind, std::size_t index, std::string current_name);

// Ends the inline rename of that agent: commit renames it (a refusal restores the old
// name and goes to the status line), cancel restores the old name. An edit of another
// agent is left alone; an edit whose agent no longer exists is dropped.
void finish_agent_rename(App& app, bool commit, AgentKind kind, std::size_t index);

// Renames the agent in memory and in every saved record that names it, then saves; a
// viewer's command (host administration) hands the save to the settings writer instead
// (app/settings_saves.h), and a write that fails later takes this rename back.
// Returns the refusal or the failure; nothing changed then.
std::optional<std::string> rename_agent(App& app, AgentKind kind, std::size_t index,
                                        std::size_t workspace, const std::string& old_name,
                                        const std::string& new_name);

// The agent's workspace and its current name trimmed of white space; none when the agent
// does not exist.
std::optional<std::pair<std::size_t, std::string>> trimmed_agent_name(const App& app, AgentKind kind,
                                                                      std::size_t index);

// Removes an exited terminal and moves every terminal index the application holds. Its
// launch profile stays saved. Returns the refusal.
std::optional<std::string> remove_terminal_desk(App& app, std::size_t index);

// Runs `step` with the agent under an inline rename showing its name from before the edit,
// then puts the typed text back: the saved records that follow the agents' names (saved
// agents, session history) must never take a half-typed name, which could be empty or
// another agent's, and is saved only once the rename is committed.
void with_names_before_edit(App& app, const std::function<void()>& step);

// Frame steps: a rename whose agent is no longer the selected one is committed; a
// confirmed desk removal is carried out (its refusal goes to the status line), as is a
// requested restart.
void commit_rename_of_unselected_agent(App& app);
void run_terminal_restart_request(App& app);
void run_desk_removal_request(App& app);

}  // namespace kestrane::app
