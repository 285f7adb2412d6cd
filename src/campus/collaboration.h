// The per-frame picture of a workspace's collaboration graph that every
// collaboration editor reads (the canvas's routes and route picking, the
// workflow links panel, the link details and the agent card), the indexes
// derived from it, and the editor states they share.
//
// The window builds a `CollaborationView` every frame and then runs, in this
// order: build_collaboration_indexes, sync_collaboration_editor_state, the link
// details window, the route editor overlay (only when the details produced no
// command) and the canvas. Editor states live with the toolkit context, at most
// one of each per window, and remember the workspace key and revision they were
// made for: a state left from another workspace, an older revision or without
// editing rights is dropped silently. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "campus/layout.h"
#include "ui/interact.h"
#include "store/graph.h"

namespace kestrane::campus {

// One agent of the workspace as the editors know it.
struct EditorAgent {
  std::string name;
  store::AgentId id = 0;
  std::uint64_t desk_key = 0;  // the number under which the canvas knows its desk
  std::size_t room = 0;
  std::string room_name;
};

struct CollaborationView {
  std::string workspace_key;       // "local:{id}" for a workspace of this machine
  const store::Graph* graph = nullptr;  // the workspace's graph, for this frame
  std::string revision;            // changes with every committed change of the workspace
  std::vector<EditorAgent> agents;
  std::optional<store::AgentId> selected_agent;  // whose card or panel is shown
  bool editable = false;           // the user may change the graph
  // While not editable, why: the editors draw disabled with this line above them
  // (empty: no line). Text that outlives the view.
  std::string_view disabled_reason;

  const store::Graph& graph_or_empty() const;
  const EditorAgent* agent(store::AgentId id) const;
  const EditorAgent* agent_at_desk(std::uint64_t desk_key) const;
  // The agent's name, or "Agent {id}" when it is not listed.
  std::string agent_name(store::AgentId id) const;
  // The agents of the view as a set, for the graph checks.
  std::set<store::AgentId> agent_ids() const;
};

// One graph link whose two agents are both known, as the canvas draws it.
struct CanvasLink {
  std::string label;
  store::AgentId from = 0;
  store::AgentId to = 0;
  store::LinkKind kind = store::LinkKind::Collaborate;
  std::optional<store::Specialty> from_role;
  std::optional<store::Specialty> to_role;
  std::uint64_t from_desk = 0;
  std::uint64_t to_desk = 0;
  bool roles_held = false;
  bool operator==(const CanvasLink&) const = default;
  store::Link link() const;
};

// What the canvas needs of the collaboration graph and of the open editors this
// frame.
struct CollaborationIndexes {
  std::vector<CanvasLink> links;
  std::optional<std::string> workspace_key;  // set by the synchronisation
  // The route editor, while it is open for this workspace.
  std::uint64_t route_source_desk = 0;
  std::vector<std::uint64_t> route_destination_desks;  // sorted, without repeats
  bool route_undirected = false;
  std::uint8_t route_reversed = 2;  // 0 or 1 while a route editor is open, 2 when none is
  std::vector<std::optional<store::LinkRule>> link_rules;  // per entry of `links`
  std::map<std::uint64_t, DeskPosition> desk_positions;    // saved in the desk's current room
  std::set<std::uint64_t> editor_desks;                    // desks that may be dragged
  std::map<std::uint64_t, std::string> role_labels;        // "Planner + Builder"
  std::map<std::uint64_t, std::vector<std::uint8_t>> desk_roles;  // specialty indices

  bool route_editor_open() const { return route_reversed != 2; }
};

// Rebuilds every index from the view (the route editor projection reset).
void build_collaboration_indexes(CollaborationIndexes& indexes, const CollaborationView& view,
                                 std::span<const store::GroupId> room_ids);

// ---- Editor states ---------------------------------------------------------------

// The direction of a route seen from the agent whose panel builds it.
enum class RouteKindChoice : std::uint8_t { Collaborate = 0, HandOff = 1, Receive = 2 };

// The route builder's draft, kept per agent card.
struct RouteDraft {
  std::optional<store::AgentId> destination;  // always empty in the builder
  std::string label;
  std::optional<store::Link> editing;  // the existing link being changed
  RouteKindChoice link_type = RouteKindChoice::Collaborate;
  std::optional<store::Specialty> source_role;
  std::optional<store::Specialty> destination_role;
  bool operator==(const RouteDraft&) const = default;
};

// The route being completed on the canvas (at most one per window).
struct RouteEditorState {
  RouteDraft draft;
  std::string workspace_key;
  std::string revision;
  store::AgentId source_agent = 0;
  std::string owner;  // the id of the card whose draft it came from
  std::string error;
  bool ready = false;  // a destination role is settled
};

// The open link details (at most one per window).
struct LinkDetailsState {
  std::string workspace_key;
  std::string revision;
  store::LinkRule draft_rule;
  store::LinkRule base_rule;
  std::string error;
  // The id of the agent card whose workflow links panel opened it; empty when the canvas
  // did. That panel stays open on a click in the details, as on one inside it.
  std::string opener;
};

// Opens the route editor, replacing any open one and dropping a destination
// click not yet taken.
void open_route_editor(RouteEditorState state);
std::optional<RouteEditorState>& route_editor_state();
bool route_editor_open_for(std::string_view workspace_key);

std::optional<LinkDetailsState>& link_details_state();
bool link_details_open_for(std::string_view workspace_key);
// The link whose details are open for this workspace.
std::optional<store::Link> open_details_link(std::string_view workspace_key);

// The canvas's one-shot messages: a link clicked (opens its details; `opener` names the
// card whose links panel asked, empty for the canvas) and a desk clicked while a route
// editor is open (its destination).
void request_link_details(std::string workspace_key, store::Link link, std::string opener = {});
struct LinkDetailsRequest {
  std::string workspace_key;
  store::Link link;
  std::string opener;
};
std::optional<LinkDetailsRequest> take_link_details_request();
void send_destination_click(std::uint64_t desk_key);
std::optional<std::uint64_t> take_destination_click();
void drop_destination_click();

// The route builder's draft of the card `owner`, created empty when absent.
RouteDraft& route_draft(const std::string& owner);
void clear_route_editor_state(const std::string& owner);

// Brings the route editor up to date with the view and fills the indexes'
// route projection: Escape closes it, a stale one is removed, an open one shows
// the pick bar ("Choose an agent on the canvas · hover to preview" and "Cancel
// link") in the current window.
void sync_collaboration_editor_state(const CollaborationView& view, CollaborationIndexes& indexes);

// The line above an editor drawn disabled that says why: the view's `disabled_reason` in
// amber, wrapped, while the view is not editable; nothing otherwise. `key` names it in the
// trace.
void show_editor_disabled_reason(const CollaborationView& view, const char* key);

// Where the editors drew the controls a person clicks this frame (the last
// item drawn, under a name), for the window's diagnostic trace; the window
// takes them once per frame.
void note_editor_control(std::string name);
// Whether the notes above and below are kept (on unless the window turns them off for the
// frames no trace reads): a caller that builds a note's name checks it first, so a frame
// without a trace builds none.
void set_editor_notes_enabled(bool enabled);
bool editor_notes_enabled();
std::map<std::string, ImRect> take_editor_controls();
// The same for the texts they showed this frame under a key ("link-hover",
// "pick-bar", "links-button", ...).
void note_editor_text(std::string key, std::string text);
std::map<std::string, std::string> take_editor_texts();

}  // namespace kestrane::campus
