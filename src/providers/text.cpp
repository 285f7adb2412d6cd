/*
 * Checks bytes for well-formed UTF-8, or copies them with the broken parts replaced by U+FFFD;
 * both functions decode one sequence at a time and share no state.
 */
#include "providers/text.h"

#include <algorithm>
#include <cstdint>

namespace kestrane::providers {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + n is the index of the last continuation byte, so a sequence cut short fails before
        // the loop reads past the end.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The bit patterns alone let through overlong forms, surrogates and values past U+10FFFF:
        // C0 80 has a valid shape but decodes to 0, below 0x80.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    auto cont = [&](std::size_t k) {
        return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
    };
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            min = 0x10000;
        }
        // A stray continuation byte or an impossible lead such as C0 or F5 leaves n at 0 and is
        // replaced singly.
        std::size_t k = 1;
        std::uint32_t cp = n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
        while (n && k <= n && cont(i + k)) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            ++k;
        }
        if (n && k == n + 1 && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            out.append(s.substr(i, n + 1));
            i += n + 1;
        } else {
            // A broken sequence is replaced once, with the continuation bytes it had.
            out += "\xEF\xBF\xBD";
            // k counts the lead and the continuation bytes found: E2 82 41 stops at k = 2, giving
            // one mark and then "A". A complete but forbidden sequence advances by one byte, so ED
            // A0 80 gives three marks.
            i += (n && k <= n) ? k : 1;
        }
    }
    return out;
}

}  // namespace kestrane::providers
