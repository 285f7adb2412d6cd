#include "terminal/vt_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kestrane::terminal {
namespace {

// What a cell looks like apart from its character: the pen it was written or erased with.
struct Pen {
    CellColor foreground;
    CellColor background;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool inverse = false;
    bool operator==(const Pen&) const = default;
};

Pen pen_of(const Cell& cell) {
    return {cell.foreground, cell.background, cell.bold, cell.italic, cell.underline, cell.inverse};
}

void append_number(std::string& out, unsigned value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out += digits[--n];
}

// Writes the bytes that move the cursor and set the pen, only where they change.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void move(std::uint16_t row, std::uint16_t column) {
        if (row == row_ && column == column_) return;
        out_ += "\x1b[";
        append_number(out_, row + 1u);
        out_ += ';';
        append_number(out_, column + 1u);
        out_ += 'H';
        row_ = row;
        column_ = column;
    }
    // Only what changed: an attribute switched on or off, a colour set or returned to
    // the default.
    void pen(const Pen& p) {
        if (p == pen_) return;
        out_ += "\x1b[";
        const std::size_t start = out_.size();
        flag(pen_.bold, p.bold, "1", "22", start);
        flag(pen_.italic, p.italic, "3", "23", start);
        flag(pen_.underline, p.underline, "4", "24", start);
        flag(pen_.inverse, p.inverse, "7", "27", start);
        if (!(pen_.foreground == p.foreground)) color(p.foreground, false, start);
        if (!(pen_.background == p.background)) color(p.background, true, start);
        out_ += 'm';
        pen_ = p;
    }
    // Erases `count` cells from the cursor with the pen (the cursor stays).
    void erase(std::size_t count) {
        out_ += "\x1b[";
        append_number(out_, static_cast<unsigned>(count));
        out_ += 'X';
    }
    // Text written at the cursor; the cursor moves on by `width` cells. Past the last
    // column the parser waits to wrap, so the next cell is always reached by a move.
    void text(const std::string& text, std::uint16_t width) {
        out_ += text;
        column_ = static_cast<std::uint16_t>(column_ + width);
    }
private:
    void separate(std::size_t start) {
        if (out_.size() > start) out_ += ';';
    }
    void flag(bool was, bool now, const char* on, const char* off, std::size_t start) {
        if (was == now) return;
        separate(start);
        out_ += now ? on : off;
    }
    void color(const CellColor& c, bool background, std::size_t start) {
        separate(start);
        switch (c.kind) {
            case CellColor::Kind::Default:
                out_ += background ? "49" : "39";
                return;
            case CellColor::Kind::Indexed:
                out_ += background ? "48;5;" : "38;5;";
                append_number(out_, c.index);
                return;
            case CellColor::Kind::Rgb:
                out_ += background ? "48;2;" : "38;2;";
                append_number(out_, c.red);
                out_ += ';';
                append_number(out_, c.green);
                out_ += ';';
                append_number(out_, c.blue);
                return;
        }
    }

    std::string& out_;
    std::uint16_t row_ = 0, column_ = 0;  // after the reset the cursor is home
    Pen pen_;                             // and the pen the default
};

}  // namespace

std::string format_screen(const ScreenSnapshot& screen) {
    std::string out;
    out.reserve(screen.cells.size() + 64 + static_cast<std::size_t>(screen.rows) * 8);
    // The reset leaves the alternate screen as it was (libvterm does), so the screen is
    // chosen too; leaving it without restoring a saved cursor, which a fresh parser has
    // not saved.
    out += "\x1b" "c";
    out += screen.alternate_screen ? "\x1b[?1049h" : "\x1b[?1047l";
    Writer w(out);
    const Pen plain;
    for (std::uint16_t row = 0; row < screen.rows; ++row) {
        // First the cells without a character whose pen is not the default: a blank erased
        // in colour, or the second half of a double-width character, whose look the
        // character written over its first half leaves alone. Erasing takes the whole pen.
        for (std::uint16_t column = 0; column < screen.columns;) {
            const Cell& cell = screen.at(row, column);
            const Pen pen = pen_of(cell);
            if (!cell.text.empty() || pen == plain) {
                ++column;
                continue;
            }
            std::uint16_t end = column + 1;
            while (end < screen.columns && screen.at(row, end).text.empty() && pen_of(screen.at(row, end)) == pen) ++end;
            w.move(row, column);
            w.pen(pen);
            w.erase(end - column);
            column = end;
        }
        // Then the characters.
        for (std::uint16_t column = 0; column < screen.columns; ++column) {
            const Cell& cell = screen.at(row, column);
            if (cell.text.empty()) continue;
            w.move(row, column);
            w.pen(pen_of(cell));
            const bool wide = cell.wide && column + 1 < screen.columns;
            w.text(cell.text, wide ? 2 : 1);
            if (wide) ++column;
        }
    }
    w.pen(plain);
    if (screen.application_cursor_keys) out += "\x1b[?1h";
    if (screen.bracketed_paste) out += "\x1b[?2004h";
    if (screen.mouse_reporting) {
        out += "\x1b[?1000h";
        if (screen.mouse_encoding == MouseEncoding::Utf8) out += "\x1b[?1005h";
        if (screen.mouse_encoding == MouseEncoding::Sgr) out += "\x1b[?1006h";
    }
    if (!screen.cursor_visible) out += "\x1b[?25l";
    // The cursor goes last: its place may be one where no cell was written.
    out += "\x1b[";
    append_number(out, std::min<unsigned>(screen.cursor.row, screen.rows ? screen.rows - 1u : 0u) + 1u);
    out += ';';
    append_number(out, std::min<unsigned>(screen.cursor.column, screen.columns ? screen.columns - 1u : 0u) + 1u);
    out += 'H';
    return out;
}

}  // namespace kestrane::terminal
