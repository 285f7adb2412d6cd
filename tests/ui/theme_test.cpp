/*
 * Pins down the theme's colour arithmetic, the vertices its painters emit and the style values it
 * installs. Colours are mixed and scaled premultiplied by alpha, and to_imgui turns them into the
 * straight-alpha form that Dear ImGui's vertices carry. The painter tests therefore compare vertex
 * colours with to_imgui of the input, and find the new vertices by the buffer size taken before
 * painting.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>

#include "imgui_fixture.h"

namespace kestrane::ui {
namespace {

using palette::kBrand;

// A t outside 0 to 1 is clamped, not extrapolated: -0.5 gives a and 7 gives b, bit for bit.
TEST(LerpColor, OpaqueEndsClampT) {
  const Color a = Color::hex(0x112233), b = Color::hex(0xFFEEDD);
  EXPECT_EQ(lerp_color(a, b, -0.5f), a);
  EXPECT_EQ(lerp_color(a, b, 0.0f), a);
  EXPECT_EQ(lerp_color(a, b, 1.0f), b);
  EXPECT_EQ(lerp_color(a, b, 7.0f), b);
}

TEST(LerpColor, TableOfKnownMixes) {
  struct Case {
    Color a, b;
    float t;
    Color expected;
  };
  // Opaque pairs mix channel by channel and round to the nearest step. Red in the first case is 30
  // + 0.55 × (255 − 30) = 153.75, which becomes 154, or 0x9A.
  const Case cases[] = {
      // The hovered close control.
      {Color::hex(0x1E1E21), Color::hex(0xFF6A8A), 0.55f, Color::hex(0x9A485B)},
      // Overflow button border.
      {Color::hex(0x343438), Color::hex(0x00EDFF), 0.4f, Color::hex(0x1F7E88)},
      // Transparent to white at a half: channels 128, premultiplied once more to 64.
      {kTransparent, Color::hex(0xFFFFFF), 0.5f, Color::hex_alpha(0x404040, 128)},
      // Alphas that mix to zero give the fully transparent colour, whatever the channels.
      {Color::stored(200, 10, 90, 0), Color::stored(5, 250, 60, 0), 0.3f, kTransparent},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lerp_color(c.a, c.b, c.t).v, c.expected.v) << std::hex << c.a.v << " " << c.b.v;
  }
}

// Mixing alpha 255 with 255 has to give 255 at every step; one lost to rounding would make an
// opaque fill slightly see-through.
TEST(LerpColor, OpaqueInputsStayOpaque) {
  for (float t = 0.0f; t <= 1.0f; t += 0.05f)
    EXPECT_EQ(lerp_color(Color::hex(0x2D7AFF), Color::hex(0xFF4AC4), t).a(), 255);
}

TEST(ScaleColor, ScalesAllFourChannels) {
  // The badge fill of a provider without a logo: #2D7AFF at 30 %.
  EXPECT_EQ(scale_color(Color::hex(0x2D7AFF), 0.3f), Color::hex_alpha(0x0E254D, 77));
  // Alpha is scaled with the colour, so a factor of 0 gives full transparency, not opaque black.
  EXPECT_EQ(scale_color(Color::hex(0xFFFFFF), 0.0f), kTransparent);
  // 128 × 4 is 512, which stops at 255 in each channel instead of wrapping round.
  EXPECT_EQ(scale_color(Color::hex(0x808080), 4.0f), Color::hex(0xFFFFFF));
}

TEST(ToImgui, UnpremultipliesOnce) {
  EXPECT_EQ(to_imgui(Color::hex(0x123456)), IM_COL32(0x12, 0x34, 0x56, 255));
  // With alpha 0 there is nothing to divide by, so the result is plain zero.
  EXPECT_EQ(to_imgui(kTransparent), 0u);
  // The selection fill is the brand violet at 42 %.
  EXPECT_EQ(to_imgui(palette::kSelection), IM_COL32(181, 83, 255, 107));
  // Dividing by alpha recovers the straight channel: 64 × 255 / 128 = 127.5, rounded to 128.
  EXPECT_EQ(to_imgui(Color::hex_alpha(0x404040, 128)), IM_COL32(128, 128, 128, 128));
  // Channels above alpha (not a valid premultiplied colour) saturate instead of wrapping.
  EXPECT_EQ(to_imgui(Color::stored(200, 0, 0, 100)), IM_COL32(255, 0, 0, 100));
}

// The five brand colours lie six steps apart, so 0, 6, 12, 18 and 24 hit them exactly. Index 23 is
// five sixths of the way from kBrand[3] to kBrand[4].
TEST(BrandGradient, SliceBoundaries) {
  EXPECT_EQ(brand_gradient_color(0), kBrand[0]);
  EXPECT_EQ(brand_gradient_color(6), kBrand[1]);
  EXPECT_EQ(brand_gradient_color(12), kBrand[2]);
  EXPECT_EQ(brand_gradient_color(18), kBrand[3]);
  EXPECT_EQ(brand_gradient_color(23), Color::hex(0xFA48C9));
  EXPECT_EQ(brand_gradient_color(24), kBrand[4]);
}

TEST(Painters, GradientRectIsOneFourVertexMesh) {
  testing::ImGuiFixture f;
  f.frame([] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The window's list may already hold vertices, so everything below counts from these sizes.
    const int vtx = dl->VtxBuffer.Size, idx = dl->IdxBuffer.Size;
    const Color c = Color::hex(0x2D7AFF);
    paint_gradient_rect(dl, ImVec2(10, 20), ImVec2(50, 60), c, c, c, c);
    ASSERT_EQ(dl->VtxBuffer.Size - vtx, 4);
    ASSERT_EQ(dl->IdxBuffer.Size - idx, 6);
    for (int i = vtx; i < vtx + 4; ++i) EXPECT_EQ(dl->VtxBuffer[i].col, to_imgui(c));
    EXPECT_EQ(dl->VtxBuffer[vtx + 0].pos.x, 10);
    EXPECT_EQ(dl->VtxBuffer[vtx + 1].pos.x, 50);
    EXPECT_EQ(dl->VtxBuffer[vtx + 2].pos.y, 60);
    const ImDrawIdx base = dl->IdxBuffer[idx];
    // Two triangles share the edge between vertices 1 and 2, top right and bottom left. Indices
    // are absolute in the buffer, hence the subtraction of the first one.
    const int expected[] = {0, 1, 2, 2, 1, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(dl->IdxBuffer[idx + i] - base, expected[i]);
  });
}

TEST(Painters, TransparentCornerTakesNeighbourColourForStraightBlending) {
  testing::ImGuiFixture f;
  f.frame([] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int vtx = dl->VtxBuffer.Size;
    const Color accent = Color::hex(0xFF4AC4);
    paint_gradient_rect(dl, ImVec2(0, 0), ImVec2(10, 10), accent, kTransparent, accent,
                        kTransparent);
    // The corner keeps the accent's red, green and blue and only its alpha is 0. With straight
    // blending, a corner of transparent black would darken the fade on its way out.
    EXPECT_EQ(dl->VtxBuffer[vtx + 1].col, IM_COL32(0xFF, 0x4A, 0xC4, 0));
    EXPECT_EQ(dl->VtxBuffer[vtx + 0].col, to_imgui(accent));
  });
}

TEST(Painters, BrandBarHas24OverlappingSlices) {
  testing::ImGuiFixture f;
  f.frame([] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int vtx = dl->VtxBuffer.Size;
    paint_brand_gradient_bar(dl, ImVec2(100, 0), ImVec2(100, 4));  // zero width
    ASSERT_EQ(dl->VtxBuffer.Size - vtx, 24 * 4);
    for (int i = 0; i < 24; ++i) {
      // The bar has no width of its own here, so the 0.6 measured is the overlap each slice adds
      // on its right. The tolerance covers float rounding near x = 100.
      EXPECT_NEAR(dl->VtxBuffer[vtx + i * 4 + 1].pos.x - dl->VtxBuffer[vtx + i * 4].pos.x,
                  0.6f, 1e-4f);
    }
    const int v2 = dl->VtxBuffer.Size;
    // At 240 wide, slices start 10 apart: slice 6 starts at 60 with kBrand[1], and the right edge
    // of slice 23 reaches kBrand[4].
    paint_brand_gradient_bar(dl, ImVec2(0, 0), ImVec2(240, 4));
    EXPECT_EQ(dl->VtxBuffer[v2].col, to_imgui(kBrand[0]));
    EXPECT_EQ(dl->VtxBuffer[v2 + 23 * 4 + 1].col, to_imgui(kBrand[4]));
    EXPECT_FLOAT_EQ(dl->VtxBuffer[v2 + 6 * 4].pos.x, 60.0f);
    EXPECT_EQ(dl->VtxBuffer[v2 + 6 * 4].col, to_imgui(kBrand[1]));
  });
}

TEST(InstallTheme, SetsSpacingAndColours) {
  ImGuiStyle style;
  install_theme(style);
  EXPECT_EQ(style.ItemSpacing.x, 8.0f);
  EXPECT_EQ(style.ItemSpacing.y, 6.0f);
  EXPECT_EQ(style.FramePadding.x, 9.0f);
  EXPECT_EQ(style.WindowPadding.x, 14.0f);
  EXPECT_EQ(style.IndentSpacing, 18.0f);
  EXPECT_EQ(style.WindowRounding, 3.0f);
  EXPECT_EQ(style.FrameRounding, 2.0f);
  // The style keeps colours as floats, so they are converted back to bytes for an exact
  // comparison.
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_WindowBg]),
            IM_COL32(8, 8, 9, 255));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Text]),
            IM_COL32(0xF4, 0xF4, 0xF5, 255));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_NavHighlight]),
            IM_COL32(0, 0xED, 0xFF, 255));
}

}  // namespace
}  // namespace kestrane::ui
