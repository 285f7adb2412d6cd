// Synthetic input and window captures for window tests, through the test's X server.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace kestrane::testing {

// The window's pixels written as PNG; false when the X server gave no image.
bool capture_window(const std::string& window_id, const std::filesystem::path& file);

// The width and height of the X display's default screen; none without a display. A
// full-screen window opened at another size is not resized on a server without a window
// manager, so a test gives it this size from the start.
std::optional<std::pair<int, int>> screen_size();

// Asks the window to close as a window manager does when its close button is clicked
// (WM_DELETE_WINDOW); false when the X server could not be told.
bool request_window_close(const std::string& window_id);

// Pointer and keyboard input through xdotool. Dear ImGui 1.86 sees one mouse state per
// frame, so the pointer rests before each press and the button stays down across frames.
class Input {
 public:
  explicit Input(std::string window) : window_(std::move(window)) {}
  void click(int x, int y);
  // Moves the pointer there and rests, without pressing.
  void move(int x, int y);
  // Turns the wheel there, `clicks` notches towards the user (scrolling down).
  void scroll_down(int x, int y, int clicks);
  // The same, away from the user (scrolling up).
  void scroll_up(int x, int y, int clicks);
  // Turns the wheel sideways there, `clicks` notches: X button 6 (to the left) or 7 (to the
  // right), as a tilted wheel or a touchpad's sideways swipe sends them.
  void scroll_left(int x, int y, int clicks);
  void scroll_right(int x, int y, int clicks);
  void type(const std::string& text);
  // Empties the focused text field of up to `chars` characters.
  void clear_field(std::size_t chars = 40);
  void key(const std::string& name);
  // Holds a key down until key_up (push-to-talk).
  void key_down(const std::string& name);
  void key_up(const std::string& name);
  void right_click(int x, int y);
  // Presses the left button there and holds it down, the pointer free to move (move)
  // until release: a drag.
  void press(int x, int y);
  void release();
  // Brings the window in front of the others (a click lands on what is in front) and gives
  // it the keyboard.
  void raise();

 private:
  static void run(const std::vector<std::string>& argv);
  // `clicks` presses of X button `button` with the pointer resting at (x, y).
  void wheel(int x, int y, int button, int clicks);
  std::string window_;
};

}  // namespace kestrane::testing
