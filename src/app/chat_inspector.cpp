#include "app/chat_inspector.h"

#include "app/account_switch.h"
#include "app/accounts_host.h"
#include "inspector/account_notice.h"

#include <algorithm>

#include "app/app.h"
#include "app/campus_host.h"
#include "app/conversations.h"
#include "app/desk_controls.h"
#include "app/manager_host.h"
#include "app/terminal_sessions.h"
#include "app/terminal_desk.h"
#include "app/workspace_windows.h"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "campus/card_section.h"
#include "campus/collaboration.h"
#include "console/measure.h"
#include "inspector/agent_inspector.h"
#include "inspector/form_style.h"
#include "inspector/row_pane.h"
#include "ui/editor_state.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace kestrane::app {
namespace {

void muted_wrapped(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kHint));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

constexpr const char* kTerminalInspectorPanel = "##terminal-inspector";
constexpr const char* kChatInspectorPanel = "##chat-inspector";

bool terminal_inspector_shown(const App& app) {
  return app.selected_terminal && *app.selected_terminal < app.terminals.size();
}

// Codex and ACP agents have an inspector body; another kind keeps its selection.
bool chat_inspector_shown(const App& app) {
  return app.selected_agent && *app.selected_agent < app.conversations.size() &&
         as_structured(app.conversations[*app.selected_agent].get());
}

void show_terminal_inspector(App& app, const ImRect& area) {
  const std::size_t index = *app.selected_terminal;
  // A selection belongs to the terminal it was made in.
  if (app.keyboard_terminal != app.selected_terminal) {
    app.terminal_selection.clear();
    app.keyboard_terminal = app.selected_terminal;
  }
  const ImRect panel = inspector::begin_inspector_panel(kTerminalInspectorPanel, area,
                                                        inspector::kTerminalInspectorWidth,
                                                        inspector::kTerminalInspectorMinWidth);
  inspector::paint_inspector_background(panel);
  show_terminal_desk(app, index);
  inspector::end_inspector_panel();
  note_control(app, "terminal-inspector", panel);
  const ui::Response tab = inspector::show_inspector_window("terminal-inspector-close", index, panel);
  note_control(app, "terminal-inspector-close", tab.rect);
  if (tab.clicked) {
    app.selected_terminal.reset();
    app.terminal_keyboard_captured = false;
  }
}

void show_conversation_inspector(App& app, const ImRect& area) {
  const std::size_t index = *app.selected_agent;
  // Short of room, the panel scrolls rather than cut what it holds.
  const ImRect panel = inspector::begin_inspector_panel(kChatInspectorPanel, area, inspector::kChatInspectorWidth,
                                                        inspector::kChatInspectorMinWidth,
                                                        inspector::PanelScroll::WithWheel);
  inspector::paint_inspector_background(panel);
  // What of the panel is in view: its scroll bar and the edges of its padding are not.
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  note_control(app, "chat-inspector-visible", window->InnerClipRect);
  // Where its content fits without scrolling: what reaches into the padding below made the
  // panel scroll.
  note_control(app, "chat-inspector-content",
               ImRect(window->InnerClipRect.Min.x, window->InnerRect.Min.y + window->WindowPadding.y,
                      window->InnerClipRect.Max.x, window->InnerRect.Max.y - window->WindowPadding.y));
  const bool remove = show_chat_inspector(app, index);
  inspector::end_inspector_panel();
  note_control(app, "chat-inspector", panel);
  const ui::Response tab = inspector::show_inspector_window("chat-inspector-close", index, panel);
  note_control(app, "chat-inspector-close", tab.rect);
  const bool closed = tab.clicked;
  if (remove)
    remove_stopped_agent(app, index);
  else if (closed)
    app.selected_agent.reset();
}

}  // namespace

InspectorRole inspector_role(const ManagerFacts& manager, store::WorkspaceId workspace,
                             std::optional<store::GroupId> room, store::AgentId agent) {
  InspectorRole role;
  bool room_manager = false;
  for (const ManagerRole& r : manager.roles) {
    if (r.agent_id != agent || r.workspace_id != workspace) continue;
    if (!r.group)
      role.workspace_manager = true;
    else if (room && *r.group == *room)
      room_manager = true;
  }
  role.kind = role.workspace_manager ? 2 : room_manager ? 1 : 0;
  return role;
}

std::uint8_t manager_robot_variant(int role_kind) {
  return role_kind == 2 ? 2 : role_kind == 1 ? 1 : 0;
}

std::string_view inspector_account_label(const store::Settings& settings, std::optional<store::AccountId> account) {
  if (account)
    for (const auto& a : settings.accounts)
      if (a.id == *account) return a.name;
  return kExistingProviderLogin;
}

std::vector<std::pair<std::uint64_t, std::string>> provider_accounts(const store::Settings& settings,
                                                                     store::ProviderKind provider) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  provider_accounts_into(settings, provider, out);
  return out;
}

void provider_accounts_into(const store::Settings& settings, store::ProviderKind provider,
                            std::vector<std::pair<std::uint64_t, std::string>>& out) {
  std::size_t used = 0;
  for (const auto& a : settings.accounts) {
    if (a.provider != provider) continue;
    if (used == out.size()) out.emplace_back();
    out[used].first = a.id;
    out[used].second = a.name;
    ++used;
  }
  out.resize(used);
}

bool show_chat_inspector(App& app, std::size_t index) {
  if (index >= app.conversations.size()) return false;
  auto* codex = as_structured(app.conversations[index].get());
  if (!codex) return false;
  console::AgentConversation& c = codex->conversation();
  const std::size_t workspace = codex->workspace();
  bool remove = false;

  ImGui::PushID("chat-inspector");

  std::optional<store::WorkspaceId> workspace_id;
  std::optional<store::GroupId> room;
  if (workspace < app.settings.workspaces.size()) {
    const auto& w = app.settings.workspaces[workspace];
    workspace_id = w.id;
    if (c.group.second < w.group_ids.size()) room = w.group_ids[c.group.second];
  }
  const InspectorRole role =
      workspace_id ? inspector_role(app_manager_facts(app), *workspace_id, room, c.agent_id) : InspectorRole{};

  // Written over the last frame's inputs, so that their texts keep their storage; every
  // field is set here. UI thread only.
  static inspector::InspectorInputs inputs;
  inputs.account_label = inspector_account_label(app.settings, c.account_id);
  provider_accounts_into(app.settings, c.provider_kind, inputs.accounts);
  inputs.robot_variant = manager_robot_variant(role.kind);
  inputs.note_control = [&app](std::string_view name) { note_control(app, name); };
  inputs.note_area = [&app](std::string_view name, const ImRect& area) { note_control(app, name, area); };
  // The card's collaboration section edits the workspace's graph; its command runs once
  // the inspector is drawn.
  std::optional<actions::Action> collaboration_command;
  // What the section reads, behind one pointer: the closure then fits the function's own
  // storage and allocates nothing.
  struct Section {
    App& app;
    std::size_t workspace;
    store::AgentId agent;
    std::optional<actions::Action>& command;
  } section{app, workspace, c.agent_id, collaboration_command};
  inputs.collaboration_section = nullptr;
  if (workspace_id && c.agent_id != 0)
    inputs.collaboration_section = [s = &section] {
      const campus::CollaborationView& view = agent_card_view(s->app, s->workspace, s->agent);
      s->command = campus::show_agent_collaboration_section(view, s->app.frame_now);
      // Traced in this frame: the campus took its editors' controls before the inspector
      // was drawn, and a view of another computer's workspace would take these as its own.
      trace_editor_controls(s->app);
    };
  // Above the card, scrolling with the inspector's sections: resuming paused queued work,
  // removing a stopped agent, and the notice of an agent whose provider reports no
  // signed-in account, which points to what lets it work.
  struct AboveCard {
    App& app;
    console::AgentConversation& c;
    bool can_sign_in;
    bool& remove;
    inspector::AccountNoticeAction notice;
  } above{app, c, static_cast<bool>(app.context.launch_terminal_session), remove, {}};
  // "Remove stopped agent from campus" stays in view with the card's head.
  inputs.above_card_kept = c.stopped;
  inputs.above_card = [a = &above] {
    console::AgentConversation& c = a->c;
    // Each ends a row of the sections, which a short panel does not cut.
    {
      inspector::ScopedFormStyle style;
      if (c.restore_idle) {
        muted_wrapped(kAgentPaused);
        inspector::end_pane_row();
        if (!c.switch_settings.handoff.empty()) {
          const bool open = ImGui::CollapsingHeader(kSavedHandoff);
          inspector::end_pane_row();
          if (open) show_saved_handoff(c.switch_settings.handoff, c.console.draft);
          inspector::end_pane_row();
        }
        if (ImGui::Button(kEnableQueuedWork)) c.restore_idle = c.paused_after_switch = false;
        inspector::end_pane_row();
      }
      if (c.stopped) {
        if (ImGui::Button(kRemoveStoppedAgent)) a->remove = true;
        note_control(a->app, "inspector-remove-stopped");
      }
      inspector::end_pane_row();
    }
    a->notice = inspector::show_agent_account_notice(c, a->can_sign_in);
    inspector::end_pane_row();
  };
  const std::string name_before = c.display_name;
  // The console's rectangle of an earlier frame goes. Its key is made once: built from the
  // text, longer than a short string's buffer, it would be allocated in every frame, and
  // the idle frame allocates nothing.
  static const std::string kInspectorConsole = "inspector-console";
  note_control(app, kInspectorConsole, std::nullopt);
  const inspector::RenameSignals signals = inspector::show_agent_inspector(c, inputs);
  // The closure's storage is this frame's.
  inputs.above_card = nullptr;
  // How many lines of its rows the console shows, for the trace.
  if (agent_trace_enabled(app) && app.manager)
    if (auto it = app.control_rects.find(kInspectorConsole); it != app.control_rects.end())
      app.manager->frame_texts["console-lines-" + std::to_string(c.agent_id)] =
          std::to_string(static_cast<int>(it->second[3] / console::pixels_per_line(c.console.layout)));
  const inspector::AccountNoticeAction notice = above.notice;
  ImGui::PopID();
  // The keys it names are on the installation cards.
  if (notice.open_settings) open_provider_library(app);
  if (notice.sign_in) open_agent_sign_in(app, c.provider_kind, c.account_id);
  if (collaboration_command) run_collaboration_command(app, workspace, *collaboration_command);

  // An editor of workflow links that belongs to this workspace is shown on the campus.
  if (workspace_id) {
    const std::string key = ui::local_workspace_key(*workspace_id);
    if (campus::route_editor_open_for(key) || campus::link_details_open_for(key)) app.workspace_view = 0;
  }
  // The usage row's account chooser opens the switch window with that account chosen.
  if (signals.account_switch) open_account_switch_dialog(app, index, *signals.account_switch);
  if (signals.began) {
    begin_agent_rename(app, AgentKind::Conversation, index, name_before);
    app.terminal_keyboard_captured = false;
  }
  const bool renaming = app.rename_edit && app.rename_edit->kind == AgentKind::Conversation &&
                        app.rename_edit->index == index;
  if (renaming && signals.cancelled)
    finish_agent_rename(app, false, AgentKind::Conversation, index);
  else if (renaming && signals.committed)
    finish_agent_rename(app, true, AgentKind::Conversation, index);
  return remove;
}

void remove_stopped_agent(App& app, std::size_t index) {
  if (index >= app.conversations.size()) return;
  if (auto* codex = as_structured(app.conversations[index].get())) codex->conversation().remove_requested = true;
  // The saved records are brought up to date before the conversation goes (this saves
  // only while saving is enabled and no self-check runs).
  with_names_before_edit(app, [&] { reconcile_conversations(app); });
  app.conversations.erase(app.conversations.begin() + static_cast<std::ptrdiff_t>(index));
  app.selected_agent.reset();
  // The task board's choice is a position too: left alone it would name the next agent.
  app.forms.task_target.reset();
  if (app.account_switch_dialog_agent == index)
    app.account_switch_dialog_agent.reset();
  else if (app.account_switch_dialog_agent > index)
    --*app.account_switch_dialog_agent;
  if (app.rename_edit && app.rename_edit->kind == AgentKind::Conversation) {
    if (app.rename_edit->index == index)
      app.rename_edit.reset();
    else if (app.rename_edit->index > index)
      --app.rename_edit->index;
  }
}

void show_local_inspectors(App& app, const ImRect& central_area) {
  commit_rename_of_unselected_agent(app);
  if (app.selected_terminal && *app.selected_terminal >= app.terminals.size()) app.selected_terminal.reset();
  if (terminal_inspector_shown(app)) show_terminal_inspector(app, central_area);
  if (app.selected_agent && *app.selected_agent >= app.conversations.size()) app.selected_agent.reset();
  if (chat_inspector_shown(app)) show_conversation_inspector(app, central_area);
  run_terminal_restart_request(app);
  run_desk_removal_request(app);
}

float local_inspectors_width(const App& app, const ImRect& central_area) {
  float width = 0.0f;
  if (terminal_inspector_shown(app))
    width = inspector::inspector_panel_width(kTerminalInspectorPanel, central_area,
                                             inspector::kTerminalInspectorWidth,
                                             inspector::kTerminalInspectorMinWidth);
  if (chat_inspector_shown(app))
    width = std::max(width, inspector::inspector_panel_width(kChatInspectorPanel, central_area,
                                                             inspector::kChatInspectorWidth,
                                                             inspector::kChatInspectorMinWidth));
  return width;
}

}  // namespace kestrane::app
