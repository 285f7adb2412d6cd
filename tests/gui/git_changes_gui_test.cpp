// The real program under Xvfb shows the git changes of its workspace's project folder:
// "File changes" in the side panel's switch lists the changed files, and a click on one
// opens its side-by-side diff. Where the switch is drawn comes from the program's
// diagnostic trace; what is shown is checked in the window's pixels, and screenshots are
// written to the build tree for a look.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "git/command.h"
#include "gui/trace.h"
#include "gui/window_session.h"

#include "stb_image.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    // How many pixels of the region have this colour (within a few steps per channel:
    // text is antialiased).
    int count(std::array<int, 3> colour, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
                const auto c = at(x, y);
                if (std::abs(c[0] - colour[0]) <= 12 && std::abs(c[1] - colour[1]) <= 12 &&
                    std::abs(c[2] - colour[2]) <= 12)
                    ++n;
            }
        return n;
    }
};

Picture shot(const std::string& window, const std::string& name) {
    const fs::path file = fs::path(KESTRANE_BINARY_DIR) / name;
    Picture p;
    if (!capture_window(window, file)) return p;
    std::cerr << "screenshot: " << file << "\n";
    int channels = 0;
    unsigned char* pixels = stbi_load(file.c_str(), &p.width, &p.height, &channels, 4);
    if (!pixels) return p;
    p.rgba.assign(pixels, pixels + static_cast<std::size_t>(p.width) * p.height * 4);
    stbi_image_free(pixels);
    return p;
}

TEST(GitChangesWindow, FileChangesListTheFolderAndOpenADiff) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
    const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("git-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "home");
    const fs::path root = base / "root";  // the program makes it
    WindowSession session({KESTRANE_EXE, "--candidate-profile-root", root.string()},
                          profile_env(base),
                          kCandidateTitle);
    ASSERT_TRUE(session.geometry) << session.log();
    const RunningProgram& program = session.program;
    Input& input = *session.input;
    const WindowGeometry& window = *session.geometry;

    // The first start's workspace is the candidate's scratch folder: make it a repository
    // with one file changed in the working tree.
    const fs::path project = root / "scratch";
    ASSERT_TRUE(fs::exists(project));
    ASSERT_TRUE(git::run_git(project, {"init", "-q"}));
    std::ofstream(project / "notes.txt") << "one\ntwo\nthree\n";
    ASSERT_TRUE(git::run_git(project, {"add", "notes.txt"}));
    ASSERT_TRUE(git::run_git(project, {"-c", "user.name=T", "-c", "user.email=t@example.com", "-c",
                                       "commit.gpgsign=false", "commit", "-q", "-m", "base"}));
    std::ofstream(project / "notes.txt") << "one\n2\nthree\nfour\n";

    auto half = wait_for_control(program, "git-changes-switch", 20s);
    ASSERT_TRUE(half) << program.stderr_text();
    const auto [x, y, w, h] = *half;
    // The first click may only give the window the focus; choosing "File changes" again
    // changes nothing.
    input.click(x + w / 2, y + h / 2);
    std::this_thread::sleep_for(500ms);
    input.click(x + w / 2, y + h / 2);
    std::this_thread::sleep_for(2s);
    const Picture list = shot(window.id, "git-changes-gui-list.png");
    ASSERT_GT(list.width, 0);
    // The chosen half carries the accent line along its bottom.
    EXPECT_GT(list.count({0, 237, 255}, x, y + h - 5, x + w, y + h), w / 2);
    // The row of notes.txt: its status "M" in yellow (thin antialiased strokes) below the
    // switch.
    int yellow = 0;
    for (int py = y + h; py < y + h + 80; ++py)
        for (int px = 0; px < x + w; ++px) {
            const auto c = list.at(px, py);
            if (c[0] > 120 && c[1] > 100 && c[2] < 90 && c[0] > c[2] + 60) ++yellow;
        }
    EXPECT_GT(yellow, 3);

    // The first row sits below the switch, the header line and the spacing.
    input.click(120, y + h + 4 + 15 + 4 + 12);
    std::this_thread::sleep_for(2s);
    const Picture diff = shot(window.id, "git-changes-gui-diff.png");
    ASSERT_GT(diff.width, 0);
    // The diff window tints the removed line (left) and the added lines (right).
    EXPECT_GT(diff.count({55, 24, 28}, 0, 0, diff.width, diff.height), 100);
    EXPECT_GT(diff.count({18, 48, 36}, 0, 0, diff.width, diff.height), 100);
}

}  // namespace
}  // namespace kestrane::testing
