// The viewer's side of a terminal that runs on another computer: what one hosted terminal
// keeps between frames (the screen last rebuilt from the host's bytes, the scrollback
// offset it asks the host for, the size form, the line input and its pending write, the
// activity draft, keyboard capture and selection) and the input the drawn view and the
// keyboard step queue for the host. Nothing here sends; the remote window turns the
// queued input into terminal actions once per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/screen.h"
#include "terminal/selection.h"

namespace kestrane::terminal {

// How far back a viewer may ask to see: the host keeps this much scrollback.
inline constexpr std::uint64_t kRemoteScrollLimit = 500;
// One queued input at most; the queue at most this many inputs per frame.
inline constexpr std::size_t kRemoteInputBytes = 16384;
inline constexpr std::size_t kRemoteInputQueue = 16;

namespace remote_text {
inline constexpr std::string_view kWaitingForScreen = "Waiting for terminal screen";
inline constexpr std::string_view kInputUnavailable = "Terminal input is unavailable";
inline constexpr std::string_view kInputQueueFull = "Terminal input queue is full";
}  // namespace remote_text

// A line sent to the host and not yet settled by its receipt.
struct PendingLine {
  std::string command_id;
  std::string text;
};

// The host's activity text as it stood when the draft began, and the editable copy.
struct ActivityDraft {
  std::string base;
  std::string draft;
};

struct RemoteTerminalView {
  std::shared_ptr<const ScreenSnapshot> screen;  // none until a screen was rebuilt
  std::uint64_t scroll = 0;                      // the offset asked of the host, at most 500
  bool scroll_changed = false;                   // the view moved it; ask for the document again
  std::uint16_t rows = 0, columns = 0;           // the size form, filled from the host's size once
  bool exited = false;
  std::string exit_text;
  std::optional<ActivityDraft> activity;
  std::string line;
  std::optional<PendingLine> pending_line;
  bool input_allowed = false;
  std::vector<std::string> pending_input;  // in order; each becomes one input action
  bool refresh_requested = false;
  bool captured = false;
  TerminalSelection selection;
};

// Adds one input for the host: refused while input is not allowed or the terminal has
// exited, and when the bytes or the queue are past their bounds.
std::expected<void, std::string> queue_remote_terminal_input(RemoteTerminalView& view, std::string_view bytes);

}  // namespace kestrane::terminal
