// The real program under Xvfb: a workspace (its folder picked in the folder chooser) and a
// room created through the dialogs with synthetic pointer and keyboard input, checked in
// the saved settings file, and the window captured to PNGs for a look.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "gui/gui_harness.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The window's pixels written as PNG; false when the X server gave no image.
bool capture_window(const std::string& window_id, const std::filesystem::path& file) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window window = static_cast<Window>(std::strtoul(window_id.c_str(), nullptr, 0));
  XWindowAttributes attributes;
  bool ok = XGetWindowAttributes(display, window, &attributes) != 0;
  XImage* image = ok ? XGetImage(display, window, 0, 0, attributes.width, attributes.height,
                                 AllPlanes, ZPixmap)
                     : nullptr;
  if (image) {
    const int w = attributes.width, h = attributes.height;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        unsigned char* out = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        out[0] = (p >> 16) & 255;
        out[1] = (p >> 8) & 255;
        out[2] = p & 255;
      }
    XDestroyImage(image);
    ok = stbi_write_png(file.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
  } else {
    ok = false;
  }
  XCloseDisplay(display);
  return ok;
}

// Synthetic input through xdotool. Dear ImGui 1.86 sees one mouse state per frame, so the
// pointer rests before each press and the button stays down across frames.
class Input {
 public:
  explicit Input(std::string window) : window_(std::move(window)) {}
  void click(int x, int y) {
    run({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(300ms);
    run({"xdotool", "mousedown", "1"});
    std::this_thread::sleep_for(200ms);
    run({"xdotool", "mouseup", "1"});
    std::this_thread::sleep_for(400ms);
  }
  void type(const std::string& text) {
    run({"xdotool", "type", "--delay", "60", text});
    std::this_thread::sleep_for(300ms);
  }
  // Empties the focused text field (it starts with the current folder).
  void clear_field() {
    run({"xdotool", "key", "End"});
    run({"xdotool", "key", "--delay", "15", "--repeat", "400", "BackSpace"});
    std::this_thread::sleep_for(300ms);
  }
  void key(const std::string& name) {
    run({"xdotool", "key", name});
    std::this_thread::sleep_for(400ms);
  }

 private:
  static void run(const std::vector<std::string>& argv) {
    ASSERT_TRUE(capture(argv)) << argv[1];
  }
  std::string window_;
};

TEST(RoomsWindow, CreatesAWorkspaceAndARoomThroughTheDialogs) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const std::filesystem::path home = fresh_temp_dir("kestrane-rooms-gui");
  const std::filesystem::path project = home / "alpha-project";
  std::filesystem::create_directories(project);
  const std::filesystem::path settings =
      home / "config" / "Vantorell" / "AgentKestrane" / "workspaces.json";
  {
    RunningProgram program({KESTRANE_EXE}, {"HOME=" + home.string(),
                                            "XDG_CONFIG_HOME=" + (home / "config").string(),
                                            "XDG_DATA_HOME=" + (home / "data").string()});
    auto window = wait_for_window("Vantorell Crewstead", 20s);
    ASSERT_TRUE(window) << program.stderr_text();
    std::this_thread::sleep_for(1s);
    Input input(window->id);

    // "+" beside the Workspaces heading opens "Create workspace" with the current folder.
    input.click(99, 222);
    input.click(630, 322);  // the name field
    input.type("Alpha");
    input.click(630, 371);  // the project folder field: replace its text
    input.clear_field();
    input.type(home.string());
    // "Browse folders…" opens "Choose project folder" at the typed folder; its one child
    // folder opens with a click, and "Use this folder" fills the field.
    input.click(832, 371);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(capture_window(window->id, std::filesystem::path(KESTRANE_BINARY_DIR) /
                                               "rooms-gui-folder-chooser.png"));
    input.click(485, 368);  // "▸ alpha-project"
    std::this_thread::sleep_for(500ms);
    input.click(584, 330);  // "Use this folder"
    std::this_thread::sleep_for(300ms);
    input.click(523, 399);  // "Create"
    std::this_thread::sleep_for(500ms);

    // The workspace menu's "Add room" opens the row above the campus; Enter creates.
    input.click(231, 20);   // the workspace menu
    input.click(260, 52);   // "Add room"
    input.click(455, 104);  // the room name field
    input.type("Lab");
    input.key("Return");
    std::this_thread::sleep_for(500ms);

    const std::filesystem::path shot =
        std::filesystem::path(KESTRANE_BINARY_DIR) / "rooms-gui-test.png";
    EXPECT_TRUE(capture_window(window->id, shot));
    std::cerr << "screenshot: " << shot << "\n";

    kill(program.pid(), SIGTERM);
    auto status = program.wait_exit(10s);
    ASSERT_TRUE(status) << "the window did not close";
    EXPECT_EQ(*status, 0) << program.stderr_text();
  }
  const std::string text = read_file(settings);
  EXPECT_NE(text.find("\"name\": \"Alpha\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"directory\": \"" + project.string() + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Research\",\n        \"Lab\""), std::string::npos) << text;
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace kestrane::testing
