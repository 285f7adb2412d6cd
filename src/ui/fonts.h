// The fonts of the look: Debian's DejaVu faces loaded into Dear ImGui's atlas at every
// size the views use (1.86 has no scalable fonts, so each size is its own atlas font).
// Views ask for a family and a size; the text is laid out and drawn at exactly that size
// with the closest loaded face, so metrics match the design even between loaded sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "imgui.h"

namespace kestrane::ui {

enum class FontFamily { Proportional, Monospace, Bold };

// The named text styles of the theme.
enum class TextStyle { Small, Body, Monospace, Button, Heading };

struct TextStyleSpec {
  float size;
  FontFamily family;
};
TextStyleSpec text_style(TextStyle style);

// Directory holding the DejaVu files (Debian fonts-dejavu-core).
inline constexpr const char* kDejaVuDirectory = "/usr/share/fonts/truetype/dejavu";

// Loads the faces into the atlas, builds it and makes the body face the default.
// `pixels_per_point` scales the rasterised glyphs for dense displays. A missing font file
// falls back to Dear ImGui's built-in face. Returns false when any DejaVu file was missing.
// Only the characters the program's own texts and European scripts use are rasterised
// here, so that the first frame comes soon, with those of `first_texts` (UTF-8: the names
// the first frame shows from the settings) that the faces cover, the first 64 of them;
// start_full_atlas adds every other character the faces cover. A change of density loads
// the fonts into a fresh atlas (a full atlas still being built for the earlier load is
// waited for and dropped).
bool load_fonts(ImFontAtlas& atlas, float pixels_per_point = 1.0f, std::string_view first_texts = {});

// Starts a worker that builds the loaded faces again, at the same sizes, with every
// character they cover (the blocks of symbols, box drawing, arrows, currency, braille...
// beside the start's): stb_truetype needs no GL, so this runs beside the frames. `built`
// is called on the worker once it is done (the window wakes its loop). Fails with the
// system's text when no thread can be started; the start atlas then stays. `start` stands
// in for starting the thread, for tests. UI thread.
using WorkerStart = std::function<std::expected<std::thread, std::string>(std::function<void()>)>;
std::expected<void, std::string> start_full_atlas(std::function<void()> built, const WorkerStart& start = {});

// Between frames, never waiting: once the worker has built the full atlas, moves its
// glyphs and pixels into the loaded fonts, which stay the same objects (every ImFont*
// held by the views and by Dear ImGui stays valid), with their stand-ins and short
// indexes. True when it did: the caller uploads the atlas's texture, draws again and,
// once a frame has drawn, calls hand_back_start_atlas. Frees nothing. The atlas no longer
// names the font files' bytes: it is not built again (GetTexDataAs* without pixels
// would) before the fonts are loaded again.
bool take_full_atlas(ImFontAtlas& atlas);

// Once the texture of the full atlas just taken is uploaded and a frame has drawn with
// it: its pixels and the start atlas's glyphs go to the worker, which frees them, their
// pages given back to the system without a trim of the heap (which would lock the window
// thread's arena), and ends (it is joined by stop_full_atlas). Frees nothing here; does
// nothing unless a full atlas was taken and not yet handed back.
void hand_back_start_atlas(ImFontAtlas& atlas);

// Ends the full atlas's worker, if one runs, waiting for a build under way, and drops
// what it built and what it was yet to free. Called before the Dear ImGui context goes.
// The worker's allocations through Dear ImGui are counted in no context (see
// ui/imgui_allocations.h): the window's thread updates the current one's count unguarded.
void stop_full_atlas();
// As stop_full_atlas, for a window that closes: a build still under way is not waited for
// (it holds nothing anyone keeps; on a loaded processor it takes seconds) but left to end
// on its own thread, which frees what it built and held, in no context, and wakes nothing.
// The context may be destroyed at once.
void leave_full_atlas();
// Workers of the full atlas that have not yet freed everything they hold, a left one among
// them: a worker leaves the count as its very last step. Any thread.
std::size_t full_atlas_workers();

// What the atlas holds, for the diagnostic trace: `generation` changes whenever that
// changes; `full` once the full atlas is in; `window_builds` counts the builds the
// window's thread ran since the fonts were loaded (the start atlas is one); each face's
// characters as ascending inclusive ranges.
struct FaceGlyphs {
  FontFamily family;
  float size;
  std::vector<std::pair<unsigned, unsigned>> ranges;
};
struct AtlasReport {
  std::uint64_t generation = 0;
  bool full = false;
  int window_builds = 0;
  std::vector<FaceGlyphs> faces;
};
std::uint64_t atlas_generation();
AtlasReport atlas_report();

// What a text measured in the current font depends on beside the text itself: the context,
// the font and its size, the atlas's glyphs (the atlas keeps its fonts when the full one
// comes in) and the width it was laid out to. A cache of measured texts keeps one beside
// each and measures again once it no longer matches. UI thread only.
struct MeasureKey {
  const ImGuiContext* context = nullptr;
  const ImFont* font = nullptr;
  float font_size = 0;
  std::uint64_t glyphs = 0;
  float width = 0;
  bool operator==(const MeasureKey&) const = default;
};
// The key of a text laid out to `width` in the current font now.
MeasureKey measure_key(float width);

// Forgets the loaded faces and the font files' bytes (the atlas that held them is going
// away), once the full atlas's worker has ended.
void reset_fonts();

// The loaded face closest to `size` in `family`; the default font when none was loaded.
ImFont* font_for(FontFamily family, float size);

// Size of `text` laid out at `size` (no wrapping unless wrap_width > 0).
ImVec2 text_size(FontFamily family, float size, const char* text, const char* text_end = nullptr,
                 float wrap_width = 0.0f);
inline ImVec2 text_size(FontFamily family, float size, const std::string& text) {
  return text_size(family, size, text.data(), text.data() + text.size());
}

// Draws `text` with its top-left corner at `pos`, in a straight Dear ImGui colour.
void draw_text(ImDrawList* dl, FontFamily family, float size, ImVec2 pos, ImU32 colour,
               const char* text, const char* text_end = nullptr, float wrap_width = 0.0f);
inline void draw_text(ImDrawList* dl, FontFamily family, float size, ImVec2 pos, ImU32 colour,
                      const std::string& text) {
  draw_text(dl, family, size, pos, colour, text.data(), text.data() + text.size());
}

// RAII: pushes the closest face for ImGui's own widgets (ImGui::Text, Button...). The
// face's loaded size is used as is.
class ScopedFont {
 public:
  ScopedFont(FontFamily family, float size);
  ~ScopedFont();
  ScopedFont(const ScopedFont&) = delete;
  ScopedFont& operator=(const ScopedFont&) = delete;
};

}  // namespace kestrane::ui
