#include "ui/fonts.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "imgui_internal.h"

namespace kestrane::ui {
namespace {

struct LoadedFace {
  FontFamily family;
  float size;  // in points
  ImFont* font;
};

// UI thread only, like the atlas itself.
std::vector<LoadedFace>& faces() {
  static std::vector<LoadedFace> loaded;
  return loaded;
}

// What the views' texts and agents' output use: Latin, Greek, Cyrillic, general
// punctuation (… · —), currency, letterlike symbols, arrows (← ⇒ ⟶), mathematical operators
// (⋯ ≠), technical symbols, box drawing, blocks and geometric shapes, symbols and dingbats
// (✓ ✗ ⚠) and the replacement character that stands for undecodable bytes. Every glyph is
// rasterised at every size, so a range is added only for characters that are printed.
const ImWchar kGlyphRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20A0, 0x20CF,
    0x2100, 0x214F, 0x2190, 0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF, 0x2500, 0x25FF,
    0x2600, 0x26FF, 0x2700, 0x27BF, 0x27F0, 0x27FF, 0xFFFD, 0xFFFD, 0,
};

// DejaVu Sans Mono lacks the braille patterns that command-line spinners draw; the monospace
// faces take them from DejaVu Sans.
const ImWchar kMonospaceExtraRanges[] = {0x2800, 0x28FF, 0};

// Characters DejaVu lacks, with what is drawn in their place.
const std::pair<ImWchar, ImWchar> kStandIns[] = {
    {0xFF0B, '+'},  // full-width plus of "＋ agent"
    {0xFF0D, '-'},
};

struct FaceFile {
  FontFamily family;
  const char* file;
  std::vector<float> sizes;
};

bool file_exists(const std::string& path) {
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return true;
  }
  return false;
}

}  // namespace

TextStyleSpec text_style(TextStyle style) {
  switch (style) {
    case TextStyle::Small: return {12.0f, FontFamily::Proportional};
    case TextStyle::Body: return {14.5f, FontFamily::Proportional};
    case TextStyle::Monospace: return {13.0f, FontFamily::Monospace};
    case TextStyle::Button: return {14.5f, FontFamily::Proportional};
    case TextStyle::Heading: return {24.0f, FontFamily::Proportional};
  }
  return {14.5f, FontFamily::Proportional};
}

bool load_fonts(ImFontAtlas& atlas, float pixels_per_point) {
  faces().clear();
  if (!(pixels_per_point > 0.0f)) pixels_per_point = 1.0f;
  const FaceFile files[] = {
      // Body first: the first font added is the atlas default.
      {FontFamily::Proportional,
       "DejaVuSans.ttf",
       {14.5f, 10.5f, 11.0f, 11.5f, 12.0f, 12.5f, 13.5f, 14.0f, 15.0f, 24.0f}},
      {FontFamily::Monospace, "DejaVuSansMono.ttf", {10.5f, 12.0f, 13.0f}},
      // 16.5: the task title at the head of a task's view.
      {FontFamily::Bold, "DejaVuSans-Bold.ttf", {14.5f, 12.0f, 16.5f}},
  };
  // The texture is as tall as the glyphs need rather than the next power of two (a
  // third less here); OpenGL 3.3 takes any size.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  const std::string sans = std::string(kDejaVuDirectory) + "/DejaVuSans.ttf";
  const bool sans_found = file_exists(sans);
  bool all_found = true;
  for (const FaceFile& face : files) {
    const std::string path = std::string(kDejaVuDirectory) + "/" + face.file;
    const bool found = file_exists(path);
    all_found = all_found && found;
    for (float size : face.sizes) {
      ImFontConfig config;
      config.OversampleH = 2;
      config.OversampleV = 1;
      config.PixelSnapH = false;
      config.SizePixels = size * pixels_per_point;
      ImFont* font = nullptr;
      if (found) {
        font = atlas.AddFontFromFileTTF(path.c_str(), size * pixels_per_point, &config,
                                        kGlyphRanges);
      }
      if (font == nullptr) font = atlas.AddFontDefault(&config);
      if (found && sans_found && face.family == FontFamily::Monospace) {
        ImFontConfig merged = config;
        merged.MergeMode = true;
        atlas.AddFontFromFileTTF(sans.c_str(), size * pixels_per_point, &merged,
                                 kMonospaceExtraRanges);
      }
      // Glyphs are rasterised at the display's density and drawn at their point size.
      font->Scale = 1.0f / pixels_per_point;
      faces().push_back({face.family, size, font});
    }
  }
  // Texts that use characters the faces lack show a close stand-in rather than the
  // fallback glyph. Remapping needs the built atlas.
  atlas.Build();
  for (const LoadedFace& face : faces()) {
    for (const auto& [wanted, stand_in] : kStandIns) {
      if (face.font->FindGlyphNoFallback(wanted) == nullptr &&
          face.font->FindGlyphNoFallback(stand_in) != nullptr)
        face.font->AddRemapChar(wanted, stand_in);
    }
  }
  // The font files' bytes (about 10 MB, one copy per face) and the build's own records
  // are not needed once the glyphs are in the atlas: the atlas is never built again.
  atlas.ClearInputData();
  return all_found;
}

void reset_fonts() { faces().clear(); }

ImFont* font_for(FontFamily family, float size) {
  ImFont* best = nullptr;
  float best_distance = 0.0f;
  for (const LoadedFace& face : faces()) {
    if (face.family != family) continue;
    const float distance = std::fabs(face.size - size);
    if (best == nullptr || distance < best_distance) {
      best = face.font;
      best_distance = distance;
    }
  }
  if (best == nullptr && family == FontFamily::Bold) return font_for(FontFamily::Proportional, size);
  if (best != nullptr) return best;
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (g != nullptr && g->Font != nullptr) return g->Font;
  return ImGui::GetIO().Fonts->Fonts.empty() ? nullptr : ImGui::GetIO().Fonts->Fonts[0];
}

ImVec2 text_size(FontFamily family, float size, const char* text, const char* text_end,
                 float wrap_width) {
  ImFont* font = font_for(family, size);
  if (font == nullptr) return ImVec2(0, 0);
  return font->CalcTextSizeA(size, FLT_MAX, wrap_width, text, text_end);
}

void draw_text(ImDrawList* dl, FontFamily family, float size, ImVec2 pos, ImU32 colour,
               const char* text, const char* text_end, float wrap_width) {
  // Painted text takes part in the toolkit's text capture (copying a view as text).
  if (ImGui::GetCurrentContext() != nullptr && ImGui::GetCurrentContext()->LogEnabled)
    ImGui::LogRenderedText(&pos, text, text_end);
  ImFont* font = font_for(family, size);
  if (font == nullptr) return;
  dl->AddText(font, size, pos, colour, text, text_end, wrap_width);
}

ScopedFont::ScopedFont(FontFamily family, float size) { ImGui::PushFont(font_for(family, size)); }
ScopedFont::~ScopedFont() { ImGui::PopFont(); }

}  // namespace kestrane::ui
