/*
 * Draws the Terminals page from the host's workspace document and turns what the user does there
 * into actions for the host. Most actions are appended to `pending` for the caller; a typed line
 * goes straight to `io.submit`, because its command id is needed to match the receipt. Each
 * terminal's view lives in `state.terminals.screens`, where `take_remote_terminal_keys` queues
 * typed bytes and scroll changes and the page later picks them up. Clearing
 * `state.side_refreshed_at` is how the page asks for newer documents.
 */
#include "remote/window/terminals_page.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "dictation/target.h"
#include "dictation/view/controls_view.h"
#include "json/record.h"
#include "remote/window/agent_sections.h"
#include "remote/window/readers.h"
#include "remote/window/requests.h"
#include "remote/window/terminal_screen.h"
#include "store/settings_json.h"
#include "terminal/selection.h"
#include "terminal/view/keys.h"
#include "ui/copy_request.h"
#include "terminal/view/terminal_view.h"
#include "ui/desk_activity.h"
#include "ui/widgets.h"

namespace kestrane::remote {
namespace {

using terminals_text::kChooseRoom;
using terminals_text::kHostSize;
using terminals_text::kInterrupt;
using terminals_text::kLaunchOnHost;
using terminals_text::kLaunchTerminal;
using terminals_text::kLineHint;
using terminals_text::kMetadataChanged;
using terminals_text::kNameAndRoom;
using terminals_text::kReloadActivity;
using terminals_text::kReloadMetadata;
using terminals_text::kRemove;
using terminals_text::kResize;
using terminals_text::kRestart;
using terminals_text::kSaveActivity;
using terminals_text::kSavedAgents;
using terminals_text::kSaveMetadata;
using terminals_text::kSendLine;
using terminals_text::kStop;
using terminals_text::kWaitingForReceipt;

// The text is passed with its length and never as the format, so it needs no closing null and a
// percent sign in a host's name is printed as it is.
void page_label(const RemoteWindowIo& io, std::string_view text) {
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  record(io, std::string(text));
}

// A button that sends nothing while disabled; the trace notes which.
bool page_button(const RemoteWindowIo& io, std::string_view text, bool enabled) {
  // `text` has to end in a null, since ImGui gets only its pointer.
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(text.data());
  ImGui::EndDisabled();
  record(io, std::string(text) + (enabled ? "" : " (disabled)"));
  return clicked && enabled;
}

// The next button, labelled `label`, on the current row while it fits the window, else on
// the next row: in the panel at its first width a row of buttons would otherwise run past
// the edge, where nothing can be clicked.
void same_line_if_fits(std::string_view label) {
  // Item rectangles are in screen coordinates while the content edge is relative to the window,
  // hence the added window position. With the last item ending at 250, a spacing of 8 and a button
  // of 90, the row would reach 348: it stays on the line when the edge is at 350 and wraps when it
  // is at 340.
  const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + ui::button_width(label);
  if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
}

// A collapsing section, reported to the trace as "remote-section-{control}".
bool section(const RemoteWindowIo& io, std::string_view title, std::string_view control) {
  // Recorded before the header is drawn, so a closed section shows in the trace too.
  record(io, "section:" + std::string(title));
  const bool open = ImGui::CollapsingHeader(title.data());
  note_control(io, "remote-section-" + std::string(control));
  return open;
}

std::optional<std::uint64_t> member_unsigned(const json::Value* v) { return v ? as_unsigned(*v) : std::nullopt; }

// The "Room" combo over the rooms of the host's workspace document; its closed text is the
// chosen room's name ("Choose a room" before one is chosen or once it is gone).
// `control` names it and its rows ("{control}-{row}") for the trace.
void room_combo(const RemoteWindowIo& io, const std::string& control, const json::Value* document,
                store::GroupId& room) {
  ImGui::SetNextItemWidth(200.0f);
  // Without a document there is no name to look up, and the picker reads "Choose a room" just as
  // it does for an unknown room.
  const std::string closed =
      (document ? projected_room_name(*document, room) : std::nullopt).value_or(std::string(kChooseRoom));
  const bool open = ui::begin_picker("Room", closed.c_str());
  note_control(io, control);
  record(io, "Room picker: " + closed);
  // `EndCombo` belongs to an open picker only, so a closed one leaves here.
  if (!open) return;
  if (document)
    list_projected_room_entries(*document, room, [&](std::size_t row, std::string_view text) {
      note_control(io, control + "-" + std::to_string(row));
      record(io, "Room choice: " + std::string(text));
    });
  ImGui::EndCombo();
}

// Lists the launch profiles saved on the host. Picking one only fills the launch form, so nothing
// starts until the user presses the launch button; forgetting one queues an action.
void show_saved_profiles(const RemoteWindowIo& io, const json::Value* document, RemoteLaunchForm& form,
                         bool administration, std::vector<actions::Action>& pending) {
  const json::Value* profiles = member(document, "terminal_profiles");
  if (!profiles || !profiles->is_array()) return;
  const json::Value* ids = member(member(document, "workspace"), "group_ids");
  int index = 0;
  for (const json::Value& element : *profiles) {
    // Profiles may share a name, so the widgets are told apart by position. Every path out of the
    // loop body has to pop this id, including the skip of an unreadable profile.
    ImGui::PushID(index++);
    const json::Value* p = member(&element, "profile");
    auto profile = p ? json::read_value<store::LaunchProfile>(*p) : std::unexpected(json::Error{});
    if (!profile) {
      ImGui::PopID();
      continue;
    }
    // Leaves 40 points for the small button on the same row, but stays at least 60 wide: 300
    // points available give 260, and 80 give 60.
    const bool chosen = ImGui::Selectable(profile->name.c_str(), false, 0,
                                          ImVec2(std::max(ImGui::GetContentRegionAvail().x - 40.0f, 60.0f), 0));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Review launch settings");
    record(io, "Saved: " + profile->name);
    ImGui::SameLine();
    ImGui::BeginDisabled(!administration);
    const bool forget = ImGui::SmallButton("\xC3\x97");
    ImGui::EndDisabled();
    note_control(io, "remote-forget-profile/" + profile->name);
    // The flag lets the tooltip show even when the button is disabled for lack of administration.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("Forget saved settings; running processes are untouched");
    if (chosen) {
      form.name = profile->name;
      form.executable = profile->executable;
      // The form edits arguments as JSON text, so the list is written back to JSON; an empty list
      // stands in if that fails.
      auto args = json::write_json(profile->args);
      form.arguments = args ? *args : std::string("[]");
      // A profile stores its room as an index into `group_ids`, while the form needs the room's
      // id. With ids 11, 14 and 19, index 2 gives 19. An index past the end gives 0, which counts
      // as no room and keeps the launch button disabled.
      const json::Value* id = ids && ids->is_array() && profile->group < ids->size() ? &(*ids)[profile->group] : nullptr;
      form.room = member_unsigned(id).value_or(0);
      form.save = true;
    }
    const json::Value* revision = member(&element, "revision");
    // The revision read with the profile goes along with its name; an entry without a text
    // revision queues nothing.
    if (forget && administration && revision && revision->is_string())
      pending.push_back(actions::ForgetTerminalProfile{profile->name, revision->get<std::string>()});
    ImGui::PopID();
  }
}

// Edits the launch form kept in the workspace's state and queues a start. Provider buttons and
// saved profiles are two ways to fill the same fields, and the user can still change them by hand.
void show_launch_terminal(const RemoteWindowIo& io, WorkspaceUiState& state, const json::Value* document,
                          bool administration, std::vector<actions::Action>& pending) {
  RemoteLaunchForm& form = state.terminals.launch;
  if (const json::Value* providers = member(document, "providers"); providers && providers->is_array()) {
    int index = 0;
    for (const json::Value& p : *providers) {
      ImGui::PushID(index);
      const std::string name = string_or(member(&p, "name"), "Provider");
      // A host with many providers wraps them onto more rows in a narrow panel.
      if (index++ > 0) same_line_if_fits(name);
      // A provider whose `available` is missing or not a boolean counts as unavailable.
      const json::Value* available = member(&p, "available");
      const bool enabled = available && available->is_boolean() && available->get<bool>();
      if (page_button(io, name, enabled)) {
        // Only the command is replaced; the name, the room and the save box keep what the user
        // set. A provider without `args` puts the text "null" in the arguments field.
        form.executable = string_or(member(&p, "executable"), "");
        form.arguments = compact_json_text(member(&p, "args"));
      }
      ImGui::PopID();
    }
  }
  ImGui::TextUnformatted("Name");
  ImGui::InputText("##launch-name", &form.name);
  note_control(io, "remote-launch-name");
  ImGui::TextUnformatted("Host executable");
  ImGui::InputText("##launch-executable", &form.executable);
  note_control(io, "remote-launch-executable");
  ImGui::TextUnformatted("Arguments (JSON array of strings)");
  ImGui::InputTextMultiline("##launch-arguments", &form.arguments,
                            ImVec2(-1, ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2));
  note_control(io, "remote-launch-arguments");
  ImGui::Checkbox("Save launch profile on host", &form.save);
  note_control(io, "remote-launch-save");
  if (member(member(document, "workspace"), "group_ids") && member(member(document, "workspace"), "groups"))
    room_combo(io, "remote-launch-room", document, form.room);
  // Room 0 means none is chosen, so a start needs both administration and a room.
  const bool launch = page_button(io, kLaunchOnHost, administration && form.room != 0);
  note_control(io, "remote-launch");
  if (!launch) return;
  // The arguments are parsed on the click, not while typing. Text that can't be read puts its
  // error in the status line, queues nothing and leaves the form as it was.
  auto args = store::read_launch_arguments(form.arguments);
  if (!args) {
    state.status_line = std::move(args.error());
    return;
  }
  pending.push_back(actions::StartTerminal{form.room, form.name, form.executable, std::move(*args), form.save,
                                           string_or(member(document, "revision"), "")});
}

void show_terminal_choices(const RemoteWindowIo& io, WorkspaceUiState& state, const json::Value& terminals) {
  for (const json::Value& t : terminals) {
    // A row without a readable id can't be selected or addressed, so it is left out.
    const auto id = member_unsigned(member(&t, "id"));
    if (!id) continue;
    const std::string name = string_or(member(&t, "name"), "Terminal");
    ImGui::PushID(static_cast<int>(*id));
    // Clicking the terminal already selected changes nothing. Another choice also clears the
    // refresh time, because the page requests a terminal's document only on a frame whose time
    // equals it.
    if (ImGui::Selectable(name.c_str(), state.terminals.selected == id) && state.terminals.selected != id) {
      state.terminals.selected = *id;
      state.side_refreshed_at.reset();
    }
    ImGui::PopID();
    record(io, "Terminal: " + name);
  }
}

// Edits a terminal's name and room. The draft holds the host's values it started from beside the
// edited ones, and both are sent, so the host can tell which state the change was based on.
void show_metadata(const RemoteWindowIo& io, TerminalMetadataDraft& draft, const std::string& name,
                   store::GroupId room, const json::Value* document, bool administration, std::uint64_t terminal,
                   std::vector<actions::Action>& pending) {
  // If the draft started from "build" and the host now says "tests", the notice appears and the
  // edits stay in the fields. Reloading drops them and starts again from the host's current
  // values. It touches only the draft, so it needs no administration.
  if (draft.expected_name != name || draft.expected_room != room) {
    page_label(io, kMetadataChanged);
    if (ImGui::Button(kReloadMetadata.data())) draft = {name, name, room, room};
    note_control(io, "remote-reload-metadata");
  }
  ImGui::InputText("##terminal-name", &draft.name);
  room_combo(io, "remote-terminal-room", document, draft.room);
  const bool save = page_button(io, kSaveMetadata, administration);
  note_control(io, "remote-save-metadata");
  if (save)
    pending.push_back(actions::Terminal{
        terminal, actions::terminal::Metadata{draft.expected_name, draft.name, draft.expected_room, draft.room}});
}

// Saving sends the text the draft began with along with the edited one. Reloading only sets
// `done`: the caller drops the draft after this returns, since `activity` refers to the object it
// would destroy.
void show_activity(const RemoteWindowIo& io, bool enabled, terminal::ActivityDraft& activity, std::uint64_t terminal,
                   bool& done, std::vector<actions::Action>& pending) {
  ImGui::BeginDisabled(!enabled);
  ui::show_desk_activity_field(activity.draft);
  ImGui::EndDisabled();
  if (page_button(io, kSaveActivity, enabled))
    pending.push_back(actions::Terminal{terminal, actions::terminal::Activity{activity.base, activity.draft}});
  note_control(io, "remote-save-activity");
  ImGui::SameLine();
  if (page_button(io, kReloadActivity, enabled)) done = true;
  note_control(io, "remote-reload-activity");
}

actions::Action input_action(std::uint64_t terminal, std::string_view bytes) {
  // The bytes are copied into the action, so `bytes` may point at a temporary such as the line
  // with its return added.
  return actions::Terminal{terminal, actions::terminal::Input{std::vector<std::uint8_t>(bytes.begin(), bytes.end())}};
}

// The line row: the interrupt goes with the frame's actions; a line is submitted at once
// and stays in the field until the host's receipt settles it. The viewer's own speech
// engine dictates into the line while none is pending; a finished dictation sends it as
// "Send line" does.
void show_line_input(const RemoteWindowIo& io, WorkspaceUiState& state, terminal::RemoteTerminalView& view,
                     bool enabled, std::uint64_t terminal, std::vector<actions::Action>& pending) {
  ImGui::PushID("remote-terminal-line");
  const bool dictation = dictation::attached_dictation_ui() != nullptr;
  ImGui::BeginDisabled(!enabled);
  // Byte 3 is what Ctrl+C sends to a terminal.
  if (ImGui::Button(kInterrupt.data())) pending.push_back(input_action(terminal, "\x03"));
  ImGui::SameLine();
  const float mic = dictation ? 36.0f : 0.0f;
  // The 100 points are kept free for what follows on the row, with 36 more for the microphone when
  // dictation is attached. With it, 500 points give 364, cut to 320, and 200 give 64, raised to
  // 80.
  ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x - 100.0f - mic, 80.0f, 320.0f));
  // Dictated words and a line the receipt cleared reach the field even while it is edited.
  ui::load_changed_text(ImGui::GetID("##line"), view.line);
  ImGui::InputTextWithHint("##line", kLineHint.data(), &view.line);
  if (view.line.size() > kMaxLineBytes) view.line.resize(kMaxLineBytes);
  // These queries refer to the last item drawn, so they have to stay right behind the text field.
  const bool line_focused = ImGui::IsItemActive();
  note_control(io, "remote-terminal-line");
  const ImRect field(ImGui::GetItemRectMin(), ImVec2(ImGui::GetItemRectMax().x + mic, ImGui::GetItemRectMax().y));
  ImGui::EndDisabled();
  bool dictated_send = false;
  if (dictation) {
    // The cursor is put back afterwards, so drawing the dictation controls doesn't move the rest
    // of the row.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    dictated_send = dictation::show_dictation_controls(view.line, remote_line_target(*io.view, terminal),
                                                       enabled && !view.pending_line, line_focused, field)
                        .send_now;
    ImGui::SetCursorScreenPos(after);
  }
  ImGui::SameLine();  // after the microphone, which is the last item when drawn
  const bool pressed = page_button(io, kSendLine, enabled && !view.pending_line);
  note_control(io, "remote-send-line");
  // A finished dictation passes the same test as the button, so no second line goes out while one
  // awaits its receipt.
  const bool send = pressed || (dictated_send && enabled && !view.pending_line);
  ImGui::PopID();
  if (send && io.submit) {
    // The return submits the line on the host, as Enter would. `PendingLine` keeps the text
    // without it, because `settle_pending_line` compares it with the field. If the submission
    // fails, nothing is pending and the line can be sent again.
    auto sent = io.submit(input_action(terminal, view.line + "\r"));
    if (!sent)
      state.status_line = sent.error();
    else
      view.pending_line = terminal::PendingLine{*sent, view.line};
  }
  if (view.pending_line) page_label(io, kWaitingForReceipt);
}

// A Completed write clears the field when it still holds the sent line; a refusal, a
// failure, an uncertain outcome or a local refusal keeps it. Others keep waiting.
void settle_pending_line(const ViewerSnapshot& snapshot, terminal::RemoteTerminalView& view) {
  if (!view.pending_line) return;
  const auto it = snapshot.command_replies.find(view.pending_line->command_id);
  if (it == snapshot.command_replies.end()) return;
  if (const auto* receipt = std::get_if<sync::reply::CommandReceipt>(&it->second)) {
    switch (receipt->outcome) {
      case manager::CommandState::Completed:
        // If "ls" was sent and the field says "ls -la" by the time the receipt comes, the newer
        // text is kept. The wait ends either way, which enables "Send line" again.
        if (view.line == view.pending_line->text) view.line.clear();
        view.pending_line.reset();
        return;
      case manager::CommandState::Refused:
      case manager::CommandState::Failed:
      case manager::CommandState::Uncertain:
        view.pending_line.reset();
        return;
      default:
        return;
    }
  }
  if (std::holds_alternative<sync::reply::CommandRefused>(it->second)) view.pending_line.reset();
}

void show_size_row(const RemoteWindowIo& io, bool enabled, terminal::RemoteTerminalView& view, std::uint64_t terminal,
                   std::vector<actions::Action>& pending) {
  ImGui::PushID("remote-terminal-size");
  ImGui::BeginDisabled(!enabled);
  ImGui::TextUnformatted(kHostSize.data());
  ImGui::SameLine();
  static constexpr std::uint16_t kMinRows = 4, kMaxRows = 100, kMinColumns = 20, kMaxColumns = 240;
  ImGui::SetNextItemWidth(60.0f);
  ImGui::DragScalar("##rows", ImGuiDataType_U16, &view.rows, 0.25f, &kMinRows, &kMaxRows);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(60.0f);
  ImGui::DragScalar("##columns", ImGuiDataType_U16, &view.columns, 0.25f, &kMinColumns, &kMaxColumns);
  ImGui::EndDisabled();
  same_line_if_fits(kResize);
  // The lower bounds are applied again here because a number typed into an ImGui drag field isn't
  // clamped by default, and a view can still hold 0 before its first screen: 0 by 0 goes out as 4
  // by 20.
  if (page_button(io, kResize, enabled))
    pending.push_back(actions::Terminal{
        terminal, actions::terminal::Resize{std::max(view.rows, kMinRows), std::max(view.columns, kMinColumns)}});
  note_control(io, "remote-resize-terminal");
  same_line_if_fits(kStop);
  if (page_button(io, kStop, enabled)) pending.push_back(actions::Terminal{terminal, actions::terminal::Stop{}});
  note_control(io, "remote-stop-terminal");
  ImGui::PopID();
}

}  // namespace

dictation::Target remote_line_target(const ViewerSnapshot& view, std::uint64_t terminal) {
  return dictation::remote_line_dictation_target("remote:" + view.workspace_key, terminal, dictation::kTerminalLineInput,
                                                 view.host_incarnation);
}

std::string terminal_screen_key(std::string_view workspace_key, std::uint64_t terminal) {
  // Workspace "w1" and terminal 7 give "w1:7". The page and the key handler both use this key,
  // which is how they reach the same view.
  return std::string(workspace_key) + ":" + std::to_string(terminal);
}

terminal::RemoteTerminalView* shown_remote_terminal(WorkspaceUiState& state, std::string_view workspace_key) {
  if (state.side_tab != RemoteTab::Terminals || !state.terminals.selected) return nullptr;
  // The lookup creates an empty view when the terminal has none yet, so null means that another
  // tab is shown or nothing is selected.
  return &state.terminals.screens[terminal_screen_key(workspace_key, *state.terminals.selected)].view;
}

// Takes the events meant for the shown terminal out of `events` and turns them into bytes or
// scrolling. It sends nothing itself: the bytes wait in the view until the page is drawn.
void take_remote_terminal_keys(WorkspaceUiState& state, std::string_view workspace_key,
                               std::vector<ui::InputEvent>& events, const std::function<std::string()>& clipboard,
                               const std::function<void(const std::string&)>& copy) {
  terminal::RemoteTerminalView* view = shown_remote_terminal(state, workspace_key);
  if (!view) return;
  auto copy_selection = [&] {
    if (!view->selection.text.empty() && copy) copy(view->selection.text);
  };
  // Without capture the keyboard belongs to the rest of the window. Only a copy request is taken,
  // and only while a selection is active; otherwise it stays for others to handle.
  if (!view->captured) {
    if (view->selection.active() && ui::take_copy_request(events)) copy_selection();
    return;
  }
  const terminal::ScreenSnapshot* screen = view->screen.get();
  std::vector<ui::InputEvent> modifiers;
  std::vector<ui::InputEvent> rest = terminal::split_terminal_events(events, modifiers, [&](bool up) {
    // Scrolls by one screen, or not at all before the first screen arrives. The offset is
    // unsigned, so going down is checked before subtracting: with 24 rows, 30 goes to 6 and then
    // to 0. Going up stops at the scroll limit.
    const std::uint64_t page = screen ? screen->rows : 0;
    view->scroll = std::min(up ? view->scroll + page : (view->scroll > page ? view->scroll - page : 0),
                            terminal::kRemoteScrollLimit);
    view->scroll_changed = true;
  });
  // Both modes come from the last screen applied; without one they count as off.
  const bool bracketed = screen && screen->bracketed_paste;
  const bool application_keys = screen && screen->application_cursor_keys;
  terminal::TranslatedKeys keys =
      terminal::translate_terminal_keys(rest, bracketed, view->selection.active(), clipboard);
  terminal::restore_modifiers(events, rest, modifiers);
  // Copying comes before the empty check, since a copy alone may produce no bytes, and before the
  // selection is cleared, since its text is what gets copied.
  if (keys.copy_requested) copy_selection();
  std::string bytes;
  for (std::string& sequence : keys.sequences)
    bytes += application_keys ? terminal::application_cursor_form(std::move(sequence)) : std::move(sequence);
  if (bytes.empty()) return;
  view->selection.clear();
  // Typing returns to the live screen, as on a local terminal.
  if (view->scroll != 0) {
    view->scroll = 0;
    view->scroll_changed = true;
  }
  // A refused queue shows its error in the status line.
  if (auto queued = terminal::queue_remote_terminal_input(*view, bytes); !queued) state.status_line = queued.error();
}

// Draws the page from top to bottom: launch sections, terminal list, then the selected terminal
// with its metadata, activity, line, size and screen. The order matters within a frame, as new
// documents and receipts are taken in before the controls that depend on them.
void show_remote_terminals_page(const RemoteWindowIo& io, WorkspaceUiState& state, const json::Value* workspace,
                                bool connected, bool administration, std::vector<actions::Action>& pending) {
  const ViewerSnapshot& snapshot = *io.view;
  ImGui::PushID("remote-terminals");
  if (workspace) {
    if (section(io, kSavedAgents, "saved")) show_saved_profiles(io, workspace, state.terminals.launch, administration, pending);
    if (section(io, kLaunchTerminal, "launch")) show_launch_terminal(io, state, workspace, administration, pending);
  }
  const json::Value* terminals = member(workspace, "terminals");
  if (terminals && terminals->is_array()) show_terminal_choices(io, state, *terminals);

  if (!state.terminals.selected) {
    ImGui::PopID();
    return;
  }
  const std::uint64_t id = *state.terminals.selected;
  ImGui::Separator();

  // Its row in the host's list; a terminal that left it keeps its last screen.
  const json::Value* entry = nullptr;
  if (terminals && terminals->is_array())
    for (const json::Value& t : *terminals)
      if (member_unsigned(member(&t, "id")) == id) entry = &t;
  if (entry) {
    const std::string name = string_or(member(entry, "name"), "Terminal");
    const store::GroupId room = member_unsigned(member(entry, "room")).value_or(0);
    // Creates a draft from the host's values the first time and leaves an existing one, with its
    // edits, alone.
    auto [it, made] = state.terminals.metadata.try_emplace(id, TerminalMetadataDraft{name, name, room, room});
    TerminalMetadataDraft& draft = it->second;
    // A saved or untouched draft follows the host.
    if (draft.name == name && draft.room == room) {
      // Once a rename from "build" to "tests" shows up in the host's list, the expected name moves
      // to "tests" and the changed-on-host notice stays away.
      draft.expected_name = name;
      draft.expected_room = room;
    }
    page_label(io, name);
    if (section(io, kNameAndRoom, "name-and-room")) show_metadata(io, draft, name, room, workspace, administration, id, pending);
  }

  RemoteTerminalScreen& screen = state.terminals.screens[terminal_screen_key(snapshot.workspace_key, id)];
  terminal::RemoteTerminalView& view = screen.view;
  // The terminal document at the view's offset: asked for with each refresh of the
  // page's documents, read again only when it is another value.
  const sync::Document descriptor{sync::doc::Terminal{id, view.scroll}};
  // The scroll offset is part of the request, so each offset has its own document, and the last
  // screen stays up until the one for a new offset arrives. The result is ignored because the next
  // refresh asks again.
  if (state.side_refreshed_at == io.now && connected) (void)queue_viewer_request(io, descriptor);
  if (auto doc = snapshot.documents.find(sync::encode_document_key(descriptor));
      doc != snapshot.documents.end() && doc->second && doc->second != screen.applied) {
    // Marked as applied before it is read, so a refused document reports its error once and not on
    // every frame.
    screen.applied = doc->second;
    if (auto applied = apply_remote_terminal_screen(view, *doc->second); !applied) state.status_line = applied.error();
  }
  view.input_allowed = administration;
  // Has to run before the line row, which then shows the cleared field and the enabled button in
  // the same frame.
  settle_pending_line(snapshot, view);

  // There is no draft until a first document has been applied.
  if (view.activity) {
    bool done = false;
    show_activity(io, administration, *view.activity, id, done, pending);
    if (done) {
      // Forgetting the applied document matters as much as dropping the draft: the same document
      // would otherwise be skipped, and the activity field would stay away until a different one
      // came.
      view.activity.reset();
      screen.applied.reset();
      state.side_refreshed_at.reset();
    }
  }
  if (view.exited) page_label(io, "Exit: " + view.exit_text);
  show_line_input(io, state, view, administration && !view.exited, id, pending);
  if (view.exited) {
    if (page_button(io, kRestart, administration)) pending.push_back(actions::Terminal{id, actions::terminal::Restart{}});
    note_control(io, "remote-restart-terminal");
    ImGui::SameLine();
    if (page_button(io, kRemove, administration)) pending.push_back(actions::Terminal{id, actions::terminal::Remove{}});
    note_control(io, "remote-remove-terminal");
  }
  show_size_row(io, administration, view, id, pending);

  // Never narrower than 100 points, however narrow the panel.
  const float rows = view.screen ? static_cast<float>(view.screen->rows) : 4.0f;
  // The child is made tall enough for all of the host's rows plus one framed row, spacing and
  // padding, so it needs no scrolling of its own. The padding is taken off again for the view
  // inside.
  const float height = rows * terminal::kRowHeight + ImGui::GetFrameHeightWithSpacing() +
                       ImGui::GetStyle().ItemSpacing.y + ImGui::GetStyle().WindowPadding.y * 2;
  const float width = std::max(ImGui::GetContentRegionAvail().x, 100.0f);
  if (!view.screen) {
    page_label(io, terminal::remote_text::kWaitingForScreen);
  } else {
    if (ImGui::BeginChild("remote-terminal-screen", ImVec2(width, height), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
      if (auto shown = terminal::show_remote_terminal_view(view, height - ImGui::GetStyle().WindowPadding.y * 2,
                                                           view.captured, view.selection);
          !shown)
        state.status_line = shown.error();
    }
    // ImGui requires this call even when `BeginChild` returned false.
    ImGui::EndChild();
    record(io, "Screen: " + std::to_string(view.screen->rows) + "x" + std::to_string(view.screen->columns));
  }

  // Checked after the view is drawn, so requests raised by keys and by this frame's drawing are
  // handled together. The flags are cleared so that each leads to one refresh.
  if (view.refresh_requested || view.scroll_changed) {
    view.refresh_requested = false;
    view.scroll_changed = false;
    state.side_refreshed_at.reset();
  }
  // Each queued piece becomes its own action, in typing order. The queue is emptied at once so
  // that the next frame doesn't send it again.
  for (const std::string& bytes : view.pending_input) pending.push_back(input_action(id, bytes));
  view.pending_input.clear();
  ImGui::PopID();
}

}  // namespace kestrane::remote
