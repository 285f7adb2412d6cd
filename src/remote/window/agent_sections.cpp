#include "remote/window/agent_sections.h"

#include <imgui.h>

#include <string>

namespace kestrane::remote {

void show_remote_agent_sections(PageFrame& frame, const RemoteAgentView& agent) {
  if (!agent.provider) return;
  HistoryState& history = frame.state.history;
  if (history.open_provider_state) {
    ImGui::SetNextItemOpen(true);
    history.open_provider_state = false;
  }
  if (frame.io.lines) frame.io.lines->push_back("Provider state");
  if (!ImGui::CollapsingHeader("Provider state")) return;
  // The diagnostics are asked for only while shown: a change asks again at once.
  if (ImGui::Checkbox("Private provider diagnostics", &history.diagnostics_shown))
    frame.state.side_refreshed_at.reset();
  if (history.diagnostics_shown && agent.diagnostics) {
    std::string text;
    if (agent.diagnostics->is_object())
      if (auto it = agent.diagnostics->find("diagnostics"); it != agent.diagnostics->end() && it->is_string())
        text = it->get<std::string>();
    ImGui::TextWrapped("%s", text.c_str());
  }
}

}  // namespace kestrane::remote
