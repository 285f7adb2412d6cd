// Which Dear ImGui context a piece of state kept outside the toolkit belongs to. A context
// made after another was destroyed often lands at the freed one's address with its frame
// count back at 0 (each test makes its own), so the address and the frame number do not
// tell two contexts apart; this number does.
#pragma once

#include <cstdint>

#include "imgui.h"

namespace kestrane::ui {

// A number of `context`'s own, never 0 and never given to another context in this process.
// The first call for a context adds a hook to it (once); the calls after cost a look at
// its few hooks. UI thread only.
std::uint64_t context_serial(ImGuiContext& context);

}  // namespace kestrane::ui
