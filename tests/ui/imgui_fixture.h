// A real Dear ImGui context without a renderer, for driving widgets frame by frame.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"

namespace kestrane::ui::testing {

class ImGuiFixture {
 public:
  explicit ImGuiFixture(ImVec2 display = ImVec2(800, 600), bool load_fonts = false);
  ~ImGuiFixture();
  ImGuiFixture(const ImGuiFixture&) = delete;
  ImGuiFixture& operator=(const ImGuiFixture&) = delete;

  // Runs one frame: NewFrame, a full-screen window "host" (no padding, no decoration)
  // with `body` inside it, then Render. Returns the host window's draw list data count.
  void frame(const std::function<void()>& body, float dt = 1.0f / 60.0f);

  void mouse(float x, float y, bool down = false);
  void key(int imgui_key, bool down);
  ImGuiIO& io() { return ImGui::GetIO(); }
  ImGuiContext* context() { return ctx_; }
  // The host window's draw list as it was after the last frame.
  const ImDrawList* last_draw_list() const { return last_draw_list_; }

 private:
  ImGuiContext* ctx_ = nullptr;
  const ImDrawList* last_draw_list_ = nullptr;
};

// Clicks at (x, y): moves there, presses in one frame, releases in the next.
void click(ImGuiFixture& f, float x, float y, const std::function<void()>& body);

// Where the item `id` is: the pointer probes `area` row by row, `step` points apart, one
// frame per probe, until that item is hovered. Tests find a widget the way a person
// does, by pointing at it; none when it is not drawn there.
std::optional<ImVec2> find_item(ImGuiFixture& f, ImGuiID id, ImRect area, float step,
                                const std::function<void()>& body);
// The identifier of `label` in the ID scope `scope` (a window's ID or a pushed ID),
// after pushing each of `path` in order, as the toolkit hashes it.
ImGuiID item_id(ImGuiID scope, std::initializer_list<const char*> path, const char* label);
ImGuiID item_id(ImGuiID scope, int pushed, const char* label);

// The text the one tooltip shown after the last frame draws, read back from its glyphs
// (white space draws none, so it has none); none unless exactly one tooltip is shown. A
// tooltip set again in the same frame hides the earlier one, which then is not shown.
std::optional<std::string> shown_tooltip_text();

// The text drawn inside `area` after the last frame, read back from its glyphs in the
// order they were drawn (white space draws none, so it has none), in every window shown
// but the tooltips: what a person sees there.
std::string drawn_text(const ImRect& area);
// `text` as drawn_text and shown_tooltip_text read it back: without its spaces.
std::string without_spaces(std::string_view text);
// The characters `dl` drew, each with the top of the line it is set on, in drawing order
// (white space draws none): where a test reads a text's lines from.
std::vector<std::pair<char32_t, float>> drawn_glyphs(const ImDrawList& dl);
// Where the first drawing of `text` among `glyphs` goes on to a new line (a glyph's line
// half a `line` or more below the one before it): the character that ends each of its
// lines but the last. None when `text` (written without white space) is not drawn there.
std::optional<std::u32string> line_ends_within(const std::vector<std::pair<char32_t, float>>& glyphs,
                                               std::u32string_view text, float line);

// Whether anything drawn in `dl` has a vertex of exactly `colour`.
inline bool has_vertex_colour(const ImDrawList* dl, ImU32 colour) {
  for (const ImDrawVert& vtx : dl->VtxBuffer)
    if (vtx.col == colour) return true;
  return false;
}

}  // namespace kestrane::ui::testing
