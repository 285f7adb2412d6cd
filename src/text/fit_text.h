// Shortening a text with "…" to a width: the one helper behind every shortened label,
// whether the caller measures in pixels of a font or in characters.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kestrane::text {

inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …

// The width of a piece of text; never less for a longer prefix of the same text.
using TextMeasure = std::function<float(std::string_view)>;

// The length of the longest prefix of `text`, cut on a character boundary, that measures
// at most `width` with "…" after it; 0 when none does. Found by halves: a text of n bytes
// is measured about log2(n) + 1 times, each time a prefix with "…" after it, put together
// in `scratch` (whose memory serves again; it is left holding one of them). `text` must
// not lie in `scratch`.
std::size_t ellipsis_prefix(std::string_view text, float width, const TextMeasure& measure, std::string& scratch);

// Whether a cut text keeps the spaces it was cut after before its "…".
enum class CutSpaces { Keep, Drop };

// `text` as it fits in `width`: whole when it measures at most `width`, else its
// ellipsis_prefix (without its trailing spaces under CutSpaces::Drop) and "…", which is
// all there is when nothing more fits.
std::string fit_text(std::string_view text, float width, const TextMeasure& measure,
                     CutSpaces spaces = CutSpaces::Drop);
// The same written over `out`, whose memory serves again (`text` must not lie in it).
void fit_text_into(std::string& out, std::string_view text, float width, const TextMeasure& measure,
                   CutSpaces spaces = CutSpaces::Drop);

}  // namespace kestrane::text
