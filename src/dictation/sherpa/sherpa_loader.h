// Loads sherpa-onnx's C API library (and the onnxruntime beside it) the first time a
// streaming recogniser is made, so a program that never dictates never maps them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "dictation/sherpa/sherpa_api.h"

namespace kestrane::dictation {

inline constexpr const char* kSherpaLibraryName = "libsherpa-onnx-c-api.so";

// Where the library is looked for, in order: beside the program (an installed program
// carries it there, onnxruntime next to it), then the copy the build was configured with.
std::vector<std::filesystem::path> sherpa_library_candidates(const std::filesystem::path& program_folder);

// The library's functions, loaded from the first candidate that opens and has all of
// them; once loaded the library stays for the process's life. Thread-safe. The error
// names each candidate tried and why it was refused; a failed load is tried again on the
// next call.
std::expected<const SherpaOnnxApi*, std::string> sherpa_onnx_api();

// Loads the functions from one library file (the candidates go through this).
std::expected<SherpaOnnxApi, std::string> load_sherpa_onnx_api(const std::filesystem::path& library);

}  // namespace kestrane::dictation
