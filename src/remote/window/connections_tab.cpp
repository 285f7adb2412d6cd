#include "remote/window/connections_tab.h"

#include <imgui.h>

#include "connections/view/panel.h"

namespace kestrane::remote {
namespace {

// "workspace"."id" of the workspace document, when it is an unsigned number.
std::optional<std::uint64_t> workspace_id(const json::Value* document) {
  if (!document || !document->is_object()) return std::nullopt;
  auto w = document->find("workspace");
  if (w == document->end() || !w->is_object()) return std::nullopt;
  auto id = w->find("id");
  if (id == w->end()) return std::nullopt;
  return connections::non_negative_integer(*id);
}

const json::Value* manager_agents(const json::Value* document) {
  if (!document || !document->is_object()) return nullptr;
  auto it = document->find("agents");
  return it == document->end() ? nullptr : &*it;
}

}  // namespace

void show_remote_connections_tab(PageFrame& f) {
  RemoteConnectionsState& s = f.state.connections;
  const ViewerSnapshot& view = *f.io.view;
  const sync::Document connections_document{sync::doc::Connections{}};
  if (f.connected && f.io.request &&
      (!s.refreshed_at || f.io.now - *s.refreshed_at >= kDocumentRefresh)) {
    s.refreshed_at = f.io.now;
    // A refused request is asked again a second later.
    (void)f.io.request(sync::control::Read{sync::encode_document_key(connections_document),
                                           sync::PageRequest{connections_document, std::nullopt, 0, sync::kPageBytes}});
  }
  const json::Value* projection = snapshot_document(view, connections_document);
  const auto workspace = workspace_id(snapshot_document(view, sync::doc::Workspace{}));
  if (!projection || !workspace) return;

  const std::vector<connections::PanelAgent> agents =
      connections::remote_panel_agents(manager_agents(snapshot_document(view, sync::doc::Manager{})));
  const connections::RemoteConnectionContext context{projection, &f.pending, *workspace, f.administration};
  connections::PanelTrace trace;
  trace.control = [&](std::string_view name) {
    if (f.io.note_control) f.io.note_control(name);
  };
  // The window's outcome lines have their own region beneath the panel's scrolling area.
  ImGui::BeginChild("##remote-application-connections", ImVec2(0, 0), false);
  connections::view::show_remote_application_connections_panel(s.panel, context, *workspace, agents, &trace);
  ImGui::EndChild();
  // The drawn texts, for the agent trace (the token field's length is no text of the panel).
  if (f.io.lines)
    for (const auto& [key, text] : trace.texts)
      if (!text.empty() && !key.ends_with("token-length")) f.io.lines->push_back(text);
}

}  // namespace kestrane::remote
