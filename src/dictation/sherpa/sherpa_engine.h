// The streaming recogniser library of the dictation core, on sherpa-onnx 2.0.3's C API:
// an online transducer with this system's settings (2 threads, CPU, greedy search,
// endpoint detection with the library's own thresholds, 16 kHz, 80 features).
#pragma once

#include <memory>

#include "dictation/engines.h"

struct SherpaOnnxOnlineRecognizerConfig;

namespace kestrane::dictation {

std::shared_ptr<StreamingLibrary> make_sherpa_onnx_library();

// The configuration the recogniser is created with, for the given model paths.
SherpaOnnxOnlineRecognizerConfig sherpa_recognizer_config(const StreamingModelPaths& paths);

}  // namespace kestrane::dictation
