// The agent commands of the host command executor: start a structured agent, open a
// session of the history or a kept agent, remove a kept agent's startup entry or switch
// its loading at start-up, rename and move an agent, retire a stopped one, let a paused
// one take its queued work, switch its account and set its account-switch policy.
//
// Each names the agent it acts on by its identity and generation (or a kept record by its
// digest) and acts only inside the admitted workspace, whose members are those of the
// manager's agent records (workspace_member_room). The changes of a live conversation are
// written into the settings with save_host_settings; when that save fails the change
// stays and the answer is uncertain.
#pragma once

#include <string_view>

#include "actions/action.h"
#include "app/host_commands.h"

namespace kestrane::app {

class App;

namespace host_text {
inline constexpr std::string_view kStartGate = "Host storage is unavailable";
inline constexpr std::string_view kPresentationGate = "Host settings are not writable";
inline constexpr std::string_view kStartStale = "Workspace configuration changed";
inline constexpr std::string_view kAccountUnavailable = "Selected host provider account is unavailable";
inline constexpr std::string_view kAgentCreated = "Host created agent ";
inline constexpr std::string_view kAgentCreatedTail = "; provider startup and readiness are observed separately";
inline constexpr std::string_view kSessionStale = "Saved session changed or is outside this workspace";
inline constexpr std::string_view kSessionOpened = "Host opened agent ";
inline constexpr std::string_view kSessionOpenedTail =
    " for the selected provider session; resume readiness is observed separately";
inline constexpr std::string_view kSavedAgentStale = "Saved agent changed or is outside this workspace";
inline constexpr std::string_view kSavedAgentOpened = "Host opened saved agent ";
inline constexpr std::string_view kSavedAgentOpenedTail = "; observe resume readiness";
inline constexpr std::string_view kRetireFirst = "Retire this agent before removing its startup entry";
inline constexpr std::string_view kStartupEntryRemoved =
    "Host removed the inactive startup entry; provider history remains";
inline constexpr std::string_view kStartupStale = "Saved agent changed; refresh before toggling startup";
inline constexpr std::string_view kStartupSaved = "Startup preference saved; the current session is unchanged";
inline constexpr std::string_view kIncarnationChanged = "Agent incarnation changed";
inline constexpr std::string_view kPresentationStale = "Agent name or room changed; refresh before editing";
inline constexpr std::string_view kCannotMove =
    "Agent cannot move to this room under current room capacity or manager role";
inline constexpr std::string_view kPresentationSaved = "Host updated agent name and room";
inline constexpr std::string_view kStopBeforeRetire = "Stop the agent before removing it from the campus";
inline constexpr std::string_view kRetired =
    "Stopped host agent retired; provider conversation history is retained";
inline constexpr std::string_view kQueuedWorkEnabled = "Host enabled queued work for this agent";
inline constexpr std::string_view kSwitchStarted =
    "Host account switch initiated through the original-session resume path; observe readiness before sending "
    "work";
inline constexpr std::string_view kAccountStale = "Account state changed; refresh before updating its policy";
inline constexpr std::string_view kCodexOnlyAutomatic = "Automatic quota switching is only supported for Codex";
inline constexpr std::string_view kEligibleRule = "Select distinct configured accounts for this provider";
inline constexpr std::string_view kPolicySaved = "Host updated this agent's account-switch policy";
inline constexpr std::string_view kPersistenceUnavailable = "Host settings persistence is unavailable";
}  // namespace host_text

// The eligible accounts of one policy at most.
inline constexpr std::size_t kMaxEligibleAccounts = 32;

// StartAgent, ResumeHistory, SavedAgent, AgentStartup, AgentPresentation, RetireAgent,
// EnableQueuedWork, SwitchAccount and AccountPolicy.
bool is_agent_command(const actions::Action& action);
DispatchResult execute_agent_command(App& app, store::WorkspaceId admitted, const actions::Action& action);

// Writes every conversation's saved session, account and account-switch choices into the
// settings and saves them: applied, uncertain with the save error (the written records
// stay in memory), or refused with kPersistenceUnavailable while settings cannot be saved
// (they did not load, or the offline demo runs).
DispatchResult save_host_settings(App& app);

}  // namespace kestrane::app
