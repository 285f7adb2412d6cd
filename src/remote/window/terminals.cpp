/*
 * Draws the bold "Terminals" heading and adds the same word to the frame's lines when they are
 * kept.
 */
#include <imgui.h>

#include "remote/window/page.h"
#include "ui/fonts.h"

namespace kestrane::remote {

void show_remote_terminals_page(PageFrame& frame) {
  ui::ScopedFont font(ui::FontFamily::Bold, 16.0f);
  ImGui::TextUnformatted("Terminals");
  if (frame.io.lines) frame.io.lines->push_back("Terminals");
}

}  // namespace kestrane::remote
