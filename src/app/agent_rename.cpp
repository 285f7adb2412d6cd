/*
 * Renames agents in place and removes exited terminal desks, keeping the saved records and the
 * indexes held in App in step. While a rename is open, the agent's own name holds the text being
 * typed and app.rename_edit holds the name to go back to. Closing the edit trims the typed text,
 * checks it and carries it into the saved agents, tasks or launch profile that bear the old name.
 * The save then happens at once, or is queued with a record of what changed so that a late failure
 * can be taken back. Removal shifts the indexes that point past the removed desk, and the request
 * steps at the end run a restart or removal asked for earlier.
 */
#include "app/agent_rename.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/agent_launch.h"
#include "app/app.h"
#include "app/conversations.h"
#include "app/workspace_windows.h"
#include "console/conversation.h"
#include "json/text_writer.h"
#include "store/settings_file.h"
#include "store/validation.h"
#include "text/white_space.h"

namespace kestrane::app {
namespace {

// Null both for an index past the end and for a conversation that is not structured, so callers
// test one result. The pointer leads into the list's element and must not be kept across a
// removal.
console::AgentConversation* structured_conversation_at(App& app, std::size_t index) {
  if (index >= app.conversations.size()) return nullptr;
  auto* codex = as_structured(app.conversations[index].get());
  return codex ? &codex->conversation() : nullptr;
}

// The index counts within the list of its kind: terminal 0 and conversation 0 are different
// agents.
bool agent_exists(const App& app, AgentKind kind, std::size_t index) {
  return kind == AgentKind::Terminal ? index < app.terminals.size() : index < app.conversations.size();
}

// Sets the agent's own name (the one the views show and edit).
void set_agent_name(App& app, AgentKind kind, std::size_t index, const std::string& name) {
  // A stale index or a conversation without a structured part is passed over silently.
  if (kind == AgentKind::Terminal) {
    if (index < app.terminals.size()) app.terminals[index]->set_name(name);
  } else if (auto* c = structured_conversation_at(app, index)) {
    c->display_name = name;
  }
}

// Terminals and conversations share one set of names per workspace, while the same name in another
// workspace is free. The comparison is exact, so "Build" and "build" count as different names. The
// agent itself is skipped by kind and index, since its name may already hold the typed text.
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
  // With desk 2 removed, a slot at 2 becomes empty, a slot at 5 becomes 4 and a slot at 1 stays.
  if (!slot) return;
  if (*slot == removed)
    slot.reset();
  else if (*slot > removed)
    --*slot;
}

// What one rename changed, by identity: a write that fails frames later takes back this
// rename alone, whatever else changed since (the agent by its identity, the saved records
// only while they still bear the new name).
struct RenamedRecords {
  AgentKind kind = AgentKind::Terminal;
  std::size_t workspace = 0;
  std::string old_name, new_name;
  std::uint64_t agent = 0;                  // the terminal's id or the conversation's agent
  std::vector<store::AgentId> conversations;  // saved agents renamed, by their agent
  std::vector<std::uint64_t> tasks;         // tasks whose assignee was renamed, by id
  // A position can go stale before a late undo, which is why undo also compares the workspace and
  // the new name there.
  std::optional<std::size_t> profile;       // the launch profile renamed, by position

  // What the rename adds to the document's file text: the difference of the two names as
  // JSON strings, once per renamed record.
  std::size_t grows() const {
    std::string was, is;
    json::append_escaped(was, old_name);
    json::append_escaped(is, new_name);
    // A shorter or equal name counts as no growth, which also keeps the unsigned subtraction below
    // from wrapping. Renaming "Bob" to "Bobby" in one saved agent and two tasks gives 2 * 3 = 6
    // bytes.
    if (is.size() <= was.size()) return 0;
    const std::size_t records = conversations.size() + tasks.size() + (profile ? 1 : 0);
    return (is.size() - was.size()) * records;
  }

  // Takes the settings as a parameter because it runs on app.settings after an immediate refusal
  // and on whatever settings the queued save hands it later. An agent or record renamed again in
  // the meantime no longer bears new_name and keeps its later name.
  void undo(App& app, store::Settings& settings) const {
    if (kind == AgentKind::Terminal) {
      for (auto& t : app.terminals)
        if (t->id() == agent && t->name() == new_name) t->set_name(old_name);
    } else {
      for (auto& c : app.conversations)
        if (c->agent_id() == agent && c->name() == new_name)
          if (auto* structured = as_structured(c.get())) structured->conversation().display_name = old_name;
    }
    for (store::ConversationProfile& saved : settings.conversations)
      if (saved.name == new_name &&
          std::find(conversations.begin(), conversations.end(), saved.agent_id) != conversations.end())
        saved.name = old_name;
    for (store::Task& task : settings.tasks)
      if (std::find(tasks.begin(), tasks.end(), task.id) != tasks.end() && task.assignee == new_name)
        task.assignee = old_name;
    if (profile && *profile < settings.profiles.size() && settings.profiles[*profile].workspace == workspace &&
        settings.profiles[*profile].name == new_name)
      settings.profiles[*profile].name = old_name;
  }
};

}  // namespace

// current_name is what a cancel or a refusal restores, so it must be taken before any typed text
// reaches the agent.
void begin_agent_rename(App& app, AgentKind kind, std::size_t index, std::string current_name) {
  app.rename_edit = RenameEdit{kind, index, std::move(current_name)};
}

void finish_agent_rename(App& app, bool commit, AgentKind kind, std::size_t index) {
  if (!app.rename_edit) return;
  // The edit is moved out first, so previous_name stays valid here while app.rename_edit is
  // already clear. A call for another agent puts it back untouched.
  RenameEdit edit = std::move(*app.rename_edit);
  app.rename_edit.reset();
  if (edit.kind != kind || edit.index != index) {
    app.rename_edit = std::move(edit);
    return;
  }
  // The agent went away during the edit: there is no name to restore, and the edit stays closed.
  if (!agent_exists(app, kind, index)) return;
  if (!commit) {
    set_agent_name(app, kind, index, edit.previous_name);
    return;
  }
  const auto current = trimmed_agent_name(app, kind, index);
  if (!current) return;
  // The early refusals of rename_agent leave the agent's name as typed, so the previous name has
  // to be put back here.
  if (auto failed = rename_agent(app, kind, index, current->first, edit.previous_name, current->second)) {
    app.report_refusal(std::move(*failed));
    set_agent_name(app, kind, index, edit.previous_name);
  }
}

// Returns the workspace and the trimmed name without changing the agent: " Bob " gives "Bob", and
// a blank name gives an empty string, which rename_agent refuses.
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

// Refuses before changing anything when the agent, the length or the name is wrong. After that the
// memory is changed first and saved second, so each later failure path has to restore both the
// settings and the agent's name. old_name is passed in because the agent may already show the
// typed text.
std::optional<std::string> rename_agent(App& app, AgentKind kind, std::size_t index, std::size_t workspace,
                                        const std::string& old_name, const std::string& new_name) {
  if (!agent_exists(app, kind, index)) {
    return std::string(kind == AgentKind::Terminal ? rename_text::kTerminalGone : "Agent no longer exists");
  }
  // The limit counts bytes, so a name with multi-byte characters reaches it with fewer characters.
  if (new_name.empty() || new_name.size() > kMaxAgentNameBytes) return std::string(rename_text::kNameLength);
  // An unchanged name skips this check, but still goes on to the save.
  if (new_name != old_name && name_used_by_another(app, kind, index, workspace, new_name))
    return std::string(rename_text::kNameTaken);

  // A viewer's rename is written off the frame (app/settings_saves.h): what it changed is
  // remembered by identity, so that a failed write can take back this rename alone.
  const bool deferred = app.deferred_saves && app.saving_enabled && app.context.settings_file;
  std::optional<store::Settings> settings_before;
  // The full copy is needed by the save at once alone; a queued save relies on RenamedRecords
  // instead, as restoring an old copy frames later would wipe out other changes.
  if (!deferred) settings_before = app.settings;
  RenamedRecords renamed;
  renamed.kind = kind;
  renamed.workspace = workspace;
  renamed.old_name = old_name;
  renamed.new_name = new_name;
  renamed.agent = kind == AgentKind::Terminal ? app.terminals[index]->id() : app.conversations[index]->agent_id();
  if (kind == AgentKind::Conversation) {
    set_agent_name(app, kind, index, new_name);
    std::optional<std::string> key;
    if (auto* c = structured_conversation_at(app, index)) key = console::active_session_id(*c);
    for (store::ConversationProfile& profile : app.settings.conversations) {
      // With an active session, its id decides, so a saved agent is found even when its saved name
      // differs from old_name. Without one, the workspace and the old name have to match.
      const bool same = key ? profile.thread_id == *key
                            : profile.workspace == workspace && profile.name == old_name;
      if (!same) continue;
      // A record that already had the new name is not noted, otherwise an undo would give it a
      // name it did not have.
      if (profile.name != new_name) renamed.conversations.push_back(profile.agent_id);
      profile.name = new_name;
    }
    // Tasks refer to their agent by name, so they must follow the rename or they would point to
    // nobody.
    for (store::Task& task : app.settings.tasks)
      if (task.workspace == workspace && task.assignee == old_name) {
        task.assignee = new_name;
        renamed.tasks.push_back(task.id);
      }
  } else {
    set_agent_name(app, kind, index, new_name);
    for (std::size_t i = 0; i < app.settings.profiles.size(); ++i) {
      store::LaunchProfile& profile = app.settings.profiles[i];
      if (profile.workspace == workspace && profile.name == old_name) {
        profile.name = new_name;
        renamed.profile = i;
        break;  // only the first: later ones with the same name belong to other terminals
      }
    }
  }
  // A rename is saved whenever saving is enabled, also during a self-check run.
  if (!app.saving_enabled || !app.context.settings_file) return std::nullopt;
  if (deferred) {
    // Checked as the save at once checks it, on the records it renamed alone.
    std::optional<std::string> refusal;
    if (renamed.profile) {
      if (auto valid = store::validate_launch_profile_record(app.settings, app.settings.profiles[*renamed.profile]);
          !valid)
        refusal = valid.error();
    } else if (!renamed.conversations.empty()) {
      if (auto valid = store::validate_saved_agent_records(app.settings); !valid) refusal = valid.error();
    }
    const std::size_t grows = renamed.grows();
    // The size is checked before queueing, so a rename that would make the file too large is
    // refused now, while the user is still at the edit.
    if (!refusal && !app_storage(app).fits(grows)) refusal = std::string(store::kSettingsTooLarge);
    if (refusal) {
      renamed.undo(app, app.settings);
      return "Could not save workspace: " + *refusal;
    }
    // The lambda owns a copy of the record, since the local one is gone by the time a write can
    // fail, but it holds App by reference.
    DeferredSave save{[&app, renamed](store::Settings& settings) { renamed.undo(app, settings); }, true, false,
                      "Could not save workspace: "};
    save.grows = grows;
    app.deferred_saves->push_back(std::move(save));
    return std::nullopt;
  }
  if (auto saved = app.context.settings_file->save(app.settings); !saved) {
    // settings_before is filled here because the deferred branch has already returned. The agent's
    // name lives outside the settings and is restored separately.
    app.settings = std::move(*settings_before);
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
  // Compared before the shift: with desk 3 selected, removing desk 2 moves the selection to 2,
  // which would then look like the removed desk.
  const bool selected_removed = app.selected_terminal == index;
  shift_after_removal(app.selected_terminal, index);
  shift_after_removal(app.terminal_restart_request, index);
  shift_after_removal(app.desk_removal_request, index);
  shift_after_removal(app.keyboard_terminal, index);
  // The open edit follows its terminal: removing desk 1 turns an edit of desk 3 into one of desk
  // 2. Edits of conversations index another list and stay as they are.
  if (app.rename_edit && app.rename_edit->kind == AgentKind::Terminal) {
    if (app.rename_edit->index == index)
      app.rename_edit.reset();
    else if (app.rename_edit->index > index)
      --app.rename_edit->index;
  }
  if (!app.selected_terminal || selected_removed) app.terminal_keyboard_captured = false;
  return std::nullopt;
}

// Runs the step while the edited agent bears its previous name, so that the step does not read or
// store half-typed text, then puts the typed text back.
void with_names_before_edit(App& app, const std::function<void()>& step) {
  if (!app.rename_edit || !agent_exists(app, app.rename_edit->kind, app.rename_edit->index)) {
    step();
    return;
  }
  // Copied, because the step may close the edit or change its index.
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
  // An empty selection also differs from the index, so deselecting commits the edit too. The kind
  // and index are passed by value, which matters because finish_agent_rename clears the edit they
  // are read from.
  if (selected != edit.index) finish_agent_rename(app, true, edit.kind, edit.index);
}

void run_terminal_restart_request(App& app) {
  if (!app.terminal_restart_request) return;
  const std::size_t index = *app.terminal_restart_request;
  // Cleared before the attempt, so a refused restart is reported once instead of being tried again
  // on the next call.
  app.terminal_restart_request.reset();
  if (auto failed = restart_terminal(app, index)) app.status = *failed;
}

void run_desk_removal_request(App& app) {
  if (!app.desk_removal_request) return;
  const std::size_t index = *app.desk_removal_request;
  // Cleared first for the same reason; a desk that is still running is refused and has to be
  // requested again after it exits.
  app.desk_removal_request.reset();
  if (auto failed = remove_terminal_desk(app, index)) app.status = *failed;
}

}  // namespace kestrane::app
