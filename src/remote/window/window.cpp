#include "remote/window/window.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <string_view>

#include "campus/campus.h"
#include "remote/window/connections_tab.h"
#include "remote/window/details_tab.h"
#include "remote/window/history.h"
#include "remote/window/manager_tabs.h"
#include "remote/window/page.h"
#include "remote/window/plans_tab.h"
#include "inspector/hover_card.h"
#include "remote/window/terminals_page.h"
#include "text/white_space.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace kestrane::remote {
namespace {

using window_text::kAdministrationDisabled;

void record(const RemoteWindowIo& io, std::string text) {
  if (io.lines) io.lines->push_back(std::move(text));
}

void note_control(const RemoteWindowIo& io, std::string_view name) {
  if (io.note_control) io.note_control(name);
}

void text_line(const RemoteWindowIo& io, std::string_view text, bool accent = false) {
  if (accent) ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kRose));
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  if (accent) ImGui::PopStyleColor();
  record(io, std::string(text));
}

// The tabs this build draws, with the strip's labels.
struct TabEntry {
  RemoteTab tab;
  const char* label;
};
constexpr TabEntry kTabs[] = {{RemoteTab::Campus, "Campus"},           {RemoteTab::Tasks, "Tasks"},
                              {RemoteTab::Managers, "Managers"},       {RemoteTab::Plans, "Plans"},
                              {RemoteTab::Connections, "Connections"}, {RemoteTab::Details, "Details"}};
// The pages of the side panel, opened from the strip's end.
constexpr TabEntry kSideTabs[] = {{RemoteTab::History, "History"}, {RemoteTab::Terminals, "Terminals"}};

void show_tab_strip(const RemoteWindowIo& io, WorkspaceUiState& state) {
  if (!ImGui::BeginTabBar("##remote-tabs")) return;
  for (const TabEntry& t : kSideTabs) {
    if (ImGui::TabItemButton(t.label, ImGuiTabItemFlags_Trailing)) {
      state.side_tab = t.tab;
      state.side_refreshed_at.reset();
    }
    record(io, std::string("tab:") + t.label);
  }
  // Until the strip shows the current tab (the strip is new, or a control made another
  // tab current), it is asked to select it and what it shows is no choice of the user's.
  const bool settled = state.strip_tab == state.current_tab;
  std::optional<std::uint8_t> shown;
  for (const TabEntry& t : kTabs) {
    const auto value = static_cast<std::uint8_t>(t.tab);
    const ImGuiTabItemFlags flags = !settled && value == state.current_tab ? ImGuiTabItemFlags_SetSelected : 0;
    if (ImGui::BeginTabItem(t.label, nullptr, flags)) {
      shown = value;
      ImGui::EndTabItem();
    }
    record(io, std::string("tab:") + t.label);
  }
  ImGui::EndTabBar();
  if (settled && shown && *shown != state.current_tab) {
    state.previous_tab = state.current_tab;
    state.current_tab = *shown;
  }
  state.strip_tab = shown;
}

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

// A room edit of the canvas as the host's room action, when administration allows it.
void append_room_action(WorkspaceUiState& state, std::vector<actions::Action>& pending, bool administration,
                        const std::string& revision, actions::RoomAction action) {
  if (!administration) {
    state.status_line = std::string(window_text::kRoomAdministrationUnavailable);
    return;
  }
  pending.push_back(actions::Room{revision, std::move(action)});
}

void show_campus_tab(const RemoteWindowIo& io, std::string_view key, WorkspaceUiState& state, const CampusDocument& doc,
                     bool administration, std::vector<actions::Action>& pending) {
  {
    ui::ScopedFont font(ui::FontFamily::Bold, 16.0f);
    text_line(io, window_text::kTeam);
  }
  if (!doc.workspace) return;
  const store::Workspace& w = *doc.workspace;

  // The new-room row: one Room create, sent only with the host's administration.
  ImGui::PushID("remote-create-room");
  ImGui::SetNextItemWidth(220.0f);
  const bool entered = ImGui::InputTextWithHint("##room-name", "Room name", &state.new_room_name,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
  note_control(io, "remote-room-name");
  ImGui::SameLine();
  const bool named = !text::trim_white_space(state.new_room_name).empty();
  ImGui::BeginDisabled(!administration || !named);
  const bool clicked = ImGui::Button(window_text::kCreateRoom.data());
  ImGui::EndDisabled();
  note_control(io, "remote-create-room");
  ImGui::PopID();
  record(io, std::string(window_text::kCreateRoom) + (administration ? "" : " (disabled)"));
  if ((clicked || (entered && administration)) && named)
    pending.push_back(actions::Room{doc.revision, actions::room::Create{state.new_room_name}});

  for (std::size_t r = 0; r < w.groups.size(); ++r) {
    std::string line = "Room: " + w.groups[r];
    if (r < doc.rooms.size())
      for (const auto& card : doc.rooms[r]) line += " | " + card.name;
    record(io, std::move(line));
  }

  std::vector<std::vector<campus::DeskCard>> desks(w.groups.size());
  for (std::size_t r = 0; r < desks.size() && r < doc.rooms.size(); ++r)
    for (const auto& card : doc.rooms[r]) desks[r].push_back(desk_of(card));
  // The wheel offers what the host can start; Claude Code runs in a host terminal, which
  // this view does not launch yet.
  std::vector<campus::WheelProvider> wheel;
  for (const ProviderOffer& offer : doc.offers)
    wheel.push_back({static_cast<std::uint8_t>(offer.choice),
                     offer.startable && administration && offer.choice != ProviderChoice::Claude});

  campus::CampusInput in;
  in.workspace_index = remote_campus_salt(key);
  in.room_names = w.groups;
  in.seats = w.seats;
  in.room_frames = &w.room_frames;
  in.desk_cards = desks;
  in.selection = state.selected_campus_item;
  in.reduced_motion = io.reduced_motion;
  in.wheel_providers = wheel;
  in.hover_card = [&](const campus::DeskCard& desk) {
    for (const auto& room : doc.rooms)
      for (const auto& entry : room) {
        if (entry.id != desk.desk_key) continue;
        std::vector<store::Specialty> specialties;
        if (entry.agent)
          if (auto it = w.collaboration.specialties.find(store::AgentId{*entry.agent});
              it != w.collaboration.specialties.end())
            specialties.assign(it->second.begin(), it->second.end());
        inspector::accent_frame(entry, [&] { inspector::show_agent_hover_card(entry, specialties); });
        return true;
      }
    return false;
  };
  const auto action = campus::show_campus(in);
  if (!action) return;
  const std::string& revision = doc.revision;
  if (const auto* a = std::get_if<campus::action::RenameRoom>(&*action)) {
    if (a->room < w.group_ids.size())
      append_room_action(state, pending, administration, revision, actions::room::Rename{w.group_ids[a->room], a->name});
  } else if (const auto* a = std::get_if<campus::action::PlaceRoom>(&*action)) {
    if (a->room < w.group_ids.size())
      append_room_action(state, pending, administration, revision, actions::room::Place{w.group_ids[a->room], a->frame});
  } else if (std::holds_alternative<campus::action::ResetArrangement>(*action)) {
    append_room_action(state, pending, administration, revision, actions::room::Tidy{});
  } else if (const auto* a = std::get_if<campus::action::OpenAgent>(&*action)) {
    // An agent's desk opens its conversation in the side panel, "Provider state" open.
    for (const auto& room : doc.rooms)
      for (const auto& entry : room)
        if (entry.id == a->desk_key && entry.agent) {
          state.history.selected_agent = *entry.agent;
          state.agent_sections.open_provider_state = true;
          state.previous_tab = state.current_tab;
          state.current_tab = static_cast<std::uint8_t>(RemoteTab::History);
          return;
        }
  } else if (const auto* a = std::get_if<campus::action::LaunchProvider>(&*action)) {
    if (!administration || a->room >= w.group_ids.size()) return;
    static constexpr std::optional<store::ProviderKind> kKinds[] = {
        store::ProviderKind::Codex, std::nullopt, store::ProviderKind::Kiro, store::ProviderKind::Cursor,
        store::ProviderKind::OpenCode};
    if (a->provider_kind >= std::size(kKinds) || !kKinds[a->provider_kind]) return;
    pending.push_back(actions::StartAgent{w.group_ids[a->room], *kKinds[a->provider_kind], std::nullopt, revision});
  }
}

// Plans: a plan the Tasks tab asked for is handed over once; "Open task" goes to Tasks.
void show_plans_tab(const RemoteWindowIo& io, WorkspaceUiState& state, const CampusDocument& doc, bool administration) {
  RemoteTabsState& tabs = state.tabs;
  if (tabs.plan_to_open) {
    tabs.plans.plan_to_open = std::move(tabs.plan_to_open);
    tabs.plan_to_open.reset();
  }
  const store::Workspace* workspace = doc.workspace ? &*doc.workspace : nullptr;
  if (const auto task = show_remote_plans(tabs.plans, tabs.manager_projection, io, workspace, administration)) {
    state.previous_tab = state.current_tab;
    state.current_tab = static_cast<std::uint8_t>(RemoteTab::Tasks);
    tabs.tasks.focus_task = *task;
    tabs.tasks.selected_task = *task;
    tabs.tasks.scroll_to_focus = true;
  }
}

}  // namespace

int remote_campus_salt(std::string_view workspace_key) {
  // FNV-1a of the key, folded below 2^30 and negated past -1.
  std::uint32_t h = 2166136261u;
  for (unsigned char c : workspace_key) h = (h ^ c) * 16777619u;
  return -1 - static_cast<int>(h & 0x3FFFFFFF);
}

void place_side_tab(WorkspaceUiState& state) {
  const auto tab = static_cast<RemoteTab>(state.current_tab);
  if (tab != RemoteTab::History && tab != RemoteTab::Terminals) return;
  state.side_tab = tab;
  state.side_refreshed_at.reset();
  state.current_tab = state.previous_tab;
  if (state.current_tab == static_cast<std::uint8_t>(RemoteTab::History) ||
      state.current_tab == static_cast<std::uint8_t>(RemoteTab::Terminals))
    state.current_tab = static_cast<std::uint8_t>(RemoteTab::Campus);
}

void show_remote_workspace(const RemoteWindowIo& io, WorkspaceUiState& state, std::optional<RemoteTab> side) {
  if (!io.view) return;
  const ViewerSnapshot& view = *io.view;
  const bool connected = view_connected(view.status);
  sync::SharedTree workspace_document;
  if (auto it = view.documents.find(sync::encode_document_key(sync::doc::Workspace{})); it != view.documents.end())
    workspace_document = it->second;
  const CampusDocument& doc = campus_document(state, workspace_document);
  const bool administration = connected && doc.administration == true;

  if (!side) {
    ui::ScopedFont font(ui::FontFamily::Bold, 18.0f);
    text_line(io, "Remote \xC2\xB7 " + view.status);
  }
  if (!connected && view.documents.empty()) return;
  if (doc.administration == false) text_line(io, kAdministrationDisabled);

  auto requests = side ? due_side_panel_requests(state, connected, io.now) : due_document_requests(state, connected, io.now);
  for (auto& request : requests)
    if (io.request) (void)io.request(std::move(request));  // a refused one is asked again next second

  std::vector<actions::Action> pending;
  PageFrame page{io, state, connected, administration, pending};
  if (side == RemoteTab::History) {
    show_history_page(page);
  } else if (side == RemoteTab::Terminals) {
    show_remote_terminals_page(io, state, workspace_document.get(), connected, administration, pending);
  } else if (!side) {
    show_tab_strip(io, state);
    const auto drawn = static_cast<RemoteTab>(state.current_tab);
    if (drawn == RemoteTab::Campus)
      show_campus_tab(io, view.workspace_key, state, doc, administration, pending);
    else if (drawn == RemoteTab::Tasks)
      show_remote_tasks_tab(page, doc);
    else if (drawn == RemoteTab::Details)
      show_remote_details_tab(state.tabs.settings, workspace_document.get(), administration, pending, io.lines,
                              io.controls);
    else if (drawn == RemoteTab::Plans)
      show_plans_tab(io, state, doc, administration);
    else if (drawn == RemoteTab::Connections)
      show_remote_connections_tab(page);
    // A campus control that opens the managers has them drawn in the same frame.
    if (state.current_tab == static_cast<std::uint8_t>(RemoteTab::Managers) &&
        (drawn == RemoteTab::Managers || drawn == RemoteTab::Campus))
      show_remote_managers_tab(page, doc);
    place_side_tab(state);
  }

  for (auto& action : pending) {
    if (!io.submit) break;
    const auto* room = std::get_if<actions::Room>(&action);
    const bool creates = room && std::holds_alternative<actions::room::Create>(room->action);
    std::optional<actions::Message> message;
    if (const auto* m = std::get_if<actions::Message>(&action)) {
      if (auto held = held_message(state.history)) {
        state.status_line = std::string(*held);  // the composer keeps the text
        continue;
      }
      message = *m;
    }
    std::optional<std::string> task_title;
    if (const auto* m = std::get_if<actions::Manager>(&action))
      if (const auto* create = std::get_if<manager::CreateTaskCommand>(&m->command)) task_title = create->title;
    auto sent = io.submit(std::move(action));
    if (sent && task_title) state.tabs.sent_task_titles[*sent] = std::move(*task_title);
    if (!sent)
      state.status_line = sent.error();
    else if (message)
      record_sent_message(state.history, view.workspace_key, *message, *sent);
    else if (creates)
      state.new_room_name.clear();
  }
  release_outstanding_messages(view, state.history);
  restore_refused_task_titles(view, state.tabs);

  for (const OutcomeLine& line : outcome_lines(view, state)) text_line(io, line.text, line.accent);
}

}  // namespace kestrane::remote
