/*
 * Checks how dictation targets are built, compared and sorted into terminal and other inputs. Each
 * builder turns its arguments into the same four text fields, with numbers written in decimal, and
 * two targets are equal only if those texts agree. A changed generation therefore makes an older
 * target differ from the current one for the same input.
 */
#include "dictation/target.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrane::dictation {
namespace {

TEST(DictationTargets, TheSameInputGivesEqualTargetsUntilItsGenerationChanges) {
    const Target a = local_dictation_target(3, 17, "agent-prompt", 2);
    EXPECT_EQ(a, (Target{"3", "17", "agent-prompt", "2"}));
    EXPECT_EQ(a, local_dictation_target(3, 17, "agent-prompt", 2));
    EXPECT_NE(a, local_dictation_target(3, 17, "agent-prompt", 3));
    EXPECT_NE(a, local_dictation_target(3, 17, "terminal-line", 2));
    // The largest 64-bit value must keep all twenty digits; a detour through a signed or
    // floating-point type would change them.
    EXPECT_EQ(local_dictation_target(0, std::numeric_limits<std::uint64_t>::max(), "terminal-line", 0),
              (Target{"0", "18446744073709551615", "terminal-line", "0"}));
    EXPECT_EQ(dialog_dictation_target("4", 9, "manager-message-2", 0), (Target{"4", "9", "manager-message-2", "0"}));
    EXPECT_EQ(remote_prompt_dictation_target("host-a", 5, "agent-prompt", "g7"), (Target{"host-a", "5", "agent-prompt", "g7"}));
    EXPECT_EQ(remote_line_dictation_target("remote:host-a", 8, "terminal-line", "t"),
              (Target{"remote:host-a", "8", "terminal-line", "t"}));
}

TEST(DictationTargets, TerminalInputsAreThoseWhoseKindBeginsWithTerminal) {
    EXPECT_TRUE(is_terminal_target(local_dictation_target(1, 1, "terminal-line", 1)));
    EXPECT_TRUE(is_terminal_target(Target{"1", "1", "terminal", "1"}));
    EXPECT_FALSE(is_terminal_target(local_dictation_target(1, 1, "agent-prompt", 1)));
    // The word at the end of the kind does not count, only at its beginning.
    EXPECT_FALSE(is_terminal_target(Target{"1", "1", "manager-message-terminal", "1"}));
}

}  // namespace
}  // namespace kestrane::dictation
