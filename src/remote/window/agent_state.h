// What the remote agent view keeps between frames beside the documents: the account-policy
// drafts, the notes under the model line, the questions being answered and the windows'
// pending confirmations. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "inspector/questions.h"
#include "store/settings.h"

namespace kestrane::remote {

// An account-switch policy being edited for one host agent, with the provider document's
// revision it started from.
struct AccountPolicyDraft {
  std::string revision;
  store::AccountSwitch policy;
  bool reset_attempts = false;
};

struct PendingAccountSwitch {
  std::uint64_t agent = 0;
  std::uint64_t account = 0;
};

struct AgentSectionsState {
  std::map<std::uint64_t, AccountPolicyDraft> account_policies;
  std::map<std::uint64_t, std::string> notes;
  // Typed answers of the questions forms, wiped once sent: a secret answer lives only
  // between typing it and "Send answers".
  inspector::AnswerMap answers;
  bool diagnostics_shown = false;
  bool open_provider_state = false;  // the next frame opens "Provider state"
  std::optional<PendingAccountSwitch> pending_switch;
};

}  // namespace kestrane::remote
