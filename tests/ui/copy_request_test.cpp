// Taking copy and cut requests out of a frame's input.
#include <gtest/gtest.h>

#include <SDL_keycode.h>

#include "ui/copy_request.h"

namespace kestrane::ui {
namespace {

// Hands take_copy_request mixed event lists built by keycode_event, which sets a keycode but no
// scancode, then checks both the returned flag and what the call left in the vector it edits in
// place.
KeyEvent keycode_event(int keycode, bool down, bool ctrl = false, bool shift = false) {
  KeyEvent k;
  k.keycode = keycode;
  k.down = down;
  k.ctrl = ctrl;
  k.shift = shift;
  return k;
}

TEST(CopyRequest, TakesCopyAndCutPressesOnly) {
  std::vector<InputEvent> events = {
      TextEvent{"c"}, keycode_event(SDLK_c, true, true), MouseMoveEvent{3, 4}, keycode_event(SDLK_c, false, true),
      keycode_event(SDLK_INSERT, true, true), keycode_event(SDLK_x, true, true), keycode_event(SDLK_DELETE, true, false, true),
      keycode_event(SDLK_c, true)};
  // Four of the eight events are requests: Ctrl+C, Ctrl+Insert, Ctrl+X and Shift+Delete. One call
  // must remove them all and keep the other four in order, which the false from the second call
  // confirms.
  EXPECT_TRUE(take_copy_request(events));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(std::get<TextEvent>(events[0]).utf8, "c");
  EXPECT_EQ(std::get<MouseMoveEvent>(events[1]).x, 3);
  EXPECT_FALSE(std::get<KeyEvent>(events[2]).down);  // the release stays
  EXPECT_FALSE(std::get<KeyEvent>(events[3]).ctrl);  // C without Ctrl stays
  EXPECT_FALSE(take_copy_request(events));

  std::vector<InputEvent> none;
  EXPECT_FALSE(take_copy_request(none));
  std::vector<InputEvent> plain_delete = {keycode_event(SDLK_DELETE, true)};
  EXPECT_FALSE(take_copy_request(plain_delete));
}

}  // namespace
}  // namespace kestrane::ui
