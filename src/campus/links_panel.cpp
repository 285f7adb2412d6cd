/*
 * Lists the selected agent's routes with immediate-mode widgets and applies what is pressed to a
 * draft graph. Each frame the panel walks the draft's links, draws a card for those that touch the
 * agent, and gets back which buttons were pressed; the changes are made by the panel, not while a
 * card is being drawn. Edit loads the link into the card's route draft and opens the builder
 * pop-up, while a removal waits until the walk is over. The builder works on that same route draft
 * and, once a target is to be picked, hands a copy of it to the route editor.
 */
#include "campus/links_panel.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "campus/role_tiles.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace kestrane::campus {
namespace {

constexpr ui::Color kTileText = ui::Color::hex(0xF4F4F5);

// An agent without an entry gets a shared empty set, so the returned reference is valid either
// way. Otherwise it points into the graph and lasts only as long as that entry.
const store::SpecialtySet& graph_specialties(const store::Graph& graph, store::AgentId agent) {
  static const store::SpecialtySet kNone;
  auto it = graph.specialties.find(agent);
  return it == graph.specialties.end() ? kNone : it->second;
}

// The text is centred on its full width, so with a clip rect an over-long text loses as much on
// the left as on the right. The clip is intersected with the one already in force.
void centred_text(ImDrawList* dl, float size, ImVec2 centre, ui::Color colour, const std::string& text,
                  const ImRect* clip = nullptr) {
  const ImVec2 ts = ui::text_size(ui::FontFamily::Proportional, size, text);
  if (clip) dl->PushClipRect(clip->Min, clip->Max, true);
  ui::draw_text(dl, ui::FontFamily::Proportional, size, centre - ts * 0.5f, ui::to_imgui(colour), text);
  if (clip) dl->PopClipRect();
}

// One end of a route card: its role's frame and picture, the agent, the role.
void show_endpoint_card(const CollaborationView& view, store::AgentId agent,
                        std::optional<store::Specialty> role, float width) {
  const ui::Response r = ui::allocate(ImVec2(width, 88), 0, ui::Sense::Hover);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ui::Color accent = role_accent(role);
  paint_specialty_tile(dl, r.rect, accent, false, r.hovered);
  const float cx = r.rect.GetCenter().x;
  // In the 88 high tile the picture takes 5 to 45, the name is centred at 55 and the caption at
  // 76, so the three keep clear of each other. Without a role only the picture is left out.
  if (role) paint_role_picture(dl, ImRect(ImVec2(cx - 20, r.rect.Min.y + 5), ImVec2(cx + 20, r.rect.Min.y + 45)), role);
  ImRect inner = r.rect;
  inner.Expand(-4);
  centred_text(dl, 12, ImVec2(cx, r.rect.Min.y + 55), kTileText, view.agent_name(agent), &inner);
  centred_text(dl, 10, ImVec2(cx, r.rect.Max.y - 12), accent, std::string(store::specialty_caption(role)));
}

// What was pressed on a card this frame. The card gets the graph as const and only reports, so the
// link it was drawn from stays valid until the caller acts.
struct CardRequest {
  bool rules = false, edit = false, remove = false;
};

// One route of the agent: its header with the buttons, the two ends, and the
// paused note when an end lost its role.
CardRequest show_route_card(const CollaborationView& view, const store::Graph& draft,
                            const store::Link& link) {
  CardRequest request;
  // The frame is drawn behind the content once its size is known.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Content goes to channel 1 and the frame later to channel 0, which the merge puts first. ImGui
  // does not nest splits on one draw list, so nothing drawn in between may split it again, and the
  // function must not return before the merge.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const ImVec2 frame_min = ImGui::GetCursorScreenPos();
  const float frame_right = frame_min.x + ImGui::GetContentRegionAvail().x;
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::Indent(8);
  ImGui::BeginGroup();
  ImGui::PushItemWidth(-8);
  const bool handoff = link.kind == store::LinkKind::Handoff;
  const std::string caption = store::describe_link(link);
  {
    ui::ScopedFont bold(ui::FontFamily::Bold, 13.0f);
    ImGui::TextUnformatted(handoff ? "Handoff" : "Collaboration");
  }
  ImGui::SameLine();
  ImGui::TextUnformatted(caption.c_str());
  ImGui::BeginDisabled(!view.editable);
  request.rules = ImGui::SmallButton("Rules");
  note_editor_control("route-rules-" + caption);
  ImGui::SameLine();
  request.edit = ImGui::SmallButton("Edit");
  note_editor_control("route-edit-" + caption);
  ImGui::SameLine();
  request.remove = ImGui::SmallButton("Remove");
  note_editor_control("route-remove-" + caption);
  ImGui::EndDisabled();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Both ends share what the right margin of 8, the 46 wide glyph and two gaps leave. With 400
  // available and a spacing of 8 that is (400 - 8 - 46 - 16) / 2 = 165 each.
  const float width = std::max((ImGui::GetContentRegionAvail().x - 8 - 46 - 2 * spacing) / 2, 30.0f);
  show_endpoint_card(view, link.from, link.from_role, width);
  ImGui::SameLine();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The rect given to the glyph is 66 wide, reaching 10 past the reserved 46 at each side, and as
  // high as the tiles beside it.
  ImGui::Dummy(ImVec2(46, 74));
  paint_link_kind_glyph(ImGui::GetWindowDrawList(), ImRect(at + ImVec2(-10, 0), at + ImVec2(56, 88)),
                        handoff ? 1 : 0, ui::palette::kCyan);
  ImGui::SameLine();
  show_endpoint_card(view, link.to, link.to_role, width);
  // Judged against the draft, so a role given up in the draft shows here before the change is
  // submitted.
  if (!store::link_roles_held(draft, link))
    ImGui::TextColored(ui::to_imvec4(ui::palette::kAmber), "%s", "Paused \xC2\xB7 an endpoint role is no longer assigned");
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  ImGui::Unindent(8);
  ImGui::Dummy(ImVec2(0, 4));
  // The padding just added is the last item, so its lower edge is the frame's. Another item placed
  // between the two would change what is measured.
  const ImVec2 frame_max(frame_right, ImGui::GetItemRectMax().y);
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(frame_min, frame_max, ui::to_imgui(ui::Color::hex(0x050505)), 4.0f);
  dl->AddRect(frame_min, frame_max, ui::to_imgui(ui::Color::rgb(52, 52, 56)), 4.0f);
  dl->ChannelsMerge();
  return request;
}

// The three direction tiles of the route builder.
void show_link_kind_tiles(RouteKindChoice& choice) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float width = std::max((ImGui::GetContentRegionAvail().x - 2 * spacing) / 3, 30.0f);
  constexpr const char* kNames[] = {"Collaborate", "Hand off", "Receive"};
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The loop index is the RouteKindChoice value as well as the glyph number, so the names must
  // stay in the order of the enum.
  for (int k = 0; k < 3; ++k) {
    if (k) ImGui::SameLine();
    const ui::Response r = ui::allocate(ImVec2(width, 74), ImGui::GetID(kNames[k]), ui::Sense::Click);
    note_editor_control("kind-" + std::to_string(k));
    const bool selected = static_cast<int>(choice) == k;
    paint_specialty_tile(dl, r.rect, ui::palette::kCyan, selected, r.hovered);
    paint_link_kind_glyph(dl, ImRect(r.rect.Min + ImVec2(6, 8), ImVec2(r.rect.Max.x - 6, r.rect.Min.y + 42)),
                          k, ui::palette::kCyan);
    centred_text(dl, 12, ImVec2(r.rect.GetCenter().x, r.rect.Max.y - 14), kTileText, kNames[k]);
    if (r.clicked) choice = static_cast<RouteKindChoice>(k);
  }
}

// The route builder; true when the pick on the canvas was started.
bool show_route_builder(const CollaborationView& view, RouteDraft& draft, bool can_pick,
                        const std::string& card_id) {
  // Not checked here: the panel returns before this point when no agent is selected.
  const store::AgentId agent = *view.selected_agent;
  show_editor_disabled_reason(view, "route-builder-disabled-reason");
  ImGui::BeginDisabled(!view.editable);
  ImGui::TextUnformatted("From this role");
  note_editor_text("route-builder", "From this role");
  specialty_tile_grid("source-role", draft.source_role, graph_specialties(view.graph_or_empty(), agent),
                      view.editable);
  show_link_kind_tiles(draft.link_type);
  // Static, but refilled from the draft on every call, so cards can share it. The extra byte is
  // for the terminator. The draft is written back only when the field reports an edit.
  static std::array<char, store::kMaxLinkLabelBytes + 1> label;
  const std::size_t n = std::min(draft.label.size(), store::kMaxLinkLabelBytes);
  std::memcpy(label.data(), draft.label.data(), n);
  label[n] = '\0';
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  if (ImGui::InputTextWithHint("##route-name", "Route name, e.g. Plan review", label.data(), label.size()))
    draft.label = label.data();
  note_editor_control("route-name");
  bool started = false;
  // Nested in the outer block, so the button needs both an editable view and `can_pick`.
  ImGui::BeginDisabled(!can_pick);
  if (ImGui::Button("Choose target on canvas", ImVec2(ImGui::GetContentRegionAvail().x, 38))) {
    RouteEditorState state;
    // The copy keeps `editing`, so it still names the link being edited, but drops the destination
    // that edit_draft may have filled in, because the target is picked afresh. The card's own
    // draft is left as it is.
    state.draft = draft;
    state.draft.destination.reset();
    state.draft.destination_role.reset();
    state.workspace_key = view.workspace_key;
    state.revision = view.revision;
    state.source_agent = agent;
    state.owner = card_id;
    open_route_editor(std::move(state));
    started = true;
  }
  note_editor_control("choose-target");
  ImGui::EndDisabled();
  ImGui::EndDisabled();
  return started;
}

}  // namespace

float agent_name_width(const CollaborationView& view, store::AgentId agent) {
  const EditorAgent* a = view.agent(agent);
  if (!a) return 136;
  return ui::text_size(ui::FontFamily::Proportional, 12.0f, a->name).x + 24;
}

float links_panel_width(float available, const CollaborationView& view,
                        std::span<const store::Link> links) {
  float width = 366;
  for (const store::Link& link : links) {
    if (!view.selected_agent || (link.from != *view.selected_agent && link.to != *view.selected_agent))
      continue;
    // Both end tiles get the same width, so the wider name counts twice. Two names of 150 need 2 *
    // 150 + 94 = 394; with 420 available the result is held to 380.
    const float w = std::max(agent_name_width(view, link.from), agent_name_width(view, link.to));
    width = std::max(width, 2 * w + 94);
    width = std::max(width, ui::text_size(ui::FontFamily::Proportional, 14.0f, link.label).x + 150);
  }
  return std::min(width, std::max(available - 40, 120.0f));
}

// A handoff from the agent to itself counts as outgoing. edit_draft uses the same test, so the
// direction and the roles it loads agree.
RouteKindChoice edit_direction(const store::Link& link, store::AgentId agent) {
  if (link.kind == store::LinkKind::Collaborate) return RouteKindChoice::Collaborate;
  return link.to == agent && link.from != agent ? RouteKindChoice::Receive : RouteKindChoice::HandOff;
}

// Roles are stored from the card's side: `source_role` is the agent's own role even when it
// receives. Seen from its target, a handoff gives Receive with `to_role` as the source role; a
// collaboration is swapped in the same way but stays Collaborate.
RouteDraft edit_draft(const store::Link& link, store::AgentId agent) {
  RouteDraft d;
  d.editing = link;
  d.label = link.label;
  d.link_type = edit_direction(link, agent);
  const bool seen_from_target = link.to == agent && link.from != agent;
  d.source_role = seen_from_target ? link.to_role : link.from_role;
  d.destination_role = seen_from_target ? link.from_role : link.to_role;
  return d;
}

void remove_draft_link(store::Graph& draft, std::size_t index, RouteDraft& route) {
  if (index >= draft.links.size()) return;
  // Copied before the erase, because the rules and the route draft are compared with it
  // afterwards.
  const store::Link removed = draft.links[index];
  draft.links.erase(draft.links.begin() + static_cast<std::ptrdiff_t>(index));
  std::erase_if(draft.rules, [&](const store::LinkRule& r) { return r.link == removed; });
  if (route.editing && *route.editing == removed) route = RouteDraft{};
}

void show_workflow_links_panel(const CollaborationView& view, store::Graph& draft,
                               const std::string& card_id, bool can_pick) {
  if (!view.selected_agent) return;
  const store::AgentId agent = *view.selected_agent;
  RouteDraft& route = route_draft(card_id);
  ImGui::PushID(card_id.c_str());
  ImGui::Dummy(ImVec2(0, 6));
  {
    ui::ScopedFont heading(ui::FontFamily::Bold, 18.0f);
    ImGui::TextColored(ui::to_imvec4(ui::palette::kCyan), "%s", "WORKFLOW LINKS");
  }
  note_editor_text("links-heading", "WORKFLOW LINKS");
  ImGui::TextDisabled("%s", "Choose a specialty. Build its route on the canvas.");
  show_editor_disabled_reason(view, "links-disabled-reason");
  ImGui::Dummy(ImVec2(0, 8));

  // Erasing inside the loop would shift the later links and leave `link` referring to another one,
  // so only the index is noted.
  std::optional<std::size_t> remove;
  for (std::size_t i = 0; i < draft.links.size(); ++i) {
    const store::Link& link = draft.links[i];
    if (link.from != agent && link.to != agent) continue;
    ImGui::PushID(static_cast<int>(i));
    const CardRequest request = show_route_card(view, draft, link);
    ImGui::PopID();
    if (request.rules) request_link_details(view.workspace_key, link, card_id);
    if (request.edit) {
      route = edit_draft(link, agent);
      // Opened after the PopID above, at the same level of the ID stack as BeginPopup below. Under
      // the pushed index the pop-up would have another id and would not appear.
      ImGui::OpenPopup("route-builder");
    }
    if (request.remove) remove = i;
  }
  if (remove) remove_draft_link(draft, *remove, route);

  ImGui::Dummy(ImVec2(0, 6));
  if (ImGui::Button(route.editing ? "Edit route" : "Add route")) ImGui::OpenPopup("route-builder");
  note_editor_control("add-route");
  // Applies to the next window begun, so it must stay directly ahead of BeginPopup. Height 0 lets
  // ImGui fit the pop-up to its content.
  ImGui::SetNextWindowSize(ImVec2(std::max(ImGui::GetContentRegionAvail().x, 340.0f), 0));
  if (ImGui::BeginPopup("route-builder")) {
    if (show_route_builder(view, route, can_pick, card_id)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  ImGui::TextWrapped("%s", "Handoffs keep the normal review and manager permissions.");
  ImGui::PopID();
}

}  // namespace kestrane::campus
