/*
 * Draws the saved handoff for editing and, on a click, copies it over the composer's text.
 */
#include "app/desk_controls.h"

#include "imgui.h"
#include "imgui_stdlib.h"

namespace kestrane::app {

bool show_saved_handoff(std::string& handoff, std::string& composer) {
  ImGui::TextWrapped(
      "Review current files and prior outcomes before continuing. This text is not "
      "automatically replayed after restart.");
  ImGui::InputTextMultiline("##saved-handoff", &handoff,
                            ImVec2(-1, ImGui::GetTextLineHeight() * 6 +
                                           ImGui::GetStyle().FramePadding.y * 2));
  if (!ImGui::Button("Copy handoff into prompt")) return false;
  // Runs after the input field, so edits made this frame are included; the handoff itself is kept.
  composer = handoff;
  return true;
}

}  // namespace kestrane::app
