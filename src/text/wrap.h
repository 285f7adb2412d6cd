// Where a wrapped line may end: the toolkit's word wrap breaks at blanks and also after
// punctuation inside a word, which would cut a path or a file name ("plans/<name>." on
// one line, "md" on the next). This keeps such names whole.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrane::text {

// Where a line of `text` starting at `line_start`, which a word wrap would end at byte
// `at`, ends instead. A break between two non-blank bytes (after punctuation inside a
// word) is moved back to the end of the word before when the word it cuts is a path
// (holds '/' or '\') or the break follows a dot with a letter or digit after it ("a.md",
// "e.g.", "1.86"). A word that starts the line is wider than the line: it keeps the
// break it was given, as does every break at a blank.
std::size_t keep_names_whole(std::string_view text, std::size_t line_start, std::size_t at);

}  // namespace kestrane::text
