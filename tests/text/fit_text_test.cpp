#include "text/fit_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace kestrane::text {
namespace {

// Widths as a font gives them: an ASCII character 2, "…" 1, any other character 3.
float test_width(std::string_view piece) {
  float w = 0;
  for (std::size_t at = 0; at < piece.size();) {
    const CodePoint c = decode_code_point(piece, at);
    w += c.value == U'\u2026' ? 1.0f : c.value < 0x80 ? 2.0f : 3.0f;
    at += c.length;
  }
  return w;
}

// What every shortening did before there was one helper: drop the last character until
// the rest fits with "…".
std::string by_characters(std::string_view text, float width, CutSpaces spaces) {
  if (text.empty() || test_width(text) <= width) return std::string(text);
  std::string kept(text);
  while (!kept.empty()) {
    kept.resize(utf8_floor(kept, kept.size() - 1));
    if (test_width(kept + "\xE2\x80\xA6") <= width) break;
  }
  if (spaces == CutSpaces::Drop)
    while (!kept.empty() && kept.back() == ' ') kept.pop_back();
  return kept + "\xE2\x80\xA6";
}

TEST(FitText, TheOneHelperCutsAsEveryShorteningDid) {
  struct Case {
    const char* text;
    float width;
    const char* kept;     // CutSpaces::Keep
    const char* dropped;  // CutSpaces::Drop
  };
  const Case cases[] = {
      {"abcdefgh", 9, "abcd…", "abcd…"},                       // ASCII
      {"abcd", 8, "abcd", "abcd"},                             // an exact fit
      {"abcd", 7.5f, "abc…", "abc…"},
      {"a", 2, "a", "a"},                                      // one character
      {"a", 1.5f, "…", "…"},
      {"abc", 0.5f, "…", "…"},                                 // less room than "…" takes
      {"", 0, "", ""},                                         // empty
      {"", -1, "", ""},
      {"ab  cd", 9, "ab  …", "ab…"},                           // spaces before the cut
      {"a\xE2\x82\xAC" "b", 6, "a\xE2\x82\xAC…", "a\xE2\x82\xAC…"},  // a€b: the € stays
      {"x\xC3\xA9\xE2\x82\xAC" "y\xE2\x82\xAC" "z", 14, "x\xC3\xA9\xE2\x82\xAC" "y\xE2\x82\xAC…",
       "x\xC3\xA9\xE2\x82\xAC" "y\xE2\x82\xAC…"},              // xé€y€z
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 10, "\xC3\xA9\xC3\xA9\xC3\xA9…",
       "\xC3\xA9\xC3\xA9\xC3\xA9…"},                           // ééééé
      {"\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89", 7, "\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89…",
       "\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89…"},                   // 🎉🎉🎉
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD", 13,
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE…", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    EXPECT_EQ(fit_text(c.text, c.width, test_width, CutSpaces::Keep), c.kept);
    EXPECT_EQ(fit_text(c.text, c.width, test_width, CutSpaces::Drop), c.dropped);
  }
  // And at every width, for texts of every length of character and a stray byte.
  const char* const texts[] = {
      "Release checklist for the campus layout review",
      "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e, na\xC3\xAFve fa\xC3\xA7" "ade",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 a",
      "Done \xE2\x9C\x85 tests pass \xF0\x9F\x8E\x89 x\xE2\x82\xAC" "y",
      "a \x80\x80 b  \xE2\x82",
  };
  for (const char* t : texts)
    for (float w = -1; w <= test_width(t) + 1; w += 0.5f)
      for (const CutSpaces spaces : {CutSpaces::Keep, CutSpaces::Drop})
        ASSERT_EQ(fit_text(t, w, test_width, spaces), by_characters(t, w, spaces)) << t << " in " << w;
}

TEST(FitText, TheHelperMeasuresByHalves) {
  struct Case {
    std::string text;
    float width;
  };
  std::string euros, letters;
  for (int i = 0; i < 1000; ++i) euros += "\xE2\x82\xAC";
  letters.assign(3000, 'a');
  for (const Case& c : {Case{euros, 1000}, Case{euros, 2999}, Case{letters, 3001}, Case{letters, 7},
                        Case{letters, 6000}}) {
    SCOPED_TRACE(c.width);
    int calls = 0;
    const std::string shown = fit_text(c.text, c.width, [&](std::string_view piece) {
      ++calls;
      return test_width(piece);
    });
    EXPECT_EQ(shown, by_characters(c.text, c.width, CutSpaces::Drop));
    // One whole measure, then a halving of the 3,000 bytes per measure (12), and a
    // couple more where a character's bytes leave no middle.
    EXPECT_LE(calls, 1 + std::bit_width(c.text.size()) + 3);
  }
}

}  // namespace
}  // namespace kestrane::text
