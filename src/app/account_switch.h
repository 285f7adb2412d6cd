// Moving a structured agent to another account of its provider without losing its
// conversation: by hand from the "Switch account and continue" window (opened from the
// inspector's account chooser and a desk's "Switch account"), or automatically when Codex
// reports the account's usage limit.
//
// A switch is all-or-nothing. Every check runs first and changes nothing (preparing the
// target account's isolated home aside); the new account and the saved agent's session
// bookkeeping are saved before the old provider process stops; then the conversation
// starts again under the new account and picks up the original provider session: Codex
// resumes its thread from the saved rollout (imported into the new account's session
// store), an ACP agent loads its session with session/load (Kiro with its session file),
// and an ACP session that never had a prompt starts empty. A switch never falls back to a
// new conversation or a handoff: when the original cannot be carried over it refuses and
// the agent stays as it was. A resumed or loaded agent stays paused until the user sends
// a prompt or enables its queued work.
//
// Runs on the UI thread inside the frame update.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "store/settings.h"

namespace kestrane::app {

class App;

namespace switch_text {
inline constexpr std::string_view kWaitForSaving = "Wait for current state to finish saving before switching.";
inline constexpr std::string_view kAgentGone = "Agent no longer exists";
inline constexpr std::string_view kBusy =
    "Wait for the current turn and pending prompts to finish, or cancel the turn first.";
inline constexpr std::string_view kDeliveryPending =
    "The previous task outcome is still pending. Switching will not duplicate it.";
inline constexpr std::string_view kSameProvider = "Select an account for the same provider";
inline constexpr std::string_view kSameAccount = "This agent already uses that account.";
inline constexpr std::string_view kAcpUnavailable = "ACP connection is unavailable";
inline constexpr std::string_view kNoLoadSupport =
    "This ACP provider does not advertise saved-session loading; account was not switched and no handoff was "
    "created.";
inline constexpr std::string_view kAcpNoSession = "ACP has no session to resume yet";
inline constexpr std::string_view kKiroFileMissing =
    "The original Kiro session file is unavailable; the existing account and session were kept.";
inline constexpr std::string_view kCodexNoSession = "Codex has no session to resume yet";
inline constexpr std::string_view kCodexNoRollout =
    "Codex has not exposed its saved rollout yet. No account switch or handoff was performed.";
inline constexpr std::string_view kCodexRolloutMissing =
    "The original Codex rollout is unavailable; the existing session was kept.";
inline constexpr std::string_view kLocateProvider = "Locate this provider first";
inline constexpr std::string_view kAttemptLimit = "Account switch attempt limit reached";
inline constexpr std::size_t kMaxAttempted = 32;

inline constexpr std::string_view kConsoleAuthor = "Account switch";
inline constexpr std::string_view kResumeRow =
    "Resuming the original Codex conversation with the selected account. Send a prompt once resume completes; "
    "previous commands are not replayed.";
inline constexpr std::string_view kLoadRow =
    "Loading the original ACP session with the selected account. If that account cannot access it, loading "
    "stops with an error; no new conversation or handoff is created.";
inline constexpr std::string_view kFreshRow =
    "Account changed before the first prompt. Starting an empty session with the selected account; no "
    "conversation context was transferred or discarded.";

inline constexpr std::string_view kAutomaticPaused = "Automatic account switch paused: ";
inline constexpr std::string_view kLimitAuthor = "Account limit";
inline constexpr std::string_view kNoAccountLeft =
    "No untried eligible account remains. Choose an account to continue.";
}  // namespace switch_text

// The options of an agent's switch record that the switch window and the host's policy
// command edit (automatic, allow_paid, eligible, attempted): compared, and copied.
bool same_switch_options(const store::AccountSwitch& a, const store::AccountSwitch& b);
void copy_switch_options(const store::AccountSwitch& from, store::AccountSwitch& to);

// Moves conversation `index` to account `target`; the refusal text, or none on success
// (the conversation at `index` is then the new one, starting under the new account).
std::optional<std::string> switch_agent_account(App& app, std::size_t index, store::AccountId target);

// The automatic switch test of the frame's conversation walk for conversation `index`:
// a Codex agent at its usage limit, idle, not paused and set to switch automatically tries
// the next eligible account once; a refusal, or no account left, pauses it (so the
// "Account limit" row comes once). True when it made its attempt (the walk ends for
// this frame).
bool automatic_account_switch(App& app, std::size_t index);

// Opens the window for conversation `index` with the account chosen beforehand (none:
// nothing chosen yet).
void open_account_switch_dialog(App& app, std::size_t index, std::optional<store::AccountId> preset);

// The window, drawn among the dialogs: while it is open for an existing conversation its
// body is shown, "Switch and resume" switches (a refusal goes to the status line and the
// window stays), a success or the close control closes it.
void show_account_switch_window(App& app);

}  // namespace kestrane::app
