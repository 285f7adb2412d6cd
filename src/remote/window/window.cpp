#include "remote/window/window.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <span>
#include <utility>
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
#include "ui/repaint.h"
#include "ui/theme.h"
#include "ui/widgets.h"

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

// The labels at their padding, side by side: the strip's width for no tab to be shortened.
float tab_strip_width() {
  const ImGuiStyle& style = ImGui::GetStyle();
  float width = 0;
  const auto add = [&](std::span<const TabEntry> tabs) {
    for (const TabEntry& t : tabs)
      width += ImGui::CalcTextSize(t.label).x + style.FramePadding.x * 2 + style.ItemInnerSpacing.x;
  };
  add(kTabs);
  add(kSideTabs);
  return width;
}

// Where the labels are wider than the page's row, the strip runs on to the window's own
// edge (the page margin on the right keeps pages clear of the side panel's close tab,
// which hangs higher up than the strip), and where that is still too narrow the tabs
// stand closer, before the toolkit shortens any.
bool begin_tab_strip() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiWindow* window = g.CurrentWindow;
  if (window->SkipItems) return false;
  const float wanted = tab_strip_width();
  const ImVec2 at = window->DC.CursorPos;
  float right = window->WorkRect.Max.x;
  if (wanted > right - at.x) right = std::max(window->Rect().Max.x - window->WindowBorderSize, right);
  const ImRect bar(at, ImVec2(right, at.y + g.FontSize + g.Style.FramePadding.y * 2));
  const bool compact = wanted > bar.GetWidth();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(g.Style.FramePadding.x * (compact ? 0.5f : 1.0f),
                                                         g.Style.FramePadding.y));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing,
                      ImVec2(compact ? 2.0f : g.Style.ItemInnerSpacing.x, g.Style.ItemInnerSpacing.y));
  ImGui::PushClipRect(bar.Min, ImVec2(bar.Max.x, window->ClipRect.Max.y), false);
  const ImGuiID id = window->GetID("##remote-tabs");
  ImGuiTabBar* tab_bar = g.TabBars.GetOrAddByKey(id);
  tab_bar->ID = id;
  const bool open = ImGui::BeginTabBarEx(tab_bar, bar, ImGuiTabBarFlags_IsFocused);
  if (!open) {
    ImGui::PopClipRect();
    ImGui::PopStyleVar(2);
  }
  return open;
}

void end_tab_strip() {
  ImGui::EndTabBar();
  ImGui::PopClipRect();
  ImGui::PopStyleVar(2);
}

// For the trace: a tab whose tooltip (its whole label, where the strip shortens it) shows
// from the tab drawn after `before` (ui::shown_tooltips) was counted.
void record_tab_tooltip(const RemoteWindowIo& io, int before, const char* label) {
  if (io.lines && ui::shown_tooltips() > before) record(io, std::string("tab tooltip:") + label);
}

void show_tab_strip(const RemoteWindowIo& io, WorkspaceUiState& state) {
  if (!begin_tab_strip()) return;
  for (const TabEntry& t : kSideTabs) {
    const int tooltips = io.lines ? ui::shown_tooltips() : 0;
    if (ImGui::TabItemButton(t.label, ImGuiTabItemFlags_Trailing)) {
      state.side_tab = t.tab;
      state.side_refreshed_at.reset();
    }
    note_control(io, "remote-tab-" + tab_control_name(t.label));
    record(io, std::string("tab:") + t.label);
    record_tab_tooltip(io, tooltips, t.label);
  }
  std::optional<std::uint8_t> shown;
  for (const TabEntry& t : kTabs) {
    const auto value = static_cast<std::uint8_t>(t.tab);
    // A tab chosen elsewhere (a campus desk opens History) is selected here too.
    const ImGuiTabItemFlags flags =
        value == state.current_tab && value != state.strip_tab ? ImGuiTabItemFlags_SetSelected : 0;
    const int tooltips = io.lines ? ui::shown_tooltips() : 0;
    const bool open = ImGui::BeginTabItem(t.label, nullptr, flags);
    note_control(io, "remote-tab-" + tab_control_name(t.label));
    if (open) {
      shown = value;
      ImGui::EndTabItem();
    }
    record(io, std::string("tab:") + t.label);
    record_tab_tooltip(io, tooltips, t.label);
  }
  end_tab_strip();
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

// How many rows of `width` a text takes as text_line wraps it, on words: at least one.
int rows_at(std::string_view text, float width) {
  const float height = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, std::max(width, 1.0f)).y;
  return std::max(1, static_cast<int>(std::lround(height / std::max(ImGui::GetFontSize(), 1.0f))));
}

// The lines' hash, for telling that others came.
std::uint32_t outcome_signature(const std::vector<OutcomeLine>& lines) {
  ImGuiID h = 0;
  for (const OutcomeLine& line : lines) {
    h = ImHashData(line.text.data(), line.text.size(), h);
    h = ImHashData(&line.accent, sizeof line.accent, h);
  }
  return h;
}

// The outcome lines in `region`, scrolled to the newest when other lines came since the
// region last showed them; the user's scrolling stays until then.
void show_outcome_region(const RemoteWindowIo& io, WorkspaceUiState& state, const ImRect& region,
                         const std::vector<OutcomeLine>& lines) {
  const std::uint32_t signature = outcome_signature(lines);
  if (signature != std::exchange(state.outcome_signature, signature)) {
    // The content's height is known here, not only from the last frame's: the newest line
    // is in view in the frame it came.
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    float width = region.GetWidth();
    float content = outcome_lines_height(lines, width) - spacing;
    if (content > region.GetHeight()) {
      width -= ImGui::GetStyle().ScrollbarSize;
      content = outcome_lines_height(lines, width) - spacing;
    }
    ImGui::SetNextWindowContentSize(ImVec2(0, content));
    // The newest line at the foot; one taller than the region from its first word.
    float newest = content;
    if (!lines.empty()) {
      const std::string& last = lines.back().text;
      newest -= ImGui::CalcTextSize(last.c_str(), last.c_str() + last.size(), false, width).y;
    }
    ImGui::SetNextWindowScroll(ImVec2(-1.0f, std::clamp(content - region.GetHeight(), 0.0f, newest)));
  }
  ImGui::SetCursorScreenPos(region.Min);
  ImGui::BeginChild("remote-outcomes", region.GetSize(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text_line(io, lines[i].text, lines[i].accent);
    if (io.note_control) note_control(io, "remote-outcome-" + std::to_string(i));
  }
  ImGui::EndChild();
  note_control(io, "remote-outcomes");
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
  // The main view keeps a region along its foot for the outcome lines; the tab has the rest.
  std::optional<ImRect> outcomes;
  float outcomes_wanted = 0;
  if (side == RemoteTab::History) {
    show_history_page(page);
  } else if (side == RemoteTab::Terminals) {
    show_remote_terminals_page(io, state, workspace_document.get(), connected, administration, pending);
  } else if (!side) {
    const std::uint8_t tab_before = state.current_tab;
    show_tab_strip(io, state);
    settle_tasks_notice(view, state);
    const auto drawn = static_cast<RemoteTab>(state.current_tab);
    const ImVec2 area_min = ImGui::GetCursorScreenPos(), area_size = ImGui::GetContentRegionAvail();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    outcomes_wanted = outcome_region_height(view, state, area_size.x);
    // The campus fills the area itself and may leave the lines less room (its canvas keeps a
    // height whose controls can be hit); every other tab scrolls beneath the strip, above
    // the lines. The strip stays outside the scrolling child: inside it, its tab bar would
    // be another one whenever the chosen tab scrolls, and the two bars would take turns
    // choosing.
    float granted = outcomes_wanted;
    if (drawn == RemoteTab::Campus) {
      granted = show_campus_tab(io, view.workspace_key, state, doc, administration, pending, outcomes_wanted);
    } else {
      ImGui::BeginChild("remote-central-scroll", ImVec2(0, granted > 0 ? -(granted + spacing) : 0.0f), false);
      if (drawn == RemoteTab::Tasks)
        show_remote_tasks_tab(page, doc);
      else if (drawn == RemoteTab::Details)
        show_remote_details_tab(page, workspace_document.get());
      else if (drawn == RemoteTab::Plans)
        show_plans_tab(io, state, doc, administration);
      else if (drawn == RemoteTab::Managers)
        show_remote_managers_tab(page, doc);
      else if (drawn == RemoteTab::Connections)
        show_remote_connections_tab(page);
      ImGui::EndChild();
      note_control(io, "remote-tab-area");
    }
    const ImVec2 area_max = area_min + area_size;
    outcomes = ImRect(ImVec2(area_min.x, area_max.y - granted), area_max);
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
  if (!outcomes) {
    for (const OutcomeLine& line : lines) text_line(io, line.text, line.accent);
    return;
  }
  // Lines that came in this frame (the status line a control or a refused send set) get
  // their room from the next frame, asked for at once; until then they stand over the
  // foot of the tab rather than go unseen.
  const float wanted = outcome_region_height(view, state, outcomes->GetWidth());
  if (wanted != outcomes_wanted) ui::request_animation_frame();
  if (lines.empty()) return;
  if (outcomes->GetHeight() < 1.0f) outcomes->Min.y = outcomes->Max.y - wanted;
  show_outcome_region(io, state, *outcomes, lines);
}

float outcome_region_height(const ViewerSnapshot& view, const WorkspaceUiState& state, float width) {
  int rows = 0;
  const auto add = [&](std::string_view text) {
    rows += rows_at(text, width);
    return rows >= kOutcomeRows;
  };
  // A receipt's line is "{state}: {detail}", wrapped as one text: put together in a buffer
  // that keeps its room from frame to frame (the window's thread alone draws).
  thread_local std::string receipt_line;
  const auto& hidden = state.tabs.hidden_replies;
  bool full = false;
  for (const auto& [id, reply] : view.command_replies)
    if (const auto* receipt = std::get_if<sync::reply::CommandReceipt>(&reply); receipt && !hidden.contains(id)) {
      receipt_line.assign(command_state_text(receipt->outcome));
      receipt_line.append(": ").append(receipt->detail);
      if ((full = add(receipt_line))) break;
    }
  if (!full)
    for (const auto& [id, reply] : view.command_replies)
      if (const auto* refused = std::get_if<sync::reply::CommandRefused>(&reply); refused && !hidden.contains(id))
        if ((full = add(refused->detail))) break;
  if (!full)
    for (const auto& [key, error] : view.document_errors)
      if ((full = add(error))) break;
  if (!full && !state.status_line.empty()) add(state.status_line);
  rows = std::min(rows, kOutcomeRows);
  if (rows == 0) return 0.0f;
  return static_cast<float>(rows) * ImGui::GetTextLineHeightWithSpacing() - ImGui::GetStyle().ItemSpacing.y;
}

float outcome_lines_height(const std::vector<OutcomeLine>& lines, float width) {
  float height = 0;
  for (const OutcomeLine& line : lines)
    height += ImGui::CalcTextSize(line.text.c_str(), line.text.c_str() + line.text.size(), false, width).y +
              ImGui::GetStyle().ItemSpacing.y;
  return height;
}

}  // namespace kestrane::remote
