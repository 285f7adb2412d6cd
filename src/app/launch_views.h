// The small views that start agents: the "Launch" and "Cancel" row of the "Launch local
// agent process" dialog (with the dialog's fields) and the menu of an exited terminal's desk.
// They act on App directly; the actions themselves are those of agent_launch.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "providers/command.h"
#include "providers/providers.h"
#include "store/settings_json.h"

namespace kestrane::app {

using store::kArgumentsRefused;
inline constexpr const char* kLaunchDialogIntro =
    "Starts an interactive CLI terminal. Use + Structured agent for Codex, Kiro, Cursor, or OpenCode "
    "conversations with streaming protocol state.";
inline constexpr const char* kSavedArgumentsNote =
    "Saved arguments are plain local settings. Never put tokens or passwords here; session-only API keys are "
    "configured in Provider library and are not saved.";
inline constexpr const char* kSeparateProcessesNote =
    "Each terminal starts a separate CLI process and may consume memory/API credits. Agents share this folder; "
    "use separate worktrees for isolated edits.";
inline constexpr const char* kArgumentsHelp =
    "One argument per line. Example: --model on one line, the provider's model ID on the next. No shell "
    "quoting needed.";
inline constexpr const char* kArgumentsUnreadable = "Invalid saved arguments; choose a provider again.";

// "Launch": queues launch_terminal_count terminals named after launch_name ("Builder 1",
// "Builder 2", ... when more than one), each with the arguments read from
// launch_arguments; stops at the first refusal. The dialog closes once one was queued.
void launch_terminals_from_dialog(App& app);
// The row itself; "Launch" is disabled, with the reason, while no terminal launcher exists.
void show_launch_row(App& app);
// The dialog "Launch local agent process", while terminal_launch_dialog_open: the display
// name, the quick picks of the located CLIs, the executable, the arguments editor, the
// room, the folder, the save choice, the number of terminals, then the row.
void show_terminal_launch_dialog(App& app);

// The arguments editor's lines as arguments: a line ends at a line feed (a carriage
// return before it is dropped); every empty line is an empty argument, the one after a
// final line feed included, so shown arguments read back the same; an empty text is no
// argument; nothing else is trimmed.
std::vector<std::string> launch_arguments_from_lines(std::string_view text);
// "CLI arguments / model settings": the arguments of `arguments_text` (a JSON array of
// strings) one per line, rewritten as a compact JSON array when edited; an unreadable
// text is shown as such and never edited.
void show_launch_arguments_editor(std::string& arguments_text);

inline constexpr const char* kLocateThisCli = "Locate this CLI in Providers & installations";
inline constexpr const char* kLauncherEditsHint =
    "New Codex agents may write in the workspace folder; it can be changed later in the agent's inspector.";

// The menu behind "＋ agent": "Terminal / provider TUI" opens the terminal launch dialog;
// "Codex", "Kiro CLI", "Cursor" and "OpenCode", each enabled while that CLI is located,
// ask for a structured agent in the selected room (launcher_request). Either closes the
// menu.
void show_launcher_menu(App& app);

// "Use this provider": the launch dialog opens filled with the located command.
void use_provider_for_launch(App& app, const providers::Command& located);
// The structured agent of a CLI; none for Claude Code, which runs only in terminals.
std::optional<store::ProviderKind> structured_provider(providers::ProviderCli cli);
// The sign-in choices a provider's card offers: none for the Kiro CLI (its identities
// are added under Provider accounts), "Sign in with subscription" for the others and,
// for Codex, also "Use device code instead".
std::vector<std::string_view> provider_sign_in_choices(providers::ProviderCli cli);

// "Restart" and "Remove desk occupant" of an exited terminal's desk: each fills its
// request slot with the terminal's index.
void show_desk_occupant_menu(std::size_t terminal, std::optional<std::size_t>& restart_request,
                             std::optional<std::size_t>& removal_request);

}  // namespace kestrane::app
