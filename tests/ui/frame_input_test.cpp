// How the window host cuts the events that arrived into frames: Dear ImGui 1.86 reads key
// states once a frame, so each key change and the text around it must reach a frame of
// its own order, or a short press is lost.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "imgui_fixture.h"
#include "ui/window_host.h"

namespace kestrane::ui {
namespace {

KeyEvent key(int scancode, bool down, bool repeat = false) {
  KeyEvent k;
  k.scancode = scancode;
  // The keycodes of a US layout, as SDL gives them with the window's keyboard.
  switch (scancode) {
    case SDL_SCANCODE_A: k.keycode = SDLK_a; break;
    case SDL_SCANCODE_BACKSPACE: k.keycode = SDLK_BACKSPACE; break;
    case SDL_SCANCODE_END: k.keycode = SDLK_END; break;
    default: k.keycode = SDL_SCANCODE_TO_KEYCODE(scancode); break;
  }
  k.down = down;
  k.repeat = repeat;
  return k;
}
KeyEvent with_ctrl(KeyEvent k) {
  k.ctrl = true;
  return k;
}
KeyEvent with_shift(KeyEvent k) {
  k.shift = true;
  return k;
}

// Runs input through a text field holding `text` and returns what the field holds then.
// Each batch arrives once the frames took the one before (as events reach the window
// between its sleeps), and is cut into frames as the host cuts it.
std::string typed_into(std::string text, std::vector<std::vector<InputEvent>> arrivals) {
  testing::ImGuiFixture f;
  install_key_map();
  char buffer[32] = {};
  text.copy(buffer, sizeof buffer - 1);
  // Focus takes effect the frame after it is asked for.
  for (int i = 0; i < 2; ++i)
    f.frame([&] {
      ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##field", buffer, sizeof buffer);
    });
  FrameInput frame;
  frame.width = frame.framebuffer_width = 800;
  frame.height = frame.framebuffer_height = 600;
  // Focusing selects the whole text; End lets the selection go.
  arrivals.insert(arrivals.begin(), {key(SDL_SCANCODE_END, true), key(SDL_SCANCODE_END, false)});
  for (auto& waiting : arrivals) {
    for (int guard = 0; !waiting.empty() && guard < 100; ++guard) {
      const auto n = static_cast<std::ptrdiff_t>(frame_input_length(waiting));
      std::vector<InputEvent> events(waiting.begin(), waiting.begin() + n);
      waiting.erase(waiting.begin(), waiting.begin() + n);
      feed_imgui(events, frame);
      f.frame([&] { ImGui::InputText("##field", buffer, sizeof buffer); });
    }
  }
  return buffer;
}

// The lengths of the frames `events` make, in turn.
std::vector<std::size_t> frames_of(std::vector<InputEvent> events) {
  std::vector<std::size_t> lengths;
  while (!events.empty()) {
    const std::size_t n = frame_input_length(events);
    lengths.push_back(n);
    if (n == 0) break;  // would never end
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return lengths;
}

TEST(FrameInput, EachKeyChangesOnceAFrameAndTextKeepsItsPlace) {
  const int bs = SDL_SCANCODE_BACKSPACE, home = SDL_SCANCODE_HOME, a = SDL_SCANCODE_A, ctrl = SDL_SCANCODE_LCTRL, shift = SDL_SCANCODE_LSHIFT;
  struct Case {
    const char* what;
    std::vector<InputEvent> events;
    std::vector<std::size_t> frames;
  };
  const std::vector<Case> cases = {
      {"two presses of one key", {key(bs, true), key(bs, false), key(bs, true), key(bs, false)}, {1, 1, 1, 1}},
      {"a shortcut", {key(ctrl, true), with_ctrl(key(a, true)), with_ctrl(key(a, false)), key(ctrl, false)}, {2, 1, 1}},
      {"Shift let go before its key", {key(shift, true), key(home, true), key(shift, false), key(home, false)}, {2, 2}},
      {"a held key's repeats", {key(bs, true), key(bs, true, true), key(bs, true, true), key(bs, false)}, {3, 1}},
      {"a typed word", {key(a, true), TextEvent{"a"}, key(a, false), key(a, true), TextEvent{"a"}, key(a, false)}, {6}},
      {"a typed word, then Backspace", {key(a, true), TextEvent{"a"}, key(a, false), key(bs, true)}, {3, 1}},
      {"text, then a key", {TextEvent{"x"}, key(bs, true), key(bs, false)}, {1, 1, 1}},
      {"a key, then text", {key(bs, true), TextEvent{"x"}}, {1, 1}},
      {"a capital letter", {key(shift, true), TextEvent{"A"}, TextEvent{"B"}, key(shift, false)}, {3, 1}},
      {"pointer moves and text", {MouseMoveEvent{1, 2}, TextEvent{"a"}, MouseMoveEvent{3, 4}, TextEvent{"b"}}, {4}},
      {"a click, then typing", {MouseButtonEvent{0, true}, MouseButtonEvent{0, false}, key(a, true), TextEvent{"x"}}, {3, 1}},
      {"typing, then a click", {TextEvent{"x"}, MouseButtonEvent{0, true}, MouseButtonEvent{0, false}}, {1, 2}},
      {"a double click", {MouseButtonEvent{0, true}, MouseButtonEvent{0, false}, MouseButtonEvent{0, true},
                          MouseButtonEvent{0, false}}, {2, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(frames_of(c.events), c.frames) << c.what;
}

// Keys pressed and released faster than the frames come all reach a text field: three
// Backspaces delete three characters, and Shift+Home selects to the start even when Shift
// is let go before Home.
TEST(FrameInput, FastKeysAllReachATextField) {
  const int bs = SDL_SCANCODE_BACKSPACE, home = SDL_SCANCODE_HOME, shift = SDL_SCANCODE_LSHIFT;
  EXPECT_EQ(typed_into("abcdef", {{key(bs, true), key(bs, false), key(bs, true), key(bs, false), key(bs, true),
                                   key(bs, false)}}),
            "abc");
  EXPECT_EQ(typed_into("abcdef", {{with_shift(key(shift, true))},
                                  {with_shift(key(home, true)), key(shift, false), key(home, false), key(bs, true),
                                   key(bs, false)}}),
            "");
}

}  // namespace
// SDL's offscreen and dummy drivers show no window: taken only when SDL_VIDEODRIVER asks
// for a driver, refused otherwise, and before SDL starts when no display is named.
TEST(DisplayRefusal, OnlyANamedDriverRunsWithoutADisplay) {
  const std::string unset = "No display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)";
  const std::string broken =
      "No display to open the window on (the display DISPLAY or WAYLAND_DISPLAY names could not be opened)";
  struct Case {
    const char* driver;
    const char* asked;
    const char* x11;
    const char* wayland;
    std::optional<std::string> refusal;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, unset},
      {nullptr, "", "", "", unset},
      {nullptr, "offscreen", nullptr, nullptr, std::nullopt},
      {"offscreen", "offscreen", nullptr, nullptr, std::nullopt},
      {"dummy", "dummy", nullptr, nullptr, std::nullopt},
      {nullptr, nullptr, ":0", nullptr, std::nullopt},
      {"x11", nullptr, ":0", nullptr, std::nullopt},
      {"wayland", nullptr, nullptr, "wayland-0", std::nullopt},
      {"offscreen", nullptr, ":97", nullptr, broken},
      {"dummy", nullptr, nullptr, "wayland-9", broken},
  };
  for (const auto& c : cases)
    EXPECT_EQ(display_refusal(c.driver, c.asked, c.x11, c.wayland), c.refusal)
        << (c.driver ? c.driver : "-") << " " << (c.asked ? c.asked : "-") << " " << (c.x11 ? c.x11 : "-");
}

// A window asked for at a size lies wholly within the usable area it opens in, centred,
// never larger than the area; a smaller one keeps its size.
TEST(FitWithin, TheWindowLiesWhollyInsideTheUsableArea) {
  struct Case {
    int width, height;
    ScreenRect area;
    ScreenRect placed;
  } cases[] = {
      {1380, 850, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
      {1380, 850, {0, 0, 1920, 1080}, {270, 115, 1380, 850}},
      {1380, 850, {0, 28, 1280, 692}, {0, 28, 1280, 692}},          // a panel along the top
      {1380, 850, {1920, 0, 1440, 900}, {1950, 25, 1380, 850}},     // a second screen
      {1000, 900, {0, 0, 1280, 720}, {140, 0, 1000, 720}},
      {1380, 850, {0, 0, 0, 0}, {0, 0, 1380, 850}},                 // no area known
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_within(c.width, c.height, c.area), c.placed) << c.width << "x" << c.height << " in " << c.area.x
                                                                << "," << c.area.y << " " << c.area.width << "x"
                                                                << c.area.height;
}

// The window as it first opens (1380 × 850, at least 960 × 600) on screens of the usual
// sizes: wholly within the usable area, centred there, its minimum kept where the area
// holds it. A screen smaller than the minimum gets a window as large as its usable area,
// the minimum lowered to it, rather than one partly off the screen.
TEST(FirstWindowPlacement, TheWindowOpensWhollyInTheUsableAreaOfItsDisplay) {
  WindowOptions options;
  options.min_width = 960;
  options.min_height = 600;
  struct Case {
    const char* screen;
    ScreenRect usable;
    WindowPlacement placed;
  } cases[] = {
      {"1920×1080", {0, 0, 1920, 1080}, {{270, 115, 1380, 850}, 960, 600}},
      {"1280×720", {0, 0, 1280, 720}, {{0, 0, 1280, 720}, 960, 600}},
      {"1024×640", {0, 0, 1024, 640}, {{0, 0, 1024, 640}, 960, 600}},
      {"800×600, under the minimum", {0, 0, 800, 600}, {{0, 0, 800, 600}, 800, 600}},
      {"1280×720 under a panel 32 high along the top", {0, 32, 1280, 688}, {{0, 32, 1280, 688}, 960, 600}},
      {"1920×1080 beside a dock 64 wide on the left", {64, 0, 1856, 1080}, {{302, 115, 1380, 850}, 960, 600}},
      {"1024×640 under a panel and beside a dock", {48, 24, 976, 616}, {{48, 24, 976, 616}, 960, 600}},
      {"no area known", {0, 0, 0, 0}, {{0, 0, 1380, 850}, 960, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    const WindowPlacement placed = first_window_placement(options, c.usable);
    EXPECT_EQ(placed, c.placed) << placed.place.x << "," << placed.place.y << " " << placed.place.width << "×"
                                << placed.place.height << ", at least " << placed.min_width << "×" << placed.min_height;
    if (c.usable.width > 0) {
      EXPECT_GE(placed.place.x, c.usable.x);
      EXPECT_GE(placed.place.y, c.usable.y);
      EXPECT_LE(placed.place.x + placed.place.width, c.usable.x + c.usable.width);
      EXPECT_LE(placed.place.y + placed.place.height, c.usable.y + c.usable.height);
    }
  }
}

}  // namespace kestrane::ui
