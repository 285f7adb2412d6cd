// One frame of the window application on the first-start state (the default workspace,
// nothing running), headless: a real Dear ImGui context with the real fonts, no renderer.
#include <benchmark/benchmark.h>

#include "app/app.h"
#include "imgui.h"
#include "store/defaults.h"
#include "ui/fonts.h"

namespace {

class FirstStartFile final : public kestrane::app::SettingsFile {
 public:
  std::expected<Loaded, std::string> load() override {
    return Loaded{kestrane::store::default_settings("/work"), false};
  }
  std::expected<void, std::string> save(const kestrane::store::Settings&) override { return {}; }
  std::expected<std::filesystem::path, std::string> path() const override {
    return std::filesystem::path("/profile/config/workspaces.json");
  }
};

void BM_AppUpdateFirstStart(benchmark::State& state) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  kestrane::ui::load_fonts(*io.Fonts);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

  kestrane::app::AppContext app_context;
  app_context.args = {"kestrane"};
  app_context.settings_file = std::make_shared<FirstStartFile>();
  app_context.now = std::chrono::steady_clock::now();
  app_context.err_line = [](std::string_view) {};
  auto app = kestrane::app::build_app(std::move(app_context));

  auto now = std::chrono::steady_clock::now();
  for (auto _ : state) {
    now += std::chrono::milliseconds(16);
    kestrane::ui::FrameInput input{now, 1 / 60.0f, 1380, 850, 1380, 850, false, {}};
    kestrane::ui::feed_imgui(input.events, input);
    ImGui::NewFrame();
    auto output = app->update(input);
    ImGui::Render();
    benchmark::DoNotOptimize(output);
  }
  app.reset();
  ImGui::DestroyContext(context);
  kestrane::ui::reset_fonts();
}
BENCHMARK(BM_AppUpdateFirstStart)->Unit(benchmark::kMicrosecond);

}  // namespace
