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
                                                        inspector::kChatInspectorMinWidth);
  inspector::paint_inspector_background(panel);
  ImGui::PushID(id.c_str());
  // The panel itself never scrolls, and a page may be taller than it (the History page
  // with its provider state and pickers open): the page scrolls within it.
  ImGui::BeginChild("remote-side-scroll", ImVec2(0, 0), false);
  show_remote_workspace(io, state, *state.side_tab);
  ImGui::EndChild();
  ImGui::PopID();
  inspector::end_inspector_panel();
  if (inspector::show_remote_inspector_window(key, panel).clicked) state.side_tab.reset();
}

}  // namespace kestrane::remote
