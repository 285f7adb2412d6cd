// A hosted terminal's screen as the viewer rebuilds it: the host's document (its size and
// the bytes vt_format writes for the host's screen) replayed into the view gives the
// host's cells; documents out of bounds are refused and change nothing; exit and
// activity follow the host unless the viewer is editing; queued input has its bounds.
#include <gtest/gtest.h>

#include "remote/window/terminal_screen.h"
#include "terminal/vt_format.h"

namespace kestrane::remote {
namespace {

using terminal::RemoteTerminalView;

// Each byte passes through unsigned char before it is widened. Where char is signed, 0xe4 would be
// -28 and would widen to a huge number, so UTF-8 text would fail the 0 to 255 check on bytes. With
// the cast it is written as 228.
json::Value byte_array(std::string_view bytes) {
  json::Value out = json::Value::array();
  for (const char b : bytes) out.push_back(static_cast<std::uint64_t>(static_cast<unsigned char>(b)));
  return out;
}

// The host's document for a screen: its size, its bytes as numbers, exit and activity,
// as the host's terminal projection writes them.
json::Value host_document(const terminal::ScreenSnapshot& screen, json::Value exited = nullptr,
                          std::string activity = "") {
  // The default exited value is null, which the view reads as still running. Tests that want a
  // missing member, or one of the wrong type, change the returned object afterwards.
  json::Value d = json::Value::object();
  d["size"] = json::Value::array({screen.rows, screen.columns});
  d["scroll"] = screen.scrollback_offset;
  d["screen"] = byte_array(terminal::format_screen(screen));
  d["exited"] = std::move(exited);
  d["activity"] = std::move(activity);
  return d;
}

// A document with only a size and a screen, so a bounds case fails for one chosen reason. The size
// is passed as raw JSON to allow wrong shapes. With bytes left at 0 the screen is an empty array,
// which is still a valid screen: the 100 x 240 case is accepted that way.
json::Value sized(json::Value size, std::size_t bytes = 0) {
  json::Value d = json::Value::object();
  d["size"] = std::move(size);
  d["screen"] = byte_array(std::string(bytes, 'x'));
  return d;
}

TEST(RemoteTerminalScreen, AReplayedHostScreenHasTheHostsCells) {
  struct Case {
    const char* name;
    std::uint16_t rows, columns;
    std::string_view output;
  } const cases[] = {
      {"plain prompt", 24, 80, "$ echo hello\r\nhello\r\n$ "},
      {"colours and attributes", 10, 40,
       "\x1b[1;31mred bold\x1b[0m \x1b[7minverse\x1b[0m \x1b[38;5;200mcube\x1b[48;2;1;2;3m rgb\x1b[0m\r\n"
       "\x1b[4;3munder italic\x1b[0m"},
      {"wide characters and a moved cursor", 6, 20, "\xe4\xbd\xa0\xe5\xa5\xbd wide\x1b[4;7H"},
      {"full alternate screen with modes", 5, 30, "\x1b[?1049h\x1b[?25l\x1b[?1h\x1b[?2004h\x1b[?1000h\x1b[?1006hvim-like"},
      {"the largest size", 100, 240, "\x1b[100;240HZ"},
  };
  // Cursor positions in these sequences count from one, so the last case puts its Z in the bottom
  // right cell of the largest grid. A replay that wrapped or scrolled there would lose it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    terminal::Screen host(c.rows, c.columns, 500);
    host.feed(c.output);
    const terminal::ScreenSnapshot expected = host.snapshot();
    RemoteTerminalView view;
    // ASSERT rather than EXPECT, because the lines below dereference view.screen.
    ASSERT_TRUE(apply_remote_terminal_screen(view, host_document(expected)));
    ASSERT_TRUE(view.screen);
    const terminal::ScreenSnapshot& got = *view.screen;
    EXPECT_EQ(got.rows, expected.rows);
    EXPECT_EQ(got.columns, expected.columns);
    EXPECT_TRUE(got.cells == expected.cells);
    EXPECT_EQ(got.cursor, expected.cursor);
    EXPECT_EQ(got.cursor_visible, expected.cursor_visible);
    EXPECT_EQ(got.alternate_screen, expected.alternate_screen);
    EXPECT_EQ(got.mouse_reporting, expected.mouse_reporting);
    // The encoding is compared only while the host reports the mouse. With reporting off, the two
    // sides may differ in it without failing the test.
    if (expected.mouse_reporting) {
      EXPECT_EQ(got.mouse_encoding, expected.mouse_encoding);
    }
    EXPECT_EQ(got.application_cursor_keys, expected.application_cursor_keys);
    EXPECT_EQ(got.bracketed_paste, expected.bracketed_paste);
    // These are the view's own size fields, apart from the snapshot's. A fresh view takes them
    // from its first document.
    EXPECT_EQ(view.rows, c.rows);
    EXPECT_EQ(view.columns, c.columns);
    EXPECT_FALSE(view.exited);
  }
}

// Screens sent one after another in one document show what the emulator draws from all of
// them, the last one's cells, however each was rebuilt (read straight, or replayed when a character
// is double width or the first set the alternate screen).
TEST(RemoteTerminalScreen, RedrawsSentOneAfterAnotherShowTheLast) {
  struct Case {
    const char* name;
    std::string_view first, last;
  } const cases[] = {
      {"plain characters", "\x1b[31mold\r\nlines", "\x1b[44mnew \xe2\x94\x80\x1b[0m\x1b[3;5H"},
      {"a double-width character last", "old", "\xe4\xbd\xa0 new"},
      {"the alternate screen first", "\x1b[?1049h\x1b[?1000hfull screen", "back \x1b[1mhome"},
      {"the alternate screen last", "old", "\x1b[?1049h\x1b[?2004hfull screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All the screens here are 5 by 30. Both redraws and the replay must share one size, or the
    // cursor moves and line ends in the joined bytes would land elsewhere.
    terminal::Screen first(5, 30, 0), last(5, 30, 0);
    first.feed(c.first);
    last.feed(c.last);
    const std::string bytes = terminal::format_screen(first.snapshot()) + terminal::format_screen(last.snapshot());
    // The reference is an emulator fed the same joined bytes, so the view is held to what a
    // terminal would really show after both redraws.
    terminal::Screen whole(5, 30, 0);
    whole.feed(bytes);
    // The last snapshot supplies the size and the other members; its screen bytes are then
    // replaced by the joined ones.
    json::Value document = host_document(last.snapshot());
    document["screen"] = byte_array(bytes);
    RemoteTerminalView view;
    ASSERT_TRUE(apply_remote_terminal_screen(view, document));
    const terminal::ScreenSnapshot expected = whole.snapshot();
    EXPECT_TRUE(view.screen->cells == expected.cells);
    // Cells are also checked against the last screen alone, which shows that nothing of the first
    // remains. Cursor and modes are checked only against the emulator that saw both.
    EXPECT_TRUE(view.screen->cells == last.snapshot().cells);
    EXPECT_EQ(view.screen->cursor, expected.cursor);
    EXPECT_EQ(view.screen->alternate_screen, expected.alternate_screen);
    EXPECT_EQ(view.screen->mouse_reporting, expected.mouse_reporting);
    EXPECT_EQ(view.screen->bracketed_paste, expected.bracketed_paste);
  }
}

TEST(RemoteTerminalScreen, DocumentsOutOfBoundsAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    json::Value document;
    std::string_view error;  // empty: accepted
  };
  json::Value not_bytes = sized(json::Value::array({4, 20}));
  // 65 is a valid byte and 256 is the first value past the range, so one bad element after a good
  // one refuses the whole screen.
  not_bytes["screen"] = json::Value::array({65, 256});
  json::Value negative = sized(json::Value::array({4, 20}));
  negative["screen"] = json::Value::array({-1});
  json::Value fractional = sized(json::Value::array({4, 20}));
  fractional["screen"] = json::Value::array({65.5});
  json::Value no_screen = json::Value::object();
  no_screen["size"] = json::Value::array({4, 20});
  // Limits are tried on both sides: 100 rows and 240 columns pass while 101 and 241 fail, and
  // kMaxScreenBytes passes while one more fails. The array in place of an object has neither size
  // nor screen, and it is the size error that comes back.
  const Case cases[] = {
      {"100 x 240", sized(json::Value::array({100, 240})), ""},
      {"1 MiB of bytes", sized(json::Value::array({4, 20}), kMaxScreenBytes), ""},
      {"101 rows", sized(json::Value::array({101, 80})), terminal_text::kInvalidDimensions},
      {"0 rows", sized(json::Value::array({0, 80})), terminal_text::kInvalidDimensions},
      {"241 columns", sized(json::Value::array({24, 241})), terminal_text::kInvalidDimensions},
      {"size as an object", sized(json::Value{{"cols", 80}, {"rows", 24}}), terminal_text::kInvalidDimensions},
      {"three numbers", sized(json::Value::array({24, 80, 1})), terminal_text::kInvalidDimensions},
      {"fractional rows", sized(json::Value::array({24.5, 80})), terminal_text::kInvalidDimensions},
      {"no size", json::Value{{"screen", json::Value::array()}}, terminal_text::kInvalidDimensions},
      {"not an object", json::Value::array(), terminal_text::kInvalidDimensions},
      {"a byte past 255", not_bytes, terminal_text::kInvalidScreen},
      {"a negative byte", negative, terminal_text::kInvalidScreen},
      {"a fractional byte", fractional, terminal_text::kInvalidScreen},
      {"no screen", no_screen, terminal_text::kInvalidScreen},
      {"1 MiB and one byte", sized(json::Value::array({4, 20}), kMaxScreenBytes + 1), terminal_text::kScreenTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteTerminalView view;
    terminal::Screen before(3, 10, 0);
    before.feed("kept");
    view.screen = std::make_shared<terminal::ScreenSnapshot>(before.snapshot());
    // The address is kept, not a copy of the cells, so a refusal that rebuilt an equal screen
    // would still be caught.
    const auto* kept = view.screen.get();
    view.rows = 3;
    view.columns = 10;
    view.exit_text = "earlier";
    const auto applied = apply_remote_terminal_screen(view, c.document);
    if (c.error.empty()) {
      // The message is streamed only when the check fails, so error() is not read from a
      // successful result.
      EXPECT_TRUE(applied) << applied.error();
      EXPECT_NE(view.screen.get(), kept);
      continue;
    }
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), c.error);
    EXPECT_EQ(view.screen.get(), kept);
    EXPECT_EQ(view.rows, 3);
    EXPECT_EQ(view.exit_text, "earlier");
  }
}

TEST(RemoteTerminalScreen, ANewSizeRebuildsTheScreenButKeepsTheSizeForm) {
  RemoteTerminalView view;
  terminal::Screen small(24, 80, 0);
  ASSERT_TRUE(apply_remote_terminal_screen(view, host_document(small.snapshot())));
  // 30 is neither the old 24 nor the new 40, so a form overwritten from either document would
  // show.
  view.rows = 30;  // the user is editing the size form
  terminal::Screen large(40, 120, 0);
  large.feed("resized");
  ASSERT_TRUE(apply_remote_terminal_screen(view, host_document(large.snapshot())));
  EXPECT_EQ(view.screen->rows, 40);
  EXPECT_EQ(view.screen->columns, 120);
  EXPECT_EQ(view.rows, 30);
  // The columns were not edited, yet they stay at 80 rather than moving to 120: a later document
  // leaves the whole form alone, not just the edited field.
  EXPECT_EQ(view.columns, 80);
}

TEST(RemoteTerminalScreen, ExitAndActivityFollowTheHost) {
  terminal::Screen host(4, 20, 0);
  const auto screen = host.snapshot();
  // Only null means running. Any other value counts as an exit, even false. A string is shown as
  // it is and other values as their JSON text, so 3 becomes "3".
  struct Case {
    json::Value exited;
    bool is_exited;
    std::string_view text;
  } const cases[] = {{nullptr, false, "null"},
                     {"exit status 0", true, "exit status 0"},
                     {false, true, "false"},
                     {3, true, "3"}};
  for (const Case& c : cases) {
    RemoteTerminalView view;
    ASSERT_TRUE(apply_remote_terminal_screen(view, host_document(screen, c.exited)));
    EXPECT_EQ(view.exited, c.is_exited) << c.text;
    EXPECT_EQ(view.exit_text, c.text);
  }
  // A missing member is read like null: still running, with the text "null".
  json::Value no_exit = host_document(screen);
  no_exit.erase("exited");
  RemoteTerminalView absent;
  ASSERT_TRUE(apply_remote_terminal_screen(absent, no_exit));
  EXPECT_FALSE(absent.exited);
  EXPECT_EQ(absent.exit_text, "null");

  // One view goes through all the steps below, so their order matters: each document is judged
  // against the base and draft the one before it left.
  RemoteTerminalView view;
  ASSERT_TRUE(apply_remote_terminal_screen(view, host_document(screen, nullptr, "building")));
  ASSERT_TRUE(view.activity);
  EXPECT_EQ(view.activity->base, "building");
  EXPECT_EQ(view.activity->draft, "building");
  // Unedited, the draft follows the host.
  ASSERT_TRUE(apply_remote_terminal_screen(view, host_document(screen, nullptr, "testing")));
  EXPECT_EQ(view.activity->draft, "testing");
  // Edited, it keeps its text and the base it was made from while the host moves.
  view.activity->draft = "reviewing";
  ASSERT_TRUE(apply_remote_terminal_screen(view, host_document(screen, nullptr, "deploying")));
  // The base stays at "testing", not "deploying", so the draft still differs from its base and
  // still counts as edited.
  EXPECT_EQ(view.activity->base, "testing");
  EXPECT_EQ(view.activity->draft, "reviewing");
  // Once the host shows the edited text (the save went through), both follow it.
  ASSERT_TRUE(apply_remote_terminal_screen(view, host_document(screen, nullptr, "reviewing")));
  EXPECT_EQ(view.activity->base, "reviewing");
  // An activity that is not a string reads as empty. The draft takes it because base and draft
  // were equal again after the step before.
  json::Value numeric = host_document(screen);
  numeric["activity"] = 5;
  ASSERT_TRUE(apply_remote_terminal_screen(view, numeric));
  EXPECT_EQ(view.activity->draft, "");
}

TEST(RemoteTerminalInput, QueuedOnlyWhileAllowedAndWithinBounds) {
  RemoteTerminalView view;
  // A new view does not allow input, and the next check shows that an exited terminal refuses it
  // even when allowed.
  EXPECT_EQ(terminal::queue_remote_terminal_input(view, "ls\r").error(), terminal::remote_text::kInputUnavailable);
  view.input_allowed = true;
  view.exited = true;
  EXPECT_EQ(terminal::queue_remote_terminal_input(view, "ls\r").error(), terminal::remote_text::kInputUnavailable);
  view.exited = false;
  EXPECT_TRUE(terminal::queue_remote_terminal_input(view, std::string(terminal::kRemoteInputBytes, 'a')));
  // Only one entry is queued here, so it is the length that refuses this input. An overlong input
  // and a full queue give the same error.
  EXPECT_EQ(terminal::queue_remote_terminal_input(view, std::string(terminal::kRemoteInputBytes + 1, 'a')).error(),
            terminal::remote_text::kInputQueueFull);
  // The ASSERT also ends the loop: a refused input would not grow the queue, and the condition
  // would stay true forever.
  while (view.pending_input.size() < terminal::kRemoteInputQueue)
    ASSERT_TRUE(terminal::queue_remote_terminal_input(view, "x"));
  EXPECT_EQ(terminal::queue_remote_terminal_input(view, "x").error(), terminal::remote_text::kInputQueueFull);
  EXPECT_EQ(view.pending_input.size(), terminal::kRemoteInputQueue);
  // Entry 0 is the input of the longest allowed size. Finding "x" next shows that the overlong one
  // left nothing behind and that inputs are not joined.
  EXPECT_EQ(view.pending_input[1], "x");
}

}  // namespace
}  // namespace kestrane::remote
