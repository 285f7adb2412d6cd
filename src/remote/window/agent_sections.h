// What the remote agent view shows of one host agent besides its transcript and composer:
// the model line or the Codex pickers, the context meter, the credits, the agent's note,
// its pending provider requests with their answers, "Provider state", the conversation
// history and the account-switch policy; and the small bodies they are made of. Everything
// is read from the host's provider, approvals, diagnostics and workspace documents; every
// change is one action appended to the frame's pending host actions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/action.h"
#include "console/conversation.h"
#include "inspector/account_switch_dialog.h"
#include "inspector/pickers.h"
#include "json/content.h"
#include "remote/window/agent_state.h"
#include "sync/document.h"

namespace kestrane::remote {

struct RemoteWindowIo;
struct WorkspaceUiState;

namespace agent_text {
inline constexpr std::string_view kProviderState = "Provider state";
inline constexpr std::string_view kPrivateDiagnostics = "Private provider diagnostics";
inline constexpr std::string_view kEnableQueuedWork = "Enable queued work for this agent";
inline constexpr std::string_view kRemoveStopped = "Remove stopped agent from campus";
inline constexpr std::string_view kProviderDefault = "provider default";
inline constexpr std::string_view kCredits = "Credits";
inline constexpr std::string_view kCreditsHidden = "balance not exposed through this connection";
inline constexpr std::string_view kEffortLoading = "Provider effort state is loading";
inline constexpr std::string_view kHistory = "Conversation history";
inline constexpr std::string_view kProviderSession = "Provider session";
inline constexpr std::string_view kAccountPolicy = "Account-switch policy";
inline constexpr std::string_view kAccountChanged = "Host account state changed; this draft retains its original revision.";
inline constexpr std::string_view kReloadPolicy = "Reload account policy";
inline constexpr std::string_view kSavePolicy = "Save host account policy";
inline constexpr std::string_view kUserInput = "item/tool/requestUserInput";
inline constexpr std::string_view kSwitchHeading = "Switch account and continue";
inline constexpr std::string_view kSelectedAccount = "Selected account";
inline constexpr std::string_view kCancelSwitch = "Cancel account switch";
inline constexpr std::string_view kKeptAgents = "Kept agents";
// A thread's coordination is switched on where the thread runs: the host's actions can
// only create a conversation with it or switch it off.
inline constexpr std::string_view kCoordinationOnHost =
    "Coordination of a running thread can be enabled only on the host; it can be disabled here.";
}  // namespace agent_text

// What a body tells of its drawing, for the agent trace and the window tests: the texts
// it drew, in order, and where it drew each button. A secret never reaches it: answers
// are not drawn texts.
struct Drawn {
  std::vector<std::string>* lines = nullptr;
  inspector::ControlNote note;  // (button text, its rectangle)
};
using DrawnLines = const Drawn*;  // null: nobody asks

// ---- values ------------------------------------------------------------------------

// A JSON value read-only: a string as its text, null/boolean/number as compact JSON, an
// array or object as one closed section per element or member; [] and {} draw nothing.
// With `note_sections`, each member's section is noted under "section:{key}".
void show_json_value(const json::Value& value, DrawnLines lines = nullptr, bool note_sections = false);
// The body of one section of `show_json_value`.
void show_json_node(const json::Value& value, DrawnLines lines = nullptr, bool note_sections = false);

// ---- picker lists fed from the host's JSON -----------------------------------------

using inspector::SettingChange;

// A Codex model or effort list ([value, text] pairs): the model's text is its label, an
// effort's its value; the hover is the label when there is one.
std::vector<inspector::PickerChoice> list_remote_codex_entries(const json::Value& entries, std::string_view key);
// Told of each row a list drew, right after drawing it (its position among the drawn
// rows and its text), so that its owner can report it to the trace.
using RowNote = std::function<void(std::size_t row, std::string_view text)>;

// The "Model", "Mode" and "Reasoning effort" buttons of an ACP agent: a click drafts
// (key, value).
void list_remote_setting_value_buttons(const json::Value& entries, std::string_view key,
                                       std::optional<SettingChange>& draft, const RowNote& noted = {});
// The buttons of one configuration option's choices: a click drafts ("config:{id}", value).
void list_remote_config_choice_buttons(const json::Value& option, std::optional<SettingChange>& draft,
                                       const RowNote& noted = {});
// Rooms as (id, name) pairs of two parallel arrays, up to the shorter; a name that is not
// a string shows "Room".
void list_room_entries(const json::Value& ids, const json::Value& names, std::uint64_t& selected,
                       const RowNote& noted = {});
// The same over the `workspace` object's `group_ids` and `groups` of a projection.
void list_projected_room_entries(const json::Value& projection, std::uint64_t& selected, const RowNote& noted = {});
// The name of room `id` in those arrays ("Room" for a name that is not a string); none
// when no room has that id.
std::optional<std::string> projected_room_name(const json::Value& projection, std::uint64_t id);

// The host's accounts of the provider named `provider` (ASCII case aside) from the
// workspace document's "accounts": (id, name), "Account" without a name.
std::vector<std::pair<store::AccountId, std::string>> provider_host_accounts(const json::Value* workspace,
                                                                             std::string_view provider);

// ---- model and effort ---------------------------------------------------------------

// One Codex picker over the provider document's `state`: its change, if the user chose
// another value.
std::optional<SettingChange> show_remote_setting_picker(const json::Value& provider, std::string_view list_member,
                                                        std::string_view key, std::string_view caption,
                                                        std::string_view selected_member);
// The Model and Effort pickers (side by side from 336 points).
std::pair<std::optional<SettingChange>, std::optional<SettingChange>> model_effort_fields(const json::Value& provider);
// The two fields, disabled unless `enabled`; their changes, the model's first.
std::vector<SettingChange> show_remote_model_effort_fields(bool enabled, const json::Value& provider);
// The same in the inspector's form style.
std::vector<SettingChange> show_remote_codex_settings(bool enabled, const json::Value& provider);
// An ACP agent's settings: the session's config pickers, the fixed Model/Mode/Reasoning
// effort pickers, then the other configuration options. At most one choice a frame.
// `note_control`, when given, is told of each picker ("remote-setting-{key}",
// "remote-option-{id}") and each of its buttons (the same, then "-{row}").
std::optional<SettingChange> show_remote_provider_settings(bool enabled, const json::Value& provider,
                                                           std::uint64_t agent,
                                                           const std::function<void(std::string_view)>& note_control = {});

// ---- cards and requests ---------------------------------------------------------------

// A Codex agent's rate-limit windows from its projection; nothing for other providers.
// Each window's hover text is a drawn line.
void show_remote_rate_limits(const json::Value& projection, DrawnLines lines = nullptr);

struct RemoteRequestIo {
  bool connected = false;
  bool administration = false;
  std::vector<actions::Action>* pending = nullptr;
  std::uint64_t agent = 0;
  std::uint64_t generation = 0;
  inspector::AnswerMap* answers = nullptr;
  DrawnLines lines = nullptr;
  const RemoteWindowIo* window = nullptr;  // where the form's "Send answers" is noted
};
// One pending provider request: its JSON, then its options, the questions form or
// "Approve"/"Decline", each click one Approval.
void show_remote_request(const json::Value& request, const RemoteRequestIo& io);
// The questions form; "Send answers" appends one Approval whose choice is the answers as
// compact JSON, and wipes the request's typed answers.
void show_remote_request_questions(bool enabled, const json::Value& request, const RemoteRequestIo& io);

// "Switch account and continue" for the pending switch; "Switch and resume" appends one
// SwitchAccount. Both buttons close it.
void show_account_switch_confirmation(const json::Value& provider, const json::Value& accounts, bool connected,
                                      bool administration, std::vector<actions::Action>& pending,
                                      std::uint64_t generation, std::optional<PendingAccountSwitch>& pending_switch,
                                      DrawnLines lines = nullptr);

// ---- the agent view -------------------------------------------------------------------

// What the agent view hands the sections each frame.
struct RemoteAgentIo {
  const RemoteWindowIo* window = nullptr;
  WorkspaceUiState* state = nullptr;
  std::vector<actions::Action>* pending = nullptr;
  std::uint64_t agent = 0;
  std::uint64_t generation = 0;
  bool accepts_input = false;  // the agent takes input now
  bool connected = false;
  bool administration = false;  // enabled: connected and the host allows administration
  DrawnLines drawn = nullptr;
};

// The documents the view keeps fresh for the agent: provider and approvals, then
// diagnostics while they are shown.
std::vector<sync::Document> agent_documents(std::uint64_t agent, bool diagnostics_shown);

// What the composer's submitted text becomes, and whether the composer is done with it.
struct PromptOutcome {
  std::optional<actions::Action> action;
  bool consumed = false;  // the draft goes: a setting sent, or the note stored
  bool operator==(const PromptOutcome&) const = default;
};

// A text the composer submitted: for a Codex agent whose provider document has loaded,
// "/effort {level}" is a ProviderSetting (nothing, and the draft kept, without a revision
// text) and "/effort" alone stores the effort summary as the agent's note and sends
// nothing; any other text is a Message, which the composer keeps until the host takes it.
PromptOutcome remote_prompt_action(const RemoteAgentIo& io, std::string text);

// The model line (or the Codex pickers), the context meter, Kiro's credits, the note,
// the approvals, "Provider state", "Account-switch policy" and the session set-up.
void show_remote_agent_sections(const RemoteAgentIo& io);

// The pieces, for the view's own layout.
void show_remote_model_line(const RemoteAgentIo& io, const json::Value& provider);
void show_remote_provider_state(const RemoteAgentIo& io, const json::Value& provider);
void show_remote_conversation_history(const RemoteAgentIo& io);
void show_remote_account_policy(const RemoteAgentIo& io, const json::Value& provider);
// The provider session's set-up: the conversation set-up of a Codex agent (its display
// name "codex" in any letter case), else the resume-failure panel; a request is one
// ProviderSession with the provider document's revision.
void show_remote_session_setup(const RemoteAgentIo& io, const json::Value& provider);

// The draft of `agent` brought up to the provider document's `revision` and `switch`:
// made when missing; when the host's revision moved but the host's policy equals the
// draft's (the draft's own save, or a change elsewhere in the document), the draft takes
// the new revision; an edited draft whose host values moved keeps its base. Null when
// `switch` does not read.
AccountPolicyDraft* account_policy_draft(AgentSectionsState& state, std::uint64_t agent, const json::Value& provider);

// ---- provider session set-up and saved agents -------------------------------------------

// A Codex agent's conversation set-up fed from its provider document ("state"."ready",
// "state"."has_thread", "has_resume", each only the JSON true; "state"."busy",
// "stopped"), the models from "state"."models" and the choices of `draft`; disabled
// unless `enabled`. Once a thread exists the panel shows the host's own edit and
// coordination choices, which a viewer cannot draft.
std::optional<console::SessionSetupAction> show_remote_conversation_setup(
    bool enabled, const json::Value& provider, ConversationSetupDraft& draft,
    std::function<void(std::string_view)> note_control = {});
// An ACP agent's resume-failure panel fed the same way ("state"."has_session").
std::optional<console::SessionSetupAction> show_remote_resume_failure(bool enabled, const json::Value& provider);
// What a viewer can ask the host for: none for enabling coordination of a running thread,
// which the host's actions do not carry.
std::optional<actions::ProviderSessionAction> remote_session_action(const console::SessionSetupAction& action);

// The startup chip of a saved agent, enabled as startup exactly when `startup_disabled`
// is false; a click counts only when `enabled`.
bool show_remote_startup_chip(bool enabled, bool startup_disabled);

// One row of the workspace document's "kept_agents" ({profile, revision}, and "role"
// when the host gives one): the figure, the selectable name and, for a profile with an
// agent id, the startup chip, whose click appends AgentStartup {agent, expected_profile:
// the row's revision, enabled: the flag as it was}. True when the name was clicked.
bool show_remote_saved_agent_card(const json::Value& kept, bool administration, std::vector<actions::Action>& pending,
                                  DrawnLines lines = nullptr);

}  // namespace kestrane::remote
