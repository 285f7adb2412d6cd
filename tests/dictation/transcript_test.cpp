/*
 * Pins how append_transcript cleans a transcription, joins it to a draft and refuses one that does
 * not fit. The call edits the draft in place and returns either whether text was inserted or an
 * error, so the tests check both the return value and the draft afterwards.
 */
#include "dictation/transcript.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane::dictation {
namespace {

TEST(TranscriptRules, AppendTable) {
    struct Case {
        std::string draft;
        std::string transcript;
        bool terminal;
        std::string result;  // the draft afterwards
        bool inserted;
        std::string error;
    };
    const Case cases[] = {
        {"Hello", "world", false, "Hello world", true, ""},
        {"Hello ", "world", false, "Hello world", true, ""},
        {"Hello\n", "world", false, "Hello\nworld", true, ""},
        {"", "  world  ", false, "world", true, ""},
        {"Hello\xE3\x80\x80", "world", false, "Hello\xE3\x80\x80world", true, ""},  // ideographic space
        {"a", "one\ntwo", false, "a one\ntwo", true, ""},
        {"a", "one\ntwo", true, "a one two", true, ""},
        {"a", "one\rtwo", false, "a onetwo", true, ""},
        {"a", "one\rtwo", true, "a one two", true, ""},
        {"a", "tab\there", false, "a tab\there", true, ""},
        {"a", "x\x7Fy\xC2\x85z", false, "a xyz", true, ""},  // DEL and NEL dropped outside terminals
        {"a", "x\xC2\x85y", true, "a x y", true, ""},         // NEL is white space: a space in a terminal
        {"keep", " \t\r\n\x01 ", false, "keep", false, ""},
        {"keep", std::string(16385, 'x'), false, "keep", false, "Transcription exceeds the text limit"},
    };
    // The rows are const and the call edits its draft, so each row works on a copy.
    for (const Case& c : cases) {
        std::string draft = c.draft;
        auto got = append_transcript(draft, c.transcript, c.terminal);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.transcript << ": " << got.error();
            EXPECT_EQ(*got, c.inserted) << c.transcript;
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
        // Checked after both branches: a refusal, or a transcription that cleans down to nothing,
        // must leave the draft as it was.
        EXPECT_EQ(draft, c.result) << c.transcript;
    }
}

TEST(TranscriptRules, DraftLimitsCountTheSeparator) {
    const std::string full = "The draft is full. Shorten it, then insert the transcription again";
    // 16380 + 1 separator + 2 letters = 16383 fits a terminal; a third letter would make 16384 and
    // is refused.
    std::string terminal(16380, 'a');
    EXPECT_TRUE(append_transcript(terminal, "xy", true));
    EXPECT_EQ(terminal.size(), 16383u);
    std::string terminal3(16380, 'a');
    auto refused = append_transcript(terminal3, "xyz", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), full);
    EXPECT_EQ(terminal3, std::string(16380, 'a'));

    // Outside a terminal 65530 + 1 + 5 = 65536 still fits, and a sixth letter is refused.
    std::string prompt(65530, 'a');
    EXPECT_TRUE(append_transcript(prompt, "vwxyz", false));
    EXPECT_EQ(prompt.size(), 65536u);
    std::string prompt6(65530, 'a');
    EXPECT_FALSE(append_transcript(prompt6, "uvwxyz", false));
    EXPECT_EQ(prompt6.size(), 65530u);
    // One byte below the refused length in the table; an empty draft adds no separator.
    std::string exact(16384, 'w');
    std::string empty;
    EXPECT_TRUE(append_transcript(empty, exact, false));
}

TEST(TranscriptRules, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // The literals are split because "b" would otherwise be read as another hex digit of the
    // escape.
    EXPECT_EQ(clean_transcript_text("a\xFF" "b", false), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace kestrane::dictation
