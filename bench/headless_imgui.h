// A Dear ImGui context with the program's own fonts (the atlas built, no renderer), for
// benchmarks of what the views lay out and draw. One at a time; it is current while alive.
#pragma once

#include "imgui.h"
#include "ui/fonts.h"

namespace kestrane::bench {

class HeadlessImGui {
 public:
  HeadlessImGui() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ui::load_fonts(*io.Fonts);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // The window lets the pixels go once the texture is made; nothing here draws them.
    io.Fonts->ClearTexData();
  }
  ~HeadlessImGui() {
    ImGui::DestroyContext(context_);
    ui::reset_fonts();
  }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

 private:
  ImGuiContext* context_;
};

}  // namespace kestrane::bench
