#include "app/campus_host.h"

#include <algorithm>
#include <string>

#include "app/agent_launch.h"
#include "app/app.h"
#include "app/room_occupants.h"
#include "app/terminal_sessions.h"
#include "app/workspace_actions.h"
#include "app/workspace_windows.h"
#include "imgui.h"
#include "providers/providers.h"
#include "ui/fonts.h"
#include "ui/theme.h"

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

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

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

// The agent a desk key names, when it names a conversation or a saved agent.
std::optional<store::AgentId> desk_agent(const App& app, std::uint64_t key) {
  const Occupant o = occupant_from_number(key);
  switch (o.kind) {
    case OccupantKind::Conversation:
      if (o.index < app.conversations.size()) return app.conversations[o.index]->agent_id();
      return std::nullopt;
    case OccupantKind::SavedAgent:
      if (o.index < app.settings.conversations.size())
        return app.settings.conversations[o.index].agent_id;
      return std::nullopt;
    case OccupantKind::Terminal:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> selected_desk(const App& app) {
  if (app.selected_terminal) return *app.selected_terminal;
  if (app.selected_agent) return *app.selected_agent + kFirstConversationOccupant;
  return std::nullopt;
}

void report(App& app, const std::expected<void, std::string>& done) {
  if (!done) app.status = done.error();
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
  const LivePlaces live = app_live_places(app);
  const ManagerFacts manager = app_manager_facts(app);
  ui::ScopedFont small(ui::FontFamily::Proportional, 11.0f);
  for (std::size_t r = 0; r < w.groups.size(); ++r) {
    ImGui::PushID(static_cast<int>(r));
    if (r > 0) ImGui::SameLine(0, 18);
    const std::size_t desks = r < w.seats.size() ? w.seats[r] : 0;
    const std::size_t used = room_occupancy(live, manager, app.selected_workspace, r);
    ImGui::TextColored(ui::to_imvec4(used >= desks ? ui::palette::kWarning : ui::palette::kHint),
                       "%s %zu/%zu desks", w.groups[r].c_str(), used, desks);
    ImGui::SameLine();
    if (ImGui::SmallButton("Launch terminal")) {
      app.selected_room = r;
      app.terminal_launch_dialog_open = true;
      app.terminal_keyboard_captured = false;
    }
    note_control(app, "launch-terminal-" + std::to_string(r));
    ImGui::PopID();
  }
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
  for (const providers::ProviderCli cli : providers::kProviderClis) {
    bool installed = false;
    for (const auto& [located, command] : app.provider_installations)
      if (located == cli && command) installed = true;
    out.push_back({static_cast<std::uint8_t>(cli), installed});
  }
  return out;
}

campus::DeskCard desk_card(const AgentCard& card) {
  campus::DeskCard d;
  d.display_name = card.name;
  if (!card.status.empty()) d.status_text = card.status;
  d.activity_text = card.bubble;
  d.desk_key = card.id;
  d.colour = ui::Color::rgb(card.color[0], card.color[1], card.color[2]);
  d.kind = desk_kind(card.role);
  d.status_code = static_cast<std::uint8_t>(card.state);
  return d;
}

campus::CollaborationIndexes campus_indexes(const App& app, std::size_t workspace,
                                            std::span<const std::vector<AgentCard>> rooms) {
  campus::CollaborationIndexes indexes;
  if (workspace >= app.settings.workspaces.size()) return indexes;
  const store::Workspace& w = app.settings.workspaces[workspace];
  for (std::size_t r = 0; r < rooms.size(); ++r) {
    for (const AgentCard& card : rooms[r]) {
      const auto agent = desk_agent(app, card.id);
      if (!agent) continue;
      indexes.editor_desks.insert(card.id);
      if (auto p = w.collaboration.positions.find(*agent); p != w.collaboration.positions.end() &&
                                                           r < w.group_ids.size() &&
                                                           p->second.group == w.group_ids[r])
        indexes.desk_positions[card.id] = campus::DeskPosition{p->second.x, p->second.y};
      if (auto s = w.collaboration.specialties.find(*agent);
          s != w.collaboration.specialties.end()) {
        std::vector<std::uint8_t>& roles = indexes.desk_roles[card.id];
        for (store::Specialty sp : s->second) roles.push_back(static_cast<std::uint8_t>(sp));
      }
    }
  }
  return indexes;
}

void show_campus_area(App& app) {
  if (app.selected_workspace >= app.settings.workspaces.size()) return;
  const std::size_t ws = app.selected_workspace;
  const store::Workspace& w = app.settings.workspaces[ws];
  const auto cards = collect_room_cards(app, ws, 0, w.groups.size());
  show_room_launch_row(app, w);

  std::vector<std::vector<campus::DeskCard>> desks(cards.size());
  for (std::size_t r = 0; r < cards.size(); ++r)
    std::transform(cards[r].begin(), cards[r].end(), std::back_inserter(desks[r]), desk_card);
  const campus::CollaborationIndexes indexes = campus_indexes(app, ws, cards);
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
  in.reduced_motion = app.settings.campus_reduced_motion;
  const std::vector<campus::WheelProvider> providers = wheel_providers(app);
  in.wheel_providers = providers;
  // The canvas reads the workspace in place: the action is applied once it is
  // done.
  const std::optional<campus::CampusAction> action = campus::show_campus(in);
  if (action) apply_campus_action(app, *action);
}

void apply_campus_action(App& app, const campus::CampusAction& action) {
  const std::size_t ws = app.selected_workspace;
  std::visit(Overloaded{
                 [&](const campus::action::OpenAgent& a) { open_desk(app, a.desk_key); },
                 [&](const campus::action::PlaceRoom& a) {
                   report(app, place_room(app.settings, app_storage(app), ws, a.room, a.frame));
                 },
                 [&](const campus::action::PlaceDesk& a) {
                   const auto agent = desk_agent(app, a.desk_key);
                   if (!agent) {
                     app.status = std::string(campus_text::kAgentGone);
                     return;
                   }
                   report(app, place_desk(app.settings, app_storage(app), ws, a.room, *agent,
                                          a.position.x, a.position.y));
                 },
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
                   app.terminal_keyboard_captured = false;
                 },
                 [&](const campus::action::ResetArrangement&) {
                   report(app, reset_room_arrangement(app.settings, app_storage(app), ws));
                   app.campus_view_requested = true;
                 },
                 [&](const campus::action::AssignWorkspaceManager&) {
                   app.status = std::string(campus_text::kManagerUnavailable);
                 },
                 [&](const campus::action::AssignRoomManager&) {
                   app.status = std::string(campus_text::kManagerUnavailable);
                 },
                 [&](const campus::action::OfferAccountSwitch&) {
                   app.status = std::string(campus_text::kAccountSwitchUnavailable);
                 },
             },
             action);
}

}  // namespace kestrane::app
