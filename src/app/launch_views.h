// The small views that start agents: the "Launch" and "Cancel" row of the "Launch local
// agent process" dialog (with the dialog's fields), the action row of a located provider
// CLI on the provider installations list, and the menu of an exited terminal's desk.
// They act on App directly; the actions themselves are those of agent_launch.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "providers/command.h"
#include "providers/providers.h"

namespace kestrane::app {

inline constexpr std::string_view kArgumentsRefused = "Arguments must be a JSON array of strings: ";

// "Launch": queues launch_terminal_count terminals named after launch_name ("Builder 1",
// "Builder 2", ... when more than one), each with the arguments read from
// launch_arguments; stops at the first refusal. The dialog closes once one was queued.
void launch_terminals_from_dialog(App& app);
// The row itself; "Launch" is disabled, with the reason, while no terminal launcher exists.
void show_launch_row(App& app);
// The dialog, while terminal_launch_dialog_open: name, command, arguments, count, the
// save choice, then the row.
void show_terminal_launch_dialog(App& app);

// "Use this provider": the launch dialog opens filled with the located command.
void use_provider_for_launch(App& app, const providers::Command& located);
// The structured agent a located CLI starts ("Start agent" for Kiro CLI, Cursor and
// OpenCode; Codex starts from "＋ agent"); none for Claude Code, which runs in terminals.
std::optional<store::ProviderKind> structured_provider(providers::ProviderCli cli);
// The sign-in choices a provider's card offers: none for the Kiro CLI (its identities
// are added under Provider accounts), "Sign in with subscription" for the others and,
// for Codex, also "Use device code instead".
std::vector<std::string_view> provider_sign_in_choices(providers::ProviderCli cli);
void show_provider_actions(App& app, const providers::Command& located, providers::ProviderCli cli);
// The provider installations of the application settings page: each CLI, where it was
// found, and the action row of those found.
void show_provider_installations(App& app);

// "Restart" and "Remove desk occupant" of an exited terminal's desk: each fills its
// request slot with the terminal's index.
void show_desk_occupant_menu(std::size_t terminal, std::optional<std::size_t>& restart_request,
                             std::optional<std::size_t>& removal_request);

}  // namespace kestrane::app
