// The real program under Xvfb draws the symbols of a plan and of a room's name as
// themselves in Dear ImGui's own widgets, the plan editor and the rooms of the launch
// dialog's "Group" list: the atlas holds each (read from the program's diagnostic trace),
// and the drawn pixels of a line of symbols differ from those of the same line of
// replacement characters, the fallback glyph, at every alignment near where it is drawn.
// The fonts of the first frame hold the characters of the settings' names already. No
// frame after the first builds an atlas. Screenshots go to the build tree for a look.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/trace.h"
#include "gui/window_session.h"
#include "stb_image.h"
#include "store/defaults.h"
#include "store/settings_file.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kTitle = "Vantorell Crewstead";

// The symbols, and as many replacement characters (U+FFFD, every face's fallback glyph)
// with the spaces in the same places.
const std::string kSymbols = "\u20ac \u2264 \u2265 \u2605 \u251c\u2500\u2500 \u0218";
const std::string kFallbacks = "\ufffd \ufffd \ufffd \ufffd \ufffd\ufffd\ufffd \ufffd";
const std::vector<unsigned> kSymbolCodes = {0x20ac, 0x2264, 0x2265, 0x2605, 0x251c, 0x2500, 0x0218};
// The campus shows the start of a room's name on its plate (in its own text drawing):
// the symbols come after what fits there, so only the list draws them.
const std::string kRoomStart = "Room whose plate shows only the start: ";
// Drawn in the side panel with the program's own text drawing, which once rebuilt the
// atlas in a frame for a symbol it lacked.
const std::string kWorkspaceName = "Alpha \u2318";

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

Picture shot(const WindowSession& w, const std::string& name) {
  Picture p;
  if (!w.screenshot(name)) return p;
  const fs::path file = fs::path(KESTRANE_BINARY_DIR) / name;
  int channels = 0;
  unsigned char* pixels = stbi_load(file.c_str(), &p.width, &p.height, &channels, 4);
  if (!pixels) return p;
  p.rgba.assign(pixels, pixels + static_cast<std::size_t>(p.width) * p.height * 4);
  stbi_image_free(pixels);
  return p;
}

struct Box {
  int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

// Whether the pixels of `box` equal those `dy` rows below them (within a step or two
// per channel).
bool same_shifted(const Picture& p, const Box& box, int dy) {
  for (int y = box.y0; y < box.y1; ++y)
    for (int x = box.x0; x < box.x1; ++x) {
      if (!p.inside(x, y) || !p.inside(x, y + dy)) return false;
      const auto a = p.at(x, y), b = p.at(x, y + dy);
      for (int c = 0; c < 3; ++c)
        if (std::abs(a[c] - b[c]) > 2) return false;
    }
  return true;
}

// The shifts within `spread` of `dy` at which `box` equals the pixels below it.
std::vector<int> matching_shifts(const Picture& p, const Box& box, int dy, int spread) {
  std::vector<int> out;
  for (int d = dy - spread; d <= dy + spread; ++d)
    if (same_shifted(p, box, d)) out.push_back(d);
  return out;
}

// The commonest colour of a region: the background the text is drawn on.
std::array<int, 3> background(const Picture& p, const Box& box) {
  std::map<std::array<int, 3>, int> counts;
  for (int y = box.y0; y < box.y1; ++y)
    for (int x = box.x0; x < box.x1; ++x)
      if (p.inside(x, y)) ++counts[p.at(x, y)];
  std::array<int, 3> best{};
  int most = -1;
  for (const auto& [colour, n] : counts)
    if (n > most) most = n, best = colour;
  return best;
}

bool ink(const Picture& p, int x, int y, const std::array<int, 3>& bg) {
  const auto c = p.at(x, y);
  for (int k = 0; k < 3; ++k)
    if (std::abs(c[k] - bg[k]) > 24) return true;
  return false;
}

// The runs of rows of `box` that hold text, top to bottom, with the first column that
// does: the lines of an editor whose lines are kept apart by empty ones.
struct Band {
  int top, bottom, left;  // rows [top, bottom), first inked column
};
std::vector<Band> text_bands(const Picture& p, const Box& box) {
  const auto bg = background(p, box);
  std::vector<Band> bands;
  bool in = false;
  for (int y = box.y0; y < box.y1; ++y) {
    int left = -1;
    for (int x = box.x0; x < box.x1 && left < 0; ++x)
      if (p.inside(x, y) && ink(p, x, y, bg)) left = x;
    if (left >= 0 && !in) bands.push_back({y, y + 1, left});
    if (left >= 0) {
      bands.back().bottom = y + 1;
      bands.back().left = std::min(bands.back().left, left);
    }
    in = left >= 0;
  }
  return bands;
}

Box rect_box(const std::array<float, 4>& r) {
  return {static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[0] + r[2]),
          static_cast<int>(r[1] + r[3])};
}

// Whether a "fonts face <family> <size> ..." line of the trace holds every code point;
// `missing` names those it lacks.
bool line_holds(const std::optional<std::string>& line, const std::string& face, const std::vector<unsigned>& codes,
                std::string& missing) {
  missing.clear();
  if (!line) {
    missing = "no trace of the face";
    return false;
  }
  std::istringstream ranges(line->substr(("fonts face " + face + " ").size()));
  std::vector<std::pair<unsigned, unsigned>> held;
  for (std::string range; ranges >> range;) {
    const auto dash = range.find('-');
    const unsigned first = std::stoul(range.substr(0, dash), nullptr, 16);
    const unsigned last = dash == std::string::npos ? first : std::stoul(range.substr(dash + 1), nullptr, 16);
    held.emplace_back(first, last);
  }
  for (unsigned c : codes)
    if (std::none_of(held.begin(), held.end(), [c](const auto& r) { return r.first <= c && c <= r.second; })) {
      std::ostringstream hex;
      hex << std::hex << c;
      missing += (missing.empty() ? "" : " ") + hex.str();
    }
  return missing.empty();
}

// The newest trace of the face holds every code point.
bool face_holds(const RunningProgram& program, const std::string& face, const std::vector<unsigned>& codes,
                std::string& missing) {
  std::optional<std::string> newest;
  for (const auto& line : trace_lines(program))
    if (line.starts_with("fonts face " + face + " ")) newest = line;
  return line_holds(newest, face, codes, missing);
}

// The face as the first atlas the trace reports held it, the one the first frame drew with.
bool first_atlas_face_holds(const RunningProgram& program, const std::string& face, const std::vector<unsigned>& codes,
                            std::string& missing) {
  std::optional<std::string> first;
  int atlases = 0;
  for (const auto& line : trace_lines(program)) {
    if (line.starts_with("fonts atlas ") && ++atlases > 1) break;
    if (atlases == 1 && line.starts_with("fonts face " + face + " ")) first = line;
  }
  return line_holds(first, face, codes, missing);
}

TEST(GlyphsWindow, SymbolsOfAPlanAndARoomNameAreDrawnAsThemselvesInTheToolkitsWidgets) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("glyphs-" + std::to_string(getpid()));
  fs::remove_all(base);
  const fs::path project = base / "project";
  fs::create_directories(project / "plans");
  // Empty lines keep the editor's lines of text apart.
  std::ofstream(project / "plans" / "symbols.md", std::ios::binary)
      << "# Symbols\n\nabc " << kSymbols << "\n\nabc " << kFallbacks << "\n";
  store::Settings settings = store::default_settings(project.string());
  ASSERT_EQ(settings.workspaces.size(), 1u);
  ASSERT_EQ(settings.workspaces[0].groups.size(), 3u);
  settings.workspaces[0].name = kWorkspaceName;
  settings.workspaces[0].groups[1] = kRoomStart + kSymbols;
  settings.workspaces[0].groups[2] = kRoomStart + kFallbacks;
  const fs::path config = base / "home" / ".config";
  fs::create_directories(config / "Vantorell" / "AgentKestrane");
  ASSERT_TRUE(store::save_settings_file(config / "Vantorell" / "AgentKestrane" / "workspaces.json", settings));

  WindowSession w({KESTRANE_EXE}, profile_env(base), kTitle, project);
  ASSERT_TRUE(w.geometry) << w.log();
  // The fonts the first frame drew with held the characters of the settings' names
  // already, in every face: the room's symbols and the workspace's "⌘".
  std::vector<unsigned> named = kSymbolCodes;
  named.push_back(0x2318);
  ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) { return l.starts_with("fonts face Bold 16.5 "); }, 20s))
      << w.log();
  for (const char* face : {"Proportional 14.5", "Proportional 10.5", "Monospace 12", "Bold 16.5"}) {
    std::string missing;
    EXPECT_TRUE(first_atlas_face_holds(w.program, face, named, missing)) << face << " lacked " << missing;
  }
  // The atlas that holds every character the faces cover replaces the start atlas soon
  // after the first frame.
  EXPECT_TRUE(wait_for_trace(w.program, [](const std::string& l) { return l.starts_with("fonts atlas full "); }, 20s))
      << w.log();
  std::this_thread::sleep_for(1s);  // the layout settles after the first frames
  // The plan editor draws in the 12-point monospace face, the dialog's list in the body face.
  for (const char* face : {"Monospace 12", "Proportional 14.5"}) {
    std::string missing;
    EXPECT_TRUE(face_holds(w.program, face, kSymbolCodes, missing)) << face << " lacks " << missing;
  }

  // The plan in its editor.
  ASSERT_TRUE(w.click("tab-plans")) << w.log();
  ASSERT_TRUE(w.click("plans/row/symbols")) << w.log();
  // The plan's lifecycle row comes once its record is read and moves the buttons down.
  ASSERT_TRUE(wait_for_control(w.program, "plans/waiver", 20s)) << w.log();
  ASSERT_TRUE(w.click("plans/Edit")) << w.log();
  ASSERT_TRUE(control_centre(w.program, "plans/draft")) << w.log();
  const auto editor = wait_for_control(w.program, "plans/draft", 1s);
  ASSERT_TRUE(editor);
  const Picture plan = shot(w, "glyphs-gui-plan-editor.png");
  ASSERT_GT(plan.width, 0);
  Box inside = rect_box(*editor);
  inside = {inside.x0 + 2, inside.y0 + 2, inside.x1 - 2, inside.y1 - 2};
  const std::vector<Band> lines = text_bands(plan, inside);
  ASSERT_GE(lines.size(), 3u) << "the editor shows the title and two lines apart";
  const Band& symbols = lines[1];
  const Band& fallbacks = lines[2];
  const int line_dy = fallbacks.top - symbols.top;
  // "abc" starts both lines alike: the two lines are compared where they are drawn...
  const Box start{symbols.left, symbols.top - 2, symbols.left + 14, symbols.bottom + 2};
  EXPECT_FALSE(matching_shifts(plan, start, line_dy, 3).empty());
  // ...and the symbols are not the fallback glyph at any of those places.
  const Box whole{inside.x0, symbols.top - 2, inside.x1, symbols.bottom + 2};
  EXPECT_TRUE(matching_shifts(plan, whole, line_dy, 3).empty())
      << "the plan editor draws the symbols as the fallback glyph";

  // The room's name in the launch dialog's list of rooms.
  ASSERT_TRUE(w.click("add-agent")) << w.log();
  ASSERT_TRUE(w.click("launcher-terminal")) << w.log();
  ASSERT_TRUE(w.click("launch-group")) << w.log();
  ASSERT_TRUE(control_centre(w.program, "launch-group/2")) << w.log();
  const auto room_symbols = wait_for_control(w.program, "launch-group/1", 1s);
  const auto room_fallbacks = wait_for_control(w.program, "launch-group/2", 1s);
  ASSERT_TRUE(room_symbols && room_fallbacks);
  const Picture rooms = shot(w, "glyphs-gui-room-list.png");
  ASSERT_GT(rooms.width, 0);
  // Inside the item: the highlight of the one above reaches into its first rows.
  Box row = rect_box(*room_symbols);
  row = {row.x0, row.y0 + 2, row.x1 - 1, row.y1 - 2};
  const int row_dy = static_cast<int>((*room_fallbacks)[1] - (*room_symbols)[1] + 0.5f);
  const Box row_start{row.x0, row.y0, row.x0 + 40, row.y1};
  EXPECT_FALSE(matching_shifts(rooms, row_start, row_dy, 2).empty());
  EXPECT_TRUE(matching_shifts(rooms, row, row_dy, 2).empty())
      << "the list of rooms draws the symbols as the fallback glyph";

  // The window's thread built the start atlas before the first frame and no other.
  const auto atlases = trace_lines(w.program);
  std::size_t traced = 0;
  for (const auto& line : atlases)
    if (line.starts_with("fonts atlas ")) {
      ++traced;
      EXPECT_TRUE(line.ends_with(" window-builds 1")) << line;
    }
  EXPECT_GE(traced, 1u) << w.log();
  EXPECT_TRUE(w.close());
  fs::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
