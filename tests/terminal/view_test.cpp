// The drawn terminal over a real shell, in headless Dear ImGui frames: the session
// follows the panel's size, a click captures the keyboard and a click elsewhere releases
// it, the wheel scrolls the scrollback (or reaches a program
// that asked for mouse reports), and the cursor shows only while captured and live.
#include "terminal/view/terminal_view.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/imgui_fixture.h"

namespace kestrane::terminal {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& pred) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// Counts the draw list's filled rectangles of the cursor colour (#40DBCE).
int cursor_bars(const ImDrawList* list) {
    int n = 0;
    const ImU32 cursor = IM_COL32(0x40, 0xDB, 0xCE, 255);
    for (int i = 0; i < list->VtxBuffer.Size; ++i)
        if (list->VtxBuffer[i].col == cursor) ++n;
    return n / 4;
}

struct View : ::testing::Test {
    kestrane::testing::TempDir folder{"kestrane-terminal-view"};
    ui::testing::ImGuiFixture imgui{ImVec2(700, 500)};
    std::unique_ptr<TerminalSession> session;
    std::string error;
    bool captured = false;
    TerminalSelection selection;
    TerminalViewResult last;

    void start(const std::string& script) {
        auto started = launch_terminal_session("/bin/sh", {"-c", script}, folder.path().string(), {});
        ASSERT_TRUE(started) << started.error();
        session = std::move(*started);
    }
    std::function<void()> body() {
        return [this] { last = show_terminal_view(*session, 400, error, captured, selection); };
    }
    void frame() { imgui.frame(body()); }
    void click(float x, float y) { ui::testing::click(imgui, x, y, body()); }
};

TEST_F(View, TheSessionFollowsThePanelAndClicksCaptureTheKeyboard) {
    start("stty -echo; echo ready; while read l; do stty size; done");
    ASSERT_TRUE(eventually([&] { return terminal_screen_contents(*session).find("ready") != std::string::npos; }));
    frame();
    ASSERT_TRUE(last.grid);
    EXPECT_EQ(error, "");
    // 700 points wide: 87 columns; 400 high less the toolbar row and the spacing.
    const float height = last.grid->bottom - last.grid->top;
    EXPECT_EQ(session->size().columns, 87);
    EXPECT_EQ(session->size().rows, static_cast<std::uint16_t>(height / 17));
    ASSERT_TRUE(send_terminal_input(*session, "\r").has_value());
    const std::string size = std::to_string(session->size().rows) + " 87";
    EXPECT_TRUE(eventually([&] { return terminal_screen_contents(*session).find(size) != std::string::npos; }));

    EXPECT_FALSE(captured);
    EXPECT_EQ(cursor_bars(imgui.last_draw_list()), 0);
    const float x = last.grid->left + 40, y = last.grid->top + 30;
    click(x, y);
    EXPECT_TRUE(captured);
    EXPECT_FALSE(selection.active());  // a click without a drag selects nothing
    frame();
    EXPECT_EQ(cursor_bars(imgui.last_draw_list()), 1);
    // A press elsewhere (below the terminal) releases the capture, and the cursor goes.
    click(x, last.grid->bottom + 40);
    EXPECT_FALSE(captured);
    frame();
    EXPECT_EQ(cursor_bars(imgui.last_draw_list()), 0);
}

TEST_F(View, TheWheelScrollsBackUnlessTheProgramAskedForMouseReports) {
    start("seq 1 200; echo; stty -echo; while read l; do printf '\\033[?1000h\\033[?1006hreporting\\n'; done");
    ASSERT_TRUE(eventually([&] { return terminal_screen_contents(*session).find("200") != std::string::npos; }));
    frame();
    ASSERT_TRUE(last.grid);
    imgui.mouse(last.grid->left + 20, last.grid->top + 20);
    imgui.io().MouseWheel = 120;  // 3 lines back
    frame();
    EXPECT_EQ(snapshot_terminal_screen(*session)->scrollback_offset, 3u);
    imgui.io().MouseWheel = -1;
    frame();
    EXPECT_EQ(snapshot_terminal_screen(*session)->scrollback_offset, 2u);
    EXPECT_EQ(imgui.io().MouseWheel, 0);  // nothing else scrolls

    // Once the program asks for reports, turns reach it instead (the shell echoes nothing:
    // the report shows up as the line it reads).
    set_terminal_scrollback(*session, 0);
    ASSERT_TRUE(send_terminal_input(*session, "\r").has_value());
    ASSERT_TRUE(eventually([&] { return snapshot_terminal_screen(*session)->mouse_reporting; }));
    imgui.io().MouseWheel = 1;
    frame();
    EXPECT_EQ(snapshot_terminal_screen(*session)->scrollback_offset, 0u);
    EXPECT_EQ(error, "");
}

// Ten lines of one wheel turn go to the child as one input: a child that reads nothing
// while its input queue is nearly full still gets the whole turn, not the first few
// reports and an error.
TEST_F(View, TenWheelLinesMakeOneInput) {
    start("stty raw -echo; printf '\\033[?1000hready'; exec sleep 60");
    ASSERT_TRUE(eventually([&] { return snapshot_terminal_screen(*session)->mouse_reporting; }));
    frame();
    ASSERT_TRUE(last.grid);
    // Two inputs larger than the terminal's own buffer stop the writer, then ten more
    // leave at most six places free in the queue of sixteen.
    const std::string block(kInputLimit, 'x');
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(send_terminal_input(*session, block).has_value());
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(send_terminal_input(*session, "y").has_value());
    imgui.mouse(last.grid->left + 20, last.grid->top + 20);
    imgui.io().MouseWheel = 400;  // ten lines
    frame();
    EXPECT_EQ(error, "");
    ASSERT_TRUE(stop_terminal_session(*session).has_value());
}

}  // namespace
}  // namespace kestrane::terminal
