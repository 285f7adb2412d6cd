/*
 * Maps pointer positions to grid cells, keeps a mouse selection and its text up to date, and
 * computes the wheel bytes, grid size and cell colors a terminal view needs. Each pointer frame
 * goes through track_terminal_selection(), which finds the cell with the clamped lookup, moves the
 * selection's ends and reads the text again from the snapshot it is given. Everything here works
 * on its arguments alone, so the only state carried between frames is the caller's
 * TerminalSelection. A press must be recorded there before later frames can extend it.
 */
#include "terminal/selection.h"

#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrane::terminal {

namespace {

// Written as !(v > 0) so that NaN gives 0 along with negatives; the cap at 65535 keeps the cast
// within range, since converting an out-of-range float is undefined.
std::uint16_t to_u16(float v) {
    if (!(v > 0)) return 0;
    return static_cast<std::uint16_t>(std::min(v, 65535.0f));
}

constexpr std::array<std::uint32_t, 16> kPalette = {
    0x141921, 0xD95862, 0x53BE8C, 0xE7BB5B, 0x6D9EEC, 0xB087E6, 0x42C4C6, 0xD2DCE6,
    0x606D7E, 0xFF7E88, 0x82E4AE, 0xFFDD8A, 0x98BEFF, 0xD5B3FF, 0x7CE9E6, 0xFFFFFF,
};

}  // namespace

std::optional<CellPosition> cell_at_pointer(PointF p, const RectF& rect, std::uint16_t rows, std::uint16_t columns) {
    if (rows == 0 || columns == 0 || !rect.contains(p)) return std::nullopt;
    // A rect is rarely a whole number of rows or columns, so a point in the strip left over past
    // the last one counts as the last one.
    const std::uint16_t row = std::min<std::uint16_t>(to_u16(std::floor((p.y - rect.top) / kRowHeight)), rows - 1);
    const std::uint16_t column =
        std::min<std::uint16_t>(to_u16(std::floor((p.x - rect.left) / kCellWidth)), columns - 1);
    return CellPosition{row, column};
}

// For drags that leave the grid: the point is pulled to the nearest edge and just inside the right
// and bottom, then looked up as usual. An empty rect has no cell.
std::optional<CellPosition> cell_at_pointer_clamped(PointF p, const RectF& rect, std::uint16_t rows,
                                                    std::uint16_t columns) {
    if (rows == 0 || columns == 0 || !(rect.right > rect.left) || !(rect.bottom > rect.top)) return std::nullopt;
    p.x = std::clamp(p.x, rect.left, rect.right - 0.001f);
    p.y = std::clamp(p.y, rect.top, rect.bottom - 0.001f);
    return cell_at_pointer(p, rect, rows, columns);
}

// Returns true when the selection was updated or cleared. selection.press is set only while a drag
// is being followed, so frames without one are ignored.
bool track_terminal_selection(TerminalSelection& selection, const PointerFrame& pointer, const RectF& rect,
                              const ScreenSnapshot& screen) {
    if (pointer.pressed_at) {
        // A press elsewhere stops the tracking but leaves the existing selection and its text
        // alone.
        if (!rect.contains(*pointer.pressed_at)) {
            selection.press.reset();
            return false;
        }
        auto cell = cell_at_pointer_clamped(*pointer.pressed_at, rect, screen.rows, screen.columns);
        if (!cell) return false;
        // Shift keeps the old anchor and moves only the head. Setting dragged makes the selection
        // survive a release without movement.
        if (pointer.shift && selection.anchor) {
            selection.dragged = true;
        } else {
            selection.anchor = *cell;
            selection.dragged = false;
        }
        selection.head = *cell;
        selection.press = *pointer.pressed_at;
        selection.text = selected_terminal_text(selection, screen);
        return true;
    }
    if (!selection.press) return false;
    if (!pointer.position) {
        selection.press.reset();
        return false;
    }
    if (!pointer.down && !pointer.released) return false;
    const float dx = pointer.position->x - selection.press->x, dy = pointer.position->y - selection.press->y;
    // Never set back during the drag, so returning close to the press point still selects, even a
    // single cell.
    if (std::sqrt(dx * dx + dy * dy) > kDragDistance) selection.dragged = true;
    if (auto cell = cell_at_pointer_clamped(*pointer.position, rect, screen.rows, screen.columns))
        selection.head = *cell;
    if (pointer.released) {
        if (selection.dragged) {
            selection.press.reset();
            selection.text = selected_terminal_text(selection, screen);
        } else {
            // A plain click that never became a drag removes the selection.
            selection.clear();
        }
        return true;
    }
    selection.text = selected_terminal_text(selection, screen);
    return true;
}

// Both ends are included, whichever way the drag went. From row 2 column 5 to row 4 column 3 it
// takes row 2 from column 5, all of row 3, and columns 0 to 3 of row 4.
std::string selected_terminal_text(const TerminalSelection& selection, const ScreenSnapshot& screen) {
    if (!selection.active() || screen.rows == 0 || screen.columns == 0) return {};
    const CellPosition start = std::min(*selection.anchor, *selection.head);
    const CellPosition end = std::max(*selection.anchor, *selection.head);
    std::string out;
    // The selection may come from a taller screen; if it starts below the last row, the loop does
    // not run and the text is empty.
    const std::uint16_t last_row = std::min<std::uint16_t>(end.row, screen.rows - 1);
    for (std::uint16_t row = start.row; row <= last_row; ++row) {
        const std::uint16_t from = row == start.row ? start.column : 0;
        const std::uint16_t to =
            row == end.row ? std::min<std::uint16_t>(end.column, screen.columns - 1) : screen.columns - 1;
        std::string line;
        for (std::uint16_t column = from; column <= to && column < screen.columns; ++column) {
            const Cell& cell = screen.at(row, column);
            // The character's text is in the cell before, so a blank here would add a false space
            // after it.
            if (cell.wide_continuation) continue;
            line += cell.text.empty() ? std::string(" ") : cell.text;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (row != start.row) out += '\n';
        out += line;
        if (row == 65535) break;
    }
    return out;
}

bool cell_selected(const TerminalSelection& selection, CellPosition cell) {
    if (!selection.active()) return false;
    const CellPosition start = std::min(*selection.anchor, *selection.head);
    const CellPosition end = std::max(*selection.anchor, *selection.head);
    return start <= cell && cell <= end;
}

// Takes a zero-based row and column and reports them from 1. A wheel up at row 4, column 9 is
// button 64: in Sgr form ESC [<64;10;5M, in Default form the bytes 96, 42 and 37 after ESC [M.
std::string encode_wheel_report(MouseEncoding encoding, bool up, std::uint16_t row, std::uint16_t column) {
    const int button = up ? 64 : 65;
    std::string out = "\x1b[";
    switch (encoding) {
        case MouseEncoding::Default:
            out += 'M';
            out += static_cast<char>(32 + button);
            // One byte holds at most 255, so columns from 222 on all report the same position.
            out += static_cast<char>(std::min(33 + column, 255));
            out += static_cast<char>(std::min(33 + row, 255));
            break;
        case MouseEncoding::Utf8:
            out += 'M';
            text::append_utf8(out, static_cast<std::uint32_t>(32 + button));
            text::append_utf8(out, 33u + column);
            text::append_utf8(out, 33u + row);
            break;
        case MouseEncoding::Sgr:
            out += "<" + std::to_string(button) + ";" + std::to_string(column + 1) + ";" + std::to_string(row + 1) + "M";
            break;
    }
    return out;
}

// Gives the count only, without direction: 40 is 1 line, 41 is 2, and anything above 360 is 10.
// Tiny movements and NaN give 0.
int wheel_lines(float dy) {
    const float magnitude = std::fabs(dy);
    if (!(magnitude > 0.1f)) return 0;
    return std::clamp(static_cast<int>(std::ceil(magnitude / 40.0f)), 1, 10);
}

GridFit fit_terminal_grid(float given_height, float toolbar_height, float item_spacing, float width) {
    GridFit fit;
    // The minimum wins over the space available, so the height can exceed given_height.
    fit.height = std::max(given_height - std::max(toolbar_height, 0.0f) - item_spacing, kMinTerminalHeight);
    fit.rows = to_u16(std::floor(fit.height / kRowHeight));
    fit.columns = to_u16(std::floor(width / kCellWidth));
    return fit;
}

std::uint32_t cell_rgb(const CellColor& color, bool background) {
    switch (color.kind) {
        case CellColor::Kind::Default: return background ? 0x060607 : 0xF4F4F5;
        case CellColor::Kind::Rgb:
            return static_cast<std::uint32_t>(color.red) << 16 | static_cast<std::uint32_t>(color.green) << 8 |
                   color.blue;
        case CellColor::Kind::Indexed: break;
    }
    const unsigned index = color.index;
    if (index < 16) return kPalette[index];
    if (index < 232) {
        // A 6x6x6 color cube with red changing slowest. Index 208 gives n = 192, digits 5, 2, 0
        // and levels 255, 135, 0, so 0xFF8700.
        const unsigned n = index - 16;
        auto level = [](unsigned k) { return k == 0 ? 0u : 55u + 40u * k; };
        return level(n / 36) << 16 | level((n / 6) % 6) << 8 | level(n % 6);
    }
    // The last 24 indexes are a grey ramp from 8 (index 232) to 238 (index 255).
    const unsigned grey = 8 + 10 * (index - 232);
    return grey << 16 | grey << 8 | grey;
}

}  // namespace kestrane::terminal
