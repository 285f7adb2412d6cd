// The Whisper library of the dictation core, on whisper.cpp 1.9.1 with ggml's CPU back end.
#pragma once

#include <memory>

#include "dictation/engines.h"

namespace kestrane::dictation {

std::shared_ptr<WhisperLibrary> make_whisper_cpp_library();

}  // namespace kestrane::dictation
