// The window host: the one place that talks to SDL2 and OpenGL. It opens the window,
// turns SDL events into a per-frame input list, hands each frame to the application's
// frame function, renders what Dear ImGui drew and sleeps until the next repaint the
// frame asked for. Everything above it (the application, its views, its tests) sees only
// `FrameInput` and `FrameOutput`, so frames can run headless with a real ImGui context.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

union SDL_Event;

namespace kestrane::ui {

// One input event of a frame, in the order it arrived. Views may consume events (a
// terminal takes keys before widgets see them); what is left is fed to Dear ImGui.
struct KeyEvent {
  int scancode = 0;  // SDL scancode, which the 1.86 key map indexes
  int keycode = 0;   // SDL keycode
  bool down = false;
  bool repeat = false;
  bool ctrl = false, shift = false, alt = false, super = false;
};
struct TextEvent {
  std::string utf8;
};
// IME composition in progress; an empty text ends the composition.
struct CompositionEvent {
  std::string utf8;
  int cursor = 0;
};
struct MouseMoveEvent {
  float x = 0, y = 0;
};
struct MouseButtonEvent {
  int button = 0;  // 0 left, 1 right, 2 middle
  bool down = false;
  float x = 0, y = 0;
};
struct WheelEvent {
  float dx = 0, dy = 0;
};
struct TouchEvent {
  float x = 0, y = 0;  // normalised 0..1 window coordinates
  bool down = false;   // the finger is on the surface after this event
  std::int64_t finger = 0;
  std::int64_t device = 0;
  bool moved = false;  // a movement of a finger that is down
};
struct DropEvent {
  std::string path;
};
struct FocusEvent {
  bool gained = false;
};
// The window's close button (or the window system's close of the last window).
struct CloseRequestEvent {};
// A stop asked of the whole program from outside the window (request_window_stop): no
// person is there to answer a question about running work.
struct StopRequestEvent {};

using InputEvent = std::variant<KeyEvent, TextEvent, CompositionEvent, MouseMoveEvent,
                                MouseButtonEvent, WheelEvent, TouchEvent, DropEvent, FocusEvent,
                                CloseRequestEvent, StopRequestEvent>;

struct FrameInput {
  std::chrono::steady_clock::time_point now;
  float delta_seconds = 1.0f / 60.0f;
  int width = 0, height = 0;                  // window size in points
  int framebuffer_width = 0, framebuffer_height = 0;
  bool maximized = false;                     // the window is maximised right now
  std::vector<InputEvent> events;
};

// Edges a window drag moves: none for a move of the whole window, otherwise the edges a
// resize follows the pointer with.
struct WindowDrag {
  bool left = false, right = false, top = false, bottom = false;
  bool is_move() const { return !left && !right && !top && !bottom; }
};

// What a frame asks of the window after it has drawn.
struct FrameOutput {
  // Repaint after this long even without input; nullopt waits for input alone.
  std::optional<std::chrono::milliseconds> repaint_after;
  bool close = false;
  std::optional<std::string> title;
  // Write the rendered frame to this PNG file once it is drawn.
  std::optional<std::string> screenshot_path;
  bool minimize = false;
  bool toggle_maximize = false;
  // Set the maximised state explicitly (wins over toggle_maximize).
  std::optional<bool> maximize;
  // Start moving or resizing the window with the pointer; the host follows the pointer
  // until the primary button is released (a borderless window has no frame to do it).
  std::optional<WindowDrag> begin_drag;
};

struct WindowOptions {
  std::string title;
  int width = 1380;
  int height = 850;
  int min_width = 960;
  int min_height = 600;
  bool borderless = false;  // no system frame: the application draws its own title bar
  bool fullscreen = false;  // borderless full screen on the current display
  // After this long unseen the toolkit frees a window's buffers (its ID stack and draw
  // list, until its next Begin); the toolkit's own default. The window tests shorten it,
  // so that their closes and reopens cross it.
  float memory_compact_seconds = 60.0f;
};

// Called once per frame before Dear ImGui sees the input: it may remove the events its
// views consume (a focused terminal takes its keys). Whatever is left is fed to ImGui.
using ConsumeFunction = std::function<void(FrameInput&)>;
// Called once per frame between ImGui::NewFrame and ImGui::Render: the frame function
// builds the UI with ImGui calls. It must not block.
using FrameFunction = std::function<FrameOutput(FrameInput&)>;
// Called once after the ImGui context exists and before the first frame (fonts, style).
using SetupFunction = std::function<void()>;
// Called after a requested screenshot was written, with its path or an error.
using ScreenshotDone = std::function<void(const std::string& path, const std::string& error)>;
// Called outside a frame when only wake_window_to_serve woke the window: it serves what
// waited without drawing, and returns true when the window must draw a frame after all.
using ServeFunction = std::function<bool()>;
// Called after every frame the window ran, with whether it was drawn and shown: a frame
// that would draw what the screen already shows, or one that input waits behind, is not.
using FrameDoneFunction = std::function<void(bool drawn)>;

struct WindowCallbacks {
  SetupFunction setup;
  ConsumeFunction consume;
  FrameFunction frame;
  ScreenshotDone screenshot_done;
  ServeFunction serve;
  FrameDoneFunction frame_done;
};

// A rectangle of the screen in screen coordinates.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// Where a window asked for at width × height opens so that it lies wholly within `area` (a
// screen's usable area): no larger than the area, centred in it. An empty area (none is
// known) gives the size asked for at the area's corner.
ScreenRect fit_within(int width, int height, const ScreenRect& area);

// Where the window first opens and the least size it may be given.
struct WindowPlacement {
  ScreenRect place;
  int min_width = 0, min_height = 0;
  bool operator==(const WindowPlacement&) const = default;
};
// The window of `options` on a display whose usable area is `usable`: at its size, or as
// much of it as the area holds, centred there (fit_within), so that its title bar is in
// reach where no window manager moves it. Its minimum stays the options' where the area
// holds it and comes down to the area where it does not: on a screen smaller than the
// minimum the window fills the usable area rather than open partly off it. An empty area
// (none is known) gives the size and the minimum asked for, at the area's corner.
WindowPlacement first_window_placement(const WindowOptions& options, const ScreenRect& usable);

// Why the window cannot open on the video driver SDL chose (`driver`): without a display
// SDL falls back to its offscreen or dummy driver, where the window would run unseen for
// ever. Only a driver asked for by name (SDL_VIDEODRIVER, `asked`) is taken as it is;
// `x11` and `wayland` are DISPLAY and WAYLAND_DISPLAY. A null `driver` asks before SDL
// has chosen: refused only when no display is named. None when the window can open.
std::optional<std::string> display_refusal(const char* driver, const char* asked, const char* x11,
                                           const char* wayland);

// Runs the window until a frame asks to close, refusing one no display would show.
// Errors are one-line texts. SDL's own SIGINT and SIGTERM handlers are not installed (they
// would turn a stop signal into a close of the window): the program handles those itself
// (platform/stop_signals.h) and hands them on with request_window_stop.
std::expected<void, std::string> run_window(const WindowOptions& options,
                                            const WindowCallbacks& callbacks);

// Wakes the window loop from any thread, so that it runs a frame now (a worker has news
// the window shows, such as a terminal's output). Does nothing without a window.
void wake_window();
// Asks, from any thread, for a StopRequestEvent in the window's next frame. A request made
// before the window runs comes with its first frame.
void request_window_stop();
// Wakes the window loop for work that changes nothing it draws by itself (a peer's read
// of the window's state): the loop calls WindowCallbacks::serve and draws a frame only
// when that asks for one. Without a serve callback it wakes as wake_window does.
void wake_window_to_serve();

// Waits for the next SDL event, for ever or at most `timeout`; false when none came. SDL
// counts a timeout on its own millisecond clock and may end it up to a millisecond early,
// so a repaint asked for at a deadline (the next fill of the account checks) would run a
// frame just before it, which finds nothing due and asks for another at once: this never
// gives up before the whole timeout has passed.
bool wait_for_event(SDL_Event& event, std::optional<std::chrono::milliseconds> timeout);

// How many of the waiting input events, from the oldest, make up the next frame's input.
// Dear ImGui 1.86 reads the state of each key once a frame, not its presses, and a text
// field ignores keys in the frame a click activates it; so a key pressed and released
// within one frame, or typed right after a click, would be lost on a busy machine. A
// frame ends before a key's second change, at text after a key change or a key change
// after text, at keyboard input after a pointer button and a button after keyboard input,
// and before a button's second press. Modifier keys go with the keys and text they change,
// and a modifier's change after a key changed waits (the frame has one state for each
// modifier); a printable key typed without Ctrl, Alt or Super counts as its text. The first event
// always fits, so every frame takes at least one.
std::size_t frame_input_length(const std::vector<InputEvent>& waiting);

// Feeds the frame's size, time step and the events that no view consumed into Dear
// ImGui's io (1.86 has no input queue); call it before ImGui::NewFrame. Needs a current
// ImGui context; used by the host and by headless tests alike.
void feed_imgui(const std::vector<InputEvent>& events, const FrameInput& frame);

// Sets the 1.86 key map (ImGuiKey_* → SDL scancode) on the current context.
void install_key_map();

// Writes RGBA pixels (top row first) as a PNG file.
std::expected<void, std::string> write_png(const std::string& path, int width, int height,
                                           const std::vector<std::uint8_t>& rgba);

}  // namespace kestrane::ui
