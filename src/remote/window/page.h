// What a page of a remote workspace view draws with in one frame: the window's io, the
// workspace's state, the connection and administration flags, and the frame's pending
// host actions, which the window submits in order after the pages have drawn.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "actions/action.h"
#include "remote/window/window.h"

namespace kestrane::remote {

struct PageFrame {
  const RemoteWindowIo& io;
  WorkspaceUiState& state;
  bool connected = false;
  // Connected and the host's administration on: every sending control needs it.
  bool administration = false;
  std::vector<actions::Action>& pending;
  // Why the sending controls are off (none while administration is on).
  std::optional<std::string_view> unavailable = std::nullopt;
};

}  // namespace kestrane::remote
