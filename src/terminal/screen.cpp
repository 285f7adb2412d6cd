#include "terminal/screen.h"

#include "text/utf8.h"

#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrane::terminal {

namespace {

// libvterm marks the second half of a double-width character with this value.
constexpr std::uint32_t kWideContinuation = 0xFFFFFFFFu;
// Replies pile up only when nobody forwards them; keep the newest.
constexpr std::size_t kReplyLimit = 65'536;

CellColor from_vterm(const VTermColor& c, bool background) {
    CellColor out;
    if (background ? VTERM_COLOR_IS_DEFAULT_BG(&c) : VTERM_COLOR_IS_DEFAULT_FG(&c)) return out;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        out.kind = CellColor::Kind::Indexed;
        out.index = c.indexed.idx;
    } else {
        out.kind = CellColor::Kind::Rgb;
        out.red = c.rgb.red;
        out.green = c.rgb.green;
        out.blue = c.rgb.blue;
    }
    return out;
}

// Writes the cell into `out` in place: a snapshot fills every cell of the screen, and
// most hold one ASCII character.
void fill_cell(const VTermScreenCell& c, Cell& out) {
    out.text.clear();
    out.wide = false;
    out.wide_continuation = c.chars[0] == kWideContinuation;
    if (!out.wide_continuation) {
        if (c.chars[0] != 0 && c.chars[0] < 0x80 && c.chars[1] == 0)
            out.text.push_back(static_cast<char>(c.chars[0]));
        else
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) text::append_utf8(out.text, c.chars[i]);
        out.wide = c.width == 2;
    }
    out.foreground = from_vterm(c.fg, false);
    out.background = from_vterm(c.bg, true);
    out.bold = c.attrs.bold;
    out.italic = c.attrs.italic;
    out.underline = c.attrs.underline != VTERM_UNDERLINE_OFF;
    out.inverse = c.attrs.reverse;
}

Cell from_vterm(const VTermScreenCell& c) {
    Cell out;
    fill_cell(c, out);
    return out;
}

using Row = std::vector<Cell>;

// A cell that shows nothing: no character, the default ground, no inverse or underline.
bool is_blank(const VTermScreenCell& c) {
    return c.chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && !c.attrs.reverse &&
           c.attrs.underline == VTERM_UNDERLINE_OFF;
}

std::string row_text(const Row& row) {
    std::string out;
    for (const auto& cell : row) {
        if (cell.wide_continuation) continue;
        out += cell.text.empty() ? std::string(" ") : cell.text;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::uint16_t at_least_one(std::uint16_t n) { return n == 0 ? 1 : n; }
// libvterm (0.1.4) writes through a null pointer when a double-width character meets a
// screen one column wide.
std::uint16_t at_least_two(std::uint16_t n) { return n < 2 ? 2 : n; }

// Two inputs on which libvterm (0.1.4) damages memory, both found by fuzzing, are kept
// from it here; the state carries over between chunks:
// - It keeps CSI parameters in an array of 16 without checking the count: a sequence
//   with more than 18 separators writes past it (the damage shows when the screen is
//   freed). Programs never need more than 16 parameters, so separators past the 15th
//   and the digits after them are dropped, as terminals ignore surplus parameters.
// - A C1 control written as UTF-8 (U+0080 to U+009F) followed by an erase writes
//   through a null pointer, and its decoder keeps a lead byte pending across controls
//   and escape sequences, so the two halves need not be adjacent. Programs use the
//   7-bit ESC forms: C1 code points are dropped, and a UTF-8 sequence that something
//   else interrupts (or a stray continuation byte) becomes U+FFFD before it reaches
//   libvterm, so its decoder never holds a partial character across other bytes.
class InputGuard {
public:
    // The bytes to hand on: `bytes` itself when nothing needs looking at, else the kept
    // bytes in `scratch`.
    std::string_view filter(std::string_view bytes, std::string& scratch) {
        if (pending_size_ == 0 && state_ == State::Ground && plain_ascii(bytes)) return bytes;
        scratch.clear();
        scratch.reserve(bytes.size() + 16);
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        while (p < end) {
            // What passes unchanged goes over as a run: ASCII outside sequences, and a CSI's
            // numbers and separators up to the limit.
            if (pending_size_ == 0) {
                const char* const run = p;
                if (state_ == State::Ground) {
                    while (p < end && static_cast<unsigned char>(*p) < 0x80 && *p != 0x1B) ++p;
                } else if (state_ == State::Csi && !surplus_) {
                    for (; p < end; ++p) {
                        if (*p >= '0' && *p <= '9') continue;
                        if ((*p == ';' || *p == ':') && separators_ < kSeparatorLimit) {
                            ++separators_;
                            continue;
                        }
                        break;
                    }
                }
                if (p > run) {
                    scratch.append(run, static_cast<std::size_t>(p - run));
                    continue;
                }
            }
            take(static_cast<unsigned char>(*p++), scratch);
        }
        return scratch;
    }

private:
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

    static bool plain_ascii(std::string_view bytes) {
        for (char ch : bytes) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x80 || c == 0x1B) return false;
        }
        return true;
    }

    static std::size_t sequence_length(unsigned char lead) {
        if (lead >= 0xC2 && lead <= 0xDF) return 2;
        if (lead >= 0xE0 && lead <= 0xEF) return 3;
        if (lead >= 0xF0 && lead <= 0xF4) return 4;
        return 0;
    }

    void take(unsigned char c, std::string& out) {
        if (pending_size_ > 0) {
            if ((c & 0xC0) == 0x80) {
                pending_[pending_size_++] = static_cast<char>(c);
                if (pending_size_ < sequence_length(static_cast<unsigned char>(pending_[0]))) return;
                if (!is_c1(pending_, pending_size_)) out.append(pending_, pending_size_);
                pending_size_ = 0;
                return;
            }
            out += kReplacement;  // interrupted: the partial character is broken
            pending_size_ = 0;
        }
        if (c < 0x80) {
            if (step(c)) out += static_cast<char>(c);
        } else if (sequence_length(c) > 0) {
            pending_[0] = static_cast<char>(c);
            pending_size_ = 1;
        } else {
            out += kReplacement;  // a stray continuation byte or one UTF-8 never uses
        }
    }

    // The decoded code point lies in U+0080..U+009F (overlong forms included).
    static bool is_c1(const char* bytes, std::size_t size) {
        std::uint32_t cp = static_cast<unsigned char>(bytes[0]) & (size == 2 ? 0x1F : size == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < size; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
        return cp >= 0x80 && cp <= 0x9F;
    }

private:
    static constexpr int kSeparatorLimit = 15;
    enum class State : std::uint8_t { Ground, Escape, Csi };

    bool step(unsigned char c) {
        if (c == 0x1B) {
            state_ = State::Escape;
            return true;
        }
        switch (state_) {
            case State::Ground: return true;
            case State::Escape:
                // libvterm stays in its escape state through controls, intermediates and
                // bytes above 0x7F, and takes a later '[' as the start of a CSI.
                if (c == '[') {
                    state_ = State::Csi;
                    separators_ = 0;
                    surplus_ = false;
                } else if (c == 0x18 || c == 0x1A || (c >= 0x30 && c <= 0x7E)) {
                    state_ = State::Ground;
                }
                return true;
            case State::Csi:
                if (c == ';' || c == ':') {
                    if (separators_ >= kSeparatorLimit) return !(surplus_ = true);
                    ++separators_;
                    return true;
                }
                if (c >= '0' && c <= '9') return !surplus_;
                // A final byte, CAN or SUB ends the sequence; anything else stays inside.
                if ((c >= 0x40 && c <= 0x7E) || c == 0x18 || c == 0x1A) state_ = State::Ground;
                return true;
        }
        return true;
    }

    State state_ = State::Ground;
    int separators_ = 0;
    bool surplus_ = false;
    char pending_[4] = {};        // a UTF-8 character still incomplete
    std::size_t pending_size_ = 0;
};

// The DEC private modes the keyboard and the mouse reports depend on. libvterm keeps
// them to itself, so the same byte stream is followed here: only escape sequences
// matter, and of those only CSI ? Pm h / l and the two resets. A sequence split between
// chunks is completed by the next chunk.
class ModeScanner {
public:
    bool application_cursor_keys = false;
    bool bracketed_paste = false;
    MouseEncoding mouse_encoding = MouseEncoding::Default;

    void feed(std::string_view bytes) {
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        while (p < end) {
            if (state_ == State::Ground) {
                p = static_cast<const char*>(std::memchr(p, 0x1B, static_cast<std::size_t>(end - p)));
                if (!p) return;
            } else if (state_ == State::Csi) {
                const char* const run = p;
                while (p < end && *p >= 0x30 && *p <= 0x3F) ++p;
                if (p > run) {
                    take_parameters(run, p);
                    continue;
                }
            }
            step(static_cast<unsigned char>(*p++));
        }
    }

private:
    enum class State : std::uint8_t { Ground, Escape, Csi };
    // Longer parameter strings are never mode changes worth following.
    static constexpr std::size_t kParameterLimit = 64;

    void step(unsigned char c) {
        switch (state_) {
            case State::Ground:
                if (c == 0x1B) state_ = State::Escape;
                return;
            case State::Escape:
                if (c == '[') {
                    state_ = State::Csi;
                    parameters_.clear();
                    intermediates_.clear();
                    overflow_ = false;
                } else if (c == 'c') {
                    reset();
                    state_ = State::Ground;
                } else if (c != 0x1B) {
                    state_ = State::Ground;
                }
                return;
            case State::Csi:
                if (c == 0x1B) {
                    state_ = State::Escape;
                } else if (c == 0x18 || c == 0x1A) {
                    state_ = State::Ground;  // CAN and SUB cancel the sequence
                } else if (c >= 0x30 && c <= 0x3F) {
                    const char parameter = static_cast<char>(c);
                    take_parameters(&parameter, &parameter + 1);
                } else if (c >= 0x20 && c <= 0x2F) {
                    if (intermediates_.size() < 4) intermediates_ += static_cast<char>(c);
                    else overflow_ = true;
                } else if (c >= 0x40 && c <= 0x7E) {
                    if (!overflow_) dispatch(static_cast<char>(c));
                    state_ = State::Ground;
                }
                // Other control characters run inside a sequence without ending it.
                return;
        }
    }

    // Only a private mode's parameters are read; of any other the first byte tells enough.
    void take_parameters(const char* from, const char* to) {
        if (parameters_.empty() ? *from != '?' : parameters_[0] != '?') {
            if (parameters_.empty()) parameters_ = *from;
            return;
        }
        const std::size_t n = static_cast<std::size_t>(to - from), room = kParameterLimit - parameters_.size();
        if (n > room) overflow_ = true;
        parameters_.append(from, std::min(n, room));
    }

    void dispatch(char final) {
        if (final == 'p' && intermediates_ == "!" && parameters_.empty()) {
            reset();  // DECSTR
            return;
        }
        if ((final != 'h' && final != 'l') || !intermediates_.empty() || parameters_.empty() ||
            parameters_[0] != '?')
            return;
        const bool on = final == 'h';
        std::size_t start = 1;
        while (start <= parameters_.size()) {
            std::size_t end = parameters_.find(';', start);
            if (end == std::string::npos) end = parameters_.size();
            std::string_view number(parameters_.data() + start, end - start);
            if (number == "1") application_cursor_keys = on;
            else if (number == "2004") bracketed_paste = on;
            else if (number == "1005") mouse_encoding = on ? MouseEncoding::Utf8 : MouseEncoding::Default;
            else if (number == "1006") mouse_encoding = on ? MouseEncoding::Sgr : MouseEncoding::Default;
            start = end + 1;
        }
    }

    void reset() {
        application_cursor_keys = false;
        bracketed_paste = false;
        mouse_encoding = MouseEncoding::Default;
    }

    State state_ = State::Ground;
    std::string parameters_;
    std::string intermediates_;
    bool overflow_ = false;
};

// A scrollback line as it is kept: libvterm hands lines over as cells of 40 bytes each,
// almost all of them one ASCII character in the look of their neighbours, so a line keeps
// its characters as bytes and its look as runs of cells that share it, about a twentieth
// of the size. Converting back gives the same cells.
//
// The characters, cell by cell: 0x00 a blank cell, 0xFF the second half of a wide
// character, otherwise the cell's first code point in UTF-8's layout (any value up to
// 0x1FFFFF, unchecked, so nothing is lost) followed by each further code point (the
// combining marks) behind a 0xFE byte. Neither 0xFE nor 0xFF starts a UTF-8 sequence.
struct StoredRun {
    VTermScreenCellAttrs attrs;
    VTermColor foreground;
    VTermColor background;
    std::uint16_t cells = 0;
    char width = 1;
};

struct StoredLine {
    std::string chars;
    std::vector<StoredRun> runs;
};

bool same_color(const VTermColor& a, const VTermColor& b) {
    if (a.type != b.type) return false;
    if (VTERM_COLOR_IS_INDEXED(&a)) return a.indexed.idx == b.indexed.idx;
    return a.rgb.red == b.rgb.red && a.rgb.green == b.rgb.green && a.rgb.blue == b.rgb.blue;
}

bool same_attrs(const VTermScreenCellAttrs& a, const VTermScreenCellAttrs& b) {
    return a.bold == b.bold && a.underline == b.underline && a.italic == b.italic && a.blink == b.blink &&
           a.reverse == b.reverse && a.strike == b.strike && a.font == b.font && a.dwl == b.dwl && a.dhl == b.dhl;
}

bool same_look(const StoredRun& run, const VTermScreenCell& cell) {
    return run.width == cell.width && same_attrs(run.attrs, cell.attrs) && same_color(run.foreground, cell.fg) &&
           same_color(run.background, cell.bg);
}

void put_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads one code point written by put_code_point at `at`, moving past it.
std::uint32_t take_code_point(std::string_view in, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(in[at++]);
    std::size_t more = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    std::uint32_t cp = more == 0 ? lead : more == 1 ? (lead & 0x1F) : more == 2 ? (lead & 0x0F) : (lead & 0x07);
    for (; more > 0 && at < in.size(); --more) cp = (cp << 6) | (static_cast<unsigned char>(in[at++]) & 0x3F);
    return cp;
}

StoredLine store_line(const VTermScreenCell* cells, int count) {
    StoredLine line;
    for (int i = 0; i < count; ++i) {
        const VTermScreenCell& c = cells[i];
        if (c.chars[0] == 0) {
            line.chars += '\0';
        } else if (c.chars[0] == kWideContinuation) {
            line.chars += '\xFF';
        } else {
            put_code_point(line.chars, c.chars[0]);
            for (int k = 1; k < VTERM_MAX_CHARS_PER_CELL && c.chars[k] != 0; ++k) {
                line.chars += '\xFE';
                put_code_point(line.chars, c.chars[k]);
            }
        }
        if (!line.runs.empty() && same_look(line.runs.back(), c) && line.runs.back().cells < 0xFFFF) {
            ++line.runs.back().cells;
        } else {
            line.runs.push_back(StoredRun{c.attrs, c.fg, c.bg, 1, c.width});
        }
    }
    line.chars.shrink_to_fit();
    line.runs.shrink_to_fit();
    return line;
}

// The line's cells, written into `out` (resized to the line's length).
void load_line(const StoredLine& line, std::vector<VTermScreenCell>& out) {
    out.clear();
    std::size_t at = 0;
    const std::string_view chars = line.chars;
    for (const StoredRun& run : line.runs) {
        for (std::uint16_t k = 0; k < run.cells; ++k) {
            VTermScreenCell cell{};
            cell.width = run.width;
            cell.attrs = run.attrs;
            cell.fg = run.foreground;
            cell.bg = run.background;
            if (at < chars.size()) {
                const auto b = static_cast<unsigned char>(chars[at]);
                if (b == 0x00) {
                    ++at;
                } else if (b == 0xFF) {
                    ++at;
                    cell.chars[0] = kWideContinuation;
                } else {
                    cell.chars[0] = take_code_point(chars, at);
                    for (int n = 1; at < chars.size() && static_cast<unsigned char>(chars[at]) == 0xFE; ++n) {
                        ++at;
                        const std::uint32_t mark = take_code_point(chars, at);
                        if (n < VTERM_MAX_CHARS_PER_CELL) cell.chars[n] = mark;
                    }
                }
            }
            out.push_back(cell);
        }
    }
}

}  // namespace

struct Screen::Impl {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    VTermState* state = nullptr;
    std::uint16_t rows = 1;
    std::uint16_t columns = 1;
    std::size_t scrollback_limit = 0;
    // Oldest first, as libvterm hands the lines over, without their trailing blank cells,
    // in their stored form; converted only when shown or taken back.
    std::deque<StoredLine> scrollback;
    mutable std::vector<VTermScreenCell> line_cells;  // a stored line being read
    std::size_t offset = 0;
    CursorPosition cursor;
    bool cursor_visible = true;
    bool alternate = false;
    bool mouse = false;
    ModeScanner modes;
    InputGuard input_guard;
    std::string guarded;  // the guard's output when it dropped something
    std::string replies;
    // Once compacted (vt is null): the shown rows of the live screen, each as wide as the
    // screen, and the blank cell the emulator would have cleared with (its pen).
    std::vector<StoredLine> frozen;
    VTermScreenCell frozen_blank{};
    VTermColor frozen_default_fg{}, frozen_default_bg{};
    // The last snapshot, kept until the screen changes: a view copies the screen several
    // times a frame, and most frames nothing arrived in between.
    mutable std::shared_ptr<const ScreenSnapshot> cache;

    // Row r of the view scrolled back by offset lines, written into out[0..columns).
    void fill_shown_row(int r, Cell* out) const {
        const auto k = static_cast<int>(offset);
        if (r >= k && !vt) {
            load_line(frozen[static_cast<std::size_t>(r - k)], line_cells);
            for (std::size_t i = 0; i < line_cells.size() && i < columns; ++i) out[i] = from_vterm(line_cells[i]);
            return;
        }
        if (r >= k) {
            for (int col = 0; col < columns; ++col) {
                VTermScreenCell cell{};
                if (vterm_screen_get_cell(screen, VTermPos{r - k, col}, &cell)) fill_cell(cell, out[col]);
            }
            return;
        }
        load_line(scrollback[scrollback.size() - offset + static_cast<std::size_t>(r)], line_cells);
        const auto& line = line_cells;
        for (std::size_t i = 0; i < line.size() && i < columns; ++i) out[i] = from_vterm(line[i]);
        if (columns > 0 && out[columns - 1].wide) out[columns - 1] = Cell{};  // its other half was cut off
    }

    Row shown_row(int r) const {
        Row out(columns);
        fill_shown_row(r, out.data());
        return out;
    }

    // A blank cell in the live screen's default look, for rows that come back shorter.
    VTermScreenCell blank_cell() const {
        VTermScreenCell out{};
        out.width = 1;
        if (state) vterm_state_get_default_colors(state, &out.fg, &out.bg);
        else out.fg = frozen_default_fg, out.bg = frozen_default_bg;
        return out;
    }

    // What libvterm (0.1.4) does to its screen on a resize, done to the frozen rows: a
    // shorter primary screen first scrolls the rows above the cursor and the last
    // written row into the scrollback, a taller one takes lines back from it; rows and
    // columns gained are cleared with the pen. The cursor moves with the rows.
    void resize_frozen(std::uint16_t new_rows, std::uint16_t new_columns) {
        int cursor_row = cursor.row;
        if (!alternate && new_rows < rows) {
            int row = rows - 1;
            for (; row >= new_rows; --row)
                if (frozen[static_cast<std::size_t>(row)].chars.find_first_not_of('\0') != std::string::npos ||
                    cursor_row == row)
                    break;
            const int scrolled = row + 1 - new_rows;
            for (int i = 0; i < scrolled; ++i) {
                load_line(frozen[static_cast<std::size_t>(i)], line_cells);
                on_pushline(columns, line_cells.data(), this);
            }
            if (scrolled > 0) {
                frozen.erase(frozen.begin(), frozen.begin() + scrolled);
                cursor_row -= scrolled;
            }
        }
        if (new_columns != columns) {
            for (StoredLine& line : frozen) {
                load_line(line, line_cells);
                line_cells.resize(new_columns, frozen_blank);
                line = store_line(line_cells.data(), new_columns);
            }
        }
        std::vector<VTermScreenCell> blank_row(new_columns, frozen_blank);
        frozen.resize(std::min<std::size_t>(frozen.size(), new_rows));
        while (frozen.size() < new_rows) frozen.push_back(store_line(blank_row.data(), new_columns));
        if (!alternate && new_rows > rows) {
            std::vector<VTermScreenCell> popped(new_columns);
            for (int n = new_rows - rows; n > 0; --n) {
                if (!on_popline(new_columns, popped.data(), this)) break;
                // The emulator writes the line over a cleared row, cell by cell, skipping
                // the second halves of wide characters (which keep the pen's look).
                for (std::size_t i = 0; i < popped.size(); ++i) {
                    if (popped[i].chars[0] != kWideContinuation) continue;
                    VTermScreenCell half = frozen_blank;
                    half.chars[0] = kWideContinuation;
                    popped[i] = half;
                }
                frozen.pop_back();
                frozen.insert(frozen.begin(), store_line(popped.data(), new_columns));
                ++cursor_row;
            }
        }
        rows = new_rows;
        columns = new_columns;
        cursor = {static_cast<std::uint16_t>(std::clamp(cursor_row, 0, rows - 1)),
                  static_cast<std::uint16_t>(std::clamp<int>(cursor.column, 0, columns - 1))};
    }

    static int on_movecursor(VTermPos pos, VTermPos, int visible, void* user) {
        auto* self = static_cast<Impl*>(user);
        self->cursor = {static_cast<std::uint16_t>(std::clamp(pos.row, 0, self->rows - 1)),
                        static_cast<std::uint16_t>(std::clamp(pos.col, 0, self->columns - 1))};
        (void)visible;  // the property below is the cursor's mode; this is only blink phase
        return 1;
    }

    static int on_settermprop(VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean != 0;
        else if (prop == VTERM_PROP_ALTSCREEN) self->alternate = value->boolean != 0;
        else if (prop == VTERM_PROP_MOUSE) self->mouse = value->number != VTERM_PROP_MOUSE_NONE;
        return 1;
    }

    static int on_pushline(int cols, const VTermScreenCell* cells, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (self->scrollback_limit == 0) return 1;
        int used = cols;
        while (used > 0 && is_blank(cells[used - 1])) --used;
        if (self->scrollback.size() >= self->scrollback_limit) self->scrollback.pop_front();
        self->scrollback.push_back(store_line(cells, used));
        // A reader scrolled back keeps looking at the same lines while output arrives.
        if (self->offset > 0) self->offset = std::min(self->offset + 1, self->scrollback.size());
        return 1;
    }

    static int on_popline(int cols, VTermScreenCell* cells, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (self->scrollback.empty()) return 0;
        std::vector<VTermScreenCell>& line = self->line_cells;
        load_line(self->scrollback.back(), line);
        self->scrollback.pop_back();
        self->offset = std::min(self->offset, self->scrollback.size());
        const VTermScreenCell blank = self->blank_cell();
        for (int i = 0; i < cols; ++i) cells[i] = static_cast<std::size_t>(i) < line.size() ? line[static_cast<std::size_t>(i)] : blank;
        // A wide character whose second half no longer fits is dropped.
        if (cols > 0 && static_cast<std::size_t>(cols) < line.size() && line[static_cast<std::size_t>(cols) - 1].width == 2)
            cells[cols - 1] = blank;
        return 1;
    }

    static void on_output(const char* bytes, std::size_t len, void* user) {
        auto* self = static_cast<Impl*>(user);
        self->replies.append(bytes, len);
        if (self->replies.size() > kReplyLimit) self->replies.erase(0, self->replies.size() - kReplyLimit);
    }

    // libvterm keeps the pointer: the table lives for the whole program.
    static const VTermScreenCallbacks* callbacks() {
        static const VTermScreenCallbacks table = {
            nullptr,  // damage
            nullptr,  // moverect
            &on_movecursor,
            &on_settermprop,
            nullptr,  // bell
            nullptr,  // resize
            &on_pushline,
            &on_popline,
        };
        return &table;
    }
};

Screen::Screen(std::uint16_t rows, std::uint16_t columns, std::size_t scrollback_lines)
    : impl_(std::make_unique<Impl>()) {
    impl_->rows = at_least_one(rows);
    impl_->columns = at_least_two(columns);
    impl_->scrollback_limit = scrollback_lines;
    impl_->vt = vterm_new(impl_->rows, impl_->columns);
    vterm_set_utf8(impl_->vt, 1);
    vterm_output_set_callback(impl_->vt, &Impl::on_output, impl_.get());
    impl_->state = vterm_obtain_state(impl_->vt);
    impl_->screen = vterm_obtain_screen(impl_->vt);
    vterm_screen_set_callbacks(impl_->screen, Impl::callbacks(), impl_.get());
    vterm_screen_enable_altscreen(impl_->screen, 1);
    vterm_screen_reset(impl_->screen, 1);
}

Screen::~Screen() {
    if (impl_ && impl_->vt) vterm_free(impl_->vt);
}

void Screen::feed(std::string_view bytes) {
    if (bytes.empty() || !impl_->vt) return;
    impl_->cache.reset();
    const std::string_view kept = impl_->input_guard.filter(bytes, impl_->guarded);
    vterm_input_write(impl_->vt, kept.data(), kept.size());
    impl_->modes.feed(kept);
    // Whatever libvterm restored, the cursor stays on the screen.
    VTermPos pos;
    vterm_state_get_cursorpos(impl_->state, &pos);
    if (pos.row < 0 || pos.col < 0 || pos.row >= impl_->rows || pos.col >= impl_->columns) {
        const int row = std::clamp(pos.row, 0, impl_->rows - 1), column = std::clamp(pos.col, 0, impl_->columns - 1);
        const std::string move = "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
        vterm_input_write(impl_->vt, move.data(), move.size());
    }
}

void Screen::resize(std::uint16_t rows, std::uint16_t columns) {
    rows = at_least_one(rows);
    columns = at_least_two(columns);
    if (rows == impl_->rows && columns == impl_->columns) return;
    const bool shrinks = rows < impl_->rows || columns < impl_->columns;
    impl_->cache.reset();
    if (!impl_->vt) {
        impl_->resize_frozen(rows, columns);
        impl_->offset = std::min(impl_->offset, impl_->scrollback.size());
        return;
    }
    vterm_set_size(impl_->vt, rows, columns);
    impl_->rows = rows;
    impl_->columns = columns;
    impl_->offset = std::min(impl_->offset, impl_->scrollback.size());
    VTermPos pos;
    vterm_state_get_cursorpos(impl_->state, &pos);
    if (shrinks) {
        // libvterm (0.1.4) leaves two states behind a shrink that its next write turns
        // into a crash: a scroll region whose top no longer lies on the screen, and a
        // cursor above the top row (it scrolls by the text below the cursor, not by the
        // rows above it). Terminals reset the margins on a resize (programs set them
        // again on SIGWINCH); the cursor keeps its place, the top row at the least.
        // Resetting the margins homes the cursor, so it is moved back relatively. A saved
        // cursor (DECSC) is not clamped either, and restoring it would put the cursor
        // off the screen: the cursor's place now is saved instead.
        std::string fix = "\x1b[r\x1b[s";
        const int row = std::max(pos.row, 0), column = std::max(pos.col, 0);
        if (row > 0) fix += "\x1b[" + std::to_string(row) + "B";
        if (column > 0) fix += "\x1b[" + std::to_string(column) + "C";
        fix += "\x1b" "7";
        vterm_input_write(impl_->vt, fix.data(), fix.size());
        vterm_state_get_cursorpos(impl_->state, &pos);
    }
    impl_->cursor = {static_cast<std::uint16_t>(std::max(pos.row, 0)), static_cast<std::uint16_t>(std::max(pos.col, 0))};
}

std::uint16_t Screen::rows() const { return impl_->rows; }
std::uint16_t Screen::columns() const { return impl_->columns; }
std::size_t Screen::scrollback_size() const { return impl_->scrollback.size(); }

void Screen::set_scrollback_offset(std::size_t offset) {
    const std::size_t capped = std::min(offset, impl_->scrollback.size());
    if (capped != impl_->offset) impl_->cache.reset();
    impl_->offset = capped;
}

std::size_t Screen::scrollback_offset() const { return impl_->offset; }

std::vector<std::string> Screen::lines() const {
    std::vector<std::string> out;
    out.reserve(impl_->rows);
    for (int r = 0; r < impl_->rows; ++r) out.push_back(row_text(impl_->shown_row(r)));
    return out;
}

std::string Screen::contents() const {
    std::string out;
    auto all = lines();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i) out += '\n';
        out += all[i];
    }
    return out;
}

Cell Screen::cell(std::uint16_t row, std::uint16_t column) const {
    if (row >= impl_->rows || column >= impl_->columns) return {};
    return impl_->shown_row(row)[column];
}

CursorPosition Screen::cursor() const { return impl_->cursor; }
bool Screen::cursor_visible() const { return impl_->cursor_visible; }
bool Screen::alternate_screen() const { return impl_->alternate; }
bool Screen::mouse_reporting() const { return impl_->mouse; }
MouseEncoding Screen::mouse_encoding() const { return impl_->modes.mouse_encoding; }
bool Screen::application_cursor_keys() const { return impl_->modes.application_cursor_keys; }
bool Screen::bracketed_paste() const { return impl_->modes.bracketed_paste; }

ScreenSnapshot Screen::snapshot() const { return *shared_snapshot(); }

std::shared_ptr<const ScreenSnapshot> Screen::shared_snapshot() const {
    if (!impl_->cache) impl_->cache = std::make_shared<const ScreenSnapshot>(build_snapshot());
    return impl_->cache;
}

void Screen::release_shared_snapshot() { impl_->cache.reset(); }

ScreenSnapshot Screen::build_snapshot() const {
    ScreenSnapshot out;
    out.rows = impl_->rows;
    out.columns = impl_->columns;
    out.cells.resize(static_cast<std::size_t>(out.rows) * out.columns);
    for (int r = 0; r < impl_->rows; ++r)
        impl_->fill_shown_row(r, out.cells.data() + static_cast<std::size_t>(r) * out.columns);
    out.cursor = impl_->cursor;
    out.cursor_visible = impl_->cursor_visible;
    out.alternate_screen = impl_->alternate;
    out.mouse_reporting = impl_->mouse;
    out.mouse_encoding = impl_->modes.mouse_encoding;
    out.application_cursor_keys = impl_->modes.application_cursor_keys;
    out.bracketed_paste = impl_->modes.bracketed_paste;
    out.scrollback_offset = impl_->offset;
    return out;
}

std::string Screen::take_replies() { return std::exchange(impl_->replies, {}); }

void Screen::compact() {
    Impl& s = *impl_;
    if (!s.vt) return;
    std::vector<VTermScreenCell> row(s.columns);
    std::vector<StoredLine> frozen;  // taken over only whole
    frozen.reserve(s.rows);
    for (int r = 0; r < s.rows; ++r) {
        for (int col = 0; col < s.columns; ++col) {
            row[static_cast<std::size_t>(col)] = VTermScreenCell{};
            vterm_screen_get_cell(s.screen, VTermPos{r, col}, &row[static_cast<std::size_t>(col)]);
        }
        frozen.push_back(store_line(row.data(), s.columns));
    }
    s.frozen = std::move(frozen);
    // The pen, as libvterm clears new cells with it.
    VTermScreenCell& blank = s.frozen_blank;
    blank = VTermScreenCell{};
    blank.width = 1;
    VTermValue value;
    if (vterm_state_get_penattr(s.state, VTERM_ATTR_BOLD, &value)) blank.attrs.bold = value.boolean;
    if (vterm_state_get_penattr(s.state, VTERM_ATTR_UNDERLINE, &value)) blank.attrs.underline = value.number;
    if (vterm_state_get_penattr(s.state, VTERM_ATTR_ITALIC, &value)) blank.attrs.italic = value.boolean;
    if (vterm_state_get_penattr(s.state, VTERM_ATTR_BLINK, &value)) blank.attrs.blink = value.boolean;
    if (vterm_state_get_penattr(s.state, VTERM_ATTR_REVERSE, &value)) blank.attrs.reverse = value.boolean;
    if (vterm_state_get_penattr(s.state, VTERM_ATTR_STRIKE, &value)) blank.attrs.strike = value.boolean;
    if (vterm_state_get_penattr(s.state, VTERM_ATTR_FONT, &value)) blank.attrs.font = value.number;
    if (vterm_state_get_penattr(s.state, VTERM_ATTR_FOREGROUND, &value)) blank.fg = value.color;
    if (vterm_state_get_penattr(s.state, VTERM_ATTR_BACKGROUND, &value)) blank.bg = value.color;
    vterm_state_get_default_colors(s.state, &s.frozen_default_fg, &s.frozen_default_bg);
    vterm_free(s.vt);
    s.vt = nullptr;
    s.screen = nullptr;
    s.state = nullptr;
    s.line_cells = {};
    s.guarded = {};
    s.cache.reset();
}

bool Screen::compacted() const { return !impl_->vt; }

}  // namespace kestrane::terminal
