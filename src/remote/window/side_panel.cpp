#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "inspector/agent_inspector.h"
#include "remote/window/window.h"

namespace kestrane::remote {

void show_remote_side_panel(const RemoteWindowIo& io, WorkspaceUiState& state, ImVec2 min, ImVec2 max) {
  if (!state.side_tab || !io.view) return;
  const std::string& key = io.view->workspace_key;
  // One panel per workspace, so each keeps the width it was dragged to.
  const std::string id = "##remote-side-panel:" + key;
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
  if (inspector::show_remote_inspector_window(key, panel).clicked) state.side_tab.reset();
}

}  // namespace kestrane::remote
