/*
 * Draws a text field straight over the caller's string and cuts an edited text to the character
 * limit before returning.
 */
#include "ui/desk_activity.h"

#include "imgui.h"
#include "imgui_stdlib.h"
#include "text/utf8.h"
#include "ui/widgets.h"

namespace kestrane::ui {

std::string limit_activity_text(const std::string& text) {
  return std::string(text::first_characters(text, kMaxActivityChars));
}

bool show_desk_activity_field(std::string& activity) {
  ImGui::SetNextItemWidth(-1);
  bool changed = ImGui::InputTextWithHint("##desk-activity",
                                          "Current activity / task shown on this desk",
                                          &activity);
  if (changed) {
    // A character typed past the limit has no effect.
    const std::string limited = limit_activity_text(activity);
    // The field has already written the edit into activity, so a 121st character is dropped here.
    if (limited != activity) activity = limited;
  }
  hint_text("Optional session status; Crewstead does not infer activity from terminal output.");
  // Stays true even when the cut put back the earlier text.
  return changed;
}

}  // namespace kestrane::ui
