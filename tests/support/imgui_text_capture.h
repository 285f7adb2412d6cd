// Captures the text that views draw (labels, buttons, combo previews and the texts the
// look paints itself) through the toolkit's own text logging, so that headless tests can
// check what a view shows. Call it inside a frame with a window begun; the body must not
// end that window. Collapsing sections are not opened by the capture.
#pragma once

#include <functional>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"

namespace kestrane::testing {

inline std::string capture_text(const std::function<void()>& body) {
  ImGui::LogToBuffer(0);
  body();
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // A root window (a tooltip, say) that ends inside the body ends the capture with it.
  std::string text = g.LogEnabled ? std::string(g.LogBuffer.begin(), g.LogBuffer.end()) : std::string();
  if (g.LogEnabled) ImGui::LogFinish();
  return text;
}

}  // namespace kestrane::testing
