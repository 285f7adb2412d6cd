/*
 * Each dialog here runs in two steps per frame: it draws and returns a choice, and once the
 * dialog's scope has ended the choice is acted on. An action first hands App's settings, an
 * app_storage and the live facts to a headless function that may refuse; only after it succeeds
 * are the live terminals, conversations, start-ups and selection changed to match. Workspaces and
 * rooms are known by index, so removing one means renumbering whatever lies after it. Open
 * requests sit in optional slots of App and its forms, which show_workspace_windows looks at in a
 * fixed order, so a slot filled by an earlier window is served in the same frame.
 */
#include "app/workspace_windows.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/conversations.h"
#include "app/manager_host.h"
#include "app/room_release.h"
#include "app/task_board_view.h"
#include "app/terminal_sessions.h"
#include "app/workspace_dialogs.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "ui/dialog_frame.h"
#include "ui/repaint.h"
#include "ui/room_dialogs.h"
#include "ui/widgets.h"

namespace kestrane::app {
namespace {

// Must be called only while the settings are open. The two input fields live in the forms across
// frames; the snapshot records which workspace they were filled from, so typed text survives until
// the selection changes or the dialog closes.
void show_settings_window(App& app) {
  WorkspaceForms& forms = app.forms;
  if (app.selected_workspace >= app.settings.workspaces.size()) {
    app.workspace_settings_open = false;
    forms.workspace_settings_snapshot.reset();
    return;
  }
  const store::Workspace& w = app.settings.workspaces[app.selected_workspace];
  // Refills the fields on the first frame after opening or when another workspace is selected.
  // Without the index test, text typed for workspace 0 would be saved into workspace 1 after a
  // switch.
  if (!forms.workspace_settings_snapshot ||
      forms.workspace_settings_snapshot->index != app.selected_workspace) {
    forms.workspace_settings_snapshot =
        WorkspaceSettingsSnapshot{w.name, app.selected_workspace, w.directory};
    forms.workspace_name_input = w.name;
    forms.workspace_folder_input = w.directory;
  }
  WorkspaceSettingsChoice choice = WorkspaceSettingsChoice::None;
  bool close = false;
  {
    // What it edits is its workspace: a dialog opened from it closes when it turns to another.
    ui::DialogFrame dialog("Workspace settings", 620.0f, {.subject = w.id});
    if (dialog.shown()) {
      choice = show_workspace_settings(dialog, w.name, forms.workspace_name_input, forms.workspace_folder_input,
                                       workspace_busy(app_live_places(app), app.selected_workspace),
                                       app.settings.workspaces.size(),
                                       [&](std::string_view name) { note_control(app, name); });
      if (!forms.settings_error.empty()) ui::warning_text(forms.settings_error);
      note_dialog(app, "workspace-settings", dialog);
      // Which workspace's settings are open, for the diagnostic trace.
      if (app.manager) app.manager->frame_texts["workspace-settings"] = w.name;
    }
    // Read while the dialog object still exists; a dialog closed by its frame ends the same way as
    // Cancel.
    close = !dialog.open();
  }
  switch (choice) {
    case WorkspaceSettingsChoice::None: break;
    case WorkspaceSettingsChoice::Save: {
      // A refused save leaves `close` as it was, so the dialog normally stays up with the typed
      // text and shows the error from the next frame on.
      auto saved = update_workspace(app.settings, app_storage(app), app.selected_workspace,
                                    forms.workspace_name_input, forms.workspace_folder_input);
      if (saved)
        close = true;
      else
        forms.settings_error = saved.error();
      break;
    }
    case WorkspaceSettingsChoice::Cancel: close = true; break;
    case WorkspaceSettingsChoice::Browse:
      forms.folder_chooser = folder_chooser_start(forms.workspace_folder_input);
      // Sends the folder chosen later back to this form rather than to the create dialog;
      // show_folder_window reads the flag.
      forms.folder_chooser_for_new_workspace = false;
      break;
    // Only files the request. show_workspace_windows looks at it right after this window, so the
    // confirmation appears in the same frame, with the settings still open behind it.
    case WorkspaceSettingsChoice::Delete: app.pending_workspace_action = app.selected_workspace; break;
  }
  // Dropping the snapshot discards unsaved text: the next opening fills the fields again from the
  // stored name and folder.
  if (close) {
    app.workspace_settings_open = false;
    forms.workspace_settings_snapshot.reset();
    forms.settings_error.clear();
  }
}

// Needs pending_workspace_action to hold a value, as it is dereferenced at once. The index is
// checked again on each frame because the list of workspaces can shrink while the request waits.
void show_deletion_window(App& app) {
  const std::size_t index = *app.pending_workspace_action;
  if (index >= app.settings.workspaces.size()) {
    app.pending_workspace_action.reset();
    return;
  }
  const std::string name = app.settings.workspaces[index].name;
  WorkspaceDeletionChoice choice = WorkspaceDeletionChoice::None;
  bool open = true;
  {
    ui::DialogFrame dialog("Delete workspace?", 460.0f);
    if (dialog.shown()) {
      choice = show_workspace_deletion(dialog, name, [&](std::string_view control) { note_control(app, control); });
      note_dialog(app, "workspace-deletion", dialog);
    }
    open = dialog.open();
  }
  // Closing the dialog wins over Delete if both come in one frame.
  if (choice == WorkspaceDeletionChoice::Cancel || !open) {
    app.pending_workspace_action.reset();
  } else if (choice == WorkspaceDeletionChoice::Delete) {
    // After a refusal the request stays set, so the confirmation remains open; after success
    // delete_workspace_from_app has cleared it.
    if (auto failed = delete_workspace_from_app(app, index)) {
      app.report_refusal(*failed);
      // Recognises a manager refusal by the opening words of its text and turns to page 3, the
      // manager page. Rewording that message where it is made would silently stop the page change.
      if (failed->starts_with("Remove manager roles/templates")) app.workspace_view = 3;
    }
  }
}

// Needs room_deletion_request to hold a value. The facts are gathered anew on each frame, so a
// terminal leaving the room or a manager being released shows in the open dialog without reopening
// it.
void show_room_deletion_window(App& app) {
  const RoomDeletionRequest request = *app.forms.room_deletion_request;
  if (request.workspace >= app.settings.workspaces.size() ||
      request.room >= app.settings.workspaces[request.workspace].groups.size()) {
    app.forms.room_deletion_request.reset();
    return;
  }
  const store::Workspace& w = app.settings.workspaces[request.workspace];
  ui::RoomDeletionFacts facts;
  facts.name = w.groups[request.room];
  facts.occupancy =
      room_occupancy(app_live_places(app), app_manager_facts(app), request.workspace, request.room);
  facts.saved_references = saved_room_references(app.settings, request.workspace, request.room);
  facts.room_count = w.groups.size();
  facts.manager_refusal = check_room_manager_released(app, request.workspace, request.room);
  ui::RoomDeletionChoice choice = ui::RoomDeletionChoice::None;
  bool open = true;
  {
    ui::DialogFrame dialog("Delete room?", 460.0f);
    if (dialog.shown()) {
      choice = ui::show_room_deletion(facts, dialog, [&](std::string_view name) { note_control(app, name); });
      note_control(app, "room-delete-confirm");  // the body's last control
      note_dialog(app, "room-deletion", dialog);
      // Traces the refusal even when there is none, as "-", so an absent refusal can be told from
      // a dialog that was not drawn.
      if (agent_trace_enabled(app) && app.manager)
        app.manager->frame_texts["room-delete-refusal"] = facts.manager_refusal.value_or("-");
    }
    open = dialog.open();
  }
  if (choice == ui::RoomDeletionChoice::Cancel || !open) {
    app.forms.room_deletion_request.reset();
  } else if (choice == ui::RoomDeletionChoice::Delete) {
    // The request is cleared there only when the room is really deleted; a refusal goes to the
    // status line and leaves this dialog open.
    delete_room_from_app(app, request.workspace, request.room);
  }
}

// Needs folder_chooser to hold a value: the path being browsed. Navigating only replaces that
// path, and the next frame asks the reader for its listing.
void show_folder_window(App& app) {
  WorkspaceForms& forms = app.forms;
  const std::string path = *forms.folder_chooser;
  // The listing is read off the UI thread; until it arrives the browser says so.
  const FolderListing* listing = forms.folder_reader.listing_for(path);
  const FolderBrowserListing shown_listing =
      listing ? browser_listing(*listing)
              : reading_listing(path, forms.folder_reader.waiting_for_others());
  // Keeps frames coming while the reader works, so the listing appears when it arrives and not at
  // the next mouse or key event.
  if (!listing) ui::request_animation_frame();
  FolderBrowserResult choice;
  bool open = true;
  {
    // The list grows and shrinks with the folder shown; so does the dialog.
    ui::DialogFrame dialog("Choose project folder", 560.0f);
    if (dialog.shown()) {
      // The browser's controls by their labels: "folder-chooser/Use this folder".
      choice = show_folder_browser(shown_listing, [&](std::string_view label) {
        if (!agent_trace_enabled(app)) return;
        // The buffer is reused for each label, so a view of it is good only until the next control
        // is noted.
        thread_local std::string name;
        name.assign("folder-chooser/").append(label);
        note_control(app, name);
      });
      note_dialog(app, "folder-chooser", dialog);
    }
    open = dialog.open();
  }
  if (choice.kind == FolderBrowserResult::Kind::Navigate) {
    forms.folder_chooser = choice.path;
  } else if (choice.kind == FolderBrowserResult::Kind::Choose) {
    // With both dialogs open the flag decides: set, the path goes to the new workspace; clear, to
    // the settings. With one open, that one gets it whatever the flag says, and with none open the
    // choice is dropped.
    if (app.workspace_settings_open && !(forms.folder_chooser_for_new_workspace && app.create_workspace_dialog_open))
      forms.workspace_folder_input = choice.path;
    else if (app.create_workspace_dialog_open)
      app.new_workspace_folder = choice.path;
    forms.folder_chooser.reset();
  }
  // Comes after the choice, so closing also cancels a Navigate made in the same frame. The reader
  // is reset whenever no path is left to browse.
  if (!open) forms.folder_chooser.reset();
  if (!forms.folder_chooser) forms.folder_reader.reset();
}

// The conversations as the task board sees them, and how it reaches them.
struct TaskBoardLinks {
  std::vector<TaskBoardAgent> agents;
  SendPrompt send;
  SetStatusLine status_line;
};

// The callbacks hold App by reference and look the conversation up by position at each call, so
// the links are built for immediate use and not kept.
TaskBoardLinks task_board_links(App& app) {
  TaskBoardLinks links;
  // Ended conversations are listed too: a position in `agents` must equal the position in
  // app.conversations, since `send` and `status_line` take that same number.
  for (const auto& c : app.conversations)
    links.agents.push_back({c->name(), c->workspace(), c->ended()});
  links.send = [&app](std::size_t conversation,
                      const std::string& prompt) -> std::expected<void, std::string> {
    // A position out of range and a conversation that is not structured both end as null and give
    // the same refusal.
    auto* codex = conversation < app.conversations.size()
                      ? as_structured(app.conversations[conversation].get())
                      : nullptr;
    if (!codex) return std::unexpected(std::string("Agent is starting"));
    return console::send_agent_prompt(codex->conversation(), prompt);
  };
  links.status_line = [&app](std::size_t conversation, const std::string& text) {
    if (conversation >= app.conversations.size()) return;
    if (auto* codex = as_structured(app.conversations[conversation].get()))
      console::set_agent_status_line(codex->conversation(), text);
  };
  return links;
}

}  // namespace

// `save` stays empty when App has no settings file. The callback holds its own copy of the file
// handle, not a reference to App.
Storage app_storage(const App& app) {
  Storage storage;
  if (auto file = app.context.settings_file)
    storage.save = [file](const store::Settings& s) { return file->save(s); };
  storage.saving_enabled = app.saving_enabled;
  storage.self_check = app.smoke_started.has_value();
  storage.deferred = app.deferred_saves;
  // The size is worked out only when saves are deferred; otherwise the field keeps its default.
  if (storage.deferred) storage.deferred_bytes = deferred_settings_bytes(app);
  return storage;
}

LivePlaces app_live_places(const App& app) {
  LivePlaces live;
  app_live_places_into(app, live);
  return live;
}

void app_live_places_into(const App& app, LivePlaces& live) {
  live.terminals.clear();
  live.conversations.clear();
  live.launches.clear();
  // Exited terminals and ended conversations are included, so positions match App's lists. The
  // flags have opposite senses: a terminal's is true while it runs, a conversation's once it has
  // ended.
  for (const auto& t : app.terminals)
    live.terminals.push_back({t->workspace(), t->room(), !t->exited()});
  for (const auto& c : app.conversations)
    live.conversations.push_back({c->workspace(), c->room(), c->agent_id(), c->ended()});
  for (const auto& launch : app.terminal_launches) live.launches.push_back({launch.workspace, launch.room});
}

// Without a manager the facts are returned as constructed, with nothing gathered.
ManagerFacts app_manager_facts(const App& app) {
  ManagerFacts facts;
  if (!app.manager) return facts;
  const manager::ManagerRuntime& runtime = app.manager->runtime;
  const manager::ManagerSnapshot& s = runtime.snapshot;
  // A storage error counts as unsettled even if the runtime itself has come to rest.
  facts.state_settled = manager::is_settled(runtime) && runtime.storage_error.empty();
  for (const manager::ManagerRecord& m : s.managers) {
    // `group` stays empty for a manager of a whole workspace and is filled only for a group scope.
    ManagerRole role{m.agent_id, manager::scope_workspace(m.scope), std::nullopt};
    if (const auto* group = std::get_if<manager::GroupScope>(&m.scope)) role.group = group->group_id;
    facts.roles.push_back(role);
  }
  for (const manager::WorkerTemplate& t : s.templates) facts.worker_templates.push_back(t.workspace_id);
  // One entry per unfinished task: a workspace with three of them is listed three times.
  for (const manager::ManagedTask& t : s.tasks)
    if (!manager::is_finished_task_state(t.state)) facts.unsettled_tasks.push_back(t.workspace_id);
  for (const manager::Delivery& d : s.deliveries) {
    // An uncertain delivery is settled as far as the workspace is concerned: nothing
    // more will happen to it.
    if (manager::is_live_delivery_state(d.state)) facts.unsettled_deliveries.push_back(d.workspace_id);
    // Separate from the test above: that one records the workspace a delivery belongs to, this one
    // the agent it is aimed at.
    if (d.state == manager::DeliveryState::Dispatching || d.state == manager::DeliveryState::Sent ||
        d.state == manager::DeliveryState::Accepted || d.state == manager::DeliveryState::Cancelling)
      facts.deliveries_in_flight.push_back(d.target_agent_id);
  }
  // Counted over the whole application, with no workspace attached.
  for (const manager::LaunchIntent& intent : s.launches)
    if (manager::is_live_delivery_state(intent.state)) ++facts.unsettled_launch_intents;
  return facts;
}

void confirm_create_workspace(App& app) {
  auto created = create_workspace(app.settings, app_storage(app), app.new_workspace_name,
                                  app.new_workspace_folder);
  // On failure the dialog stays open with the typed name and folder as they were.
  if (!created) {
    app.forms.create_workspace_error = created.error();
    return;
  }
  app.selected_workspace = *created;
  app.selected_room = 0;
  app.selected_terminal.reset();
  app.selected_agent.reset();
  app.new_workspace_name.clear();
  app.create_workspace_dialog_open = false;
  app.forms.create_workspace_error.clear();
}

void reset_workspace_arrangement(App& app) {
  if (auto reset = reset_arrangement(app.settings, app_storage(app), app.selected_workspace);
      !reset)
    app.status = reset.error();
  app.campus_view_requested = true;
}

// Settings go first: if delete_workspace refuses, nothing live has been touched. From there on no
// step can refuse.
std::optional<std::string> delete_workspace_from_app(App& app, std::size_t workspace) {
  auto deleted = delete_workspace(app.settings, app_storage(app), app_live_places(app),
                                  app_manager_facts(app), workspace);
  if (!deleted) return deleted.error();

  // Taken before anything is erased or renumbered, so that these lists line up with the positions
  // held in `before`.
  std::vector<std::size_t> terminal_workspaces, conversation_workspaces;
  for (const auto& t : app.terminals) terminal_workspaces.push_back(t->workspace());
  for (const auto& c : app.conversations) conversation_workspaces.push_back(c->workspace());
  Selection before{app.selected_workspace, app.selected_room, app.selected_terminal,
                   app.selected_agent, app.forms.task_target};
  const Selection after = selection_after_workspace_removal(
      before, workspace, terminal_workspaces, conversation_workspaces,
      app.settings.workspaces.size());
  // Erasing must come before renumbering. When workspace 1 is deleted, terminals of workspace 2
  // become 1; done the other way round, they would then be erased as if they belonged to the
  // deleted one.
  std::erase_if(app.terminals, [&](const auto& t) { return t->workspace() == workspace; });
  std::erase_if(app.conversations, [&](const auto& c) { return c->workspace() == workspace; });
  for (auto& t : app.terminals)
    if (t->workspace() > workspace) t->set_place(t->workspace() - 1, t->room());
  for (auto& c : app.conversations)
    if (c->workspace() > workspace) c->set_place(c->workspace() - 1, c->room());
  // Start-ups join `terminals` at their launch's place (none is in the deleted workspace).
  for (auto& launch : app.terminal_launches)
    if (launch.workspace > workspace) --launch.workspace;
  app.selected_workspace = after.workspace;
  app.selected_room = after.room;
  app.selected_terminal = after.terminal;
  app.selected_agent = after.agent;
  app.forms.task_target = after.task_target;
  app.account_switch_dialog_agent.reset();
  app.pending_workspace_action.reset();
  // A pending move names its terminal by position and its workspace by index, and both may have
  // shifted, so it is dropped rather than translated.
  app.forms.pending_terminal_move.reset();
  app.forms.folder_chooser.reset();
  app.forms.folder_reader.reset();
  app.terminal_launch_dialog_open = false;
  return std::nullopt;
}

// The manager check is made again here, at the moment of deletion, and its result passed to
// delete_room along with fresh live facts.
void delete_room_from_app(App& app, std::size_t workspace, std::size_t room) {
  auto deleted = delete_room(app.settings, app_storage(app), app_live_places(app), app_manager_facts(app),
                             check_room_manager_released(app, workspace, room), workspace, room);
  if (!deleted) {
    app.status = deleted.error().text;
    if (deleted.error().show_manager_page) app.workspace_view = 3;
    return;
  }
  // With room 2 deleted, a terminal in room 3 goes to 2, one in room 1 stays, and one left in room
  // 2 goes to 0. Other workspaces are not touched.
  for (auto& t : app.terminals)
    if (t->workspace() == workspace) t->set_place(workspace, room_after_removal(t->room(), room));
  for (auto& c : app.conversations)
    if (c->workspace() == workspace) c->set_place(workspace, room_after_removal(c->room(), room));
  for (auto& launch : app.terminal_launches)
    if (launch.workspace == workspace) launch.room = room_after_removal(launch.room, room);
  if (workspace == app.selected_workspace && workspace < app.settings.workspaces.size()) {
    const std::size_t rooms = app.settings.workspaces[workspace].groups.size();
    // Keeps the selection within the rooms that remain: with three left, a selected 3 becomes 2.
    // The test for zero keeps `rooms - 1` from wrapping round.
    app.selected_room = std::min(app.selected_room, rooms == 0 ? 0 : rooms - 1);
  }
  app.forms.room_deletion_request.reset();
}

// An empty result means moved, already there or dropped as out of date; only a refusal or failed
// save gives text.
std::optional<std::string> move_terminal_from_app(App& app, const PendingTerminalMove& move) {
  if (move.terminal >= app.terminals.size()) return std::nullopt;
  TerminalProcess& terminal = *app.terminals[move.terminal];
  // The position alone is not proof: the list may have changed since the request was made, and
  // another terminal may now stand there.
  if (terminal.name() != move.name || terminal.workspace() != move.workspace) return std::nullopt;
  if (terminal.room() == move.room) return std::nullopt;
  auto moved = move_terminal_room(app.settings, app_storage(app), app_live_places(app),
                                  app_manager_facts(app), move.workspace, move.name,
                                  terminal.room(), move.room);
  if (!moved) return moved.error();
  // Reached only after the move was accepted, so the live room and the saved one do not part.
  terminal.set_place(move.workspace, move.room);
  return std::nullopt;
}

std::expected<void, std::string> send_task_from_app(App& app, std::uint64_t task_id) {
  const TaskBoardLinks links = task_board_links(app);
  return send_task(app.settings, app_storage(app), links.agents, app.forms.task_target,
                   app.selected_workspace, task_id, links.send, links.status_line);
}

void note_dialog(App& app, std::string_view name, const ui::DialogFrame& dialog) {
  if (agent_trace_enabled(app)) ui::note_dialog_parts(name, dialog, app.control_rects);
}

// Call once per frame. The settings window comes before the deletion and folder windows because
// its buttons fill their slots.
void show_workspace_windows(App& app) {
  // Empties the slot before acting, so a refused move is reported once and not tried again on each
  // frame.
  if (auto move = std::exchange(app.forms.pending_terminal_move, std::nullopt))
    if (auto failed = move_terminal_from_app(app, *move)) app.report_refusal(std::move(*failed));
  if (app.workspace_settings_open)
    show_settings_window(app);
  else
    app.forms.settings_error.clear();
  if (app.pending_workspace_action) show_deletion_window(app);
  if (app.forms.room_deletion_request) show_room_deletion_window(app);
  if (app.forms.folder_chooser) show_folder_window(app);
}

void show_add_room_area(App& app) {
  // While the row is closed only the error is cleared; a name typed earlier stays, as Create and
  // Cancel are what clear it.
  if (!app.add_room_dialog_open) {
    app.forms.room_error.clear();
    return;
  }
  const ui::AddRoomRowResult row =
      ui::show_add_room_row(app.forms.room_name_input, [&](std::string_view name) { note_control(app, name); });
  if (!app.forms.room_error.empty()) ui::warning_text(app.forms.room_error);
  if (row.create) {
    // A refusal keeps the row open with the typed name; its text is drawn from the next frame,
    // since the warning comes before this step.
    auto created = create_room(app.settings, app_storage(app), app.selected_workspace,
                               app.forms.room_name_input);
    if (created) {
      app.selected_room = *created;
      // The campus frames the workspace anew, so that the new room is seen: the camera
      // kept the extent of the rooms it was fitted to.
      app.campus_view_requested = true;
      app.forms.room_name_input.clear();
      app.forms.room_error.clear();
      app.add_room_dialog_open = false;
    } else {
      app.forms.room_error = created.error();
    }
  } else if (row.cancel) {
    app.forms.room_name_input.clear();
    app.forms.room_error.clear();
    app.add_room_dialog_open = false;
  }
}

// Builds the page anew on each frame; `links` and `storage` are named locals so that they last
// until show_task_board returns.
void show_task_board_area(App& app) {
  const TaskBoardLinks links = task_board_links(app);
  const Storage storage = app_storage(app);
  TaskBoardPage page{app.settings,
                     storage,
                     app.selected_workspace,
                     app.forms.task_title_input,
                     app.forms.task_instructions_input,
                     app.forms.task_target,
                     links.agents,
                     links.send,
                     links.status_line,
                     [&app](std::string text) { app.report_refusal(std::move(text)); }};
  page.note_area = [&app](std::string_view name, const ImRect& rect) { note_control(app, name, rect); };
  show_task_board(page);
}

void show_create_workspace_control(App& app) {
  const bool clicked = show_create_workspace_button();
  // Noted before the early return, so the button is traced on frames without a click too.
  note_control(app, "create-workspace");
  if (!clicked) return;
  app.create_workspace_dialog_open = true;
  app.forms.create_workspace_error.clear();
  // Offers the selected workspace's folder as a starting point. With no valid selection the folder
  // left from before stays.
  if (app.selected_workspace < app.settings.workspaces.size())
    app.new_workspace_folder = app.settings.workspaces[app.selected_workspace].directory;
}

}  // namespace kestrane::app
