/*
 * Mixes and scales the palette's premultiplied colours, fills the Dear ImGui style from them, and
 * writes gradients straight into a draw list. Arithmetic is done on the stored channels, and the
 * conversion to straight colour comes last, when a value leaves for the style or a vertex. The
 * brand bar and the shell background both go through paint_gradient_rect, which settles its four
 * vertex colours with corner. The only state kept here is the premultiply table, which is built on
 * first need.
 */
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "imgui_internal.h"

namespace kestrane::ui {
namespace {

// premultiply[alpha][c]: the integer part of c × alpha/255 + 0.5 in 32-bit floats.
using PremultiplyTable = std::array<std::array<std::uint8_t, 256>, 256>;

// The first call fills the table, and call_once holds back other threads until it is complete.
// After that it is only read.
const PremultiplyTable& premultiply_table() {
  static PremultiplyTable table;
  static std::once_flag once;
  std::call_once(once, [] {
    for (int a = 0; a < 256; ++a) {
      const float k = float(a) / 255.0f;
      for (int c = 0; c < 256; ++c) {
        // Adding 0.5 before the cast rounds to the nearest integer: alpha 128 and channel 100 give
        // 50.196 + 0.5, stored as 50.
        float v = float(c) * k + 0.5f;
        table[a][c] = std::uint8_t(std::clamp(int(v), 0, 255));
      }
    }
  });
  return table;
}

// The difference is a signed float, so falling channels work like rising ones. From 10 to 20 at t
// = 0.25 the value is 12.5, which rounds to 13.
std::uint8_t mix_channel(std::uint8_t a, std::uint8_t b, float t) {
  float v = (float(b) - float(a)) * t + float(a);
  return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f));
}

ImVec4 vec(Color c) { return to_imvec4(c); }

// A straight colour for a gradient vertex. Dear ImGui interpolates straight colours, so a
// fully transparent corner takes the colour channels of its neighbour: interpolating
// towards (neighbour, alpha 0) is what interpolating premultiplied values would give.
ImU32 corner(Color c, Color neighbour1, Color neighbour2, Color neighbour3) {
  if (c.a() != 0) return to_imgui(c);
  // The first neighbour with any alpha wins. The mask keeps its colour channels and clears its
  // alpha, so the corner stays invisible; if all four corners are transparent the result is 0.
  for (Color n : {neighbour1, neighbour2, neighbour3})
    if (n.a() != 0) return to_imgui(n) & 0x00FFFFFFu;
  return 0;
}

}  // namespace

// to_imgui undoes the premultiplication first; the bytes are then unpacked from red in the low
// byte to alpha in the high byte.
ImVec4 to_imvec4(Color c) {
  const ImU32 s = to_imgui(c);
  return ImVec4(float(s & 0xFF) / 255.0f, float((s >> 8) & 0xFF) / 255.0f,
                float((s >> 16) & 0xFF) / 255.0f, float((s >> 24) & 0xFF) / 255.0f);
}

Color lerp_color(Color a, Color b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  // std::clamp hands a NaN back unchanged because its comparisons are false, so it is replaced
  // here before it reaches the conversions to integers.
  if (std::isnan(t)) t = 0.0f;
  const std::uint8_t r = mix_channel(a.r(), b.r(), t);
  const std::uint8_t g = mix_channel(a.g(), b.g(), t);
  const std::uint8_t bl = mix_channel(a.b(), b.b(), t);
  const std::uint8_t al = mix_channel(a.a(), b.a(), t);
  if (al == 0) return kTransparent;
  // Multiplying by an alpha of 255 would change nothing, so opaque mixes skip the table.
  if (al == 255) return Color::rgb(r, g, bl);
  const auto& row = premultiply_table()[al];
  return Color::stored(row[r], row[g], row[bl], al);
}

// Alpha shrinks together with the colour channels, so a smaller k fades a colour instead of
// darkening it. kMuted (160, 160, 170, 255) times 0.28 is stored as (45, 45, 48, 71), which
// converts back to nearly the same grey at alpha 71.
Color scale_color(Color c, float k) {
  auto s = [k](std::uint8_t ch) {
    float v = float(ch) * k + 0.5f;
    return std::uint8_t(std::clamp(v, 0.0f, 255.0f));
  };
  return Color::stored(s(c.r()), s(c.g()), s(c.b()), s(c.a()));
}

// The five brand colours form four segments of six slices each. For p = 9, u is 1.5, so the result
// lies halfway between kBrand[1] and kBrand[2].
Color brand_gradient_color(int p) {
  const float u = std::min(1.0f, float(p) / 24.0f) * 4.0f;
  const int k = int(std::floor(u));
  // k reaches 4 at p = 24, where kBrand[k + 1] would lie past the end of the array; the last
  // colour is returned directly instead.
  if (k <= 3) return lerp_color(palette::kBrand[k], palette::kBrand[k + 1], u - float(k));
  return palette::kBrand[4];
}

// Needs a current Dear ImGui context, because that is where GetStyle finds the style.
void install_theme() { install_theme(ImGui::GetStyle()); }

void install_theme(ImGuiStyle& style) {
  using namespace palette;
  // Must come before the assignments below, since it writes the whole colour table. Entries not
  // set afterwards, such as ImGuiCol_PlotLines, keep their values from the stock dark theme.
  ImGui::StyleColorsDark(&style);

  style.WindowRounding = 3.0f;
  style.ChildRounding = 3.0f;
  style.PopupRounding = 3.0f;
  style.FrameRounding = 2.0f;
  style.GrabRounding = 2.0f;
  style.TabRounding = 2.0f;
  style.ScrollbarRounding = 3.0f;
  style.WindowBorderSize = 1.0f;
  style.PopupBorderSize = 1.0f;
  style.ChildBorderSize = 1.0f;
  style.FrameBorderSize = 1.0f;
  style.ItemSpacing = ImVec2(8.0f, 6.0f);
  style.ItemInnerSpacing = ImVec2(6.0f, 4.0f);
  style.FramePadding = ImVec2(9.0f, 4.0f);
  style.WindowPadding = ImVec2(14.0f, 14.0f);
  style.IndentSpacing = 18.0f;
  // Dear ImGui has no floating scroll bars; the narrow in-use width keeps them unobtrusive.
  style.ScrollbarSize = 6.0f;
  style.GrabMinSize = 24.0f;
  style.AntiAliasedLines = true;
  style.AntiAliasedFill = true;

  // Style colours are straight, so palette values pass through vec; assigning the stored channels
  // directly would darken the translucent ones.
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = vec(kText);
  c[ImGuiCol_TextDisabled] = vec(kMuted);
  c[ImGuiCol_WindowBg] = vec(kWindow);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = vec(kWindow);
  c[ImGuiCol_Border] = vec(kWindowBorder);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = vec(kIdle);
  c[ImGuiCol_FrameBgHovered] = vec(kHovered);
  c[ImGuiCol_FrameBgActive] = vec(kPressed);
  c[ImGuiCol_TitleBg] = vec(kPanel);
  c[ImGuiCol_TitleBgActive] = vec(kPanel);
  c[ImGuiCol_TitleBgCollapsed] = vec(kPanel);
  c[ImGuiCol_MenuBarBg] = vec(kPanel);
  c[ImGuiCol_ScrollbarBg] = vec(scale_color(kMuted, 0.06f));
  c[ImGuiCol_ScrollbarGrab] = vec(scale_color(kMuted, 0.28f));
  c[ImGuiCol_ScrollbarGrabHovered] = vec(scale_color(kWhite, 0.5f));
  c[ImGuiCol_ScrollbarGrabActive] = vec(scale_color(kWhite, 0.5f));
  c[ImGuiCol_CheckMark] = vec(kText);
  c[ImGuiCol_SliderGrab] = vec(kMuted);
  c[ImGuiCol_SliderGrabActive] = vec(kWhite);
  c[ImGuiCol_Button] = vec(kIdle);
  c[ImGuiCol_ButtonHovered] = vec(kHovered);
  c[ImGuiCol_ButtonActive] = vec(kPressed);
  c[ImGuiCol_Header] = vec(kSelection);
  c[ImGuiCol_HeaderHovered] = vec(kHovered);
  c[ImGuiCol_HeaderActive] = vec(kPressed);
  c[ImGuiCol_Separator] = vec(kWidgetBorder);
  c[ImGuiCol_SeparatorHovered] = vec(kHoveredBorder);
  c[ImGuiCol_SeparatorActive] = vec(kActiveBorder);
  c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripHovered] = vec(kHoveredBorder);
  c[ImGuiCol_ResizeGripActive] = vec(kActiveBorder);
  c[ImGuiCol_Tab] = vec(kIdle);
  c[ImGuiCol_TabHovered] = vec(kHovered);
  c[ImGuiCol_TabActive] = vec(kPressed);
  c[ImGuiCol_TabUnfocused] = vec(kIdle);
  c[ImGuiCol_TabUnfocusedActive] = vec(kPressed);
  c[ImGuiCol_PlotHistogram] = vec(kBrand[2]);
  c[ImGuiCol_TableHeaderBg] = vec(kIdle);
  c[ImGuiCol_TableBorderStrong] = vec(kWindowBorder);
  c[ImGuiCol_TableBorderLight] = vec(kWidgetBorder);
  c[ImGuiCol_TableRowBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_TableRowBgAlt] = vec(kIdle);
  c[ImGuiCol_TextSelectedBg] = vec(kSelection);
  c[ImGuiCol_DragDropTarget] = vec(kMagenta);
  c[ImGuiCol_NavHighlight] = vec(kCyan);
  c[ImGuiCol_NavWindowingHighlight] = vec(kCyan);
  c[ImGuiCol_NavWindowingDimBg] = vec(Color::hex_alpha(0x000000, 190));
  c[ImGuiCol_ModalWindowDimBg] = vec(Color::hex_alpha(0x000000, 170));
}

// Each corner call lists the horizontal neighbour first, then the vertical one, then the diagonal
// one. That order decides whose colour a transparent corner borrows.
void paint_gradient_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, Color tl, Color tr, Color bl,
                         Color br) {
  const ImU32 c0 = corner(tl, tr, bl, br);
  const ImU32 c1 = corner(tr, tl, br, bl);
  const ImU32 c2 = corner(bl, br, tl, tr);
  const ImU32 c3 = corner(br, bl, tr, tl);
  // The white texel leaves the vertex colours unchanged when the renderer multiplies them by the
  // texture.
  const ImVec2 uv = dl->_Data->TexUvWhitePixel;
  // The reserved counts must match the six indices and four vertices written below.
  dl->PrimReserve(6, 4);
  // Read after PrimReserve, which may start a new vertex offset and reset the current index.
  const ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
  dl->PrimWriteVtx(ImVec2(min.x, min.y), uv, c0);
  dl->PrimWriteVtx(ImVec2(max.x, min.y), uv, c1);
  dl->PrimWriteVtx(ImVec2(min.x, max.y), uv, c2);
  dl->PrimWriteVtx(ImVec2(max.x, max.y), uv, c3);
  // The two triangles, 0-1-2 and 2-1-3, share the diagonal from top right to bottom left.
  dl->PrimWriteIdx(base + 0);
  dl->PrimWriteIdx(base + 1);
  dl->PrimWriteIdx(base + 2);
  dl->PrimWriteIdx(base + 2);
  dl->PrimWriteIdx(base + 1);
  dl->PrimWriteIdx(base + 3);
}

void paint_brand_gradient_bar(ImDrawList* dl, ImVec2 min, ImVec2 max) {
  const float w = (max.x - min.x) / 24.0f;
  Color left = brand_gradient_color(0);
  for (int i = 0; i < 24; ++i) {
    const Color right = brand_gradient_color(i + 1);
    const float x = min.x + float(i) * w;
    // Each slice overlaps the next by 0.6 so that no seam shows.
    paint_gradient_rect(dl, ImVec2(x, min.y), ImVec2(x + w + 0.6f, max.y), left, right, left,
                        right);
    // The right boundary colour becomes the next slice's left one, so neighbouring slices agree
    // where they meet and each boundary is computed once.
    left = right;
  }
}

// Both upper corners share one colour and both lower corners another, so the blend runs purely
// from top to bottom.
void paint_shell_background(ImDrawList* dl, ImVec2 min, ImVec2 max, bool raised) {
  const Color top = raised ? palette::kShellGradientTop : palette::kShellPanel;
  paint_gradient_rect(dl, min, max, top, top, palette::kShellGradientBottom,
                      palette::kShellGradientBottom);
}

}  // namespace kestrane::ui
