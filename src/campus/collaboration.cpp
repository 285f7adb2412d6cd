#include "campus/collaboration.h"

#include <algorithm>
#include <utility>

#include "campus/figure.h"
#include "campus/memory.h"
#include "ui/fonts.h"
#include "ui/repaint.h"
#include "ui/theme.h"

namespace kestrane::campus {
namespace {

const ImGuiID kRouteEditorKey = ImHashStr("route-editor-state");
const ImGuiID kLinkDetailsKey = ImHashStr("link-details-state");
const ImGuiID kLinkDetailsRequestKey = ImHashStr("link-details-request");
const ImGuiID kDestinationClickKey = ImHashStr("route-destination-click");

ImGuiID draft_id(const std::string& owner) {
  return ImHashStr(owner.c_str(), owner.size(), ImHashStr("route-editor"));
}

// The pick bar shown while the canvas waits for a route's destination; true
// when "Cancel link" was pressed.
bool show_target_pick_bar(const RouteEditorState& state) {
  bool cancel = false;
  ImGui::PushID("route-pick-bar");
  if (state.draft.source_role) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(28, 28));
    paint_role_art(ImGui::GetWindowDrawList(), ImRect(at, at + ImVec2(28, 28)),
                   static_cast<int>(*state.draft.source_role), ui::palette::kWhite);
    ImGui::SameLine();
  }
  ImGui::AlignTextToFramePadding();
  constexpr const char* kHint = "Choose an agent on the canvas \xC2\xB7 hover to preview";
  ImGui::TextColored(ui::to_imvec4(ui::palette::kCyan), "%s", kHint);
  note_editor_text("pick-bar", kHint);
  ImGui::SameLine();
  if (ImGui::Button("Cancel link")) cancel = true;
  note_editor_control("cancel-link");
  ImGui::PopID();
  return cancel;
}

}  // namespace

const store::Graph& CollaborationView::graph_or_empty() const {
  static const store::Graph kEmpty;
  return graph ? *graph : kEmpty;
}

const EditorAgent* CollaborationView::agent(store::AgentId id) const {
  for (const EditorAgent& a : agents)
    if (a.id == id) return &a;
  return nullptr;
}

const EditorAgent* CollaborationView::agent_at_desk(std::uint64_t desk_key) const {
  for (const EditorAgent& a : agents)
    if (a.desk_key == desk_key) return &a;
  return nullptr;
}

std::string CollaborationView::agent_name(store::AgentId id) const {
  if (const EditorAgent* a = agent(id)) return a->name;
  return "Agent " + std::to_string(id);
}

std::set<store::AgentId> CollaborationView::agent_ids() const {
  std::set<store::AgentId> ids;
  for (const EditorAgent& a : agents) ids.insert(a.id);
  return ids;
}

store::Link CanvasLink::link() const { return store::Link{from, to, label, kind, from_role, to_role}; }

void build_collaboration_indexes(CollaborationIndexes& indexes, const CollaborationView& view,
                                 std::span<const store::GroupId> room_ids) {
  indexes = CollaborationIndexes{};
  const store::Graph& graph = view.graph_or_empty();
  std::map<store::AgentId, const EditorAgent*> by_id;
  for (const EditorAgent& a : view.agents) by_id.emplace(a.id, &a);
  // Rules by link, so that each link finds its rule without a scan of them all.
  std::map<store::LinkEndpointKey, std::vector<const store::LinkRule*>> rules;
  for (const store::LinkRule& r : graph.rules) rules[store::link_endpoint_key(r.link)].push_back(&r);
  for (const store::Link& link : graph.links) {
    auto from = by_id.find(link.from), to = by_id.find(link.to);
    if (from == by_id.end() || to == by_id.end()) continue;
    indexes.links.push_back(CanvasLink{link.label, link.from, link.to, link.kind, link.from_role,
                                       link.to_role, from->second->desk_key, to->second->desk_key,
                                       store::link_roles_held(graph, link)});
    std::optional<store::LinkRule> rule;
    if (auto it = rules.find(store::link_endpoint_key(link)); it != rules.end())
      for (const store::LinkRule* r : it->second)
        if (r->link == link) {
          rule = *r;
          break;
        }
    indexes.link_rules.push_back(std::move(rule));
  }
  for (const EditorAgent& a : view.agents) {
    indexes.editor_desks.insert(a.desk_key);
    if (auto p = graph.positions.find(a.id);
        p != graph.positions.end() && a.room < room_ids.size() && p->second.group == room_ids[a.room])
      indexes.desk_positions[a.desk_key] = DeskPosition{p->second.x, p->second.y};
    if (auto s = graph.specialties.find(a.id); s != graph.specialties.end() && !s->second.empty()) {
      indexes.role_labels[a.desk_key] = store::specialty_set_label(s->second);
      std::vector<std::uint8_t>& roles = indexes.desk_roles[a.desk_key];
      for (store::Specialty sp : s->second) roles.push_back(static_cast<std::uint8_t>(sp));
    }
  }
}

void open_route_editor(RouteEditorState state) {
  drop_destination_click();
  MemoryTable<RouteEditorState>::slot(kRouteEditorKey) = std::move(state);
  ui::request_animation_frame();
}

std::optional<RouteEditorState>& route_editor_state() {
  return MemoryTable<RouteEditorState>::slot(kRouteEditorKey);
}

bool route_editor_open_for(std::string_view workspace_key) {
  const auto& state = route_editor_state();
  return state && state->workspace_key == workspace_key;
}

std::optional<LinkDetailsState>& link_details_state() {
  return MemoryTable<LinkDetailsState>::slot(kLinkDetailsKey);
}

bool link_details_open_for(std::string_view workspace_key) {
  const auto& state = link_details_state();
  return state && state->workspace_key == workspace_key;
}

std::optional<store::Link> open_details_link(std::string_view workspace_key) {
  const auto& state = link_details_state();
  if (!state || state->workspace_key != workspace_key) return std::nullopt;
  return state->draft_rule.link;
}

void request_link_details(std::string workspace_key, store::Link link) {
  MemoryTable<LinkDetailsRequest>::slot(kLinkDetailsRequestKey) =
      LinkDetailsRequest{std::move(workspace_key), std::move(link)};
  ui::request_animation_frame();
}

std::optional<LinkDetailsRequest> take_link_details_request() {
  return MemoryTable<LinkDetailsRequest>::take(kLinkDetailsRequestKey);
}

void send_destination_click(std::uint64_t desk_key) {
  MemoryTable<std::uint64_t>::slot(kDestinationClickKey) = desk_key;
  ui::request_animation_frame();
}

std::optional<std::uint64_t> take_destination_click() {
  return MemoryTable<std::uint64_t>::take(kDestinationClickKey);
}

void drop_destination_click() { MemoryTable<std::uint64_t>::take(kDestinationClickKey); }

RouteDraft& route_draft(const std::string& owner) {
  std::optional<RouteDraft>& slot = MemoryTable<RouteDraft>::slot(draft_id(owner));
  if (!slot) slot.emplace();
  return *slot;
}

void clear_route_editor_state(const std::string& owner) { MemoryTable<RouteDraft>::take(draft_id(owner)); }

void sync_collaboration_editor_state(const CollaborationView& view, CollaborationIndexes& indexes) {
  indexes.workspace_key = view.workspace_key;
  std::optional<RouteEditorState>& state = route_editor_state();
  if (!state) return;
  const EditorAgent* source = view.agent(state->source_agent);
  if (state->workspace_key != view.workspace_key || state->revision != view.revision ||
      !view.editable || !source) {
    state.reset();  // left from another workspace, an older revision or without rights
    return;
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    state.reset();
    return;
  }
  if (show_target_pick_bar(*state)) {
    state.reset();
    return;
  }
  indexes.editor_desks.clear();
  indexes.route_source_desk = source->desk_key;
  for (const EditorAgent& a : view.agents)
    if (a.id != source->id) indexes.route_destination_desks.push_back(a.desk_key);
  std::sort(indexes.route_destination_desks.begin(), indexes.route_destination_desks.end());
  indexes.route_destination_desks.erase(
      std::unique(indexes.route_destination_desks.begin(), indexes.route_destination_desks.end()),
      indexes.route_destination_desks.end());
  indexes.route_undirected = state->draft.link_type == RouteKindChoice::Collaborate;
  indexes.route_reversed = state->draft.link_type == RouteKindChoice::Receive ? 1 : 0;
}

namespace {
std::map<std::string, ImRect>& editor_controls() {
  std::optional<std::map<std::string, ImRect>>& slot =
      MemoryTable<std::map<std::string, ImRect>>::slot(ImHashStr("editor-controls"));
  if (!slot) slot.emplace();
  return *slot;
}
}  // namespace

void note_editor_control(std::string name) {
  editor_controls()[std::move(name)] = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

std::map<std::string, ImRect> take_editor_controls() { return std::exchange(editor_controls(), {}); }

namespace {
std::map<std::string, std::string>& editor_texts() {
  std::optional<std::map<std::string, std::string>>& slot =
      MemoryTable<std::map<std::string, std::string>>::slot(ImHashStr("editor-texts"));
  if (!slot) slot.emplace();
  return *slot;
}
}  // namespace

void note_editor_text(std::string key, std::string text) { editor_texts()[std::move(key)] = std::move(text); }

std::map<std::string, std::string> take_editor_texts() { return std::exchange(editor_texts(), {}); }

}  // namespace kestrane::campus
