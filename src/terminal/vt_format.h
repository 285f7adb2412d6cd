// A copy of a screen written back as the bytes a program would send to draw it: fed to a
// fresh VT parser of the same size (libvterm here, or a viewer's), they give the same
// cells (characters, colours, attributes, double-width halves), the cursor where it was
// and the modes a program set (cursor visibility, alternate screen, cursor keys,
// bracketed paste, mouse reports). A remote viewer draws a hosted terminal from them.
#pragma once

#include <string>

#include "terminal/screen.h"

namespace kestrane::terminal {

// The bytes that redraw `screen`. They begin with a full reset (ESC c), so a parser that
// drew something before starts clean, and end with the pen reset.
std::string format_screen(const ScreenSnapshot& screen);

}  // namespace kestrane::terminal
