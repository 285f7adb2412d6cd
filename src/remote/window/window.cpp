#include "remote/window/window.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <cctype>
#include <string_view>

#include "remote/window/campus_tab.h"
#include "remote/window/connections_tab.h"
#include "remote/window/details_tab.h"
#include "remote/window/history.h"
#include "remote/window/manager_tabs.h"
#include "remote/window/page.h"
#include "remote/window/plans_tab.h"
#include "remote/window/requests.h"
#include "remote/window/terminals_page.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace kestrane::remote {
namespace {

using window_text::kAdministrationDisabled;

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

// "Connections" -> "connections": the name the trace reports a tab under.
std::string tab_control_name(std::string_view label) {
  std::string name(label);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

void show_tab_strip(const RemoteWindowIo& io, WorkspaceUiState& state) {
  if (!ImGui::BeginTabBar("##remote-tabs")) return;
  for (const TabEntry& t : kSideTabs) {
    if (ImGui::TabItemButton(t.label, ImGuiTabItemFlags_Trailing)) {
      state.side_tab = t.tab;
      state.side_refreshed_at.reset();
    }
    note_control(io, "remote-tab-" + tab_control_name(t.label));
    record(io, std::string("tab:") + t.label);
  }
  std::optional<std::uint8_t> shown;
  for (const TabEntry& t : kTabs) {
    const auto value = static_cast<std::uint8_t>(t.tab);
    // A tab chosen elsewhere (a campus desk opens History) is selected here too.
    const ImGuiTabItemFlags flags =
        value == state.current_tab && value != state.strip_tab ? ImGuiTabItemFlags_SetSelected : 0;
    const bool open = ImGui::BeginTabItem(t.label, nullptr, flags);
    note_control(io, "remote-tab-" + tab_control_name(t.label));
    if (open) {
      shown = value;
      ImGui::EndTabItem();
    }
    record(io, std::string("tab:") + t.label);
  }
  ImGui::EndTabBar();
  // Only a move of the strip itself (a click, or following the code) changes the tab.
  if (shown && *shown != state.strip_tab) {
    state.strip_tab = *shown;
    if (state.current_tab != *shown) {
      state.previous_tab = state.current_tab;
      state.current_tab = *shown;
    }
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
    choose_tab(state, RemoteTab::Tasks);
    tabs.tasks.focus_task = *task;
    tabs.tasks.selected_task = *task;
    tabs.tasks.scroll_to_focus = true;
  }
}

}  // namespace

void record(const RemoteWindowIo& io, std::string text) {
  if (io.lines) io.lines->push_back(std::move(text));
}

void note_control(const RemoteWindowIo& io, std::string_view name) {
  if (io.note_control) io.note_control(name);
}

void text_line(const RemoteWindowIo& io, std::string_view text, bool accent) {
  if (accent) ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kRose));
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  if (accent) ImGui::PopStyleColor();
  record(io, std::string(text));
}

std::string remote_view_title(const RemoteWindowIo& io) {
  std::string workspace = io.workspace_name;
  if (workspace.empty() && io.view) workspace = io.view->label;
  if (workspace.empty()) workspace = "Remote workspace";
  return workspace + " \xC2\xB7 " + remote_host_name(io);
}

std::string remote_host_name(const RemoteWindowIo& io) { return io.host_name.empty() ? "Host" : io.host_name; }

std::optional<std::string_view> administration_unavailable(bool administration, std::optional<bool> host_switch) {
  if (administration) return std::nullopt;
  if (host_switch == false) return kAdministrationDisabled;
  return request_text::kUnavailable;
}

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
    {
      ui::ScopedFont font(ui::FontFamily::Bold, 18.0f);
      text_line(io, remote_view_title(io));
    }
    ui::ScopedFont font(ui::FontFamily::Proportional, 14.0f);
    text_line(io, "Remote \xC2\xB7 " + view.status);
  }
  if (!connected && view.documents.empty()) return;
  if (doc.administration == false) text_line(io, kAdministrationDisabled);

  auto requests = side ? due_side_panel_requests(state, connected, io.now) : due_document_requests(state, connected, io.now);
  for (auto& request : requests)
    if (io.request) (void)io.request(std::move(request));  // a refused one is asked again next second

  std::vector<actions::Action> pending;
  PageFrame page{io, state, connected, administration, pending,
                 administration_unavailable(administration, doc.administration)};
  bool scrolled = false;
  // Under the campus the outcome lines have a region of their own.
  std::optional<ImRect> campus_outcomes;
  if (side == RemoteTab::History) {
    show_history_page(page);
  } else if (side == RemoteTab::Terminals) {
    show_remote_terminals_page(io, state, workspace_document.get(), connected, administration, pending);
  } else if (!side) {
    const std::uint8_t tab_before = state.current_tab;
    show_tab_strip(io, state);
    settle_tasks_notice(view, state);
    const auto drawn = static_cast<RemoteTab>(state.current_tab);
    // The campus fills the area itself; every other tab scrolls beneath the strip. The strip
    // stays outside the scrolling child: inside it, its tab bar would be another one whenever
    // the chosen tab scrolls, and the two bars would take turns choosing.
    scrolled = drawn != RemoteTab::Campus;
    if (scrolled) ImGui::BeginChild("remote-central-scroll", ImVec2(0, 0), false);
    if (drawn == RemoteTab::Campus)
      campus_outcomes = show_campus_tab(io, view.workspace_key, state, doc, administration, pending,
                                        outcome_lines_height(outcome_lines(view, state),
                                                             ImGui::GetContentRegionAvail().x));
    else if (drawn == RemoteTab::Tasks)
      show_remote_tasks_tab(page, doc);
    else if (drawn == RemoteTab::Details)
      show_remote_details_tab(page, workspace_document.get());
    else if (drawn == RemoteTab::Plans)
      show_plans_tab(io, state, doc, administration);
    else if (drawn == RemoteTab::Managers)
      show_remote_managers_tab(page, doc);
    else if (drawn == RemoteTab::Connections)
      show_remote_connections_tab(page);
    place_side_tab(state);
    // Another tab shows other documents: they are asked for on the next frame, not once the
    // stamp is a second old (the window may draw no frame by then).
    if (state.current_tab != tab_before) state.refreshed_at.reset();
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

  const std::vector<OutcomeLine> lines = outcome_lines(view, state);
  if (!campus_outcomes) {
    for (const OutcomeLine& line : lines) text_line(io, line.text, line.accent);
  } else if (campus_outcomes->GetHeight() >= 1.0f) {
    // A line that came in this frame has its room from the next one.
    ImGui::SetCursorScreenPos(campus_outcomes->Min);
    ImGui::BeginChild("remote-campus-outcomes", campus_outcomes->GetSize(), false);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      text_line(io, lines[i].text, lines[i].accent);
      if (io.note_control) note_control(io, "remote-outcome-" + std::to_string(i));
    }
    ImGui::EndChild();
    note_control(io, "remote-campus-outcomes");
  }
  if (scrolled) ImGui::EndChild();
}

float outcome_lines_height(const std::vector<OutcomeLine>& lines, float width) {
  float height = 0;
  for (const OutcomeLine& line : lines)
    height += ImGui::CalcTextSize(line.text.c_str(), line.text.c_str() + line.text.size(), false, width).y +
              ImGui::GetStyle().ItemSpacing.y;
  return height;
}

}  // namespace kestrane::remote
