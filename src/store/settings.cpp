/*
 * Gives the settings enumerations their fixed words and decides when two session records mean the
 * same session. The words are string literals, so the returned views stay valid for the whole run.
 * The tables in settings_json.h spell the same words again for JSON, so a new or changed word must
 * be entered in both places.
 */
#include "store/settings.h"

namespace kestrane::store {

std::string_view provider_kind_label(ProviderKind k) {
  switch (k) {
    case ProviderKind::Codex: return "Codex";
    case ProviderKind::Kiro: return "Kiro";
    case ProviderKind::Cursor: return "Cursor";
    case ProviderKind::OpenCode: return "OpenCode";
  }
  // Reached only by a value outside the enumeration, which gets the first enumerator's word.
  // Leaving out a default case lets compilers warn about an unhandled new enumerator.
  return "Codex";
}

std::string_view provider_kind_id(ProviderKind k) {
  switch (k) {
    case ProviderKind::Codex: return "codex";
    case ProviderKind::Kiro: return "kiro";
    case ProviderKind::Cursor: return "cursor";
    case ProviderKind::OpenCode: return "opencode";
  }
  return "codex";
}

std::string_view task_state_name(TaskState s) {
  switch (s) {
    case TaskState::Todo: return "Todo";
    case TaskState::Queued: return "Queued";
    case TaskState::Done: return "Done";
  }
  return "Todo";
}

std::string_view remote_binding_state_name(RemoteBindingState s) {
  switch (s) {
    case RemoteBindingState::RegistrationPending: return "registration_pending";
    case RemoteBindingState::Published: return "published";
    case RemoteBindingState::Unpublished: return "unpublished";
    case RemoteBindingState::Conflict: return "conflict";
    case RemoteBindingState::RecoveryRequired: return "recovery_required";
  }
  return "registration_pending";
}

std::string_view remote_binding_issue_name(RemoteBindingIssue i) {
  switch (i) {
    case RemoteBindingIssue::AmbiguousResponse: return "ambiguous_response";
    case RemoteBindingIssue::ConflictingRegistration: return "conflicting_registration";
    case RemoteBindingIssue::ConflictingCompletion: return "conflicting_completion";
    case RemoteBindingIssue::DuplicateRemoteWorkspace: return "duplicate_remote_workspace";
    case RemoteBindingIssue::LocalIdentityMismatch: return "local_identity_mismatch";
  }
  return "ambiguous_response";
}

// Two absent accounts match, but an absent account differs from account 0. Label, model and
// workspace play no part.
bool same_provider_session(const ProviderSessionRecord& a, const ProviderSessionRecord& b) {
  return a.provider == b.provider && a.account_id == b.account_id && a.session_id == b.session_id;
}

}  // namespace kestrane::store
