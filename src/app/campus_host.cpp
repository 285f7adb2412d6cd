#include "app/campus_host.h"
#include "app/demo_host.h"

#include "app/account_switch.h"
#include "app/conversations.h"
#include "inspector/hover_card.h"
#include "inspector/runtime_summary.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "app/agent_launch.h"
#include "app/app.h"
#include "app/host_commands.h"
#include "app/manager_host.h"
#include "app/manager_pages.h"
#include "app/overloaded.h"
#include "app/room_occupants.h"
#include "app/terminal_sessions.h"
#include "app/workspace_actions.h"
#include "app/workspace_windows.h"
#include "campus/link_details.h"
#include "campus/route_editor.h"
#include "imgui.h"
#include "json/text_writer.h"
#include "providers/providers.h"
#include "ui/cards.h"
#include "ui/editor_state.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::app {
namespace {

// The structured provider of a wheel option; none for Claude Code (a terminal provider)
// and for kinds the window does not know.
std::optional<store::ProviderKind> wheel_provider_kind(std::uint8_t kind) {
  switch (kind) {
    case 0:
      return store::ProviderKind::Codex;
    case 2:
      return store::ProviderKind::Kiro;
    case 3:
      return store::ProviderKind::Cursor;
    case 4:
      return store::ProviderKind::OpenCode;
    default:
      return std::nullopt;
  }
}

// What a campus frame derives from the window's state, kept from frame to frame so that
// refilling it in place reuses its storage: an unchanged frame allocates nothing. Every
// use rewrites what it reads, so nothing in it outlives a frame's inputs. UI thread only.
struct CampusFrameBuffers {
  LivePlaces live;
  std::vector<std::vector<AgentCard>> cards;
  std::vector<std::vector<campus::DeskCard>> desks;
  campus::CollaborationView view;
  campus::CollaborationIndexes indexes;
  std::vector<campus::WheelProvider> providers;
  // The inspector's collaboration section of one agent's card.
  std::vector<std::vector<AgentCard>> card_view_cards;
  campus::CollaborationView card_view;
};

CampusFrameBuffers& frame_buffers() {
  static CampusFrameBuffers buffers;
  return buffers;
}

std::uint8_t desk_kind(Role role) {
  switch (role) {
    case Role::GroupManager:
      return 1;
    case Role::WorkspaceManager:
      return 2;
    case Role::Worker:
      return 0;
  }
  return 0;
}

// The agent a desk key names, when it names a conversation or a saved agent with an
// identity.
std::optional<store::AgentId> desk_agent(const App& app, std::uint64_t key) {
  const Occupant o = occupant_from_number(key);
  std::optional<store::AgentId> id;
  switch (o.kind) {
    case OccupantKind::Conversation:
      if (o.index < app.conversations.size()) id = app.conversations[o.index]->agent_id();
      break;
    case OccupantKind::SavedAgent:
      if (o.index < app.settings.conversations.size()) id = app.settings.conversations[o.index].agent_id;
      break;
    case OccupantKind::Terminal:
      break;
  }
  if (id && *id == 0) id.reset();
  return id;
}

// The links as the trace writes them, one line each: the ends, the kind, whether
// the roles are held, and the route's points on screen.
std::string traced_links(const campus::CollaborationIndexes& indexes,
                         const campus::CampusFrameFacts& facts) {
  std::string text;
  for (const auto& route : facts.routes) {
    const campus::CanvasLink& l = indexes.links[route.link];
    char head[160];
    // A handoff has its arrowhead at the destination, a collaboration one at each end.
    std::snprintf(head, sizeof head, "link %llu %llu %s %s heads %d",
                  static_cast<unsigned long long>(l.from), static_cast<unsigned long long>(l.to),
                  std::string(store::link_kind_name(l.kind)).c_str(), l.roles_held ? "held" : "paused",
                  l.kind == store::LinkKind::Collaborate ? 2 : 1);
    text += head;
    for (const ImVec2& p : route.points) {
      char point[48];
      std::snprintf(point, sizeof point, " %.0f,%.0f", p.x, p.y);
      text += point;
    }
    text += '\n';
  }
  return text;
}

// What the trace needs of a campus frame: where each agent's desk is, the
// editors' controls, and the routes when they changed.
void trace_campus(App& app, std::size_t ws, const campus::CollaborationIndexes& indexes,
                  const campus::CollaborationView& view) {
  if (!agent_trace_enabled(app)) {
    campus::take_editor_controls();
    campus::take_editor_texts();
    return;
  }
  trace_editor_controls(app);
  auto texts = campus::take_editor_texts();
  // The rooms the campus drew, in order.
  if (ws < app.settings.workspaces.size()) {
    std::string rooms = "[";
    for (const std::string& name : app.settings.workspaces[ws].groups) {
      if (rooms.size() > 1) rooms += ',';
      json::append_escaped(rooms, name);
    }
    texts["campus-rooms"] = rooms + "]";
  }
  // The agents at their desks, each with its room.
  std::string agents = "[";
  for (const campus::EditorAgent& a : view.agents) {
    if (agents.size() > 1) agents += ',';
    json::append_escaped(agents, a.name + " @ " + a.room_name);
  }
  texts["campus-agents"] = agents + "]";
  trace_text_changes(app, app.traced_editor_texts, texts);
  const auto facts = campus::last_campus_frame(static_cast<int>(ws));
  if (!facts) return;
  const auto note_rect = [&](const std::string& name, const ImRect& r) { note_control_rect(app, name, r); };
  note_rect("campus-director", facts->director);
  for (std::size_t i = 0; i < facts->manager_slots.size(); ++i) {
    const ImRect& slot = facts->manager_slots[i];
    note_rect("campus-manager-slot-" + std::to_string(i), slot);
    // The slot's top edge as drawn, which no text may run through.
    const float stroke = std::max(1.1f * facts->scale, 1.0f);
    if (slot.GetWidth() > 0)
      note_rect("campus-manager-slot-edge-" + std::to_string(i),
                ImRect(ImVec2(slot.Min.x, slot.Min.y - stroke * 0.5f), ImVec2(slot.Max.x, slot.Min.y + stroke * 0.5f)));
  }
  // Each room's frame as drawn, its outline straddling the edge.
  for (std::size_t i = 0; i < facts->rooms.size(); ++i) {
    const ImRect& world = facts->rooms[i];
    ImRect frame(facts->origin + world.Min * facts->scale, facts->origin + world.Max * facts->scale);
    frame.Expand(std::max(1.1f * facts->scale, 1.0f) * 0.5f);
    note_rect("campus-room-frame-" + std::to_string(i), frame);
  }
  for (std::size_t i = 0; i < facts->room_texts.size(); ++i) {
    const auto& texts = facts->room_texts[i];
    if (!texts) continue;
    note_rect("campus-room-plate-" + std::to_string(i), texts->plate);
    note_rect("campus-room-name-" + std::to_string(i), texts->title);
    if (texts->label) note_rect("campus-manager-label-" + std::to_string(i), *texts->label);
    if (texts->assign) note_rect("campus-manager-assign-" + std::to_string(i), *texts->assign);
  }
  for (const auto& [key, texts] : facts->desk_texts) {
    if (auto it = facts->desk_screen_rects.find(key); it != facts->desk_screen_rects.end())
      note_rect("campus-desk-" + std::to_string(key), it->second);
    note_rect("campus-desk-status-" + std::to_string(key), texts.panel);
    note_rect("campus-desk-activity-" + std::to_string(key), texts.activity);
  }
  for (const campus::EditorAgent& a : view.agents)
    if (auto it = facts->desk_screen_rects.find(a.desk_key); it != facts->desk_screen_rects.end())
      note_rect("desk-" + std::to_string(a.id), it->second);
  std::string links = traced_links(indexes, *facts);
  if (links != app.traced_links) {
    app.traced_links = links;
    if (app.context.err_line) {
      app.context.err_line("agent-trace links " + std::to_string(facts->routes.size()));
      std::size_t start = 0;
      while (start < links.size()) {
        const std::size_t end = links.find('\n', start);
        app.context.err_line("agent-trace " + links.substr(start, end - start));
        start = end + 1;
      }
    }
  }
}

std::optional<std::uint64_t> selected_desk(const App& app) {
  if (app.selected_terminal) return *app.selected_terminal;
  if (app.selected_agent) return *app.selected_agent + kFirstConversationOccupant;
  return std::nullopt;
}

void report(App& app, const std::expected<void, std::string>& done) {
  if (!done) app.report_refusal(done.error());
}

void open_desk(App& app, std::uint64_t key) {
  const Occupant o = occupant_from_number(key);
  if (o.kind != OccupantKind::SavedAgent) {
    if (!select_room_occupant(app, key)) app.status = std::string(campus_text::kAgentGone);
    return;
  }
  if (o.index >= app.settings.conversations.size()) {
    app.status = std::string(campus_text::kAgentGone);
    return;
  }
  // A copy: the launch may change the saved list it came from.
  const store::ConversationProfile profile = app.settings.conversations[o.index];
  app.terminal_keyboard_captured = false;
  launch_saved_agent(app, profile);
}

// The desk counts and the terminal launchers of the rooms, above the canvas.
void show_room_launch_row(App& app, const store::Workspace& w) {
  LivePlaces& live = frame_buffers().live;
  app_live_places_into(app, live);
  const ManagerFacts manager = app_manager_facts(app);
  ui::ScopedFont small(ui::FontFamily::Proportional, 11.0f);
  // A room's count and its launcher stay together; a room that does not fit beside the one
  // before it goes to the next line, rather than under the page's edge.
  constexpr const char* kLaunch = "Launch terminal";
  const ImGuiStyle& style = ImGui::GetStyle();
  const float launch_width = ui::button_width(kLaunch);
  ui::WrapLayout row(18.0f);
  for (std::size_t r = 0; r < w.groups.size(); ++r) {
    ImGui::PushID(static_cast<int>(r));
    const std::size_t desks = r < w.seats.size() ? w.seats[r] : 0;
    const std::size_t used = room_occupancy(live, manager, app.selected_workspace, r);
    char count[160];
    std::snprintf(count, sizeof count, "%s %zu/%zu desks", w.groups[r].c_str(), used, desks);
    row.next(ImGui::CalcTextSize(count).x + style.ItemSpacing.x + launch_width);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(used >= desks ? ui::palette::kWarning : ui::palette::kHint));
    ImGui::TextUnformatted(count);
    ImGui::PopStyleColor();
    if (agent_trace_enabled(app)) note_control(app, "room-desks-" + std::to_string(r));
    ImGui::SameLine();
    if (ImGui::SmallButton(kLaunch)) {
      app.selected_room = r;
      app.terminal_launch_dialog_open = true;
      app.terminal_keyboard_captured = false;
    }
    if (agent_trace_enabled(app)) note_control(app, "launch-terminal-" + std::to_string(r));
    ImGui::PopID();
  }
}

// A dropped desk saves the position of the agent the drag picked up, through the
// executor: a room that is not the agent's refuses with its text.
void place_dropped_desk(App& app, std::size_t ws, const campus::action::PlaceDesk& a) {
  if (ws >= app.settings.workspaces.size()) return;
  const store::Workspace& w = app.settings.workspaces[ws];
  // The executor's membership decides.
  if (!a.agent || !workspace_member_room(app.settings, &manager_runtime(app).snapshot, w.id, *a.agent)) {
    app.status = std::string(campus_text::kAgentGone);
    return;
  }
  if (a.room >= w.group_ids.size()) {
    app.status = std::string(action_text::kRoomGone);
    return;
  }
  const actions::Action placement = actions::AgentPlacement{
      *a.agent, w.group_ids[a.room], a.position.x, a.position.y, cached_workspace_fingerprint(w)};
  run_collaboration_command(app, ws, placement);
}

// A desk's "Switch account" opens the switch window for the conversation at that desk,
// with no account chosen yet; a desk that no longer holds a conversation is ignored.
void offer_account_switch(App& app, std::uint64_t desk_key) {
  if (desk_key < kFirstConversationOccupant) return;
  const Occupant occupant = occupant_from_number(desk_key);
  if (occupant.kind != OccupantKind::Conversation || occupant.index >= app.conversations.size()) return;
  app.terminal_keyboard_captured = false;
  open_account_switch_dialog(app, occupant.index, std::nullopt);
}

void open_launcher(App& app, std::size_t room) {
  if (app.selected_workspace < app.settings.workspaces.size() &&
      room >= app.settings.workspaces[app.selected_workspace].groups.size()) {
    app.status = std::string(action_text::kRoomGone);
    return;
  }
  app.selected_room = room;
  app.terminal_launch_dialog_open = true;
  app.terminal_keyboard_captured = false;
}

}  // namespace

std::vector<campus::WheelProvider> wheel_providers(const App& app) {
  std::vector<campus::WheelProvider> out;
  wheel_providers_into(app, out);
  return out;
}

void wheel_providers_into(const App& app, std::vector<campus::WheelProvider>& out) {
  out.clear();
  for (const providers::ProviderCli cli : providers::kProviderClis) {
    bool installed = false;
    for (const auto& [located, command] : app.provider_installations)
      if (located == cli && command) installed = true;
    out.push_back({static_cast<std::uint8_t>(cli), installed});
  }
}

campus::DeskCard desk_card(const AgentCard& card) {
  campus::DeskCard d;
  fill_desk_card(d, card);
  return d;
}

void fill_desk_card(campus::DeskCard& d, const AgentCard& card) {
  d.display_name = card.name;
  if (card.status.empty())
    d.status_text.reset();
  else if (d.status_text)
    *d.status_text = card.status;
  else
    d.status_text = card.status;
  d.activity_text = card.bubble;
  d.agent.reset();
  d.desk_key = card.id;
  d.colour = ui::Color::rgb(card.color[0], card.color[1], card.color[2]);
  d.kind = desk_kind(card.role);
  d.status_code = static_cast<std::uint8_t>(card.state);
  // A conversation at its provider's limit offers "Switch account" on its desk.
  d.needs_account_switch = card.quota_hit && occupant_from_number(card.id).kind == OccupantKind::Conversation;
}

inspector::CampusAgentEntry campus_agent_entry(const App& app, const AgentCard& card, std::string_view room) {
  static_assert(kStatusCount == 10 && static_cast<int>(Status::Terminal) == 9);
  inspector::CampusAgentEntry e;
  e.role = card.role;
  e.state = card.state;
  e.color = card.color;
  e.quota_hit = card.quota_hit;
  e.id = card.id;
  e.name = card.name;
  e.status = card.status;
  e.bubble = card.bubble;
  e.model_provider = card.model_provider;
  inspector::AgentSummary& s = e.summary;
  s.model = card.model;
  s.provider = card.provider;
  s.room = std::string(room);
  s.tasks = card.task_lines;
  s.additional_tasks = card.additional_tasks;
  const Occupant o = occupant_from_number(card.id);
  if (o.kind == OccupantKind::Terminal) {
    if (o.index < app.terminals.size()) e.terminal = app.terminals[o.index]->id();
    return e;
  }
  e.agent = desk_agent(app, card.id);
  if (o.kind != OccupantKind::Conversation || o.index >= app.conversations.size()) return e;
  const auto* agent = as_structured(app.conversations[o.index].get());
  if (!agent) return e;
  inspector::fill_runtime_summary(agent->conversation(), s);
  return e;
}

std::optional<store::AgentId> card_agent(const App& app, const AgentCard& card) {
  return desk_agent(app, card.id);
}

campus::CollaborationView collaboration_view(const App& app, std::size_t workspace,
                                             std::span<const std::vector<AgentCard>> rooms) {
  campus::CollaborationView view;
  collaboration_view_into(app, workspace, rooms, view);
  return view;
}

void collaboration_view_into(const App& app, std::size_t workspace, std::span<const std::vector<AgentCard>> rooms,
                             campus::CollaborationView& view) {
  view.graph = nullptr;
  view.selected_agent.reset();
  view.editable = false;
  view.disabled_reason = {};
  if (workspace >= app.settings.workspaces.size()) {
    view.workspace_key.clear();
    view.revision.clear();
    view.agents.clear();
    return;
  }
  const store::Workspace& w = app.settings.workspaces[workspace];
  view.workspace_key = ui::local_workspace_key(w.id);
  view.graph = &w.collaboration;
  view.revision = cached_workspace_fingerprint(w);
  view.editable = app.saving_enabled;
  view.disabled_reason = app.saving_enabled ? std::string_view{} : kCollaborationSavingOff;
  // Each agent once, at its first desk; the entries are overwritten in place.
  std::size_t used = 0;
  for (std::size_t r = 0; r < rooms.size(); ++r)
    for (const AgentCard& card : rooms[r]) {
      const auto agent = desk_agent(app, card.id);
      if (!agent) continue;
      const auto end = view.agents.begin() + static_cast<std::ptrdiff_t>(used);
      if (std::any_of(view.agents.begin(), end, [&](const campus::EditorAgent& a) { return a.id == *agent; }))
        continue;
      if (used == view.agents.size()) view.agents.emplace_back();
      campus::EditorAgent& a = view.agents[used++];
      a.name = card.name;
      a.id = *agent;
      a.desk_key = card.id;
      a.room = r;
      if (r < w.groups.size())
        a.room_name = w.groups[r];
      else
        a.room_name.clear();
    }
  view.agents.resize(used);
  if (app.selected_agent && *app.selected_agent < app.conversations.size())
    if (const store::AgentId id = app.conversations[*app.selected_agent]->agent_id(); id != 0)
      view.selected_agent = id;
}

const campus::CollaborationView& agent_card_view(const App& app, std::size_t workspace, store::AgentId agent) {
  CampusFrameBuffers& buffers = frame_buffers();
  campus::CollaborationView& view = buffers.card_view;
  if (workspace >= app.settings.workspaces.size()) {
    collaboration_view_into(app, workspace, {}, view);
    return view;
  }
  collect_room_cards_into(app, workspace, 0, app.settings.workspaces[workspace].groups.size(),
                          buffers.card_view_cards);
  collaboration_view_into(app, workspace, buffers.card_view_cards, view);
  view.selected_agent = agent;
  return view;
}

void trace_editor_controls(App& app) {
  // Their states were noted where the editors drew them.
  for (const auto& [name, r] : campus::take_editor_controls()) note_control_rect(app, name, r);
}

void run_collaboration_command(App& app, std::size_t workspace, const actions::Action& action) {
  if (workspace >= app.settings.workspaces.size()) return;
  const DispatchResult result = execute_host_command(app, app.settings.workspaces[workspace].id, action);
  if (!result.applied()) app.status = result.text;
}

namespace {

// A window of the application lies over the campus, or opens over it in this frame.
bool window_over_campus(const App& app) {
  return app.create_workspace_dialog_open || app.workspace_settings_open || app.pending_workspace_action ||
         app.forms.room_deletion_request || app.forms.folder_chooser || app.terminal_launch_dialog_open ||
         app.exit_dialog_open || app.account_switch_dialog_agent ||
         (app.update_state.available && app.update_state.dialog_open) ||
         (app.dictation_ui && app.dictation_ui->settings_open);
}

}  // namespace

void show_campus_area(App& app) {
  if (app.selected_workspace >= app.settings.workspaces.size()) return;
  const std::size_t ws = app.selected_workspace;
  const store::Workspace& w = app.settings.workspaces[ws];
  CampusFrameBuffers& buffers = frame_buffers();
  const std::vector<std::vector<AgentCard>>& cards = buffers.cards;
  collect_room_cards_into(app, ws, 0, w.groups.size(), buffers.cards);
  show_room_launch_row(app, w);

  std::vector<std::vector<campus::DeskCard>>& desks = buffers.desks;
  desks.resize(cards.size());
  for (std::size_t r = 0; r < cards.size(); ++r) {
    desks[r].resize(cards[r].size());
    for (std::size_t k = 0; k < cards[r].size(); ++k) {
      fill_desk_card(desks[r][k], cards[r][k]);
      desks[r][k].agent = desk_agent(app, cards[r][k].id);
    }
  }
  // The collaboration editors, in their order: indexes, the route editor's state and
  // pick bar, the link details along the bottom, then the route editor.
  const campus::CollaborationView& view = buffers.view;
  collaboration_view_into(app, ws, cards, buffers.view);
  campus::CollaborationIndexes& indexes = buffers.indexes;
  campus::build_collaboration_indexes(indexes, view, w.group_ids);
  campus::sync_collaboration_editor_state(view, indexes);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const campus::LinkDetailsResult details =
      campus::show_link_details_window(view, ImRect(at, at + ImGui::GetContentRegionAvail()));
  std::optional<actions::Action> command = details.action;
  if (!command) {
    // While a route waits for its destination, its role window keeps clear of the desks
    // the last frame drew.
    std::optional<campus::CampusFrameFacts> drawn;
    if (campus::route_editor_state()) drawn = campus::last_campus_frame(static_cast<int>(ws));
    const campus::CanvasPlaces places{drawn ? drawn->canvas : ImRect(), drawn ? &drawn->desk_screen_rects : nullptr};
    command = campus::show_route_editor_overlay(view, std::nullopt, drawn ? &places : nullptr);
  }
  if (command) run_collaboration_command(app, ws, *command);
  const int index = static_cast<int>(ws);
  if (app.campus_view_requested) {
    campus::request_campus_view(index);
    app.campus_view_requested = false;
  }
  campus::CampusInput in;
  in.workspace_index = index;
  in.room_names = w.groups;
  in.seats = w.seats;
  in.room_frames = &w.room_frames;
  in.desk_cards = desks;
  in.indexes = &indexes;
  in.selection = selected_desk(app);
  in.reduced_motion = app.settings.campus_reduced_motion || demo_at_rest(app);
  const std::vector<campus::WheelProvider>& providers = buffers.providers;
  wheel_providers_into(app, buffers.providers);
  in.wheel_providers = providers;
  if (agent_trace_enabled(app)) {
    // What the add-agent wheel offers: "kind:1" for a provider found on this machine.
    std::string offered;
    for (const auto& p : providers)
      offered += (offered.empty() ? "" : " ") + std::to_string(p.kind) + ":" + (p.installed ? "1" : "0");
    campus::note_editor_text("wheel-providers", offered);
  }
  in.reserve_below = details.height;
  in.pointer_hints = !window_over_campus(app);
  // The hover card of a desk: its card's record in the agent-coloured frame, with the
  // specialties the workspace's graph gives the agent. The closure holds one pointer, so
  // that making it allocates nothing.
  struct HoverContext {
    App& app;
    const std::vector<std::vector<AgentCard>>& cards;
    const store::Workspace& w;
  } const hover{app, cards, w};
  in.hover_card = [h = &hover](const campus::DeskCard& desk) {
    App& app = h->app;
    const auto& cards = h->cards;
    const store::Workspace& w = h->w;
    for (std::size_t r = 0; r < cards.size(); ++r)
      for (const AgentCard& card : cards[r]) {
        if (card.id != desk.desk_key) continue;
        const inspector::CampusAgentEntry entry =
            campus_agent_entry(app, card, r < w.groups.size() ? std::string_view(w.groups[r]) : std::string_view());
        std::vector<store::Specialty> specialties;
        if (entry.agent)
          if (auto it = w.collaboration.specialties.find(*entry.agent); it != w.collaboration.specialties.end())
            specialties.assign(it->second.begin(), it->second.end());
        inspector::accent_frame(entry, [&] { inspector::show_agent_hover_card(entry, specialties); });
        // The trace shows the record the card was drawn from, under the desk's agent.
        if (agent_trace_enabled(app))
          campus::note_editor_text("hover-card-" + std::to_string(entry.agent.value_or(0)),
                                   inspector::write_campus_agent_entry(entry));
        return true;
      }
    return false;
  };
  // The canvas reads the workspace in place: the action is applied once it is
  // done.
  const std::optional<campus::CampusAction> action = campus::show_campus(in);
  trace_campus(app, ws, indexes, view);
  if (action) apply_campus_action(app, *action);
}

void apply_campus_action(App& app, const campus::CampusAction& action) {
  const std::size_t ws = app.selected_workspace;
  std::visit(Overloaded{
                 [&](const campus::action::OpenAgent& a) { open_desk(app, a.desk_key); },
                 [&](const campus::action::PlaceRoom& a) {
                   report(app, place_room(app.settings, app_storage(app), ws, a.room, a.frame));
                 },
                 [&](const campus::action::PlaceDesk& a) { place_dropped_desk(app, ws, a); },
                 [&](const campus::action::OpenLauncher& a) { open_launcher(app, a.room); },
                 [&](const campus::action::LaunchProvider& a) {
                   const auto kind = wheel_provider_kind(a.provider_kind);
                   if (!kind) {
                     // Claude Code runs in a terminal desk: the launcher starts it.
                     open_launcher(app, a.room);
                     return;
                   }
                   if (ws >= app.settings.workspaces.size() ||
                       a.room >= app.settings.workspaces[ws].groups.size()) {
                     app.status = std::string(action_text::kRoomGone);
                     return;
                   }
                   app.selected_room = a.room;
                   start_agent_from_launcher(app, *kind);
                 },
                 [&](const campus::action::RenameRoom& a) {
                   report(app, rename_room(app.settings, app_storage(app), ws, a.room, a.name));
                 },
                 [&](const campus::action::DeleteRoom& a) {
                   app.forms.room_deletion_request = RoomDeletionRequest{ws, a.room};
                 },
                 [&](const campus::action::ResetArrangement&) {
                   report(app, reset_room_arrangement(app.settings, app_storage(app), ws));
                   app.campus_view_requested = true;
                 },
                 [&](const campus::action::AssignWorkspaceManager&) { open_managers_page(app, std::nullopt); },
                 [&](const campus::action::AssignRoomManager& a) {
                   if (ws >= app.settings.workspaces.size() || a.room >= app.settings.workspaces[ws].group_ids.size()) {
                     app.status = std::string(action_text::kRoomGone);
                     return;
                   }
                   open_managers_page(app, app.settings.workspaces[ws].group_ids[a.room]);
                 },
                 [&](const campus::action::OfferAccountSwitch& a) { offer_account_switch(app, a.desk_key); },
             },
             action);
  // Whatever the campus was asked, and whether or not it was done, the keys go back to
  // the window: a terminal kept capturing would swallow what the user types next.
  app.terminal_keyboard_captured = false;
}

}  // namespace kestrane::app
