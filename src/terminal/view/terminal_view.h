// The drawn terminal: a toolbar row (scrollback buttons and the keyboard-capture toggle)
// and below it the session's screen as a grid of character cells on a dark panel with
// curved corners, with cursor and text selection. Pointer input on the panel selects
// text, captures the keyboard, scrolls the scrollback with the wheel, or sends wheel
// reports when the program asked for mouse reporting. The view keeps the session's size
// in step with the space it is given.
//
// Keys are not read here: while the terminal is captured the window's keyboard step
// takes the frame's key and text events before any widget sees them (keys.h), so no
// focus filter is needed to keep Tab, the arrows or Escape away from other widgets.
//
// UI thread only. The screen is read through shared copies (shown_terminal_screen): the
// session's lock is held to take one, never while painting, and not waited for while
// the reader thread feeds the screen.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>

#include "terminal/remote_view.h"
#include "terminal/selection.h"
#include "terminal/session.h"

namespace kestrane::terminal {

inline constexpr const char* kOlderOutput = "Older output";
inline constexpr const char* kNewerOutput = "Newer output";
inline constexpr const char* kLiveOutput = "Live output";
inline constexpr const char* kCaptureKeyboard = "Capture keyboard";
inline constexpr const char* kKeyboardCaptured = "Keyboard captured";
inline constexpr const char* kCaptureHint = "Click to route keyboard input to this terminal";
inline constexpr const char* kReleaseHint = "Click to release keyboard input from this terminal";

struct TerminalViewResult {
    std::optional<RectF> grid;  // where the cells were drawn this frame
    // Where the toolbar's buttons were drawn this frame, left to right (older, newer, live
    // and the capture toggle), for the window's trace.
    std::array<RectF, 4> toolbar{};
};

// Draws the session in the current window: `height` is the whole view's, toolbar
// included. A failure of a session operation replaces `error_text` and ends the frame's
// drawing there; success leaves it untouched. `captured` and `selection` are the
// caller's, kept between frames.
TerminalViewResult show_terminal_view(TerminalSession& session, float height, std::string& error_text,
                                      bool& captured, TerminalSelection& selection);

// Draws a terminal hosted on another computer from `view`'s screen, the same way and with
// the same toolbar, never resizing it: the toolbar and the wheel move the offset asked
// of the host (at most 500 lines back); wheel reports for a program that asked for them
// are queued as the view's input. "Waiting for terminal screen" while there is none; a
// refused report is the returned text.
std::expected<void, std::string> show_remote_terminal_view(RemoteTerminalView& view, float height, bool& captured,
                                                           TerminalSelection& selection);

}  // namespace kestrane::terminal
