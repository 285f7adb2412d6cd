// The terminal screen model over libvterm: escape sequences resolved to text, wrapping,
// what a screen without scrollback keeps, wide characters, resizing and the scrolled view.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "terminal/screen.h"
#include "terminal/selection.h"

namespace kestrane::terminal {
namespace {

using ::testing::ElementsAre;

std::string numbered_lines(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) {
        if (i > from) out += "\r\n";
        out += "line " + std::to_string(i);
    }
    return out;
}

// The shown rows that hold text, in order (blank rows dropped).
std::vector<std::string> text_rows(const Screen& screen) {
    std::vector<std::string> out;
    for (auto& line : screen.lines())
        if (!line.empty()) out.push_back(line);
    return out;
}

TEST(Screen, ColoursAndCursorMovesResolveToPlainText) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> rows;  // the first rows of the screen
    };
    const std::vector<Case> cases = {
        {"colours", "\x1b[1;31mRed\x1b[0m and \x1b[38;5;208mindexed\x1b[38;2;1;2;3m rgb\x1b[m", {"Red and indexed rgb"}},
        {"absolute moves", "\x1b[3;5Hthird\x1b[1;1Hfirst", {"first", "", "    third"}},
        {"carriage return overwrites", "Loading...\rDone      ", {"Done"}},
        {"erase line", "secret text\r\x1b[2Kshown", {"shown"}},
        {"relative moves", "ab\x1b[2Ccd\x1b[1B\x1b[3Dx", {"ab  cd", "   x"}},
        {"backspace", "abc\b\bZ", {"aZc"}},
        {"title and private modes are not text", "\x1b]0;title\x07\x1b[?2004hok", {"ok"}},
        {"bare line feed keeps the column", "ab\ncd", {"ab", "  cd"}},
        {"clear screen", "old\x1b[2J\x1b[Hnew", {"new"}},
    };
    for (const auto& c : cases) {
        Screen screen(40, 160, 0);
        screen.feed(c.bytes);
        auto lines = screen.lines();
        ASSERT_EQ(lines.size(), 40u) << c.name;
        std::vector<std::string> head(lines.begin(), lines.begin() + static_cast<long>(c.rows.size()));
        EXPECT_EQ(head, c.rows) << c.name;
        for (std::size_t i = c.rows.size(); i < lines.size(); ++i) EXPECT_EQ(lines[i], "") << c.name << " row " << i;
    }
}

TEST(Screen, CellsCarryColoursAndAttributes) {
    Screen screen(4, 20, 0);
    screen.feed("\x1b[1;4;31;42mA\x1b[0;7;38;5;200mB\x1b[0;38;2;10;20;30mC\x1b[0mD");
    Cell a = screen.cell(0, 0);
    EXPECT_EQ(a.text, "A");
    EXPECT_TRUE(a.bold);
    EXPECT_TRUE(a.underline);
    EXPECT_EQ(a.foreground, (CellColor{CellColor::Kind::Indexed, 1}));
    EXPECT_EQ(a.background, (CellColor{CellColor::Kind::Indexed, 2}));
    Cell b = screen.cell(0, 1);
    EXPECT_TRUE(b.inverse);
    EXPECT_FALSE(b.bold);
    EXPECT_EQ(b.foreground, (CellColor{CellColor::Kind::Indexed, 200}));
    Cell c = screen.cell(0, 2);
    EXPECT_EQ(c.foreground, (CellColor{CellColor::Kind::Rgb, 0, 10, 20, 30}));
    Cell d = screen.cell(0, 3);
    EXPECT_EQ(d.foreground, CellColor{});
    EXPECT_EQ(d.background, CellColor{});
    EXPECT_EQ(screen.cell(0, 4), Cell{}) << "a blank cell";
    EXPECT_EQ(screen.cursor(), (CursorPosition{0, 4}));
}

// libvterm keeps 16 CSI parameters and wrote past them on a longer list (heap damage
// that showed when the screen was freed, under ASan a bad free). Surplus parameters are
// dropped, also when the list is split between chunks, and the first ones still apply.
TEST(Screen, ACsiSequenceWithTooManyParametersKeepsTheFirstOnes) {
    for (int chunked = 0; chunked < 2; ++chunked) {
        auto screen = std::make_unique<Screen>(4, 20, 0);
        // Sixteen underlines, then bold and inverse past the limit.
        std::string many = "\x1b[";
        for (int i = 0; i < 16; ++i) many += "4;";
        for (int i = 0; i < 20; ++i) many += "1;7;";
        many += "1mA\x1b[0mB";
        if (chunked) {
            screen->feed(many.substr(0, 20));
            screen->feed(many.substr(20, 17));
            screen->feed(many.substr(37));
        } else {
            screen->feed(many);
        }
        EXPECT_EQ(screen->lines()[0], "AB");
        const Cell a = screen->cell(0, 0);
        EXPECT_TRUE(a.underline);
        EXPECT_FALSE(a.bold) << "parameters past the sixteenth are dropped";
        EXPECT_FALSE(a.inverse);
        EXPECT_FALSE(screen->cell(0, 1).underline);
        // An unterminated list, then the screen is freed.
        screen->feed("\x1b[" + std::string(30, ';'));
        screen.reset();
    }
}

// libvterm wrote through a null pointer on a C1 control written as UTF-8 followed by an
// erase (found by fuzzing); such controls are dropped, also split between chunks or
// around controls, and other characters of the same lead byte pass.
TEST(Screen, CControlsWrittenAsUtf8AreDropped) {
    struct Case {
        std::vector<std::string> chunks;
        std::string first_line;
    };
    const Case cases[] = {
        {{"\xc2\x9a\x1b[K"}, ""},
        {{"\xc2\x80\x1b[J", "ok"}, "ok"},
        {{"\xc2", "\x9b\x1b[K", "x"}, "x"},
        {{"\xc2", "\xa9 2026"}, "\xc2\xa9 2026"},
        {{"a\xc2\xc2\x9b", "b"}, "a\xef\xbf\xbd" "b"},
        // libvterm kept the lead byte across the carriage return and joined it to the
        // next chunk's byte; here the interrupted character is broken at once.
        {{"\xc2\r", "\x9b\x1b[Kz"}, "\xef\xbf\xbd" "z"},
        {{"\xe0\x82\x9b\x1b[K", "y"}, "y"},  // an overlong C1 is a C1 too
    };
    for (const Case& c : cases) {
        auto screen = std::make_unique<Screen>(22, 13, 6);
        for (const auto& chunk : c.chunks) screen->feed(chunk);
        EXPECT_EQ(screen->lines()[0], c.first_line);
        screen.reset();
    }
}

TEST(Screen, LinesWrapAtTheLastColumn) {
    Screen screen(40, 160, 0);
    screen.feed(std::string(160, 'a') + std::string(40, 'b') + "\r\n" + std::string(160, 'c'));
    auto lines = screen.lines();
    EXPECT_EQ(lines[0], std::string(160, 'a'));
    EXPECT_EQ(lines[1], std::string(40, 'b'));
    EXPECT_EQ(lines[2], std::string(160, 'c')) << "exactly 160 characters do not wrap yet";
    EXPECT_EQ(lines[3], "");
    screen.feed("d");
    EXPECT_EQ(screen.lines()[3], "d") << "the next character goes to the next row";
}

TEST(Screen, WithoutScrollbackOnlyTheLastRowsRemain) {
    Screen screen(40, 160, 0);
    screen.feed(numbered_lines(1, 100));
    auto lines = screen.lines();
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines.front(), "line 61");
    EXPECT_EQ(lines.back(), "line 100");
    EXPECT_EQ(screen.scrollback_size(), 0u);
    screen.set_scrollback_offset(10);
    EXPECT_EQ(screen.scrollback_offset(), 0u) << "nothing to scroll back to";
    EXPECT_EQ(screen.lines().front(), "line 61");
}

TEST(Screen, ScrollbackKeepsItsLengthAndTheScrolledViewStays) {
    Screen screen(4, 20, 5);
    screen.feed(numbered_lines(1, 10));
    EXPECT_THAT(screen.lines(), ElementsAre("line 7", "line 8", "line 9", "line 10"));
    EXPECT_EQ(screen.scrollback_size(), 5u) << "lines 1 and 2 fell off the scrollback";

    screen.set_scrollback_offset(2);
    EXPECT_THAT(screen.lines(), ElementsAre("line 5", "line 6", "line 7", "line 8"));
    screen.feed("\r\nline 11");
    EXPECT_EQ(screen.scrollback_offset(), 3u) << "new output keeps the view on the same lines";
    EXPECT_THAT(screen.lines(), ElementsAre("line 5", "line 6", "line 7", "line 8"));

    screen.set_scrollback_offset(10'000);
    EXPECT_EQ(screen.scrollback_offset(), 5u);
    EXPECT_THAT(screen.lines(), ElementsAre("line 3", "line 4", "line 5", "line 6"));
    EXPECT_EQ(screen.snapshot().at(0, 0).text, "l");
    screen.set_scrollback_offset(0);
    EXPECT_THAT(screen.lines(), ElementsAre("line 8", "line 9", "line 10", "line 11"));
}

TEST(Screen, WideCharactersTakeTwoColumnsAndCountOnceInText) {
    Screen screen(4, 10, 0);
    screen.feed("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e" "ab");  // 日本語ab
    EXPECT_EQ(screen.lines()[0], "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e" "ab");
    Cell first = screen.cell(0, 0);
    EXPECT_EQ(first.text, "\xe6\x97\xa5");
    EXPECT_TRUE(first.wide);
    EXPECT_TRUE(screen.cell(0, 1).wide_continuation);
    EXPECT_EQ(screen.cell(0, 6).text, "a");
    EXPECT_EQ(screen.cursor(), (CursorPosition{0, 8}));

    // A wide character that no longer fits in the row wraps whole.
    screen.feed("\xe4\xb8\xad");  // 中 at column 8: fits (8 and 9)
    screen.feed("\xe6\x96\x87");  // 文 goes to the next row
    EXPECT_EQ(screen.lines()[1], "\xe6\x96\x87");
}

TEST(Screen, CharactersSplitBetweenChunksAndCombiningMarks) {
    Screen screen(4, 20, 0);
    screen.feed("\xe6\x97");
    screen.feed("\xa5 e\xcc\x81 \x1b[3");
    screen.feed("1mred");
    EXPECT_EQ(screen.lines()[0], "\xe6\x97\xa5 e\xcc\x81 red");
    EXPECT_EQ(screen.cell(0, 3).text, "e\xcc\x81") << "the mark joins its base character";
    EXPECT_EQ(screen.cell(0, 5).foreground, (CellColor{CellColor::Kind::Indexed, 1}));
    screen.feed("\xff\xfe!");
    EXPECT_NE(screen.lines()[0].find("!"), std::string::npos) << "invalid bytes do not stop the screen";
}

TEST(Screen, ResizeMovesRowsToTheScrollbackAndBack) {
    Screen screen(4, 20, 10);
    screen.feed("one\r\ntwo\r\nthree\r\nfour");
    screen.resize(2, 20);
    EXPECT_EQ(screen.rows(), 2);
    EXPECT_THAT(screen.lines(), ElementsAre("three", "four"));
    EXPECT_EQ(screen.scrollback_size(), 2u);
    screen.resize(4, 20);
    EXPECT_THAT(screen.lines(), ElementsAre("one", "two", "three", "four"));
    EXPECT_EQ(screen.scrollback_size(), 0u);

    screen.resize(4, 3);
    EXPECT_EQ(screen.columns(), 3);
    EXPECT_THAT(screen.lines(), ElementsAre("one", "two", "thr", "fou"));
    EXPECT_EQ(screen.snapshot().cells.size(), 12u);
    screen.resize(0, 0);
    EXPECT_EQ(screen.rows(), 1);
    EXPECT_EQ(screen.columns(), 2);
    screen.feed("\xe6\x97\xa5");
    EXPECT_EQ(screen.lines()[0], "\xe6\x97\xa5") << "a wide character still fits";
}

// Scrollback lines are kept in a compact form of their own: every cell of a line with
// colours (indexed, 256-colour and RGB), attributes, wide and combined characters, box
// drawing and a coloured blank reads the same scrolled back, and again once a taller
// screen takes the line back.
TEST(Screen, ScrolledOffLinesKeepEveryCell) {
    Screen screen(2, 24, 10);
    screen.feed("\x1b[1;31mok\x1b[0m \x1b[4;38;5;244m\xe6\x97\xa5\x1b[0m e\xcc\x81\xcc\xa7 "
                "\x1b[7;38;2;1;2;3;48;2;200;100;50m\xe2\x94\x80\xe2\x94\x90\x1b[0m\x1b[44m  \x1b[0m|");
    std::vector<Cell> live;
    for (std::uint16_t c = 0; c < 24; ++c) live.push_back(screen.cell(0, c));
    screen.feed("\r\nsecond\r\nthird");
    ASSERT_EQ(screen.scrollback_size(), 1u);
    screen.set_scrollback_offset(1);
    for (std::uint16_t c = 0; c < 24; ++c) EXPECT_EQ(screen.cell(0, c), live[c]) << "column " << c;
    screen.set_scrollback_offset(0);
    screen.resize(3, 24);
    EXPECT_EQ(screen.scrollback_size(), 0u);
    for (std::uint16_t c = 0; c < 24; ++c) EXPECT_EQ(screen.cell(0, c), live[c]) << "column " << c << " taken back";
}

TEST(Screen, WithoutScrollbackAShrinkLosesTheTopRows) {
    Screen screen(4, 20, 0);
    screen.feed("one\r\ntwo\r\nthree\r\nfour");
    screen.resize(2, 20);
    screen.resize(4, 20);
    EXPECT_EQ(text_rows(screen), (std::vector<std::string>{"three", "four"}));
}

// A full-screen program draws below the cursor and homes it (a status line, then the
// cursor back at the top); a shrink then scrolls away more rows than lie above the
// cursor. The cursor stays on the screen's top row and the next output lands there.
TEST(Screen, AShrinkThatScrollsPastTheCursorKeepsItOnTheScreen) {
    for (std::size_t scrollback : {std::size_t{0}, std::size_t{100}}) {
        Screen screen(24, 40, scrollback);
        screen.feed("\x1b[20;1Hstatus\x1b[H");
        screen.resize(10, 40);
        EXPECT_EQ(screen.cursor(), (CursorPosition{0, 0}));
        screen.feed("x\x1b[K");
        EXPECT_EQ(screen.lines()[0], "x");
        EXPECT_EQ(screen.lines()[9], "status");
        EXPECT_EQ(screen.cursor(), (CursorPosition{0, 1}));
    }
}

// A program's scroll region that no longer fits a shrunk screen is reset to the whole
// screen, as terminals do on a resize; the cursor keeps its place.
TEST(Screen, AShrinkResetsAScrollRegionThatNoLongerFits) {
    Screen screen(17, 20, 10);
    screen.feed("\x1b[5;10r\x1b[2;3H");
    screen.resize(2, 20);
    EXPECT_EQ(screen.cursor(), (CursorPosition{1, 2}));
    screen.feed("a\r\nb\r\nc");
    EXPECT_THAT(screen.lines(), ElementsAre("b", "c"));
    EXPECT_EQ(screen.scrollback_size(), 2u);  // the whole screen scrolls now
}

// A cursor saved before a shrink came back off the screen when restored (DECRC or
// leaving the alternate screen), found by fuzzing.
TEST(Screen, ARestoredCursorStaysOnAShrunkScreen) {
    for (const char* restore : {"\x1b" "8", "\x1b[?1049l", "\x1b[u"}) {
        Screen screen(16, 56, 0);
        screen.feed("\x1b[5;15H\x1b" "7\x1b[?1049h\x1b[9;30H\x1b[s");
        screen.resize(2, 4);
        screen.feed(restore);
        EXPECT_LT(screen.cursor().row, 2) << restore;
        EXPECT_LT(screen.cursor().column, 4) << restore;
        screen.feed("abcdefgh");
        EXPECT_LT(screen.cursor().row, 2) << restore;
        EXPECT_LT(screen.cursor().column, 4) << restore;
    }
}

TEST(Screen, ModesAndReplies) {
    Screen screen(4, 20, 10);
    screen.feed("primary");
    screen.feed("\x1b[?25l");
    EXPECT_FALSE(screen.cursor_visible());
    screen.feed("\x1b[?1049h");
    EXPECT_TRUE(screen.alternate_screen());
    EXPECT_EQ(text_rows(screen), std::vector<std::string>{});
    screen.feed("full screen app");
    screen.feed("\x1b[?1049l\x1b[?25h");
    EXPECT_FALSE(screen.alternate_screen());
    EXPECT_TRUE(screen.cursor_visible());
    EXPECT_EQ(screen.lines()[0], "primary");

    EXPECT_FALSE(screen.mouse_reporting());
    screen.feed("\x1b[?1000h");
    EXPECT_TRUE(screen.mouse_reporting());
    EXPECT_TRUE(screen.snapshot().mouse_reporting);
    screen.feed("\x1b[?1000l");
    EXPECT_FALSE(screen.mouse_reporting());

    screen.feed("\x1b[2;3H\x1b[6n");
    EXPECT_EQ(screen.take_replies(), "\x1b[2;3R");
    EXPECT_EQ(screen.take_replies(), "");
}

}  // namespace
}  // namespace kestrane::terminal

namespace kestrane::terminal {
namespace {

// The keyboard and mouse modes a program sets, followed across chunks and resets.
TEST(Screen, KeyboardModesAndMouseEncoding) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        bool cursor_keys, bracketed;
        MouseEncoding encoding;
    };
    const std::vector<Case> cases = {
        {"nothing set", {"plain text"}, false, false, MouseEncoding::Default},
        {"application cursor keys", {"\x1b[?1h"}, true, false, MouseEncoding::Default},
        {"and off again", {"\x1b[?1h", "\x1b[?1l"}, false, false, MouseEncoding::Default},
        {"bracketed paste split between chunks", {"\x1b[?20", "04h"}, false, true, MouseEncoding::Default},
        {"several modes in one sequence", {"\x1b[?1;2004;1006h"}, true, true, MouseEncoding::Sgr},
        {"UTF-8 then SGR: the last one wins", {"\x1b[?1005h\x1b[?1006h"}, false, false, MouseEncoding::Sgr},
        {"switching the encoding off returns to the default", {"\x1b[?1006h\x1b[?1006l"}, false, false,
         MouseEncoding::Default},
        {"UTF-8", {"\x1b[?1005h"}, false, false, MouseEncoding::Utf8},
        {"an ANSI mode is not a DEC mode", {"\x1b[1h\x1b[2004h"}, false, false, MouseEncoding::Default},
        {"a full reset clears them", {"\x1b[?1;2004;1006h", "\x1b", "c"}, false, false, MouseEncoding::Default},
        {"so does a soft reset", {"\x1b[?1;2004h\x1b[!p"}, false, false, MouseEncoding::Default},
        {"an interrupted sequence does nothing", {"\x1b[?1\x18h"}, false, false, MouseEncoding::Default},
        {"an escape restarts the sequence", {"\x1b[?20\x1b[?1h"}, true, false, MouseEncoding::Default},
        {"text after a title", {"\x1b]0;[?1h\x07\x1b[?2004h"}, false, true, MouseEncoding::Default},
    };
    for (const auto& c : cases) {
        Screen screen(4, 20, 0);
        for (const auto& chunk : c.chunks) screen.feed(chunk);
        EXPECT_EQ(screen.application_cursor_keys(), c.cursor_keys) << c.name;
        EXPECT_EQ(screen.bracketed_paste(), c.bracketed) << c.name;
        EXPECT_EQ(screen.mouse_encoding(), c.encoding) << c.name;
        const ScreenSnapshot copy = screen.snapshot();
        EXPECT_EQ(copy.application_cursor_keys, c.cursor_keys) << c.name;
        EXPECT_EQ(copy.bracketed_paste, c.bracketed) << c.name;
        EXPECT_EQ(copy.mouse_encoding, c.encoding) << c.name;
    }
}

}  // namespace
}  // namespace kestrane::terminal

namespace kestrane::terminal {
namespace {

// A screen in every look the view draws: scrollback, a bold coloured run, a background
// run, a wide character, a combining mark, reverse video; the cursor hidden.
void feed_varied(Screen& screen) {
    screen.feed(numbered_lines(1, 40) + "\r\n");
    screen.feed("\x1b[1;32mgreen bold\x1b[0m plain \x1b[48;2;10;20;30mrgb ground\x1b[0m\r\n");
    screen.feed("wide \xE6\x97\xA5\xE6\x9C\xAC end\r\n");
    screen.feed("e\xCC\x81 \x1b[7minverse\x1b[0m \x1b[4;38;5;208munder\x1b[0m\r\n");
    screen.feed("\x1b[?25l\x1b[33mlast");
}

void expect_same_compacted_screen(const Screen& live, const Screen& compact, const std::string& name) {
    ASSERT_EQ(compact.scrollback_size(), live.scrollback_size()) << name;
    ASSERT_EQ(compact.rows(), live.rows()) << name;
    ASSERT_EQ(compact.columns(), live.columns()) << name;
    const ScreenSnapshot a = live.snapshot(), b = compact.snapshot();
    EXPECT_TRUE(a.cells == b.cells) << name;
    EXPECT_EQ(a.cursor, b.cursor) << name;
    EXPECT_EQ(a.cursor_visible, b.cursor_visible) << name;
    EXPECT_EQ(a.alternate_screen, b.alternate_screen) << name;
    EXPECT_EQ(a.scrollback_offset, b.scrollback_offset) << name;
    EXPECT_EQ(live.contents(), compact.contents()) << name;
}

TEST(ScreenCompact, DrawsAndCopiesTheSameCellsAndScrollback) {
    Screen live(12, 40, 500), compact(12, 40, 500);
    feed_varied(live);
    feed_varied(compact);
    compact.compact();
    ASSERT_TRUE(compact.compacted());
    ASSERT_FALSE(live.compacted());

    // What the compacted screen holds, read cell by cell.
    const ScreenSnapshot shown = compact.snapshot();
    const auto row_of = [&](const std::string& text) {
        const auto lines = compact.lines();
        for (std::size_t r = 0; r < lines.size(); ++r)
            if (lines[r].starts_with(text)) return static_cast<std::uint16_t>(r);
        ADD_FAILURE() << "no row " << text;
        return std::uint16_t{0};
    };
    const Cell& green = shown.at(row_of("green"), 0);
    EXPECT_EQ(green.text, "g");
    EXPECT_TRUE(green.bold);
    EXPECT_EQ(green.foreground.kind, CellColor::Kind::Indexed);
    EXPECT_EQ(green.foreground.index, 2);
    const Cell& ground = shown.at(row_of("green"), 17);
    EXPECT_EQ(ground.text, "r");
    EXPECT_EQ(ground.background, (CellColor{CellColor::Kind::Rgb, 0, 10, 20, 30}));
    const Cell& wide = shown.at(row_of("wide"), 5);
    EXPECT_EQ(wide.text, "\xE6\x97\xA5");
    EXPECT_TRUE(wide.wide);
    EXPECT_TRUE(shown.at(row_of("wide"), 6).wide_continuation);
    EXPECT_EQ(shown.at(row_of("e\xCC\x81"), 0).text, "e\xCC\x81");
    EXPECT_TRUE(shown.at(row_of("e\xCC\x81"), 2).inverse);
    EXPECT_TRUE(shown.at(row_of("e\xCC\x81"), 10).underline);
    EXPECT_FALSE(shown.cursor_visible);

    expect_same_compacted_screen(live, compact, "live view");
    // Copying the whole screen gives the same text.
    TerminalSelection all;
    all.anchor = CellPosition{0, 0};
    all.head = CellPosition{11, 39};
    EXPECT_EQ(selected_terminal_text(all, compact.snapshot()), selected_terminal_text(all, live.snapshot()));
    EXPECT_NE(selected_terminal_text(all, compact.snapshot()).find("wide \xE6\x97\xA5\xE6\x9C\xAC end"),
              std::string::npos);

    // The scrollback reads whole, at every offset.
    ASSERT_EQ(compact.scrollback_size(), 32u);
    for (std::size_t offset = 0; offset <= compact.scrollback_size() + 1; ++offset) {
        live.set_scrollback_offset(offset);
        compact.set_scrollback_offset(offset);
        expect_same_compacted_screen(live, compact, "offset " + std::to_string(offset));
    }
    EXPECT_EQ(compact.lines().front(), "line 1");

    // Output after the end is not taken.
    compact.set_scrollback_offset(0);
    live.set_scrollback_offset(0);
    compact.feed("\x1b[2Jlate");
    expect_same_compacted_screen(live, compact, "after late output");
    EXPECT_EQ(compact.take_replies(), "");
}

TEST(ScreenCompact, ResizesAsTheLiveScreenDoes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes;
    };
    const std::vector<Case> cases = {
        {"full screen, fewer then more rows", numbered_lines(1, 30), {{6, 40}, {12, 40}, {20, 40}}},
        {"half screen, fewer rows", numbered_lines(1, 4), {{5, 40}, {3, 40}, {12, 40}}},
        {"cursor high, fewer rows", numbered_lines(1, 11) + "\x1b[2;1H", {{6, 40}, {12, 40}}},
        {"narrower then wider", numbered_lines(1, 30) + "\x1b[41mred", {{12, 6}, {12, 40}, {8, 50}}},
        {"wide characters cut", "\xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5\r\n" + numbered_lines(1, 20), {{12, 5}, {16, 5}, {20, 30}}},
        {"coloured pen", "\x1b[44m" + numbered_lines(1, 15), {{14, 50}, {10, 30}, {16, 60}}},
        {"alternate screen", numbered_lines(1, 20) + "\x1b[?1049h\x1b[Halt text", {{6, 30}, {14, 50}}},
    };
    for (const auto& c : cases) {
        Screen live(12, 40, 500), compact(12, 40, 500);
        live.feed(c.bytes);
        compact.feed(c.bytes);
        compact.compact();
        for (auto [rows, columns] : c.sizes) {
            live.resize(rows, columns);
            compact.resize(rows, columns);
            const std::string name = std::string(c.name) + " at " + std::to_string(rows) + "x" + std::to_string(columns);
            expect_same_compacted_screen(live, compact, name);
            for (std::size_t offset = 1; offset <= live.scrollback_size(); ++offset) {
                live.set_scrollback_offset(offset);
                compact.set_scrollback_offset(offset);
                ASSERT_TRUE(live.snapshot().cells == compact.snapshot().cells) << name << " offset " << offset;
            }
            live.set_scrollback_offset(0);
            compact.set_scrollback_offset(0);
        }
    }
}

}  // namespace
}  // namespace kestrane::terminal
