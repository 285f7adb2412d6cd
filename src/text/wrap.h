// Where a wrapped line may end: the toolkit's word wrap breaks at blanks and also after
// punctuation inside a word, which would cut a path or a file name ("plans/<name>." on
// one line, "md" on the next), and cuts a word wider than a line anywhere. This keeps
// such names whole, and breaks one wider than a line after a '/' or '-' of its own.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrane::text {

// Where a line of `text` starting at `line_start`, which a word wrap would end at byte
// `at`, ends instead. A break between two non-blank bytes (after punctuation inside a
// word, or anywhere in a word wider than the line) is moved back to the end of the word
// before when the word it cuts is a name: a path (it holds '/' or '\'), a file name (a
// dot before a letter or digit: "a.md", "1.86"), or the break follows such a dot ("e.g.").
// A name that starts the line is wider than the line: it is broken after its last '/' or
// '-' before `at` ("plans/release-" and "checklist.md"), or keeps the break it was given
// when it has none there. Every break at a blank is kept.
std::size_t keep_names_whole(std::string_view text, std::size_t line_start, std::size_t at);

}  // namespace kestrane::text
