// The handoff prompt of an account switch: the newest transcript entries within 24,000
// bytes, and never an empty excerpt when the newest entry alone is longer.
#include <gtest/gtest.h>

#include <string>

#include "console/conversation.h"
#include "text/utf8.h"

namespace kestrane::console {
namespace {

constexpr std::string_view kHead =
    "Continue this agent's existing task in the same workspace. This is a NEW provider conversation after an "
    "account switch, not an exact session resume. Recent transcript follows; it may omit older context. Inspect "
    "current files and results before acting. Do not blindly repeat commands or completed actions. Preserve "
    "unrelated changes and prior permissions. Ask if the remaining task cannot be determined.\n\n";

AgentConversation with_messages(std::vector<acp::RecentMessage> messages) {
    AgentConversation c;
    c.acp.emplace();
    for (auto& m : messages) c.acp->recent_messages.push_back(std::move(m));
    return c;
}

std::string excerpt_of(const AgentConversation& c) {
    const std::string all = recent_transcript_excerpt(c);
    EXPECT_TRUE(all.starts_with(kHead));
    return all.substr(kHead.size());
}

TEST(HandoffExcerpt, NewestEntriesWithinTheBudget) {
    EXPECT_EQ(excerpt_of(with_messages({{"You", "Say hi", {}}, {"OpenCode", "Hello", {}}})),
              "You: Say hi\n\nOpenCode: Hello");
    // An older entry that no longer fits ends the excerpt, uncut.
    EXPECT_EQ(excerpt_of(with_messages({{"You", std::string(23'990, 'o'), {}}, {"OpenCode", "Done", {}}})),
              "OpenCode: Done");
    EXPECT_EQ(excerpt_of(with_messages({})), "");
}

TEST(HandoffExcerpt, AnOverlongNewestEntryKeepsItsEndBehindAMarker) {
    const std::string ascii = "start " + std::string(29'980, 'x') + " the end";
    std::string accents;
    while (accents.size() < 30'000) accents += "\xC3\xA9";
    accents += "!";
    for (const std::string& text : {ascii, accents}) {
        const std::string excerpt = excerpt_of(with_messages({{"You", "older", {}}, {"OpenCode", text, {}}}));
        ASSERT_FALSE(excerpt.empty());
        EXPECT_TRUE(excerpt.starts_with("OpenCode: [\xE2\x80\xA6] "));
        EXPECT_TRUE(excerpt.ends_with(text.substr(text.size() - 8)));
        EXPECT_TRUE(text::valid_utf8(excerpt));  // cut at a character boundary
        EXPECT_LE(excerpt.size() - 2, 24'000u);    // the author and the text within the budget
        EXPECT_EQ(excerpt.find("older"), std::string::npos);
    }
}

}  // namespace
}  // namespace kestrane::console
