// How a transcript joins a draft: the text rules shared by the live loops and the
// dictation controls. Lengths are UTF-8 bytes; white space is Unicode White_Space.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace kestrane::dictation {

inline constexpr std::size_t kTranscriptLimit = 16'384;
inline constexpr std::size_t kTerminalDraftLimit = 16'383;
inline constexpr std::size_t kDraftLimit = 65'536;

inline constexpr std::string_view kTranscriptTooLong = "Transcription exceeds the text limit";
inline constexpr std::string_view kDraftFull =
    "The draft is full. Shorten it, then insert the transcription again";

// For a terminal input every white-space character becomes one space; then characters
// below U+0020 other than tab and line feed, and U+007F..U+009F, are dropped. Bytes that
// are not UTF-8 become U+FFFD.
std::string clean_transcript_text(std::string_view text, bool terminal);

// Appends the cleaned, trimmed transcript to draft, after one space when the draft ends
// in something other than white space. Returns whether text was inserted, or an error
// text with the draft unchanged.
std::expected<bool, std::string> append_transcript(std::string& draft, std::string_view transcript,
                                                   bool terminal);

// The text with Unicode white space removed at both ends.
std::string_view trim_transcript(std::string_view text);

}  // namespace kestrane::dictation
