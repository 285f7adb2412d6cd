/*
 * Cleans a speech transcript and joins it to a draft held as UTF-8. append_transcript checks the
 * raw size, cleans, trims, decides whether a separating space is needed and tests the total; the
 * draft is touched only after those checks pass.
 */
#include "dictation/transcript.h"

#include <algorithm>

#include "text/utf8.h"
#include "text/white_space.h"

namespace kestrane::dictation {

namespace {

// Whether the draft's last character is white space.
bool ends_in_white_space(std::string_view draft) {
    if (draft.empty()) return false;
    // Steps back to the start of the last character, which must then end exactly where the draft
    // does. A draft ending in malformed bytes counts as not ending in white space.
    const std::size_t last = text::utf8_floor(draft, draft.size() - 1);
    const text::CodePoint c = text::decode_code_point(draft, last);
    return c.valid && last + c.length == draft.size() && text::is_white_space(c.value);
}

}  // namespace

std::string clean_transcript_text(std::string_view text, bool terminal) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Each byte that is not UTF-8 becomes one U+FFFD.
        const text::CodePoint decoded = text::decode_code_point(text, i);
        char32_t c = decoded.value;
        i += decoded.valid ? decoded.length : 1;
        // Folding precedes the control filter: for a terminal, "a\r\nb" becomes "a", two spaces,
        // "b"; for other inputs it becomes "a\nb".
        if (terminal && text::is_white_space(c)) c = U' ';
        if (c < 0x20 && c != U'\t' && c != U'\n') continue;
        if (c >= 0x7F && c <= 0x9F) continue;
        text::append_utf8(out, c);
    }
    return out;
}

std::string_view trim_transcript(std::string_view text) { return text::trim_white_space(text); }

std::expected<bool, std::string> append_transcript(std::string& draft, std::string_view transcript,
                                                   bool terminal) {
    if (transcript.size() > kTranscriptLimit) return std::unexpected(std::string(kTranscriptTooLong));
    const std::string cleaned = clean_transcript_text(transcript, terminal);
    const std::string_view text = trim_transcript(cleaned);
    if (text.empty()) return false;
    const bool separator = !draft.empty() && !ends_in_white_space(draft);
    const std::size_t limit = terminal ? kTerminalDraftLimit : kDraftLimit;
    // The separator counts too: a terminal draft of 16,380 bytes without trailing white space
    // refuses 3 more, as 16,380 + 1 + 3 exceeds 16,383.
    if (draft.size() + (separator ? 1 : 0) + text.size() > limit)
        return std::unexpected(std::string(kDraftFull));
    if (separator) draft.push_back(' ');
    draft.append(text);
    return true;
}

}  // namespace kestrane::dictation
