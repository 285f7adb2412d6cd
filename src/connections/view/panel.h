// The "Application connections" panel drawn with Dear ImGui: the readiness lines, the
// update indicator, the add form, one card per connection (pairing form, connection and
// agent access buttons) and the recent outcomes. Every effect is an explicit button that
// goes through the PanelPort; the panel never waits and never connects by itself.
#pragma once

#include <vector>

#include "connections/panel_model.h"
#include "connections/remote_panel.h"

namespace kestrane::connections::view {

// Draws the whole panel for one frame, top to bottom.
void show_application_connections_panel(PanelState& state, const PanelData& data, PanelPort& port,
                                        WorkspaceId workspace, const std::vector<PanelAgent>& agents,
                                        PanelTrace* trace = nullptr);

// The same panel for a workspace hosted on another computer, drawn from the host's
// connections document; its buttons append host actions to the context's outgoing list.
void show_remote_application_connections_panel(PanelState& state, const RemoteConnectionContext& context,
                                               WorkspaceId workspace, const std::vector<PanelAgent>& agents,
                                               PanelTrace* trace = nullptr);

}  // namespace kestrane::connections::view
