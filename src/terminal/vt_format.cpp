#include "terminal/vt_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The private modes a full reset puts back: cursor keys, origin, wrap, cursor blink and
// visibility, left and right margins, focus reports, bracketed paste. libvterm (0.1.4)
// leaves the others as they were: the alternate screen, mouse reports, the reversed
// screen.
bool reset_puts_back(std::uint32_t mode) {
    switch (mode) {
        case 1: case 6: case 7: case 12: case 25: case 69: case 1004: case 2004: return true;
        default: return false;
    }
}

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

// The bytes are followed as libvterm's parser takes them: every ESC starts a sequence (in
// a string too), controls run inside one without ending it, CAN and SUB cancel it, and
// ESC c is a full reset wherever it stands. Scanning stops, keeping the resets found so
// far, at the first sequence a reset would not undo and at anything it cannot be sure of
// (a non-ASCII byte inside a CSI, which the screen's input guard may drop).
std::size_t replay_start(std::string_view bytes) {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    std::size_t start = 0;
    const char* p = begin;
    auto byte = [](const char* at) { return static_cast<unsigned char>(*at); };
    while ((p = static_cast<const char*>(std::memchr(p, 0x1B, static_cast<std::size_t>(end - p))))) {
    escape:
        const char* const esc = p++;
        bool intermediates = false;
        unsigned char final = 0;
        for (; p < end; ++p) {
            const unsigned char c = byte(p);
            if (c == 0x1B) goto escape;
            if (c == 0x18 || c == 0x1A) break;
            if (c < 0x20 || c >= 0x7F) continue;  // controls run inside; libvterm skips the rest
            if (c <= 0x2F) {
                intermediates = true;
                continue;
            }
            final = c;
            ++p;
            break;
        }
        if (p >= end && final == 0) break;
        if (intermediates || final == 0) continue;
        if (final == 'c') {
            start = static_cast<std::size_t>(esc - begin);
            continue;
        }
        if (final == '7') return start;  // DECSC
        if (final != '[') continue;
        // Most sequences are numbers and a final byte with no leader (SGR, moves, erases):
        // of those only a saved cursor lasts.
        {
            const char* q = p;
            while (q < end && ((*q >= '0' && *q <= '9') || *q == ';' || *q == ':')) ++q;
            if (q < end && byte(q) >= 0x40 && byte(q) <= 0x7E) {
                if (*q == 's') return start;
                p = q + 1;
                continue;
            }
        }
        // A CSI: leader bytes, then numbers separated by ';' or ':', then intermediates and
        // the final byte; anything out of that order ends it unexecuted.
        enum class Part : std::uint8_t { Leader, Numbers, Intermediates } part = Part::Leader;
        bool leader = false, lasting = false, digits = false;
        std::uint32_t number = 0;
        auto close_number = [&] {
            if (digits && !reset_puts_back(number)) lasting = true;
            digits = false;
            number = 0;
        };
        for (;;) {
            if (p == end) return start;
            const unsigned char c = byte(p);
            if (c == 0x1B) goto escape;
            ++p;
            if (c == 0x18 || c == 0x1A) break;
            if (c < 0x20 || c == 0x7F) continue;
            if (c >= 0x80) return start;
            if (part == Part::Leader && c >= 0x3C && c <= 0x3F) {
                leader = true;
                continue;
            }
            if (part != Part::Intermediates) {
                part = Part::Numbers;
                if (c >= '0' && c <= '9') {
                    digits = true;
                    number = std::min<std::uint32_t>(number * 10 + (c - '0'), 1'000'000);
                    continue;
                }
                close_number();
                if (c == ';' || c == ':') continue;
                part = Part::Intermediates;
            }
            if (c >= 0x20 && c <= 0x2F) continue;
            if (c == 's' || (c == 'h' && leader && lasting)) return start;  // DECSC; a lasting mode
            break;
        }
    }
    return start;
}

}  // namespace kestrane::terminal
