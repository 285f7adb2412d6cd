// Fuzzes the terminal screen the way a session drives it: a screen of fuzzer-chosen
// size and scrollback length is fed the input in fuzzer-chosen chunks, interleaved with
// resizes, scrolled views, snapshots and taking the replies. After every step the model
// must hold together: one text line per row, a cell per row and column, the scrollback
// within its length, the view offset within the scrollback, the cursor on the screen,
// and every line well-formed UTF-8 no longer than its cells can hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "terminal/screen.h"
#include "text/utf8.h"

namespace kt = kestrane::terminal;

namespace {

#define CHECK(cond)                                                                      \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            std::fprintf(stderr, "invariant failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

// Code points in s when it is well-formed UTF-8, else -1.
long utf8_length(std::string_view s) {
    return kestrane::text::valid_utf8(s) ? static_cast<long>(kestrane::text::utf8_chars(s)) : -1;
}

void check(const kt::Screen& screen, std::size_t scrollback_limit, bool whole = true) {
    const auto rows = screen.rows();
    const auto columns = screen.columns();
    CHECK(rows >= 1 && columns >= 2);
    CHECK(screen.scrollback_size() <= scrollback_limit);
    CHECK(screen.scrollback_offset() <= screen.scrollback_size());
    auto cursor = screen.cursor();
    CHECK(cursor.row < rows);
    CHECK(cursor.column < columns);
    // Reading every cell is slow on a large screen; it is done every few steps and at the
    // end, so that inputs of many small steps stay well inside the time limit.
    if (!whole) return;
    auto lines = screen.lines();
    CHECK(lines.size() == rows);
    for (const auto& line : lines) {
        long n = utf8_length(line);
        CHECK(n >= 0);
        // A cell holds a character and up to five combining marks.
        CHECK(n <= static_cast<long>(columns) * 6);
        CHECK(line.empty() || line.back() != ' ');
    }
    auto snap = screen.snapshot();
    CHECK(snap.rows == rows && snap.columns == columns);
    CHECK(snap.cells.size() == static_cast<std::size_t>(rows) * columns);
    CHECK(snap.scrollback_offset == screen.scrollback_offset());
    for (const auto& cell : snap.cells) {
        CHECK(utf8_length(cell.text) >= 0);
        CHECK(!(cell.wide && cell.wide_continuation));
        CHECK(!cell.wide_continuation || cell.text.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    auto rows = in.ConsumeIntegralInRange<std::uint16_t>(1, 60);
    auto columns = in.ConsumeIntegralInRange<std::uint16_t>(1, 200);
    auto scrollback = in.ConsumeIntegralInRange<std::size_t>(0, 50);
    kt::Screen screen(rows, columns, scrollback);
    check(screen, scrollback);
    for (unsigned step = 1; in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
            case 0:
                screen.resize(in.ConsumeIntegralInRange<std::uint16_t>(0, 80),
                              in.ConsumeIntegralInRange<std::uint16_t>(0, 240));
                break;
            case 1: screen.set_scrollback_offset(in.ConsumeIntegralInRange<std::size_t>(0, 100)); break;
            case 2: (void)screen.take_replies(); break;
            default: screen.feed(in.ConsumeRandomLengthString(512)); break;
        }
        check(screen, scrollback, step % 8 == 0);
    }
    check(screen, scrollback);
    return 0;
}
