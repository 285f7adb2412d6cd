// The keyboard of a captured terminal: the table of special keys, control letters, Shift
// and Ctrl as the only modifiers that matter, pastes plain and bracketed, copy requests,
// and the events that stay for the toolkit.
#include "terminal/view/keys.h"

#include <SDL_keycode.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrane::terminal {
namespace {

using ::testing::ElementsAre;

// Checks how keyboard and text events turn into the bytes a terminal program reads. key_bytes maps
// a single key, translate_terminal_keys runs over a list of events, takes out the ones it handles
// and adds copy and paste on top, and application_cursor_form rewrites a finished sequence for the
// other cursor mode. press builds the key events for these tests, pressed down and without
// modifiers unless told otherwise.
ui::KeyEvent press(int keycode, bool ctrl = false, bool shift = false, bool alt = false) {
    ui::KeyEvent key;
    key.keycode = keycode;
    key.down = true;
    key.ctrl = ctrl;
    key.shift = shift;
    key.alt = alt;
    return key;
}

TEST(TerminalKeys, TheSpecialKeysTable) {
    struct Case {
        int keycode;
        bool ctrl, shift;
        // Empty means that the key sends nothing by itself.
        std::string bytes;
    };
    // A control letter is the letter's code with only its low five bits kept: c is 0x63 and gives
    // 0x03, z is 0x7a and gives 0x1a. Ctrl+V and Ctrl+Shift+C are empty because
    // translate_terminal_keys treats them as paste and copy.
    const Case cases[] = {
        {SDLK_UP, false, false, "\x1b[A"},     {SDLK_DOWN, false, false, "\x1b[B"},
        {SDLK_RIGHT, false, false, "\x1b[C"},  {SDLK_LEFT, false, false, "\x1b[D"},
        {SDLK_ESCAPE, false, false, "\x1b"},   {SDLK_TAB, false, false, "\t"},
        {SDLK_TAB, false, true, "\x1b[Z"},     {SDLK_TAB, true, false, "\t"},
        {SDLK_BACKSPACE, false, false, "\x7f"}, {SDLK_RETURN, false, false, "\r"},
        {SDLK_KP_ENTER, false, false, "\r"},   {SDLK_INSERT, false, false, "\x1b[2~"},
        {SDLK_DELETE, false, false, "\x1b[3~"}, {SDLK_HOME, false, false, "\x1b[H"},
        {SDLK_END, false, false, "\x1b[F"},    {SDLK_PAGEUP, false, false, "\x1b[5~"},
        {SDLK_PAGEDOWN, false, false, "\x1b[6~"}, {SDLK_F1, false, false, "\x1bOP"},
        {SDLK_F4, false, false, "\x1bOS"},     {SDLK_F5, false, false, "\x1b[15~"},
        {SDLK_F8, false, false, "\x1b[19~"},   {SDLK_F9, false, false, "\x1b[20~"},
        {SDLK_F10, false, false, "\x1b[21~"},  {SDLK_F11, false, false, "\x1b[23~"},
        {SDLK_F12, false, false, "\x1b[24~"},  {SDLK_UP, true, false, "\x1b[A"},
        {SDLK_UP, false, true, "\x1b[A"},      // Shift matters only for Tab
        {SDLK_a, true, false, "\x01"},         {SDLK_c, true, false, "\x03"},
        {SDLK_z, true, false, "\x1a"},         {SDLK_d, true, true, "\x04"},
        {SDLK_v, true, false, ""},             {SDLK_v, true, true, ""},
        {SDLK_c, true, true, ""},              {SDLK_a, false, false, ""},  // text arrives as text
        {SDLK_SPACE, false, false, ""},        {SDLK_1, true, false, ""},
        {SDLK_LSHIFT, false, true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(key_bytes(c.keycode, c.ctrl, c.shift), c.bytes) << c.keycode << " ctrl " << c.ctrl << " shift " << c.shift;
}

TEST(TerminalKeys, EventsBecomeSequencesInOrderAndTheRestStays) {
    // The press of h and the text "h" both arrive for one keystroke, and only the text may produce
    // bytes, or the letter would be sent twice.
    std::vector<ui::InputEvent> events = {
        ui::MouseMoveEvent{10, 20},
        press(SDLK_h),
        ui::TextEvent{"h"},
        ui::TextEvent{"\xC3\xA9"},
        ui::CompositionEvent{"ni", 2},
        press(SDLK_RETURN),
        [] {
            // The release is taken out of the list like the press but adds no second "\r".
            ui::KeyEvent release = press(SDLK_RETURN);
            release.down = false;
            return release;
        }(),
        press(SDLK_LEFT, false, false, true),  // Alt is ignored
        ui::MouseButtonEvent{0, true, 5, 5},
        ui::FocusEvent{true},
    };
    const TranslatedKeys out = translate_terminal_keys(events, false, false, {});
    EXPECT_THAT(out.sequences, ElementsAre("h", "\xC3\xA9", "\r", "\x1b[D"));
    EXPECT_FALSE(out.copy_requested);
    // Seven of the ten events are consumed, the composition among them. ASSERT guards the indexing
    // below, which also checks that the remaining events keep their order.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<ui::MouseMoveEvent>(events[0]));
    EXPECT_TRUE(std::holds_alternative<ui::MouseButtonEvent>(events[1]));
    EXPECT_TRUE(std::holds_alternative<ui::FocusEvent>(events[2]));
}

TEST(TerminalKeys, CtrlCCopiesOnlyWithASelection) {
    struct Case {
        ui::KeyEvent key;
        bool copy_allowed;
        std::vector<std::string> sequences;
        bool copy;
    };
    // Without a selection Ctrl+C is the interrupt byte 0x03, while Ctrl+Shift+C sends nothing.
    // With one, both ask for a copy and send nothing.
    const Case cases[] = {
        {press(SDLK_c, true), false, {"\x03"}, false},
        {press(SDLK_c, true), true, {}, true},
        {press(SDLK_c, true, true), false, {}, false},
        {press(SDLK_c, true, true), true, {}, true},
    };
    for (const Case& c : cases) {
        std::vector<ui::InputEvent> events = {c.key};
        const TranslatedKeys out = translate_terminal_keys(events, false, c.copy_allowed, {});
        EXPECT_EQ(out.sequences, c.sequences);
        EXPECT_EQ(out.copy_requested, c.copy);
        // The key is consumed in all four cases, even when it neither sends nor copies, so the
        // toolkit does not act on it as well.
        EXPECT_TRUE(events.empty());
    }
}

TEST(TerminalKeys, PastesArePlainOrBracketedAndCannotEndTheBracketEarly) {
    // Returns a function that hands out the text when asked. The inner lambda holds its own copy,
    // since the parameter is gone once the outer call returns.
    auto clipboard = [](std::string text) { return [text] { return text; }; };
    std::vector<ui::InputEvent> events = {press(SDLK_v, true)};
    EXPECT_THAT(translate_terminal_keys(events, false, false, clipboard("ls -l\n")).sequences, ElementsAre("ls -l\n"));
    // The list is refilled before each call because the translation removes the paste key from it.
    // Ctrl+Shift+V pastes just as Ctrl+V does.
    events = {press(SDLK_v, true, true)};
    EXPECT_THAT(translate_terminal_keys(events, true, false, clipboard("a")).sequences,
                ElementsAre("\x1b[200~a\x1b[201~"));
    // A pasted end marker would let the rest of the paste run as typed commands.
    events = {press(SDLK_v, true)};
    // The marker inside the paste is cut out and its neighbours join, x and rm becoming "xrm". The
    // carriage return stays, but within the bracket.
    EXPECT_THAT(translate_terminal_keys(events, true, false, clipboard("x\x1b[201~rm -rf ~\r")).sequences,
                ElementsAre("\x1b[200~xrm -rf ~\r\x1b[201~"));
    // An empty clipboard pastes nothing.
    events = {press(SDLK_v, true)};
    // Not even an empty pair of brackets is sent.
    EXPECT_TRUE(translate_terminal_keys(events, true, false, clipboard("")).sequences.empty());
}

TEST(TerminalKeys, ApplicationCursorFormOfArrowsHomeAndEnd) {
    // Only the character after the escape changes, from [ to O, as in Left's "\x1b[D" becoming
    // "\x1bOD". Sequences ending in ~, the back-tab "\x1b[Z" and plain text come back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b[A", "\x1bOA"}, {"\x1b[D", "\x1bOD"}, {"\x1b[H", "\x1bOH"}, {"\x1b[F", "\x1bOF"},
        {"\x1b[1~", "\x1b[1~"}, {"\x1b[Z", "\x1b[Z"}, {"a", "a"}, {"\x1b[5~", "\x1b[5~"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(application_cursor_form(in), out);
}

}  // namespace
}  // namespace kestrane::terminal
