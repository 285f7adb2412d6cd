// Word-wrapped text of the window: the toolkit's word wrap, with a path or a file name kept
// whole on one line (text::keep_names_whole), for every text this code wraps itself.
// UI thread only.
#pragma once

#include <string_view>

#include "imgui.h"

namespace kestrane::ui {

// Where the line of [text, end) wrapped at `width` in `font` at `size` ends: the toolkit's
// position, moved back before a path or file name it would cut.
const char* wrap_position(const ImFont* font, float size, const char* text, const char* end, float width);

// The size of `text` wrapped at `width` (no wrapping when width <= 0), as the toolkit
// measures a wrapped text: the widest line, and a line's height per line.
ImVec2 wrapped_text_size(const ImFont* font, float size, std::string_view text, float width);
// Draws `text` wrapped at `width` with its top left at `pos`, and takes part in the
// toolkit's text capture as a wrapped text does.
void draw_wrapped_text(ImDrawList* dl, const ImFont* font, float size, ImVec2 pos, ImU32 colour,
                       std::string_view text, float width);

// ImGui::TextUnformatted in the current font and text colour, wrapped at the current text
// wrap position (ImGui::PushTextWrapPos; 0 is the window's edge, none: no wrapping).
void wrapped_text(std::string_view text);

}  // namespace kestrane::ui
