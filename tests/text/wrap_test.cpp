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
      // A name wider than the line cut anywhere in it (the toolkit's cut of a word that
      // fits no line), with or without a folder: the line ends before it.
      {"Update plans/release-checklist-for-the-desktop-build.md and",
       "Update plans/release-checklist-for-the-deskt", "Update"},
      {"Update release-checklist-for-the-desktop-build.md and", "Update release-checklist-for-the-deskt", "Update"},
      // A name that starts the line is wider than it: it breaks after its last '/' or '-'
      // before the cut, the cut being after punctuation or anywhere.
      {"plans/release-checklist-for-the-desktop-build.md and", "plans/release-checklist-for-the-deskt",
       "plans/release-checklist-for-the-"},
      {"plans/<name>.md, and more", "plans/<name>.", "plans/"},
      {"one two plans/x.md", "plans/x.", "plans/", 8},
      {"one two plans/release-notes.md", "plans/release-no", "plans/release-", 8},
      {"C:\\work\\notes-of-today.md", "C:\\work\\notes-of-to", "C:\\work\\notes-of-"},
      // Breaks kept: at a blank, after punctuation of prose, at the text's end, a word of
      // prose wider than the line (hyphens and all), and a name wider than the line with
      // no '/' or '-' before the cut, or only such marks before its last one.
      {"Saving replaces the whole file", "Saving replaces", "Saving replaces"},
      {"Saving replaces the whole file", "Saving replaces ", "Saving replaces "},
      {"Done. Next step", "Done.", "Done."},
      {"wait,what now", "wait,", "wait,"},
      {"one?two three", "one?", "one?"},
      {"the end.", "the end.", "the end."},
      {"Supercalifragilisticexpialidocious", "Supercalifragilistic", "Supercalifragilistic"},
      {"a state-of-the-art-and-beyond-design", "state-of-the-art-and-be", "state-of-the-art-and-be", 2},
      {"releasechecklistforthedesktopbuild.md", "releasechecklistforthe", "releasechecklistforthe"},
      {"notes.md-of-today", "notes.m", "notes.m"},
      {"--config=features.shell_snapshot", "--config=features.shell_", "--config=features.shell_"},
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
