#include "app/agent_rename.h"

#include "app/agent_launch.h"
#include "app/app.h"
#include "app/conversations.h"
#include "console/conversation.h"
#include "text/white_space.h"

namespace kestrane::app {
namespace {

console::AgentConversation* conversation_at(App& app, std::size_t index) {
  if (index >= app.conversations.size()) return nullptr;
  auto* codex = as_structured(app.conversations[index].get());
  return codex ? &codex->conversation() : nullptr;
}

bool agent_exists(const App& app, AgentKind kind, std::size_t index) {
  return kind == AgentKind::Terminal ? index < app.terminals.size() : index < app.conversations.size();
}

// Sets the agent's own name (the one the views show and edit).
void set_agent_name(App& app, AgentKind kind, std::size_t index, const std::string& name) {
  if (kind == AgentKind::Terminal) {
    if (index < app.terminals.size()) app.terminals[index]->set_name(name);
  } else if (auto* c = conversation_at(app, index)) {
    c->display_name = name;
  }
}

bool name_used_by_another(const App& app, AgentKind kind, std::size_t index, std::size_t workspace,
                          const std::string& name) {
  for (std::size_t i = 0; i < app.terminals.size(); ++i) {
    if (kind == AgentKind::Terminal && i == index) continue;
    if (app.terminals[i]->workspace() == workspace && app.terminals[i]->name() == name) return true;
  }
  for (std::size_t i = 0; i < app.conversations.size(); ++i) {
    if (kind == AgentKind::Conversation && i == index) continue;
    if (app.conversations[i]->workspace() == workspace && app.conversations[i]->name() == name) return true;
  }
  // A terminal still starting holds its name already: it joins `terminals` under it.
  for (const auto& launch : app.terminal_launches)
    if (launch.workspace == workspace && launch.name == name) return true;
  return false;
}

// Shifts an optional index held elsewhere after the removal of `removed`.
void shift_after_removal(std::optional<std::size_t>& slot, std::size_t removed) {
  if (!slot) return;
  if (*slot == removed)
    slot.reset();
  else if (*slot > removed)
    --*slot;
}

}  // namespace

void begin_agent_rename(App& app, AgentKind kind, std::size_t index, std::string current_name) {
  app.rename_edit = RenameEdit{kind, index, std::move(current_name)};
}

void finish_agent_rename(App& app, bool commit, AgentKind kind, std::size_t index) {
  if (!app.rename_edit) return;
  RenameEdit edit = std::move(*app.rename_edit);
  app.rename_edit.reset();
  if (edit.kind != kind || edit.index != index) {
    app.rename_edit = std::move(edit);
    return;
  }
  if (!agent_exists(app, kind, index)) return;
  if (!commit) {
    set_agent_name(app, kind, index, edit.previous_name);
    return;
  }
  const auto current = trimmed_agent_name(app, kind, index);
  if (!current) return;
  if (auto failed = rename_agent(app, kind, index, current->first, edit.previous_name, current->second)) {
    app.status = *failed;
    set_agent_name(app, kind, index, edit.previous_name);
  }
}

std::optional<std::pair<std::size_t, std::string>> trimmed_agent_name(const App& app, AgentKind kind,
                                                                      std::size_t index) {
  if (!agent_exists(app, kind, index)) return std::nullopt;
  if (kind == AgentKind::Terminal) {
    const auto& t = *app.terminals[index];
    return std::pair{t.workspace(), std::string(text::trim_white_space(t.name()))};
  }
  const auto& c = *app.conversations[index];
  return std::pair{c.workspace(), std::string(text::trim_white_space(c.name()))};
}

std::optional<std::string> rename_agent(App& app, AgentKind kind, std::size_t index, std::size_t workspace,
                                        const std::string& old_name, const std::string& new_name) {
  if (!agent_exists(app, kind, index)) {
    return std::string(kind == AgentKind::Terminal ? rename_text::kTerminalGone : "Agent no longer exists");
  }
  if (new_name.empty() || new_name.size() > kMaxAgentNameBytes) return std::string(rename_text::kNameLength);
  if (new_name != old_name && name_used_by_another(app, kind, index, workspace, new_name))
    return std::string(rename_text::kNameTaken);

  const store::Settings settings_before = app.settings;
  const std::optional<TerminalMove> move_before = app.pending_terminal_move;
  if (kind == AgentKind::Conversation) {
    set_agent_name(app, kind, index, new_name);
    std::optional<std::string> key;
    if (auto* c = conversation_at(app, index)) key = console::active_session_id(*c);
    for (auto& profile : app.settings.conversations) {
      const bool same = key ? profile.thread_id == *key
                            : profile.workspace == workspace && profile.name == old_name;
      if (same) profile.name = new_name;
    }
    for (auto& task : app.settings.tasks)
      if (task.workspace == workspace && task.assignee == old_name) task.assignee = new_name;
  } else {
    set_agent_name(app, kind, index, new_name);
    for (auto& profile : app.settings.profiles) {
      if (profile.workspace == workspace && profile.name == old_name) {
        profile.name = new_name;
        break;  // only the first: later ones with the same name belong to other terminals
      }
    }
    if (app.pending_terminal_move && app.pending_terminal_move->workspace == workspace &&
        app.pending_terminal_move->name == old_name)
      app.pending_terminal_move->name = new_name;
  }
  // A rename is saved whenever saving is enabled, also during a self-check run.
  if (!app.saving_enabled || !app.context.settings_file) return std::nullopt;
  if (auto saved = app.context.settings_file->save(app.settings); !saved) {
    app.settings = settings_before;
    app.pending_terminal_move = move_before;
    set_agent_name(app, kind, index, old_name);
    return "Could not save workspace: " + saved.error();
  }
  return std::nullopt;
}

std::optional<std::string> remove_terminal_desk(App& app, std::size_t index) {
  if (index >= app.terminals.size()) return std::string(rename_text::kTerminalGone);
  if (!app.terminals[index]->exited()) return std::string(rename_text::kTerminalRunning);
  // Releasing the entry releases its session.
  app.terminals.erase(app.terminals.begin() + static_cast<std::ptrdiff_t>(index));
  const bool selected_removed = app.selected_terminal == index;
  shift_after_removal(app.selected_terminal, index);
  shift_after_removal(app.terminal_restart_request, index);
  shift_after_removal(app.desk_removal_request, index);
  shift_after_removal(app.keyboard_terminal, index);
  if (app.rename_edit && app.rename_edit->kind == AgentKind::Terminal) {
    if (app.rename_edit->index == index)
      app.rename_edit.reset();
    else if (app.rename_edit->index > index)
      --app.rename_edit->index;
  }
  if (!app.selected_terminal || selected_removed) app.terminal_keyboard_captured = false;
  return std::nullopt;
}

void with_names_before_edit(App& app, const std::function<void()>& step) {
  if (!app.rename_edit || !agent_exists(app, app.rename_edit->kind, app.rename_edit->index)) {
    step();
    return;
  }
  const RenameEdit edit = *app.rename_edit;
  const std::string typed = edit.kind == AgentKind::Terminal ? app.terminals[edit.index]->name()
                                                             : app.conversations[edit.index]->name();
  set_agent_name(app, edit.kind, edit.index, edit.previous_name);
  step();
  // The step may have removed agents; the edit then follows its agent or is gone.
  if (app.rename_edit && agent_exists(app, app.rename_edit->kind, app.rename_edit->index))
    set_agent_name(app, app.rename_edit->kind, app.rename_edit->index, typed);
}

void commit_rename_of_unselected_agent(App& app) {
  if (!app.rename_edit) return;
  const RenameEdit& edit = *app.rename_edit;
  const std::optional<std::size_t>& selected =
      edit.kind == AgentKind::Terminal ? app.selected_terminal : app.selected_agent;
  if (selected != edit.index) finish_agent_rename(app, true, edit.kind, edit.index);
}

void apply_pending_terminal_move(App& app) {
  if (!app.pending_terminal_move) return;
  const TerminalMove move = std::move(*app.pending_terminal_move);
  app.pending_terminal_move.reset();
  for (auto& profile : app.settings.profiles) {
    if (profile.workspace == move.workspace && profile.name == move.name) {
      profile.group = move.room;
      app.save_settings_reporting();
      return;
    }
  }
}

void run_terminal_restart_request(App& app) {
  if (!app.terminal_restart_request) return;
  const std::size_t index = *app.terminal_restart_request;
  app.terminal_restart_request.reset();
  if (auto failed = restart_terminal(app, index)) app.status = *failed;
}

void run_desk_removal_request(App& app) {
  if (!app.desk_removal_request) return;
  const std::size_t index = *app.desk_removal_request;
  app.desk_removal_request.reset();
  if (auto failed = remove_terminal_desk(app, index)) app.status = *failed;
}

}  // namespace kestrane::app
