/*
 * Turns a started route draft and a clicked desk into a changed collaboration graph. On each call
 * the overlay drops stale state, takes a desk click as the destination, and asks for a role in a
 * window when the agent has several. A ready draft is applied to a copy of the graph and
 * validated: success yields an action and closes the editor, failure sends the reason back to the
 * role window. The shared editor state carries draft, ready flag and error from frame to frame.
 */
#include "campus/route_editor.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "campus/role_tiles.h"
#include "text/white_space.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace kestrane::campus {
namespace {


const store::SpecialtySet& specialties_of(const CollaborationView& view, store::AgentId agent) {
  static const store::SpecialtySet kNone;
  const auto& map = view.graph_or_empty().specialties;
  auto it = map.find(agent);
  return it == map.end() ? kNone : it->second;
}

struct RoleWindow {
  bool close = false;
};

// Dear ImGui takes the id from the part starting at ###, so the visible title can change without
// the window losing its identity.
constexpr const char* kRoleWindow = "Choose destination role###destination";
constexpr float kRoleWindowWidth = 380.0f;

// The role window's place: aside from every desk but the source's, which the user may
// still click ("Choose another agent"). Its height is the last frame's, or a guess of
// its usual height before it was ever drawn.
void place_role_window(const CollaborationView& view, const RouteEditorState& state, const CanvasPlaces& places) {
  if (!places.desks || places.canvas.GetWidth() <= 0 || places.canvas.GetHeight() <= 0) return;
  ImVec2 size(kRoleWindowWidth, 260.0f);
  if (const ImGuiWindow* drawn = ImGui::FindWindowByName(kRoleWindow); drawn && drawn->Size.y > 0)
    size = drawn->Size;
  static std::vector<ImRect> desks;  // reused frame to frame
  desks.clear();
  for (const EditorAgent& a : view.agents) {
    if (a.id == state.source_agent) continue;
    if (auto it = places.desks->find(a.desk_key); it != places.desks->end()) desks.push_back(it->second);
  }
  ImGui::SetNextWindowPos(place_aside_from_desks(places.canvas, size, desks), ImGuiCond_Always);
}

// The window "Choose destination role".
RoleWindow show_destination_role_window(const CollaborationView& view, RouteEditorState& state,
                                        const EditorAgent& destination, const CanvasPlaces* places) {
  RoleWindow w;
  ImGui::SetNextWindowSize(ImVec2(kRoleWindowWidth, 0), ImGuiCond_Appearing);
  ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
  if (places) {
    place_role_window(view, state, *places);
    flags |= ImGuiWindowFlags_NoMove;  // it keeps its place aside as the canvas moves
  }
  if (ImGui::Begin(kRoleWindow, nullptr, flags)) {
    {
      ui::ScopedFont bold(ui::FontFamily::Bold, 13.0f);
      ImGui::TextUnformatted(destination.name.c_str());
    }
    {
      ui::ScopedFont small(ui::FontFamily::Proportional, 11.0f);
      ImGui::TextDisabled("%s", destination.room_name.c_str());
    }
    ImGui::TextDisabled("%s", "Click a role to connect");
    note_editor_text("destination-role", destination.name);
    // The click makes the draft ready, not the role's value: any role leaves destination_role
    // empty and is still a complete choice.
    if (specialty_tile_grid("destination-tiles", state.draft.destination_role,
                            specialties_of(view, destination.id), true))
      state.ready = true;
    if (!state.error.empty()) {
      ImGui::TextColored(ui::to_imvec4(ui::palette::kAmber), "%s", state.error.c_str());
      note_editor_text("destination-error", state.error);
    }
    const bool another = ImGui::Button(std::string(kChooseAnotherAgent).c_str());
    note_editor_control("choose-another-agent");
    // Source role, link type and label stay in the draft; with no destination set, the overlay
    // waits for the next desk click.
    if (another) {
      state.draft.destination.reset();
      state.draft.destination_role.reset();
      state.error.clear();
      state.ready = false;
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) w.close = true;
    note_editor_control("destination-cancel");
  }
  // ImGui::End must follow Begin even when Begin returns false for a collapsed or clipped window.
  ImGui::End();
  return w;
}

}  // namespace

// Tries the four corners and keeps the one that hides the fewest desks, then the least desk area;
// a full tie keeps the earlier corner, so top right wins when there are no desks. For a canvas
// from (0, 0) to (1000, 600) and a 380 by 260 window, right is 612 and bottom is 332.
ImVec2 place_aside_from_desks(const ImRect& canvas, ImVec2 size, std::span<const ImRect> desks) {
  constexpr float kMargin = 8.0f;
  const float left = canvas.Min.x + kMargin;
  const float top = canvas.Min.y + kMargin;
  // A window wider or taller than the canvas starts at its left or top.
  const float right = std::max(left, canvas.Max.x - kMargin - size.x);
  const float bottom = std::max(top, canvas.Max.y - kMargin - size.y);
  const ImVec2 corners[] = {{right, top}, {left, top}, {right, bottom}, {left, bottom}};
  ImVec2 best = corners[0];
  std::size_t best_hidden = SIZE_MAX;
  float best_area = 0.0f;
  for (const ImVec2& at : corners) {
    const ImRect window(at, at + size);
    std::size_t hidden = 0;
    float area = 0.0f;
    for (const ImRect& desk : desks) {
      if (!window.Overlaps(desk)) continue;
      ++hidden;
      ImRect shared = desk;
      shared.ClipWithFull(window);
      area += shared.GetWidth() * shared.GetHeight();
    }
    if (hidden < best_hidden || (hidden == best_hidden && area < best_area)) {
      best = at;
      best_hidden = hidden;
      best_area = area;
    }
  }
  return best;
}

// Edits graph in place and validates last, so after an error the graph may already hold the
// rejected link; pass a copy if the original must survive.
std::expected<void, std::string> apply_route_draft(store::Graph& graph, const RouteEditorState& state,
                                                   const std::set<store::AgentId>& agents) {
  const RouteDraft& d = state.draft;
  if (!d.destination) return std::unexpected(std::string(kChooseAnotherAgent));
  store::Link link;
  // Receive reverses the direction: the destination agent becomes the sender, and the roles swap
  // along with their agents.
  if (d.link_type == RouteKindChoice::Receive) {
    link.from = *d.destination;
    link.to = state.source_agent;
    link.from_role = d.destination_role;
    link.to_role = d.source_role;
  } else {
    link.from = state.source_agent;
    link.to = *d.destination;
    link.from_role = d.source_role;
    link.to_role = d.destination_role;
  }
  link.kind = d.link_type == RouteKindChoice::Collaborate ? store::LinkKind::Collaborate
                                                           : store::LinkKind::Handoff;
  link.label = std::string(text::trim_white_space(d.label));
  // The old link is removed before the new one is added, so saving an unchanged route leaves no
  // duplicate. Rules copy link here, which is why it is moved into the graph only afterwards.
  if (d.editing) {
    std::erase(graph.links, *d.editing);
    for (store::LinkRule& rule : graph.rules)
      if (rule.link == *d.editing) rule.link = link;  // the rule follows the edited route
  }
  graph.links.push_back(std::move(link));
  return store::validate_collaboration_graph(graph, {&agents, state.source_agent});
}

std::optional<actions::Action> show_route_editor_overlay(const CollaborationView& view,
                                                      std::optional<std::uint64_t> clicked,
                                                      const CanvasPlaces* places) {
  if (!clicked) clicked = take_destination_click();
  std::optional<RouteEditorState>& slot = route_editor_state();
  if (!slot) return std::nullopt;
  // A draft is tied to one workspace at one revision; a mismatch in either, or a view that is not
  // editable, discards it.
  if (slot->workspace_key != view.workspace_key || slot->revision != view.revision || !view.editable) {
    slot.reset();
    return std::nullopt;
  }
  RouteEditorState& state = *slot;
  // A new click first clears role, error and ready flag, so a role picked for one agent can't
  // carry over to another.
  if (clicked) {
    state.error.clear();
    state.draft.destination_role.reset();
    state.ready = false;
    const EditorAgent* agent = view.agent_at_desk(*clicked);
    if (agent && agent->id != state.source_agent) {
      state.draft.destination = agent->id;
      const store::SpecialtySet& roles = specialties_of(view, agent->id);
      if (roles.size() == 1) state.draft.destination_role = *roles.begin();
      // With no specialties the route is ready without a role, with one that role is already
      // filled in, and with two or more the role window has to ask.
      state.ready = roles.size() <= 1;
    } else {
      state.draft.destination.reset();  // the source's own desk, or no agent
    }
  }
  bool close = false;
  std::optional<actions::Action> result;
  if (state.draft.destination) {
    const EditorAgent* destination = view.agent(*state.draft.destination);
    if (!destination) {
      close = true;  // the destination left the workspace
    } else {
      // The window may set ready during this call, so the next test is separate and a tile click
      // is applied in the same frame.
      if (!state.ready) close = show_destination_role_window(view, state, *destination, places).close;
      if (state.ready && !close) {
        store::Graph graph = view.graph_or_empty();
        if (auto applied = apply_route_draft(graph, state, view.agent_ids()); applied) {
          result = actions::Collaboration{view.revision, std::move(graph)};
          close = true;
        } else {
          state.error = applied.error();
          state.ready = false;  // the role window shows the reason
        }
      }
    }
  }
  // state refers into slot, so owner has to be read before slot is reset.
  if (result) clear_route_editor_state(state.owner);
  if (close) slot.reset();
  return result;
}

}  // namespace kestrane::campus
