/*
 * Reaches the X server in two ways: screen size, window capture and close requests use Xlib on a
 * connection opened and closed within the call, while pointer and keyboard input runs xdotool and
 * then pauses. Keys go to whichever window has the focus, so the functions that type into a field
 * or terminal first wait for the trace to say that it has the keyboard. After typing they wait
 * again, until the trace shows the expected text. When a wait runs out they record a test failure
 * that quotes what the trace last said.
 */
#include "gui/x_input.h"

// GoogleTest before Xlib, whose macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "gui/gui_harness.h"
#include "gui/trace.h"
#include "gui/window_session.h"

namespace kestrane::testing {

using namespace std::chrono_literals;

std::optional<std::pair<int, int>> screen_size() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  const int screen = DefaultScreen(display);
  // These macros read the Display structure, so the size must be copied before the connection is
  // closed.
  const std::pair<int, int> size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
  XCloseDisplay(display);
  return size;
}

bool capture_window(const std::string& window_id, const std::filesystem::path& file) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  // Base 0 takes the id in decimal or in hex with its 0x prefix: `31` and `0x1f` name the same
  // window.
  const Window window = static_cast<Window>(std::strtoul(window_id.c_str(), nullptr, 0));
  XWindowAttributes attributes;
  bool ok = XGetWindowAttributes(display, window, &attributes) != 0;
  XImage* image = ok ? XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)
                     : nullptr;
  if (image) {
    const int w = attributes.width, h = attributes.height;
    // Three bytes a pixel with no padding between rows, which is why the PNG writer gets a stride
    // of w * 3. The widening to size_t comes before the multiplications, so the size is not
    // computed in int.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        // Rows follow one another: in an image 100 wide, the pixel at x 2, y 1 starts at byte (100
        // + 2) * 3 = 306.
        unsigned char* out = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        // Takes the pixel as 8 bits each of red, green and blue from the top down, without asking
        // the image for its colour masks: 0x336699 gives 51, 102, 153.
        out[0] = (p >> 16) & 255;
        out[1] = (p >> 8) & 255;
        out[2] = p & 255;
      }
    XDestroyImage(image);
    ok = stbi_write_png(file.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
  } else {
    // Needed where the attributes were read but XGetImage gave no image, as `ok` is still true
    // then.
    ok = false;
  }
  XCloseDisplay(display);
  return ok;
}

// Sends the message a window manager would send. True means that the event was sent, not that the
// program closed its window: it may ask first or stay open, so the caller has to wait for the
// exit.
bool request_window_close(const std::string& window_id) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window window = static_cast<Window>(std::strtoul(window_id.c_str(), nullptr, 0));
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 makes the data five longs; the protocol's atom goes first and the time second.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XSync(display, False);
  XCloseDisplay(display);
  return sent;
}

// Coordinates count from the window's top left corner. The press and the release are separate
// commands with a pause between them, so the program has time to see the button held down.
void Input::click(int x, int y) {
  run({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
  std::this_thread::sleep_for(300ms);
  run({"xdotool", "mousedown", "1"});
  std::this_thread::sleep_for(200ms);
  run({"xdotool", "mouseup", "1"});
  std::this_thread::sleep_for(400ms);
}

void Input::raise() {
  run({"xdotool", "windowraise", window_});
  // With no window manager the keyboard stays with the window that took it last (SDL takes
  // it when a window opens); one would give it to the window brought to the front.
  run({"xdotool", "windowfocus", window_});
  std::this_thread::sleep_for(300ms);
}

void Input::move(int x, int y) {
  run({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
  std::this_thread::sleep_for(500ms);
}

// The pointer is moved first because the wheel acts on what lies under it. Three clicks pause for
// 500 + 3 * 80 + 400 = 1140 ms in all; none just moves the pointer.
void Input::wheel(int x, int y, int button, int clicks) {
  move(x, y);
  for (int i = 0; i < clicks; ++i) {
    run({"xdotool", "click", std::to_string(button)});
    std::this_thread::sleep_for(80ms);
  }
  std::this_thread::sleep_for(400ms);
}

// X buttons 4 and 5 turn the wheel up and down, 6 and 7 to the left and the right.
void Input::scroll_down(int x, int y, int clicks) { wheel(x, y, 5, clicks); }
void Input::scroll_up(int x, int y, int clicks) { wheel(x, y, 4, clicks); }
void Input::scroll_left(int x, int y, int clicks) { wheel(x, y, 6, clicks); }
void Input::scroll_right(int x, int y, int clicks) { wheel(x, y, 7, clicks); }

void Input::type(const std::string& text) {
  run({"xdotool", "type", "--delay", "60", text});
  std::this_thread::sleep_for(300ms);
}

void Input::clear_field(std::size_t chars) {
  // As a person would: to the end, then one Backspace for each character. Each press is
  // its own frame, so no more are sent than the field can hold.
  run({"xdotool", "key", "End"});
  // Too small a count leaves the start of the old text: with `abcde` and 3, `ab` stays.
  run({"xdotool", "key", "--delay", "15", "--repeat", std::to_string(chars), "BackSpace"});
  std::this_thread::sleep_for(300ms);
}

void Input::key(const std::string& name) {
  run({"xdotool", "key", name});
  std::this_thread::sleep_for(400ms);
}

// The key stays down for all input that follows, such as a click with a modifier, until key_up is
// called with the same name.
void Input::key_down(const std::string& name) {
  run({"xdotool", "keydown", name});
  std::this_thread::sleep_for(200ms);
}

void Input::key_up(const std::string& name) {
  run({"xdotool", "keyup", name});
  std::this_thread::sleep_for(200ms);
}

void Input::right_click(int x, int y) {
  run({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
  std::this_thread::sleep_for(300ms);
  run({"xdotool", "mousedown", "3"});
  std::this_thread::sleep_for(200ms);
  run({"xdotool", "mouseup", "3"});
  std::this_thread::sleep_for(400ms);
}

// Leaves the button down, so that press, move and release together make a drag.
void Input::press(int x, int y) {
  run({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
  std::this_thread::sleep_for(300ms);
  run({"xdotool", "mousedown", "1"});
  std::this_thread::sleep_for(200ms);
}

void Input::release() {
  run({"xdotool", "mouseup", "1"});
  std::this_thread::sleep_for(400ms);
}

// ASSERT_TRUE needs a function returning void and leaves only this one: after a failed command the
// caller still goes on with its next step. `argv` needs at least two entries, as the failure names
// the xdotool command in the second.
void Input::run(const std::vector<std::string>& argv) { ASSERT_TRUE(capture(argv)) << argv[1]; }

namespace {

// What the trace last said has the keyboard: the rest of its newest "field" line.
std::string keyboard_holder(const RunningProgram& program) {
  // This text stands in failure messages when the trace has no `field` line at all.
  std::string newest = "(no field line yet)";
  for (const auto& line : trace_lines(program))
    if (line.starts_with("field ")) newest = line.substr(6);
  return newest;
}

// The text a "field" line's rest says `field` holds; none when the line names another.
std::optional<std::string> held_by(const std::string& holder, const std::string& field) {
  // The added space keeps `name` from matching `name-2`. For `name "Ann"` the part after it is
  // parsed and Ann returned.
  if (!holder.starts_with(field + " ")) return std::nullopt;
  // With exceptions off, text that is not JSON gives a discarded value, which fails the string
  // test below instead of throwing.
  const auto text = nlohmann::json::parse(holder.substr(field.size() + 1), nullptr, false);
  if (!text.is_string()) return std::nullopt;
  return text.get<std::string>();
}

// Waits (at most `bound`, looking at least once) until the trace says `holder` has the keyboard.
bool has_keyboard(const RunningProgram& program, const std::string& holder, std::chrono::milliseconds bound) {
  // The holder may stand alone or be followed by more, so both forms count, but a longer name that
  // merely begins with it does not.
  return wait_for_newest_line(
             program, "field ", [&](const std::string& rest) { return rest == holder || rest.starts_with(holder + " "); },
             bound)
      .has_value();
}

std::string as_json(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace

// An empty field gives an optional that holds an empty string, which still counts as success;
// callers must test the optional, not its text.
std::optional<std::string> wait_for_field(WindowSession& w, const std::string& field,
                                          std::chrono::milliseconds bound) {
  if (!w.input) {
    ADD_FAILURE() << "no window whose field " << field << " could take the keyboard";
    return std::nullopt;
  }
  if (const auto holder = wait_for_newest_line(
          w.program, "field ", [&](const std::string& rest) { return held_by(rest, field).has_value(); }, bound))
    return held_by(*holder, field);
  ADD_FAILURE() << "field " << field << " did not take the keyboard within " << bound.count()
                << " ms, so nothing was typed into it; the keyboard is with: " << keyboard_holder(w.program);
  return std::nullopt;
}

namespace {

// Types `text` into `field`, which has the keyboard, and waits until it holds `want`.
bool typed_into(WindowSession& w, const std::string& field, const std::string& text, const std::string& want,
                std::chrono::milliseconds bound) {
  w.input->type(text);
  // A line that names another field yields nullopt, which equals no string, so losing the keyboard
  // midway cannot pass as success.
  if (wait_for_newest_line(
          w.program, "field ", [&](const std::string& rest) { return held_by(rest, field) == want; }, bound))
    return true;
  const std::string now = keyboard_holder(w.program);
  const std::optional<std::string> held = held_by(now, field);
  ADD_FAILURE() << "field " << field << " holds "
                << (held ? as_json(*held) : "nothing it says (the keyboard is with: " + now + ")") << " where "
                << as_json(want) << " was to be, " << bound.count() << " ms after " << as_json(text) << " was typed";
  return false;
}

}  // namespace

// `holds` is the whole text expected afterwards, for a field that was not empty: with `ab` in it,
// typing `cd` at the end needs `abcd`. The wait for the keyboard and the wait for the text each
// get the full `bound`.
bool type_into_field(WindowSession& w, const std::string& field, const std::string& text,
                     const std::optional<std::string>& holds, std::chrono::milliseconds bound) {
  return wait_for_field(w, field, bound) && typed_into(w, field, text, holds.value_or(text), bound);
}

bool replace_field_text(WindowSession& w, const std::string& field, const std::string& text, std::size_t chars,
                        std::chrono::milliseconds bound) {
  if (!wait_for_field(w, field, bound)) return false;
  w.input->clear_field(chars);
  // The clearing is not checked by itself: characters left over make the field differ from `text`,
  // and this wait then fails.
  return typed_into(w, field, text, text, bound);
}

bool click_and_type(WindowSession& w, const std::string& field, const std::string& text,
                    const std::optional<std::string>& holds) {
  // One name serves as both the control to click and the field to wait for. If the click fails,
  // nothing is typed.
  return w.click(field) && type_into_field(w, field, text, holds);
}

std::string hidden(const std::string& text) {
  std::size_t characters = 0;
  // Counts UTF-8 characters, not bytes, by skipping continuation bytes (binary 10xxxxxx): é is C3
  // A9, of which only C3 counts, so `né` gives two stars.
  for (const unsigned char c : text) characters += (c & 0xC0) != 0x80;
  return std::string(characters, '*');
}

bool type_into_terminal(WindowSession& w, const std::string& id, const std::string& text,
                        std::chrono::milliseconds bound) {
  if (!w.input) {
    ADD_FAILURE() << "no window to type " << as_json(text) << " into terminal " << id;
    return false;
  }
  // The holder's name carries no terminal id, so this shows only that a terminal view has the
  // keyboard. The caller must have brought up terminal `id` before; the id is used below to pick
  // the screen to read.
  if (!has_keyboard(w.program, "terminal-view", bound)) {
    ADD_FAILURE() << "terminal " << id << " did not take the keyboard within " << bound.count() << " ms, so "
                  << as_json(text) << " was not typed; the keyboard is with: " << keyboard_holder(w.program);
    return false;
  }
  // No Enter is sent, so the text stays at the prompt, where the wait below looks for it.
  w.input->type(text);
  // The screen's rows joined, so that a command longer than a row still reads whole.
  const auto shown = [](const std::string& screen_json) {
    const auto screen = nlohmann::json::parse(screen_json, nullptr, false);
    std::string rows = screen.is_string() ? screen.get<std::string>() : std::string();
    // Rows `$ make te` and `st  ` become `$ make test`. `text` must therefore have no line break
    // and no blank at its end, as neither survives here.
    std::erase(rows, '\n');
    while (!rows.empty() && rows.back() == ' ') rows.pop_back();
    return rows;
  };
  const std::string prefix = "terminal " + id + " screen ";
  if (wait_for_newest_line(
          w.program, prefix, [&](const std::string& screen) { return shown(screen).ends_with(text); }, bound))
    return true;
  std::string screen;
  for (const auto& line : trace_lines(w.program))
    if (line.starts_with(prefix)) screen = line.substr(prefix.size());
  ADD_FAILURE() << "terminal " << id << " does not show " << as_json(text) << " at its prompt " << bound.count()
                << " ms after it was typed; its screen: " << (screen.empty() ? "(none traced)" : screen);
  return false;
}

}  // namespace kestrane::testing
