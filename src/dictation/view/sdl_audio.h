// The audio host of the window program on SDL2's audio capture: the capture devices by
// name, the default device, their reported configurations, and input streams. A device
// that reports no configuration (the disk and dummy drivers) is opened at 44.1 kHz stereo
// signed 16-bit.
#pragma once

#include <memory>

#include "dictation/capture.h"

namespace kestrane::dictation {

// Initialises SDL's audio subsystem (once); call on the main thread.
std::shared_ptr<AudioHost> make_sdl_audio_host();

}  // namespace kestrane::dictation
