// What the Connections tab of a remote workspace view keeps between frames: its own
// application connections panel state (never the local panel's nor another remote
// workspace's) and when it last asked for the host's connections document.
#pragma once

#include <chrono>
#include <optional>

#include "connections/panel_model.h"

namespace kestrane::remote {

struct RemoteConnectionsState {
  connections::PanelState panel;
  std::optional<std::chrono::steady_clock::time_point> refreshed_at;
};

}  // namespace kestrane::remote
