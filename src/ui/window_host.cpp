#include "ui/window_host.h"
#include "ui/x11_window.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <stb_image_write.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "ui/fonts.h"
#include "ui/picture.h"
#include "ui/touch.h"

namespace kestrane::ui {
namespace {

// Mouse state that must outlive a frame: a press and release that arrive within one
// frame still show the button held for that frame and released on the next, so short
// clicks are never lost.
struct MouseLatch {
  bool release_next[3] = {false, false, false};
};

std::unordered_map<ImGuiContext*, MouseLatch>& latches() {
  static std::unordered_map<ImGuiContext*, MouseLatch> map;
  return map;
}

// Whether wake_window may push events: only while SDL runs the window's event queue.
// Never destroyed: workers (a sign-in's, a terminal's reader) wake the window from any
// thread, also while the program exits.
std::mutex& wake_mutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
bool& wake_enabled() {
  static bool enabled = false;
  return enabled;
}

KeyEvent key_event(const SDL_KeyboardEvent& key) {
  KeyEvent event;
  event.scancode = key.keysym.scancode;
  event.keycode = key.keysym.sym;
  event.down = key.type == SDL_KEYDOWN;
  event.repeat = key.repeat != 0;
  const auto mods = key.keysym.mod;
  event.ctrl = (mods & KMOD_CTRL) != 0;
  event.shift = (mods & KMOD_SHIFT) != 0;
  event.alt = (mods & KMOD_ALT) != 0;
  event.super = (mods & KMOD_GUI) != 0;
  return event;
}

int mouse_button_index(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
  }
}

// Translates one SDL event; events the application does not use are dropped.
std::optional<InputEvent> translate(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT: return CloseRequestEvent{};
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) return CloseRequestEvent{};
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) return FocusEvent{true};
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) return FocusEvent{false};
      if (e.window.event == SDL_WINDOWEVENT_LEAVE) return MouseMoveEvent{-FLT_MAX, -FLT_MAX};
      return std::nullopt;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return key_event(e.key);
    case SDL_TEXTINPUT: return TextEvent{e.text.text};
    case SDL_TEXTEDITING: return CompositionEvent{e.edit.text, e.edit.start};
    case SDL_MOUSEMOTION:
      return MouseMoveEvent{static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)};
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int index = mouse_button_index(e.button.button);
      if (index < 0) return std::nullopt;
      return MouseButtonEvent{index, e.type == SDL_MOUSEBUTTONDOWN,
                              static_cast<float>(e.button.x), static_cast<float>(e.button.y)};
    }
    case SDL_MOUSEWHEEL: {
      float dx = static_cast<float>(e.wheel.x);
      float dy = static_cast<float>(e.wheel.y);
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
        dx = -dx;
        dy = -dy;
      }
      return WheelEvent{dx, dy};
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
      return TouchEvent{e.tfinger.x, e.tfinger.y, e.type != SDL_FINGERUP,
                        static_cast<std::int64_t>(e.tfinger.fingerId),
                        static_cast<std::int64_t>(e.tfinger.touchId), e.type == SDL_FINGERMOTION};
    case SDL_DROPFILE: {
      std::string path = e.drop.file ? e.drop.file : "";
      SDL_free(e.drop.file);
      return DropEvent{std::move(path)};
    }
    default: return std::nullopt;
  }
}

const char* get_clipboard(void*) {
  static std::string held;
  char* text = SDL_GetClipboardText();
  held = text ? text : "";
  SDL_free(text);
  return held.c_str();
}

void set_clipboard(void*, const char* text) { SDL_SetClipboardText(text); }

void update_cursor() {
  static SDL_Cursor* cursors[ImGuiMouseCursor_COUNT] = {};
  if (!cursors[0]) {
    cursors[ImGuiMouseCursor_Arrow] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    cursors[ImGuiMouseCursor_TextInput] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
    cursors[ImGuiMouseCursor_ResizeAll] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL);
    cursors[ImGuiMouseCursor_ResizeNS] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENS);
    cursors[ImGuiMouseCursor_ResizeEW] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEWE);
    cursors[ImGuiMouseCursor_ResizeNESW] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENESW);
    cursors[ImGuiMouseCursor_ResizeNWSE] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE);
    cursors[ImGuiMouseCursor_Hand] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
    cursors[ImGuiMouseCursor_NotAllowed] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO);
  }
  const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
  if (cursor == ImGuiMouseCursor_None || ImGui::GetIO().MouseDrawCursor) {
    SDL_ShowCursor(SDL_FALSE);
    return;
  }
  SDL_SetCursor(cursors[cursor] ? cursors[cursor] : cursors[ImGuiMouseCursor_Arrow]);
  SDL_ShowCursor(SDL_TRUE);
}

GLuint upload_font_texture();

// The font atlas as a one-channel texture (a quarter of the RGBA copy the renderer would
// make), sampled as white with the glyph coverage as alpha, exactly what the RGBA texture
// held. The renderer makes its device objects first, with a one-pixel placeholder in
// place of the atlas so that it neither converts nor uploads the real one; then the atlas
// pixels are uploaded here and freed, as nothing reads them again. Returns the texture
// (0 when the atlas has no pixels).
GLuint make_font_texture() {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  unsigned char* alpha = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&alpha, &width, &height);
  static unsigned int placeholder = 0xFFFFFFFFu;
  unsigned int* const rgba = atlas.TexPixelsRGBA32;
  atlas.TexPixelsRGBA32 = &placeholder;
  atlas.TexWidth = atlas.TexHeight = 1;
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  atlas.TexPixelsRGBA32 = rgba;
  atlas.TexWidth = width;
  atlas.TexHeight = height;
  const GLuint texture = upload_font_texture();
  atlas.ClearTexData();  // before the first frame
  return texture;
}

// The atlas's pixels as a one-channel texture, as above (0 when the atlas has no pixels).
// Also once the full atlas has replaced the start one; the caller lets the pixels go.
GLuint upload_font_texture() {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  unsigned char* alpha = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&alpha, &width, &height);
  if (alpha == nullptr || width <= 0 || height <= 0) return 0;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, alpha);
  glBindTexture(GL_TEXTURE_2D, GLuint(previous));
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)));
  return texture;
}

std::expected<void, std::string> screenshot(const std::string& path, int width, int height) {
  if (width <= 0 || height <= 0) return std::unexpected("the window has no visible area");
  std::vector<std::uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // OpenGL rows start at the bottom; PNG rows at the top.
  const size_t stride = static_cast<size_t>(width) * 4;
  std::vector<std::uint8_t> row(stride);
  for (int y = 0; y < height / 2; ++y) {
    auto* top = pixels.data() + y * stride;
    auto* bottom = pixels.data() + (height - 1 - y) * stride;
    std::memcpy(row.data(), top, stride);
    std::memcpy(top, bottom, stride);
    std::memcpy(bottom, row.data(), stride);
  }
  return write_png(path, width, height, pixels);
}

// A move or resize of the window that follows the pointer while the primary button is
// held, measured in screen coordinates from where it started.
struct PointerDrag {
  bool active = false;
  WindowDrag edges;
  int mouse_x = 0, mouse_y = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

PointerDrag start_pointer_drag(SDL_Window* window, WindowDrag edges) {
  PointerDrag drag;
  drag.active = true;
  drag.edges = edges;
  SDL_GetGlobalMouseState(&drag.mouse_x, &drag.mouse_y);
  SDL_GetWindowPosition(window, &drag.x, &drag.y);
  SDL_GetWindowSize(window, &drag.width, &drag.height);
  return drag;
}

// Moves or resizes the window to where the pointer is; false once the button is up.
bool follow_pointer(SDL_Window* window, const PointerDrag& drag, const WindowOptions& options) {
  int mx = 0, my = 0;
  const Uint32 buttons = SDL_GetGlobalMouseState(&mx, &my);
  if (!(buttons & SDL_BUTTON(SDL_BUTTON_LEFT))) return false;
  const int dx = mx - drag.mouse_x;
  const int dy = my - drag.mouse_y;
  if (drag.edges.is_move()) {
    SDL_SetWindowPosition(window, drag.x + dx, drag.y + dy);
    return true;
  }
  int x = drag.x, y = drag.y, w = drag.width, h = drag.height;
  if (drag.edges.right) w = std::max(options.min_width, drag.width + dx);
  if (drag.edges.bottom) h = std::max(options.min_height, drag.height + dy);
  if (drag.edges.left) {
    w = std::max(options.min_width, drag.width - dx);
    x = drag.x + drag.width - w;
  }
  if (drag.edges.top) {
    h = std::max(options.min_height, drag.height - dy);
    y = drag.y + drag.height - h;
  }
  SDL_SetWindowPosition(window, x, y);
  SDL_SetWindowSize(window, w, h);
  return true;
}

}  // namespace

void install_key_map() {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
  io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
  io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
  io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
  io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
  io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
  io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
  io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
  io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
  io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
  io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
  io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
  io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
  io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

namespace {

constexpr Sint32 kWakeToDraw = 0;
constexpr Sint32 kWakeToServe = 1;

void push_wake(Sint32 code) {
  // Held while pushing, so that the window cannot shut SDL down in between.
  std::lock_guard lock(wake_mutex());
  if (!wake_enabled()) return;
  // SDL_PushEvent is thread-safe; translate() drops the event, the loop only wakes.
  SDL_Event event{};
  event.type = SDL_USEREVENT;
  event.user.code = code;
  SDL_PushEvent(&event);
}

// Stop requests so far in this process; the loop compares it with what it has handed on.
std::atomic<unsigned> g_stop_requests{0};

}  // namespace

bool wait_for_event(SDL_Event& event, std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout) return SDL_WaitEvent(&event) != 0;
  const auto until = std::chrono::steady_clock::now() + *timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return SDL_PollEvent(&event) != 0;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(left.count())) != 0) return true;
  }
}

void wake_window() { push_wake(kWakeToDraw); }
void wake_window_to_serve() { push_wake(kWakeToServe); }
void request_window_stop() {
  g_stop_requests.fetch_add(1);
  push_wake(kWakeToDraw);
}

namespace {

// A printable key pressed without Ctrl, Alt or Super only types: the text event it brings
// carries what it does, so its own changes need no frame of their own.
bool only_types(const KeyEvent& key) {
  return key.keycode > ' ' && key.keycode < 127 && !key.ctrl && !key.alt && !key.super;
}

}  // namespace

std::size_t frame_input_length(const std::vector<InputEvent>& waiting) {
  std::bitset<SDL_NUM_SCANCODES> changed;
  std::bitset<3> pressed;
  bool key_changed = false;  // a key other than a modifier
  bool text = false;
  bool keyboard = false;     // any key change or text
  bool button = false;       // a pointer button changed
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (const auto* key = std::get_if<KeyEvent>(&waiting[i])) {
      if ((key->down && key->repeat) || only_types(*key)) continue;  // held, or typing
      const bool known = key->scancode >= 0 && key->scancode < SDL_NUM_SCANCODES;
      const bool modifier = key->scancode >= SDL_SCANCODE_LCTRL && key->scancode <= SDL_SCANCODE_RGUI;
      if (button) return i;
      if (known && changed.test(static_cast<std::size_t>(key->scancode))) return i;
      if (text && !modifier) return i;
      // The frame has one state for each modifier: one let go (or pressed) after a key
      // changed would change what that key was pressed with.
      if (modifier && key_changed) return i;
      if (known) changed.set(static_cast<std::size_t>(key->scancode));
      if (!modifier) key_changed = true;
      keyboard = true;
    } else if (std::holds_alternative<TextEvent>(waiting[i])) {
      if (key_changed || button) return i;
      text = keyboard = true;
    } else if (const auto* click = std::get_if<MouseButtonEvent>(&waiting[i])) {
      // A press and its release make one click of one frame (see feed_imgui); a second
      // press waits for the next.
      if (keyboard) return i;
      if (click->down && click->button >= 0 && click->button < 3) {
        if (pressed.test(static_cast<std::size_t>(click->button))) return i;
        pressed.set(static_cast<std::size_t>(click->button));
      }
      button = true;
    }
  }
  return waiting.size();
}

void feed_imgui(const std::vector<InputEvent>& events, const FrameInput& frame) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(frame.width), static_cast<float>(frame.height));
  if (frame.width > 0 && frame.height > 0) {
    io.DisplayFramebufferScale =
        ImVec2(static_cast<float>(frame.framebuffer_width) / static_cast<float>(frame.width),
               static_cast<float>(frame.framebuffer_height) / static_cast<float>(frame.height));
  }
  io.DeltaTime = frame.delta_seconds > 0 ? frame.delta_seconds : 1.0f / 60.0f;

  MouseLatch& latch = latches()[ImGui::GetCurrentContext()];
  for (int b = 0; b < 3; ++b) {
    if (latch.release_next[b]) {
      io.MouseDown[b] = false;
      latch.release_next[b] = false;
    }
  }
  bool pressed_this_frame[3] = {false, false, false};
  std::vector<TouchInput> touches;
  for (const InputEvent& event : events) {
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
      if (key->scancode >= 0 && key->scancode < IM_ARRAYSIZE(io.KeysDown))
        io.KeysDown[key->scancode] = key->down;
      io.KeyCtrl = key->ctrl;
      io.KeyShift = key->shift;
      io.KeyAlt = key->alt;
      io.KeySuper = key->super;
    } else if (const auto* text = std::get_if<TextEvent>(&event)) {
      io.AddInputCharactersUTF8(text->utf8.c_str());
    } else if (const auto* move = std::get_if<MouseMoveEvent>(&event)) {
      io.MousePos = ImVec2(move->x, move->y);
    } else if (const auto* button = std::get_if<MouseButtonEvent>(&event)) {
      io.MousePos = ImVec2(button->x, button->y);
      if (button->down) {
        io.MouseDown[button->button] = true;
        pressed_this_frame[button->button] = true;
      } else if (pressed_this_frame[button->button]) {
        latch.release_next[button->button] = true;
      } else {
        io.MouseDown[button->button] = false;
      }
    } else if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
      io.MouseWheel += wheel->dy;
      io.MouseWheelH += wheel->dx;
    } else if (const auto* focus = std::get_if<FocusEvent>(&event)) {
      io.AddFocusEvent(focus->gained);
    } else if (const auto* touch = std::get_if<TouchEvent>(&event)) {
      const TouchPhase phase = !touch->down  ? TouchPhase::End
                               : touch->moved ? TouchPhase::Move
                                              : TouchPhase::Start;
      touches.push_back({static_cast<std::uint64_t>(touch->device),
                         static_cast<std::uint64_t>(touch->finger), phase,
                         ImVec2(touch->x * static_cast<float>(frame.width),
                                touch->y * static_cast<float>(frame.height))});
    }
  }
  record_frame_touches(std::move(touches));
}

std::expected<void, std::string> write_png(const std::string& path, int width, int height,
                                           const std::vector<std::uint8_t>& rgba) {
  if (rgba.size() != static_cast<size_t>(width) * height * 4)
    return std::unexpected("pixel buffer does not match the image size");
  if (!stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4))
    return std::unexpected("could not write " + path);
  return {};
}

ScreenRect fit_within(int width, int height, const ScreenRect& area) {
  if (area.width <= 0 || area.height <= 0) return {area.x, area.y, width, height};
  ScreenRect fitted;
  fitted.width = std::clamp(width, 1, area.width);
  fitted.height = std::clamp(height, 1, area.height);
  fitted.x = area.x + (area.width - fitted.width) / 2;
  fitted.y = area.y + (area.height - fitted.height) / 2;
  return fitted;
}

WindowPlacement first_window_placement(const WindowOptions& options, const ScreenRect& usable) {
  WindowPlacement placement;
  placement.place = fit_within(options.width, options.height, usable);
  // A minimum above the fitted size would make the window larger again.
  placement.min_width = std::min(options.min_width, placement.place.width);
  placement.min_height = std::min(options.min_height, placement.place.height);
  return placement;
}

std::optional<std::string> display_refusal(const char* driver, const char* asked, const char* x11,
                                           const char* wayland) {
  if (asked && *asked) return std::nullopt;
  const bool named = (x11 && *x11) || (wayland && *wayland);
  if (!named) return std::string("No display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)");
  const std::string_view chosen = driver ? driver : "";
  if (chosen != "offscreen" && chosen != "dummy") return std::nullopt;
  return std::string(
      "No display to open the window on (the display DISPLAY or WAYLAND_DISPLAY names could not be opened)");
}

std::expected<void, std::string> run_window(const WindowOptions& options,
                                            const WindowCallbacks& callbacks) {
  // Refused before SDL starts when no display is named (its display libraries would
  // only add their own complaints), and again if SDL found none where one was named.
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  const char* x11 = SDL_getenv("DISPLAY");
  const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
  if (auto refused = display_refusal(nullptr, asked, x11, wayland)) return std::unexpected(std::move(*refused));
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
    return std::unexpected(std::string("could not start the video system: ") + SDL_GetError());
  struct SdlQuit {
    SdlQuit() {
      std::lock_guard lock(wake_mutex());
      wake_enabled() = true;
    }
    ~SdlQuit() {
      {
        std::lock_guard lock(wake_mutex());
        wake_enabled() = false;
      }
      SDL_Quit();
    }
  } sdl_quit;
  if (auto refused = display_refusal(SDL_GetCurrentVideoDriver(), asked, x11, wayland))
    return std::unexpected(std::move(*refused));
  // From here on the window's thread and any worker waking it may find the X server gone.
  if (const char* driver = SDL_GetCurrentVideoDriver(); driver && std::string_view(driver) == "x11")
    end_program_on_display_loss();

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");

  Uint32 window_flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.borderless) window_flags |= SDL_WINDOW_BORDERLESS;
  if (options.fullscreen) window_flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  // The window opens within the usable area of the display SDL centres it on (the first):
  // centred at 1380 × 850 on a smaller screen it would start above and left of it, its
  // title bar out of reach where no window manager moves it (nor carries out a full-screen
  // request). Where no area is known, SDL centres it at the size asked for.
  ScreenRect usable_area;
  if (SDL_Rect usable; SDL_GetDisplayUsableBounds(0, &usable) == 0)
    usable_area = {usable.x, usable.y, usable.w, usable.h};
  WindowPlacement placement = first_window_placement(options, usable_area);
  if (usable_area.width <= 0 || usable_area.height <= 0)
    placement.place.x = placement.place.y = SDL_WINDOWPOS_CENTERED;
  const ScreenRect& place = placement.place;
  SDL_Window* window = SDL_CreateWindow(options.title.c_str(), place.x, place.y, place.width, place.height,
                                        window_flags);
  if (!window) return std::unexpected(std::string("could not open the window: ") + SDL_GetError());
  struct WindowClose {
    SDL_Window* w;
    ~WindowClose() { SDL_DestroyWindow(w); }
  } window_close{window};
  SDL_SetWindowMinimumSize(window, placement.min_width, placement.min_height);

  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) return std::unexpected(std::string("could not create an OpenGL 3.3 context: ") + SDL_GetError());
  struct GlDelete {
    SDL_GLContext c;
    ~GlDelete() { SDL_GL_DeleteContext(c); }
  } gl_delete{gl};
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGuiContext* context = ImGui::CreateContext();
  struct ImGuiDestroy {
    ImGuiContext* c;
    ~ImGuiDestroy() {
      latches().erase(c);
      // A worker still building the full atlas is not waited for: what it builds only
      // ever goes to the screen, and the window is closing.
      leave_full_atlas();
      ImGui::DestroyContext(c);
    }
  } imgui_destroy{context};
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // layout is the application's, not ImGui's
  io.ConfigMemoryCompactTimer = options.memory_compact_seconds;
  io.BackendPlatformName = "kestrane_sdl2";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  io.GetClipboardTextFn = get_clipboard;
  io.SetClipboardTextFn = set_clipboard;
  install_key_map();
  if (callbacks.setup) callbacks.setup();
  if (!ImGui_ImplOpenGL3_Init("#version 330 core"))
    return std::unexpected("could not set up the OpenGL renderer");
  struct RendererShutdown {
    ~RendererShutdown() { ImGui_ImplOpenGL3_Shutdown(); }
  } renderer_shutdown;
  struct FontTextureDelete {
    GLuint texture;
    ~FontTextureDelete() {
      if (texture != 0) glDeleteTextures(1, &texture);
    }
  } font_texture{make_font_texture()};
  SDL_StartTextInput();

  auto last = std::chrono::steady_clock::now();
  std::optional<std::chrono::milliseconds> wait_for = std::chrono::milliseconds(0);
  std::vector<InputEvent> waiting;  // arrived, for the frames to come (see frame_input_length)
  int settle_frames = 0;
  PointerDrag drag;
  bool hand_back_after_drawing = false;  // the full atlas is in and its texture uploaded
  unsigned stops_handed_on = 0;  // requests made before the window opened come first
  ScreenPicture picture;
  for (;;) {
    // While the window follows the pointer, wake often enough to track it smoothly.
    if (drag.active) wait_for = std::chrono::milliseconds(10);
    FrameInput input;
    SDL_Event event;
    // Sleep until input arrives or the frame's requested repaint is due; an idle window
    // with no repaint request waits for input alone.
    const auto slept = std::chrono::steady_clock::now();
    bool have = wait_for_event(event, wait_for ? std::optional(std::max(*wait_for, std::chrono::milliseconds(0)))
                                               : std::nullopt);
    // Only wakes to serve came (no input, no other wake, no window event): what they
    // brought is served without a frame unless it changed what the window shows.
    bool serve_only = have && waiting.empty() && callbacks.serve;
    while (have) {
      if (event.type != SDL_USEREVENT || event.user.code != kWakeToServe) serve_only = false;
      // Shown, exposed, resized, moved: the screen may no longer hold what was drawn.
      if (event.type == SDL_WINDOWEVENT || event.type == SDL_RENDER_TARGETS_RESET ||
          event.type == SDL_RENDER_DEVICE_RESET)
        picture.forget();
      if (auto translated = translate(event)) waiting.push_back(std::move(*translated));
      have = SDL_PollEvent(&event) != 0;
    }
    if (const unsigned stops = g_stop_requests.load(); stops != stops_handed_on) {
      stops_handed_on = stops;
      waiting.push_back(StopRequestEvent{});
      serve_only = false;
    }
    if (serve_only && !callbacks.serve()) {
      // Sleep on until the repaint the last frame asked for, if any.
      if (wait_for) {
        const auto left = *wait_for - std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - slept);
        wait_for = std::max(std::chrono::milliseconds(0), left);
      }
      continue;
    }
    const auto taken = static_cast<std::ptrdiff_t>(frame_input_length(waiting));
    input.events.assign(std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.begin() + taken));
    waiting.erase(waiting.begin(), waiting.begin() + taken);

    const auto now = std::chrono::steady_clock::now();
    input.now = now;
    input.delta_seconds = std::chrono::duration<float>(now - last).count();
    last = now;
    if (drag.active && !follow_pointer(window, drag, options)) drag.active = false;
    SDL_GetWindowSize(window, &input.width, &input.height);
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) input.width = input.height = 0;
    input.maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
    SDL_GL_GetDrawableSize(window, &input.framebuffer_width, &input.framebuffer_height);
    // A full-screen request that no window manager carried out leaves the window at its
    // own size while SDL reports the screen's: the picture is drawn for the real size.
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN)
      if (const auto real = x11_window_size(window);
          real && input.width > 0 && (real->first != input.width || real->second != input.height)) {
        input.framebuffer_width = real->first * input.framebuffer_width / input.width;
        input.framebuffer_height = real->second * input.framebuffer_height / input.height;
        input.width = real->first;
        input.height = real->second;
      }

    // The full atlas, once its worker has built it (its report wakes the window): its
    // glyphs join the fonts and its texture is uploaded before this frame draws. Nothing
    // is built here, and what the swap let go is freed by the worker.
    if (take_full_atlas(*ImGui::GetIO().Fonts)) {
      if (font_texture.texture != 0) glDeleteTextures(1, &font_texture.texture);
      font_texture.texture = upload_font_texture();
      hand_back_after_drawing = true;
      picture.forget();  // the texture's name may be the old one's, with other pixels
    }
    ImGui_ImplOpenGL3_NewFrame();
    if (callbacks.consume) callbacks.consume(input);
    feed_imgui(input.events, input);
    ImGui::NewFrame();
    FrameOutput output;
    if (callbacks.frame) output = callbacks.frame(input);
    ImGui::Render();
    update_cursor();

    // While input waits for the frames after this one, this frame is not drawn: nobody
    // would see it, and a burst of keys on a busy machine is taken in at the pace of the
    // frame logic rather than of drawing. Nor is a frame that would draw what the screen
    // already shows.
    const bool changes_picture = picture.changes(*ImGui::GetDrawData());
    const bool drawn = (waiting.empty() && changes_picture) || output.screenshot_path;
    if (drawn) {
      glViewport(0, 0, input.framebuffer_width, input.framebuffer_height);
      glClearColor(8 / 255.0f, 8 / 255.0f, 9 / 255.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      if (output.screenshot_path) {
        auto written = screenshot(*output.screenshot_path, input.framebuffer_width,
                                  input.framebuffer_height);
        if (callbacks.screenshot_done)
          callbacks.screenshot_done(*output.screenshot_path, written ? "" : written.error());
      }
      SDL_GL_SwapWindow(window);
      picture.drawn();
      // The renderer lets the start atlas's texture go once a frame has drawn without it;
      // the worker then gives that memory back to the system with what it frees.
      if (hand_back_after_drawing) {
        hand_back_start_atlas(*ImGui::GetIO().Fonts);
        hand_back_after_drawing = false;
      }
    }
    if (callbacks.frame_done) callbacks.frame_done(drawn);

    if (output.title) SDL_SetWindowTitle(window, output.title->c_str());
    if (output.minimize) SDL_MinimizeWindow(window);
    const bool maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
    const bool want_maximized =
        output.maximize ? *output.maximize : (output.toggle_maximize ? !maximized : maximized);
    if (want_maximized != maximized) {
      if (want_maximized)
        SDL_MaximizeWindow(window);
      else
        SDL_RestoreWindow(window);
    }
    if (output.begin_drag && !maximized) drag = start_pointer_drag(window, *output.begin_drag);
    if (output.close) break;
    wait_for = output.repaint_after;
    // Input gets a few more frames so the UI settles before the window sleeps: ImGui
    // animates a held button or typed text, and an action taken on a click is often
    // applied in the next frame and shown only in the one after it.
    if (!input.events.empty()) settle_frames = 3;
    if (settle_frames > 0) {
      --settle_frames;
      if (!wait_for || *wait_for > std::chrono::milliseconds(16)) wait_for = std::chrono::milliseconds(16);
    }
    if (!waiting.empty()) wait_for = std::chrono::milliseconds(0);
  }
  return {};
}

}  // namespace kestrane::ui
