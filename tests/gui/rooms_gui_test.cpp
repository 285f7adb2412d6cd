// The real program under Xvfb: a workspace (its folder picked in the folder chooser) and a
// room created through the dialogs with synthetic pointer and keyboard input, checked in
// the saved settings file, and the window captured to PNGs for a look.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


#include "gui/window_session.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;

TEST(RoomsWindow, CreatesAWorkspaceAndARoomThroughTheDialogs) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const std::filesystem::path base = fresh_temp_dir("kestrane-rooms-gui");
  // The chooser starts in a folder of its own, whose one child is the project (the home
  // folder may gain others while the program runs, a session bus's ".dbus" say).
  const std::filesystem::path projects = base / "projects";
  const std::filesystem::path project = projects / "alpha-project";
  std::filesystem::create_directories(project);
  const std::filesystem::path settings =
      base / "home" / ".config" / "Vantorell" / "AgentKestrane" / "workspaces.json";
  {
    WindowSession w({KESTRANE_EXE}, profile_env(base), "Vantorell Crewstead");
    ASSERT_TRUE(w.geometry) << w.log();
    std::this_thread::sleep_for(1s);
    Input& input = *w.input;

    // "+" beside the Workspaces heading opens "Create workspace" with the current folder.
    input.click(99, 222);
    ASSERT_TRUE(click_and_type(w, "create-workspace-name", "Alpha")) << w.log();
    // The project folder field: its text replaced.
    ASSERT_TRUE(w.click("create-workspace-folder")) << w.log();
    ASSERT_TRUE(replace_field_text(w, "create-workspace-folder", projects.string(),
                                   std::filesystem::current_path().string().size()))
        << w.log();
    // "Browse folders…" opens "Choose project folder" at the typed folder; its one child
    // folder opens with a click, and "Use this folder" fills the field.
    input.click(832, 371);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(w.screenshot("rooms-gui-folder-chooser.png"));
    input.click(485, 368);  // "▸ alpha-project"
    std::this_thread::sleep_for(500ms);
    input.click(584, 330);  // "Use this folder"
    std::this_thread::sleep_for(300ms);
    input.click(523, 399);  // "Create"
    std::this_thread::sleep_for(500ms);

    // The workspace menu's "Add room" opens the row above the campus; Enter creates.
    input.click(231, 20);   // the workspace menu
    input.click(260, 52);   // "Add room"
    ASSERT_TRUE(click_and_type(w, "add-room-name", "Lab")) << w.log();
    input.key("Return");
    std::this_thread::sleep_for(500ms);

    EXPECT_TRUE(w.screenshot("rooms-gui-test.png"));

    auto status = w.close();
    ASSERT_TRUE(status) << "the window did not close";
    EXPECT_EQ(*status, 0) << w.log();
  }
  const std::string text = read_file(settings);
  EXPECT_NE(text.find("\"name\": \"Alpha\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"directory\": \"" + project.string() + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Research\",\n        \"Lab\""), std::string::npos) << text;
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
