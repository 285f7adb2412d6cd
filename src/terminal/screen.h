// The terminal screen model: a VT100/xterm screen of rows by columns with an optional
// scrollback, fed with the bytes a program writes and read back as cells and text. It
// backs the terminal sessions (whose reader thread feeds it and whose view draws copies
// of it) and renders a provider CLI's output the way a terminal would show it.
//
// The escape-sequence parser and the live grid are libvterm's, kept behind this
// interface; the scrollback, the scrolled view and every type handed out are ours, so
// the view never sees libvterm. A view draws from snapshot(), a copy taken under the
// session's lock, never from the live model.
//
// Thread safety: none. A session shares one Screen between its reader thread and the
// UI thread behind its own screen lock; every call here must be made under that lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::terminal {

struct CellColor {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t index = 0;  // Indexed: the palette index 0-255
    std::uint8_t red = 0, green = 0, blue = 0;  // Rgb
    bool operator==(const CellColor&) const = default;
};

struct Cell {
    std::string text;  // UTF-8: the character and its combining marks; empty for a blank
    CellColor foreground;
    CellColor background;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool inverse = false;
    bool wide = false;               // the first half of a double-width character
    bool wide_continuation = false;  // the second half: drawn by the cell before it
    bool operator==(const Cell&) const = default;
};

// How the program asked for mouse reports to be written (the encoding it switched on
// last; switching that one off again returns to the default).
enum class MouseEncoding : std::uint8_t { Default, Utf8, Sgr };

struct CursorPosition {
    std::uint16_t row = 0;
    std::uint16_t column = 0;
    bool operator==(const CursorPosition&) const = default;
};

// A copy of what the screen shows (at its scrollback offset), by value: rows * columns
// cells in reading order.
struct ScreenSnapshot {
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
    std::vector<Cell> cells;
    CursorPosition cursor;
    bool cursor_visible = true;
    bool alternate_screen = false;
    bool mouse_reporting = false;       // the program asked for mouse events
    MouseEncoding mouse_encoding = MouseEncoding::Default;
    bool application_cursor_keys = false;  // arrows, Home and End in their ESC O form
    bool bracketed_paste = false;          // pastes are to be framed by ESC [200~ and ESC [201~
    std::size_t scrollback_offset = 0;  // 0 is the live view

    const Cell& at(std::uint16_t row, std::uint16_t column) const {
        return cells[static_cast<std::size_t>(row) * columns + column];
    }
};

class Screen {
public:
    // At least 1 row and 2 columns (smaller sizes are raised to that); scrollback_lines 0
    // keeps no scrollback, so what scrolls off the top is gone.
    Screen(std::uint16_t rows, std::uint16_t columns, std::size_t scrollback_lines);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Processes a chunk of output bytes (UTF-8 text and escape sequences). A sequence
    // or character split between chunks is completed by the next chunk.
    void feed(std::string_view bytes);

    // Changes the size of the primary and the alternate screen (raised as above). Rows
    // that no longer fit go to the scrollback; a taller screen takes them back.
    void resize(std::uint16_t rows, std::uint16_t columns);

    std::uint16_t rows() const;
    std::uint16_t columns() const;

    // Lines scrolled off the top of the primary screen, at most the scrollback length.
    std::size_t scrollback_size() const;
    // Views the screen scrolled back by offset lines (0 is the live view), capped at
    // scrollback_size(). New output keeps the view where it is, up to that cap.
    void set_scrollback_offset(std::size_t offset);
    std::size_t scrollback_offset() const;

    // The text of each shown row, top to bottom, with trailing blanks removed; a
    // double-width character counts once.
    std::vector<std::string> lines() const;
    // lines() joined by line feeds.
    std::string contents() const;

    Cell cell(std::uint16_t row, std::uint16_t column) const;  // of the shown view
    CursorPosition cursor() const;                              // on the live screen
    bool cursor_visible() const;
    bool alternate_screen() const;
    bool mouse_reporting() const;
    MouseEncoding mouse_encoding() const;
    // The keyboard modes the program set (DECCKM and bracketed paste), which decide the
    // bytes a key or a paste is sent as. A full reset (ESC c) or a soft reset (CSI ! p)
    // clears them, as it clears the mouse encoding.
    bool application_cursor_keys() const;
    bool bracketed_paste() const;
    ScreenSnapshot snapshot() const;
    // The same copy, shared and never changed afterwards: taking it is cheap, and it can
    // be read outside the session's lock while new output changes the screen.
    std::shared_ptr<const ScreenSnapshot> shared_snapshot() const;
    // Lets go of the screen's hold on that copy (holders of it keep theirs); the next
    // shared_snapshot() builds it again.
    void release_shared_snapshot();

    // The terminal's own answers to the program's queries (device status and attribute
    // reports), which a session writes back to the child. Bounded: the oldest go first.
    std::string take_replies();

    // For a terminal whose output has ended: keeps what the screen shows in the compact
    // form the scrollback uses and frees the emulator (its primary and alternate grids are
    // most of a terminal's memory). Everything above reads the same afterwards; feed()
    // ignores further bytes, and resize() moves the kept rows as the emulator would.
    void compact();
    bool compacted() const;

private:
    ScreenSnapshot build_snapshot() const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrane::terminal
