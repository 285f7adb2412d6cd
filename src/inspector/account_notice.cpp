/*
 * Draws the sign-in notice for a conversation that needs one and returns the pressed button as an
 * action, which the caller has to carry out.
 */
#include "inspector/account_notice.h"

#include "imgui.h"
#include "inspector/account_status_block.h"
#include "ui/theme.h"

namespace kestrane::inspector {

AccountNoticeAction show_agent_account_notice(const console::AgentConversation& conversation, bool can_sign_in) {
  AccountNoticeAction action;
  if (!console::conversation_needs_sign_in(conversation)) return action;
  // Dereferenced with no test of its own, so this relies on the early return above covering
  // conversations without a session.
  const codex::CodexSession& session = *conversation.codex;
  ImGui::PushID("account-notice");
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::Color::rgb(255, 178, 10)));
  ImGui::TextWrapped("%.*s", static_cast<int>(kAgentNotSignedIn.size()), kAgentNotSignedIn.data());
  ImGui::PopStyleColor();
  codex::AccountStatus status;
  status.account = session.account;
  status.rate_limits = session.rate_limits;
  show_account_status_block(providers::ProviderCli::Codex, status);
  ImGui::BeginDisabled(!can_sign_in);
  if (ImGui::Button("Sign in")) action.sign_in = can_sign_in;
  // The disabled scope ends before the second button, so the settings stay reachable when
  // can_sign_in is false.
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("API keys in Application settings")) action.open_settings = true;
  ImGui::Separator();
  ImGui::PopID();
  return action;
}

}  // namespace kestrane::inspector
