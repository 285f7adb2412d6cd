// The body of the "Switch account and continue" window: what resuming means for the
// agent's provider, the target account picker ("switch-target"), the agent's automatic
// switching options and the reminder about authorised accounts. The window itself, and
// the switch its "Switch and resume" button asks for, belong to the application; the
// body only edits the selection and the agent's switch options in place.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/conversation.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "store/settings.h"
#include "ui/dialog_frame.h"

namespace kestrane::inspector {

namespace switch_dialog_text {
inline constexpr const char* kWindowTitle = "Switch account and continue";
inline constexpr float kWindowWidth = 560.0f;
inline constexpr const char* kCodexResumeNote =
    "Resume the original Codex conversation with the selected account using its saved rollout. Full saved "
    "context stays with the conversation; credentials are not copied. Resume failure stops instead of creating "
    "a replacement conversation.";
inline constexpr const char* kAcpResumeNote =
    "Load the original ACP session with the selected account. The provider must support loading and the target "
    "account must have access. Failure never falls back to a new conversation or handoff.";
inline constexpr const char* kChooseAccount = "Choose account";
inline constexpr const char* kApiBilling = " \xC2\xB7 API billing";
inline constexpr const char* kSwitchAndResume = "Switch and resume";
inline constexpr const char* kAuthorizedOnly =
    "Only use accounts you are authorized to use, within the provider's terms. No automatic paid fallback unless "
    "enabled above.";
inline constexpr const char* kAutomatic = "Automatically switch and continue on a provider-confirmed quota error";
inline constexpr const char* kAcpDetectionNote =
    "Automatic quota detection is not verified for this ACP provider. Manual switching is available for "
    "configured accounts.";
inline constexpr const char* kAllowPaid = "Allow automatic use of selected paid API-key accounts";
inline constexpr const char* kEligibleNote =
    "Eligible accounts, in priority order (selection order). Each is attempted once; provider tool approvals "
    "remain unchanged.";
inline constexpr const char* kResetAttempts = "Reset exhausted-account attempts";
}  // namespace switch_dialog_text

// Where the body drew a control a window test clicks ("switch-target", "switch-and-resume",
// "eligible-{id}"...); empty: nobody asks.
using ControlNote = std::function<void(std::string_view name, const ImRect& rect)>;

// The heading's provider word: "Codex", "Kiro", "Cursor", "OpenCode".
std::string_view switch_provider_name(store::ProviderKind provider);

// The picker's entry text: the name, then " · API billing" for an API-key account.
std::string switch_target_label(const store::ProviderAccount& account);

// The picker's entries: the accounts of the agent's provider other than its current one,
// in the settings' order.
std::vector<const store::ProviderAccount*> switch_targets(std::span<const store::ProviderAccount> accounts,
                                                          store::ProviderKind provider,
                                                          std::optional<store::AccountId> current);

// The picker's closed text: the selected account's name (among all accounts), else
// "Choose account".
std::string switch_selection_text(std::span<const store::ProviderAccount> accounts,
                                  std::optional<store::AccountId> selection);

// The target account list inside the "switch-target" combo: one selectable per target;
// clicking one that is not selected makes it the selection.
void show_switch_target_list(std::span<const store::ProviderAccount> accounts, store::ProviderKind provider,
                             std::optional<store::AccountId> current, std::optional<store::AccountId>& selection,
                             const ControlNote& note = {});

// Ticking appends the id to `eligible`; unticking removes every occurrence, the others
// keeping their order, so the order of `eligible` is the order of ticking.
void set_eligible(store::AccountSwitch& account_switch, store::AccountId id, bool ticked);

// Whether "Switch and resume" is enabled: an account is selected, no effort choice waits,
// and no request, setting change, approval or permission of the session waits.
bool switch_and_resume_enabled(const console::AgentConversation& agent, std::optional<store::AccountId> selection);

// The resume note of the provider (Codex's rollout resume, or the ACP session load).
void account_switch_resume_note(bool codex);

// The automatic switching options; `accounts` are the (id, name) of every account of the
// agent's provider, its current one included. True when "Reset exhausted-account
// attempts" was clicked (it empties `attempted`).
bool show_automatic_switch_options(store::AccountSwitch& account_switch, bool detection_supported,
                                   std::span<const std::pair<store::AccountId, std::string>> accounts,
                                   const ControlNote& note = {});

// The whole body for `agent`; true when "Switch and resume" was clicked this frame. In the
// window's `dialog`, "Switch and resume" and the reminder below it are its action row,
// which stays in view while the rest scrolls.
bool show_account_switch_dialog(std::optional<store::AccountId>& selection, console::AgentConversation& agent,
                                std::span<const store::ProviderAccount> accounts, const ControlNote& note = {},
                                ui::DialogFrame* dialog = nullptr);

}  // namespace kestrane::inspector
