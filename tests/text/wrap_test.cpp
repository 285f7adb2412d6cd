#include "text/wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestrane::text {
namespace {

// Each case: the text, the line a word wrap would give it (a prefix of the text, or of
// the text from `from` on), and the line it ends up with.
TEST(KeepNamesWhole, MovesABreakInsideANameBeforeTheName) {
  struct Case {
    std::string_view text;
    std::string_view wrapped;
    std::string_view kept;
    std::size_t from = 0;
  };
  const Case cases[] = {
      // The plans page's sentence: the toolkit's break after the dot of "<name>.md".
      {"read and write them at plans/<name>.md, and this page", "read and write them at plans/<name>.",
       "read and write them at"},
      // A file name without a folder, a version, an abbreviation: a dot before a letter or digit.
      {"open notes.txt now", "open notes.", "open"},
      {"Dear ImGui 1.86 on SDL2", "Dear ImGui 1.", "Dear ImGui"},
      {"see e.g. this", "see e.", "see"},
      // A path cut after other punctuation inside it.
      {"in \"src/a,b\" here", "in \"", "in"},
      {"in \"src/a,b\" here", "in \"src/a,", "in"},
      {"at C:\\work\\a.md today", "at C:\\work\\a.", "at"},
      // Several blanks before the name: the line ends at the word before them.
      {"at   plans/x.md", "at   plans/x.", "at"},
      // A later line: the name starts after the line's own start.
      {"one two plans/x.md", "two plans/x.", "two", 4},
      // Breaks kept: at a blank, after punctuation of prose, at the text's end, and a
      // name that starts the line (wider than the line).
      {"Saving replaces the whole file", "Saving replaces", "Saving replaces"},
      {"Saving replaces the whole file", "Saving replaces ", "Saving replaces "},
      {"Done. Next step", "Done.", "Done."},
      {"wait,what now", "wait,", "wait,"},
      {"one?two three", "one?", "one?"},
      {"the end.", "the end.", "the end."},
      {"plans/<name>.md, and more", "plans/<name>.", "plans/<name>."},
      {"one two plans/x.md", "plans/x.", "plans/x.", 8},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const std::size_t at = c.from + c.wrapped.size();
    ASSERT_LE(at, c.text.size()) << c.text;
    ASSERT_EQ(c.text.substr(c.from, c.wrapped.size()), c.wrapped) << c.text;
    const std::size_t end = keep_names_whole(c.text, c.from, at);
    ASSERT_GE(end, c.from) << c.text;
    EXPECT_EQ(c.text.substr(c.from, end - c.from), c.kept) << "\"" << c.text << "\" wrapped as \"" << c.wrapped << "\"";
  }
}

}  // namespace
}  // namespace kestrane::text
