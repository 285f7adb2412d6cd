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
  const int bs = SDL_SCANCODE_BACKSPACE, a = SDL_SCANCODE_A, ctrl = SDL_SCANCODE_LCTRL, shift = SDL_SCANCODE_LSHIFT;
  struct Case {
    const char* what;
    std::vector<InputEvent> events;
    std::vector<std::size_t> frames;
  };
  const std::vector<Case> cases = {
      {"two presses of one key", {key(bs, true), key(bs, false), key(bs, true), key(bs, false)}, {1, 1, 1, 1}},
      {"a shortcut", {key(ctrl, true), with_ctrl(key(a, true)), with_ctrl(key(a, false)), key(ctrl, false)}, {2, 2}},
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

// Three Backspaces pressed and released faster than the frames come delete three
// characters once the host hands them over frame by frame.
TEST(FrameInput, FastBackspacesAllReachATextField) {
  testing::ImGuiFixture f;
  install_key_map();
  char buffer[32] = "abcdef";
  auto body = [&] {
    ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##field", buffer, sizeof buffer);
  };
  f.frame(body);
  f.frame(body);
  std::vector<InputEvent> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(key(SDL_SCANCODE_END, true));
    waiting.push_back(key(SDL_SCANCODE_END, false));
  }
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(key(SDL_SCANCODE_BACKSPACE, true));
    waiting.push_back(key(SDL_SCANCODE_BACKSPACE, false));
  }
  FrameInput frame;
  frame.width = frame.framebuffer_width = 800;
  frame.height = frame.framebuffer_height = 600;
  for (int guard = 0; !waiting.empty() && guard < 100; ++guard) {
    const auto n = static_cast<std::ptrdiff_t>(frame_input_length(waiting));
    std::vector<InputEvent> events(waiting.begin(), waiting.begin() + n);
    waiting.erase(waiting.begin(), waiting.begin() + n);
    feed_imgui(events, frame);
    f.frame([&] { ImGui::InputText("##field", buffer, sizeof buffer); });
  }
  EXPECT_STREQ(buffer, "abc");
}

}  // namespace
}  // namespace kestrane::ui
