/*
 * Draws the team cards and, beneath them, either the host's git changes or its session history,
 * from the workspace document in the viewer's snapshot. The card loop only collects actions in a
 * local list, which is submitted once the loop is done; a history click submits at once. Refusals
 * from either path land in `state.status_line`, the last one winning.
 */
#include "remote/window/remote_team.h"

#include <imgui.h>

#include "git/view/git_changes_view.h"
#include "remote/window/campus_tab.h"
#include "remote/window/readers.h"
#include "ui/cards.h"
#include "ui/sidebar_cards.h"

namespace kestrane::remote {
namespace {

constexpr ui::Color kAgentAccent = ui::Color::rgb(255, 74, 196);
constexpr ui::Color kTerminalAccent = ui::Color::rgb(182, 83, 255);
constexpr ui::Color kKeptAccent = ui::Color::rgb(160, 160, 170);

}  // namespace

void show_remote_team(const RemoteWindowIo& io, WorkspaceUiState& state, const git::RemoteGitViewer& git) {
  if (!io.view) return;
  const ViewerSnapshot& view = *io.view;
  auto found = view.documents.find(sync::encode_document_key(sync::doc::Workspace{}));
  if (found == view.documents.end() || !found->second) return;
  const CampusDocument& doc = campus_document(state, found->second);
  // Both are needed: a document that grants administration does not count while the viewer is
  // disconnected.
  const bool administration = view_connected(view.status) && doc.administration == true;

  ImGui::Dummy(ImVec2(0, 18));
  ui::sidebar_heading(window_text::kTeam);
  record(io, "team: " + std::string(window_text::kTeam));
  std::vector<actions::Action> pending;
  int row = 0;
  for (const auto& room : doc.rooms)
    for (const inspector::CampusAgentEntry& entry : room) {
      const bool kept = entry.id >= kFirstKeptEntry;
      const bool selected = entry.agent && state.history.selected_agent == *entry.agent;
      const ui::Color accent = kept ? kKeptAccent : entry.agent ? kAgentAccent : kTerminalAccent;
      // One counter runs across all rooms, so equal names in different rooms still get distinct
      // ImGui ids.
      ImGui::PushID(row++);
      const auto [response, clicked] = ui::selectable_card(
          selected, accent, 0.0f, [&] { return ui::terminal_card_content(entry.name, entry.bubble, selected); });
      (void)response;
      ImGui::PopID();
      record(io, "team: " + entry.name + " | " + entry.bubble);
      if (clicked) click_campus_entry(state, doc, administration, entry.id, pending);
    }
  for (auto& action : pending) {
    if (!io.submit) break;
    if (auto sent = io.submit(std::move(action)); !sent) state.status_line = sent.error();
  }

  // The host's git changes, or the provider sessions it recorded, newest first.
  ImGui::Dummy(ImVec2(0, 18));
  const std::string view_key = "remote:" + view.workspace_key;
  if (git::show_history_or_changes_switch(view_key, 14.0f)) {
    git::show_hosted_git_changes(view_key, git);
    return;
  }
  const json::Value* history = found->second ? member(*found->second, "history") : nullptr;
  if (!history || !history->is_array()) return;
  // Walks backwards because the document lists the newest session last. The test reads `i` before
  // the decrement, so a size of 3 visits 2, 1, 0 and an empty list visits nothing, without a
  // wrapped index being used.
  for (std::size_t i = history->size(); i-- > 0;) {
    const json::Value& element = (*history)[i];
    const json::Value* session = member(element, "session");
    const std::string label = string_or(session ? member(*session, "label") : nullptr, team_text::kConversation);
    record(io, "history: " + label + (administration ? "" : " (disabled)"));
    // The index keeps two sessions with the same label apart as buttons.
    ImGui::PushID(static_cast<int>(i));
    ImGui::BeginDisabled(!administration);
    const bool clicked = ImGui::Button(label.c_str()) && administration;
    ImGui::EndDisabled();
    ImGui::PopID();
    if (!clicked || !io.submit) continue;
    auto sent = io.submit(actions::ResumeHistory{string_or(member(element, "key"), "")});
    if (!sent) {
      state.status_line = sent.error();
      continue;
    }
    // Reached only once the submit was accepted, so a refusal leaves the user on the current tab.
    // The tab is saved before it is overwritten, or `previous_tab` would name History itself.
    state.awaited_session = string_or(session ? member(*session, "session_id") : nullptr, "");
    state.previous_tab = state.current_tab;
    state.current_tab = static_cast<std::uint8_t>(RemoteTab::History);
  }
}

}  // namespace kestrane::remote
