// The pointer rules of a drawn terminal: cells under the pointer, selections made by
// clicks, drags and Shift+clicks, the selected text, wheel reports in the three mouse
// encodings, wheel steps, the grid a panel holds and the cell colours.
#include "terminal/selection.h"

#include <gtest/gtest.h>

namespace kestrane::terminal {
namespace {

// A screen of `rows` holding the given lines from the top.
ScreenSnapshot screen_of(std::uint16_t rows, std::uint16_t columns, const std::vector<std::string>& lines) {
    ScreenSnapshot s;
    s.rows = rows;
    s.columns = columns;
    s.cells.resize(static_cast<std::size_t>(rows) * columns);
    for (std::size_t r = 0; r < lines.size() && r < rows; ++r)
        for (std::size_t c = 0; c < lines[r].size() && c < columns; ++c)
            s.cells[r * columns + c].text = std::string(1, lines[r][c]);
    return s;
}

constexpr RectF kRect{100, 50, 100 + 8 * 10, 50 + 17 * 4};  // 4 rows of 10 cells

PointF at_cell(std::uint16_t row, std::uint16_t column) { return {100 + 8.0f * column + 3, 50 + 17.0f * row + 5}; }

TEST(CellAtPointer, EdgesCountAsInsideAndTheClampedFormFollowsADrag) {
    EXPECT_EQ(cell_at_pointer({100, 50}, kRect, 4, 10), (CellPosition{0, 0}));
    EXPECT_EQ(cell_at_pointer({180, 118}, kRect, 4, 10), (CellPosition{3, 9}));  // the far edges
    EXPECT_EQ(cell_at_pointer({123.9f, 84.1f}, kRect, 4, 10), (CellPosition{2, 2}));
    EXPECT_EQ(cell_at_pointer({99.9f, 60}, kRect, 4, 10), std::nullopt);
    EXPECT_EQ(cell_at_pointer({120, 60}, kRect, 0, 10), std::nullopt);
    // A screen smaller than the panel: the last cell takes the rest.
    EXPECT_EQ(cell_at_pointer({179, 117}, kRect, 2, 5), (CellPosition{1, 4}));
    EXPECT_EQ(cell_at_pointer_clamped({500, -40}, kRect, 4, 10), (CellPosition{0, 9}));
    EXPECT_EQ(cell_at_pointer_clamped({0, 500}, kRect, 4, 10), (CellPosition{3, 0}));
    EXPECT_EQ(cell_at_pointer_clamped({120, 60}, RectF{10, 10, 10, 40}, 4, 10), std::nullopt);
}

TEST(TrackSelection, ClicksDragsAndShiftClicks) {
    const ScreenSnapshot screen = screen_of(4, 10, {"hello", "world"});
    TerminalSelection selection;
    // A drag from (1, 3) up to (0, 1) selects from (0, 1) to (1, 3) in reading order.
    EXPECT_TRUE(track_terminal_selection(selection, {at_cell(1, 3), at_cell(1, 3), true, false, false}, kRect, screen));
    EXPECT_FALSE(selection.dragged);
    EXPECT_TRUE(track_terminal_selection(selection, {std::nullopt, at_cell(0, 1), true, false, false}, kRect, screen));
    EXPECT_TRUE(selection.dragged);
    EXPECT_EQ(selection.text, "ello\nworl");
    EXPECT_TRUE(track_terminal_selection(selection, {std::nullopt, at_cell(0, 1), false, true, false}, kRect, screen));
    EXPECT_FALSE(selection.press);
    EXPECT_EQ(selection.anchor, (CellPosition{1, 3}));
    EXPECT_EQ(selection.head, (CellPosition{0, 1}));
    EXPECT_TRUE(cell_selected(selection, {0, 9}));
    EXPECT_FALSE(cell_selected(selection, {0, 0}));
    EXPECT_FALSE(cell_selected(selection, {1, 4}));
    // With no press tracked, moves do nothing.
    EXPECT_FALSE(track_terminal_selection(selection, {std::nullopt, at_cell(2, 2), true, false, false}, kRect, screen));

    // Shift+click extends from the anchor.
    EXPECT_TRUE(track_terminal_selection(selection, {at_cell(1, 4), at_cell(1, 4), true, false, true}, kRect, screen));
    EXPECT_TRUE(track_terminal_selection(selection, {std::nullopt, at_cell(1, 4), false, true, true}, kRect, screen));
    EXPECT_EQ(selection.text, "ld");
    EXPECT_TRUE(selection.active());

    // A click without a drag clears the selection (and still acts on the terminal).
    EXPECT_TRUE(track_terminal_selection(selection, {at_cell(2, 2), at_cell(2, 2), true, false, false}, kRect, screen));
    PointF nudged = at_cell(2, 2);
    nudged.x += 1.5f;  // within 2 pixels
    EXPECT_TRUE(track_terminal_selection(selection, {std::nullopt, nudged, false, true, false}, kRect, screen));
    EXPECT_FALSE(selection.active());
    EXPECT_EQ(selection.text, "");

    // A press outside the terminal does not act on it.
    EXPECT_FALSE(track_terminal_selection(selection, {PointF{10, 10}, PointF{10, 10}, true, false, false}, kRect, screen));
}

TEST(SelectedText, RowsLoseTrailingSpacesAndNoLineFeedFollowsTheLast) {
    ScreenSnapshot screen = screen_of(3, 4, {"ab  ", "cd", "ef"});
    TerminalSelection selection;
    selection.anchor = CellPosition{0, 0};
    selection.head = CellPosition{1, 3};
    EXPECT_EQ(selected_terminal_text(selection, screen), "ab\ncd");
    // A wide character counts once; its continuation cell is skipped.
    screen.cells[8].text = "\xE7\x95\x8C";
    screen.cells[8].wide = true;
    screen.cells[9].wide_continuation = true;
    selection.head = CellPosition{2, 3};
    EXPECT_EQ(selected_terminal_text(selection, screen), "ab\ncd\n\xE7\x95\x8C");
    selection.head.reset();
    EXPECT_EQ(selected_terminal_text(selection, screen), "");
}

TEST(WheelReports, TheThreeEncodingsAndTheLimitsOfTheDefaultOne) {
    EXPECT_EQ(encode_wheel_report(MouseEncoding::Default, true, 2, 5), std::string("\x1b[M\x60\x26\x23"));
    EXPECT_EQ(encode_wheel_report(MouseEncoding::Default, false, 2, 5), std::string("\x1b[M\x61\x26\x23"));
    EXPECT_EQ(encode_wheel_report(MouseEncoding::Sgr, true, 2, 5), "\x1b[<64;6;3M");
    EXPECT_EQ(encode_wheel_report(MouseEncoding::Sgr, false, 0, 239), "\x1b[<65;240;1M");
    // Beyond column 222 the default encoding stays at 255; UTF-8 goes on.
    EXPECT_EQ(encode_wheel_report(MouseEncoding::Default, true, 0, 239), std::string("\x1b[M\x60\xff\x21"));
    EXPECT_EQ(encode_wheel_report(MouseEncoding::Utf8, true, 0, 239), std::string("\x1b[M\x60\xc4\x90\x21"));
    EXPECT_EQ(encode_wheel_report(MouseEncoding::Utf8, true, 2, 5), std::string("\x1b[M\x60\x26\x23"));
}

TEST(WheelReports, DeltasBecomeWholeLines) {
    const std::pair<float, int> cases[] = {{0.05f, 0}, {0.1f, 0}, {1, 1}, {-1, 1}, {40, 1}, {41, 2},
                                           {120, 3},   {-120, 3}, {1000, 10}};
    for (auto [dy, lines] : cases) EXPECT_EQ(wheel_lines(dy), lines) << dy;
}

TEST(GridFit, ThePanelsRestBelowTheToolbar) {
    const GridFit fit = fit_terminal_grid(400, 24, 4, 643);
    EXPECT_EQ(fit.height, 372);
    EXPECT_EQ(fit.rows, 21);
    EXPECT_EQ(fit.columns, 80);
    const GridFit tiny = fit_terminal_grid(60, 24, 4, 100);
    EXPECT_EQ(tiny.height, 51);
    EXPECT_EQ(tiny.rows, 3);
    EXPECT_EQ(fit_terminal_grid(400, -5, 4, 8).height, 396);  // a toolbar never counts below 0
}

TEST(CellColours, PaletteCubeGreysAndDefaults) {
    using K = CellColor::Kind;
    const std::pair<CellColor, std::uint32_t> cases[] = {
        {{K::Indexed, 0}, 0x141921},   {{K::Indexed, 9}, 0xFF7E88},      {{K::Indexed, 15}, 0xFFFFFF},
        {{K::Indexed, 16}, 0x000000},  {{K::Indexed, 17}, 0x00005F},     {{K::Indexed, 196}, 0xFF0000},
        {{K::Indexed, 231}, 0xFFFFFF}, {{K::Indexed, 232}, 0x080808},    {{K::Indexed, 255}, 0xEEEEEE},
        {{K::Rgb, 0, 1, 2, 3}, 0x010203},
    };
    for (const auto& [color, rgb] : cases) EXPECT_EQ(cell_rgb(color, false), rgb) << int(color.index);
    EXPECT_EQ(cell_rgb({}, false), 0xF4F4F5u);
    EXPECT_EQ(cell_rgb({}, true), 0x060607u);
}

}  // namespace
}  // namespace kestrane::terminal
