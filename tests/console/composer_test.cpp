// Composer rules: send keys, the 64 KiB limit, blank drafts, input-method hold and
// history browsing, all through the frame's input events.
#include <gtest/gtest.h>

#include <SDL2/SDL_keycode.h>

#include "console/composer.h"

namespace kestrane::console {
namespace {

// Feeds the composer one frame of input at a time and checks both what goes out and what is left
// for the text field. The run helper passes the events to take_composer_keys, which removes the
// keys it handles and changes the console, then asks composer_result for a prompt. The draft, the
// composing flag and the history cursor live in the console and carry over from run to run, so the
// order of runs within a test matters.
ui::InputEvent key(int keycode, bool shift = false) {
    ui::KeyEvent k;
    k.keycode = keycode;
    k.down = true;
    k.shift = shift;
    return k;
}

// The outcome of one frame: events holds what the composer left for the field, sent the prompt
// that went out, if one did.
struct Frame {
    std::vector<ui::InputEvent> events;
    std::optional<std::string> sent;
};

// The keys are taken before the result is asked for. composer_result gets no events, so what Enter
// did can reach it only through the console.
Frame run(ConversationConsole& console, std::vector<ui::InputEvent> events, bool ready = true,
          std::optional<std::size_t> cursor = std::nullopt) {
    Frame f{std::move(events), std::nullopt};
    take_composer_keys(console, f.events, ComposerFocus{true, false, cursor});
    f.sent = composer_result(console, ready, false);
    return f;
}

TEST(Composer, SendRulesTable) {
    struct Case {
        std::string name;
        std::string draft;
        bool ready;
        bool sends;
        std::string_view hint;
    };
    // The two-byte character brings the draft to exactly the limit in bytes but one less in
    // characters. The next case is one byte over and must be refused.
    std::string at_limit(kPromptByteLimit - 2, 'a');
    at_limit += "\xC3\xA9";  // multi-byte characters count by bytes
    // A blank draft, here with the wide space U+3000 among ASCII ones, is not sent but keeps the
    // ordinary hint. When a draft is both too long and not ready, the length hint wins.
    for (const auto& c : std::vector<Case>{
             {"at limit", at_limit, true, true, kSendHint},
             {"one over", std::string(kPromptByteLimit + 1, 'a'), true, false, kOverLimitHint},
             {"blank", " \n\t\xE3\x80\x80 ", true, false, kSendHint},
             {"not ready", "hello", false, false, kNotReadyHint},
             {"over and not ready", std::string(kPromptByteLimit + 1, 'a'), false, false, kOverLimitHint}}) {
        SCOPED_TRACE(c.name);
        ConversationConsole console = new_conversation_console();
        console.draft = c.draft;
        Frame f = run(console, {key(SDLK_RETURN)}, c.ready);
        EXPECT_EQ(f.sent.has_value(), c.sends);
        if (f.sent) {
            EXPECT_EQ(*f.sent, c.draft);
        }
        EXPECT_TRUE(f.events.empty());  // Enter never reaches the field: no new line
        // Sending leaves the draft alone. It is remember_sent_prompt that clears it.
        EXPECT_EQ(console.draft, c.draft);
        EXPECT_EQ(composer_hint(console, c.ready, false).text, c.hint);
    }
    ConversationConsole over = new_conversation_console();
    over.draft = std::string(kPromptByteLimit + 1, 'a');
    EXPECT_TRUE(composer_hint(over, true, false).alarm);
    EXPECT_EQ(composer_hint(new_conversation_console(), true, true).text, kQueuedHint);
}

TEST(Composer, ShiftEnterAndImeLeaveEnterToTheField) {
    ConversationConsole console = new_conversation_console();
    console.draft = "hi";
    Frame shift = run(console, {key(SDLK_RETURN, true)});
    EXPECT_FALSE(shift.sent);
    EXPECT_EQ(shift.events.size(), 1u);

    ui::CompositionEvent preedit;
    preedit.utf8 = "\xE3\x81\x8B";
    Frame composing = run(console, {preedit, key(SDLK_RETURN)});
    EXPECT_FALSE(composing.sent);
    EXPECT_EQ(composing.events.size(), 2u);
    EXPECT_TRUE(console.ime_composing);
    // No input-method event comes in this frame, so only the flag kept from the last one holds
    // Enter back.
    Frame still = run(console, {key(SDLK_RETURN)});
    EXPECT_FALSE(still.sent);
    ui::TextEvent commit;
    commit.utf8 = "\xE3\x81\x8B";
    Frame committed = run(console, {commit, key(SDLK_RETURN)});
    EXPECT_FALSE(committed.sent);  // a frame with an input-method event holds Enter
    EXPECT_FALSE(console.ime_composing);
    EXPECT_TRUE(run(console, {key(SDLK_RETURN)}).sent);

    // Without focus nothing is taken.
    std::vector<ui::InputEvent> events{key(SDLK_RETURN)};
    take_composer_keys(console, events, ComposerFocus{false, false, 0});
    EXPECT_EQ(events.size(), 1u);
}

TEST(Composer, HistoryWalkUpAndDown) {
    ConversationConsole console = new_conversation_console();
    // Up gives C, B, A and then stays at A, the oldest. Down goes back through B and C to X, the
    // unsent draft, which must therefore be kept while browsing.
    for (const char* p : {"A", "B", "C"}) remember_sent_prompt(console, p);
    console.draft = "X";
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        run(console, {key(SDLK_UP)}, true, 0);
        seen.push_back(console.draft);
    }
    for (int i = 0; i < 3; ++i) {
        run(console, {key(SDLK_DOWN)}, true, 0);
        seen.push_back(console.draft);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"C", "B", "A", "A", "B", "C", "X"}));
    EXPECT_FALSE(console.history_cursor);

    // On the second line of a two-line draft Up is the field's.
    console.draft = "one\ntwo";
    // Offset 5 is the w of "two", past the line break at offset 3.
    Frame f = run(console, {key(SDLK_UP)}, true, 5);
    EXPECT_EQ(f.events.size(), 1u);
    EXPECT_EQ(console.draft, "one\ntwo");
    // Without a stored plain cursor (a selection) nothing special happens.
    Frame g = run(console, {key(SDLK_UP)}, true, std::nullopt);
    EXPECT_EQ(g.events.size(), 1u);

    // With A, B and C that makes 104 prompts, so the four oldest go: A, B, C and "0".
    for (int i = 0; i < 101; ++i) remember_sent_prompt(console, std::to_string(i));
    EXPECT_EQ(console.prompt_history.size(), 100u);
    EXPECT_EQ(console.prompt_history.front(), "1");
}

TEST(Composer, AcceptedDraftIsClearedOnlyWhileUnchanged) {
    ConversationConsole console = new_conversation_console();
    console.draft = "typed later";
    remember_sent_prompt(console, "sent");
    EXPECT_EQ(console.draft, "typed later");
    console.draft = "sent";
    remember_sent_prompt(console, "sent");
    EXPECT_EQ(console.draft, "");
}

}  // namespace
}  // namespace kestrane::console
