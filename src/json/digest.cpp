/*
 * Computes SHA-256, FNV-1a and SipHash-1-3 digests and converts bytes to and from base64 text. The
 * SHA-256 functions wrap the Sha256 class, while the other two hashes are worked out here in
 * 64-bit arithmetic that wraps on overflow. Both base64 encoders share one routine and differ in
 * alphabet and padding; the decoder accepts only the padded standard form. The hashes keep no
 * state between calls, so equal bytes give equal digests.
 */
#include "json/digest.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "json/base64.h"
#include "json/sha256.h"
#include "text/hex.h"

namespace kestrane::json {

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex();
}

std::array<unsigned char, 32> sha256_bytes(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.bytes();
}

namespace {

// Each three bytes form a 24-bit number that is cut into four 6-bit digits. A leftover byte 0x4d
// becomes 0x4d0000, whose top digits 19 and 16 give "TQ", followed by "==" when padding is wanted.
std::string encode_base64(std::span<const unsigned char> bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (rest == 2 ? unsigned{bytes[i + 1]} << 8 : 0u);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.append(rest == 2 ? "=" : "==");
  }
  return out;
}

int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Covers "=" as well, which is how the decoder rejects padding in the wrong place.
  return -1;
}

}  // namespace

std::string base64url(std::span<const unsigned char> bytes) {
  return encode_base64(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::string base64(std::span<const unsigned char> bytes) {
  return encode_base64(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::optional<std::vector<unsigned char>> decode_canonical_base64(std::string_view text) {
  // Empty text passes and decodes to an empty list, not to none.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may be padded, and a "=" in third place counts only when the fourth is
    // one too. "AA=A" therefore has no padding and fails at its third character.
    const std::size_t pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    int d[4] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < 4 - pad; ++k) {
      d[k] = base64_digit(text[i + k]);
      if (d[k] < 0) return std::nullopt;
    }
    // "TQ==" gives 0x4d0000 and yields the byte 0x4d. "TR==" gives 0x4d1000, whose low 16 bits are
    // not zero, so it is refused below.
    const unsigned v = (unsigned(d[0]) << 18) | (unsigned(d[1]) << 12) | (unsigned(d[2]) << 6) | unsigned(d[3]);
    out.push_back(static_cast<unsigned char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<unsigned char>(v >> 8));
    if (pad < 1) out.push_back(static_cast<unsigned char>(v));
    // The bits the padding leaves over must be zero, so each byte string has one text.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) return std::nullopt;
  }
  return out;
}

std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The unsigned loop variable keeps bytes from 0x80 up from being sign-extended into the hash.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string fnv1a64_hex(std::string_view bytes) {
  std::uint64_t h = fnv1a64(bytes);
  unsigned char be[8];
  // Shifting puts the high byte first whatever the machine's byte order, so the text matches
  // fnv1a64_hex_digits.
  for (int i = 0; i < 8; ++i) be[i] = static_cast<unsigned char>(h >> (56 - 8 * i));
  return text::lower_hex(std::span<const unsigned char>(be, 8));
}

std::array<char, 16> fnv1a64_hex_digits(std::string_view bytes) noexcept {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::uint64_t h = fnv1a64(bytes);
  std::array<char, 16> out{};
  for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = kDigits[(h >> (60 - 4 * i)) & 0xf];
  return out;
}

namespace {

// `b` must be from 1 to 63, since a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // The block goes into v3 before the round and into v0 after it; this order is part of the hash.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// `n` may be at most 8; with 0 nothing is read and the result is 0.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < n; ++i) out |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return out;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) noexcept {
  // Keys k0 = k1 = 0 leave the initial constants as they are.
  SipState s;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    // Whole blocks in one load where the machine is little-endian, as the hash reads them.
    std::uint64_t m;
    // memcpy lets the block start at an address not aligned for a 64-bit load.
    if constexpr (std::endian::native == std::endian::little) std::memcpy(&m, p + i, 8);
    else m = load_le(p + i, 8);
    s.compress(m);
  }
  // The last block holds the 0 to 7 remaining bytes and, in its top byte, the length modulo 256.
  // For 10 bytes the final two fill the low 16 bits and the top byte is 10. It is compressed even
  // for empty input.
  const std::uint64_t last = load_le(p + whole, n % 8) | (static_cast<std::uint64_t>(n & 0xff) << 56);
  s.compress(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string siphash13_hex(std::string_view bytes) {
  // Sixteen digits plus the terminator snprintf writes, which the returned string leaves out.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(siphash13(bytes)));
  return std::string(out, 16);
}

}  // namespace kestrane::json
