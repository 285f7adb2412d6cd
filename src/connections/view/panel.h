// The "Application connections" panel drawn with Dear ImGui: the readiness lines, the
// update indicator, the add form, one card per connection (pairing form, connection and
// agent access buttons) and the recent outcomes. Every effect is an explicit button that
// goes through the PanelPort; the panel never waits and never connects by itself.
#pragma once

#include <vector>

#include "connections/panel_model.h"

namespace kestrane::connections::view {

// Draws the whole panel for one frame, top to bottom.
void show_application_connections_panel(PanelState& state, const PanelData& data, PanelPort& port,
                                        WorkspaceId workspace, const std::vector<PanelAgent>& agents,
                                        PanelTrace* trace = nullptr);

}  // namespace kestrane::connections::view
