/*
 * Lays out the panel for one terminal and turns its controls into calls on the terminal or
 * requests left in App. The height of the bottom strip is worked out first, the terminal view
 * takes what remains, and the strip is drawn last. Typing has two routes, chosen by
 * `terminal_keyboard_captured`: while it is set the line field is disabled, and focusing the name
 * or activity field clears it. Input that is refused puts its reason in App's status line.
 */
#include "app/terminal_desk.h"

#include <algorithm>

#include "app/agent_launch.h"
#include "app/app.h"
#include "app/desk_controls.h"
#include "app/launch_views.h"
#include "app/terminal_sessions.h"
#include "app/workspace_windows.h"
#include "dictation/view/controls_view.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "inspector/form_style.h"
#include "terminal/view/terminal_view.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::app {

namespace {

// The text is passed as an argument to "%s", so a percent sign in a hint is printed as it stands.
void desk_hint(const char* text, float size = ui::kHintTextSize) {
  ui::ScopedFont font(ui::FontFamily::Proportional, size);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kHint));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// The name field: focusing it starts an inline rename (and releases the keyboard);
// Escape cancels it, leaving the field commits it.
void show_terminal_name_row(App& app, std::size_t index) {
  TerminalProcess& terminal = *app.terminals[index];
  std::string buffer = terminal.name();
  // Taken before the field runs, so a rename that starts in this frame remembers the name without
  // the first edit.
  const std::string before = buffer;
  // Leaves 100 pixels free on the right but never goes below 120: 300 available gives 200, 180
  // gives 120.
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 100.0f, 120.0f));
  ImGui::InputTextWithHint("##terminal-name", "Agent name", &buffer);
  // The name follows each edit at once; finish_agent_rename later says whether the rename is kept
  // or cancelled.
  if (buffer != terminal.name()) terminal.set_name(buffer);
  if (ImGui::IsItemActivated()) {
    begin_agent_rename(app, AgentKind::Terminal, index, before);
    app.terminal_keyboard_captured = false;
  }
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  // Only a rename begun for this very terminal may be committed below, not one under way for
  // another agent.
  const bool renaming =
      app.rename_edit && app.rename_edit->kind == AgentKind::Terminal && app.rename_edit->index == index;
  // Escape is tested before the plain loss of focus, which would otherwise commit the edit. Both
  // states are checked because the text field may already have let go of the focus on the same key
  // press.
  if ((ImGui::IsItemActive() || ImGui::IsItemDeactivated()) && escape) {
    if (ImGui::IsItemActive()) ImGui::ClearActiveID();
    finish_agent_rename(app, false, AgentKind::Terminal, index);
  } else if (ImGui::IsItemDeactivated() && renaming) {
    finish_agent_rename(app, true, AgentKind::Terminal, index);
  }
}

// The activity note and the room; returns another room the user chose.
std::optional<std::size_t> show_terminal_controls(App& app, TerminalProcess& terminal) {
  ImGui::PushID("desk-activity-scope");
  // The id depends on the scope pushed above, so the comparison after the field holds only while
  // the field uses this label in this scope.
  const ImGuiID activity = ImGui::GetID("##desk-activity");
  show_desk_activity_field(terminal.activity_note());
  if (ImGui::GetActiveID() == activity) app.terminal_keyboard_captured = false;
  ImGui::PopID();

  const std::size_t workspace = terminal.workspace();
  std::vector<std::string> rooms;
  // A workspace index out of range leaves the list empty, and the picker then shows no name and no
  // choices.
  if (workspace < app.settings.workspaces.size()) rooms = app.settings.workspaces[workspace].groups;
  const std::vector<bool> free =
      room_free_desk_flags(app.settings, app_live_places(app), app_manager_facts(app), workspace);
  const std::size_t current = terminal.room();
  std::optional<std::size_t> chosen;
  ImGui::SetNextItemWidth(240.0f);
  if (ui::begin_picker("Group", current < rooms.size() ? rooms[current].c_str() : "")) {
    for (std::size_t i = 0; i < rooms.size(); ++i) {
      // The current room stays enabled even when full, and a room without a flag counts as full.
      // With current room 1 and flags {false, false, true}, room 0 is disabled, 1 is enabled but
      // choosing it does nothing, and 2 can be chosen.
      const bool enabled = i == current || (i < free.size() && free[i]);
      ImGui::PushID(static_cast<int>(i));
      ImGui::BeginDisabled(!enabled);
      if (ImGui::Selectable(rooms[i].c_str(), i == current) && enabled && i != current) chosen = i;
      ImGui::EndDisabled();
      // ImGui does not report hovering over a disabled item without this flag, so the hint would
      // never show.
      if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", kNoFreeDeskHint);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return chosen;
}

// Interrupt and stop.
void show_terminal_process_row(App& app, std::size_t index) {
  terminal::TerminalSession* session = terminal_session(app, index);
  ImGui::BeginDisabled(session == nullptr);
  // Byte 3 is what a terminal sends for Ctrl+C, so the interrupt travels as ordinary input and the
  // program decides what to do with it. "Stop process" acts on the session instead.
  if (ImGui::Button(kInterrupt) && session)
    if (auto sent = terminal::send_terminal_input(*session, "\x03"); !sent) app.status = sent.error();
  ImGui::SameLine();
  if (ImGui::Button(kStopProcess) && session)
    if (auto stopped = terminal::stop_terminal_session(*session); !stopped) app.status = stopped.error();
  ImGui::EndDisabled();
}

// The height of the bottom strip, so that the terminal can take what is left above it.
float bottom_strip_height(bool exited) {
  // Two rows for the field and the button, plus a text line and a row for the exit text and its
  // menu. With rows of 24 and a text line of 18, that is 48 while running and 90 once exited. A
  // row added to show_bottom_strip has to be counted here too.
  const float row = ImGui::GetFrameHeightWithSpacing();
  return std::max(20.0f, (exited ? ImGui::GetTextLineHeightWithSpacing() + row : 0.0f) + 2 * row);
}

void show_bottom_strip(App& app, std::size_t index) {
  TerminalEntry* entry = terminal_entry(app, index);
  TerminalProcess& terminal = *app.terminals[index];
  const bool running = !terminal.exited();
  if (auto exit = terminal.exit_text()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kHint));
    ImGui::TextUnformatted(("Exit: " + *exit).c_str());
    ImGui::PopStyleColor();
    show_desk_occupant_menu(index, app.terminal_restart_request, app.desk_removal_request);
  }
  const bool typing = !app.terminal_keyboard_captured;
  // Stands in for the line when the terminal has no TerminalEntry, so the disabled field still has
  // a string to draw.
  std::string none;
  std::string& line = entry ? entry->input_line() : none;
  // The workspace test also guards the lookup of the workspace id for the dictation target below.
  const bool dictation = app.context.dictation && dictation::attached_dictation_ui() &&
                         terminal.workspace() < app.settings.workspaces.size();
  // The field does not require a running process, unlike the button: a line can still be edited
  // after the exit, but not sent.
  ImGui::BeginDisabled(!typing || !entry);
  ImGui::SetNextItemWidth(dictation ? std::max(ImGui::GetContentRegionAvail().x - dictation::kMicMargin, 40.0f) : -1.0f);
  // Push-to-talk dictates into the line while it is being edited.
  ui::load_changed_text(ImGui::GetID("##terminal-line"), line);
  // With this flag the call returns true on Enter only, not on each edit.
  const bool entered = ImGui::InputTextWithHint("##terminal-line", kLineHint, &line, ImGuiInputTextFlags_EnterReturnsTrue);
  // This and the rectangle below describe the last item drawn, so they must be read before another
  // widget is added.
  const bool line_focused = ImGui::IsItemActive();
  note_control(app, "terminal-line");
  const ImRect line_frame(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  const ImRect field = dictation::mic_margin_beside(line_frame, line_frame);
  ImGui::EndDisabled();
  // Dictated words go into the line; line breaks become spaces, and a finished dictation
  // sends the line as "Send line" does.
  bool dictated_send = false;
  if (dictation && entry) {
    // The dictation controls sit beside the field; putting the cursor back afterwards keeps them
    // from moving the send button.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    const dictation::Target target = dictation::local_dictation_target(
        app.settings.workspaces[terminal.workspace()].id, terminal.id(), dictation::kTerminalLineInput, terminal.id());
    dictated_send = dictation::show_dictation_controls(line, target, running && typing, line_focused, field).send_now;
    ImGui::SetCursorScreenPos(after);
  }
  ImGui::BeginDisabled(!running || !typing || !entry);
  const bool send = ImGui::Button(kSendLine);
  ImGui::EndDisabled();
  // Enter needs its own test because the field also works after the exit. A dictated send was
  // already given `running && typing` through the controls' arguments.
  if ((send || dictated_send || (entered && running && typing)) && entry)
    if (auto refused = send_terminal_line(*entry)) app.status = *refused;
}

}  // namespace

std::string terminal_process_label(bool running) {
  return running ? "Local process · Running" : "Local process · Exited";
}

std::optional<std::string> send_terminal_line(TerminalEntry& terminal) {
  terminal::TerminalSession* session = terminal.terminal();
  if (!session) return std::string(terminal::session_text::kScreenUnavailable);
  // A carriage return is what the Enter key sends to a terminal. The line is cleared only after
  // this succeeds, so refused text stays in the field for another try.
  if (auto sent = terminal::send_terminal_input(*session, terminal.input_line() + "\r"); !sent) return sent.error();
  terminal.input_line().clear();
  return std::nullopt;
}

void show_terminal_desk(App& app, std::size_t index) {
  if (index >= app.terminals.size()) return;
  TerminalProcess& terminal = *app.terminals[index];
  std::optional<std::size_t> room;
  {
    inspector::ScopedFormStyle style;
    show_terminal_name_row(app, index);
    if (index >= app.terminals.size()) return;  // a committed rename never removes, but be safe
    ImGui::TextUnformatted(terminal_process_label(!terminal.exited()).c_str());
    room = show_terminal_controls(app, terminal);
    show_terminal_process_row(app, index);
    {
      ui::ScopedFont heading(ui::FontFamily::Bold, 14.0f);
      ImGui::TextUnformatted("Terminal");
    }
    desk_hint(kTerminalDeskHint);
  }
  // Only recorded here, so the terminal keeps its room for the rest of this drawing.
  if (room) app.forms.pending_terminal_move = PendingTerminalMove{index, terminal.name(), terminal.workspace(), *room};

  float strip = 0;
  {
    inspector::ScopedFormStyle style;
    // Measured under the same form style the strip is drawn with, since the row heights come from
    // that style; measured outside it, the strip could be cut off or leave a gap.
    strip = bottom_strip_height(terminal.exited());
  }
  const ImVec2 available = ImGui::GetContentRegionAvail();
  // With 600 available, a strip of 48 and spacing of 4, the view gets 548; a panel too low for the
  // strip gives 0, not a negative height.
  const float height = std::max(available.y - strip - ImGui::GetStyle().ItemSpacing.y, 0.0f);
  ImGui::PushID("terminal-instance");
  // Gives each terminal its own ids, so that view state such as the child window's is not shared
  // when the selection changes.
  ImGui::PushID(static_cast<int>(index));
  if (terminal::TerminalSession* session = terminal_session(app, index); session && available.x >= 68.0f) {
    ImGui::BeginChild("terminal-view", ImVec2(available.x, height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    // release_undrawn_terminal_screen compares this id with that of the frame before and releases
    // the screen of a terminal that is no longer drawn.
    app.terminal_drawn_now = session->id();
    const terminal::TerminalViewResult shown = terminal::show_terminal_view(
        *session, height, app.status, app.terminal_keyboard_captured, app.terminal_selection);
    if (shown.grid)
      note_control_rect(app, "terminal-view",
                        ImRect(shown.grid->left, shown.grid->top, shown.grid->right, shown.grid->bottom));
    // The names pair with the toolbar's rectangles by position, so their order and number must
    // match the view's.
    static constexpr const char* kToolbarNames[] = {"terminal-older", "terminal-newer", "terminal-live",
                                                    "terminal-capture"};
    for (std::size_t i = 0; i < shown.toolbar.size(); ++i) {
      const terminal::RectF& r = shown.toolbar[i];
      if (r.right > r.left) note_control_rect(app, kToolbarNames[i], ImRect(r.left, r.top, r.right, r.bottom));
    }
    ImGui::EndChild();
  } else {
    // Takes up the same height when there is no session or the panel is narrower than 68 pixels,
    // which keeps the strip at the bottom.
    ImGui::Dummy(ImVec2(std::min(available.x, 68.0f), height));
  }
  ImGui::PopID();
  ImGui::PopID();
  {
    inspector::ScopedFormStyle style;
    show_bottom_strip(app, index);
  }
}

}  // namespace kestrane::app
