// Synthetic input and window captures for window tests, through the test's X server, and
// typing into the program's text fields and terminals checked against what its trace
// says they took.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace kestrane::testing {

class WindowSession;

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

// Types `text` into the text field the program's trace names `field` (its "field" lines,
// src/app/terminal_sessions.h) as a person does: once the field has the keyboard, and then
// waits until the field holds `holds` (by default `text`: typed into an empty field). A key
// typed before the field takes the keyboard is lost or goes elsewhere. False, with a test
// failure naming the field and what had the keyboard or what the field held, when either
// did not come within `bound`.
[[nodiscard]] bool type_into_field(WindowSession& w, const std::string& field, const std::string& text,
                                   const std::optional<std::string>& holds = std::nullopt,
                                   std::chrono::milliseconds bound = std::chrono::seconds(20));

// The same, once the field's text is emptied (Input::clear_field of `chars` characters):
// the field then holds `text` alone.
[[nodiscard]] bool replace_field_text(WindowSession& w, const std::string& field, const std::string& text,
                                      std::size_t chars = 40,
                                      std::chrono::milliseconds bound = std::chrono::seconds(20));

// A click on the control `field` (WindowSession::click), then type_into_field.
[[nodiscard]] bool click_and_type(WindowSession& w, const std::string& field, const std::string& text,
                                  const std::optional<std::string>& holds = std::nullopt);

// Waits until the text field `field` has the keyboard, for keys sent before typing (End):
// what it holds then; none, with a test failure naming the field and what has the
// keyboard, when it did not take it within `bound`.
[[nodiscard]] std::optional<std::string> wait_for_field(WindowSession& w, const std::string& field,
                                                        std::chrono::milliseconds bound = std::chrono::seconds(20));

// What a hidden field (a key's, a token's) holds as the trace shows it once `text` is
// typed into it empty: "*" for each character.
std::string hidden(const std::string& text);

// Types `text` into the open terminal as type_into_field types into a field: once the
// terminal has the keyboard ("terminal-view"), and then waits until the screen the trace
// shows of terminal `id` ends with `text`, as a shell echoes what is typed at its prompt.
[[nodiscard]] bool type_into_terminal(WindowSession& w, const std::string& id, const std::string& text,
                                      std::chrono::milliseconds bound = std::chrono::seconds(20));

}  // namespace kestrane::testing
