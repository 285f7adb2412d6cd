// Console logic tables: the output cap, derived text and line statistics, local rows,
// ordering keys, trimming, prompt bookkeeping and rows made from provider events.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console/console.h"
#include "console/events.h"
#include "console/records.h"
#include "console/selection.h"
#include "platform/clock.h"
#include "text/utf8.h"

namespace kestrane::console {
namespace {

// Exercises the console's row and event logic on values built in memory. Rows are made directly,
// through replace_row_output, append_row_output and the push functions, or by apply_console_event
// from events that ev() builds. This helper sets a whole text at once and serves as the reference
// that streamed rows must match in text and statistics. A console numbers its local rows and
// ordering keys itself, starting at 1, so the expected ids and keys depend on the order of calls
// in a test.
ConsoleEntry text_entry(std::string output) {
    ConsoleEntry row;
    replace_row_output(row, std::move(output));
    return row;
}

TEST(RowOutput, CapKeepsHeadAtCharacterBoundaryAndOneMarker) {
    const std::string marker(kTruncationMarker);
    struct Case {
        std::string name;
        std::string output;
        std::string expected;
    };
    std::string exact(kRowOutputLimit, 'a');
    std::string over = exact + "b";
    // A two-byte character straddling the cut is removed whole.
    std::string straddle = std::string(kRowOutputLimit - 1, 'a') + "\xC3\xA9" + "tail";
    // A text exactly at the cap stays unmarked. The marker is added after the cut and not fitted
    // inside the cap, so a capped output is longer than the limit by the marker's bytes.
    for (const auto& c : std::vector<Case>{{"exact", exact, exact},
                                           {"one over", over, exact + marker},
                                           {"straddle", straddle, std::string(kRowOutputLimit - 1, 'a') + marker}}) {
        SCOPED_TRACE(c.name);
        ConsoleEntry row = text_entry(c.output);
        EXPECT_EQ(row.output(), c.expected);
        EXPECT_EQ(row.text, c.expected);
    }
}

TEST(RowOutput, AppendingGrowsIncrementallyAndStopsAtTheCap) {
    ConsoleEntry streamed;
    truncate_row_output(streamed);
    std::string whole;
    // 4 KiB chunks with a multi-byte character split across every chunk boundary.
    std::string chunk(4095, 'x');
    chunk += "\xE2";
    std::string next_head = "\x82\xAC";
    std::string piece;
    // The first piece has 4097 bytes and the other 69 have 4099 each, 286928 in all, which takes
    // the row past its cap on the way. The pieces after that must leave it as it is.
    for (int i = 0; i < 70; ++i) {
        piece = (i == 0 ? std::string() : next_head) + chunk + "\n";
        append_row_output(streamed, piece);
        whole += piece;
    }
    ConsoleEntry rebuilt = text_entry(whole);
    EXPECT_EQ(streamed.output(), rebuilt.output());
    EXPECT_EQ(streamed.text_chars, rebuilt.text_chars);
    EXPECT_EQ(streamed.line_chars, rebuilt.line_chars);
    EXPECT_EQ(streamed.longest_line, rebuilt.longest_line);
    EXPECT_TRUE(streamed.output_truncated);

    // Once truncated, more output changes nothing, not even the revision.
    auto revision = streamed.revision;
    std::string before(streamed.output());
    append_row_output(streamed, "more output");
    EXPECT_EQ(streamed.output(), before);
    EXPECT_EQ(streamed.revision, revision);
    // The kept part ends at the last character boundary at or before the cap, found here in the
    // full text, so the expected length does not rest on the row's own cutting.
    EXPECT_EQ(streamed.output().size(), text::utf8_floor(whole, kRowOutputLimit) + kTruncationMarker.size());
}

TEST(RowOutput, AppendCutInsideASequenceBegunEarlier) {
    ConsoleEntry row;
    truncate_row_output(row);
    // The row is now exactly at the cap, so nothing is cut yet. The next append completes a
    // three-byte character that would end two bytes past the cap, and the lead byte already stored
    // must be taken back, leaving the a's and the marker.
    append_row_output(row, std::string(kRowOutputLimit - 1, 'a') + "\xE2");
    append_row_output(row, "\x82\xAC rest");
    EXPECT_EQ(row.output(), std::string(kRowOutputLimit - 1, 'a') + std::string(kTruncationMarker));
    EXPECT_EQ(row.text_chars, text::utf8_chars(row.text));
}

// A command row's text is its command and folder lines, then its output, held once: the
// details may arrive after output has streamed, and the cap counts the output alone.
TEST(RowOutput, CommandLinesComeBeforeTheOutputWheneverTheyArrive) {
    ConsoleEntry row;
    row.panel = Panel::Command;
    truncate_row_output(row);
    append_row_output(row, "one\n");
    row.details.edit().command = "ls -la";
    row.details.edit().cwd = "/work";
    // edit() only gives access to the details. truncate_row_output builds the text anew from them,
    // so it has to run after each change of the command or folder.
    truncate_row_output(row);
    append_row_output(row, "two\n");
    EXPECT_EQ(row.output(), "one\ntwo\n");
    EXPECT_EQ(row.text, "$ ls -la\ncwd: /work\none\ntwo\n");
    EXPECT_EQ(row.text_chars, text::utf8_chars(row.text));
    // "$ ls -la" has 8 characters and "cwd: /work" has 10. The line break at the end of the output
    // opens no fifth line.
    EXPECT_EQ(row.line_chars, (std::vector<std::size_t>{8, 10, 3, 3}));

    // The output already holds 8 bytes, so 8 of the new z's fall past the cap. The 20 bytes of
    // command and folder lines take no room from it.
    append_row_output(row, std::string(kRowOutputLimit, 'z'));
    EXPECT_TRUE(row.output_truncated);
    EXPECT_EQ(row.output().size(), kRowOutputLimit + kTruncationMarker.size());
    EXPECT_TRUE(row.text.starts_with("$ ls -la\ncwd: /work\none\ntwo\nzzz"));
    // Details changing again keep the capped output as it is.
    row.details.edit().cwd.reset();
    // The output is already cut and marked, and so longer than the cap. Running the cap over it
    // again must neither cut the marker nor add a second one.
    truncate_row_output(row);
    EXPECT_EQ(row.text.substr(0, 13), "$ ls -la\none\n");
    EXPECT_EQ(row.output().size(), kRowOutputLimit + kTruncationMarker.size());
    EXPECT_TRUE(row.output().ends_with(kTruncationMarker));
}

TEST(RowOutput, LineStatistics) {
    struct Case {
        std::string text;
        std::vector<std::size_t> lines;
    };
    // A line break closes a line and opens none by itself, so "a\n" is one line while "a\n\n" has
    // an empty second one. Empty text still counts as one line of length 0, which gives the
    // longest line a value to be taken from. Lengths are in characters: five two-byte letters, a
    // space and an x make 7, not 12.
    for (const auto& c : std::vector<Case>{{"", {0}},
                                           {"a\n", {1}},
                                           {"a\n\n", {1, 0}},
                                           {"ab\n\xC3\xA9", {2, 1}},
                                           {"\n", {0}},
                                           // Line breaks and two-byte characters inside and
                                           // across the eight-byte words the count reads.
                                           {"0123456789\nabcdefghijklmnop\n\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 x",
                                            {10, 16, 7}},
                                           {"abcdefg\n\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\n\n",
                                            {7, 8, 0}},
                                           {std::string(23, 'x') + "\n" + std::string(3, 'y'), {23, 3}}}) {
        SCOPED_TRACE(c.text);
        ConsoleEntry row = text_entry(c.text);
        EXPECT_EQ(row.line_chars, c.lines);
        EXPECT_EQ(row.longest_line, *std::max_element(c.lines.begin(), c.lines.end()));
        // The same text appended in one-byte pieces gives the same statistics.
        ConsoleEntry pieces = text_entry("");
        // One-byte pieces split each two-byte character between two appends. The second byte must
        // not count as another character, and a line break must start the next line's count only
        // once.
        for (char ch : c.text) append_row_output(pieces, std::string(1, ch));
        EXPECT_EQ(pieces.line_chars, c.lines);
        EXPECT_EQ(pieces.text_chars, row.text_chars);
    }
}

TEST(RowOutput, CommandRowTextHasCommandFolderAndOutput) {
    ConsoleEntry row;
    row.panel = Panel::Command;
    // The details are set first because replace_row_output composes the text from them together
    // with the new output.
    row.details.edit().command = "ls -l";
    row.details.edit().cwd = "/tmp";
    replace_row_output(row, "total 0");
    EXPECT_EQ(row.text, "$ ls -l\ncwd: /tmp\ntotal 0");
    EXPECT_EQ(row.line_chars.size(), 3u);
}

TEST(LocalRows, AuthorAndSeverityFromLabel) {
    struct Case {
        std::string label;
        Author author;
        Severity severity;
    };
    // "You" counts as the user in either case, alone or before a separator, but "yours" does not.
    // The agent is matched on the exact display name, so "builder" is a local row. The word error
    // in either case makes a row Bad, and so does the "not sent" label, which lacks that word.
    for (const auto& c : std::vector<Case>{{"You", Author::User, Severity::Neutral},
                                           {"you \xC2\xB7 remote", Author::User, Severity::Neutral},
                                           {"yours", Author::Local, Severity::Neutral},
                                           {"Builder", Author::Agent, Severity::Neutral},
                                           {"builder", Author::Local, Severity::Neutral},
                                           {"Error", Author::Local, Severity::Bad},
                                           {"Network ERROR", Author::Local, Severity::Bad},
                                           {"not sent \xC2\xB7 draft retained", Author::Local, Severity::Bad}}) {
        SCOPED_TRACE(c.label);
        ConversationConsole console = new_conversation_console();
        console.display_name = "Builder";
        append_console_message(console, c.label, "x");
        ASSERT_EQ(console.rows.size(), 1u);
        EXPECT_EQ(console.rows[0].author, c.author);
        EXPECT_EQ(console.rows[0].severity, c.severity);
        // Each label gets a new console, so the local numbering starts again at 1.
        EXPECT_EQ(console.rows[0].id, "local-1");
    }
}

TEST(Ordering, EqualKeyGoesFirstAndSelectionDefersMoves) {
    ConversationConsole console = new_conversation_console();
    push_console_row(console, "a", "1", Author::Local, Severity::Neutral);
    ConsoleEntry same;
    same.id = "same";
    same.order_key = console.rows[0].order_key;
    // An equal key goes in front of the row that already has it, so the position is that of the
    // first key not below the new one.
    EXPECT_EQ(insert_console_row_sorted(console, same), 0u);

    push_console_row(console, "b", "2", Author::Local, Severity::Neutral);
    console.selection = Selection{{"same", 0}, {"same", 0}};
    RowKey later{0, 99, 1, 99};
    apply_row_key(console, 0, later);
    // With a selection set, the row keeps its place and only notes the new key, because moving it
    // would change which rows lie between the two ends of the selection.
    EXPECT_EQ(console.rows[0].id, "same");
    EXPECT_EQ(console.rows[0].deferred_key(), later);
    // Applying the key the row already has drops the waiting one. Otherwise the row would later
    // move to a place that is no longer wanted.
    apply_row_key(console, 0, console.rows[0].order_key);
    EXPECT_FALSE(console.rows[0].deferred_key());
    console.selection.reset();
    apply_row_key(console, 0, later);
    EXPECT_EQ(console.rows.back().id, "same");
}

TEST(Trimming, RowCountAndTextBudget) {
    ConversationConsole console = new_conversation_console();
    for (std::size_t i = 0; i < kMaxRows; ++i) push_console_row(console, "", "x", Author::Local, Severity::Neutral);
    // With the first row active, the push that goes one over the limit has to pass over it and
    // remove local-2, which puts local-3 second.
    console.rows[0].active = true;
    push_console_row(console, "", "x", Author::Local, Severity::Neutral);
    EXPECT_EQ(console.rows.size(), kMaxRows);
    EXPECT_EQ(console.rows[0].id, "local-1");  // the active oldest row stays
    EXPECT_EQ(console.rows[1].id, "local-3");
    EXPECT_TRUE(console.trimmed);

    ConversationConsole all_active = new_conversation_console();
    for (std::uint64_t i = 0; i <= kMaxRows; ++i) {
        ConsoleEntry row;
        row.id = "r" + std::to_string(i);
        row.order_key = RowKey{0, i, 1, i};
        row.active = true;
        // Rows put straight into the vector are not trimmed on the way in, so the console holds
        // one more than the limit until trim_console_history runs. With all of them active there
        // is none to spare, and the oldest goes all the same.
        all_active.rows.push_back(row);
    }
    trim_console_history(all_active);
    EXPECT_EQ(all_active.rows.size(), kMaxRows);
    EXPECT_EQ(all_active.rows[0].id, "r1");

    ConversationConsole budget = new_conversation_console();
    // Eight outputs at the row cap fill the text budget exactly and nothing is trimmed. The single
    // byte pushed next goes over it and costs the whole oldest row, so the count stays at 8.
    for (int i = 0; i < 8; ++i) push_console_row(budget, "", std::string(kRowOutputLimit, 'a'), Author::Local, Severity::Neutral);
    EXPECT_EQ(budget.rows.size(), 8u);
    EXPECT_FALSE(budget.trimmed);
    push_console_row(budget, "", "b", Author::Local, Severity::Neutral);
    EXPECT_EQ(budget.rows.size(), 8u);
    EXPECT_EQ(budget.rows[0].id, "local-2");
}

TEST(Prompts, HistoryAndFifoPairing) {
    ConversationConsole console = new_conversation_console();
    // The 101st prompt pushes p0 out of the history. No turn starts here to take a prompt, so the
    // waiting list runs into its own limit too.
    for (int i = 0; i < 101; ++i) {
        push_queued_prompt(console, "p" + std::to_string(i));
        confirm_queued_prompt(console, "p" + std::to_string(i));
    }
    EXPECT_EQ(console.prompt_history.size(), kMaxPromptHistory);
    EXPECT_EQ(console.prompt_history.front(), "p1");
    EXPECT_EQ(console.awaiting_turn.size(), kMaxAwaitingTurn);
}

// Builds an event around a payload. Turn and time stay empty unless given; details and the turn
// key are set by the caller on the returned event.
ProviderEvent ev(ProviderEventPayload payload, std::optional<std::uint64_t> turn = std::nullopt,
                 std::optional<std::uint64_t> at_ms = std::nullopt) {
    ProviderEvent e;
    e.payload = std::move(payload);
    e.turn = turn;
    e.at_ms = at_ms;
    return e;
}

TEST(Events, PromptTurnToolBeforeStartAndSummary) {
    platform::TestClock clock;
    ConversationConsole console = new_conversation_console();
    // The console keeps a pointer to the clock. The clock is declared first and so is destroyed
    // last.
    console.clock = &clock;
    console.display_name = "Codex 1";
    std::string prompt = push_queued_prompt(console, "do it");
    confirm_queued_prompt(console, "do it");
    apply_console_event(console, ev(TurnStartedEvent{}, 1, 1'000));
    ToolUpdatedEvent update;
    update.status = ItemStatus::Completed;
    update.item_id = "tool-1";
    update.title = "kestrane_inspect";
    apply_console_event(console, ev(update, 1));
    // The times are 1,000 and 76,000 ms, which makes 75 seconds, shown as 1m 15s in the summary.
    apply_console_event(console, ev(TurnFinishedEvent{false, TurnOutcome::Completed}, 1, 76'000));

    ASSERT_EQ(console.rows.size(), 3u);
    EXPECT_EQ(console.rows[0].id, prompt);
    // The prompt has number 1 and opens group 1. Its third member is 0 where the summary and the
    // tool have 1, which keeps the prompt ahead of the other rows of its turn.
    EXPECT_EQ(console.rows[0].order_key, (RowKey{0, 1, 0, 1}));
    EXPECT_EQ(console.rows[0].turn, 1u);
    EXPECT_EQ(console.rows[0].status, "sent");
    // The update arrived without a turn key: its group is its own sequence.
    const auto& tool = *std::find_if(console.rows.begin(), console.rows.end(),
                                     [](const ConsoleEntry& r) { return r.panel == Panel::Tool; });
    EXPECT_EQ(tool.order_key, (RowKey{0, 3, 1, 3}));
    EXPECT_TRUE(tool.start_missing);
    EXPECT_EQ(tool.status, "completed");
    EXPECT_EQ(tool.severity, Severity::Ok);
    EXPECT_EQ(row_meta_line(tool), "completed \xC2\xB7 start not observed");
    const auto& summary = *std::find_if(console.rows.begin(), console.rows.end(),
                                        [](const ConsoleEntry& r) { return r.name == "turn"; });
    EXPECT_EQ(summary.output(), "Worked for 1m 15s");
    // The summary joins the prompt's group 1 with number 4, so for now it sorts before the tool,
    // which sits in group 3.
    EXPECT_EQ(summary.order_key, (RowKey{0, 1, 1, 4}));
    EXPECT_EQ(summary.severity, Severity::Ok);
    EXPECT_EQ(console.last_turn_outcome, TurnOutcome::Completed);
    EXPECT_FALSE(console.current_turn);

    // The late start moves the tool into the turn's group after the prompt.
    ToolStartedEvent start{"tool-1", "kestrane_inspect", "dynamicToolCall"};
    // The tool keeps its number 3 but moves to group 1, between the prompt and the summary with
    // number 4. The rows shift as it moves, so the references taken above no longer stand for the
    // same rows, and the checks below read by index.
    apply_console_event(console, ev(start, 1));
    EXPECT_EQ(console.rows[1].panel, Panel::Tool);
    EXPECT_EQ(console.rows[1].order_key, (RowKey{0, 1, 1, 3}));
    EXPECT_FALSE(console.rows[1].start_missing);
    EXPECT_TRUE(console.rows[1].placement_fixed);
}

TEST(Events, WorkedForTexts) {
    EXPECT_EQ(worked_for_text(59), "Worked for 59s");
    EXPECT_EQ(worked_for_text(60), "Worked for 1m 0s");
    EXPECT_EQ(worked_for_text(75), "Worked for 1m 15s");
    ConversationConsole console = new_conversation_console();
    // Turn 9 was never started here, so there is no time to count from and the text names no
    // duration.
    apply_console_event(console, ev(TurnFinishedEvent{false, TurnOutcome::Completed}, 9));
    EXPECT_EQ(console.rows.back().output(), "Work completed");
    apply_console_event(console, ev(TurnStartedEvent{true, std::nullopt, std::nullopt}, 10));
    // A manager turn ends with its own wording and row name, and a failed outcome makes the row
    // Bad.
    apply_console_event(console, ev(TurnFinishedEvent{true, TurnOutcome::Failed}, 10));
    EXPECT_EQ(console.rows.back().output(), "Manager turn ended Failed; no completed decision to apply.");
    EXPECT_EQ(console.rows.back().name, "manager");
    EXPECT_EQ(console.rows.back().severity, Severity::Bad);
}

TEST(Events, AgentTextStreamsAndManagerTextIsHidden) {
    ConversationConsole console = new_conversation_console();
    apply_console_event(console, ev(AgentTextEvent{"m1", "Hel"}, 1));
    // The same item id adds to the row the first delta made. The final text then replaces what has
    // streamed instead of following it, so the row reads "Hello!" once.
    apply_console_event(console, ev(AgentTextEvent{"m1", "lo"}, 1));
    ASSERT_EQ(console.rows.size(), 1u);
    EXPECT_TRUE(console.rows[0].active);
    EXPECT_EQ(console.rows[0].output(), "Hello");
    apply_console_event(console, ev(AgentTextFinalEvent{"m1", "Hello!"}, 1));
    EXPECT_FALSE(console.rows[0].active);
    EXPECT_EQ(console.rows[0].output(), "Hello!");

    apply_console_event(console, ev(TurnStartedEvent{true, std::nullopt, std::nullopt}, 2));
    // The text belongs to a manager turn, so it makes no row, and the start of that turn made none
    // either.
    apply_console_event(console, ev(AgentTextFinalEvent{"m2", "secret decision"}, 2));
    EXPECT_EQ(console.rows.size(), 1u);
}

TEST(Events, CommandSeverityAndLateOutput) {
    ConversationConsole console = new_conversation_console();
    apply_console_event(console, ev(ToolStartedEvent{"c1", "ls", "commandExecution"}, 1));
    EXPECT_EQ(console.rows[0].panel, Panel::Command);
    ProviderEvent done = ev(ToolCompletedEvent{ItemStatus::Completed, std::nullopt, "c1", "ls"}, 1);
    // The exit code outweighs the status: the item is reported as completed, yet a code other than
    // 0 makes the row Bad.
    done.details.exit_code = 1;
    apply_console_event(console, done);
    EXPECT_EQ(console.rows[0].severity, Severity::Bad);

    apply_console_event(console, ev(ToolStartedEvent{"c2", "pwd", "commandExecution"}, 1));
    ProviderEvent ok = ev(ToolCompletedEvent{ItemStatus::Completed, std::nullopt, "c2", "pwd"}, 1);
    ok.details.exit_code = 0;
    apply_console_event(console, ok);
    // Output that comes after completion is still kept, but the row is marked and lowered to Warn
    // despite exit code 0.
    apply_console_event(console, ev(CommandOutputEvent{"c2", "late"}, 1));
    auto& row = console.rows[1];
    EXPECT_TRUE(row.late_output);
    EXPECT_EQ(row.severity, Severity::Warn);
    EXPECT_EQ(row.output(), "late");
    // A repeated completion must not turn the warning back to Ok. The row is read by index
    // afterwards, since an event may change the vector that the reference points into.
    apply_console_event(console, ok);
    EXPECT_EQ(console.rows[1].severity, Severity::Warn);
    apply_console_event(console, ev(ToolStartedEvent{"t3", "search", "webSearch"}, 1));
    EXPECT_EQ(console.rows[2].panel, Panel::Tool);
}

// Tool rows of one title hold it once; a row given another title keeps only its own, and
// a completion that renames a row does not change the row it shared with.
TEST(Events, RepeatedToolTitlesAreHeldOnce) {
    ConversationConsole console = new_conversation_console();
    for (const char* id : {"w1", "w2", "w3"})
        apply_console_event(console, ev(ToolStartedEvent{id, "Writing response", "reasoning"}, 1));
    apply_console_event(console, ev(ToolStartedEvent{"c1", "Running: cargo test", "commandExecution"}, 1));
    ASSERT_EQ(console.rows.size(), 4u);
    EXPECT_TRUE(console.rows[1].title.shares_with(console.rows[0].title));
    EXPECT_TRUE(console.rows[2].title.shares_with(console.rows[0].title));
    EXPECT_FALSE(console.rows[3].title.shares_with(console.rows[0].title));
    // The new title must take the place of this row's share and not be written into the shared
    // text, or the first and third rows would be renamed too.
    apply_console_event(console, ev(ToolCompletedEvent{ItemStatus::Completed, std::nullopt, "w2", "Wrote the response"}, 1));
    EXPECT_EQ(console.rows[1].title, "Wrote the response");
    EXPECT_EQ(console.rows[0].title, "Writing response");
    EXPECT_EQ(console.rows[2].title, "Writing response");
}

TEST(Events, TwoPromptsPairFifoAndTurnKeyKeepsFirstAnchor) {
    ConversationConsole console = new_conversation_console();
    auto a = push_queued_prompt(console, "a");
    auto b = push_queued_prompt(console, "b");
    confirm_queued_prompt(console, "a");
    confirm_queued_prompt(console, "b");
    apply_console_event(console, ev(TurnStartedEvent{true, std::nullopt, std::nullopt}, 7));
    EXPECT_EQ(console.awaiting_turn.size(), 2u);  // a manager turn takes no prompt
    // Both turns carry the same key. Turn 1 takes prompt a and turn 2 takes b, the order in which
    // they were queued, while the key's entry stays with turn 1 and the anchor of a. Replacing it
    // on the second start would send later rows with that key to another group.
    TurnStartedEvent keyed{false, std::string("turn-x"), std::nullopt};
    apply_console_event(console, ev(keyed, 1));
    apply_console_event(console, ev(keyed, 2));
    EXPECT_EQ(console.rows[*find_row(console, a)].turn, 1u);
    EXPECT_EQ(console.rows[*find_row(console, b)].turn, 2u);
    const auto& entry = console.turn_keys.at({0, "turn-x"});
    EXPECT_EQ(entry.turn, 1u);
    EXPECT_EQ(entry.anchor, console.rows[*find_row(console, a)].order_key.anchor);
}

TEST(Find, NextFromMatchZeroVisitsLaterRowsThenZero) {
    ConversationConsole console = new_conversation_console();
    for (int i = 0; i < 4; ++i) push_console_row(console, "", "Needle " + std::to_string(i), Author::Local, Severity::Neutral);
    console.find_query = "NEEDLE";
    std::vector<std::size_t> visited;
    // The search starts with match 0 as the current one, so the first step goes to row 1 and row 0
    // comes last, after the wrap. Going back from 0 wraps to row 3.
    for (int i = 0; i < 4; ++i) visited.push_back(*find_step(console, true));
    EXPECT_EQ(visited, (std::vector<std::size_t>{1, 2, 3, 0}));
    console.find_match = 0;
    EXPECT_EQ(find_step(console, false), 3u);
    EXPECT_FALSE(console.following);

    console.find_query.clear();
    // An empty query finds nothing; it does not match every row.
    EXPECT_FALSE(find_step(console, true));
    // Titles are searched as well as outputs: only row 2 holds the word, and only in its title.
    set_row_title(console, 2, "kestrane_message");
    console.find_query = "MESSAGE";
    console.find_match = 0;
    EXPECT_EQ(find_step(console, true), 2u);
    // Lowering covers letters outside ASCII, here an accented Latin letter and a Cyrillic one, so
    // the search ignores case for them too.
    EXPECT_EQ(lower_text("\xC3\x89T\xC3\x89 \xD0\x9F"), "\xC3\xA9t\xC3\xA9 \xD0\xBF");
}

TEST(Selection, ThreeRowsCopyTailMiddleHeadAndClamp) {
    ConversationConsole console = new_conversation_console();
    push_console_row(console, "", "first row", Author::Local, Severity::Neutral);
    push_console_row(console, "", "", Author::Local, Severity::Neutral);
    push_console_row(console, "", "middle", Author::Local, Severity::Neutral);
    push_console_row(console, "", "last row", Author::Local, Severity::Neutral);
    // The anchor lies below the head, so the ends must first be put in row order. The copy takes
    // "first row" from offset 6, all of "middle" and 4 characters of "last row". The empty second
    // row leaves no blank line.
    console.selection = Selection{{"local-4", 4}, {"local-1", 6}};
    EXPECT_EQ(selected_transcript_text(console), "row\nmiddle\nlast");
    console.selection = Selection{{"local-1", 3}, {"local-1", 3}};
    EXPECT_EQ(selected_transcript_text(console), "");
    console.selection = Selection{{"local-1", 25}, {"local-3", 2}};
    // The limit is the one passed in, not the row's own length: "first row" has 9 characters, yet
    // offset 25 becomes 10. Only ends in the named row are affected.
    clamp_selection_offsets(console, "local-1", 10);
    EXPECT_EQ(console.selection->anchor.offset, 10u);
}

// Streamed rows that stop streaming, each way a stream can end: the text is exactly what
// arrived (characters split across deltas included), its statistics match the same text
// made at once, and the room the appends reserved ahead is given back.
TEST(Events, StreamedRowKeepsItsExactTextWhenItCompletes) {
    // The first delta ends after one byte of a two-byte letter, and the third after two bytes of
    // the three-byte euro sign. The rest of each character comes at the head of the next delta.
    const std::vector<std::string> deltas = {"Caf\xC3", "\xA9 na\xC3\xAF", "ve\n\xE2\x82", "\xAC 12\n",
                                             std::string(700, 'w'), "\n\xF0\x9F\x99\x82 end"};
    std::string whole;
    for (const auto& d : deltas) whole += d;
    struct Case {
        std::string name;
        bool final_event;  // else the turn's end settles the row (an ACP reply ends so)
    };
    for (const auto& c : std::vector<Case>{{"final text", true}, {"turn end", false}}) {
        SCOPED_TRACE(c.name);
        ConversationConsole console = new_conversation_console();
        apply_console_event(console, ev(TurnStartedEvent{}, 1));
        for (const auto& d : deltas) apply_console_event(console, ev(AgentTextEvent{"m1", d}, 1));
        ASSERT_EQ(console.rows.size(), 1u);
        EXPECT_TRUE(console.rows[0].active);
        EXPECT_EQ(console.rows[0].text, whole);
        if (c.final_event) apply_console_event(console, ev(AgentTextFinalEvent{"m1", whole}, 1));
        apply_console_event(console, ev(TurnFinishedEvent{false, TurnOutcome::Completed}, 1));
        // Taken only after the last event, because the turn's end adds a summary row and growing
        // the vector may move the rows.
        const ConsoleEntry& row = console.rows[0];
        EXPECT_FALSE(row.active);
        EXPECT_EQ(row.text, whole);
        EXPECT_EQ(row.output(), whole);
        EXPECT_EQ(row.text.capacity(), row.text.size());
        const ConsoleEntry rebuilt = text_entry(whole);
        EXPECT_EQ(row.line_chars, rebuilt.line_chars);
        EXPECT_EQ(row.line_chars.capacity(), row.line_chars.size());
        EXPECT_EQ(row.text_chars, rebuilt.text_chars);
        EXPECT_EQ(row.longest_line, rebuilt.longest_line);
        EXPECT_EQ(row.text_chars, text::utf8_chars(whole));
        // Copying and finding see the same text.
        console.selection = Selection{{row.id, 0}, {row.id, row.text_chars}};
        EXPECT_EQ(selected_transcript_text(console), whole);
    }
}

// A command row streamed in pieces and completed without its output keeps its command
// lines and every byte of the output; completed with the aggregated output, the same.
TEST(Events, StreamedCommandRowKeepsItsTextWhenItCompletes) {
    std::string output;
    for (int i = 0; i < 40; ++i) output += "line " + std::to_string(i) + " \xC3\xA9t\xC3\xA9\n";
    for (bool aggregated : {false, true}) {
        SCOPED_TRACE(aggregated);
        ConversationConsole console = new_conversation_console();
        ProviderEvent started = ev(ToolStartedEvent{"c1", "make", "commandExecution"}, 1);
        started.details.command = "make -j8";
        started.details.cwd = "/work";
        apply_console_event(console, started);
        for (std::size_t at = 0; at < output.size(); at += 37)
            apply_console_event(console, ev(CommandOutputEvent{"c1", output.substr(at, 37)}, 1));
        // When the completion brings the whole output, it must replace the streamed text, since
        // adding it would double each line. Without it, the streamed text has to stand as it is.
        ProviderEvent done = ev(ToolCompletedEvent{ItemStatus::Completed,
                                                   aggregated ? std::optional<std::string>(output) : std::nullopt, "c1",
                                                   "make"},
                                1);
        done.details.exit_code = 0;
        apply_console_event(console, done);
        ASSERT_EQ(console.rows.size(), 1u);
        const ConsoleEntry& row = console.rows[0];
        EXPECT_EQ(row.output(), output);
        EXPECT_EQ(row.text, "$ make -j8\ncwd: /work\n" + output);
        EXPECT_EQ(row.text.capacity(), row.text.size());
        EXPECT_EQ(command_details(row).exit_code, 0);
        // The 40 output lines plus the command line and the folder line.
        EXPECT_EQ(row.line_chars.size(), 42u);
        EXPECT_EQ(row.text_chars, text::utf8_chars(row.text));
        EXPECT_EQ(row_meta_line(row), "completed \xC2\xB7 exit 0");
    }
}

// A row's boxed parts are its own: a copy changes neither the row nor its details.
TEST(RowOutput, CopiedRowOwnsItsDetailsAndLayout) {
    ConsoleEntry row;
    row.panel = Panel::Command;
    row.details.edit().command = "ls";
    replace_row_output(row, "a\nb");
    row.edit_layout().line_starts = {0, 2};
    row.defer_key(RowKey{1, 2, 1, 3});
    // The three changes that follow touch the copy's details, layout and deferred key. If a box
    // were shared between the two rows, one of the checks on the first row would show it.
    ConsoleEntry copy = row;
    copy.details.edit().command = "pwd";
    copy.edit_layout().line_starts.push_back(4);
    copy.clear_deferred_key();
    EXPECT_EQ(command_details(row).command, "ls");
    EXPECT_EQ(row.layout().line_starts, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(row.deferred_key(), (RowKey{1, 2, 1, 3}));
    EXPECT_EQ(copy.layout().line_starts, (std::vector<std::size_t>{0, 2, 4}));
    EXPECT_EQ(row.text, "$ ls\na\nb");
    // A row without details reads empty ones and has no box for them.
    ConsoleEntry plain = text_entry("x");
    EXPECT_FALSE(plain.details);
    EXPECT_EQ(command_details(plain), CommandDetails{});
    EXPECT_FALSE(plain.layout().valid);
    // Checked after the layout has been read: reading the layout of a plain row gives an invalid
    // one and must not create the box.
    EXPECT_FALSE(plain.aside);
}

// The layout and the deferred key share a box: letting either go keeps the other.
TEST(RowOutput, TheLayoutAndTheDeferredKeyAreLetGoApart) {
    ConsoleEntry row = text_entry("x");
    row.edit_layout().line_starts = {0};
    row.defer_key(RowKey{1, 2, 0, 3});
    row.release_layout();
    EXPECT_FALSE(row.has_layout());
    EXPECT_EQ(row.deferred_key(), (RowKey{1, 2, 0, 3}));
    row.edit_layout().line_starts = {0};
    row.clear_deferred_key();
    EXPECT_TRUE(row.has_layout());
    EXPECT_FALSE(row.deferred_key());
    // The deferred key is already gone, so releasing the layout leaves nothing in the box and the
    // box itself is dropped.
    row.release_layout();
    EXPECT_FALSE(row.aside);
}

// Restored history rows hold the saved texts byte for byte, and the console's transfer
// document read back is the same document with the same texts.
TEST(Restore, RestoredRowsAndTheirDocumentAreByteIdentical) {
    // The empty text, the line breaks at the end and the carriage returns must all survive.
    // Trimming or evening out line ends on either path would show as a difference.
    const std::vector<std::string> saved = {"Earlier question \xE2\x80\x94 with a dash\n\n", std::string(3000, 'a') + "\xF0\x9F\x99\x82",
                                            "", "tab\tand\r\nCRLF\n"};
    ConversationConsole console = new_conversation_console();
    console.display_name = "Codex 2";
    for (std::size_t i = 0; i < saved.size(); ++i)
        push_restored_row(console, i % 2 ? "Codex 2" : "You", saved[i], i % 2 ? Author::Agent : Author::User);
    ASSERT_EQ(console.rows.size(), saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(console.rows[i].output(), saved[i]);
        EXPECT_EQ(console.rows[i].text, saved[i]);
        // Live rows count from 1, so anchor 0 puts restored history ahead of them.
        EXPECT_EQ(console.rows[i].order_key.anchor, 0u);
    }
    const ConsoleDocument doc = build_console_document(console);
    auto written = json::write_json(doc);
    ASSERT_TRUE(written);
    auto back = json::read_json<ConsoleDocument>(*written);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, doc);
    for (std::size_t i = 0; i < saved.size(); ++i) EXPECT_EQ(back->rows[i].output, saved[i]);
}

// The rows a console holds, each named by its provider item (or its id for local rows).
std::vector<std::string> held_rows(const ConversationConsole& console) {
    std::vector<std::string> out;
    // Replies appear as "t:" and tools as "i:" before the item id. A row without a provider item
    // is listed by its own id.
    for (const auto& row : console.rows) out.push_back(row.item_key.empty() ? std::string(row.id) : std::string(row.item_key));
    return out;
}

// The text budget at its edge, reached by each kind of change: the row the change grows or
// makes counts its title and output (never a command's head), and the first byte over the
// budget removes the oldest row that is not streaming, as a fresh count would.
TEST(Trimming, TextBudgetAtItsEdgeForEveryKindOfChange) {
    const std::string full(kRowOutputLimit, 'a');
    // Seven finished replies of the per-row cap and one streaming reply a byte short of it:
    // one byte under the budget.
    auto filled = [&] {
        ConversationConsole console = new_conversation_console();
        for (int i = 0; i < 7; ++i)
            apply_console_event(console, ev(AgentTextFinalEvent{"m" + std::to_string(i), full}, 1));
        // Seven rows at the cap and one a byte short of it make eight caps less one byte, and
        // eight caps are the whole budget. The last reply gets no final text, so it stays active.
        apply_console_event(console, ev(AgentTextEvent{"m7", std::string(kRowOutputLimit - 1, 'b')}, 1));
        return console;
    };
    const std::vector<std::string> all = {"t:m0", "t:m1", "t:m2", "t:m3", "t:m4", "t:m5", "t:m6", "t:m7"};
    const std::vector<std::string> without_m0(all.begin() + 1, all.end());
    auto with = [](std::vector<std::string> rows, std::vector<std::string> more) {
        rows.insert(rows.end(), more.begin(), more.end());
        return rows;
    };
    ProviderEvent command_start = ev(ToolStartedEvent{"c", "x", "commandExecution"}, 1);
    // These 200 bytes would pass the budget at once if a command's head were counted. Only the
    // title "x" is, and that one byte just fills it.
    command_start.details.command = std::string(200, 'c');
    command_start.details.cwd = "/work/project";
    struct Case {
        std::string name;
        std::vector<ProviderEvent> events;
        std::vector<std::string> held;
    };
    // With L for the row cap, "short" leaves 7L + 5 bytes and a reply of L - 5 fills the budget of
    // 8L. Two more streamed bytes cut m7 to L plus the 19-byte marker, which pushes m0 out and
    // leaves 7L + 19. A reply of L - 19 then fits exactly, and one of L - 18 costs m1 as well.
    const std::vector<Case> cases = {
        {"nothing more", {}, all},
        {"a streamed byte reaches the budget", {ev(AgentTextEvent{"m7", "b"}, 1)}, all},
        // Past the row's cap the output is cut and marked: the marker's bytes count too.
        {"two streamed bytes pass it", {ev(AgentTextEvent{"m7", "bb"}, 1)}, without_m0},
        {"a final text of the cap reaches it", {ev(AgentTextFinalEvent{"m7", full}, 1)}, all},
        {"a final text over the cap passes it", {ev(AgentTextFinalEvent{"m7", full + "a"}, 1)}, without_m0},
        {"a shorter final text makes room",
         {ev(AgentTextFinalEvent{"m7", "short"}, 1), ev(AgentTextFinalEvent{"m8", std::string(kRowOutputLimit - 5, 'c')}, 1)},
         with(all, {"t:m8"})},
        {"a one-byte tool title reaches it", {ev(ToolStartedEvent{"t", "x", "webSearch"}, 1)}, with(all, {"i:t"})},
        {"a two-byte tool title passes it", {ev(ToolStartedEvent{"t", "xy", "webSearch"}, 1)}, with(without_m0, {"i:t"})},
        {"a command's own lines do not count", {command_start}, with(all, {"i:c"})},
        {"a longer title given on update passes it",
         {ev(ToolStartedEvent{"t", "x", "webSearch"}, 1),
          ev(ToolUpdatedEvent{ItemStatus::Running, std::string("xy"), std::nullopt, "t"}, 1)},
         with(without_m0, {"i:t"})},
        {"a tool's output on completion passes it",
         {ev(ToolStartedEvent{"t", "x", "webSearch"}, 1), ev(ToolCompletedEvent{ItemStatus::Completed, std::string("o"), "t", "x"}, 1)},
         with(without_m0, {"i:t"})},
        {"command output streamed before its start reaches it",
         {ev(CommandOutputEvent{"c", "o"}, 1)}, with(all, {"i:c"})},
        // The start moves the row to its turn and names it: the title's byte passes.
        {"the late start's title passes it",
         {ev(CommandOutputEvent{"c", "o"}, 1), ev(ToolStartedEvent{"c", "x", "commandExecution"}, 1)},
         with(without_m0, {"i:c"})},
        {"a moved row is counted once",
         {ev(CommandOutputEvent{"c", "o"}, 1), ev(ToolStartedEvent{"c", "", "commandExecution"}, 1)},
         with(all, {"i:c"})},
        // What a removal gave back is counted: the next row fills the budget exactly,
        // and one byte more removes the next oldest.
        {"the removed row's bytes are given back",
         {ev(AgentTextEvent{"m7", "bb"}, 1), ev(AgentTextFinalEvent{"m8", std::string(kRowOutputLimit - 19, 'c')}, 1)},
         with(without_m0, {"t:m8"})},
        {"and then one byte more removes the next",
         {ev(AgentTextEvent{"m7", "bb"}, 1), ev(AgentTextFinalEvent{"m8", std::string(kRowOutputLimit - 18, 'c')}, 1)},
         with(std::vector<std::string>(all.begin() + 2, all.end()), {"t:m8"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConversationConsole console = filled();
        ASSERT_EQ(console.text_bytes, kMaxTextBytes - 1);
        for (const auto& e : c.events) apply_console_event(console, e);
        EXPECT_EQ(held_rows(console), c.held);
        // The running count is held against a full sum over the rows, so a change that is counted
        // twice or missed shows even when the right rows are held.
        EXPECT_EQ(console.text_bytes, sum_text_bytes(console));
        EXPECT_LE(console.text_bytes, kMaxTextBytes);
        // Where a case trims, m0 is the first to go, so the front row tells whether the flag must
        // be set.
        EXPECT_EQ(console.trimmed, c.held.size() < all.size() || c.held.front() != "t:m0");
    }

    // The oldest row still streaming stays; the oldest finished one goes in its place.
    ConversationConsole console = new_conversation_console();
    // Eight rows at the cap fill the budget, with m0 still streaming. The local row's one byte
    // passes it, m0 is skipped and m1 goes instead.
    apply_console_event(console, ev(AgentTextEvent{"m0", full}, 1));
    for (int i = 1; i < 8; ++i) apply_console_event(console, ev(AgentTextFinalEvent{"m" + std::to_string(i), full}, 1));
    push_console_row(console, "", "x", Author::Local, Severity::Neutral);
    EXPECT_EQ(held_rows(console), (std::vector<std::string>{"t:m0", "t:m2", "t:m3", "t:m4", "t:m5", "t:m6", "t:m7", "local-1"}));
    EXPECT_EQ(console.text_bytes, sum_text_bytes(console));
}

// The count of the budget's bytes stays what a fresh count gives through a long run of
// every kind of event, with trims by bytes and by rows, moved rows, capped outputs and
// retitled tools among them.
TEST(Trimming, KeptCountEqualsAFreshCountAfterEveryChange) {
    ConversationConsole console = new_conversation_console();
    console.display_name = "Codex 1";
    // The fixed seed makes each run take the same steps, so a failing step number can be reached
    // again. One more call of next() anywhere changes all the steps after it.
    std::uint64_t state = 12345;
    auto next = [&](std::uint64_t below) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The product wraps at 64 bits, which is well defined for unsigned values. The high bits
        // are used because the low bits of such a generator repeat after short periods.
        return (state >> 33) % below;
    };
    auto bytes = [&] {
        // Mostly short, now and then past a row's cap.
        const std::uint64_t pick = next(20);
        // One pick in 20 gives a text at or past the cap, three give up to 39,999 bytes and the
        // other sixteen stay under 300.
        const std::size_t n = pick == 0 ? kRowOutputLimit + next(1000) : pick < 4 ? next(40'000) : next(300);
        return std::string(n, static_cast<char>('a' + next(26)));
    };
    std::uint64_t turn = 1;
    std::size_t removals = 0, capped = 0;
    for (int step = 0; step < 6000; ++step) {
        // With only 12 item ids, events keep meeting rows that exist, so outputs are extended and
        // replaced and titles change, instead of new rows being made each time.
        const std::string item = std::to_string(next(12));
        const std::size_t rows_before = console.rows.size();
        switch (next(12)) {
            case 0: apply_console_event(console, ev(AgentTextEvent{"m" + item, bytes()}, turn)); break;
            case 1: apply_console_event(console, ev(AgentTextFinalEvent{"m" + item, bytes()}, turn)); break;
            case 2: {
                ProviderEvent e = ev(ToolStartedEvent{"i" + item, std::string(next(30), 't'), next(2) ? "commandExecution" : "webSearch"}, turn);
                if (next(2)) e.details.command = "make " + item;
                if (next(3) == 0) e.turn_key = "k" + std::to_string(turn);
                apply_console_event(console, e);
                break;
            }
            case 3: {
                std::optional<std::string> title, output;
                if (next(2)) title = std::string(next(30), 'u');
                if (next(2)) output = bytes();
                apply_console_event(console, ev(ToolUpdatedEvent{ItemStatus::Running, title, output, "i" + item}, turn));
                break;
            }
            case 4: {
                std::optional<std::string> output;
                if (next(2)) output = bytes();
                apply_console_event(console, ev(ToolCompletedEvent{ItemStatus::Completed, output, "i" + item, std::string(next(30), 'd')}, turn));
                break;
            }
            case 5: apply_console_event(console, ev(CommandOutputEvent{"i" + item, bytes()}, turn)); break;
            // The turn number goes up whether or not the last turn was finished, so rows may still
            // be streaming from a turn that never ended.
            case 6: apply_console_event(console, ev(TurnStartedEvent{}, ++turn)); break;
            case 7: apply_console_event(console, ev(TurnFinishedEvent{false, TurnOutcome::Completed}, turn)); break;
            case 8: append_console_message(console, "note", bytes()); break;
            case 9: {
                const std::string prompt = "prompt " + item;
                push_queued_prompt(console, prompt);
                confirm_queued_prompt(console, prompt);
                break;
            }
            case 10: push_restored_row(console, "You", bytes(), Author::User); break;
            case 11: apply_console_event(console, ev(ErrorEvent{bytes()}, turn)); break;
        }
        // Counts just the steps after which fewer rows are left. A step that adds one row and
        // trims one leaves the number equal and is not seen, so this is a lower bound.
        if (console.rows.size() < rows_before) ++removals;
        // Adds up all rows at each step, so one capped row counts many times. Only whether the sum
        // is above zero means something.
        for (const auto& row : console.rows) capped += row.output_truncated;
        // Compared after each step and stopped at the first difference, so the step printed is the
        // one whose event upset the count.
        ASSERT_EQ(console.text_bytes, sum_text_bytes(console)) << "step " << step;
        ASSERT_LE(console.text_bytes, kMaxTextBytes) << "step " << step;
        ASSERT_LE(console.rows.size(), kMaxRows) << "step " << step;
    }
    // The run went through what it is for.
    EXPECT_GT(removals, 100u);
    EXPECT_GT(capped, 0u);
    EXPECT_TRUE(console.trimmed);
}

}  // namespace
}  // namespace kestrane::console
