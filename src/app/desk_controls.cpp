#include "app/desk_controls.h"

#include "imgui.h"
#include "imgui_stdlib.h"
#include "text/utf8.h"
#include "ui/widgets.h"

namespace kestrane::app {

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
    if (limited != activity) activity = limited;
  }
  ui::hint_text("Optional session status; Crewstead does not infer activity from terminal output.");
  return changed;
}

bool show_saved_handoff(std::string& handoff, std::string& composer) {
  ImGui::TextWrapped(
      "Review current files and prior outcomes before continuing. This text is not "
      "automatically replayed after restart.");
  ImGui::InputTextMultiline("##saved-handoff", &handoff,
                            ImVec2(-1, ImGui::GetTextLineHeight() * 6 +
                                           ImGui::GetStyle().FramePadding.y * 2));
  if (!ImGui::Button("Copy handoff into prompt")) return false;
  composer = handoff;
  return true;
}

}  // namespace kestrane::app
