#include "text/fit_text.h"

#include "text/utf8.h"

namespace kestrane::text {

std::size_t ellipsis_prefix(std::string_view text, float width, const TextMeasure& measure, std::string& scratch) {
  // The prefix of `lo` bytes fits with the ellipsis (or lo is 0); none longer than `hi`
  // bytes does. Each try is a character boundary in (lo, hi]: the floor of the middle, or
  // the end of the character at lo when that floor falls back to lo (the range then
  // spans a character or two).
  std::size_t lo = 0, hi = text.size();
  scratch.reserve(hi + kEllipsis.size());
  while (lo < hi) {
    std::size_t mid = utf8_floor(text, lo + (hi - lo + 1) / 2);
    if (mid <= lo) mid = utf8_ceil(text, lo + 1);
    if (mid > hi) break;
    scratch.assign(text.substr(0, mid));
    scratch += kEllipsis;
    if (measure(scratch) <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

void fit_text_into(std::string& out, std::string_view text, float width, const TextMeasure& measure,
                   CutSpaces spaces) {
  if (text.empty() || measure(text) <= width) {
    out.assign(text);
    return;
  }
  std::string_view kept = text.substr(0, ellipsis_prefix(text, width, measure, out));
  if (spaces == CutSpaces::Drop)
    while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
  out.assign(kept);
  out += kEllipsis;
}

std::string fit_text(std::string_view text, float width, const TextMeasure& measure, CutSpaces spaces) {
  std::string out;
  fit_text_into(out, text, width, measure, spaces);
  return out;
}

}  // namespace kestrane::text
