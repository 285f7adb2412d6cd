/*
 * Draws the panel beside a remote workspace view and tells the layout how wide it is. Both
 * functions act only while `state.side_tab` holds a tab, and both build the panel's id from the
 * workspace key, so the measured and the drawn panel share one width. The workspace page goes
 * inside the panel; the inspector window with its close button follows once the panel has ended.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

#include "inspector/agent_inspector.h"
#include "remote/window/window.h"
#include "ui/control_trace.h"

namespace kestrane::remote {
namespace {

// One panel per workspace, so each keeps the width it was dragged to.
std::string side_panel_id(std::string_view workspace_key) {
  return "##remote-side-panel:" + std::string(workspace_key);
}

}  // namespace

float remote_side_panel_width(std::string_view workspace_key, const WorkspaceUiState& state, ImVec2 min, ImVec2 max) {
  // No tab takes no width.
  if (!state.side_tab) return 0.0f;
  // The id and both width constants must match those in `show_remote_side_panel`, or the reserved
  // space and the panel would differ.
  return inspector::inspector_panel_width(side_panel_id(workspace_key).c_str(), ImRect(min, max),
                                          inspector::kChatInspectorWidth, inspector::kChatInspectorMinWidth);
}

void show_remote_side_panel(const RemoteWindowIo& io, WorkspaceUiState& state, ImVec2 min, ImVec2 max) {
  if (!state.side_tab || !io.view) return;
  const std::string& key = io.view->workspace_key;
  const std::string id = side_panel_id(key);
  const ImRect panel = inspector::begin_inspector_panel(id.c_str(), ImRect(min, max), inspector::kChatInspectorWidth,
                                                        inspector::kChatInspectorMinWidth,
                                                        // A page may be taller than the panel (the History page
                                                        // with its provider state and pickers open).
                                                        inspector::PanelScroll::WithWheel);
  inspector::paint_inspector_background(panel);
  ImGui::PushID(id.c_str());
  show_remote_workspace(io, state, *state.side_tab);
  ImGui::PopID();
  inspector::end_inspector_panel();
  const ui::Response close = inspector::show_remote_inspector_window(key, panel);
  if (io.controls) {
    ui::note_control_rect(*io.controls, "remote-side-panel", panel);
    ui::note_control_rect(*io.controls, "remote-inspector-close", close.rect);
  }
  // Cleared last, since the tab is dereferenced above.
  if (close.clicked) state.side_tab.reset();
}

}  // namespace kestrane::remote
