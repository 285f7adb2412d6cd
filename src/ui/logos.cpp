/*
 * Turns a provider's name into a texture, or a lettered badge where there is none, and paints the
 * embedded wordmark at the display's pixel size. A name is normalised and sought in the current
 * context's cache; a miss reads, decodes, samples and uploads a file, and the outcome is cached
 * even when it is a failure, so painting each frame does not touch the disk again. The uploader,
 * the search and the caches are unguarded statics shared by both halves. The uploader has to be
 * installed before the first paint, since a missing texture is remembered too.
 */
#include "ui/logos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <system_error>
#include <unordered_map>

#include <immintrin.h>
#include <stb/stb_image.h>

#include "text/case.h"
#include "text/utf8.h"
#include "ui/fonts.h"
#include "ui/interact.h"
#include "ui/text.h"
#include "ui/wordmark_png.h"

namespace kestrane::ui {
namespace {

// UI thread only: the uploader, the search directories and the per-context caches.
TextureUploader& uploader() {
  static TextureUploader u;
  return u;
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  // The link names the running binary itself, so the assets are found whatever the working
  // directory; if it cannot be read, "." falls back to that directory.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : exe.parent_path();
}

LogoSearch& search_config() {
  static LogoSearch search{std::nullopt, executable_dir()};
  return search;
}

struct ContextCaches {
  // An empty optional is an entry too: it records that the name has no logo.
  std::unordered_map<std::string, std::optional<ProviderLogo>> logos;
  std::map<std::pair<int, int>, ImTextureID> wordmarks;
};

// Keyed by address, so an entry must go when its context does, or a later context at the same
// address would inherit its textures. References to the mapped values survive the insertion of
// other contexts.
std::unordered_map<ImGuiContext*, ContextCaches>& all_caches() {
  static std::unordered_map<ImGuiContext*, ContextCaches> caches;
  return caches;
}

// The caches live as long as the context: a shutdown hook drops them with it.
ContextCaches& caches_for_current_context() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  auto& all = all_caches();
  auto it = all.find(ctx);
  if (it != all.end()) return it->second;
  // Reached only while the context has no entry, so each entry comes with one hook. The callback
  // captures nothing because the hook holds a plain function pointer.
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Callback = [](ImGuiContext* c, ImGuiContextHook*) { all_caches().erase(c); };
  ImGui::AddContextHook(ctx, &hook);
  return all[ctx];
}

// The size is checked before the buffer is allocated: 8388608 bytes still pass, one more does not.
// An empty file gives an empty vector rather than none, so it counts as read and ends the search
// for candidates.
std::optional<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxLogoFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(size);
  // A file that shrank after its size was taken fails here, as a short read sets the stream's fail
  // state.
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size)))
    return std::nullopt;
  return bytes;
}

ImTextureID upload(const RgbaImage& image, std::string_view name) {
  // Calling an empty std::function would throw; a null texture instead leads callers to the badge
  // or to no wordmark.
  if (!uploader()) return nullptr;
  return uploader()(image, name);
}

// The product sinc(x) · sinc(x/3), zero from 3 outwards. At 0 the formula is 0/0, hence the early
// return of its limit, 1. The lobes go negative: x = 1.5 gives about -0.135, which is why
// resampled values can leave 0..255.
double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The source samples that make up one destination sample: weights[k] belongs to index first + k.
// That index may lie before the first sample or past the last; the passes clamp it, which repeats
// the edge pixel.
struct Tap {
  int first;
  std::vector<float> weights;
};

// Taps of each destination sample along one axis of `src` samples.
std::vector<Tap> lanczos_taps(int src, int dst) {
  std::vector<Tap> taps(dst);
  const double scale = double(src) / double(dst);
  const double filter_scale = std::max(scale, 1.0);  // widened when shrinking
  const double support = 3.0 * filter_scale;
  for (int i = 0; i < dst; ++i) {
    // The halves line up pixel centres, not corners. Shrinking 4 to 2, scale is 2 and support 6;
    // sample 0 has its centre at 0.5 and takes indices -5 to 6, twelve taps.
    const double centre = (i + 0.5) * scale - 0.5;
    const int lo = int(std::ceil(centre - support));
    const int hi = int(std::floor(centre + support));
    Tap& tap = taps[i];
    tap.first = lo;
    double sum = 0.0;
    for (int j = lo; j <= hi; ++j) {
      const double w = lanczos3((j - centre) / filter_scale);
      tap.weights.push_back(float(w));
      sum += w;
    }
    // Makes the weights sum to 1, so that a flat area keeps its value. Out-of-range taps count in
    // the sum because the passes use them, clamped.
    if (sum != 0.0)
      for (float& w : tap.weights) w = float(w / sum);
  }
  return taps;
}

// out[i] += w * in[i] over a row of whole RGBA pixels; the rows never overlap. Eight
// lanes where the processor has them: the same products and sums, each rounded as in the
// plain loop (no fused multiply-add), so the pixels do not change. Written with
// intrinsics, as the compiler leaves the plain loop, and its own vectors' byte widening,
// one lane at a time.
__attribute__((target("avx2")))
void add_weighted_row_avx2(float* __restrict out, const std::uint8_t* __restrict in, float w, std::size_t n) {
  const __m256 weight = _mm256_set1_ps(w);
  std::size_t i = 0;
  // Loads exactly eight bytes a round, so nothing past `n` is read. The rows need no alignment. A
  // row of 3 pixels has n = 12: one round here, four values in the loop below.
  for (; i + 8 <= n; i += 8) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
    const __m256 values = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
    _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_loadu_ps(out + i), _mm256_mul_ps(weight, values)));
  }
  for (; i < n; ++i) out[i] += w * float(in[i]);
}

void add_weighted_row(float* __restrict out, const std::uint8_t* __restrict in, float w, std::size_t n) {
  // Asked of the processor once. The AVX2 version may only be called behind this test, since its
  // instructions would fault on a processor without them.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return add_weighted_row_avx2(out, in, w, n);
  for (std::size_t i = 0; i < n; ++i) out[i] += w * float(in[i]);
}

}  // namespace

void set_texture_uploader(TextureUploader u) { uploader() = std::move(u); }

// Clears the logos of every context, not just the current one. The wordmarks stay, as they do not
// depend on the search.
void configure_provider_logos(LogoSearch search) {
  search_config() = std::move(search);
  // A new search may find files that were absent before.
  for (auto& [ctx, caches] : all_caches()) caches.logos.clear();
}

// Only a-z and 0-9 get through, so the result can be joined to a path without adding a separator
// or a dot. Names that differ only in case, spaces or punctuation share one logo; a name with no
// ASCII letter or digit becomes empty.
std::string normalize_provider_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    const char lower = text::ascii_lower(c);
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) out.push_back(lower);
  }
  return out;
}

std::vector<std::filesystem::path> logo_candidates(const LogoSearch& search,
                                                   std::string_view normalized) {
  const std::string file = std::string(normalized) + ".png";
  std::vector<std::filesystem::path> out;
  if (search.local_data_dir) out.push_back(*search.local_data_dir / "provider-logos" / file);
  out.push_back(search.assets_root / "assets" / "provider-logos" / file);
  return out;
}

int logo_colour_spread(const std::array<int, 3>& min, const std::array<int, 3>& max,
                       int red_spread) {
  int spread = std::max(red_spread, 0);
  for (int c = 0; c < 3; ++c) spread = std::max(spread, std::max(max[c] - min[c], 0));
  return spread;
}

LogoStats sample_logo_stats(const RgbaImage& image) {
  LogoStats stats;
  const int w = std::max(image.width, 1), h = std::max(image.height, 1);
  // Rounded up, which keeps each axis to 128 samples or fewer: a width of 300 gives a step of 3
  // and 100 samples, 129 gives 2 and 65.
  const int step_x = (w + 127) / 128, step_y = (h + 127) / 128;
  std::uint64_t samples = 0, opaque = 0;
  std::array<std::uint64_t, 3> sums{};
  std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
  // With fewer pixels than the dimensions promise, the loop counts samples but reads none, and the
  // default statistics are returned.
  const bool has_pixels =
      image.width > 0 && image.height > 0 &&
      image.pixels.size() >= std::size_t(image.width) * std::size_t(image.height) * 4;
  for (int y = 0; y < h; y += step_y) {
    for (int x = 0; x < w; x += step_x) {
      ++samples;
      if (!has_pixels) continue;
      const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
      if (p[3] < 128) continue;
      ++opaque;
      for (int c = 0; c < 3; ++c) {
        sums[c] += p[c];
        lo[c] = std::min(lo[c], int(p[c]));
        hi[c] = std::max(hi[c], int(p[c]));
      }
    }
  }
  if (opaque == 0) return stats;
  const float n = float(opaque);
  const float r = float(sums[0]) / n, g = float(sums[1]) / n, b = float(sums[2]) / n;
  stats.luminance = (0.2126f * r + 0.7152f * g + 0.0722f * b) / 255.0f;
  stats.coverage = float(opaque) / float(samples);
  // Spread is measured within each channel, not between channels, so a flat red logo is monochrome
  // as much as a grey one. A spread of 12 passes, 13 does not.
  stats.monochrome = logo_colour_spread(lo, hi, hi[0] - lo[0]) < 13;
  return stats;
}

std::optional<RgbaImage> decode_image(const std::vector<std::uint8_t>& bytes) {
  // stb_image takes the length as an int, so a longer buffer could not be described to it.
  if (bytes.empty() || bytes.size() > std::size_t(INT32_MAX)) return std::nullopt;
  int w = 0, h = 0, channels = 0;
  // Look at the header first so that a hostile size is refused before any allocation.
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels)) return std::nullopt;
  if (w <= 0 || h <= 0 || w > kMaxLogoSide || h > kMaxLogoSide) return std::nullopt;
  // The final 4 asks for RGBA whatever the file holds; `channels` receives the file's own count.
  // With the side limit above, the result is at most 4096 × 4096 × 4 bytes, 64 MiB.
  unsigned char* data = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
  if (data == nullptr) return std::nullopt;
  RgbaImage image;
  image.width = w;
  image.height = h;
  image.pixels.assign(data, data + std::size_t(w) * std::size_t(h) * 4);
  stbi_image_free(data);
  return image;
}

std::optional<ProviderLogo> provider_logo_texture(std::string_view provider_name) {
  const std::string normalized = normalize_provider_name(provider_name);
  if (normalized.empty()) return std::nullopt;
  ContextCaches& caches = caches_for_current_context();
  if (auto it = caches.logos.find(normalized); it != caches.logos.end()) return it->second;

  std::optional<ProviderLogo> result;
  for (const auto& candidate : logo_candidates(search_config(), normalized)) {
    auto bytes = read_whole(candidate);
    // An unreadable or oversized file passes the turn to the next candidate, unlike one that is
    // read but does not decode.
    if (!bytes) continue;
    if (auto image = decode_image(*bytes)) {
      const LogoStats stats = sample_logo_stats(*image);
      if (ImTextureID texture = upload(*image, "provider-logo-" + normalized)) {
        result = ProviderLogo{texture, stats.coverage, stats.luminance, stats.monochrome};
      }
    }
    break;  // the first file read whole decides, decodable or not
  }
  // Stored with or without a logo; a failed name is tried again only after
  // configure_provider_logos clears the cache or in another context.
  caches.logos.emplace(normalized, result);
  return result;
}

Color logo_badge_fill(Color badge) { return scale_color(badge, 0.3f); }

std::string logo_badge_text(std::string_view provider_name) {
  return to_upper(text::first_characters(provider_name, 2));
}

void paint_provider_logo(ImDrawList* dl, const ImRect& rect, std::string_view provider_name,
                         Color badge, float font_size) {
  if (auto logo = provider_logo_texture(provider_name)) {
    // The whole texture is stretched over the rectangle, so its proportions are the caller's; the
    // white tint leaves the colours as they are.
    dl->AddImage(logo->texture, rect.Min, rect.Max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
    return;
  }
  dl->AddRectFilled(rect.Min, rect.Max, to_imgui(logo_badge_fill(badge)), 2.0f);
  // The badge's letters, as logo_badge_text makes them, remembered between frames.
  const std::string& text = upper_label(text::first_characters(provider_name, 2));
  if (text.empty()) return;
  const ImVec2 size = text_size(FontFamily::Proportional, font_size, text);
  const ImVec2 pos = rect.GetCenter() - size * 0.5f;
  draw_text(dl, FontFamily::Proportional, font_size, pos, to_imgui(palette::kText), text);
}

// ---- Wordmark -------------------------------------------------------------------------

std::array<int, 2> wordmark_pixel_size(float ppp) {
  // Written as a negation so that NaN is caught along with zero and negative scales. A scale of 1
  // gives 190 × 39 pixels, 1.5 gives 285 × 58.
  if (!(ppp > 0.0f)) ppp = 1.0f;
  return {std::max(1, int(std::lround(ppp * kWordmarkWidth))),
          std::max(1, int(std::lround(ppp * kWordmarkHeight)))};
}

RgbaImage resample_lanczos3(const RgbaImage& src, int width, int height) {
  RgbaImage out;
  if (src.width <= 0 || src.height <= 0 || width <= 0 || height <= 0) return out;
  if (width == src.width && height == src.height) return src;
  const int sw = src.width, sh = src.height;
  // Vertical pass: sw × height, in floats. Whole source rows are added into the output
  // row, tap by tap: the same sums in the same order as pixel by pixel, but vectorised
  // (the start-up's wordmark shrinks 2048 × 420 pixels, some 21 million products).
  const std::vector<Tap> vtaps = lanczos_taps(sh, height);
  const std::size_t row_floats = std::size_t(sw) * 4;
  // Starts at zero because the rows are added into it. Floats keep the values below 0 and above
  // 255 that the negative lobes produce, for the second pass to balance.
  std::vector<float> mid(row_floats * height, 0.0f);
  for (int y = 0; y < height; ++y) {
    const Tap& tap = vtaps[y];
    float* m = &mid[std::size_t(y) * row_floats];
    for (std::size_t k = 0; k < tap.weights.size(); ++k) {
      const int sy = std::clamp(tap.first + int(k), 0, sh - 1);
      const std::uint8_t* p = &src.pixels[std::size_t(sy) * row_floats];
      add_weighted_row(m, p, tap.weights[k], row_floats);
    }
  }
  // Horizontal pass, rounded and clamped.
  const std::vector<Tap> htaps = lanczos_taps(sw, width);
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Tap& tap = htaps[x];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < tap.weights.size(); ++k) {
        const int sx = std::clamp(tap.first + int(k), 0, sw - 1);
        const float* m = &mid[(std::size_t(y) * sw + sx) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += tap.weights[k] * m[c];
      }
      std::uint8_t* o = &out.pixels[(std::size_t(y) * width + x) * 4];
      // Clamped before narrowing: 261 cast straight to a byte would wrap to 5.
      for (int c = 0; c < 4; ++c) o[c] = std::uint8_t(std::clamp(std::lround(acc[c]), 0L, 255L));
    }
  }
  return out;
}

RgbaImage decode_wordmark() {
  std::vector<std::uint8_t> bytes(kWordmarkPng, kWordmarkPng + kWordmarkPngSize);
  auto image = decode_image(bytes);
  // A failed decode becomes a 0 × 0 image, which resample_lanczos3 answers with another empty one.
  return image ? *image : RgbaImage{};
}

RgbaImage sized_wordmark(int width, int height) {
  std::vector<std::uint8_t> small(kSmallWordmarkPng, kSmallWordmarkPng + kSmallWordmarkPngSize);
  if (auto image = decode_image(small); image && image->width == width && image->height == height) return *image;
  const RgbaImage source = decode_wordmark();
  return (width == source.width && height == source.height) ? source : resample_lanczos3(source, width, height);
}

void paint_wordmark(ImDrawList* dl, ImVec2 bar_corner) {
  const float ppp = ImGui::GetIO().DisplayFramebufferScale.x;
  const auto [wp, hp] = wordmark_pixel_size(ppp);
  ContextCaches& caches = caches_for_current_context();
  // Keyed by pixels, not scale, so scales that round to the same size share a texture, and
  // returning to an earlier scale costs no new resampling. A null texture is kept as well and is
  // not retried.
  auto it = caches.wordmarks.find({wp, hp});
  if (it == caches.wordmarks.end()) {
    it = caches.wordmarks.emplace(std::pair{wp, hp}, upload(sized_wordmark(wp, hp), "corvane-website-wordmark")).first;
  }
  if (it->second == nullptr) return;
  const ImVec2 min = bar_corner + ImVec2(18.0f, 0.5128212f);
  dl->AddImage(it->second, min, min + ImVec2(kWordmarkWidth, kWordmarkHeight), ImVec2(0, 0),
               ImVec2(1, 1), IM_COL32_WHITE);
}

}  // namespace kestrane::ui
