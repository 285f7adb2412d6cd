// The lower part of an ACP agent's inspector, and its session details: the oldest open
// permission request with one button per option, the model and effort pickers, the
// composer, the context meter, Kiro's credits line, and what the composer handed over (a
// prompt, or "/effort" for Kiro's effort command). The details section lists the modes and
// the other settings the agent advertises, its live tools and its activity timeline.
// Answers and changes go back through the session; nothing here keeps state.
#pragma once

#include <optional>
#include <string>

#include "acp/session.h"
#include "console/conversation.h"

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
// the conversation's error).
void show_tool_permission_card(const acp::PendingPermission& request, acp::AcpSession& session, std::string& error);

// The footer of a conversation that has an ACP session. `ready`: initialized, with a
// session, not stopped.
void show_acp_footer(console::AgentConversation& conversation, bool ready);

// The collapsing section's body: modes, the settings beside model and effort, live tools
// and the activity timeline. A refused change becomes the conversation's error.
void show_acp_session_details(console::AgentConversation& conversation);

}  // namespace kestrane::inspector
