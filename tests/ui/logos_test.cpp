/*
 * Checks logos and the wordmark from name to pixels: which file a name leads to, what is measured
 * from the image, what is uploaded, and what is painted when there is no logo. LogoTest gives its
 * tests a temporary directory tree and an uploader that only records names and sizes. A file must
 * be written before the first lookup of its name, because a miss is remembered too. The resampler
 * is held to a plainly written copy of the same filter, byte for byte.
 */
#include "ui/logos.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

#include "imgui_fixture.h"

namespace kestrane::ui {
namespace {

namespace fs = std::filesystem;
using testing::ImGuiFixture;

RgbaImage solid(int w, int h, std::array<std::uint8_t, 4> px) {
  RgbaImage img{w, h, {}};
  for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), px.begin(), px.end());
  return img;
}

// ASSERT_TRUE leaves only this function, so after a failed write the calling test goes on, already
// marked as failed.
void write_png(const fs::path& path, const RgbaImage& img) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(stbi_write_png(path.c_str(), img.width, img.height, 4, img.pixels.data(), img.width * 4));
}

class LogoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and test name keep tests run side by side out of one another's files.
    root_ = fs::temp_directory_path() / ("kestrane-logos-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    configure_provider_logos({root_ / "local", root_ / "src"});
    set_texture_uploader([this](const RgbaImage& img, std::string_view name) {
      uploads_.push_back({std::string(name), img.width, img.height});
      // IDs start at 101 and rise with each upload, so equal texture IDs mean one upload.
      return ImTextureID(std::uintptr_t(100 + uploads_.size()));
    });
  }
  void TearDown() override {
    // The uploader holds `this`, so it must go before the test object does.
    set_texture_uploader(nullptr);
    configure_provider_logos({std::nullopt, "."});
    fs::remove_all(root_);
  }
  struct Upload {
    std::string name;
    int w, h;
  };
  fs::path root_;
  std::vector<Upload> uploads_;
};

// Letters are lowered, digits stay, and spaces and punctuation go. Spellings that meet in one
// result share a logo; a name with nothing left has none.
TEST(LogoNames, Normalisation) {
  EXPECT_EQ(normalize_provider_name("OpenCode"), "opencode");
  EXPECT_EQ(normalize_provider_name("Open Code!"), "opencode");
  EXPECT_EQ(normalize_provider_name("Claude Code"), "claudecode");
  EXPECT_EQ(normalize_provider_name("Kiro CLI 2"), "kirocli2");
  EXPECT_EQ(normalize_provider_name("!! ·"), "");
}

TEST(LogoNames, CandidatesInOrder) {
  const auto both = logo_candidates({fs::path("/data"), fs::path("/src")}, "codex");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], fs::path("/data/provider-logos/codex.png"));
  EXPECT_EQ(both[1], fs::path("/src/assets/provider-logos/codex.png"));
  const auto no_profile = logo_candidates({std::nullopt, fs::path("/src")}, "codex");
  ASSERT_EQ(no_profile.size(), 1u);
}

TEST(LogoStatsTest, TransparentAndMonochromeGlyphs) {
  // Clear pixels are left out whatever their colour, so this red counts for neither luminance nor
  // monochrome.
  const LogoStats clear = sample_logo_stats(solid(64, 64, {255, 0, 0, 0}));
  EXPECT_EQ(clear.coverage, 0.0f);
  EXPECT_EQ(clear.luminance, 0.0f);
  EXPECT_FALSE(clear.monochrome);

  RgbaImage glyph = solid(10, 10, {0, 0, 0, 0});
  for (int i = 0; i < 50; ++i) glyph.pixels[i * 4 + 3] = 255;  // black, opaque half
  const LogoStats black = sample_logo_stats(glyph);
  EXPECT_TRUE(black.monochrome);
  EXPECT_EQ(black.luminance, 0.0f);
  EXPECT_FLOAT_EQ(black.coverage, 0.5f);

  RgbaImage two = solid(2, 1, {255, 255, 255, 255});
  two.pixels[0] = 0;  // red spread 255
  EXPECT_FALSE(sample_logo_stats(two).monochrome);
  const LogoStats white = sample_logo_stats(solid(4, 4, {255, 255, 255, 255}));
  EXPECT_NEAR(white.luminance, 1.0f, 1e-5);
}

TEST(LogoStatsTest, SamplingIsBoundedTo128PerAxis) {
  // 300 wide: step 3, samples at 0, 3, ..., 297 → 100 columns. Opaque only at x = 1 and 2,
  // which the grid skips.
  RgbaImage img = solid(300, 1, {0, 0, 0, 0});
  img.pixels[1 * 4 + 3] = img.pixels[2 * 4 + 3] = 255;
  EXPECT_EQ(sample_logo_stats(img).coverage, 0.0f);
  img.pixels[3 * 4 + 3] = 255;
  EXPECT_FLOAT_EQ(sample_logo_stats(img).coverage, 1.0f / 100.0f);
  // The second colour less the first gives 2, 20 and 1, and the largest is the spread; in the next
  // case, where each difference is negative, it is 0.
  EXPECT_EQ(logo_colour_spread({10, 20, 30}, {12, 40, 31}, 2), 20);
  EXPECT_EQ(logo_colour_spread({10, 20, 30}, {5, 5, 5}, -4), 0);
}

TEST_F(LogoTest, NamesShareOneCacheEntryAndFile) {
  write_png(root_ / "local" / "provider-logos" / "opencode.png", solid(8, 8, {200, 200, 200, 255}));
  ImGuiFixture f;
  f.frame([&] {
    auto a = provider_logo_texture("OpenCode");
    auto b = provider_logo_texture("opencode");
    auto c = provider_logo_texture("Open Code!");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->texture, b->texture);
    EXPECT_EQ(a->texture, c->texture);
    EXPECT_FLOAT_EQ(a->coverage, 1.0f);
  });
  ASSERT_EQ(uploads_.size(), 1u);
  EXPECT_EQ(uploads_[0].name, "provider-logo-opencode");
}

TEST_F(LogoTest, FallsBackToAssetsAndCachesAbsence) {
  write_png(root_ / "src" / "assets" / "provider-logos" / "codex.png", solid(4, 4, {0, 0, 0, 255}));
  ImGuiFixture f;
  f.frame([&] {
    EXPECT_TRUE(provider_logo_texture("Codex").has_value());
    EXPECT_FALSE(provider_logo_texture("Cursor").has_value());
    // Added after the first look: not seen until the next start.
    write_png(root_ / "local" / "provider-logos" / "cursor.png", solid(4, 4, {0, 0, 0, 255}));
    EXPECT_FALSE(provider_logo_texture("Cursor").has_value());
    EXPECT_FALSE(provider_logo_texture("!!").has_value());
  });
  EXPECT_EQ(uploads_.size(), 1u);
}

TEST_F(LogoTest, UndecodableOrOversizedFileMeansNoLogo) {
  fs::create_directories(root_ / "local" / "provider-logos");
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // lookup.
  std::ofstream(root_ / "local" / "provider-logos" / "kirocli.png") << "not a png";
  // A readable but broken first candidate decides: the valid asset is not used.
  write_png(root_ / "src" / "assets" / "provider-logos" / "kirocli.png", solid(4, 4, {0, 0, 0, 255}));
  write_png(root_ / "local" / "provider-logos" / "huge.png", solid(kMaxLogoSide + 1, 1, {0, 0, 0, 255}));
  ImGuiFixture f;
  f.frame([&] {
    EXPECT_FALSE(provider_logo_texture("Kiro CLI").has_value());
    EXPECT_FALSE(provider_logo_texture("huge").has_value());
  });
  EXPECT_TRUE(uploads_.empty());
}

TEST_F(LogoTest, BadgeWhenNoLogo) {
  // Each channel is three tenths of the input's, rounded: 45, 122 and 255 give 14, 37 and 77, and
  // the alpha of 77 is three tenths of 255.
  EXPECT_EQ(logo_badge_fill(Color::hex(0x2D7AFF)), Color::hex_alpha(0x0E254D, 77));
  EXPECT_EQ(logo_badge_text("Open Code"), "OP");
  EXPECT_EQ(logo_badge_text("!!?"), "!!");
  // Two characters are taken before upper-casing, and the sharp s becomes SS, so the badge has
  // three letters. The literal is split because `a` would be read as another digit of the hex
  // escape.
  EXPECT_EQ(logo_badge_text("\xC3\x9F" "a"), "SSA");
  EXPECT_EQ(logo_badge_text(""), "");
  ImGuiFixture f;
  f.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint_provider_logo(dl, ImRect(0, 0, 24, 24), "Nothing", Color::hex(0x2D7AFF), 11.0f);
  });
  bool badge = false;
  // No file exists for this name, so a vertex in the fill's colour shows that the badge was drawn.
  for (const ImDrawVert& vtx : f.last_draw_list()->VtxBuffer)
    if (vtx.col == to_imgui(Color::hex_alpha(0x0E254D, 77))) badge = true;
  EXPECT_TRUE(badge);
}

TEST(Wordmark, PixelSizes) {
  // The mark is 190 by 38.974358 points: the height rounds to 39, and 1.5 times it is 58.46, so
  // 58. Sizes that would round to 0 are raised to 1.
  EXPECT_EQ(wordmark_pixel_size(1.0f), (std::array<int, 2>{190, 39}));
  EXPECT_EQ(wordmark_pixel_size(1.5f), (std::array<int, 2>{285, 58}));
  EXPECT_EQ(wordmark_pixel_size(0.001f), (std::array<int, 2>{1, 1}));
}

TEST(Wordmark, EmbeddedImageDecodesWithTransparency) {
  const RgbaImage img = decode_wordmark();
  ASSERT_EQ(img.width, 2048);
  ASSERT_EQ(img.height, 420);
  bool clear = false, solid_px = false;
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) {
    clear |= img.pixels[i] == 0;
    solid_px |= img.pixels[i] == 255;
  }
  EXPECT_TRUE(clear);
  EXPECT_TRUE(solid_px);
}

TEST(Lanczos, ConstantStaysConstantAndSizesMatch) {
  const RgbaImage src = solid(50, 20, {10, 200, 30, 255});
  // Shrinking, growing and the same size; weights that did not add up to 1 would darken or
  // brighten the flat colour.
  for (auto [w, h] : {std::pair{7, 3}, std::pair{120, 45}, std::pair{50, 20}}) {
    const RgbaImage out = resample_lanczos3(src, w, h);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      ASSERT_EQ(out.pixels[i], 10);
      ASSERT_EQ(out.pixels[i + 1], 200);
      ASSERT_EQ(out.pixels[i + 3], 255);
    }
  }
  EXPECT_EQ(resample_lanczos3(src, 0, 5).width, 0);
}

// The filter as plainly written: each output pixel's products summed tap by tap, the
// vertical pass first, in single precision with every product and sum rounded.
RgbaImage plain_lanczos3(const RgbaImage& src, int width, int height) {
  // The Lanczos window of three lobes. At 0 the formula would divide zero by zero, so its limit 1
  // is returned.
  auto kernel = [](double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
  };
  struct Tap {
    int first;
    std::vector<float> weights;
  };
  auto taps = [&](int from, int to) {
    std::vector<Tap> out(to);
    const double scale = double(from) / double(to);
    // When shrinking, the filter widens with the scale so that no source pixel is skipped; when
    // growing it keeps three pixels each way. From 64 to 8 the scale is 8 and pixel 0 has its
    // centre at 3.5, so its taps run from -20 to 27.
    const double filter_scale = std::max(scale, 1.0);
    for (int i = 0; i < to; ++i) {
      const double centre = (i + 0.5) * scale - 0.5;
      const int lo = int(std::ceil(centre - 3.0 * filter_scale));
      const int hi = int(std::floor(centre + 3.0 * filter_scale));
      out[i].first = lo;
      double sum = 0.0;
      for (int j = lo; j <= hi; ++j) {
        const double w = kernel((j - centre) / filter_scale);
        out[i].weights.push_back(float(w));
        sum += w;
      }
      // Divides the weights, already rounded to float, by the sum of the unrounded ones; another
      // order can change a last bit and break the exact comparison.
      if (sum != 0.0)
        for (float& w : out[i].weights) w = float(w / sum);
    }
    return out;
  };
  const int sw = src.width, sh = src.height;
  const auto vtaps = taps(sh, height), htaps = taps(sw, width);
  // The source's width by the new height, kept in float so that overshoot below 0 or above 255
  // survives until the end.
  std::vector<float> mid(std::size_t(sw) * 4 * height, 0.0f);
  for (int y = 0; y < height; ++y)
    for (std::size_t k = 0; k < vtaps[y].weights.size(); ++k) {
      // Taps outside the image repeat its edge row: -20 reads row 0.
      const int sy = std::clamp(vtaps[y].first + int(k), 0, sh - 1);
      for (int i = 0; i < sw * 4; ++i) {
        // volatile makes the product round to float before it is added; the compiler might
        // otherwise fuse both into one operation with a single rounding.
        volatile float product = vtaps[y].weights[k] * float(src.pixels[std::size_t(sy) * sw * 4 + i]);
        mid[std::size_t(y) * sw * 4 + i] += product;
      }
    }
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < htaps[x].weights.size(); ++k) {
        const int sx = std::clamp(htaps[x].first + int(k), 0, sw - 1);
        for (int c = 0; c < 4; ++c) acc[c] += htaps[x].weights[k] * mid[(std::size_t(y) * sw + sx) * 4 + c];
      }
      // The kernel's negative lobes can overshoot, and without the clamp a value such as -3 would
      // wrap to 253.
      for (int c = 0; c < 4; ++c)
        out.pixels[(std::size_t(y) * width + x) * 4 + c] = std::uint8_t(std::clamp(std::lround(acc[c]), 0L, 255L));
    }
  return out;
}

// The wordmark as the top bar shows it at one and one and a half pixels a point: the
// vectorised filter gives exactly the pixels of the plain one.
TEST(Lanczos, TheWordmarkIsThePlainFiltersPixelForPixel) {
  const RgbaImage source = decode_wordmark();
  for (float ppp : {1.0f, 1.5f}) {
    const auto [w, h] = wordmark_pixel_size(ppp);
    const RgbaImage fast = resample_lanczos3(source, w, h);
    const RgbaImage plain = plain_lanczos3(source, w, h);
    ASSERT_EQ(fast.width, plain.width);
    ASSERT_EQ(fast.height, plain.height);
    EXPECT_TRUE(fast.pixels == plain.pixels) << ppp;
  }
}

// The top bar's wordmark at any density is the filter's: at one pixel a point from the
// kept small copy, elsewhere from the large one.
TEST(Lanczos, TheSizedWordmarkIsTheFiltersAtEveryDensity) {
  const RgbaImage source = decode_wordmark();
  for (float ppp : {1.0f, 1.25f, 2.0f}) {
    const auto [w, h] = wordmark_pixel_size(ppp);
    const RgbaImage sized = sized_wordmark(w, h);
    // The expected pixels come from the large image at each density, so at 1 the kept copy's
    // result must match it to the byte.
    const RgbaImage plain = plain_lanczos3(source, w, h);
    ASSERT_EQ(sized.width, w);
    ASSERT_EQ(sized.height, h);
    EXPECT_TRUE(sized.pixels == plain.pixels) << ppp;
  }
}

TEST(Lanczos, ShrinkingAveragesStripes) {
  // Alternating black and white columns shrunk by 8 give mid grey, not aliasing.
  RgbaImage src = solid(64, 4, {0, 0, 0, 255});
  for (int y = 0; y < 4; ++y)
    for (int x = 1; x < 64; x += 2) src.pixels[(y * 64 + x) * 4] = 255;
  const RgbaImage out = resample_lanczos3(src, 8, 4);
  // The first and last columns are left out, since taps past the edge repeat a single column and
  // pull the average off the middle.
  for (int x = 1; x < 7; ++x) EXPECT_NEAR(out.pixels[(1 * 8 + x) * 4], 128, 6) << x;
}

TEST_F(LogoTest, WordmarkUploadedOncePerPixelSize) {
  ImGuiFixture f;
  f.io().DisplayFramebufferScale = ImVec2(1, 1);
  f.frame([] { paint_wordmark(ImGui::GetWindowDrawList(), ImVec2(0, 0)); });
  // The second frame at this scale must find the texture kept by the first.
  f.frame([] { paint_wordmark(ImGui::GetWindowDrawList(), ImVec2(0, 0)); });
  ASSERT_EQ(uploads_.size(), 1u);
  EXPECT_EQ(uploads_[0].name, "corvane-website-wordmark");
  EXPECT_EQ(uploads_[0].w, 190);
  EXPECT_EQ(uploads_[0].h, 39);
  f.io().DisplayFramebufferScale = ImVec2(1.5f, 1.5f);
  f.frame([] { paint_wordmark(ImGui::GetWindowDrawList(), ImVec2(0, 0)); });
  ASSERT_EQ(uploads_.size(), 2u);
  EXPECT_EQ(uploads_[1].w, 285);
  EXPECT_EQ(uploads_[1].h, 58);
  // The image lands at the corner plus (18, 0.5128212), 190 × 38.974358.
  const ImDrawList* dl = f.last_draw_list();
  ASSERT_GE(dl->VtxBuffer.Size, 4);
  // The image is the last thing drawn, so its quad is the last four vertices: v[0] top left, v[2]
  // bottom right, at 18 + 190 = 208. Positions are in points, so the scale of 1.5 does not move
  // them.
  const ImDrawVert* v = &dl->VtxBuffer[dl->VtxBuffer.Size - 4];
  EXPECT_FLOAT_EQ(v[0].pos.x, 18.0f);
  EXPECT_FLOAT_EQ(v[0].pos.y, 0.5128212f);
  EXPECT_FLOAT_EQ(v[2].pos.x, 208.0f);
}

}  // namespace
}  // namespace kestrane::ui
