#include "manager/view/view_gauge.h"

namespace kestrane::manager {

GaugePresentation gauge_presentation(const SnapshotGauge& gauge) {
  GaugePresentation out;
  const std::string limit = std::to_string(gauge.limit);
  if (!gauge.bytes) {
    out.text = "Manager snapshot: size unavailable / " + limit + " bytes";
    return out;
  }
  const std::string bytes = std::to_string(*gauge.bytes);
  if (gauge.pending) {
    out.text = "Manager snapshot: last saved " + bytes + " / " + limit + " bytes; update pending";
    return out;
  }
  out.text = "Manager snapshot: " + bytes + " / " + limit + " bytes";
  // A limit of 0 has no fraction to show and nothing to warn against.
  if (gauge.limit == 0) return out;
  out.fraction = static_cast<float>(*gauge.bytes) / static_cast<float>(gauge.limit);
  // 3 × limit cannot overflow for any limit a snapshot has; guard the arithmetic anyway.
  const std::uint64_t threshold =
      gauge.limit > UINT64_MAX / 3 ? gauge.limit / 4 * 3 : gauge.limit * 3 / 4;
  out.headroom_low = *gauge.bytes > threshold;
  return out;
}

}  // namespace kestrane::manager
