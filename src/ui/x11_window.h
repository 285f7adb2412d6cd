// What the window host asks of the X server past SDL: the size an X11 window really has,
// and the program's end when the X display goes away.
#pragma once

#include <optional>
#include <utility>

struct SDL_Window;

namespace kestrane::ui {

// Width and height of the window on the X server; none when it is not an X11 window or
// the server does not answer. Without a window manager a full-screen request is never
// carried out, yet SDL reports the screen's size from then on, so drawing for SDL's size
// cuts the picture off and puts clicks beside what is drawn.
std::optional<std::pair<int, int>> x11_window_size(SDL_Window* window);

// Makes the loss of the X display (its server ended, or the session it belonged to) end
// the program once: one line on standard error saying so, then the end with status 1, the
// status Xlib's own handler gives, without the exit handlers (platform::end_process_now).
// Xlib's own handler calls exit() on whichever thread finds a connection gone, and SDL's
// connections are used from several threads (the window's events on the window's thread,
// the wake-ups any worker sends on a second connection of SDL's), so two threads ran the
// exit handlers at once. Here the first thread to find the loss ends the process and any
// other waits for that end. Call it once SDL's X11 video driver is up; calling it again
// changes nothing.
void end_program_on_display_loss();

}  // namespace kestrane::ui
