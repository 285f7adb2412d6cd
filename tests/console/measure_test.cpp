// Tool-activity grouping and the row measure pass with fixed glyph widths.
#include <gtest/gtest.h>

#include "console/measure.h"

namespace kestrane::console {
namespace {

// Every glyph `glyph` wide (10 unless told); wrapping counts characters.
class FixedMetrics : public TextMetrics {
public:
    // Changing this alone leaves rows with counts made at the old width; a test that does so also
    // has to change the generation below.
    float glyph = 10.0f;
    std::uint64_t generation = 0;  // which glyphs: changes with `glyph`
    float glyph_width(RowFont, float, char) const override { return glyph; }
    std::uint64_t glyphs() const override { return generation; }
    void wrap(RowFont, float, std::string_view text, float width, std::vector<std::shared_ptr<const std::string>>& segments,
              std::vector<std::size_t>& starts) const override {
        // An infinite width means no wrapping, and it is tested first because converting an
        // infinite quotient to an integer is undefined. A width narrower than one glyph still
        // gives one character per line.
        std::size_t per = std::isfinite(width) ? std::max<std::size_t>(1, static_cast<std::size_t>(width / glyph)) : SIZE_MAX;
        // Starts are character positions, not byte offsets. Line one begins at 0 before any text
        // is read, so empty text still has one line.
        starts.assign(1, 0);
        std::size_t chars = 0, col = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // UTF-8 continuation bytes are skipped, so a character of several bytes takes one
            // column and one position.
            if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
            if (text[i] == '\n') {
                // The newline is itself counted by the increment at the end of the loop, so the
                // next line begins one past it. For "a\nb" the starts are 0 and 2.
                starts.push_back(chars + 1);
                col = 0;
            } else if (++col > per) {
                // The character that no longer fits opens the new line and takes its first column.
                // With 10 per line, 25 characters start lines at 0, 10 and 20, and exactly 10 stay
                // on one line.
                starts.push_back(chars);
                col = 1;
            }
            ++chars;
        }
        // One segment per line start keeps the two vectors the same length; they all share a
        // single empty string, since these tests look only at counts and starts.
        segments.assign(starts.size(), std::make_shared<const std::string>());
    }
};

// Adds a tool row through the sorted insert and returns its id, which a test can put into
// expanded_rows.
std::string tool_row(ConversationConsole& console, std::string title, std::uint64_t turn, Severity severity,
                     std::string output = "out") {
    ConsoleEntry row;
    bump(console.sequence);
    row.id = "row-" + std::to_string(console.sequence);
    row.panel = Panel::Tool;
    row.title = std::move(title);
    row.turn = turn;
    row.severity = severity;
    // Only the last part differs between rows, and it grows with each call, so rows sort in the
    // order the test adds them.
    row.order_key = RowKey{0, 1, 1, console.sequence};
    replace_row_output(row, std::move(output));
    insert_console_row_sorted(console, row);
    return row.id;
}

// Each line ends in a newline and the last one opens no further line: lines(12) is expected to
// measure as 12.
std::string lines(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "l\n";
    return s;
}

TEST(Measure, ToolActivityGroups) {
    FixedMetrics m;
    ConversationConsole console = new_conversation_console();
    auto head = tool_row(console, "kestrane_inspect", 1, Severity::Ok);
    tool_row(console, "kestrane_inspect", 1, Severity::Bad);
    tool_row(console, "kestrane_inspect", 1, Severity::Ok);
    // The same title in another turn does not join the group, so this row is expected to stand
    // alone with a size of 1.
    tool_row(console, "kestrane_inspect", 2, Severity::Ok);
    measure_console_rows(console, m, 1000);
    EXPECT_EQ(console.rows[0].group_size, 3u);
    // The literal is split before the 3 because a hex escape takes in every hex digit that follows
    // it.
    EXPECT_EQ(row_group_label(console.rows[0]), "kestrane_inspect \xC3\x97" "3 \xC2\xB7 1 failed");
    EXPECT_TRUE(console.rows[1].grouped);
    EXPECT_EQ(console.rows[1].lines, 0u);
    EXPECT_EQ(console.rows[3].group_size, 1u);
    EXPECT_EQ(console.rows[0].lines, 1u);  // header only while collapsed
    // Expanding the head releases its members as rows of their own, while the head keeps its group
    // size of 3.
    console.expanded_rows.insert(head);
    measure_console_rows(console, m, 1000);
    EXPECT_FALSE(console.rows[1].grouped);
    EXPECT_EQ(console.rows[0].group_size, 3u);
}

TEST(Measure, CollapseRulesAndOffsets) {
    FixedMetrics m;
    ConversationConsole console = new_conversation_console();
    auto exec = tool_row(console, "functions.exec ls", 1, Severity::Ok, lines(30));
    auto twelve = tool_row(console, "read", 1, Severity::Ok, lines(12));
    auto thirteen = tool_row(console, "read2", 1, Severity::Ok, lines(13));
    auto bad = tool_row(console, "read3", 1, Severity::Bad, lines(13));
    // With an unbounded width only newlines make lines, so the expected counts equal the arguments
    // of lines().
    measure_console_rows(console, m, std::numeric_limits<float>::infinity());
    EXPECT_EQ(console.rows[0].visible_lines, 0u);
    // Twelve lines are the most a collapsed row shows whole: the row of 13 shows none, but the
    // failed one of 13 still shows its first 12 lines' worth.
    EXPECT_EQ(console.rows[1].visible_lines, 12u);
    EXPECT_EQ(console.rows[2].visible_lines, 0u);
    EXPECT_EQ(console.rows[3].visible_lines, 12u);
    console.expanded_rows.insert(exec);
    console.expanded_rows.insert(thirteen);
    measure_console_rows(console, m, std::numeric_limits<float>::infinity());
    EXPECT_EQ(console.rows[0].visible_lines, 30u);
    EXPECT_EQ(console.rows[2].visible_lines, 13u);

    // Wrapping at 10 characters per line: 25 → 3, 10 → 1, empty → 1.
    ConversationConsole text = new_conversation_console();
    push_console_row(text, "", std::string(25, 'a') + "\n" + std::string(10, 'b') + "\n\nc", Author::Local,
                     Severity::Neutral);
    measure_console_rows(text, m, 100);
    EXPECT_EQ(text.rows[0].visible_lines, 3u + 1u + 1u + 1u);

    ConversationConsole three = new_conversation_console();
    push_console_row(three, "", "one", Author::Local, Severity::Neutral);
    push_console_row(three, "", "", Author::Local, Severity::Neutral);
    push_console_row(three, "", "a\nb", Author::Local, Severity::Neutral);
    measure_console_rows(three, m, 1000);
    // A row is one header line plus its text lines, 18 high each, and empty text counts as one
    // line: 36, 36 and 54. The final offset is the total height.
    EXPECT_EQ(three.row_offsets, (std::vector<float>{0, 36, 72, 126}));
}

TEST(Measure, AssistantHidesToolsAndCompletedSummaries) {
    FixedMetrics m;
    ConversationConsole console = new_conversation_console();
    console.layout = ConsoleLayout::Assistant;
    push_console_row(console, "turn", "Worked for 3s", Author::Local, Severity::Ok);
    push_console_row(console, "turn", "Failed", Author::Local, Severity::Bad);
    tool_row(console, "read", 1, Severity::Ok);
    measure_console_rows(console, m, 700);
    // The fallback of 99 keeps a row that was not found from passing as a hidden one, whose count
    // is 0.
    auto lines_of = [&](std::string_view name, Severity s) {
        for (auto& r : console.rows)
            if (r.name == name && r.severity == s) return std::size_t{r.lines};
        return std::size_t(99);
    };
    EXPECT_EQ(lines_of("turn", Severity::Ok), 0u);
    EXPECT_EQ(lines_of("turn", Severity::Bad), 3u);
    for (auto& r : console.rows) {
        if (r.panel == Panel::Tool) {
            EXPECT_EQ(r.lines, 0u);
        }
    }
}

TEST(Measure, VisibleRangeAndRealisedLayout) {
    FixedMetrics m;
    ConversationConsole console = new_conversation_console();
    for (int i = 0; i < 5; ++i) push_console_row(console, "", "row " + std::to_string(i), Author::Local, Severity::Neutral);
    measure_console_rows(console, m, 1000);
    EXPECT_EQ(visible_row_range(console, -50, 10), (RowRange{0, 0}));
    // Each row is 36 high, so row 1 covers 36 to 72 and row 2 covers 72 to 108. The range names
    // both its first and last row.
    EXPECT_EQ(visible_row_range(console, 40, 80), (RowRange{1, 2}));
    // Every row is counted, but only those in the given range get a wrapped layout.
    measure_console_rows(console, m, 1000, RowRange{1, 2});
    EXPECT_TRUE(console.rows[1].layout().valid);
    EXPECT_FALSE(console.rows[3].layout().valid);
}

// Rows measured and wrapped with other glyphs (the window's start fonts, before every
// character draws as itself) are counted again and, once realised, wrapped again: also
// when a viewer's new revision hands the rows over unchanged, whose counts are otherwise
// kept.
TEST(Measure, RowsMeasuredWithOtherGlyphsAreMeasuredAgain) {
    for (const bool handed_over : {false, true}) {
        SCOPED_TRACE(handed_over ? "rows handed over unchanged" : "the same rows");
        FixedMetrics m;
        ConversationConsole console = new_conversation_console();
        for (int i = 0; i < 3; ++i) push_console_row(console, "", std::string(25, 'a'), Author::Local, Severity::Neutral);
        measure_console_rows(console, m, 100, RowRange{0, 0});
        ASSERT_EQ(console.rows[0].layout().line_starts.size(), 3u);  // 10 a line
        m.glyph = 20;
        // The width stays at 100, so the new generation is what tells the pass that its earlier
        // counts no longer hold.
        m.generation = 1;
        if (handed_over) {
            bump(console.revision);
            console.measure_kept_rows = true;
        }
        EXPECT_TRUE(measure_console_rows(console, m, 100, RowRange{0, 0}));
        EXPECT_EQ(console.rows[0].layout().line_starts.size(), 5u);  // 5 a line
        EXPECT_EQ(console.rows[0].layout().glyphs, 1u);
        // Rows 1 and 2 lie outside the realised range, yet their counts must follow the new glyphs
        // too.
        for (const auto& row : console.rows) EXPECT_EQ(row.visible_lines, 5u) << row.id;
        // Each row has five text lines and a header, 18 high each.
        EXPECT_EQ(console.row_offsets.back(), 3 * 6 * 18.0f);
    }
}

}  // namespace
}  // namespace kestrane::console
