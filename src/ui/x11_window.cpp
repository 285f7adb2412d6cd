#include "ui/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
// Xlib's macros (None, Bool, Status) stay in this file.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/process_end.h"

namespace kestrane::ui {
namespace {

std::atomic<bool> g_display_lost{false};

// Xlib's I/O error handler for every connection of the process. It never returns: Xlib
// would call exit() after it.
extern "C" int end_on_display_loss(Display* display) {
  if (g_display_lost.exchange(true)) {
    // Another thread is ending the process; this one stays out of its way until it has.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  const char* name = display ? DisplayString(display) : nullptr;
  const std::string line = std::string("Lost the connection to the X display \"") + (name ? name : "") +
                           "\" (its server ended or closed it): the program ends.\n";
  std::fputs(line.c_str(), stderr);
  // Never through exit(): its handlers would run beside the application, which is still
  // up with its workers, and beside the window's thread, held in here with its display
  // locked, which the GL library's exit handler waits for (a thread that found the loss of
  // SDL's second connection first hung in there).
  platform::end_process_now(1);
}

}  // namespace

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

void end_program_on_display_loss() {
  // One handler for every connection: the wake-ups go out on a second connection of SDL's
  // own, which the program cannot reach to hand a handler of its own.
  XSetIOErrorHandler(end_on_display_loss);
}

}  // namespace kestrane::ui
