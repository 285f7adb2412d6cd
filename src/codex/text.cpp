/*
 * Walks the text one code point at a time and copies whatever is not a control character until the
 * cut is reached.
 */
#include "codex/text.h"

#include "text/utf8.h"

namespace kestrane::codex {

std::string clean_and_cut(std::string_view text, std::size_t max_chars) {
    std::string out;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < text.size() && chars < max_chars) {
        const text::CodePoint c = text::decode_code_point(text, i);
        const bool control = c.valid && (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F));
        // Removed characters do not count toward the cut: "a\nbc" with max_chars 2 gives "ab".
        if (!control) {
            out.append(text.substr(i, c.length));
            ++chars;
        }
        i += c.length;
    }
    return out;
}

}  // namespace kestrane::codex
