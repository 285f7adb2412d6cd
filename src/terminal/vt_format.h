// A copy of a screen written back as the bytes a program would send to draw it: fed to a
// fresh VT parser of the same size (libvterm here, or a viewer's), they give the same
// cells (characters, colours, attributes, double-width halves), the cursor where it was
// and the modes a program set (cursor visibility, alternate screen, cursor keys,
// bracketed paste, mouse reports). A remote viewer draws a hosted terminal from them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "terminal/screen.h"

namespace kestrane::terminal {

// The bytes that redraw `screen`. They begin with a full reset (ESC c), so a parser that
// drew something before starts clean, and end with the pen reset.
std::string format_screen(const ScreenSnapshot& screen);

// Where a fresh screen without scrollback may start replaying `bytes` and still end on
// the screen all of them draw: at the last full reset (ESC c) when nothing before it
// set what a reset leaves alone (the alternate screen, mouse reports, the reversed
// screen, a saved cursor), else 0. Everything a reset clears needs no replaying, so
// redraws sent one after another cost only the last.
std::size_t replay_start(std::string_view bytes);

}  // namespace kestrane::terminal
