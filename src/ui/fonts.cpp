#include "ui/fonts.h"

#include <algorithm>
#include <bitset>
#include <deque>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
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

// Rasterised at start: printable ASCII, Latin-1 and Latin Extended-A, Greek and Cyrillic
// (names and prose in European languages, typed into widgets the program does not scan),
// the characters the program's own texts use, and the replacement character that stands
// for undecodable bytes. Every glyph is rasterised at every size, so the other symbols
// (arrows, box drawing, dingbats...) are added only once a drawn text needs them.
const ImWchar kStartRanges[] = {
    0x0020, 0x017F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2010, 0x2027, 0x2030, 0x203A,
    0x2190, 0x2199, 0x21A9, 0x21AA, 0x21D2, 0x21D2, 0x2212, 0x2212, 0x2260, 0x2260, 0x22EF, 0x22EF, 0x2298, 0x2298, 0x230A, 0x230B, 0x23F3, 0x23F3,
    0x25A0, 0x25A3, 0x25B2, 0x25B8, 0x25C6, 0x25CF, 0x25D4, 0x25D4, 0x2606, 0x2606,
    0x26A0, 0x26A0, 0x2713, 0x2718, 0x27F6, 0x27F6, 0xFFFD, 0xFFFD,
};

// What may be added later: the blocks the faces cover that agents' output and terminals
// print (general punctuation, currency, letterlike symbols, arrows, mathematical
// operators, technical symbols, box drawing, blocks and geometric shapes, symbols and
// dingbats, supplemental arrows) beside those above.
const ImWchar kLaterRanges[] = {
    0x0180, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F, 0x2190, 0x21FF,
    0x2200, 0x22FF, 0x2300, 0x23FF, 0x2500, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF,
    0x27F0, 0x27FF, 0x2800, 0x28FF,
};

// DejaVu Sans Mono lacks the braille patterns that command-line spinners draw; the monospace
// faces take them from DejaVu Sans.
constexpr ImWchar kBrailleFirst = 0x2800, kBrailleLast = 0x28FF;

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

// The glyphs in the atlas (or asked for since its last build), its ranges as the build
// reads them, and the font files it is built from, kept for the builds that add glyphs.
// UI thread only, like the atlas itself.
struct AtlasGlyphs {
  std::bitset<0x10000> wanted;      // rasterised, or to be at the next build
  std::bitset<0x10000> available;   // what may be added: the blocks the faces cover
  bool pending = false;             // something wanted is not rasterised yet
  ImFontAtlas* atlas = nullptr;     // the atlas the glyphs are added to
  std::vector<ImWchar> ranges;      // every face's glyph ranges
  std::vector<ImWchar> braille;     // the monospace faces' glyphs from DejaVu Sans
  std::deque<std::vector<char>> files;  // the font files' bytes, read once (never moved)
  std::vector<std::string> file_paths;
  std::uint64_t generation = 0;     // what the atlas holds, for the trace
  int window_builds = 0;            // builds run on this thread since load_fonts
};

AtlasGlyphs& glyphs() {
  static AtlasGlyphs state;
  return state;
}

void mark_ranges(std::bitset<0x10000>& set, const ImWchar* ranges, std::size_t count) {
  for (std::size_t i = 0; i + 1 < count; i += 2)
    for (unsigned c = ranges[i]; c <= ranges[i + 1]; ++c) set.set(c);
}

// The wanted set as ImGui's zero-terminated list of inclusive ranges, all or only within
// [first, last].
void write_ranges(const std::bitset<0x10000>& set, std::vector<ImWchar>& out, unsigned first, unsigned last) {
  out.clear();
  unsigned c = first;
  while (c <= last) {
    if (!set.test(c)) {
      ++c;
      continue;
    }
    const unsigned begin = c;
    while (c + 1 <= last && set.test(c + 1)) ++c;
    out.push_back(static_cast<ImWchar>(begin));
    out.push_back(static_cast<ImWchar>(c));
    ++c;
  }
  out.push_back(0);
}

// The bytes of a font file, read once per process; null when it cannot be read.
std::vector<char>* font_file(const std::string& path) {
  AtlasGlyphs& g = glyphs();
  for (std::size_t i = 0; i < g.file_paths.size(); ++i)
    if (g.file_paths[i] == path) return g.files[i].empty() ? nullptr : &g.files[i];
  std::vector<char> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    // Read into a buffer of the file's size: grown chunk by chunk, the faces' 1.8 MB left
    // as much again in freed copies behind them.
    if (std::fseek(f, 0, SEEK_END) == 0) {
      const long size = std::ftell(f);
      if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
        bytes.resize(static_cast<std::size_t>(size));
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
      }
    }
    std::fclose(f);
  }
  g.file_paths.push_back(path);
  g.files.push_back(std::move(bytes));
  return g.files.back().empty() ? nullptr : &g.files.back();
}

// Texts that use characters the faces lack show a close stand-in rather than the
// fallback glyph. Remapping needs the built atlas, and each build makes it again; so does
// the end of the glyph index of the faces without stand-ins.
void remap_stand_ins();

// The atlas copies bytes it does not own for each face it adds (some 700 KB a face, 19
// faces); the face just added reads the one copy of its file instead.
void share_font_file(ImFontAtlas& atlas, std::vector<char>& file) {
  if (atlas.ConfigData.empty()) return;
  ImFontConfig& added = atlas.ConfigData.back();
  if (added.FontData == file.data() || !added.FontDataOwnedByAtlas ||
      added.FontDataSize != static_cast<int>(file.size()))
    return;
  IM_FREE(added.FontData);
  added.FontData = file.data();
  added.FontDataOwnedByAtlas = false;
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
  AtlasGlyphs& g = glyphs();
  g.atlas = &atlas;
  g.pending = false;
  g.wanted.reset();
  mark_ranges(g.wanted, kStartRanges, std::size(kStartRanges));
  g.available = g.wanted;
  mark_ranges(g.available, kLaterRanges, std::size(kLaterRanges));
  write_ranges(g.wanted, g.ranges, 0, 0xFFFF);
  write_ranges(g.wanted, g.braille, kBrailleFirst, kBrailleLast);
  // The texture is as tall as the glyphs need rather than the next power of two (a
  // third less here); OpenGL 3.3 takes any size.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  std::vector<char>* sans = font_file(std::string(kDejaVuDirectory) + "/DejaVuSans.ttf");
  bool all_found = true;
  for (const FaceFile& face : files) {
    std::vector<char>* data = font_file(std::string(kDejaVuDirectory) + "/" + face.file);
    all_found = all_found && data != nullptr;
    for (float size : face.sizes) {
      ImFontConfig config;
      config.OversampleH = 2;
      config.OversampleV = 1;
      config.PixelSnapH = false;
      config.SizePixels = size * pixels_per_point;
      // The files' bytes are ours: one copy for every size, kept for the later builds.
      config.FontDataOwnedByAtlas = false;
      ImFont* font = nullptr;
      if (data) {
        font = atlas.AddFontFromMemoryTTF(data->data(), static_cast<int>(data->size()), size * pixels_per_point,
                                          &config, g.ranges.data());
        share_font_file(atlas, *data);
      }
      if (font == nullptr) font = atlas.AddFontDefault(&config);
      if (data && sans && face.family == FontFamily::Monospace) {
        ImFontConfig merged = config;
        merged.MergeMode = true;
        atlas.AddFontFromMemoryTTF(sans->data(), static_cast<int>(sans->size()), size * pixels_per_point, &merged,
                                   g.braille.data());
        share_font_file(atlas, *sans);
      }
      // Glyphs are rasterised at the display's density and drawn at their point size.
      font->Scale = 1.0f / pixels_per_point;
      faces().push_back({face.family, size, font});
    }
  }
  atlas.Build();
  remap_stand_ins();
  g.window_builds = 1;
  ++g.generation;
  return all_found;
}

namespace {

// The faces of the named text styles, which draw the program's own texts and agents'
// conversations.
bool is_style_face(const LoadedFace& face) {
  for (TextStyle style : {TextStyle::Small, TextStyle::Body, TextStyle::Monospace, TextStyle::Button, TextStyle::Heading}) {
    const TextStyleSpec spec = text_style(style);
    if (spec.family == face.family && spec.size == face.size) return true;
  }
  return false;
}

// Dear ImGui's glyph index runs densely up to a face's highest character, so the
// replacement character alone makes it 65,534 entries, some 390 KB a face. It ends after
// the face's last other character instead: past its end a lookup gives the fallback
// glyph, which is the replacement character, and the fallback's advance, so every text
// is measured and drawn as before.
void end_index_at_last_character(ImFont& font) {
  if (font.FallbackChar != static_cast<ImWchar>(IM_UNICODE_CODEPOINT_INVALID)) return;
  int end = std::min(font.IndexLookup.Size, static_cast<int>(IM_UNICODE_CODEPOINT_INVALID));
  while (end > 0 && font.IndexLookup[end - 1] == static_cast<ImWchar>(-1)) --end;
  if (end >= font.IndexLookup.Size) return;
  ImVector<ImWchar> lookup;
  ImVector<float> advance;
  lookup.reserve(end);
  advance.reserve(end);
  lookup.resize(end);
  advance.resize(end);
  std::memcpy(lookup.Data, font.IndexLookup.Data, sizeof(ImWchar) * static_cast<std::size_t>(end));
  std::memcpy(advance.Data, font.IndexAdvanceX.Data, sizeof(float) * static_cast<std::size_t>(end));
  font.IndexLookup.swap(lookup);
  font.IndexAdvanceX.swap(advance);
}

// A stand-in needs the index to reach its character, near the end of the plane, so only
// the text styles' faces keep one; the other faces end their index early.
void remap_stand_ins() {
  for (const LoadedFace& face : faces()) {
    if (is_style_face(face)) {
      for (const auto& [wanted, stand_in] : kStandIns) {
        if (face.font->FindGlyphNoFallback(wanted) == nullptr &&
            face.font->FindGlyphNoFallback(stand_in) != nullptr)
          face.font->AddRemapChar(wanted, stand_in);
      }
    }
    end_index_at_last_character(*face.font);
  }
}

}  // namespace

void note_text_glyphs(const char* text, const char* text_end) {
  AtlasGlyphs& g = glyphs();
  if (g.atlas == nullptr || text == nullptr) return;
  if (text_end == nullptr) text_end = text + std::strlen(text);
  const char* p = text;
  while (p < text_end) {
    // ASCII is always in the atlas: skip it eight bytes at a time.
    while (text_end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    while (p < text_end && static_cast<unsigned char>(*p) < 0x80) ++p;
    if (p >= text_end) break;
    unsigned int c = 0;
    const int length = ImTextCharFromUtf8(&c, p, text_end);
    p += length > 0 ? length : 1;
    if (c > 0xFFFF || g.wanted.test(c) || !g.available.test(c)) continue;
    g.wanted.set(c);
    g.pending = true;
  }
}

bool add_wanted_glyphs(ImFontAtlas& atlas) {
  AtlasGlyphs& g = glyphs();
  if (!g.pending || g.atlas != &atlas || atlas.Locked || atlas.ConfigData.empty()) return false;
  g.pending = false;
  const ImWchar* const old_ranges = g.ranges.data();
  const ImWchar* const old_braille = g.braille.data();
  std::vector<ImWchar> ranges, braille;
  write_ranges(g.wanted, ranges, 0, 0xFFFF);
  write_ranges(g.wanted, braille, kBrailleFirst, kBrailleLast);
  // Every face of ours is built again with the wider ranges (Dear ImGui's own face, in
  // place of a missing file, keeps its own); the fonts stay the same objects.
  for (ImFontConfig& config : atlas.ConfigData) {
    if (config.GlyphRanges == old_ranges) config.GlyphRanges = ranges.data();
    if (config.GlyphRanges == old_braille) config.GlyphRanges = braille.data();
  }
  g.ranges = std::move(ranges);
  g.braille = std::move(braille);
  atlas.ClearTexData();
  atlas.Build();
  remap_stand_ins();
  ++g.window_builds;
  ++g.generation;
  return true;
}

std::uint64_t atlas_generation() { return glyphs().generation; }

AtlasReport atlas_report() {
  AtlasReport report;
  report.generation = glyphs().generation;
  report.window_builds = glyphs().window_builds;
  for (const LoadedFace& face : faces()) {
    std::vector<unsigned> held;
    held.reserve(static_cast<std::size_t>(face.font->Glyphs.Size));
    for (const ImFontGlyph& glyph : face.font->Glyphs) held.push_back(glyph.Codepoint);
    std::sort(held.begin(), held.end());
    FaceGlyphs out{face.family, face.size, {}};
    for (unsigned c : held) {
      if (!out.ranges.empty() && out.ranges.back().second + 1 >= c)
        out.ranges.back().second = std::max(out.ranges.back().second, c);
      else
        out.ranges.emplace_back(c, c);
    }
    report.faces.push_back(std::move(out));
  }
  return report;
}

void reset_fonts() {
  faces().clear();
  AtlasGlyphs& g = glyphs();
  g.atlas = nullptr;
  g.pending = false;
  g.files.clear();
  g.file_paths.clear();
  g.window_builds = 0;
  ++g.generation;
}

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
  note_text_glyphs(text, text_end);
  ImFont* font = font_for(family, size);
  if (font == nullptr) return ImVec2(0, 0);
  return font->CalcTextSizeA(size, FLT_MAX, wrap_width, text, text_end);
}

void draw_text(ImDrawList* dl, FontFamily family, float size, ImVec2 pos, ImU32 colour,
               const char* text, const char* text_end, float wrap_width) {
  // Painted text takes part in the toolkit's text capture (copying a view as text).
  if (ImGui::GetCurrentContext() != nullptr && ImGui::GetCurrentContext()->LogEnabled)
    ImGui::LogRenderedText(&pos, text, text_end);
  note_text_glyphs(text, text_end);
  ImFont* font = font_for(family, size);
  if (font == nullptr) return;
  dl->AddText(font, size, pos, colour, text, text_end, wrap_width);
}

ScopedFont::ScopedFont(FontFamily family, float size) { ImGui::PushFont(font_for(family, size)); }
ScopedFont::~ScopedFont() { ImGui::PopFont(); }

}  // namespace kestrane::ui
