#include "app/app_fixture.h"

#include <gtest/gtest.h>

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include "app/window_run.h"
#include "store/settings_file.h"
#include "ui/fonts.h"

namespace kestrane::app::testing {

namespace {

// One set of fonts for the whole test program (loading them takes most of a second, and the
// fonts module keeps one set of faces for the process), and a context of its own for each
// test: the toolkit keeps what a window was (its size, its scroll, a panel a person dragged
// wider) for as long as its context lives, so a test sharing one would start where the
// test before it left off, as the program, which makes its context once, never does.
struct SharedContext {
  ImFontAtlas atlas;
  ImGuiContext* context = nullptr;
  const ::testing::TestInfo* made_for = nullptr;
  SharedContext() {
    ui::load_fonts(atlas);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~SharedContext() {
    if (context) ImGui::DestroyContext(context);
    ui::reset_fonts();
  }
  // The current test's context, made when the test first asks for it (outside a test the
  // one made last).
  ImGuiContext* current() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!context || (test && test != made_for)) {
      if (context) ImGui::DestroyContext(context);
      context = ImGui::CreateContext(&atlas);
      made_for = test;
      ImGui::GetIO().IniFilename = nullptr;
      ui::install_key_map();
    }
    return context;
  }
};

}  // namespace

ImGuiScope::ImGuiScope() {
  static SharedContext shared;
  ImGui::SetCurrentContext(shared.current());
}

ImGuiScope::~ImGuiScope() = default;

providers::ProviderProfile profile_under(const std::filesystem::path& root, const std::filesystem::path& home) {
  providers::ProviderProfile profile;
  profile.dirs = store::ProfileDirs{root / "config", root / "data", root / "local"};
  profile.home = home;
  profile.environment = {"PATH=/usr/bin:/bin", "HOME=" + home.string()};
  return profile;
}

AppContext test_context(std::vector<std::string> args, std::shared_ptr<SettingsFile> file,
                        std::shared_ptr<Lines> lines, std::chrono::steady_clock::time_point now) {
  AppContext context;
  context.args = std::move(args);
  context.env = [](std::string_view) { return std::optional<std::string>(); };
  context.settings_file = std::move(file);
  context.default_workspace_directory = "/work";
  context.current_directory = "/work";
  context.now = now;
  // The provider discovery worker searches an empty environment: quick, and it finds
  // nothing of the machine the tests run on.
  context.provider_profile = [] { return providers::ProviderProfile{}; };
  context.out_line = [lines](std::string_view line) { lines->out.emplace_back(line); };
  context.err_line = [lines](std::string_view line) { lines->err.emplace_back(line); };
  return context;
}

ui::FrameOutput run_frame(App& app, ui::FrameInput& input) {
  app.consume(input);
  ui::feed_imgui(input.events, input);
  ImGui::NewFrame();
  ui::FrameOutput output = app.update(input);
  ImGui::Render();
  return output;
}

void click_control(Harness& h, const App& app, const std::string& name) {
  const auto found = app.control_rects.find(name);
  ASSERT_NE(found, app.control_rects.end()) << name;
  const auto& r = found->second;
  const float x = r[0] + r[2] / 2, y = r[1] + r[3] / 2;
  h.frame({ui::MouseMoveEvent{x, y}});
  h.frame({ui::MouseButtonEvent{0, true, x, y}});
  h.frame({ui::MouseButtonEvent{0, false, x, y}});
  h.frame();
}

void tap_escape(Harness& h) {
  ui::KeyEvent down;
  down.scancode = SDL_SCANCODE_ESCAPE;
  down.keycode = SDLK_ESCAPE;
  down.down = true;
  ui::KeyEvent up = down;
  up.down = false;
  h.frame({down, up});
}

namespace {

std::filesystem::path settings_file_in(const kestrane::testing::TempDir& temp) {
  const std::filesystem::path file = temp / "config" / "workspaces.json";
  std::filesystem::create_directories(file.parent_path());
  return file;
}

}  // namespace

HarnessOnDisk::HarnessOnDisk(std::string_view folder)
    : temp(folder), file(settings_file_in(temp)), h({"kestrane"}, nullptr, [this](AppContext& context) {
        context.settings_file = std::make_shared<StoreSettingsFile>(file, temp.path().string());
      }) {}

store::Settings HarnessOnDisk::on_disk() const {
  auto loaded = store::load_settings_file(file, temp.path().string());
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? loaded->settings : store::Settings{};
}

Harness::Harness(std::vector<std::string> args, std::shared_ptr<MemorySettingsFile> f,
                 std::function<void(AppContext&)> adjust)
    : file(f ? std::move(f) : std::make_shared<MemorySettingsFile>()) {
  AppContext context = test_context(std::move(args), file, lines, now);
  if (adjust) adjust(context);
  app = build_app(std::move(context));
}

ui::FrameOutput Harness::frame(std::vector<ui::InputEvent> events) {
  ui::FrameInput input;
  input.now = now;
  input.delta_seconds = delta_seconds;
  input.width = input.framebuffer_width = width;
  input.height = input.framebuffer_height = height;
  input.events = std::move(events);
  return run_frame(*app, input);
}

bool Harness::frames_until(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
  return kestrane::testing::step_until([&] { frame(); }, done, std::chrono::milliseconds(5), limit);
}

bool Harness::settle_discovery() {
  return frames_until([&] { return !app->provider_discovery->pending(); });
}

ui::FrameOutput Harness::frame_at(std::chrono::steady_clock::duration since_start,
                                  std::vector<ui::InputEvent> events) {
  now = start + since_start;
  return frame(std::move(events));
}

}  // namespace kestrane::app::testing
