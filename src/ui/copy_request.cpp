/*
 * Matches key presses against the copy and cut shortcuts and erases the matches from the event
 * vector in place.
 */
#include "ui/copy_request.h"

#include <SDL_keycode.h>

#include <algorithm>

namespace kestrane::ui {

bool is_copy_request(const KeyEvent& key) {
  if (!key.down) return false;
  // Other modifiers are not looked at, so Ctrl+Shift+C counts too.
  if (key.ctrl && (key.keycode == SDLK_c || key.keycode == SDLK_INSERT || key.keycode == SDLK_x)) return true;
  return key.shift && key.keycode == SDLK_DELETE;
}

bool take_copy_request(std::vector<InputEvent>& events) {
  const auto removed = std::erase_if(events, [](const InputEvent& event) {
    const auto* key = std::get_if<KeyEvent>(&event);
    return key && is_copy_request(*key);
  });
  return removed != 0;
}

}  // namespace kestrane::ui
