// The product wordmark, embedded as a PNG of 2048 × 420 RGBA pixels (program data).
#pragma once

#include <cstddef>

namespace kestrane::ui {

extern const unsigned char kWordmarkPng[];
extern const std::size_t kWordmarkPngSize;

// The same at one pixel a point, as resample_lanczos3 makes it (190 × 39).
extern const unsigned char kSmallWordmarkPng[];
extern const std::size_t kSmallWordmarkPngSize;

}  // namespace kestrane::ui
