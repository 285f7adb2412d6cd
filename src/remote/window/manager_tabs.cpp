#include "remote/window/manager_tabs.h"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "json/record.h"
#include "manager/records/commands_json.h"
#include "manager/records/records_json.h"
#include "manager/runtime/projection.h"
#include "manager/view/manager_panel_model.h"
#include "manager/view/roles_panel.h"
#include "manager/view/task_views.h"
#include "remote/window/plans_tab.h"
#include "remote/window/requests.h"
#include "ui/control_trace.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace kestrane::remote {
namespace {

void heading(const RemoteWindowIo& io, std::string_view text) {
  ui::ScopedFont font(ui::FontFamily::Bold, 16.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (io.lines) io.lines->emplace_back(text);
}

sync::SharedTree shared_document(const ViewerSnapshot& view, const sync::Document& document) {
  auto it = view.documents.find(sync::encode_document_key(document));
  return it == view.documents.end() ? nullptr : it->second;
}

// The member read as `T`; `fallback` when absent or unreadable.
template <class T>
T member_or_default(const json::Value& document, const char* key, T fallback = T{}) {
  if (!document.is_object()) return fallback;
  auto it = document.find(key);
  if (it == document.end()) return fallback;
  auto read = json::read_value<T>(*it);
  return read ? std::move(*read) : fallback;
}

// The texts the borrowed views note for the trace, as "name=text" lines.
void pass_texts(const RemoteWindowIo& io, const manager::view::TraceTexts& texts) {
  if (!io.lines) return;
  for (const auto& [key, text] : texts) io.lines->push_back(key + "=" + text);
}

// The tab's heading, then the host's manager document (`document`) read back; none, with
// the heading alone, until both it and the workspace record have come.
std::shared_ptr<const manager::ManagerView> headed_sections(PageFrame& page, const CampusDocument& doc,
                                                            std::string_view text, sync::SharedTree& document) {
  heading(page.io, text);
  document = shared_document(*page.io.view, sync::doc::Manager{});
  if (!document || !doc.workspace) return nullptr;
  auto view = manager::project_manager_sections(page.state.tabs.manager_projection, document);
  // A section that did not read shows its last good copy (empty at first): say so.
  for (const std::string& line : manager::section_error_lines(*view)) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kRose));
    ImGui::TextWrapped("%s", line.c_str());
    ImGui::PopStyleColor();
    if (page.io.lines) page.io.lines->push_back(line);
  }
  return view;
}

// Both views' widget ids are salted with the viewed workspace and the host's incarnation,
// so a restarted host's records never inherit open state by position.
std::string id_salt(const ViewerSnapshot& view) { return "remote:" + view.workspace_key + ":" + view.host_incarnation; }

}  // namespace

std::shared_ptr<const plans::PlanCatalogSnapshot> remote_plan_catalog(RemoteTabsState& tabs,
                                                                      const sync::SharedTree& document,
                                                                      const std::string& directory) {
  if (!document) return nullptr;
  if (tabs.plan_catalog_source == document && tabs.plan_catalog && tabs.plan_catalog->directory == directory)
    return tabs.plan_catalog;
  auto catalog = std::make_shared<plans::PlanCatalogSnapshot>();
  catalog->directory = directory;
  catalog->plans = read_plan_entries(document.get());
  for (plans::PlanSummary& s : catalog->plans)
    if (s.title.empty()) s.title = s.name;
  std::sort(catalog->plans.begin(), catalog->plans.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // A name the host lists twice is one plan: the first entry holds it.
  catalog->plans.erase(std::unique(catalog->plans.begin(), catalog->plans.end(),
                                   [](const auto& a, const auto& b) { return a.name == b.name; }),
                       catalog->plans.end());
  for (std::size_t i = 0; i < catalog->plans.size(); ++i) catalog->index.emplace(catalog->plans[i].name, i);
  const json::Value& d = *document;
  if (d.is_object())
    if (auto t = d.find("truncated"); t != d.end() && t->is_boolean()) catalog->truncated = t->get<bool>();
  catalog->token = ++tabs.plan_catalog_token;
  tabs.plan_catalog_source = document;
  tabs.plan_catalog = catalog;
  return catalog;
}

void restore_refused_task_titles(const ViewerSnapshot& view, RemoteTabsState& tabs) {
  for (auto it = tabs.sent_task_titles.begin(); it != tabs.sent_task_titles.end();) {
    auto reply = view.command_replies.find(it->first);
    if (reply == view.command_replies.end()) {
      ++it;
      continue;
    }
    std::optional<std::string> reason;
    if (const auto* refused = std::get_if<sync::reply::CommandRefused>(&reply->second)) {
      reason = refused->detail;
    } else if (const auto* receipt = std::get_if<sync::reply::CommandReceipt>(&reply->second)) {
      if (receipt->outcome == manager::CommandState::Accepted || receipt->outcome == manager::CommandState::Executing) {
        ++it;
        continue;
      }
      // An uncertain one may exist on the host: its title is not offered again.
      if (receipt->outcome == manager::CommandState::Refused || receipt->outcome == manager::CommandState::Failed)
        reason = receipt->detail;
    }
    manager::TaskDraft& draft = tabs.tasks.task_draft;
    if (reason && draft.title.empty()) {
      draft.title = std::move(it->second);
      draft.create_error = std::move(*reason);
      tabs.form_reply = it->first;
    }
    it = tabs.sent_task_titles.erase(it);
  }
}

void show_remote_tasks_tab(PageFrame& page, const CampusDocument& doc) {
  const RemoteWindowIo& io = page.io;
  WorkspaceUiState& state = page.state;
  const ViewerSnapshot& view = *io.view;
  RemoteTabsState& tabs = state.tabs;
  sync::SharedTree manager_document;
  const auto sections = headed_sections(page, doc, manager_tabs_text::kTasks, manager_document);
  if (!sections) return;
  const sync::SharedTree plans_document = shared_document(view, sync::doc::Plans{});
  // Without a gauge that reads: no size, a newer snapshot pending, limit 1.
  const auto gauge = member_or_default(*manager_document, "gauge", manager::SnapshotGauge{std::nullopt, true, 1});
  const auto orphans = member_or_default<std::vector<manager::FieldMoveOrphan>>(*manager_document, "field_move_orphans");

  RemoteFieldActions actions(page.pending, page.administration);
  std::optional<std::string> status;
  manager::view::TraceTexts texts;
  manager::view::TaskPageContext context{.view = tabs.tasks,
                                         .actions = actions,
                                         .snapshot = sections->snapshot,
                                         .workspace = *doc.workspace,
                                         .detail_status = status};
  context.usable = page.administration;
  context.disabled_reason = page.unavailable.value_or(std::string_view{});
  context.gauge = gauge;
  context.orphans = orphans;
  context.plans = remote_plan_catalog(tabs, plans_document, doc.workspace->directory);
  context.plans_loading = !plans_document;
  context.frame_time = ImGui::GetIO().DeltaTime;
  context.controls = io.controls;
  context.texts = io.lines ? &texts : nullptr;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImGui::PushID(id_salt(view).c_str());
  // The window's outcome lines have their own region below the tab.
  ImGui::BeginChild("remote-tasks", ImVec2(std::max(avail.x, 64.0f), std::max(avail.y, 64.0f)), false);
  tabs.tasks_drawn = true;
  const std::string form_error = tabs.tasks.task_draft.create_error;
  const manager::view::TaskPageOutcome outcome = manager::view::show_task_page(context);
  ImGui::EndChild();
  ImGui::PopID();
  pass_texts(io, texts);
  // The form's refusal in the status line goes once the user changes the form.
  if (outcome.form_edited) {
    if (!form_error.empty() && state.status_line == form_error) {
      state.status_line.clear();
      tabs.tasks_notice.reset();
    }
    if (tabs.form_reply) tabs.hidden_replies.insert(*std::exchange(tabs.form_reply, std::nullopt));
  }
  if (status) {
    state.status_line = *status;
    tabs.tasks_notice = *status;
  }
  if (outcome.open_plan) {
    tabs.plan_to_open = *outcome.open_plan;
    choose_tab(state, RemoteTab::Plans);
    state.refreshed_at.reset();
  }
  if (outcome.plans_changed) state.refreshed_at.reset();
}

void settle_tasks_notice(const ViewerSnapshot& view, WorkspaceUiState& state) {
  RemoteTabsState& tabs = state.tabs;
  std::erase_if(tabs.hidden_replies, [&](const std::string& id) { return !view.command_replies.contains(id); });
  // Only a move away from the tab: a refusal that comes while another tab is shown stays
  // until the user has been back.
  const bool left = std::exchange(tabs.tasks_drawn, false) && state.current_tab != static_cast<std::uint8_t>(RemoteTab::Tasks);
  if (!left) return;
  if (tabs.tasks_notice && state.status_line == *tabs.tasks_notice) state.status_line.clear();
  tabs.tasks_notice.reset();
  if (tabs.form_reply) tabs.hidden_replies.insert(*std::exchange(tabs.form_reply, std::nullopt));
}

void show_remote_managers_tab(PageFrame& page, const CampusDocument& doc) {
  const RemoteWindowIo& io = page.io;
  WorkspaceUiState& state = page.state;
  const ViewerSnapshot& view = *io.view;
  RemoteTabsState& tabs = state.tabs;
  sync::SharedTree manager_document;
  const auto sections = headed_sections(page, doc, manager_tabs_text::kManagers, manager_document);
  if (!sections) return;
  const std::vector<manager::AgentRecord> agents = manager::workspace_agents(sections->snapshot, doc.workspace->id);
  RemoteManagerPanelActions actions(page.pending, view, page.administration);
  std::optional<manager::AgentId> console_request;
  std::optional<std::string> message;
  manager::view::TraceTexts texts;
  manager::view::RolesPanelContext context{tabs.roles, actions, sections->snapshot, *doc.workspace, agents,
                                           console_request, message};
  // No dictation target: a viewer's dictation belongs to the host's composer.
  context.usable = page.administration;
  context.controls = io.controls;
  context.texts = io.lines ? &texts : nullptr;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImGui::PushID(id_salt(view).c_str());
  ImGui::BeginChild("remote-managers-scroll",
                    ImVec2(std::max(avail.x, 64.0f), std::max(avail.y, 64.0f)), false);
  // The panel draws disabled as a whole: the line above it says why.
  const std::string_view why = page.unavailable.value_or(std::string_view{});
  if (!why.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kAmber));
    ImGui::TextWrapped("%.*s", static_cast<int>(why.size()), why.data());
    ImGui::PopStyleColor();
    note_control(io, "managers-disabled-reason");
    ui::note_disabled_reason(why);
  }
  if (io.lines) io.lines->push_back("managers-disabled-reason=" + (why.empty() ? std::string("-") : std::string(why)));
  ImGui::BeginDisabled(!page.administration);
  manager::view::show_roles_panel(context);
  ImGui::EndDisabled();
  ImGui::EndChild();
  ImGui::PopID();
  pass_texts(io, texts);
  if (message) state.status_line = *message;
  if (console_request) {
    // The agent's conversation opens in the side panel, which asks for its documents.
    state.history.selected_agent = *console_request;
    choose_tab(state, RemoteTab::History);
    state.refreshed_at.reset();
  }
}

}  // namespace kestrane::remote
