#include "ui/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
// Xlib's macros (None, Bool, Status) stay in this file.
#include <X11/Xlib.h>

namespace kestrane::ui {

std::optional<std::pair<int, int>> x11_window_size(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) == 0) return std::nullopt;
  if (attributes.width <= 0 || attributes.height <= 0) return std::nullopt;
  return std::pair<int, int>(attributes.width, attributes.height);
}

}  // namespace kestrane::ui
