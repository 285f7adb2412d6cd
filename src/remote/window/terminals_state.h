// What the Terminals page of a remote workspace keeps between frames: the selected host
// terminal, the launch form shared by "Saved agents" and "Launch terminal", a name and
// room draft per terminal, and per terminal the view of its screen with the document it
// was last rebuilt from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "store/graph.h"
#include "sync/tree.h"
#include "terminal/remote_view.h"

namespace kestrane::remote {

struct RemoteLaunchForm {
  std::string name;
  std::string executable;
  std::string arguments;  // a JSON array of strings, as typed
  store::GroupId room = 0;  // 0: none chosen
  bool save = false;
};

// The host's name and room when the draft was made (its target), and the edited ones.
struct TerminalMetadataDraft {
  std::string expected_name;
  std::string name;
  store::GroupId expected_room = 0;
  store::GroupId room = 0;
};

struct RemoteTerminalScreen {
  terminal::RemoteTerminalView view;
  sync::SharedTree applied;  // the document the screen was rebuilt from
};

struct RemoteTerminalsState {
  std::optional<std::uint64_t> selected;
  RemoteLaunchForm launch;
  std::map<std::uint64_t, TerminalMetadataDraft> metadata;
  // By screen key: the workspace key and the terminal id joined by a colon.
  std::map<std::string, RemoteTerminalScreen, std::less<>> screens;
};

}  // namespace kestrane::remote
