// The application's one look: the palette, the style installed on Dear ImGui once at
// start-up, and the colour helpers every view paints with.
//
// Colours are kept the way the design describes them: 32-bit values with red in the low
// byte and alpha in the high byte, the colour channels premultiplied by alpha. Dear ImGui
// blends straight (unpremultiplied) colours, so every colour is converted with `to_imgui`
// at the point where it is handed to a draw list; the palette's converted forms are
// computed at compile time.
#pragma once

#include <array>
#include <cstdint>

#include "imgui.h"

namespace kestrane::ui {

struct Color {
  std::uint32_t v = 0;  // premultiplied; R bits 0-7, G 8-15, B 16-23, A 24-31

  constexpr std::uint8_t r() const { return v & 0xFF; }
  constexpr std::uint8_t g() const { return (v >> 8) & 0xFF; }
  constexpr std::uint8_t b() const { return (v >> 16) & 0xFF; }
  constexpr std::uint8_t a() const { return (v >> 24) & 0xFF; }
  constexpr bool operator==(const Color&) const = default;

  // The stored channels as given (already premultiplied when a < 255).
  static constexpr Color stored(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                std::uint8_t a) {
    return Color{std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 |
                 std::uint32_t(a) << 24};
  }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return stored(r, g, b, 255);
  }
  // #RRGGBB (opaque) from a 0xRRGGBB literal.
  static constexpr Color hex(std::uint32_t rrggbb) {
    return rgb((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF);
  }
  // "#RRGGBB at alpha N/255": the stored (already multiplied) channels and alpha.
  static constexpr Color hex_alpha(std::uint32_t rrggbb, std::uint8_t alpha) {
    return stored((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF, alpha);
  }
};

inline constexpr Color kTransparent{0};

// Premultiplied → Dear ImGui's straight ImU32 (same byte order). Fully transparent stays 0.
constexpr ImU32 to_imgui(Color c) {
  const std::uint32_t a = c.a();
  if (a == 255) return c.v;
  if (a == 0) return 0;
  auto un = [a](std::uint32_t ch) {
    std::uint32_t s = (ch * 255 + a / 2) / a;
    return s > 255 ? 255u : s;
  };
  return un(c.r()) | un(c.g()) << 8 | un(c.b()) << 16 | a << 24;
}

// Straight colour as an ImVec4 (for ImGuiStyle colours and ImGui::TextColored).
ImVec4 to_imvec4(Color c);

namespace palette {
inline constexpr Color kPanel = Color::hex(0x000000);
inline constexpr Color kDeepest = Color::hex(0x060607);
inline constexpr Color kWindow = Color::hex(0x080809);
inline constexpr Color kIdle = Color::hex(0x111113);
inline constexpr Color kHovered = Color::hex(0x1E1E21);
inline constexpr Color kPressed = Color::hex(0x28282C);
inline constexpr Color kWidgetBorder = Color::hex(0x202024);
inline constexpr Color kWindowBorder = Color::hex(0x343438);
inline constexpr Color kText = Color::hex(0xF4F4F5);
inline constexpr Color kMuted = Color::hex(0xA0A0AA);
inline constexpr Color kRose = Color::hex(0xFF6A8A);
inline constexpr Color kCyan = Color::hex(0x00EDFF);
inline constexpr Color kMagenta = Color::hex(0xFF4AC4);
inline constexpr Color kAmber = Color::hex(0xFFB20A);
inline constexpr Color kVioletHairline = Color::hex_alpha(0x893EBF, 191);
inline constexpr Color kWhite = Color::hex(0xFFFFFF);
inline constexpr Color kSelection = Color::hex_alpha(0x4C236B, 107);
inline constexpr Color kHoveredBorder = Color::hex_alpha(0x00828C, 140);
inline constexpr Color kActiveBorder = Color::hex_alpha(0xCC3B9D, 204);
inline constexpr std::array<Color, 5> kBrand = {Color::hex(0x2D7AFF), Color::hex(0x6054F6),
                                                Color::hex(0xB653FF), Color::hex(0xE23EE0),
                                                Color::hex(0xFF4AC4)};
// The main window's conventions (panel fill, strokes, hints, warnings, accents).
inline constexpr Color kShellPanel = Color::rgb(8, 8, 9);
inline constexpr Color kShellGradientTop = Color::rgb(17, 17, 19);
inline constexpr Color kShellGradientBottom = Color::rgb(5, 5, 5);
inline constexpr Color kShellStroke = Color::rgb(32, 32, 36);
inline constexpr Color kHint = kMuted;
inline constexpr Color kWarning = Color::rgb(255, 128, 128);
inline constexpr Color kAccentCyan = Color::rgb(0, 237, 255);
inline constexpr Color kAccentPurple = Color::rgb(182, 83, 255);
inline constexpr Color kAccentPink = Color::rgb(255, 74, 196);
}  // namespace palette

// Size of hint text in the main window.
inline constexpr float kHintTextSize = 11.0f;

// Mix of two colours, taken on their stored channels: t clamped to 0..1, each channel
// rounded half away from zero, then the colour channels premultiplied by the mixed alpha
// (so a translucent input is premultiplied once more, which the look relies on).
Color lerp_color(Color a, Color b, float t);

// Each of the four stored channels times k, integer part after adding 0.5, clamped.
Color scale_color(Color c, float k);

// Colour of the brand gradient at slice boundary p (0 to 24).
Color brand_gradient_color(int p);

// Installs the dark theme, spacing, scroll bars and widget colours on the style.
// Call once, before the first frame. Fonts are loaded separately (fonts.h).
void install_theme(ImGuiStyle& style);
void install_theme();  // on the current context's style

// One mesh of four vertices whose corners carry the four colours; no rounding.
void paint_gradient_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, Color top_left,
                         Color top_right, Color bottom_left, Color bottom_right);

// The five-colour brand gradient across the rectangle, left to right, in 24 slices.
void paint_brand_gradient_bar(ImDrawList* dl, ImVec2 min, ImVec2 max);

// The main window's background gradient: from RGB 8, 8, 9 (or 17, 17, 19 when `raised`)
// at the top to RGB 5, 5, 5 at the bottom.
void paint_shell_background(ImDrawList* dl, ImVec2 min, ImVec2 max, bool raised = false);

}  // namespace kestrane::ui
