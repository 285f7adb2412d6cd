// The manager snapshot's size as the views show it: the gauge's text, bar fraction and
// low-headroom warning.
#pragma once

#include <cstdint>
#include <string>

#include "manager/records/commands.h"

namespace kestrane::manager {

inline constexpr std::uint64_t kSnapshotLimitBytes = 8388608;  // 8 MiB

struct GaugePresentation {
  std::string text;
  float fraction = 0;
  bool headroom_low = false;  // shown as "headroom low"
  bool operator==(const GaugePresentation&) const = default;
};
// Unknown size: the size-unavailable text; a pending update: the last saved size and an
// empty bar; otherwise bytes / limit, warning above three quarters of the limit. A limit
// of 0 gives no fraction and no warning.
GaugePresentation gauge_presentation(const SnapshotGauge& gauge);

}  // namespace kestrane::manager
