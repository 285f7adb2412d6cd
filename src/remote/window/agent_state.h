// What the remote agent view keeps between frames beside the documents: the account-policy
// drafts, the notes under the model line, the questions being answered and the windows'
// pending confirmations. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "inspector/questions.h"
#include "json/content.h"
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

// A host agent's name being edited: the name the host had when the edit began, and the
// edited copy the card shows.
struct PresentationDraft {
  std::string seen;
  std::string edited;
  bool operator==(const PresentationDraft&) const = default;
};

// The choices of a Codex agent's conversation set-up, as the viewer edits them.
struct ConversationSetupDraft {
  std::string model;
  bool allow_edits = false;
  bool coordination = false;
  bool operator==(const ConversationSetupDraft&) const = default;
};

struct AgentSectionsState {
  std::map<std::uint64_t, AccountPolicyDraft> account_policies;
  std::map<std::uint64_t, PresentationDraft> presentations;
  std::map<std::uint64_t, ConversationSetupDraft> setups;
  std::map<std::uint64_t, std::string> notes;
  // Typed answers of the questions forms, wiped once sent: a secret answer lives only
  // between typing it and "Send answers".
  inspector::AnswerMap answers;
  bool diagnostics_shown = false;
  bool open_provider_state = false;  // the next frame opens "Provider state"
  std::optional<PendingAccountSwitch> pending_switch;
};

// The agent's draft; a new one holds `name` twice. A present draft is returned as it is.
PresentationDraft& presentation_draft_entry(std::map<std::uint64_t, PresentationDraft>& drafts, std::uint64_t agent,
                                            const std::string& name);
// The agent's set-up draft; a new one reads `provider` (the agent's provider document):
// its "model" when a text, else empty; "allow_edits" and "coordination" only when the
// JSON true. A present draft is returned as it is, `provider` unread.
ConversationSetupDraft& setup_draft_entry(std::map<std::uint64_t, ConversationSetupDraft>& drafts,
                                          std::uint64_t agent, const json::Value& provider);

}  // namespace kestrane::remote
