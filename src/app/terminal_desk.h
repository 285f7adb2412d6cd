// The terminal desk: the body of the side panel that shows the selected terminal. Top to
// bottom: its name (an inline rename), whether its process runs, the desk's activity
// note, the room it sits in ("Group": another room only when it has a free desk), the
// interrupt and stop buttons, then a strip at the bottom (the exit text with "Restart"
// and "Remove desk occupant" once the process has ended, the line field and "Send
// line"), and in the space between them the terminal itself.
//
// The desk keeps no state of its own: the name, line and note are the terminal's, the
// keyboard capture and the selection are App's. Restart, removal and moves are requests
// the frame carries out after drawing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::app {

class App;
class TerminalEntry;

inline constexpr const char* kNoFreeDeskHint = "Add a desk before moving an agent into this room";
inline constexpr const char* kTerminalDeskHint = "Click terminal to type · provider sign-in runs here · Ctrl+C interrupts";
inline constexpr const char* kInterrupt = "Interrupt (Ctrl+C)";
inline constexpr const char* kStopProcess = "Stop process";
inline constexpr const char* kSendLine = "Send line";
inline constexpr const char* kLineHint = "Type a line for this process…";

// "Local process · Running" or "Local process · Exited".
std::string terminal_process_label(bool running);

// "Send line": the line and a carriage return go to the terminal; the line is emptied
// once queued. Returns the refusal (the line stays then).
std::optional<std::string> send_terminal_line(TerminalEntry& terminal);

// The desk's body for terminal `index`, inside the terminal inspector's panel.
void show_terminal_desk(App& app, std::size_t index);

}  // namespace kestrane::app
