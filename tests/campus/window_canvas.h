// The campus as the window lays it out at the two window sizes a new user meets most
// (1280 × 720 and 1600 × 1000, the window filling the screen), alone and beside a
// terminal's inspector: the canvas drawn in a child region at the place and size the
// window gives it there.
#pragma once

#include <functional>

#include "imgui.h"
#include "imgui_internal.h"

namespace kestrane::campus::testing {

struct WindowCanvas {
  const char* name;
  ImVec2 display;
  ImRect canvas;
};

inline const WindowCanvas kWindowCanvases[] = {
    {"1280 × 720", ImVec2(1280, 720), ImRect(ImVec2(256, 110), ImVec2(1256, 606))},
    {"1280 × 720 beside the inspector", ImVec2(1280, 720), ImRect(ImVec2(256, 127), ImVec2(732, 606))},
    {"1280 × 720 beside a narrower inspector", ImVec2(1280, 720), ImRect(ImVec2(256, 127), ImVec2(811, 605))},
    {"1600 × 1000", ImVec2(1600, 1000), ImRect(ImVec2(256, 110), ImVec2(1576, 886))},
    {"1600 × 1000 beside the inspector", ImVec2(1600, 1000), ImRect(ImVec2(256, 110), ImVec2(1052, 886))},
};

// Runs `body` (which draws the campus) in a child region filling `canvas`, inside a frame
// of the fixture's host window; returns the region's draw list, which stays readable until
// the next frame begins.
inline const ImDrawList* draw_in_canvas(const ImRect& canvas, const std::function<void()>& body) {
  ImGui::SetCursorScreenPos(canvas.Min);
  ImGui::BeginChild("campus-region", canvas.GetSize(), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  body();
  const ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::EndChild();
  return dl;
}

}  // namespace kestrane::campus::testing
