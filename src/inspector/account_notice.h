// The account notice of an agent's inspector: a Codex agent whose provider reports no
// signed-in account (no login, no key) cannot reach a model, and without a word its turns
// only retry; the notice says so with the account status block and offers the sign-in
// and the keys of Application settings.
#pragma once

#include "console/conversation.h"

namespace kestrane::inspector {

inline constexpr std::string_view kAgentNotSignedIn =
    "This agent's account is not signed in, so its provider cannot reach a model. Sign in, or enter an API key "
    "for this account in Application settings.";

struct AccountNoticeAction {
  bool sign_in = false;        // open the provider's sign-in for the agent's account
  bool open_settings = false;  // open Application settings (its keys)
};

// Draws the notice when console::conversation_needs_sign_in; what the user clicked.
AccountNoticeAction show_agent_account_notice(const console::AgentConversation& conversation, bool can_sign_in);

}  // namespace kestrane::inspector
