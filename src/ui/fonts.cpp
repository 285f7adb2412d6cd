#include "ui/fonts.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imgui_internal.h"
#include "platform/thread.h"
#include "text/utf8.h"
#include "ui/imgui_allocations.h"

// Moving a built atlas into the loaded fonts names every member of Dear ImGui 1.86's
// ImFont and ImFontAtlas that a build fills.
static_assert(IMGUI_VERSION_NUM == 18600, "move_atlas_into lists the members of Dear ImGui 1.86");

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

// Rasterised at start: printable ASCII, Latin-1 and Latin Extended-A, Greek and Cyrillic,
// the characters the program's own texts use, and the replacement character that stands
// for undecodable bytes. Every glyph is rasterised at every size, so this set is kept
// small for the first frame; the full atlas follows within a fraction of a second.
const ImWchar kStartRanges[] = {
    0x0020, 0x017F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2010, 0x2027, 0x2030, 0x203A,
    0x2190, 0x2199, 0x21A9, 0x21AA, 0x21D2, 0x21D2, 0x2212, 0x2212, 0x2260, 0x2260, 0x22EF, 0x22EF, 0x2298, 0x2298, 0x230A, 0x230B, 0x23F3, 0x23F3,
    0x25A0, 0x25A3, 0x25B2, 0x25B8, 0x25C6, 0x25CF, 0x25D4, 0x25D4, 0x2606, 0x2606,
    0x26A0, 0x26A0, 0x2713, 0x2718, 0x27F6, 0x27F6, 0xFFFD, 0xFFFD,
};

// The rest of what the full atlas holds: the blocks the faces cover that agents' output,
// terminals, plans and names from hosts print. First those that run in text (Latin
// Extended-B, general punctuation, currency)...
const ImWchar kLaterTextRanges[] = {0x0180, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20CF};

// ...then the symbols (letterlike symbols, arrows, mathematical operators, technical
// symbols, box drawing, blocks and geometric shapes, symbols and dingbats, supplemental
// arrows, braille). Text is rasterised at twice the width so that it lands crisply at
// any fraction of a pixel; these are stroked shapes drawn on their own or cell by cell,
// which look the same at single width, at half the texture (some 2 MB less). The start's
// own symbols stay as the start drew them.
const ImWchar kSymbolRanges[] = {
    0x2100, 0x214F, 0x2190, 0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF, 0x2500, 0x25FF,
    0x2600, 0x26FF, 0x2700, 0x27BF, 0x27F0, 0x27FF, 0x2800, 0x28FF,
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

// One face as it is added to an atlas: its file's bytes (none: Dear ImGui's own face in
// place of a missing file) and whether the braille of DejaVu Sans is merged into it.
struct FaceSource {
  FontFamily family;
  float size;  // in points
  const std::vector<char>* data;
  bool braille;
};

// How the faces are added, the same for the start atlas and the full one so that both
// hold their fonts in the same order.
struct FaceSetup {
  std::vector<FaceSource> faces;
  const std::vector<char>* sans = nullptr;  // the braille's file
  float pixels_per_point = 1.0f;
  ImFontAtlasFlags flags = 0;
  int tex_desired_width = 0;
  int tex_glyph_padding = 1;
  std::thread::id window_thread;  // the thread that loaded the fonts and draws the frames
};

// The glyph ranges as ImGui reads them (zero-terminated lists of inclusive ranges): every
// face's text and symbols, and the monospace faces' braille (a part of the symbols).
struct GlyphRanges {
  std::vector<ImWchar> text, symbols, braille;
  bool operator==(const GlyphRanges&) const = default;
};

void mark_ranges(std::bitset<0x10000>& set, const ImWchar* ranges, std::size_t count) {
  for (std::size_t i = 0; i + 1 < count; i += 2)
    for (unsigned c = ranges[i]; c <= ranges[i + 1]; ++c) set.set(c);
}

// The set as ImGui's list of ranges, all or only within [first, last].
std::vector<ImWchar> write_ranges(const std::bitset<0x10000>& set, unsigned first, unsigned last) {
  std::vector<ImWchar> out;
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
  return out;
}

using CharacterSet = std::bitset<0x10000>;

// The full atlas's text and symbols, or the start atlas's: the start ranges and, of
// `also`, what the full atlas holds beyond them, each in the part the full atlas puts it
// in, so that a character is rasterised alike in both.
GlyphRanges make_ranges(bool full, const CharacterSet& also = {}) {
  CharacterSet start, text, symbols;
  mark_ranges(start, kStartRanges, std::size(kStartRanges));
  text = start;
  mark_ranges(text, kLaterTextRanges, std::size(kLaterTextRanges));
  mark_ranges(symbols, kSymbolRanges, std::size(kSymbolRanges));
  symbols &= ~text;
  if (!full) {
    text = start | (text & also);
    symbols &= also;
  }
  return {write_ranges(text, 0, 0xFFFF), write_ranges(symbols, 0, 0xFFFF),
          write_ranges(symbols, kBrailleFirst, kBrailleLast)};
}

// Every glyph of the start atlas is rasterised at every size: the characters the first
// texts add beyond the start ranges are bounded, past which they wait for the full atlas.
constexpr std::size_t kMostFirstTextCharacters = 64;

// The characters of `texts` that the full atlas holds beyond the start ranges, in the
// order they first come, at most kMostFirstTextCharacters of them.
CharacterSet first_text_characters(std::string_view texts) {
  CharacterSet start, later;
  mark_ranges(start, kStartRanges, std::size(kStartRanges));
  mark_ranges(later, kLaterTextRanges, std::size(kLaterTextRanges));
  mark_ranges(later, kSymbolRanges, std::size(kSymbolRanges));
  later &= ~start;
  CharacterSet out;
  std::size_t added = 0;
  for (std::size_t at = 0; at < texts.size() && added < kMostFirstTextCharacters;) {
    const text::CodePoint c = text::decode_code_point(texts, at);
    at += c.length;
    if (c.value < 0x10000 && later.test(c.value) && !out.test(c.value)) {
      out.set(c.value);
      ++added;
    }
  }
  return out;
}

// A vector's block, its pages given back before it is freed (platform::release_block_pages).
template <class T>
void release_vector_pages(const ImVector<T>& v) {
  platform::release_block_pages(v.Data, sizeof(T) * static_cast<std::size_t>(v.Capacity));
}

// What the swap let go, for the worker to free. Its large blocks leave the resident memory
// as they are freed: the start atlas's glyphs and indexes lie in the window thread's heap,
// the pixels in the worker's.
struct LetGo {
  std::unique_ptr<ImFontAtlas> replaced;  // the start atlas's glyphs (and pixels, if kept)
  void* pixels[2] = {};                   // the full atlas's, allocated by Dear ImGui
  std::size_t pixel_bytes[2] = {};
  ~LetGo() {
    if (replaced)
      for (const ImFont* font : replaced->Fonts) {
        release_vector_pages(font->Glyphs);
        release_vector_pages(font->IndexLookup);
        release_vector_pages(font->IndexAdvanceX);
      }
    for (int i = 0; i < 2; ++i) {
      platform::release_block_pages(pixels[i], pixel_bytes[i]);
      IM_FREE(pixels[i]);
    }
  }
};

// A build of the full atlas by its worker. The worker fills `atlas`, then sets `built`
// (release); the window's thread takes the atlas only once it sees `built` (acquire), so
// neither waits for the other. The worker then sleeps until the window's thread hands
// back what the swap let go and frees it, so that no frame frees anything big; `stop`
// ends its wait without that. The lock guards only the hand-over.
struct FullBuild {
  std::unique_ptr<ImFontAtlas> atlas;
  std::atomic<bool> built{false};
  std::mutex mutex;
  std::condition_variable handed;
  std::unique_ptr<LetGo> let_go;  // guarded by mutex
  bool stop = false;              // guarded by mutex
  bool left = false;              // guarded by mutex: nobody joins it, nor takes its report
};

// Workers that have not yet freed everything they hold, a left one among them (see
// leave_full_atlas): each counts itself done as its very last step.
std::atomic<std::size_t> g_workers{0};

// The font files' bytes, read once for the loads of the fonts (never moved). Only atlas
// builds read them: once the full atlas is in, the last holder, its worker, lets them go.
struct FontFiles {
  std::deque<std::vector<char>> bytes;
  std::vector<std::string> paths;
};

// The loaded faces' setup, the font files' bytes, the glyph ranges, the full atlas's
// worker and what the atlas holds. UI thread only, like the atlas itself; the worker reads
// its own copy of the setup, its share of the files and the full atlas's ranges, which
// never change (the state is never destroyed: see state()).
struct AtlasState {
  // Ends the wait of a worker that reported and joins it, or leaves a build still under
  // way to end on its own thread. Its hand-over is skipped; the start atlas's glyphs it
  // was yet to free are freed here.
  void end_worker(bool wait_for_build = true) {
    if (build) {
      std::lock_guard lock(build->mutex);
      build->stop = true;
      // A build under way cannot be cut short, and what it makes only ever goes to the
      // screen: at exit it is left to end on its own.
      build->left = !wait_for_build && !build->built.load(std::memory_order_acquire);
    }
    if (build) build->handed.notify_all();
    if (build && build->left && worker.joinable()) worker.detach();
    if (worker.joinable()) worker.join();
    {
      // What the build holds was allocated by the worker, in no context.
      UncountedImGuiAllocations uncounted;
      build.reset();
    }
    replaced.reset();
  }
  // Both must outlive every font built from them. The start's change with the first texts
  // of a load (an atlas loaded before is not built again), the full atlas's never.
  GlyphRanges start_ranges = make_ranges(false);
  const GlyphRanges full_ranges = make_ranges(true);
  ImFontAtlas* atlas = nullptr;  // the atlas the fonts were loaded into
  FaceSetup setup;
  bool full = false;  // the full atlas is in
  std::shared_ptr<FullBuild> build;  // until its worker is joined or left
  // The start atlas's glyphs once the full atlas has replaced them, until they go back to
  // the worker with the uploaded pixels (or are freed when it is stopped).
  std::unique_ptr<ImFontAtlas> replaced;
  std::thread worker;
  std::shared_ptr<FontFiles> files;  // none once the full atlas is in, until the next load
  std::uint64_t generation = 0;  // what the atlas holds, for the trace
  int window_builds = 0;         // builds run on the window's thread since load_fonts
};

// Never destroyed: a worker left at exit still reads its glyph ranges.
AtlasState& state() {
  static auto* s = new AtlasState();
  return *s;
}

// The bytes of a font file, read once while the fonts' atlases are built; null when it
// cannot be read.
std::vector<char>* font_file(const std::string& path) {
  AtlasState& g = state();
  if (!g.files) g.files = std::make_shared<FontFiles>();
  FontFiles& files = *g.files;
  for (std::size_t i = 0; i < files.paths.size(); ++i)
    if (files.paths[i] == path) return files.bytes[i].empty() ? nullptr : &files.bytes[i];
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
  files.paths.push_back(path);
  files.bytes.push_back(std::move(bytes));
  return files.bytes.back().empty() ? nullptr : &files.bytes.back();
}

// Adds a face read from `file` to the atlas. The atlas copies bytes it does not own for
// each face it adds (some 700 KB a face: 16 in the start atlas, 35 in the full one);
// offered as its own, it takes them as they are, and is then told that they are not, so
// that it never frees them: every size and every atlas reads the one copy of the file.
ImFont* add_font_file(ImFontAtlas& atlas, const std::vector<char>& file, float pixels, ImFontConfig config,
                      const ImWchar* ranges) {
  config.FontDataOwnedByAtlas = true;
  ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<char*>(file.data()), static_cast<int>(file.size()), pixels,
                                            &config, ranges);
  if (!atlas.ConfigData.empty() && atlas.ConfigData.back().FontData == file.data())
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
  return font;
}

// Adds the setup's faces to `atlas` with `ranges`, in the setup's order; the fonts, in
// that order. Touches nothing but the atlas, so the worker runs it on an atlas of its own.
std::vector<LoadedFace> add_faces(ImFontAtlas& atlas, const FaceSetup& setup, const GlyphRanges& ranges) {
  atlas.Flags = setup.flags;
  atlas.TexDesiredWidth = setup.tex_desired_width;
  atlas.TexGlyphPadding = setup.tex_glyph_padding;
  std::vector<LoadedFace> added;
  for (const FaceSource& face : setup.faces) {
    const float pixels = face.size * setup.pixels_per_point;
    ImFontConfig config;
    config.OversampleH = 2;
    config.OversampleV = 1;
    config.PixelSnapH = false;
    config.SizePixels = pixels;
    ImFont* font = face.data ? add_font_file(atlas, *face.data, pixels, config, ranges.text.data()) : nullptr;
    if (font == nullptr) font = atlas.AddFontDefault(&config);
    // The symbols join the same font from the same file at single width. Empty lists add
    // nothing: the start atlas has no symbols of its own beside its text.
    ImFontConfig symbols = config;
    symbols.MergeMode = true;
    symbols.OversampleH = 1;
    if (face.data && ranges.symbols.size() > 1) add_font_file(atlas, *face.data, pixels, symbols, ranges.symbols.data());
    if (face.braille && setup.sans && ranges.braille.size() > 1)
      add_font_file(atlas, *setup.sans, pixels, symbols, ranges.braille.data());
    // Glyphs are rasterised at the display's density and drawn at their point size.
    font->Scale = 1.0f / setup.pixels_per_point;
    added.push_back({face.family, face.size, font});
  }
  return added;
}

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
  release_vector_pages(lookup);
  release_vector_pages(advance);
}

// A build grows each face's glyph array by half again whenever it fills, and its tab
// glyph comes last, so up to a third of the array lies unused (some 0.5 MB over the full
// atlas's faces). The array is copied to its exact size; the fallback glyph, which points
// into it, moves with it. The index holds positions, which stay.
void fit_glyphs(ImFont& font) {
  if (font.Glyphs.Capacity == font.Glyphs.Size) return;
  const std::ptrdiff_t fallback = font.FallbackGlyph ? font.FallbackGlyph - font.Glyphs.Data : -1;
  ImVector<ImFontGlyph> fitted;
  fitted.reserve(font.Glyphs.Size);
  fitted.resize(font.Glyphs.Size);
  if (font.Glyphs.Size > 0)
    std::memcpy(fitted.Data, font.Glyphs.Data, sizeof(ImFontGlyph) * static_cast<std::size_t>(font.Glyphs.Size));
  font.Glyphs.swap(fitted);
  release_vector_pages(fitted);
  font.FallbackGlyph = fallback >= 0 ? font.Glyphs.Data + fallback : nullptr;
}

// Texts that use characters the faces lack show a close stand-in rather than the
// fallback glyph. A stand-in needs the index to reach its character, near the end of the
// plane, so only the text styles' faces keep one; the other faces end their index early.
// Remapping needs the built atlas, so each atlas is given its stand-ins once built, and
// then each face's index and glyph array are cut to what they hold.
void remap_stand_ins(const std::vector<LoadedFace>& built) {
  for (const LoadedFace& face : built) {
    if (is_style_face(face)) {
      for (const auto& [wanted, stand_in] : kStandIns) {
        if (face.font->FindGlyphNoFallback(wanted) == nullptr &&
            face.font->FindGlyphNoFallback(stand_in) != nullptr)
          face.font->AddRemapChar(wanted, stand_in);
      }
    }
    end_index_at_last_character(*face.font);
    fit_glyphs(*face.font);
  }
}

// Every atlas build goes through here. A build on the window's thread is counted for the
// trace: only the start atlas is built there, before the first frame.
void build_atlas(ImFontAtlas& atlas, const FaceSetup& setup) {
  atlas.Build();
  if (std::this_thread::get_id() == setup.window_thread) ++state().window_builds;
}

// The worker's body: builds the full atlas, reports it and waits for what the swap lets
// go, which it frees with the font files' bytes.
void build_full_atlas(FullBuild& build, const FaceSetup& setup, const GlyphRanges& ranges,
                      const std::function<void()>& built, std::shared_ptr<FontFiles>& files) {
  auto atlas = std::make_unique<ImFontAtlas>();
  const std::vector<LoadedFace> added = add_faces(*atlas, setup, ranges);
  build_atlas(*atlas, setup);
  // The glyph indexes cut short leave the resident memory as they go (some 4 MB).
  remap_stand_ins(added);
  build.atlas = std::move(atlas);
  {
    // Left at exit: the window it would wake may be gone.
    std::lock_guard lock(build.mutex);
    build.built.store(true, std::memory_order_release);
    if (built && !build.left) built();
  }
  std::unique_ptr<LetGo> let_go;
  {
    std::unique_lock lock(build.mutex);
    build.handed.wait(lock, [&] { return build.let_go || build.stop; });
    let_go = std::move(build.let_go);
  }
  if (!let_go) return;
  // The start atlas's glyphs were the window thread's and the full atlas's pixels this
  // one's; the font files' bytes (1.8 MB) go with them. Their pages go back to the system
  // block by block: a trim of the heap would lock the window's arena while frames run.
  let_go.reset();
  if (files && files.use_count() == 1)
    for (const std::vector<char>& bytes : files->bytes) platform::release_block_pages(bytes.data(), bytes.capacity());
  files.reset();
}

// Swaps what two fonts hold, each object staying where it is.
void swap_font_contents(ImFont& a, ImFont& b) {
  a.IndexAdvanceX.swap(b.IndexAdvanceX);
  std::swap(a.FallbackAdvanceX, b.FallbackAdvanceX);
  std::swap(a.FontSize, b.FontSize);
  a.IndexLookup.swap(b.IndexLookup);
  a.Glyphs.swap(b.Glyphs);  // FallbackGlyph points into the buffer, which moves with it
  std::swap(a.FallbackGlyph, b.FallbackGlyph);
  std::swap(a.ContainerAtlas, b.ContainerAtlas);
  std::swap(a.ConfigData, b.ConfigData);
  std::swap(a.ConfigDataCount, b.ConfigDataCount);
  std::swap(a.FallbackChar, b.FallbackChar);
  std::swap(a.EllipsisChar, b.EllipsisChar);
  std::swap(a.DotChar, b.DotChar);
  std::swap(a.DirtyLookupTables, b.DirtyLookupTables);
  std::swap(a.Scale, b.Scale);
  std::swap(a.Ascent, b.Ascent);
  std::swap(a.Descent, b.Descent);
  std::swap(a.MetricsTotalSurface, b.MetricsTotalSurface);
  std::swap(a.Used4kPagesMap, b.Used4kPagesMap);
}

// Moves the glyphs, configurations and pixels of `built` into `live`, whose ImFont
// objects stay where they are: the faces, Dear ImGui's context (its current font and font
// stack) and the views hold them. `built` is left with what `live` held. Both hold the
// same fonts in the same order; a configuration's font is found by its place.
void move_atlas_into(ImFontAtlas& live, ImFontAtlas& built) {
  IM_ASSERT(live.Fonts.Size == built.Fonts.Size && !live.Locked);
  for (int i = 0; i < live.Fonts.Size; ++i) swap_font_contents(*live.Fonts[i], *built.Fonts[i]);
  live.ConfigData.swap(built.ConfigData);  // the fonts' ConfigData point into the buffers
  live.CustomRects.swap(built.CustomRects);
  std::swap(live.TexReady, built.TexReady);
  std::swap(live.TexPixelsUseColors, built.TexPixelsUseColors);
  std::swap(live.TexPixelsAlpha8, built.TexPixelsAlpha8);
  std::swap(live.TexPixelsRGBA32, built.TexPixelsRGBA32);
  std::swap(live.TexWidth, built.TexWidth);
  std::swap(live.TexHeight, built.TexHeight);
  std::swap(live.TexUvScale, built.TexUvScale);
  std::swap(live.TexUvWhitePixel, built.TexUvWhitePixel);
  std::swap(live.TexUvLines, built.TexUvLines);
  std::swap(live.PackIdMouseCursors, built.PackIdMouseCursors);
  std::swap(live.PackIdLines, built.PackIdLines);
  // Each side's fonts and configurations now name the other side's objects.
  const auto repoint = [](ImFontAtlas& atlas, const ImFontAtlas& other) {
    for (ImFont* font : atlas.Fonts) font->ContainerAtlas = &atlas;
    for (ImFontConfig& config : atlas.ConfigData)
      for (int i = 0; i < other.Fonts.Size; ++i)
        if (config.DstFont == other.Fonts[i]) {
          config.DstFont = atlas.Fonts[i];
          break;
        }
  };
  repoint(live, built);
  repoint(built, live);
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

bool load_fonts(ImFontAtlas& atlas, float pixels_per_point, std::string_view first_texts) {
  // A full atlas on its way is for the faces loaded before: it is dropped.
  stop_full_atlas();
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
  AtlasState& g = state();
  g.atlas = &atlas;
  g.full = false;
  // The texture is as tall as the glyphs need rather than the next power of two (a
  // third less here); OpenGL 3.3 takes any size.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  FaceSetup setup;
  setup.pixels_per_point = pixels_per_point;
  setup.flags = atlas.Flags;
  setup.tex_desired_width = atlas.TexDesiredWidth;
  setup.tex_glyph_padding = atlas.TexGlyphPadding;
  setup.window_thread = std::this_thread::get_id();
  setup.sans = font_file(std::string(kDejaVuDirectory) + "/DejaVuSans.ttf");
  bool all_found = true;
  for (const FaceFile& face : files) {
    const std::vector<char>* data = font_file(std::string(kDejaVuDirectory) + "/" + face.file);
    all_found = all_found && data != nullptr;
    for (float size : face.sizes)
      setup.faces.push_back({face.family, size, data, data != nullptr && face.family == FontFamily::Monospace});
  }
  if (GlyphRanges start = make_ranges(false, first_text_characters(first_texts)); start != g.start_ranges)
    g.start_ranges = std::move(start);
  faces() = add_faces(atlas, setup, g.start_ranges);
  g.setup = std::move(setup);
  g.window_builds = 0;
  build_atlas(atlas, g.setup);
  remap_stand_ins(faces());
  ++g.generation;
  return all_found;
}

std::expected<void, std::string> start_full_atlas(std::function<void()> built, const WorkerStart& start) {
  AtlasState& g = state();
  if (g.atlas == nullptr || g.full || g.build) return {};
  auto build = std::make_shared<FullBuild>();
  // The worker's copy of the setup names the files' bytes, which it holds until it has
  // freed what the swap let go.
  std::function<void()> body = [build, setup = g.setup, files = g.files, &ranges = g.full_ranges,
                                built = std::move(built)]() mutable {
    {
      // What this thread allocates and frees through Dear ImGui is counted in no context:
      // the window's thread counts its own in the current one, unguarded.
      UncountedImGuiAllocations uncounted;
      // On a busy processor the frames go first; the full atlas may come a little later.
      platform::lower_this_thread_priority();
      build_full_atlas(*build, setup, ranges, built, files);
      // What the closure holds goes here, inside the guard: the closure itself is destroyed
      // only after this body has returned, and a left worker's share of the build (its
      // last owner, with the atlas) would be freed through the counting functions while
      // the window's thread destroys the context, after the count below said it was done.
      built = nullptr;
      files.reset();
      setup = FaceSetup{};
      build.reset();
    }
    // The very last step: the exit ends the process without its static destructors only
    // while this count is above zero.
    --g_workers;
  };
  ++g_workers;
  auto thread = start ? start(std::move(body)) : platform::start_named_thread("font-atlas", std::move(body));
  if (!thread) {
    --g_workers;
    return std::unexpected(thread.error());
  }
  g.build = std::move(build);
  g.worker = std::move(*thread);
  return {};
}

bool take_full_atlas(ImFontAtlas& atlas) {
  AtlasState& g = state();
  if (!g.build || g.full || g.atlas != &atlas || atlas.Locked || !g.build->built.load(std::memory_order_acquire))
    return false;
  // The worker is done with the atlas and waits for the hand-back; it is joined later,
  // never here.
  std::unique_ptr<ImFontAtlas> full = std::move(g.build->atlas);
  if (!full || full->Fonts.Size != atlas.Fonts.Size) return false;
  move_atlas_into(atlas, *full);
  g.replaced = std::move(full);  // with the start atlas's glyphs, freed by the worker
  // No atlas is built from the files again before the next load: the worker, which still
  // holds them, lets them go, and nothing here names them.
  for (ImFontConfig& config : atlas.ConfigData) {
    if (config.FontDataOwnedByAtlas) continue;  // Dear ImGui's own face, in place of a missing file
    config.FontData = nullptr;
    config.FontDataSize = 0;
  }
  for (FaceSource& face : g.setup.faces) face.data = nullptr;
  g.setup.sans = nullptr;
  g.files.reset();
  g.full = true;
  ++g.generation;
  return true;
}

void hand_back_start_atlas(ImFontAtlas& atlas) {
  AtlasState& g = state();
  if (!g.replaced || !g.build || g.atlas != &atlas || atlas.Locked) return;
  // The pixels are uploaded: they leave with the start atlas's glyphs.
  auto let_go = std::make_unique<LetGo>();
  let_go->replaced = std::move(g.replaced);
  let_go->pixels[0] = std::exchange(atlas.TexPixelsAlpha8, nullptr);
  let_go->pixels[1] = std::exchange(atlas.TexPixelsRGBA32, nullptr);
  const std::size_t pixels = static_cast<std::size_t>(atlas.TexWidth) * static_cast<std::size_t>(atlas.TexHeight);
  let_go->pixel_bytes[0] = pixels;
  let_go->pixel_bytes[1] = pixels * 4;
  atlas.TexPixelsUseColors = false;
  {
    std::lock_guard lock(g.build->mutex);
    g.build->let_go = std::move(let_go);
  }
  g.build->handed.notify_all();
}

void stop_full_atlas() { state().end_worker(); }

void leave_full_atlas() { state().end_worker(false); }

std::size_t full_atlas_workers() { return g_workers.load(); }

std::uint64_t atlas_generation() { return state().generation; }

MeasureKey measure_key(float width) {
  return {ImGui::GetCurrentContext(), ImGui::GetFont(), ImGui::GetFontSize(), atlas_generation(), width};
}

AtlasReport atlas_report() {
  AtlasReport report;
  report.generation = state().generation;
  report.full = state().full;
  report.window_builds = state().window_builds;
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
  stop_full_atlas();
  faces().clear();
  AtlasState& g = state();
  g.atlas = nullptr;
  g.full = false;
  g.setup = FaceSetup{};
  g.files.reset();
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
