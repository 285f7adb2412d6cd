// ShortText: short texts live inside the value, longer ones on the heap; either way it
// reads, compares, copies and moves like the std::string it stands for.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "text/short_text.h"

namespace kestrane::text {
namespace {

TEST(ShortText, ReadsLikeTheStringItHoldsOnEitherSideOfTheInlineLimit) {
    static_assert(sizeof(ShortText) == 16);
    const std::vector<std::string> cases = {
        "",
        "a",
        "row-12",
        std::string(14, 'x'),
        std::string(15, 'y'),  // the longest held inside: its NUL is the size byte
        std::string(16, 'z'),  // the shortest on the heap
        "i:item_0123456789abcdef0123456789abcdef",
        std::string("nul\0inside", 10),
        "Caf\xC3\xA9 \xE2\x94\x80\xF0\x9F\x99\x82",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        const ShortText t(c);
        EXPECT_EQ(t.size(), c.size());
        EXPECT_EQ(t.empty(), c.empty());
        EXPECT_EQ(t.view(), c);
        EXPECT_EQ(std::string(t), c);
        EXPECT_EQ(t.c_str()[c.size()], '\0');
        EXPECT_EQ(t, c);
        EXPECT_EQ(c, t);
        EXPECT_EQ(t, std::string_view(c));
        EXPECT_EQ(ShortText(c), t);
        EXPECT_EQ("<" + t + ">", "<" + c + ">");
        EXPECT_EQ(t + std::string("!"), c + "!");

        // Copies and moves keep the text; a moved-from value is empty and usable.
        ShortText copy = t;
        EXPECT_EQ(copy, c);
        ShortText moved = std::move(copy);
        EXPECT_EQ(moved, c);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
        copy = "again";
        EXPECT_EQ(copy, "again");
        ShortText assigned("something long enough for the heap");
        assigned = t;
        EXPECT_EQ(assigned, c);
        assigned = std::move(moved);
        EXPECT_EQ(assigned, c);
        assigned = assigned;  // self-assignment keeps it
        EXPECT_EQ(assigned, c);
        // Assigning a piece of its own text.
        ShortText piece(c);
        piece = piece.view().substr(c.size() / 2);
        EXPECT_EQ(piece, c.substr(c.size() / 2));
        ShortText cleared(c);
        cleared.clear();
        EXPECT_TRUE(cleared.empty());
        EXPECT_STREQ(cleared.c_str(), "");
    }
}

TEST(ShortText, AppendsAcrossTheInlineLimitAndOrdersLikeStrings) {
    ShortText t;
    std::string whole;
    for (int i = 0; i < 12; ++i) {
        const std::string piece = std::to_string(i) + ",";
        t += piece;
        whole += piece;
        ASSERT_EQ(t, whole);
        ASSERT_EQ(t.c_str()[whole.size()], '\0');
    }
    t.append(std::string_view(t).substr(0, 4));  // its own bytes
    whole += whole.substr(0, 4);
    EXPECT_EQ(t, whole);

    std::map<ShortText, int> by_name;
    for (const char* name : {"zeta", "alpha", "a much longer name on the heap", "beta"}) by_name[name] = 1;
    std::vector<std::string> order;
    for (const auto& [name, _] : by_name) order.emplace_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"a much longer name on the heap", "alpha", "beta", "zeta"}));
    EXPECT_LT(ShortText("abc"), ShortText("abd"));
    EXPECT_TRUE(ShortText("running") == "running");
    EXPECT_FALSE(ShortText("running") == "runnin");
    EXPECT_TRUE(ShortText("queued").starts_with("que"));
    EXPECT_EQ(ShortText("one two").find("two"), 4u);
    EXPECT_EQ(ShortText("one two").substr(4), "two");
}

}  // namespace
}  // namespace kestrane::text
