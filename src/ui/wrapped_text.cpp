#include "ui/wrapped_text.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <string>

#include "imgui_internal.h"
#include "text/utf8.h"
#include "text/wrap.h"

namespace kestrane::ui {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Calls `line(begin, end)` for each line of `text` wrapped at `width`, as the toolkit lays
// a wrapped text out: a line break starts a line, blanks at a wrap point are skipped.
template <class Line>
void for_each_line(const ImFont* font, float size, std::string_view text, float width, Line&& line) {
  const char* s = text.data();
  const char* const end = s + text.size();
  for (;;) {
    const char* paragraph_end = std::find(s, end, '\n');
    do {
      const char* eol = paragraph_end;
      if (width > 0 && s < paragraph_end) {
        eol = wrap_position(font, size, s, paragraph_end, width);
        // A first character wider than the line still goes on it.
        if (eol <= s)
          eol = s + text::decode_code_point(std::string_view(s, static_cast<std::size_t>(paragraph_end - s)), 0).length;
      }
      line(s, eol);
      s = eol;
      while (s < paragraph_end && blank(*s)) ++s;
    } while (s < paragraph_end);
    // As the toolkit measures it, a line break that ends the text starts no line.
    if (paragraph_end == end || paragraph_end + 1 == end) return;
    s = paragraph_end + 1;
  }
}

}  // namespace

const char* wrap_position(const ImFont* font, float size, const char* text, const char* end, float width) {
  const char* at = font->CalcWordWrapPositionA(size / font->FontSize, text, end, width);
  if (at <= text || at >= end) return at;
  const std::string_view line(text, static_cast<std::size_t>(end - text));
  return text + text::keep_names_whole(line, 0, static_cast<std::size_t>(at - text));
}

ImVec2 wrapped_text_size(const ImFont* font, float size, std::string_view text, float width) {
  ImVec2 out(0, 0);
  for_each_line(font, size, text, width, [&](const char* b, const char* e) {
    out.x = std::max(out.x, font->CalcTextSizeA(size, FLT_MAX, 0.0f, b, e).x);
    out.y += size;
  });
  return out;
}

void draw_wrapped_text(ImDrawList* dl, const ImFont* font, float size, ImVec2 pos, ImU32 colour,
                       std::string_view text, float width) {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (g != nullptr && g->LogEnabled) ImGui::LogRenderedText(&pos, text.data(), text.data() + text.size());
  // One run with a line break at each wrap, so that the lines sit where the toolkit's own
  // wrap puts them. The scratch keeps its memory from one call to the next.
  static std::string lines;
  lines.clear();
  bool first = true;
  for_each_line(font, size, text, width, [&](const char* b, const char* e) {
    if (!first) lines += '\n';
    first = false;
    lines.append(b, e);
  });
  dl->AddText(font, size, pos, colour, lines.data(), lines.data() + lines.size());
}

void wrapped_text(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImVec2 pos(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
  const float wrap_pos_x = window->DC.TextWrapPos;
  const float width = wrap_pos_x >= 0.0f ? ImGui::CalcWrapWidthForPos(window->DC.CursorPos, wrap_pos_x) : 0.0f;
  ImVec2 size = wrapped_text_size(g.Font, g.FontSize, text, width);
  size.x = IM_FLOOR(size.x + 0.99999f);
  const ImRect bb(pos, pos + size);
  ImGui::ItemSize(size, 0.0f);
  if (!ImGui::ItemAdd(bb, 0)) return;
  draw_wrapped_text(window->DrawList, g.Font, g.FontSize, bb.Min, ImGui::GetColorU32(ImGuiCol_Text), text, width);
}

}  // namespace kestrane::ui
