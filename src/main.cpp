// The program entry: turns the command line into a mode and runs it.
#include <cstdio>

#include "imgui.h"
#include "ui/window_host.h"

int main(int, char**) {
  kestrane::ui::WindowOptions options;
  options.title = "Vantorell Crewstead";
  kestrane::ui::WindowCallbacks callbacks;
  callbacks.frame = [](kestrane::ui::FrameInput& input) {
    kestrane::ui::FrameOutput output;
    for (const auto& event : input.events)
      if (std::holds_alternative<kestrane::ui::CloseRequestEvent>(event)) output.close = true;
    return output;
  };
  if (auto ran = kestrane::ui::run_window(options, callbacks); !ran) {
    std::fprintf(stderr, "Error: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
