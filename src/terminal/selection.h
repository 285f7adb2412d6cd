// The geometry and pointer rules of a drawn terminal, kept apart from the drawing so they
// can be tested without a window: which cell lies under the pointer, the text selection
// a press and a drag make, the selected text, the wheel reports a program that asked
// for mouse reporting receives, how tall a panel's grid is, and the colours of cells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "terminal/screen.h"

namespace kestrane::terminal {

// The grid's metrics in logical pixels.
inline constexpr float kCellWidth = 8.0f;   // a wide character's cell is twice that
inline constexpr float kRowHeight = 17.0f;
inline constexpr float kMinTerminalHeight = 51.0f;
// A press that moves the pointer further than this is a drag.
inline constexpr float kDragDistance = 2.0f;

struct PointF {
    float x = 0, y = 0;
    bool operator==(const PointF&) const = default;
};
struct RectF {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool contains(PointF p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
};
struct CellPosition {
    std::uint16_t row = 0;
    std::uint16_t column = 0;
    bool operator==(const CellPosition&) const = default;
    auto operator<=>(const CellPosition&) const = default;  // reading order
};

// The pointer selection of the terminal being shown, kept by the caller between frames.
struct TerminalSelection {
    std::string text;              // the selected text, rebuilt with every change
    std::optional<PointF> press;   // the primary press being tracked
    std::optional<CellPosition> anchor;
    std::optional<CellPosition> head;
    bool dragged = false;  // moved beyond kDragDistance, or a Shift+press extended it

    bool active() const { return anchor && head; }
    void clear() { *this = TerminalSelection{}; }
};

// The pointer as a frame saw it.
struct PointerFrame {
    std::optional<PointF> pressed_at;  // where the primary button went down this frame
    std::optional<PointF> position;    // none when the pointer is outside the window
    bool down = false;                 // the primary button is held
    bool released = false;             // the primary button went up this frame
    bool shift = false;
};

// The cell under p: none when the grid is empty or p lies outside rect (its edges count
// as inside).
std::optional<CellPosition> cell_at_pointer(PointF p, const RectF& rect, std::uint16_t rows,
                                            std::uint16_t columns);
// The same with p first moved into rect, so a drag beyond the edge selects to the edge.
std::optional<CellPosition> cell_at_pointer_clamped(PointF p, const RectF& rect, std::uint16_t rows,
                                                    std::uint16_t columns);

// Follows the primary button over the terminal; true when the pointer acted on it this
// frame (which also captures the keyboard). A click without a drag clears the selection.
bool track_terminal_selection(TerminalSelection& selection, const PointerFrame& pointer, const RectF& rect,
                              const ScreenSnapshot& screen);

// The cells from the earlier to the later end in reading order, each row without its
// trailing spaces, rows joined by line feeds.
std::string selected_terminal_text(const TerminalSelection& selection, const ScreenSnapshot& screen);

// Whether the cell lies between the two ends of the selection, both included.
bool cell_selected(const TerminalSelection& selection, CellPosition cell);

// One wheel report for a program that asked for mouse reporting: button 64 (up) or 65.
std::string encode_wheel_report(MouseEncoding encoding, bool up, std::uint16_t row, std::uint16_t column);

// Lines a vertical wheel delta scrolls: 0 up to 0.1, else ceil(|dy| / 40) within 1..10.
int wheel_lines(float dy);

// The grid a panel part holds: the height left under the toolbar (at least 51), and the
// rows and columns that fit (before the session's own limits).
struct GridFit {
    float height = 0;
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
};
GridFit fit_terminal_grid(float given_height, float toolbar_height, float item_spacing, float width);

// 0xRRGGBB of a cell colour: the defaults (#F4F4F5 text, #060607 ground), the 16-colour
// palette, the 6 × 6 × 6 cube, the greys, or the RGB value itself.
std::uint32_t cell_rgb(const CellColor& color, bool background);

}  // namespace kestrane::terminal
