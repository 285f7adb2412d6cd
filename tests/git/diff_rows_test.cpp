// The side-by-side rows of a unified diff, the hunk header ranges and the line splitter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/diff_rows.h"

namespace kestrane::git {
namespace {

// Expected row for a line shown as it stands, with no sides and no line numbers.
DiffRow meta(std::string line) { return DiffMeta{std::move(line)}; }
// Expected cell of an unchanged line: the text without its one-character marker, its number on
// that side, and a false changed flag. chg differs in the flag alone.
DiffCell ctx(std::string content, std::uint64_t n) { return {std::move(content), n, false}; }
DiffCell chg(std::string content, std::uint64_t n) { return {std::move(content), n, true}; }
// nullopt leaves that side blank, as for an added line with no removed line to face it.
DiffRow pair(std::optional<DiffCell> left, std::optional<DiffCell> right) {
    return DiffPair{std::move(left), std::move(right)};
}

// Removed lines wait for the additions that follow them and pair up in order; the longer run
// leaves blanks on the other side. Three removed and two added lines give two full pairs, then "c"
// with an empty right side.
TEST(DiffRows, HunkTable) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<DiffRow> rows;
    };
    // Traced on the first case: the header starts both counters at 3, so "a" is 3 and 3. "b" takes
    // 4 on the left, "c" takes 4 on the right, and they share a row. "d" takes 5 on the right
    // alone, which leaves "e" at 5 on the left and 6 on the right.
    const std::vector<Case> cases = {
        {"replace and add",
         "@@ -3,4 +3,5 @@\n a\n-b\n+c\n+d\n e\n",
         {meta("@@ -3,4 +3,5 @@"), pair(ctx("a", 3), ctx("a", 3)), pair(chg("b", 4), chg("c", 4)),
          pair(std::nullopt, chg("d", 5)), pair(ctx("e", 5), ctx("e", 6))}},
        {"new file", "@@ -0,0 +1,2 @@\n+one\n+two\n",
         {meta("@@ -0,0 +1,2 @@"), pair(std::nullopt, chg("one", 1)), pair(std::nullopt, chg("two", 2))}},
        {"ranges without counts", "@@ -1 +1 @@\n-x\n+y\n", {meta("@@ -1 +1 @@"), pair(chg("x", 1), chg("y", 1))}},
        {"three replaced by two", "@@ -1,3 +1,2 @@\n-a\n-b\n-c\n+d\n+e\n",
         {meta("@@ -1,3 +1,2 @@"), pair(chg("a", 1), chg("d", 1)), pair(chg("b", 2), chg("e", 2)),
          pair(chg("c", 3), std::nullopt)}},
        {"unreadable header keeps the counters and the flag", "@@ x y @@\n+z\n", {meta("@@ x y @@"), meta("+z")}},
        {"unreadable header inside a hunk continues it",
         "@@ -5 +7 @@\n a\n@@ x y @@\n b\n",
         {meta("@@ -5 +7 @@"), pair(ctx("a", 5), ctx("a", 7)), meta("@@ x y @@"), pair(ctx("b", 6), ctx("b", 8))}},
        {"an empty line ends the hunk",
         "@@ -1,3 +1,3 @@\n a\n\n-b\n+c\n",
         {meta("@@ -1,3 +1,3 @@"), pair(ctx("a", 1), ctx("a", 1)), meta("-b"), meta("+c")}},
        {"no-newline note flushes the removed line first",
         "@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new\n\\ No newline at end of file\n",
         {meta("@@ -1 +1 @@"), pair(chg("old", 1), std::nullopt), meta("\\ No newline at end of file"),
          pair(std::nullopt, chg("new", 1)), meta("\\ No newline at end of file")}},
        {"file headers and labels are meta",
         "Staged changes\ndiff --git a/f b/f\nindex 1..2 100644\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\n"
         "Working tree changes\n--- a/f\n+++ b/f\n",
         {meta("Staged changes"), meta("diff --git a/f b/f"), meta("index 1..2 100644"), meta("--- a/f"),
          meta("+++ b/f"), meta("@@ -1 +1 @@"), pair(chg("a", 1), chg("b", 1)), meta("Working tree changes"),
          meta("--- a/f"), meta("+++ b/f")}},
        {"the reader's one-line texts", "Binary file · text preview unavailable",
         {meta("Binary file · text preview unavailable")}},
        {"carriage returns before line feeds go", "@@ -1 +1 @@\r\n-a\r\n+b\r\n",
         {meta("@@ -1 +1 @@"), pair(chg("a", 1), chg("b", 1))}},
        {"a header needs its space", "@@-1 +1 @@\n+x\n", {meta("@@-1 +1 @@"), meta("+x")}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_diff_rows(c.text), c.rows) << c.name;
}

TEST(DiffRows, UntrackedPreview) {
    // The preview's first line and the blank line after it give no rows. The content is numbered
    // from 1 on the right, each line as added.
    EXPECT_EQ(parse_diff_rows("Untracked file · notes.txt\n\none\ntwo\n"),
              (std::vector<DiffRow>{pair(std::nullopt, chg("one", 1)), pair(std::nullopt, chg("two", 2))}));
    // The content's own markers are not read as a diff.
    EXPECT_EQ(parse_diff_rows("Untracked file · d.txt\n\n@@ -1 +1 @@\n-x"),
              (std::vector<DiffRow>{pair(std::nullopt, chg("@@ -1 +1 @@", 1)), pair(std::nullopt, chg("-x", 2))}));
    EXPECT_TRUE(parse_diff_rows("Untracked file · empty\n\n").empty());
    // Without the blank line that ends the header there is no content to show.
    EXPECT_TRUE(parse_diff_rows("Untracked file · no header end").empty());
}

TEST(DiffRows, HunkStartWords) {
    struct Case {
        std::string word;
        std::optional<std::uint64_t> start;
    };
    // The first character is dropped as the marker, and the digits up to a comma or the end are
    // the number: "-12,5" gives 12. The last literal is written in two pieces because a hex escape
    // would otherwise take the "1" as one more digit.
    const Case cases[] = {
        {"-12,5", 12},
        {"+14,7", 14},
        {"-1", 1},
        {"+0,0", 0},
        {"++3", 3},  // a leading "+" after the marker is allowed
        {"-18446744073709551615", 18446744073709551615ull},
        {"-18446744073709551616", std::nullopt},  // past the 64-bit range
        {"", std::nullopt},
        {"-", std::nullopt},
        {"-,5", std::nullopt},
        {"-1a", std::nullopt},
        {"- 1", std::nullopt},
        {"-+", std::nullopt},
        {"-\xC3\xA9", std::nullopt},
        {"\xC3\xA9" "1", std::nullopt},  // the second byte is inside the first character
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hunk_start(c.word), c.start) << c.word;
}

TEST(DiffRows, LineSplitting) {
    using V = std::vector<std::string_view>;
    // The elements are views that own no bytes, so the text has to outlive the result; literals
    // do.
    EXPECT_EQ(split_lines(""), V{});
    EXPECT_EQ(split_lines("a\nb\n"), (V{"a", "b"}));
    // A final line feed ends the last line and does not open an empty one, so this equals the case
    // above.
    EXPECT_EQ(split_lines("a\nb"), (V{"a", "b"}));
    // A carriage return goes only when a line feed follows it; the one at the very end stays in
    // "b\r".
    EXPECT_EQ(split_lines("a\r\n\r\nb\r"), (V{"a", "", "b\r"}));
    EXPECT_EQ(split_lines("\n\n"), (V{"", ""}));
}

}  // namespace
}  // namespace kestrane::git
