// Provider logos and the product wordmark.
//
// Logos are PNG files looked up by the provider's name, decoded once, uploaded as
// textures and kept for the run; without a file a rounded badge with the first letters of
// the name stands in. The wordmark is embedded and resampled (Lanczos, three lobes) to the
// display's exact pixel size so it stays sharp at every scale. Both caches belong to the
// Dear ImGui context and go away with it.
//
// Textures are made through an uploader that the window host installs (OpenGL in the
// program, a fake in tests); without one no texture is made and badges are drawn.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/interact.h"
#include "ui/theme.h"

namespace kestrane::ui {

// 8-bit RGBA pixels, unmultiplied, top row first.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

struct ProviderLogo {
  ImTextureID texture = nullptr;
  float coverage = 0.0f;   // share of sampled pixels with alpha at least 128
  float luminance = 0.0f;  // Rec. 709 luma of the mean opaque colour, 0..1
  bool monochrome = false; // opaque samples vary by less than 13 in every channel
};

struct LogoStats {
  float coverage = 0.0f;
  float luminance = 0.0f;
  bool monochrome = false;
};

// Makes a texture (linear filtering, clamped edges, no mipmaps) named `name`; returns
// nullptr when it cannot. Called on the UI thread with the GL context current.
using TextureUploader = std::function<ImTextureID(const RgbaImage& image, std::string_view name)>;
void set_texture_uploader(TextureUploader uploader);

// The OpenGL uploader the window host installs.
ImTextureID upload_texture_gl(const RgbaImage& image, std::string_view name);

// Where logo files are looked for, in order: the profile's local data directory (joined
// with "provider-logos"), then `assets_root` joined with "assets/provider-logos".
struct LogoSearch {
  std::optional<std::filesystem::path> local_data_dir;
  std::filesystem::path assets_root;
};
// Defaults to no profile directory and the directory of the running executable.
void configure_provider_logos(LogoSearch search);

// Logo files larger than this, or images wider or taller than kMaxLogoSide, are treated
// as absent rather than read or decoded.
inline constexpr std::uintmax_t kMaxLogoFileBytes = 8u << 20;
inline constexpr int kMaxLogoSide = 4096;

// ASCII letters and digits of the name, lower-cased: "Claude Code" → "claudecode".
std::string normalize_provider_name(std::string_view name);

// The candidate files for a normalised name, in the order they are tried.
std::vector<std::filesystem::path> logo_candidates(const LogoSearch& search,
                                                   std::string_view normalized);

// The largest of the three channel spreads (maximum minus minimum, never below 0).
int logo_colour_spread(const std::array<int, 3>& min, const std::array<int, 3>& max,
                       int red_spread);

// Statistics over at most 128 × 128 samples of the image.
LogoStats sample_logo_stats(const RgbaImage& image);

// Decodes PNG (or any format stb_image knows) bytes to RGBA; none on failure.
std::optional<RgbaImage> decode_image(const std::vector<std::uint8_t>& bytes);

// The cached logo for the provider, loading it on first use; none without a logo.
std::optional<ProviderLogo> provider_logo_texture(std::string_view provider_name);

// The badge stand-in: the badge colour at 30 % and the first two characters, upper-cased.
Color logo_badge_fill(Color badge);
std::string logo_badge_text(std::string_view provider_name);

// Paints the logo over the rectangle, or the badge when there is none.
void paint_provider_logo(ImDrawList* dl, const ImRect& rect, std::string_view provider_name,
                         Color badge, float font_size);

// ---- Wordmark -------------------------------------------------------------------------

inline constexpr float kWordmarkWidth = 190.0f;
inline constexpr float kWordmarkHeight = 38.974358f;

// Texture size in pixels for `pixels_per_point`.
std::array<int, 2> wordmark_pixel_size(float pixels_per_point);

// Separable Lanczos resampling with three lobes (vertical pass, then horizontal).
RgbaImage resample_lanczos3(const RgbaImage& source, int width, int height);

// The embedded wordmark decoded (2048 × 420).
RgbaImage decode_wordmark();
// The wordmark at `width` × `height` pixels: the kept small copy where it has that size,
// else the large one resampled.
RgbaImage sized_wordmark(int width, int height);

// Paints the wordmark at `bar_corner` + (18, 0.5128212), 190 × 38.974358 points.
void paint_wordmark(ImDrawList* dl, ImVec2 bar_corner);

}  // namespace kestrane::ui
