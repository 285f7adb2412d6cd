// SharedText: copies share one allocation, and a change of any holder (append, cut,
// clear, assignment) never shows in another; reads match the std::string they stand for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/shared_text.h"

namespace kestrane::text {
namespace {

TEST(SharedText, CopiesShareUntilOneChanges) {
    struct Case {
        std::string name;
        void (*change)(SharedText&);
        std::string expected;
    };
    const std::string original = "Caf\xC3\xA9 and a long enough text to live on the heap";
    for (const auto& c : std::vector<Case>{
             {"append", [](SharedText& t) { t += " more"; }, original + " more"},
             {"resize", [](SharedText& t) { t.resize(4); }, "Caf\xC3"},
             {"clear", [](SharedText& t) { t.clear(); }, ""},
             {"assign", [](SharedText& t) { t = std::string("other"); }, "other"},
             {"shrink", [](SharedText& t) { t.shrink_to_fit(); }, original},
             {"self append", [](SharedText& t) { t.append(std::string_view(t).substr(0, 4)); }, original + "Caf\xC3"}}) {
        SCOPED_TRACE(c.name);
        SharedText a(original);
        SharedText b = a;
        EXPECT_TRUE(a.shares_with(b));
        c.change(b);
        EXPECT_EQ(a, original);
        EXPECT_EQ(b, c.expected);
        EXPECT_EQ(std::string(b), c.expected);
        EXPECT_EQ(b.size(), c.expected.size());
        EXPECT_EQ(std::string_view(b.c_str()), c.expected);  // still ends in a NUL
        // A text held alone changes in place the same way.
        SharedText alone(original);
        c.change(alone);
        EXPECT_EQ(alone, c.expected);
    }
}

TEST(SharedText, AppendsGrowAndShrinkGivesTheRoomBack) {
    SharedText t;
    EXPECT_TRUE(t.empty());
    EXPECT_STREQ(t.c_str(), "");
    std::string whole;
    for (int i = 0; i < 1000; ++i) {
        const std::string piece = "piece " + std::to_string(i) + "\n";
        t += piece;
        whole += piece;
    }
    EXPECT_EQ(t, whole);
    EXPECT_GE(t.capacity(), t.size());
    t.shrink_to_fit();
    EXPECT_EQ(t.capacity(), t.size());
    EXPECT_EQ(t, whole);
    // A shared text keeps its block as it is: shrinking never copies it.
    SharedText u = t;
    u += "x";
    SharedText v = u;
    v.shrink_to_fit();
    EXPECT_TRUE(v.shares_with(u));
}

TEST(SharedText, ReadsLikeAString) {
    const SharedText t("line one\nline two");
    EXPECT_EQ(t.find("two"), std::string("line one\nline two").find("two"));
    EXPECT_EQ(t.find('\n'), 8u);
    EXPECT_EQ(t.find("absent"), SharedText::npos);
    EXPECT_TRUE(t.starts_with("line"));
    EXPECT_TRUE(t.ends_with("two"));
    EXPECT_EQ(t.substr(5, 3), "one");
    EXPECT_EQ(t[0], 'l');
    EXPECT_EQ(t.back(), 'o');
    std::string s = t;
    EXPECT_EQ(s, "line one\nline two");
    EXPECT_TRUE(t == std::string("line one\nline two"));
    EXPECT_TRUE(t != "line one");
    SharedText moved = std::move(s);
    EXPECT_EQ(moved, t);
    EXPECT_FALSE(moved.shares_with(t));  // equal bytes, separate blocks
    SharedText empty_a, empty_b("");
    EXPECT_EQ(empty_a, empty_b);
    EXPECT_FALSE(empty_a.shares_with(empty_b));
}

}  // namespace
}  // namespace kestrane::text
