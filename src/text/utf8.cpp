/*
 * Checks, decodes, cuts, counts and writes UTF-8 held in plain bytes. The checker and the decoder
 * share the kLeads table, so they agree on which sequences are well formed, and decode_utf8_lossy
 * alternates between them: copy the valid stretch, replace the broken piece, go on. The cutting
 * and counting functions do not validate; they look only at lead and continuation bytes, accept
 * malformed text and keep their results within it.
 */
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kestrane::text {
namespace {

// What a lead byte allows: the sequence length and the range of its second byte, which is
// where overlong forms, surrogates and values past U+10FFFF are told apart. Length 0 marks
// a byte that starts no sequence.
struct Lead {
  std::uint8_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
};

constexpr std::array<Lead, 256> make_leads() {
  std::array<Lead, 256> leads{};
  for (int c = 0; c < 0x80; ++c) leads[c].length = 1;
  // C0 and C1 could only start overlong forms, and bytes from F5 up would pass U+10FFFF, so they
  // keep length 0, as the continuation bytes 80 to BF do.
  for (int c = 0xC2; c <= 0xDF; ++c) leads[c].length = 2;
  for (int c = 0xE0; c <= 0xEF; ++c) leads[c].length = 3;
  for (int c = 0xF0; c <= 0xF4; ++c) leads[c].length = 4;
  // E0 below A0 would be an overlong form, ED above 9F a surrogate, F0 below 90 an overlong form,
  // and F4 above 8F a value past U+10FFFF.
  leads[0xE0].low = 0xA0;
  leads[0xED].high = 0x9F;
  leads[0xF0].low = 0x90;
  leads[0xF4].high = 0x8F;
  return leads;
}

constexpr std::array<Lead, 256> kLeads = make_leads();

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Returns the length of the longest well-formed prefix. A sequence cut off by the end is left out,
// so the result points at its lead byte.
std::size_t valid_length(const unsigned char* s, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
    // Text is mostly ASCII: pass eight bytes at a time, then land on the first other one.
    while (n - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      const std::uint64_t high = w & kHighBits;
      if (high != 0) {
        // On a little-endian machine the lowest set bit belongs to the first non-ASCII byte: bit
        // 23 means byte 2. Elsewhere i stays put and the code below takes one character before the
        // loop tries again.
        if constexpr (std::endian::native == std::endian::little)
          i += static_cast<std::size_t>(std::countr_zero(high)) / 8;
        break;
      }
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = kLeads[c];
    // The length test must come first, because the reads of the following bytes depend on it.
    if (lead.length == 0 || n - i < lead.length) return i;
    if (s[i + 1] < lead.low || s[i + 1] > lead.high) return i;
    for (std::size_t k = 2; k < lead.length; ++k)
      if (!is_utf8_continuation(s[i + k])) return i;
    i += lead.length;
  }
  return n;
}

// The length a lead byte announces; 1 for a byte that starts no sequence.
std::size_t announced_length(unsigned char c) noexcept {
  const std::size_t length = kLeads[c].length;
  return length == 0 ? 1 : length;
}

}  // namespace

bool valid_utf8(std::string_view bytes) noexcept { return valid_utf8_length(bytes) == bytes.size(); }

std::size_t valid_utf8_length(std::string_view bytes) noexcept {
  return valid_length(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Needs at below bytes.size(). The last field is true when the bytes end before the sequence does,
// which tells a cut-off character from a broken one.
CodePoint decode_code_point(std::string_view bytes, std::size_t at) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return {c, 1, true, false};
  const Lead lead = kLeads[c];
  constexpr CodePoint kBroken{0xFFFD, 1, false, false};
  if (lead.length == 0) return kBroken;
  if (at + 1 >= bytes.size()) return {0xFFFD, 1, false, true};
  if (byte(1) < lead.low || byte(1) > lead.high) return kBroken;
  // The shift leaves just the payload bits of the lead byte: 1F for length 2, 0F for length 3 and
  // 07 for length 4.
  char32_t cp = c & (0x7F >> lead.length);
  cp = (cp << 6) | (byte(1) & 0x3F);
  for (std::size_t k = 2; k < lead.length; ++k) {
    if (at + k >= bytes.size()) return {0xFFFD, k, false, true};
    // The length covers the bytes that fitted and not the offending one: in E2 82 41 it is 2, so
    // decoding resumes at 41.
    if (!is_utf8_continuation(byte(k))) return {0xFFFD, k, false, false};
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  return {cp, lead.length, true, false};
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t valid = valid_utf8_length(bytes.substr(i));
    out.append(bytes.substr(i, valid));
    i += valid;
    if (i < bytes.size()) {
      out.append("\xEF\xBF\xBD");
      // The length is at least 1 even for a broken byte, so the loop always moves on.
      i += decode_code_point(bytes, i).length;
    }
  }
  return out;
}

// Moves a cut back to the start of the character it would split. With C3 A9 and limit 1, the walk
// reaches the lead at 0, whose two bytes pass the cut, so the result is 0.
std::size_t utf8_floor(std::string_view text, std::size_t limit) noexcept {
  if (limit >= text.size()) return text.size();
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // A character is at most four bytes: its lead byte stands at most three before the cut.
  std::size_t lead = limit;
  for (int back = 0; back < 3 && lead > 0 && is_utf8_continuation(byte(lead)); ++back) --lead;
  // No lead byte within reach means the bytes are malformed and there is no character to keep
  // whole, so the cut stays.
  if (is_utf8_continuation(byte(lead))) return limit;
  return lead < limit && lead + announced_length(byte(lead)) > limit ? lead : limit;
}

std::size_t utf8_ceil(std::string_view text, std::size_t at) noexcept {
  if (at >= text.size()) return text.size();
  const std::size_t floor = utf8_floor(text, at);
  // A differing floor means that at lies inside a character: in E2 82 AC with at 1, floor is 0 and
  // the result 3. The minimum guards against a character cut off by the end of the text.
  if (floor == at) return at;
  // at splits the character starting at floor: the boundary after it.
  return std::min(text.size(), floor + announced_length(static_cast<unsigned char>(text[floor])));
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept {
  return text.substr(0, utf8_floor(text, max_bytes));
}

std::size_t utf8_chars(std::string_view text) noexcept {
  // Eight bytes at a time: a continuation byte is the one whose top bits are 10.
  constexpr std::uint64_t kTop = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
  std::size_t continuations = 0, i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // Shifting left by one puts bit 6 of each byte under its bit 7, so the mask keeps bytes with 1
    // then 0 on top. The multiplication adds the eight flags into the top byte, and a sum of at
    // most 8 cannot overflow it.
    continuations += static_cast<std::size_t>((((word & ~(word << 1) & kTop) >> 7) * kOnes) >> 56);
  }
  for (; i < text.size(); ++i) continuations += is_utf8_continuation(static_cast<unsigned char>(text[i]));
  return text.size() - continuations;
}

// Finds the byte where character number chars, counted from 0, begins: for "aé€" and 2 it is 3.
// When the text has no more characters than that, the result is its size.
std::size_t utf8_byte_offset(std::string_view text, std::size_t chars) noexcept {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_utf8_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (seen == chars) return i;
    ++seen;
  }
  return text.size();
}

std::string_view first_characters(std::string_view text, std::size_t count) noexcept {
  return text.substr(0, utf8_byte_offset(text, count));
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF have no valid encoding, so U+FFFD is written in their
  // place.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 2);
  } else if (c < 0x10000) {
    // U+20AC, for example, splits into 2, 02 and 2C and is written as E2 82 AC.
    const char bytes[] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 4);
  }
}

}  // namespace kestrane::text
