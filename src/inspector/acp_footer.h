// The lower part of an ACP agent's inspector, and its session details: the oldest open
// permission request with one button per option, the model and effort pickers, the
// composer, the context meter, Kiro's credits line, and what the composer handed over (a
// prompt, or "/effort" for Kiro's effort command). The provider settings section shows the
// session, its mode and the other settings the agent advertises, its live tools and its
// activity timeline.
// Answers and changes go back through the session; nothing here keeps state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "acp/session.h"
#include "console/conversation.h"
#include "inspector/pickers.h"
#include "inspector/row_pane.h"

namespace kestrane::inspector {

inline constexpr const char* kToolPermissionRequired = "Tool permission required";
inline constexpr const char* kAcpDetailsSection = "Additional provider settings and session details";

// "1.25 in latest usage report · balance unavailable", or "balance not exposed through
// this connection" without a figure.
std::string acp_credits_text(std::optional<double> metered_credits);

// "{label} uses its provider-owned local sign-in. ACP agents execute their own tools;
// Crewstead does not claim client filesystem or terminal capabilities."
std::string acp_sign_in_note(std::string_view provider_label);

// The framed card of one open permission request; a click answers it (a failure replaces
// the conversation's error). `note_control` is told each option's button
// ("acp-permission-" and its position).
void show_tool_permission_card(const acp::PendingPermission& request, acp::AcpSession& session, std::string& error,
                               const NoteControl& note_control = {});

// The footer of a conversation that has an ACP session. `ready`: initialized, with a
// session, not stopped. `note_control` is told the permission's buttons, the pickers'
// controls and the context meter ("acp-context"); `note_area` the message box
// ("inspector-composer") and its microphone ("inspector-mic"). `part`, when given, holds
// the permission's card and the pickers, each a row of its own, above the message box: in
// a short panel they scroll there and the message box stays in view.
void show_acp_footer(console::AgentConversation& conversation, bool ready, const NoteControl& note_control = {},
                     const NoteArea& note_area = {}, RowPane* part = nullptr);

inline constexpr const char* kNoTokenTelemetry = "Context usage: provider has not reported token telemetry yet";
// How many entries of the activity timeline the section shows, newest first.
inline constexpr std::size_t kTimelineShown = 20;

// Whether the session reported both its used tokens and its context window, or a
// percentage of the context in use.
bool context_reported(const acp::AcpSession& session);
// The newest entries of the activity timeline, newest first, at most kTimelineShown.
std::vector<std::string> newest_activity(const acp::AcpSession& session);

// The body of "Additional provider settings and session details": the framed session
// summary ("SESSION" and the selectable id, the context note while no usage figures came),
// the one Mode picker (the first option of category "mode", else the advertised modes),
// a picker "{name} · {category}" per other option that is neither mode, model nor effort,
// the running tools under "Live tools" and the collapsible "Activity timeline". Empty
// sections are left out. A refused change becomes the conversation's error. `note_control`
// is told the session's id ("session-id") and each running tool ("live-tool-" and its
// position).
void show_provider_settings_section(console::AgentConversation& conversation, const NoteControl& note_control = {});

}  // namespace kestrane::inspector
