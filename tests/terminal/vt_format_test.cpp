// A screen written back as VT bytes: fed to a fresh screen of the same size they give the
// same cells, cursor and modes, for what programs draw (colours of every kind, attributes,
// blanks erased in colour, double-width and combining characters, full rows, the
// alternate screen with its keyboard and mouse modes) and for a view scrolled back; read
// straight back from those bytes, the cells are the ones the emulator draws from them.
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "terminal/screen.h"
#include "terminal/vt_format.h"
#include "text/utf8.h"

namespace kestrane::terminal {
namespace {

// The first cell that differs, as "row,column", or none.
std::string first_difference(const ScreenSnapshot& a, const ScreenSnapshot& b) {
    if (a.rows != b.rows || a.columns != b.columns) return "size";
    for (std::uint16_t r = 0; r < a.rows; ++r)
        for (std::uint16_t c = 0; c < a.columns; ++c)
            if (!(a.at(r, c) == b.at(r, c)))
                return std::to_string(r) + "," + std::to_string(c) + " '" + a.at(r, c).text + "' vs '" +
                       b.at(r, c).text + "'";
    return "";
}

void expect_same_screen(const ScreenSnapshot& host, const ScreenSnapshot& replayed) {
    EXPECT_EQ(first_difference(host, replayed), "");
    EXPECT_EQ(host.cursor, replayed.cursor);
    EXPECT_EQ(host.cursor_visible, replayed.cursor_visible);
    EXPECT_EQ(host.alternate_screen, replayed.alternate_screen);
    EXPECT_EQ(host.mouse_reporting, replayed.mouse_reporting);
    EXPECT_EQ(host.mouse_encoding, replayed.mouse_encoding);
    EXPECT_EQ(host.application_cursor_keys, replayed.application_cursor_keys);
    EXPECT_EQ(host.bracketed_paste, replayed.bracketed_paste);
}

ScreenSnapshot replay(const ScreenSnapshot& host) {
    Screen fresh(host.rows, host.columns, 0);
    fresh.feed(format_screen(host));
    return fresh.snapshot();
}

TEST(VtFormat, ProgramsOutputReplaysToTheSameScreen) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"a prompt and a command", "$ echo hi\r\nhi\r\n$ "},
        {"the sixteen colours and their bright forms",
         "\x1b[31mred\x1b[42mon green\x1b[0m \x1b[1;94mbright\x1b[0m \x1b[97;100mgrey\x1b[0m"},
        {"256 colours and true colour", "\x1b[38;5;208morange\x1b[48;5;17m navy \x1b[38;2;1;2;3;48;2;250;128;0mrgb\x1b[0m"},
        {"attributes", "\x1b[1mbold\x1b[0;3m italic\x1b[0;4m under\x1b[0;7m inverse\x1b[1;3;4;7m all\x1b[m"},
        {"blanks erased in colour", "\x1b[44m\x1b[2K\x1b[0mtext on a line erased blue\r\n\x1b[7;41m   \x1b[5X\x1b[0m\x1b[20Gend"},
        {"double-width and combining characters", "中文 e\xcc\x81 \xf0\x9f\x98\x80 ok\r\n\x1b[18G中"},
        {"a double-width character over a coloured half", "\x1b[45m\x1b[K\x1b[0m\x1b[3G中\x1b[10Gx"},
        {"a full row and the cursor waiting to wrap", std::string(20, 'x') + "\r\n" + std::string(20, 'y')},
        {"the last row", "\x1b[6;1Hbottom" + std::string(14, '.')},
        {"modes of a full-screen program",
         "\x1b[?1049h\x1b[?1h\x1b[?2004h\x1b[?1000h\x1b[?1006h\x1b[?25l\x1b[2;3Hmenu\x1b[4;1H\x1b[7m item \x1b[0m"},
        {"utf-8 mouse reports", "\x1b[?1000h\x1b[?1005hx"},
        {"the cursor in the middle", "abc\x1b[3;7H"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen host(6, 20, 0);
        host.feed(c.bytes);
        const ScreenSnapshot shown = host.snapshot();
        expect_same_screen(shown, replay(shown));
    }
}

// A scrolled-back copy is a screen like any other: its rows come from the scrollback.
TEST(VtFormat, AViewScrolledBackReplaysItsRows) {
    Screen host(5, 30, 500);
    std::string out;
    for (int i = 0; i < 40; ++i) out += "\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\x1b[0m\r\n";
    host.feed(out);
    host.set_scrollback_offset(20);
    const ScreenSnapshot back = host.snapshot();
    ASSERT_EQ(back.scrollback_offset, 20u);
    const ScreenSnapshot replayed = replay(back);
    expect_same_screen(back, replayed);
    Screen check(5, 30, 0);
    check.feed(format_screen(back));
    EXPECT_EQ(check.lines().front(), "line 16");
}

// The bytes begin with a full reset: a parser that already shows something is redrawn.
TEST(VtFormat, APaintedParserIsRedrawnWhole) {
    Screen host(4, 12, 0);
    host.feed("\x1b[32mnew\x1b[0m");
    Screen viewer(4, 12, 0);
    viewer.feed("\x1b[?1049h\x1b[41mold old old\r\nmore\x1b[?25l");
    viewer.feed(format_screen(host.snapshot()));
    expect_same_screen(host.snapshot(), viewer.snapshot());
}

// A replay may start at the last full reset, unless something before it outlives the
// reset: then it starts at the beginning. Either way it ends on the screen the whole
// stream draws.
TEST(VtFormat, AReplayStartsAtTheLastResetNothingOutlives) {
    Screen first(6, 20, 0), second(6, 20, 0);
    first.feed("\x1b[31mfirst redraw\x1b[2;5H");
    second.feed("\x1b[44msecond\x1b[0m\r\n\x1b[7mredraw");
    struct Case {
        const char* name;
        std::string skipped;  // what the replay leaves out
        std::string replayed;
    };
    const std::vector<Case> cases = {
        {"redraws one after another", format_screen(first.snapshot()), format_screen(second.snapshot())},
        {"modes a reset puts back", "\x1b[?25l\x1b[?1h\x1b[?2004h\x1b[1;2r\x1b[4hold", "\x1b" "cnew"},
        {"a reset ending a title", "old\x1b]0;ti", "\x1b" "ctle"},
        {"a reset cutting a sequence short", "old\x1b[3", "\x1b" "c1mnew"},
        {"a lasting mode after the last reset", "old", "\x1b" "c\x1b[?1049h\x1b[?1000hnew"},
        {"the earlier of two resets around a lasting mode", "x", "\x1b" "cA\x1b[?1000h\x1b" "cB"},
        {"the alternate screen before a reset", "", "\x1b[?1049halt\x1b" "cnew"},
        {"the alternate screen without its cursor", "", "\x1b[?1047halt\x1b" "cnew\x1b[?1047l"},
        {"mouse reports before a reset", "", "\x1b[?1000h\x1b" "cnew"},
        {"the reversed screen before a reset", "", "\x1b[?5h\x1b" "cnew"},
        {"a saved cursor", "", "\x1b[3;4H\x1b" "7\x1b" "cnew\x1b" "8x"},
        {"a cursor saved by CSI s", "", "\x1b[3;4H\x1b[s\x1b" "cnew\x1b[ux"},
        {"a lasting mode split by a control", "", "\x1b[?10\n49halt\x1b" "cnew"},
        {"a lasting mode with leading zeros", "", "\x1b[?001049halt\x1b" "cnew"},
        {"a lasting mode after harmless ones", "", "\x1b[?25;1;2004;1000h\x1b" "cnew"},
        {"a control character the input guard drops", "", "\x1b[?10\xc2\x85" "49halt\x1b" "cnew"},
        {"a lasting mode at the end, unfinished", "", "old\x1b[?1049"},
        {"no reset", "", "plain \x1b[1mtext"},
        {"an escape with an intermediate", "", "old\x1b#cnew"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.skipped + c.replayed;
        const std::size_t start = replay_start(bytes);
        EXPECT_EQ(start, c.skipped.size());
        Screen whole(6, 20, 0), from_start(6, 20, 0);
        whole.feed(bytes);
        from_start.feed(std::string_view(bytes).substr(start));
        expect_same_screen(whole.snapshot(), from_start.snapshot());
    }
}

// A formatted screen read straight from its bytes is the screen the emulator draws from
// them; bytes the reader cannot be sure of are left to the emulator.
ScreenSnapshot emulated(std::string_view bytes, std::uint16_t rows, std::uint16_t columns) {
    Screen fresh(rows, columns, 0);
    fresh.feed(bytes);
    return fresh.snapshot();
}

void expect_read_as_emulated(std::string_view bytes, std::uint16_t rows, std::uint16_t columns, bool readable) {
    const std::optional<ScreenSnapshot> read = read_formatted_screen(bytes, rows, columns);
    EXPECT_EQ(read.has_value(), readable);
    if (!read) return;
    const ScreenSnapshot drawn = emulated(bytes, rows, columns);
    expect_same_screen(drawn, *read);
    EXPECT_EQ(read->scrollback_offset, 0u);
}

TEST(VtFormat, AFormattedScreenIsReadAsTheEmulatorDrawsIt) {
    struct Case {
        const char* name;
        std::string output;
        bool readable;  // only characters one cell wide
    };
    const std::vector<Case> cases = {
        {"a prompt and a command", "$ echo hi\r\nhi\r\n$ ", true},
        {"colours of every kind and attributes",
         "\x1b[31mred\x1b[42mon green\x1b[0m \x1b[1;94mbright\x1b[38;5;208;48;5;17m idx \x1b[38;2;1;2;3;48;2;250;128;0mrgb"
         "\x1b[0;1;3;4;7m all\x1b[22;23m some\x1b[m",
         true},
        {"blanks erased in colour and inverse", "\x1b[44m\x1b[2K\x1b[0mtext\r\n\x1b[7;41m   \x1b[5X\x1b[0m\x1b[20Gend", true},
        {"a full row and the cursor waiting to wrap", std::string(20, 'x') + "\r\n" + std::string(20, 'y'), true},
        {"the last cell", "\x1b[6;20HZ", true},
        {"a full-screen program's modes",
         "\x1b[?1049h\x1b[?1h\x1b[?2004h\x1b[?1000h\x1b[?1006h\x1b[?25l\x1b[2;3Hmenu\x1b[4;1H\x1b[7m item \x1b[0m", true},
        {"utf-8 mouse reports", "\x1b[?1000h\x1b[?1005hx", true},
        {"box drawing, Latin-1 and punctuation", "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 caf\xc3\xa9 \xe2\x80\x94 \xe2\x80\xa2 \xe2\x96\x88", true},
        {"a double-width character", "ok \xe4\xb8\xad", false},
        {"a combining mark", "e\xcc\x81", false},
        {"an emoji", "\xf0\x9f\x98\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen host(6, 20, 0);
        host.feed(c.output);
        const ScreenSnapshot shown = host.snapshot();
        const std::string bytes = format_screen(shown);
        expect_read_as_emulated(bytes, 6, 20, c.readable);
        if (c.readable) expect_same_screen(shown, *read_formatted_screen(bytes, 6, 20));
    }
}

// Bytes cut short anywhere after the reset still read, as the emulator draws them: what
// is cut inside a sequence or a character waits for the rest there too.
TEST(VtFormat, EveryCutOfAFormattedScreenReadsAsTheEmulatorDrawsIt) {
    Screen host(4, 12, 0);
    host.feed("\x1b[1;38;2;9;8;7mbold\x1b[0m \xe2\x94\x80\xc3\xa9\r\n\x1b[44m\x1b[K\x1b[0m\x1b[?1h\x1b[?25l");
    const std::string bytes = format_screen(host.snapshot());
    const std::size_t header = std::string_view("\x1b" "c\x1b[?1047l").size();
    for (std::size_t length = header; length <= bytes.size(); ++length) {
        SCOPED_TRACE(::testing::PrintToString(bytes.substr(0, length)));
        expect_read_as_emulated(std::string_view(bytes).substr(0, length), 4, 12, true);
    }
}

// Every character taken as one cell wide is one for the emulator too.
TEST(VtFormat, EveryCharacterReadAsOneCellIsOneForTheEmulator) {
    const std::vector<std::pair<char32_t, char32_t>> ranges = {{0x20, 0x7E}, {0xA1, 0xFF}, {0x2010, 0x2027}, {0x2500, 0x259F}};
    for (const auto& [first, last] : ranges) {
        for (char32_t c = first; c <= last; ++c) {
            if (c == 0xAD) continue;
            std::string output = "a";
            text::append_utf8(output, c);
            output += "b";
            Screen host(2, 4, 0);
            host.feed(output);
            SCOPED_TRACE(static_cast<unsigned>(c));
            expect_read_as_emulated(format_screen(host.snapshot()), 2, 4, true);
        }
    }
}

// Whatever the bytes, a screen read from them is the one the emulator draws: screens a
// host could show, drawn at random, and their formatted bytes cut, changed or extended.
TEST(VtFormat, ReadBytesNeverDisagreeWithTheEmulator) {
    std::mt19937 random(37);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::vector<std::string> pieces = {
        "word ", "\r\n", "\x1b[1m", "\x1b[22m", "\x1b[3;4m", "\x1b[7m", "\x1b[0m", "\x1b[31m", "\x1b[45m",
        "\x1b[38;5;200m", "\x1b[48;2;9;8;7m", "\x1b[2K", "\x1b[3X", "\x1b[K", "\x1b[5;9H", "\x1b[H", "\x1b[20G",
        "\xe2\x94\x80", "\xc3\xa9", "\xe4\xb8\xad", "e\xcc\x81", "\x1b[?1049h", "\x1b[?1049l", "\x1b[?25l",
        "\x1b[?1h", "\x1b[?2004h", "\x1b[?1000h", "\x1b[?1006h", "\t", "\x1b[2J",
    };
    const std::string noise = "\x1b[;?0123456789mHXhlc\xc3\xe2\x94\x80\r\n\x07 a";
    std::size_t read_count = 0;
    for (int round = 0; round < 300; ++round) {
        const auto rows = static_cast<std::uint16_t>(1 + pick(8)), columns = static_cast<std::uint16_t>(2 + pick(30));
        Screen host(rows, columns, 0);
        std::string output;
        for (std::size_t k = pick(40); k > 0; --k) output += pieces[pick(pieces.size())];
        host.feed(output);
        std::string bytes = format_screen(host.snapshot());
        SCOPED_TRACE(::testing::PrintToString(bytes));
        if (const auto read = read_formatted_screen(bytes, rows, columns)) {
            ++read_count;
            expect_same_screen(emulated(bytes, rows, columns), *read);
        }
        for (int change = 0; change < 4; ++change) {
            std::string changed = bytes;
            switch (pick(3)) {
                case 0: changed.resize(pick(changed.size() + 1)); break;
                case 1: changed[pick(changed.size())] = noise[pick(noise.size())]; break;
                default: changed.insert(pick(changed.size() + 1), 1, noise[pick(noise.size())]); break;
            }
            if (const auto read = read_formatted_screen(changed, rows, columns)) {
                SCOPED_TRACE(::testing::PrintToString(changed));
                expect_same_screen(emulated(changed, rows, columns), *read);
            }
        }
    }
    // Most screens drawn here hold only characters read as they are.
    EXPECT_GT(read_count, 100u);
}

}  // namespace
}  // namespace kestrane::terminal
