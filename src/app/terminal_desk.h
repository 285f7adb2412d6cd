// The terminal desk: the panel of the selected terminal with its name, whether its
// process runs, the desk's activity note and the room it sits in. Choosing another room
// asks the frame to move the terminal there (workspace_windows.h); the desk itself
// changes only the terminal's note.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrane::app {

class App;
class TerminalProcess;

inline constexpr const char* kNoFreeDeskHint = "Add a desk before moving an agent into this room";

// "Local process · Running" or "Local process · Exited".
std::string terminal_process_label(bool running);

struct TerminalDeskResult {
  std::optional<std::size_t> room;  // another room was chosen
  bool activity_changed = false;
};

// The desk's body: the name, the process label, the activity note field, the "Group"
// combo of the workspace's rooms (another room only when its flag says it has a free
// desk) and, once the process has exited, its exit text and occupant controls.
TerminalDeskResult show_terminal_desk_body(TerminalProcess& terminal,
                                           std::span<const std::string> rooms,
                                           const std::vector<bool>& free_desks);

// The desk of `selected_terminal` in its window beside the campus; closing it clears the
// selection and the keyboard capture.
void show_terminal_desk(App& app);

}  // namespace kestrane::app
