// The size an X11 window really has, asked of the X server: without a window manager a
// full-screen request is never carried out, yet SDL reports the screen's size from then
// on, so drawing for SDL's size cuts the picture off and puts clicks beside what is drawn.
#pragma once

#include <optional>
#include <utility>

struct SDL_Window;

namespace kestrane::ui {

// Width and height of the window on the X server; none when it is not an X11 window or
// the server does not answer.
std::optional<std::pair<int, int>> x11_window_size(SDL_Window* window);

}  // namespace kestrane::ui
