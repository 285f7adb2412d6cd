/*
 * Draws the add-room row and two deletion confirmations, and reports clicks as plain values
 * without changing any room. Each function runs once per frame and starts from an empty result, so
 * an answer is present only in the frame of the click and the caller must act on it then. Both
 * confirmations pass one choice variable through answer_button(), which writes it only when its
 * button is pressed. The wording and the permission rule are separate functions that need no
 * drawing.
 */
#include "ui/room_dialogs.h"

#include <algorithm>

#include "imgui.h"
#include "imgui_stdlib.h"
#include "ui/cards.h"
#include "ui/dialog_frame.h"
#include "ui/fonts.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::ui {
namespace {

// One answer of a deletion confirmation; a disabled one answers nothing.
void answer_button(const char* label, RoomDeletionChoice answer, bool enabled, RoomDeletionChoice& choice) {
  ImGui::BeginDisabled(!enabled);
  if (ImGui::Button(label) && enabled) choice = answer;
  ImGui::EndDisabled();
}

}  // namespace

AddRoomRowResult show_add_room_row(std::string& room_name_input,
                                   const std::function<void(std::string_view)>& noted) {
  AddRoomRowResult result;
  // Scopes the ids of the field and buttons, whose labels could otherwise clash with equal ones in
  // the same window; the PopID at the end must stay paired with it.
  ImGui::PushID("add-room-row");
  // What does not fit beside the item before it goes to the next line, rather than under
  // the page's edge; the two buttons stay together.
  const ImGuiStyle& style = ImGui::GetStyle();
  WrapLayout row(style.ItemSpacing.x);
  // A page narrower than the field gives it its own width.
  const float line = ImGui::GetCurrentWindow()->WorkRect.Max.x - ImGui::GetCursorScreenPos().x;
  // With 400 left on the line the field is 220 wide, with 150 it is 150. The floor of 1 matters
  // because ImGui gives a zero or negative item width another meaning.
  const float field = std::max(std::min(kRoomNameFieldWidth, line), 1.0f);
  {
    ui::ScopedFont font(ui::FontFamily::Monospace, 10.0f);
    const std::string caption = ui::letter_spaced_caps("New room");
    // Measured while the caption's font is pushed, since CalcTextSize uses the current font.
    row.next(ImGui::CalcTextSize(caption.c_str()).x);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kAccentCyan));
    ImGui::TextUnformatted(caption.c_str());
    ImGui::PopStyleColor();
  }
  row.next(field);
  ImGui::SetNextItemWidth(field);
  // With this flag the field returns true on Enter, not on each edit, so typing alone never sets
  // create. The text is not examined here: create can come back with an empty name.
  if (ImGui::InputTextWithHint("##room-name", "Room name", &room_name_input,
                               ImGuiInputTextFlags_EnterReturnsTrue))
    result.create = true;
  // Called directly after the item, while it is still the last one ImGui submitted; the later
  // calls keep the same order.
  if (noted) noted("add-room-name");
  row.next(button_width("Create room") + style.ItemSpacing.x + button_width("Cancel"));
  if (ImGui::Button("Create room")) result.create = true;
  if (noted) noted("add-room-create");
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) result.cancel = true;
  if (noted) noted("add-room-cancel");
  ImGui::PopID();
  return result;
}

std::string room_deletion_heading(std::string_view name) {
  return "Delete room “" + std::string(name) + "” from this workspace?";
}

std::string room_deletion_counts(std::size_t occupancy, std::size_t saved) {
  return std::to_string(occupancy) + " occupied/reserved agents · " + std::to_string(saved) +
         " saved room references";
}

// An empty room without a refusal may go when the workspace has two rooms, but not when it has
// one; a count of 0, the struct's default, refuses too. The refusal counts by being present, even
// if its text is empty.
bool room_deletion_allowed(const RoomDeletionFacts& facts) {
  return facts.occupancy == 0 && !facts.manager_refusal && facts.room_count > 1;
}

RoomDeletionChoice show_room_deletion(const RoomDeletionFacts& facts, DialogFrame& dialog,
                                      const std::function<void(std::string_view)>& noted) {
  // The name goes in as an argument, not as the format, so a percent sign in it is drawn as it is.
  ImGui::TextWrapped("%s", room_deletion_heading(facts.name).c_str());
  ImGui::TextUnformatted(room_deletion_counts(facts.occupancy, facts.saved_references).c_str());
  ui::hint_text(
      "Deleting a room never stops providers or deletes project files. Saved "
      "launch/conversation references for this empty room are removed.");
  // The warnings are independent and can appear together. They explain the conditions of
  // room_deletion_allowed(), so a new condition there needs a line here.
  if (facts.occupancy > 0) ui::warning_text("Move or stop every agent in this room first.");
  if (facts.manager_refusal) ui::warning_text(*facts.manager_refusal);
  if (facts.room_count == 1) ui::warning_text("The final room must be retained.");
  dialog.actions();
  RoomDeletionChoice choice = RoomDeletionChoice::None;
  answer_button("Cancel", RoomDeletionChoice::Cancel, true, choice);
  if (noted) noted("room-delete-cancel");
  ImGui::SameLine();
  answer_button("Delete room", RoomDeletionChoice::Delete, room_deletion_allowed(facts), choice);
  return choice;
}

RoomDeletionChoice show_room_delete_confirmation(std::string_view unavailable,
                                                 const std::function<void(std::string_view)>& noted) {
  // A string_view promises no terminator, so its length is passed as the precision.
  ImGui::TextWrapped("%.*s", static_cast<int>(room_text::kDeleteOnHost.size()), room_text::kDeleteOnHost.data());
  // A confirmation drawn disabled says why, above it.
  const bool enabled = unavailable.empty();
  if (!enabled) {
    ui::warning_text(unavailable);
    if (noted) noted("room-delete-reason");
  }
  ImGui::Spacing();
  // The host's answer comes back as a receipt; "Keep room" sends nothing.
  RoomDeletionChoice choice = RoomDeletionChoice::None;
  // Button() needs a terminated string. data() gives one here because the constant spans a whole
  // literal; a view cut from a longer text would not do.
  answer_button(room_text::kConfirmDeleteRoom.data(), RoomDeletionChoice::Delete, enabled, choice);
  ImGui::SameLine();
  answer_button(room_text::kKeepRoom.data(), RoomDeletionChoice::Cancel, true, choice);
  return choice;
}

}  // namespace kestrane::ui
