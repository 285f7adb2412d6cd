/*
 * Draws a host's campus in the remote window and turns what the user does there into host actions
 * appended to the frame's pending list. A frame runs downward: account chooser, new-room row, a
 * pending deletion question, collaboration editors, then the canvas, whose single returned action
 * goes through the dispatcher. Room indexes from the canvas are positions shared by the
 * workspace's group lists and the document's rooms, so each is range-checked before it becomes a
 * group id. Choices that need another tab or a later frame are kept in the workspace's UI state
 * instead of being sent.
 */
#include "remote/window/campus_tab.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "campus/campus.h"
#include "campus/collaboration.h"
#include "campus/link_details.h"
#include "campus/route_editor.h"
#include "inspector/hover_card.h"
#include "ui/fonts.h"
#include "ui/repaint.h"
#include "ui/room_dialogs.h"
#include "ui/widgets.h"

namespace kestrane::remote {
namespace {

// The entry's id becomes the desk key, which the canvas hands back in its open, drop and hover
// requests; find_entry turns it into an entry again. A desk without an agent keeps `agent` empty,
// and an empty status leaves the card's status text at its default.
campus::DeskCard desk_of(const inspector::CampusAgentEntry& e) {
  campus::DeskCard d;
  d.display_name = e.name;
  if (!e.status.empty()) d.status_text = e.status;
  d.activity_text = e.bubble;
  d.desk_key = e.id;
  if (e.agent) d.agent = store::AgentId{*e.agent};
  d.colour = ui::Color::stored(e.color[0], e.color[1], e.color[2], e.color[3]);
  d.kind = static_cast<std::uint8_t>(e.role);
  d.status_code = static_cast<std::uint8_t>(e.state);
  return d;
}

// Searches room by room and returns null for an unknown id. The pointer reaches into `doc`, so it
// is good only while that document stays alive and unchanged.
const inspector::CampusAgentEntry* find_entry(const CampusDocument& doc, std::uint64_t id) {
  for (const auto& room : doc.rooms)
    for (const auto& entry : room)
      if (entry.id == id) return &entry;
  return nullptr;
}

// A room edit of the canvas as the host's room action, when administration allows it.
void append_room_action(WorkspaceUiState& state, std::vector<actions::Action>& pending, bool administration,
                        const std::string& revision, actions::RoomAction action) {
  // A refused edit is not dropped silently: the status line says why, and nothing is queued.
  if (!administration) {
    state.status_line = std::string(window_text::kRoomAdministrationUnavailable);
    return;
  }
  pending.push_back(actions::Room{revision, std::move(action)});
}

// "Host provider account": the account new agents start with.
void show_account_chooser(const RemoteWindowIo& io, WorkspaceUiState& state, const CampusDocument& doc) {
  // The closed text is built from the stored id alone, so it needs no lookup in the host's account
  // list: id 12 shows "Account 12" even if the list lacks it.
  const std::string closed = state.default_account ? "Account " + std::to_string(*state.default_account)
                                                   : std::string(campus_text::kDefaultProviderAccount);
  record(io, "account: " + closed);
  ImGui::SetNextItemWidth(260.0f);
  // The picker's contents, and the matching EndCombo, run only while it is open; the closed text
  // has been recorded before this return.
  if (!ui::begin_picker("##Host provider account", closed.c_str())) return;
  if (ImGui::Selectable(campus_text::kDefaultProviderAccount.data(), !state.default_account))
    state.default_account.reset();
  // Picking an account changes only viewer state. It reaches the host later, as part of a
  // StartAgent action, and an empty choice stands for the default entry.
  for (const HostAccount& account : doc.accounts) {
    ImGui::PushID(static_cast<int>(account.id & 0x7FFFFFFF));
    if (ImGui::Selectable(account.name.c_str(), state.default_account == account.id))
      state.default_account = account.id;
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

// A dropped desk: placed by the host only within the room it sits in.
void drop_agent(WorkspaceUiState& state, const store::Workspace& w, const CampusDocument& doc, bool administration,
                const campus::action::PlaceDesk& drop, std::vector<actions::Action>& pending) {
  // Both lists are indexed with the drop's room below, so both bounds are checked; they come from
  // different parts of the document and need not be equally long.
  if (!administration || drop.room >= w.group_ids.size() || drop.room >= doc.rooms.size()) return;
  const auto& room = doc.rooms[drop.room];
  // The desk must already be listed in the room it was dropped in and must belong to an agent. A
  // desk dragged from room 0 into room 1 is not found in room 1, so the drop ends here without an
  // action.
  const auto seat = std::find_if(room.begin(), room.end(), [&](const inspector::CampusAgentEntry& e) {
    return e.id == drop.desk_key && e.agent.has_value();
  });
  if (seat == room.end()) return;
  // Checked only after the drop has proved valid, so the message about rebuilding the host appears
  // just for a move that would otherwise have been sent.
  if (!doc.agent_placement) {
    state.status_line = std::string(campus_text::kRebuildHostToMove);
    return;
  }
  pending.push_back(actions::AgentPlacement{*seat->agent, w.group_ids[drop.room], drop.position.x, drop.position.y,
                                            doc.revision});
}

// The Managers tab, its assignment form scoped to the room (none: the whole workspace).
void open_managers(WorkspaceUiState& state, std::optional<store::GroupId> room) {
  // The form's agent goes back to 0 along with the new scope, so a pick made for another room does
  // not carry over.
  state.tabs.roles.assign_scope = room;
  state.tabs.roles.assign_agent = 0;
  choose_tab(state, RemoteTab::Managers);
}

// The old launch room is cleared first, so an index out of range opens the Terminals tab with no
// room chosen rather than with the one from an earlier launch.
void launch_in_room(WorkspaceUiState& state, const store::Workspace& w, std::size_t room) {
  state.launch_room.reset();
  if (room < w.group_ids.size()) state.launch_room = w.group_ids[room];
  choose_tab(state, RemoteTab::Terminals);
}

}  // namespace

// Refills a view for the collaboration editors from this frame's document. `graph` points into
// `w`, so the workspace must outlive the view.
void collaboration_view_into(std::string_view key, const store::Workspace& w, const CampusDocument& doc,
                             const WorkspaceUiState& state, bool administration, campus::CollaborationView& view) {
  view.workspace_key = "remote:" + std::string(key);
  view.graph = &w.collaboration;
  view.revision = doc.revision;
  view.editable = administration;
  // The editors draw disabled without administration: the line above them says why.
  view.disabled_reason = administration_unavailable(administration, doc.administration).value_or(std::string_view{});
  view.selected_agent.reset();
  if (state.history.selected_agent) view.selected_agent = store::AgentId{*state.history.selected_agent};
  view.agents.clear();
  for (std::size_t r = 0; r < doc.rooms.size(); ++r)
    for (const auto& entry : doc.rooms[r]) {
      if (!entry.agent) continue;
      const store::AgentId id{*entry.agent};
      // An agent listed at several desks appears once, under the first one met. If agent 7 sits in
      // rooms 0 and 2, the editors get it with room 0's desk and name.
      if (std::any_of(view.agents.begin(), view.agents.end(), [&](const campus::EditorAgent& a) { return a.id == id; }))
        continue;
      view.agents.push_back({entry.name, id, entry.id, r, r < w.groups.size() ? w.groups[r] : std::string()});
    }
}

// Dispatches the one action the canvas returned. Some branches append a host action, others only
// change the UI state; a room index that is out of range never yields a room edit. The revision
// sent is that of the document the canvas was drawn from.
void apply_campus_action(WorkspaceUiState& state, const CampusDocument& doc, bool administration,
                         const campus::CampusAction& action, std::vector<actions::Action>& pending) {
  if (!doc.workspace) return;
  const store::Workspace& w = *doc.workspace;
  const std::string& revision = doc.revision;
  if (const auto* a = std::get_if<campus::action::RenameRoom>(&action)) {
    if (a->room < w.group_ids.size())
      append_room_action(state, pending, administration, revision, actions::room::Rename{w.group_ids[a->room], a->name});
  } else if (const auto* a = std::get_if<campus::action::PlaceRoom>(&action)) {
    if (a->room < w.group_ids.size())
      append_room_action(state, pending, administration, revision, actions::room::Place{w.group_ids[a->room], a->frame});
  } else if (std::holds_alternative<campus::action::ResetArrangement>(action)) {
    append_room_action(state, pending, administration, revision, actions::room::Tidy{});
  } else if (const auto* a = std::get_if<campus::action::DeleteRoom>(&action)) {
    // Asked first: the question is drawn above the canvas from the next frame on.
    if (a->room < w.group_ids.size()) state.pending_room_deletion = PendingRoomDeletion{w.group_ids[a->room], revision};
  } else if (const auto* a = std::get_if<campus::action::OpenAgent>(&action)) {
    click_campus_entry(state, doc, administration, a->desk_key, pending);
  } else if (const auto* a = std::get_if<campus::action::PlaceDesk>(&action)) {
    drop_agent(state, w, doc, administration, *a, pending);
  } else if (const auto* a = std::get_if<campus::action::OpenLauncher>(&action)) {
    launch_in_room(state, w, a->room);
  } else if (std::holds_alternative<campus::action::AssignWorkspaceManager>(action)) {
    open_managers(state, std::nullopt);
  } else if (const auto* a = std::get_if<campus::action::AssignRoomManager>(&action)) {
    // An index that no longer names a room falls back to the whole-workspace scope instead of
    // cancelling the request.
    open_managers(state, a->room < w.group_ids.size() ? std::optional<store::GroupId>(w.group_ids[a->room]) : std::nullopt);
  } else if (const auto* a = std::get_if<campus::action::LaunchProvider>(&action)) {
    // Claude Code runs in a host terminal: the Terminals tab's launch form starts it.
    if (a->provider_kind == static_cast<std::uint8_t>(ProviderChoice::Claude)) {
      // This comes before the administration check because it only opens a form and sends nothing
      // to the host.
      launch_in_room(state, w, a->room);
      return;
    }
    if (!administration || a->room >= w.group_ids.size()) return;
    // Indexed by the wheel's provider number: 2 gives Kiro, for example. The empty slot and
    // numbers past the end start nothing, so the order here must stay in step with ProviderChoice.
    static constexpr std::optional<store::ProviderKind> kKinds[] = {
        store::ProviderKind::Codex, std::nullopt, store::ProviderKind::Kiro, store::ProviderKind::Cursor,
        store::ProviderKind::OpenCode};
    if (a->provider_kind >= std::size(kKinds) || !kKinds[a->provider_kind]) return;
    pending.push_back(actions::StartAgent{w.group_ids[a->room], *kKinds[a->provider_kind], state.default_account, revision});
  }
}

void click_campus_entry(WorkspaceUiState& state, const CampusDocument& doc, bool administration, std::uint64_t id,
                        std::vector<actions::Action>& pending) {
  // The selection moves even when the id has no entry in this document; the refresh and the tab
  // change below need one.
  state.selected_campus_item = id;
  const inspector::CampusAgentEntry* entry = find_entry(doc, id);
  if (!entry) return;
  state.refreshed_at.reset();  // refresh now
  // A click on a kept agent's entry sends a SavedAgent action with that agent's own revision, not
  // the document's, and stays on this tab. Without administration, or when no kept record matches,
  // the click falls through and opens the conversation like any other agent's.
  if (id >= kFirstKeptEntry && administration && entry->agent) {
    const auto kept = std::find_if(doc.kept_agents.begin(), doc.kept_agents.end(),
                                   [&](const KeptAgent& k) { return k.agent == *entry->agent; });
    if (kept != doc.kept_agents.end()) {
      pending.push_back(actions::SavedAgent{*entry->agent, kept->revision, false});
      return;
    }
  }
  if (entry->agent) {
    // Its conversation opens in the side panel, with "Provider state" open.
    state.history.selected_agent = *entry->agent;
    state.agent_sections.open_provider_state = true;
    choose_tab(state, RemoteTab::History);
  } else if (entry->terminal) {
    state.terminals.selected = *entry->terminal;
    choose_tab(state, RemoteTab::Terminals);
  }
}

// Draws the tab and returns the height left for the outcome lines below the canvas, at most
// `outcomes_height`. Actions join `pending` in drawing order: room creation, confirmed deletion,
// an editor's command, then the canvas action.
float show_campus_tab(const RemoteWindowIo& io, std::string_view key, WorkspaceUiState& state,
                      const CampusDocument& doc, bool administration, std::vector<actions::Action>& pending,
                      float outcomes_height) {
  {
    ui::ScopedFont font(ui::FontFamily::Bold, 16.0f);
    text_line(io, window_text::kTeam);
  }
  if (!doc.workspace) return outcomes_height;  // no canvas to keep room for
  const store::Workspace& w = *doc.workspace;

  show_account_chooser(io, state, doc);

  // The new-room row: one Room create, sent only with the host's administration.
  ImGui::PushID("remote-create-room");
  ImGui::SetNextItemWidth(220.0f);
  // With this flag the field returns true only on Enter, so typing alone creates nothing.
  const bool entered = ImGui::InputTextWithHint("##room-name", "Room name", &state.new_room_name,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
  note_control(io, "remote-room-name");
  ImGui::SameLine();
  // The name goes as typed: the host's room rules judge it, and its refusal is the
  // receipt's text.
  ImGui::BeginDisabled(!administration);
  const bool clicked = ImGui::Button(window_text::kCreateRoom.data());
  ImGui::EndDisabled();
  // Drawn disabled, it says why on hover.
  const auto unavailable = administration_unavailable(administration, doc.administration);
  if (unavailable) ui::whole_text_tooltip(*unavailable);
  note_control(io, "remote-create-room");
  ImGui::PopID();
  record(io, std::string(window_text::kCreateRoom) + (administration ? "" : " (disabled)"));
  // Enter in the field bypasses the disabled button, so administration is tested again here.
  if ((clicked || entered) && administration)
    pending.push_back(actions::Room{doc.revision, actions::room::Create{state.new_room_name}});

  // A room deletion asked for on the canvas: the host decides whether the room may go.
  if (state.pending_room_deletion) {
    ImGui::PushID("remote-room-deletion");
    const std::string_view unavailable =
        administration_unavailable(administration, doc.administration).value_or(std::string_view{});
    const ui::RoomDeletionChoice answer = ui::show_room_delete_confirmation(
        unavailable, [&](std::string_view name) { note_control(io, "remote-" + std::string(name)); });
    if (!unavailable.empty()) record(io, std::string(unavailable));
    ImGui::PopID();
    record(io, std::string(ui::room_text::kDeleteOnHost));
    // The deletion carries the revision stored when the question was raised, not the current one,
    // so the host judges it against the state the user was looking at. It is read before the reset
    // below, which runs for any answer and closes the question.
    if (answer == ui::RoomDeletionChoice::Delete)
      pending.push_back(actions::Room{state.pending_room_deletion->revision,
                                      actions::room::Delete{state.pending_room_deletion->group}});
    if (answer != ui::RoomDeletionChoice::None) state.pending_room_deletion.reset();
  }

  // These lines are only recorded, not drawn: a room "Lab" with two entries gives "Room: Lab | Ada
  // | Bo".
  for (std::size_t r = 0; r < w.groups.size(); ++r) {
    std::string line = "Room: " + w.groups[r];
    if (r < doc.rooms.size())
      for (const auto& card : doc.rooms[r]) line += " | " + card.name;
    record(io, std::move(line));
  }

  // The collaboration editors, in their order: indexes, the editors' state, the link
  // details along the bottom, then the route editor.
  campus::CollaborationView view;
  // The order matters: the indexes are built from the filled view, and the editor state is synced
  // only after the draggable desks have been cleared for a viewer without administration.
  collaboration_view_into(key, w, doc, state, administration, view);
  campus::CollaborationIndexes indexes;
  campus::build_collaboration_indexes(indexes, view, w.group_ids);
  // Without administration no desk may be dragged.
  if (!administration) indexes.editor_desks.clear();
  campus::sync_collaboration_editor_state(view, indexes);
  // Along the bottom the outcome lines, above them the link details, then the canvas.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  float outcomes = 0;
  if (outcomes_height > 0) {
    // The same salt identifies the canvas further down, so the height and camera asked for here
    // belong to the canvas about to be drawn.
    const int salt = remote_campus_salt(key);
    const auto kept = campus::clickable_canvas_height(salt, avail.x);
    // Until the canvas has drawn once its world is unknown: the next frame measures it.
    if (!kept && !campus::campus_camera(salt)) ui::request_animation_frame();
    // Whole rows: a line cut across the middle reads as neither.
    const float row = ImGui::GetTextLineHeightWithSpacing();
    // Example: 400 available, a canvas keeping 310, spacing 4 and rows of 20 leave 86. Since the
    // last row needs no spacing after it, (86 + 4) / 20 gives 4 rows, which take 4 * 20 - 4 = 76.
    // When the canvas leaves too little, one text line is still granted, and the result never
    // exceeds the height asked for.
    const float room = avail.y - kept.value_or(campus::kLeastCanvasHeight) - spacing;
    outcomes = std::min(outcomes_height,
                        std::max(std::floor((room + spacing) / row) * row - spacing, ImGui::GetTextLineHeight()));
  }
  const float below = outcomes > 0 ? outcomes + spacing : 0.0f;
  const campus::LinkDetailsResult details =
      campus::show_link_details_window(view, ImRect(at, at + ImVec2(avail.x, avail.y - below)));
  // The route editor is drawn only when the link details produced no action, so the two together
  // queue at most one command a frame.
  std::optional<actions::Action> command = details.action;
  if (!command) command = campus::show_route_editor_overlay(view);
  if (command) pending.push_back(std::move(*command));

  // One desk list per workspace room: a room the document has no entries for stays empty, and
  // surplus document rooms are ignored.
  std::vector<std::vector<campus::DeskCard>> desks(w.groups.size());
  for (std::size_t r = 0; r < desks.size() && r < doc.rooms.size(); ++r)
    for (const auto& card : doc.rooms[r]) desks[r].push_back(desk_of(card));
  // The wheel offers what the host can start; Claude Code opens the Terminals tab.
  std::vector<campus::WheelProvider> wheel;
  for (const ProviderOffer& offer : doc.offers)
    wheel.push_back({static_cast<std::uint8_t>(offer.choice), offer.startable && administration});

  campus::CampusInput in;
  in.workspace_index = remote_campus_salt(key);
  in.room_names = w.groups;
  in.seats = w.seats;
  in.room_frames = &w.room_frames;
  in.desk_cards = desks;
  in.indexes = &indexes;
  in.selection = state.selected_campus_item;
  in.reduced_motion = io.reduced_motion;
  in.wheel_providers = wheel;
  // Without administration no agent can be added: the button says why instead of opening
  // a wheel of disabled entries.
  if (unavailable) in.add_agent_unavailable = unavailable->data();
  // The canvas gives up the height of both strips beneath it: link details of 120 and outcome
  // lines of 76 with spacing 4 reserve 200.
  in.reserve_below = details.height + below;
  // Captures by reference, which holds because the canvas is drawn before this function returns. A
  // desk without an entry reports false and gets no card; an entry without an agent is shown with
  // no specialties.
  in.hover_card = [&](const campus::DeskCard& desk) {
    const inspector::CampusAgentEntry* entry = find_entry(doc, desk.desk_key);
    if (!entry) return false;
    std::vector<store::Specialty> specialties;
    if (entry->agent)
      if (auto it = w.collaboration.specialties.find(store::AgentId{*entry->agent});
          it != w.collaboration.specialties.end())
        specialties.assign(it->second.begin(), it->second.end());
    inspector::accent_frame(*entry, [&] { inspector::show_agent_hover_card(*entry, specialties); });
    return true;
  };
  // Applied after the drawing, so a changed selection shows on the canvas from the next frame.
  const auto action = campus::show_campus(in);
  if (action) apply_campus_action(state, doc, administration, *action, pending);
  return outcomes;
}

}  // namespace kestrane::remote
