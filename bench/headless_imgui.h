// A Dear ImGui context with the program's own fonts (the full atlas the window holds once
// its worker is done, no renderer), for benchmarks of what the views lay out and draw.
// One at a time; it is current while alive.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "imgui.h"
#include "ui/fonts.h"

namespace kestrane::bench {

class HeadlessImGui {
 public:
  HeadlessImGui() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ui::load_fonts(*io.Fonts);
    // The worker keeps its own reference: it may still be returning from the report.
    auto reported = std::make_shared<std::promise<void>>();
    std::future<void> built = reported->get_future();
    auto started = ui::start_full_atlas([reported] { reported->set_value(); });
    if (!started || built.wait_for(std::chrono::seconds(60)) != std::future_status::ready ||
        !ui::take_full_atlas(*io.Fonts)) {
      std::fprintf(stderr, "the full font atlas was not built\n");
      std::abort();
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    // The window lets the pixels go once the texture is made; nothing here draws them.
    // The worker frees them with the start atlas's glyphs, as in the window, and has
    // ended before the figures are taken.
    ui::hand_back_start_atlas(*io.Fonts);
    ui::stop_full_atlas();
  }
  ~HeadlessImGui() {
    ui::reset_fonts();  // its worker ended before the context goes
    ImGui::DestroyContext(context_);
  }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

 private:
  ImGuiContext* context_;
};

}  // namespace kestrane::bench
