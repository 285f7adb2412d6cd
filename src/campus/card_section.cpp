/*
 * Draws the role tiles and links button of the selected agent's card and turns edits of a local
 * draft into commands. In each call show_agent_collaboration_section finds the card's state by a
 * hash of its id, has refresh_card_state compare it with the view, draws the controls that change
 * the draft, and ends with submit_card_draft. That order matters: the controls must show the
 * refreshed draft, and edits made while drawing go out with the same call. The open flags and the
 * list of drawn panels are kept by hashed keys too, so a panel can be closed by its window name
 * without its card.
 */
#include "campus/card_section.h"

#include <algorithm>
#include <cstdio>

#include "campus/figure.h"
#include "campus/link_details.h"
#include "campus/links_panel.h"
#include "campus/memory.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace kestrane::campus {
namespace {


// Equal graphs pass this test too, so submit_card_draft asks it after ruling out a draft equal to
// the workspace's graph.
bool only_specialties_differ(const store::Graph& a, const store::Graph& b) {
  return a.links == b.links && a.rules == b.rules && a.positions == b.positions;
}

ImGuiID state_id(const std::string& card) { return ImHashStr(card.c_str(), card.size()); }
// The card's state id seeds the hash, so two cards do not share one open flag.
ImGuiID open_flag_id(const std::string& card) {
  return ImHashStr("links-open", 0, state_id(card));
}

// A workflow links panel drawn open: its window's name, its card's open flag and the frame
// it was drawn in.
struct ShownLinksPanel {
  std::string window;
  ImGuiID flag = 0;
  int frame = 0;
};
// One list serves the panels of all cards; it is created on first use and lasts between frames.
std::vector<ShownLinksPanel>& shown_links_panels() {
  std::optional<std::vector<ShownLinksPanel>>& slot =
      MemoryTable<std::vector<ShownLinksPanel>>::slot(ImHashStr("links-panels-shown"));
  if (!slot) slot.emplace();
  return *slot;
}

// The eight role tiles; a click toggles the role in the draft.
void show_role_tiles(store::Graph& draft, store::AgentId agent, bool editable) {
  const float side = card_role_tile_size(ImGui::GetContentRegionAvail().x);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3, 3));
  ImGui::BeginDisabled(!editable);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const auto held = draft.specialties.find(agent);
  for (int k = 0; k < kRoleCount; ++k) {
    if (k) ImGui::SameLine();
    const auto role = static_cast<store::Specialty>(k);
    const ui::Response r = ui::allocate(ImVec2(side, side), ImGui::GetID(reinterpret_cast<const void*>(static_cast<std::intptr_t>(k))), ui::Sense::Click);
    if (editor_notes_enabled()) note_editor_control("role-tile-" + std::string(store::specialty_name(role)));
    ImRect art = r.rect;
    art.Expand(-1);
    const bool holds = held != draft.specialties.end() && held->second.contains(role);
    // A role not held is dimmed to 82 in all four channels and rises to 184 under the pointer; a
    // held role stays white either way.
    const std::uint8_t grey = r.hovered ? 184 : 82;
    paint_role_art(dl, art, k, holds ? ui::palette::kWhite : ui::Color::stored(grey, grey, grey, grey));
    if (r.hovered) ImGui::SetTooltip("%s", std::string(store::specialty_caption(role)).c_str());
    // Editable is tested here as well, so a read-only view leaves the draft alone whatever the
    // response reports inside the disabled block.
    if (r.clicked && editable) toggle_draft_role(draft, agent, role);
  }
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
}

}  // namespace

std::string card_collaboration_id(const CollaborationView& view) {
  std::string id;
  write_card_collaboration_id(id, view);
  return id;
}

void write_card_collaboration_id(std::string& id, const CollaborationView& view) {
  // The largest 64-bit number has 20 digits, so 24 characters hold it and its terminator. With no
  // agent selected the number is 0; workspace "w1" and agent 7 give
  // "agent-card-collaboration/w1/7".
  char agent[24];
  std::snprintf(agent, sizeof agent, "%llu", static_cast<unsigned long long>(view.selected_agent.value_or(0)));
  id.assign("agent-card-collaboration/");
  id += view.workspace_key;
  id += '/';
  id += agent;
}

void refresh_card_state(CardCollaborationState& state, const CollaborationView& view, SteadyTime now) {
  const store::Graph& graph = view.graph_or_empty();
  if (state.revision != view.revision) {
    // Confirmation needs the whole graph to match, not just a newer revision. If the user toggled
    // another role while waiting, the draft still differs from the confirmed graph and
    // submit_card_draft sends that edit next, now based on the new revision.
    if (state.pending && state.pending->graph == graph) {
      state.pending.reset();  // applied as submitted: further local edits stay
      state.revision = view.revision;
    } else {
      // Any other graph under a new revision wins over the card: local edits, the pending change
      // and the error text are all replaced.
      state = CardCollaborationState{view.revision, graph, std::nullopt, {}};
    }
  }
  // Checked after the confirmation, so a change that shows up in the same frame as its time-out
  // counts as confirmed. At exactly 10 seconds it still waits.
  if (state.pending && now - state.pending->submitted_at > kConfirmTimeout) {
    state.pending.reset();
    // Without this the draft would still differ, and submit_card_draft would send the same change
    // again at the end of this call.
    state.draft = graph;
    state.error = std::string(kNotConfirmed);
  }
}

std::optional<actions::Action> submit_card_draft(CardCollaborationState& state,
                                              const CollaborationView& view, SteadyTime now) {
  const store::Graph& graph = view.graph_or_empty();
  if (!view.editable || state.pending || state.draft == graph || !view.selected_agent) return std::nullopt;
  // Marked before the command is returned, so the next frame does not submit the same draft again.
  state.pending = CardCollaborationState::Pending{state.draft, now};
  if (only_specialties_differ(state.draft, graph)) {
    actions::AgentSpecialties a;
    a.agent = *view.selected_agent;
    // An agent without an entry leaves the roles as constructed, which is how removing the last
    // role is sent.
    if (auto it = state.draft.specialties.find(a.agent); it != state.draft.specialties.end())
      a.roles = it->second;
    a.expected_revision = view.revision;
    return a;
  }
  return actions::Collaboration{view.revision, state.draft};
}

// A width of 400 gives (400 - 112) / 8 = 36; 300 gives 23.5, raised to 28, and 500 gives 48.5,
// lowered to 42.
float card_role_tile_size(float width) { return std::clamp((width - 112) / 8, 28.0f, 42.0f); }

void toggle_draft_role(store::Graph& draft, store::AgentId agent, store::Specialty role) {
  store::SpecialtySet& set = draft.specialties[agent];
  // Erase returns 0 when the role was not held, and then it is inserted. Dropping an emptied set
  // means that switching a role on and off again leaves no entry behind.
  if (!set.erase(role)) set.insert(role);
  if (set.empty()) draft.specialties.erase(agent);
}

std::string links_button_text(const store::Graph& draft, store::AgentId agent) {
  // A link counts once even if both its ends are this agent. The trailing spaces keep room for the
  // chevron drawn over the button's right end.
  const auto n = std::count_if(draft.links.begin(), draft.links.end(),
                               [&](const store::Link& l) { return l.from == agent || l.to == agent; });
  return "Links \xC2\xB7 " + std::to_string(n) + "     ";
}

std::optional<actions::Action> show_agent_collaboration_section(const CollaborationView& view, SteadyTime now) {
  if (!view.selected_agent) return std::nullopt;
  const store::AgentId agent = *view.selected_agent;
  // Written over the last frame's id: the same card's id reuses its storage.
  static std::string id;
  write_card_collaboration_id(id, view);
  std::optional<CardCollaborationState>& slot = MemoryTable<CardCollaborationState>::slot(state_id(id));
  if (!slot) slot = CardCollaborationState{view.revision, view.graph_or_empty(), std::nullopt, {}};
  CardCollaborationState& state = *slot;
  refresh_card_state(state, view, now);

  ImGui::PushID("agent-card-collaboration");
  show_editor_disabled_reason(view, "role-tiles-disabled-reason");
  show_role_tiles(state.draft, agent, view.editable);
  const std::string label = links_button_text(state.draft, agent);
  const ImGuiID flag = open_flag_id(id);
  std::optional<bool>& open = MemoryTable<bool>::slot(flag);
  static std::string window;  // written over the last frame's
  window.assign("Workflow links###links-panel-");
  window += id;
  std::vector<ShownLinksPanel>& shown = shown_links_panels();
  const auto drawn = std::find_if(shown.begin(), shown.end(), [&](const ShownLinksPanel& p) { return p.flag == flag; });
  // The flag stays set while another card is shown. Asking for a panel drawn in the last frame
  // keeps the click that brings this card back from closing it as a click outside.
  const bool drawn_last_frame = drawn != shown.end() && drawn->frame == ImGui::GetFrameCount() - 1;
  char button[64];
  // ImGui takes the id from the part after "###", so the button stays the same control when the
  // count in its label changes.
  std::snprintf(button, sizeof button, "%s###links-open", label.c_str());
  if (ImGui::Button(button)) open = !open.value_or(false);
  // The hover test, this note and the chevron's rectangle read ImGui's last item, so no other item
  // may be submitted between the button and them.
  note_editor_control("links-open");
  // A click anywhere but on the button (which closes it itself), in the panel or in what it
  // opened (its route builder, the link details pane its "Rules" opened at the campus's
  // foot) closes it, as one elsewhere closes a popup: on another agent's desk, another
  // page's tab or the status bar alike.
  if (open.value_or(false) && drawn_last_frame && !ImGui::IsItemHovered() &&
      (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right))) {
    ImGuiWindow* hovered = ImGui::GetCurrentContext()->HoveredWindow;
    ImGuiWindow* panel = ImGui::FindWindowByName(window.c_str());
    // The last argument follows the popup hierarchy, so a popup opened from the panel counts as
    // inside it.
    const bool inside = hovered && panel && ImGui::IsWindowChildOf(hovered, panel, true);
    if (!inside && !in_link_details_opened_by(hovered, id)) open = false;
  }
  if (editor_notes_enabled())
    note_editor_text("links-button", label.substr(0, label.find_last_not_of(' ') + 1));
  {
    // The chevron over the button's right end.
    const ImRect b(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const float mid = b.GetCenter().y;
    const ImVec2 pts[] = {ImVec2(b.Max.x - 12, mid - 2), ImVec2(b.Max.x - 9, mid + 2),
                          ImVec2(b.Max.x - 6, mid - 2)};
    ImGui::GetWindowDrawList()->AddPolyline(pts, 3, ui::to_imgui(ui::Color::rgb(160, 160, 170)), 0, 1.4f);
  }
  const ImVec2 card_at = ImGui::GetWindowPos();
  // A route being picked in this workspace closes the panel, whichever card started it.
  if (route_editor_open_for(view.workspace_key)) open = false;
  if (open.value_or(false)) {
    const float width = links_panel_width(ImGui::GetMainViewport()->WorkSize.x, view, state.draft.links);
    // The panel sits 8 pixels left of the card: a card at x 900 and a width of 600 put it at 292.
    // For a card at 300 the result would be negative, so it starts at 0 and overlaps the card.
    ImGui::SetNextWindowPos(ImVec2(std::max(card_at.x - width - 8, 0.0f), card_at.y + 40), ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, ImGui::GetMainViewport()->WorkSize.y - 80));
    bool keep = true;
    if (ImGui::Begin(window.c_str(), &keep,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoTitleBar)) {
      // A change in flight or about to be sent leads to a new revision, at which
      // sync_collaboration_editor_state drops an open route editor, so picking waits until the
      // draft and the workspace agree.
      const bool can_pick = !state.pending && state.draft == view.graph_or_empty();
      show_workflow_links_panel(view, state.draft, id, can_pick);
    }
    // ImGui requires End after Begin even when Begin returns false.
    ImGui::End();
    if (!keep) open = false;
  }
  // What the next frame (and Escape in it) knows of the panel: drawn in this one, or not.
  const int frame = ImGui::GetFrameCount();
  if (open.value_or(false) && drawn != shown.end())
    drawn->frame = frame;
  else if (open.value_or(false))
    shown.push_back({window, flag, frame});
  // In frame 100 an entry from 98 goes. Another card's entry from 99 stays, as that card may draw
  // later in this frame, while this card's own entry from 99 goes, because its panel has just been
  // found closed.
  std::erase_if(shown, [&](const ShownLinksPanel& p) { return p.frame < frame - 1 || (p.flag == flag && p.frame < frame); });
  if (!state.error.empty()) {
    ImGui::TextColored(ui::to_imvec4(ui::palette::kAmber), "%s", state.error.c_str());
    note_editor_text("card-error", state.error);
  }
  ImGui::PopID();
  return submit_card_draft(state, view, now);
}

std::vector<std::string> open_links_panel_windows() {
  std::vector<std::string> windows;
  // An entry of the previous frame still counts, so the answer holds before the cards have drawn
  // in the current one.
  for (const ShownLinksPanel& p : shown_links_panels())
    if (p.frame >= ImGui::GetFrameCount() - 1) windows.push_back(p.window);
  return windows;
}

void close_links_panel(std::string_view window) {
  std::vector<ShownLinksPanel>& shown = shown_links_panels();
  for (auto it = shown.begin(); it != shown.end(); ++it)
    if (it->window == window) {
      // The stored flag id reaches the card's open flag directly, so the card does not reopen the
      // panel when it draws next. A name that is not in the list changes nothing.
      MemoryTable<bool>::slot(it->flag) = false;
      shown.erase(it);
      return;
    }
}

}  // namespace kestrane::campus
