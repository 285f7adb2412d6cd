/*
 * Turns a workspace's graph into indexes keyed by desk for the canvas, and keeps the editor state
 * that the panels and the canvas share between frames. Within a frame build_collaboration_indexes
 * must run first, since it clears the route fields; sync_collaboration_editor_state then sets the
 * workspace key and fills those fields while a route is being picked. Link details requests and
 * destination clicks pass through one-place slots: one side writes, the other takes and thereby
 * empties. The notes at the end gather the rectangles and texts of drawn controls until somebody
 * takes them.
 */
#include "campus/collaboration.h"

#include <algorithm>
#include <utility>

#include "campus/figure.h"
#include "campus/memory.h"
#include "ui/control_trace.h"
#include "ui/fonts.h"
#include "ui/repaint.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::campus {
namespace {

// These keys name one slot each for the whole application, not one per workspace. The route
// editor, the link details and the request carry a workspace key to tell whose they are; the
// destination click carries just a desk key.
const ImGuiID kRouteEditorKey = ImHashStr("route-editor-state");
const ImGuiID kLinkDetailsKey = ImHashStr("link-details-state");
const ImGuiID kLinkDetailsRequestKey = ImHashStr("link-details-request");
const ImGuiID kDestinationClickKey = ImHashStr("route-destination-click");

// Callers that pass the same owner string share one draft.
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
    // Painting through the draw list takes no room in the layout, so the Dummy reserves the 28 by
    // 28 square. The position is read before it because the Dummy moves the cursor.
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
  // A static object, so the reference stays valid after the call; a view without a graph reads as
  // one without links, rules or roles.
  static const store::Graph kEmpty;
  return graph ? *graph : kEmpty;
}

const EditorAgent* CollaborationView::agent(store::AgentId id) const {
  // The pointer leads into the view's own list and is good for as long as that list is unchanged.
  // Null means that the agent is not in the view.
  for (const EditorAgent& a : agents)
    if (a.id == id) return &a;
  return nullptr;
}

const EditorAgent* CollaborationView::agent_at_desk(std::uint64_t desk_key) const {
  // When two agents share a desk, the first one listed is returned.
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
  // Rebuilt every frame over the indexes of the frame before: their storage is reused, so
  // an unchanged graph allocates nothing.
  // The workspace key stays: the synchronisation that follows sets it.
  indexes.route_source_desk = 0;
  indexes.route_destination_desks.clear();
  indexes.route_undirected = false;
  // 2 means that no route is being picked; the synchronisation replaces it with 0 or 1 when one
  // is.
  indexes.route_reversed = 2;
  const store::Graph& graph = view.graph_or_empty();
  // Rules by link, sorted, so that each link finds its rule without a scan of them all.
  static std::vector<std::pair<store::LinkEndpointKey, const store::LinkRule*>> rules;
  rules.clear();
  for (const store::LinkRule& r : graph.rules) rules.emplace_back(store::link_endpoint_key(r.link), &r);
  // A stable sort keeps rules with equal keys in the graph's order, so the earliest matching rule
  // is the one found.
  std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t used = 0;
  for (const store::Link& link : graph.links) {
    const EditorAgent* from = view.agent(link.from);
    const EditorAgent* to = from ? view.agent(link.to) : nullptr;
    // A link with an end outside the view is left out, so positions here can differ from those in
    // the graph: if the second of three links is skipped, the graph's third link is links[1].
    if (!from || !to) continue;
    // Links and link_rules grow together here and are cut together after the loop, so
    // link_rules[i] belongs to links[i].
    if (used == indexes.links.size()) {
      indexes.links.emplace_back();
      indexes.link_rules.emplace_back();
    }
    // The entry may still hold a link of the last frame. It is assigned field by field to reuse
    // the label's storage, so a field left out here would keep its old value.
    CanvasLink& l = indexes.links[used];
    l.label = link.label;
    l.from = link.from;
    l.to = link.to;
    l.kind = link.kind;
    l.from_role = link.from_role;
    l.to_role = link.to_role;
    l.from_desk = from->desk_key;
    l.to_desk = to->desk_key;
    l.roles_held = store::link_roles_held(graph, link);
    std::optional<store::LinkRule>& rule = indexes.link_rules[used];
    ++used;
    const store::LinkRule* found = nullptr;
    const store::LinkEndpointKey key = store::link_endpoint_key(link);
    auto it = std::lower_bound(rules.begin(), rules.end(), key,
                               [](const auto& entry, const store::LinkEndpointKey& k) { return entry.first < k; });
    // Different links can share an endpoint key, so the whole link is compared within the run of
    // equal keys.
    for (; it != rules.end() && !(key < it->first); ++it)
      if (it->second->link == link) {
        found = it->second;
        break;
      }
    // A rule left from the last frame must be cleared when this link has none. Where one exists,
    // assigning into it reuses its storage.
    if (!found)
      rule.reset();
    else if (rule)
      *rule = *found;
    else
      rule = *found;
  }
  indexes.links.resize(used);
  indexes.link_rules.resize(used);
  static std::vector<std::uint64_t> written_desks, written_positions, written_labels, written_roles;
  FrameRewrite editor_desks(indexes.editor_desks, written_desks);
  FrameRewrite positions(indexes.desk_positions, written_positions);
  FrameRewrite labels(indexes.role_labels, written_labels);
  FrameRewrite desk_roles(indexes.desk_roles, written_roles);
  for (const EditorAgent& a : view.agents) {
    editor_desks.insert(a.desk_key);
    // A position counts only in the room it was saved for. An agent now in room 1 whose position
    // names room 0's group gets no entry, and a room index beyond the given ids gets none either.
    if (auto p = graph.positions.find(a.id);
        p != graph.positions.end() && a.room < room_ids.size() && p->second.group == room_ids[a.room])
      positions[a.desk_key] = DeskPosition{p->second.x, p->second.y};
    if (auto s = graph.specialties.find(a.id); s != graph.specialties.end() && !s->second.empty()) {
      // This must be asked before the label is written below, as that write would make the desk
      // look listed already.
      const bool again = labels.written(a.desk_key);  // a desk listed twice gathers both
      labels[a.desk_key] = store::specialty_set_label(s->second);
      std::vector<std::uint8_t>& roles = desk_roles[a.desk_key];
      // The first agent at a desk clears the roles of the last frame and later ones append: agents
      // holding roles 1 and 3 at one desk leave 1, 3.
      if (!again) roles.clear();
      for (store::Specialty sp : s->second) roles.push_back(static_cast<std::uint8_t>(sp));
    }
  }
}

void open_route_editor(RouteEditorState state) {
  // A click still waiting was meant for an earlier pick and would otherwise be taken as this
  // route's destination.
  drop_destination_click();
  // An editor that is already open, in this workspace or another, is replaced.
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

void request_link_details(std::string workspace_key, store::Link link, std::string opener) {
  // A request not yet taken is overwritten, so the latest one wins. The extra frame lets it be
  // served without waiting for input.
  MemoryTable<LinkDetailsRequest>::slot(kLinkDetailsRequestKey) =
      LinkDetailsRequest{std::move(workspace_key), std::move(link), std::move(opener)};
  ui::request_animation_frame();
}

std::optional<LinkDetailsRequest> take_link_details_request() {
  // Taking empties the slot, so one request opens the details once.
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

// The draft is created on first use and survives between frames until clear_route_editor_state
// empties its slot; a reference obtained before that must not be used afterwards.
RouteDraft& route_draft(const std::string& owner) {
  std::optional<RouteDraft>& slot = MemoryTable<RouteDraft>::slot(draft_id(owner));
  if (!slot) slot.emplace();
  return *slot;
}

void clear_route_editor_state(const std::string& owner) { MemoryTable<RouteDraft>::take(draft_id(owner)); }

void sync_collaboration_editor_state(const CollaborationView& view, CollaborationIndexes& indexes) {
  // Set before the early returns, so the indexes name their workspace even when no route is being
  // picked.
  indexes.workspace_key = view.workspace_key;
  std::optional<RouteEditorState>& state = route_editor_state();
  if (!state) return;
  const EditorAgent* source = view.agent(state->source_agent);
  // The editor is tied to the exact revision it was opened on, so any change to the workspace ends
  // the pick. Returning here leaves the route fields as the build set them: source desk 0, no
  // destinations and 2.
  if (state->workspace_key != view.workspace_key || state->revision != view.revision ||
      !view.editable || !source) {
    state.reset();  // left from another workspace, an older revision or without rights
    return;
  }
  // The false argument ignores key repeat, so holding Escape counts as one press.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    state.reset();
    return;
  }
  // The bar is drawn into the current ImGui window, so this function has to be called where the
  // bar should appear.
  if (show_target_pick_bar(*state)) {
    state.reset();
    return;
  }
  // During a pick the source desk and the destination list take the place of the editor desks.
  indexes.editor_desks.clear();
  indexes.route_source_desk = source->desk_key;
  for (const EditorAgent& a : view.agents)
    if (a.id != source->id) indexes.route_destination_desks.push_back(a.desk_key);
  // Agents sharing a desk would list it twice: desks 9, 4, 9 become 4, 9. Sorting comes first
  // because unique removes only neighbouring duplicates.
  std::sort(indexes.route_destination_desks.begin(), indexes.route_destination_desks.end());
  indexes.route_destination_desks.erase(
      std::unique(indexes.route_destination_desks.begin(), indexes.route_destination_desks.end()),
      indexes.route_destination_desks.end());
  // Collaborate gives an undirected route with reversed 0, Receive a directed one with reversed 1,
  // and any other choice a directed one with reversed 0.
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

// Read by every note: off while no trace takes them. UI thread only.
bool editor_notes = true;
}  // namespace

void show_editor_disabled_reason(const CollaborationView& view, const char* key) {
  // An editable view returns before the reason line is drawn, and the notes are made only if the
  // line reports true.
  if (view.editable || !ui::disabled_reason_line(view.disabled_reason)) return;
  if (editor_notes_enabled()) {
    note_editor_control(key);
    note_editor_text(key, std::string(view.disabled_reason));
  }
}

void set_editor_notes_enabled(bool enabled) { editor_notes = enabled; }
bool editor_notes_enabled() { return editor_notes; }

void note_editor_control(std::string name) {
  if (!editor_notes) return;
  // The rectangle is that of ImGui's last item, so the call belongs directly after the control it
  // names.
  const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // This comes before the map entry because the name is moved away there.
  ui::note_control_state(name, rect);
  editor_controls()[std::move(name)] = rect;
}

// An empty map is left behind, so the next result holds just the controls noted since this call. A
// name noted twice keeps its latest rectangle.
std::map<std::string, ImRect> take_editor_controls() { return std::exchange(editor_controls(), {}); }

namespace {
std::map<std::string, std::string>& editor_texts() {
  std::optional<std::map<std::string, std::string>>& slot =
      MemoryTable<std::map<std::string, std::string>>::slot(ImHashStr("editor-texts"));
  if (!slot) slot.emplace();
  return *slot;
}
}  // namespace

void note_editor_text(std::string key, std::string text) {
  if (!editor_notes) return;
  // A key noted again before the texts are taken keeps its latest text.
  editor_texts()[std::move(key)] = std::move(text);
}

std::map<std::string, std::string> take_editor_texts() { return std::exchange(editor_texts(), {}); }

}  // namespace kestrane::campus
