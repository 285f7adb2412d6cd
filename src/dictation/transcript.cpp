#include "dictation/transcript.h"

#include <algorithm>

#include "store/text.h"

namespace kestrane::dictation {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& out) {
    if (i >= s.size()) return 0;
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t c = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    out = c;
    return len;
}

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The length of the character at i, at least 1 (a stray byte is a character of its own).
std::size_t step_at(std::string_view text, std::size_t i) {
    char32_t c = 0;
    const std::size_t n = decode_utf8_at(text, i, c);
    return n == 0 ? 1 : n;
}

// Whether the draft's last character is white space.
bool ends_in_white_space(std::string_view draft) {
    for (std::size_t len = 1; len <= 4 && len <= draft.size(); ++len) {
        char32_t c = 0;
        if (decode_utf8_at(draft, draft.size() - len, c) == len) return is_white_space(c);
    }
    return false;
}

}  // namespace

std::string clean_transcript_text(std::string_view text, bool terminal) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        std::size_t n = decode_utf8_at(text, i, c);
        if (n == 0) {
            c = 0xFFFD;
            n = 1;
        }
        i += n;
        if (terminal && is_white_space(c)) c = U' ';
        if (c < 0x20 && c != U'\t' && c != U'\n') continue;
        if (c >= 0x7F && c <= 0x9F) continue;
        append_utf8(out, c);
    }
    return out;
}

std::string_view trim_transcript(std::string_view text) { return store::trim_white_space(text); }

std::expected<bool, std::string> append_transcript(std::string& draft, std::string_view transcript,
                                                   bool terminal) {
    if (transcript.size() > kTranscriptLimit) return std::unexpected(std::string(kTranscriptTooLong));
    const std::string cleaned = clean_transcript_text(transcript, terminal);
    const std::string_view text = trim_transcript(cleaned);
    if (text.empty()) return false;
    const bool separator = !draft.empty() && !ends_in_white_space(draft);
    const std::size_t limit = terminal ? kTerminalDraftLimit : kDraftLimit;
    if (draft.size() + (separator ? 1 : 0) + text.size() > limit)
        return std::unexpected(std::string(kDraftFull));
    if (separator) draft.push_back(' ');
    draft.append(text);
    return true;
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += step_at(text, i)) ++count;
    return count;
}

std::string_view first_characters(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < text.size(); ++k) i += step_at(text, i);
    return text.substr(0, std::min(i, text.size()));
}

}  // namespace kestrane::dictation
