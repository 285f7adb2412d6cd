/*
 * Runs Dear ImGui without a screen and turns what it drew back into text that a test can compare.
 * Input set by mouse and key waits in ImGuiIO until the next frame call, which builds one frame
 * around a body and renders it; the readers then walk the windows and vertex buffers that frame
 * left. They recognise a glyph by the atlas corner its quad is textured with, through a table kept
 * for the whole process. Everything works on the current context, so a fixture must be alive.
 */
#include "imgui_fixture.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/utf8.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace kestrane::ui::testing {

ImGuiFixture::ImGuiFixture(ImVec2 display, bool with_fonts) {
  IMGUI_CHECKVERSION();
  ctx_ = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;  // identity map for tests
  install_theme();
  if (with_fonts)
    load_fonts(*io.Fonts);
  else
    io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Asking for the pixels builds the atlas, which NewFrame requires and which gives the glyphs the
  // texture corners read back later. The pixels themselves go unused.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  io.Fonts->SetTexID(ImTextureID(1));
}

ImGuiFixture::~ImGuiFixture() {
  reset_fonts();
  ImGui::DestroyContext(ctx_);
}

// `dt` is the time ImGui takes to have passed, with no real waiting; it must be above zero after
// the first frame.
void ImGuiFixture::frame(const std::function<void()>& body, float dt) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = dt;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("host", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Begin has read the padding by now, so windows the body opens get the theme's own again.
  ImGui::PopStyleVar();
  last_draw_list_ = ImGui::GetWindowDrawList();
  body();
  ImGui::End();
  ImGui::Render();
}

void ImGuiFixture::mouse(float x, float y, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(x, y);
  io.MouseDown[0] = down;
}

void ImGuiFixture::key(int imgui_key, bool down) { ImGui::GetIO().KeysDown[imgui_key] = down; }

// ImGui sees a press or a release as MouseDown changing between frames, so each needs its own; a
// plain button acts in the third, on the release.
void click(ImGuiFixture& f, float x, float y, const std::function<void()>& body) {
  f.mouse(x, y, false);
  f.frame(body);
  f.mouse(x, y, true);
  f.frame(body);
  f.mouse(x, y, false);
  f.frame(body);
}

// Probes sit in the middle of each cell: an area from 0 to 20 with step 10 is tried at 5 and 15.
// `step` must be above zero, and an item smaller than it can slip between probes.
std::optional<ImVec2> find_item(ImGuiFixture& f, ImGuiID id, ImRect area, float step,
                                const std::function<void()>& body) {
  for (float y = area.Min.y + step * 0.5f; y < area.Max.y; y += step) {
    for (float x = area.Min.x + step * 0.5f; x < area.Max.x; x += step) {
      f.mouse(x, y, false);
      f.frame(body);
      if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
    }
  }
  return std::nullopt;
}

namespace {

// The atlas's glyphs by the top-left corner of their rectangle in it.
using GlyphsByCorner = std::map<std::pair<float, float>, std::vector<const ImFontGlyph*>>;

// Built again whenever the atlas may differ from the one it was built for (another atlas,
// texture or glyph table), so that a test reading many frames reads them against one.
const GlyphsByCorner& glyphs_by_corner() {
  static GlyphsByCorner glyphs;
  static std::vector<std::uintptr_t> built_for;
  const ImFontAtlas* atlas = GImGui->IO.Fonts;
  // The key is the atlas, its size, and each font's glyph table and count: two fonts make 3 + 2 *
  // 2 = 7 numbers.
  std::vector<std::uintptr_t> now = {reinterpret_cast<std::uintptr_t>(atlas),
                                     static_cast<std::uintptr_t>(atlas->TexWidth),
                                     static_cast<std::uintptr_t>(atlas->TexHeight)};
  for (const ImFont* font : atlas->Fonts) {
    now.push_back(reinterpret_cast<std::uintptr_t>(font->Glyphs.Data));
    now.push_back(static_cast<std::uintptr_t>(font->Glyphs.Size));
  }
  if (now == built_for) return glyphs;
  glyphs.clear();
  for (const ImFont* font : atlas->Fonts)
    for (const ImFontGlyph& glyph : font->Glyphs)
      if (glyph.Visible) glyphs[{glyph.U0, glyph.V0}].push_back(&glyph);
  built_for = std::move(now);
  return glyphs;
}

// Appends the glyphs `dl` draws (inside `area`, when given) to `text`. A glyph is a quad
// of four vertices from the top-left corner, clockwise, textured with the glyph's
// rectangle of the atlas.
void append_drawn_glyphs(std::string& text, const ImDrawList& dl, const GlyphsByCorner& glyphs,
                         const ImRect* area) {
  const ImVector<ImDrawVert>& vertices = dl.VtxBuffer;
  // Other shapes share the buffer, so the walk moves by one vertex until a corner matches, then
  // skips that quad: 3 in the body and 1 by the loop.
  for (int i = 0; i + 3 < vertices.Size; ++i) {
    const auto it = glyphs.find({vertices[i].uv.x, vertices[i].uv.y});
    if (it == glyphs.end()) continue;
    for (const ImFontGlyph* glyph : it->second) {
      if (vertices[i + 2].uv.x != glyph->U1 || vertices[i + 2].uv.y != glyph->V1) continue;
      // A quad only partly inside is passed over whole; Contains leaves out the right and bottom
      // edges.
      if (!area || (area->Contains(vertices[i].pos) && area->Contains(vertices[i + 2].pos)))
        text::append_utf8(text, static_cast<char32_t>(glyph->Codepoint));
      i += 3;
      break;
    }
  }
}

}  // namespace

std::optional<std::string> shown_tooltip_text() {
  ImGuiContext& g = *GImGui;
  const ImGuiWindow* shown = nullptr;
  for (const ImGuiWindow* window : g.Windows) {
    // Windows of earlier frames stay in the list, so Active picks those begun in this one.
    if (!(window->Flags & ImGuiWindowFlags_Tooltip) || !window->Active || window->Hidden) continue;
    if (shown) return std::nullopt;
    shown = window;
  }
  if (!shown) return std::nullopt;
  std::string text;
  append_drawn_glyphs(text, *shown->DrawList, glyphs_by_corner(), nullptr);
  return text;
}

std::string without_spaces(std::string_view text) {
  std::string out(text);
  std::erase(out, ' ');
  return out;
}

std::vector<std::pair<char32_t, float>> drawn_glyphs(const ImDrawList& dl) {
  const GlyphsByCorner& glyphs = glyphs_by_corner();
  std::vector<std::pair<char32_t, float>> out;
  const ImVector<ImDrawVert>& v = dl.VtxBuffer;
  for (int i = 0; i + 3 < v.Size; ++i) {
    const auto it = glyphs.find({v[i].uv.x, v[i].uv.y});
    if (it == glyphs.end()) continue;
    for (const ImFontGlyph* glyph : it->second)
      if (v[i + 2].uv.x == glyph->U1 && v[i + 2].uv.y == glyph->V1) {
        // The quad's top sits Y0 (scaled to the size drawn) below its line's top.
        const float height = glyph->Y1 - glyph->Y0;
        // A glyph with Y0 3 and Y1 13 drawn 20 tall has scale 2, so a quad top at 106 puts its
        // line at 106 - 3 * 2 = 100.
        const float scale = height > 0 ? (v[i + 2].pos.y - v[i].pos.y) / height : 1.0f;
        out.emplace_back(static_cast<char32_t>(glyph->Codepoint), v[i].pos.y - glyph->Y0 * scale);
        i += 3;
        break;
      }
  }
  return out;
}

std::optional<std::u32string> line_ends_within(const std::vector<std::pair<char32_t, float>>& glyphs,
                                               std::u32string_view text, float line) {
  const auto at = std::search(glyphs.begin(), glyphs.end(), text.begin(), text.end(),
                              [](const std::pair<char32_t, float>& g, char32_t c) { return g.first == c; });
  if (text.empty() || at == glyphs.end()) return std::nullopt;
  std::u32string ends;
  // With tops 0, 0, 16, 16 for `abcd` and a line of 16, only the step from b to c reaches 8,
  // giving `b`. Text on one line gives an empty string, not none.
  for (auto g = at; g + 1 != at + static_cast<std::ptrdiff_t>(text.size()); ++g)
    if ((g + 1)->second - g->second >= line / 2) ends += g->first;
  return ends;
}

std::string drawn_text(const ImRect& area) {
  const GlyphsByCorner& glyphs = glyphs_by_corner();
  std::string text;
  for (const ImGuiWindow* window : GImGui->Windows)
    if (window->Active && !window->Hidden && !(window->Flags & ImGuiWindowFlags_Tooltip))
      append_drawn_glyphs(text, *window->DrawList, glyphs, &area);
  return text;
}

ImGuiID item_id(ImGuiID scope, std::initializer_list<const char*> path, const char* label) {
  ImGuiID seed = scope;
  // Each hash seeds the next, as PushID does with the ID stack; length 0 means up to the
  // terminating zero.
  for (const char* part : path) seed = ImHashStr(part, 0, seed);
  return ImHashStr(label, 0, seed);
}

ImGuiID item_id(ImGuiID scope, int pushed, const char* label) {
  // PushID(int) hashes the number's bytes, so 1 and "1" give different IDs.
  return ImHashStr(label, 0, ImHashData(&pushed, sizeof pushed, scope));
}

}  // namespace kestrane::ui::testing
