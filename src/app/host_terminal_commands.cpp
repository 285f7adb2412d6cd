// The terminal commands of the host command executor: a terminal started at a desk of the
// admitted workspace, input, resizing and stopping of its process, its restart and
// removal, its activity line, name and room, and the forgetting of saved terminal
// settings. Process operations report an error as uncertain (the bytes or the signal may
// have reached the child); desk operations and the activity line refuse and change
// nothing.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/agent_launch.h"
#include "app/agent_rename.h"
#include "app/app.h"
#include "app/host_commands.h"
#include "app/record_lookups.h"
#include "app/workspace_windows.h"
#include "store/settings_file.h"
#include "store/settings_json.h"
#include "store/validation.h"
#include "terminal/session.h"
#include "text/white_space.h"

namespace kestrane::app {
namespace {

std::optional<std::size_t> admitted_index(const App& app, store::WorkspaceId admitted) {
  for (std::size_t i = 0; i < app.settings.workspaces.size(); ++i)
    if (app.settings.workspaces[i].id == admitted) return i;
  return std::nullopt;
}

std::optional<std::size_t> room_of(const store::Workspace& workspace, store::GroupId group) {
  for (std::size_t i = 0; i < workspace.group_ids.size(); ++i)
    if (workspace.group_ids[i] == group) return i;
  return std::nullopt;
}

// The terminal with that id whose desk is in the admitted workspace.
std::optional<std::size_t> find_terminal(const App& app, std::size_t workspace, std::uint64_t id) {
  for (std::size_t i = 0; i < app.terminals.size(); ++i)
    if (app.terminals[i]->id() == id && app.terminals[i]->workspace() == workspace) return i;
  return std::nullopt;
}

DispatchResult start_terminal(App& app, store::WorkspaceId admitted, const actions::StartTerminal& a) {
  if (!app_storage(app).saving_enabled) return refused(host_text::kStorageUnavailable);
  const auto index = admitted_index(app, admitted);
  if (!index) return refused(host_text::kWorkspaceGone);
  const store::Workspace& workspace = app.settings.workspaces[*index];
  if (cached_workspace_fingerprint(workspace) != a.expected_revision) return refused(host_text::kConfigurationStale);
  const auto room = room_of(workspace, a.group);
  if (!room) return refused(host_text::kRoomGone);
  if (auto failed = add_terminal_desk(app, *index, *room, a.name, a.executable, a.args, a.save)) return refused(*failed);
  return applied(host_text::kTerminalQueued);
}

// A process operation's error: the input, size or signal may have reached the child.
DispatchResult process_result(const std::expected<void, std::string>& done) {
  if (!done) return uncertain(done.error());
  return applied(host_text::kTerminalAccepted);
}

// Rename and move. The saved setting that follows the terminal to its new room is the
// one named like the terminal before the rename, which the rename carried to the new
// name: matched by the new name, another terminal's saved setting that already bore it
// would be moved instead.
DispatchResult terminal_metadata(App& app, std::size_t workspace, std::size_t index,
                                 const actions::terminal::Metadata& a) {
  const Storage storage = app_storage(app);
  if (!storage.saving_enabled) return refused(host_text::kSettingsGate);
  TerminalProcess& terminal = *app.terminals[index];
  const store::Workspace& w = app.settings.workspaces[workspace];
  const bool same_room = terminal.room() < w.group_ids.size() && w.group_ids[terminal.room()] == a.expected_group;
  if (terminal.name() != a.expected_name || !same_room) return refused(host_text::kTerminalMetadataStale);
  const auto destination = room_of(w, a.group);
  if (!destination) return refused(host_text::kDestinationGone);
  const bool moves = *destination != terminal.room();
  if (moves) {
    const std::size_t desks = *destination < w.seats.size() ? w.seats[*destination] : 0;
    if (room_occupancy(app, workspace, *destination) >= desks) return refused(host_text::kNoDeskForTerminal);
  }

  const std::string old_name = terminal.name();
  std::optional<std::size_t> own_setting;
  for (std::size_t i = 0; i < app.settings.profiles.size(); ++i)
    if (app.settings.profiles[i].workspace == workspace && app.settings.profiles[i].name == old_name) {
      own_setting = i;
      break;
    }
  const std::string name(text::trim_white_space(a.name));
  if (name != old_name)
    if (auto failed = rename_agent(app, AgentKind::Terminal, index, workspace, old_name, name))
      return failed->starts_with("Could not save") ? uncertain(*failed) : refused(*failed);
  if (!moves) return applied(host_text::kTerminalMetadataSaved);

  terminal.set_place(workspace, *destination);
  std::size_t grows = 0;
  if (own_setting) {
    store::LaunchProfile& setting = app.settings.profiles[*own_setting];
    const std::size_t was = storage.defers() ? store::indented_bytes_at(setting, 2) : 0;
    setting.group = *destination;
    if (storage.defers()) {
      const std::size_t is = store::indented_bytes_at(setting, 2);
      grows = is > was ? is - was : 0;
    }
  }
  if (storage.defers()) {
    // The move is kept whatever the write reports, as when it is saved at once; checked
    // first as that save would check it, so that a refusal is this command's alone.
    if (own_setting)
      if (auto valid = store::validate_launch_profile_record(app.settings, app.settings.profiles[*own_setting]); !valid)
        return uncertain("Could not save workspace: " + valid.error());
    if (!storage.fits(grows)) return uncertain("Could not save workspace: " + std::string(store::kSettingsTooLarge));
    DeferredSave save{{}, true, false, "Could not save workspace: "};
    save.grows = grows;
    storage.deferred->push_back(std::move(save));
    return applied(host_text::kTerminalMetadataSaved);
  }
  if (storage.saves())
    if (auto saved = storage.save(app.settings); !saved) return uncertain("Could not save workspace: " + saved.error());
  return applied(host_text::kTerminalMetadataSaved);
}

DispatchResult terminal_command(App& app, store::WorkspaceId admitted, const actions::Terminal& a) {
  const auto workspace = admitted_index(app, admitted);
  const auto index = workspace ? find_terminal(app, *workspace, a.terminal) : std::nullopt;
  if (!index) return refused(host_text::kTerminalOutside);
  TerminalProcess& terminal = *app.terminals[*index];
  auto* entry = dynamic_cast<TerminalEntry*>(&terminal);
  terminal::TerminalSession* session = entry ? entry->terminal() : nullptr;
  const std::string unavailable(terminal::session_text::kScreenUnavailable);
  return std::visit(
      [&](const auto& action) -> DispatchResult {
        using A = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<A, actions::terminal::Restart>) {
          if (auto failed = restart_terminal(app, *index)) return refused(*failed);
          return applied(host_text::kTerminalRestarted);
        } else if constexpr (std::is_same_v<A, actions::terminal::Remove>) {
          if (auto failed = remove_terminal_desk(app, *index)) return refused(*failed);
          return applied(host_text::kTerminalRemoved);
        } else if constexpr (std::is_same_v<A, actions::terminal::Activity>) {
          if (auto conflict = actions::remote_edit_conflict_text(terminal.activity_note(), action.expected, action.value))
            return refused(*conflict);
          return applied(host_text::kTerminalAccepted);
        } else if constexpr (std::is_same_v<A, actions::terminal::Input>) {
          if (!session) return uncertain(unavailable);
          const std::string bytes(action.bytes.begin(), action.bytes.end());
          return process_result(terminal::send_terminal_input(*session, bytes));
        } else if constexpr (std::is_same_v<A, actions::terminal::Resize>) {
          if (!session) return uncertain(unavailable);
          // An ended process's screen would still take the size, but no process is there
          // to draw for it.
          if (terminal.exited()) return uncertain(terminal::session_text::kProcessExited);
          return process_result(terminal::resize_terminal_session(*session, action.rows, action.cols));
        } else if constexpr (std::is_same_v<A, actions::terminal::Stop>) {
          if (!session) return uncertain(unavailable);
          return process_result(terminal::stop_terminal_session(*session));
        } else {
          return terminal_metadata(app, *workspace, *index, action);
        }
      },
      a.action);
}

DispatchResult forget_terminal_profile(App& app, store::WorkspaceId admitted, const actions::ForgetTerminalProfile& a) {
  const Storage storage = app_storage(app);
  if (!storage.saving_enabled) return refused(host_text::kSettingsGate);
  const auto workspace = admitted_index(app, admitted);
  if (!workspace) return refused(host_text::kWorkspaceGone);
  const auto found = find_launch_profile_at_revision(app.settings.profiles, *workspace, a.name, a.expected_profile);
  if (!found) return refused(host_text::kTerminalSettingsStale);
  // Undone by putting back the forgotten profile alone, at its place: the list as it was
  // would also take back what other commands of the same write changed in it since (a
  // terminal's move), leaving that terminal and its saved room apart.
  const std::size_t place = *found;
  store::LaunchProfile forgotten = std::move(app.settings.profiles[place]);
  app.settings.profiles.erase(app.settings.profiles.begin() + static_cast<std::ptrdiff_t>(place));
  auto put_back = [place](store::Settings& s, store::LaunchProfile profile) {
    s.profiles.insert(s.profiles.begin() + static_cast<std::ptrdiff_t>(std::min(place, s.profiles.size())),
                      std::move(profile));
  };
  if (storage.defers()) {
    storage.deferred->push_back(DeferredSave{
        [put_back, forgotten = std::move(forgotten)](store::Settings& s) { put_back(s, forgotten); }, false, false});
    return applied(host_text::kTerminalSettingsForgotten);
  }
  if (storage.saves())
    if (auto saved = storage.save(app.settings); !saved) {
      put_back(app.settings, std::move(forgotten));
      return refused("Could not save settings: " + saved.error());
    }
  return applied(host_text::kTerminalSettingsForgotten);
}

}  // namespace

bool is_terminal_command(const actions::Action& action) {
  return std::holds_alternative<actions::StartTerminal>(action) || std::holds_alternative<actions::Terminal>(action) ||
         std::holds_alternative<actions::ForgetTerminalProfile>(action);
}

DispatchResult execute_terminal_command(App& app, store::WorkspaceId admitted, const actions::Action& action) {
  if (const auto* start = std::get_if<actions::StartTerminal>(&action)) return start_terminal(app, admitted, *start);
  if (const auto* terminal = std::get_if<actions::Terminal>(&action)) return terminal_command(app, admitted, *terminal);
  if (const auto* forget = std::get_if<actions::ForgetTerminalProfile>(&action))
    return forget_terminal_profile(app, admitted, *forget);
  return refused(host_text::kNoDispatcher);
}

}  // namespace kestrane::app
