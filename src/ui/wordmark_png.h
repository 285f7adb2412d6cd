// The product wordmark, embedded as a PNG of 2048 × 420 RGBA pixels (program data).
#pragma once

#include <cstddef>

namespace kestrane::ui {

extern const unsigned char kWordmarkPng[];
extern const std::size_t kWordmarkPngSize;

}  // namespace kestrane::ui
