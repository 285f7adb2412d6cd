// The signed manifest as the check judges it: bounds, the envelope, the signature (before
// anything of the payload is read), the release and asset records, versions, the address
// rule and the choice of this platform's asset.
#include <gtest/gtest.h>

#include "updates/fake_channel.h"
#include "text/hex.h"
#include "updates/manifest.h"

namespace kestrane::updates {
namespace {

using testing::asset_json;
using testing::envelope;
using testing::kDomain;
using testing::release_json;

// 64 digits make the 32 bytes of a SHA-256. Nothing is downloaded in these tests, so no file has
// to match it.
const std::string kDigest(64, 'a');

std::string address(const std::string& tail = "Corvane-Setup") { return std::string("https://") + kDomain + "/downloads/" + tail; }

// Uses the key of the platform the tests run on; under another key the same asset yields "none"
// instead of "update".
std::string platform_assets(const std::string& asset) { return "{\"linux-x86_64\":" + asset + "}"; }
// The defaults form a valid asset, so a case that replaces one argument is judged on that field
// alone.
std::string one_asset(const std::string& url = address(), const std::string& sha = kDigest,
                      const std::string& size = "1024") {
  return platform_assets(asset_json(url, sha, size));
}
// Takes the assets before the notes, the reverse of release_json(). Both are strings, so swapped
// arguments would still compile.
std::string signed_release(const std::string& version, const std::string& assets = one_asset(),
                           const std::string& notes = "Fixes") {
  return envelope(release_json(version, notes, assets));
}

// "update" for an offered update, "none" for no update, else the failure's text.
std::string verdict(const std::string& body) {
  const UpdateCheckResult result = read_manifest(body, testing::test_key(), kDomain);
  if (std::holds_alternative<UpdateAvailable>(result)) return "update";
  if (std::holds_alternative<NoUpdate>(result)) return "none";
  // std::get throws if the result is neither of the two above nor a failure, so a new kind of
  // result can't pass unnoticed.
  return std::get<CheckFailed>(result).message;
}

struct Case {
  const char* what;
  std::string body;
  std::string expected;
};

// The array form is cut out of the good envelope by length: 11 characters for {"payload": at the
// front, 13 for the comma, the signature key and its colon, then 130 for the 128 digits with their
// two quotes.
TEST(Manifest, EnvelopeBoundsAndSignature) {
  const std::string good = signed_release("0.2.0");
  std::string exact = good;
  // Spaces after the closing brace are still valid JSON, so the padded text differs from the good
  // one in length only and the two cases test nothing but the bound.
  exact.resize(kManifestLimit, ' ');
  std::string over = exact + " ";
  // The signature of one payload over another that differs in one byte.
  const std::string payload = release_json("0.2.0", "Fixes", one_asset());
  std::string changed = envelope(payload);
  // The new word has the same length and keeps the JSON well formed, which leaves the signature as
  // the one thing that can refuse it.
  changed.replace(changed.find("Fixes"), 5, "Fixed");
  std::string short_signature = good;
  // The last quote closes the signature, so the character before it is the final digit.
  short_signature.erase(short_signature.rfind('"') - 1, 1);  // 127 digits
  std::string signature_63_bytes = good;
  // An even count decodes without error, to 63 bytes. The refusal therefore comes from the
  // signature check and not, as with 127 digits, from the hex decoder.
  signature_63_bytes.erase(signature_63_bytes.rfind('"') - 2, 2);  // 126 digits
  // The same envelope as [payload, signature].
  const std::string array_form = "[" + good.substr(11, good.find(",\"signature\"") - 11) + "," +
                                 good.substr(good.find(",\"signature\"") + 13, 130) + "]";
  testing::Seed other = testing::test_seed();
  // One flipped bit makes another key pair. Its signature is well formed and fits the payload, but
  // not the key that verdict() passes in.
  other[0] ^= 1;
  // The expected texts also fix the order of the steps: size, envelope, hex digits, signature. The
  // payload "x" is no release, yet its cases fail on their digits, because the payload isn't
  // looked at before the signature holds.
  const std::vector<Case> cases = {
      {"65,536 bytes are read", exact, "update"},
      {"65,537 bytes are not", over, "Update manifest is too large"},
      {"a changed payload byte", changed, "Update signature verification failed"},
      {"another key's signature", envelope(payload, other), "Update signature verification failed"},
      {"126 digits (63 bytes)", signature_63_bytes, "Update signature verification failed"},
      {"an odd count of digits", short_signature, "Invalid hexadecimal value"},
      {"63 digits", "{\"payload\":\"x\",\"signature\":\"" + std::string(63, 'a') + "\"}", "Invalid hexadecimal value"},
      {"a sign in the signature", "{\"payload\":\"x\",\"signature\":\"+a\"}", "Invalid hexadecimal value"},
      {"not JSON", "{\"payload\":", "Invalid update manifest"},
      {"an unknown key", "{\"payload\":\"x\",\"signature\":\"\",\"x\":1}", "Invalid update manifest"},
      {"a repeated key", "{\"payload\":\"x\",\"payload\":\"x\",\"signature\":\"\"}", "Invalid update manifest"},
      {"a missing key", "{\"payload\":\"x\"}", "Invalid update manifest"},
      {"characters after it", good + "x", "Invalid update manifest"},
      {"a number for the payload", "{\"payload\":1,\"signature\":\"\"}", "Invalid update manifest"},
      {"the array form", array_form, "update"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.body), c.expected) << c.what;
}

TEST(Manifest, ASignatureWithItsScalarOutOfRangeIsRefused) {
  // S + L (the group order) verifies by the curve's arithmetic alone, but the standard
  // requires S < L: a second signature over the same payload must not pass.
  const std::string good = signed_release("0.2.0");
  // 14 is the length of the searched text, so this is the position of the first digit. The payload
  // can't match earlier, since its own quotes are escaped.
  const auto at = good.find(",\"signature\":\"") + 14;
  // Decodes to 64 bytes: R in the first 32 and S in the last 32, with the least significant byte
  // first.
  auto signature = *text::decode_hex(good.substr(at, 128));
  // L in the same byte order as S, so the addition can run upwards from index 0.
  const auto order = *text::decode_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Adds one byte with its carry. For example 0xff + 0xed is 0x1ec: 0xec is stored and 1 moves
    // on to the next byte.
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<unsigned char>(sum);
    carry = sum >> 8;
  }
  // S is below L, and L is only slightly above 2^252, so S + L fits in the 32 bytes. A carry left
  // over would mean that the altered S had been cut short.
  ASSERT_EQ(carry, 0u);
  std::string malleable = good;
  malleable.replace(at, 128, testing::hex(signature.data(), signature.size()));
  // The control: the untouched envelope passes, so the refusal below is due to the changed S.
  EXPECT_EQ(verdict(good), "update");
  EXPECT_EQ(verdict(malleable), "Update signature verification failed");
}

TEST(Manifest, ReleaseAndAssetRecords) {
  std::string seven, eight, nine;
  for (int i = 0; i < 9; ++i) {
    const std::string entry = "\"k" + std::to_string(i) + "\":" + asset_json(address(), kDigest, "1");
    // seven ends with k6, eight with k7 and nine with k8, so the limit falls between the last two.
    // The comma is written from the second entry on.
    if (i < 7) seven += (seven.empty() ? "" : ",") + entry;
    if (i < 8) eight += (eight.empty() ? "" : ",") + entry;
    nine += (nine.empty() ? "" : ",") + entry;
  }
  // Starts with a comma because it is appended to a list that already has entries; after seven
  // others it is the eighth.
  const std::string platform_entry = ",\"linux-x86_64\":" + asset_json(address(), kDigest, "1");
  std::string upper(64, 'A');
  // Each payload here is properly signed, broken ones included, or the verdict would stop at the
  // signature. Sizes that are no unsigned 64-bit integer spoil the whole payload, while 0 and 2^31
  // + 1 parse and then fail the range. 62 digits decode to 31 bytes, the wrong length; 63 don't
  // decode at all. A repeated k0 leaves eight distinct keys out of nine entries, which is within
  // the limit. The last two cases show that an asset is checked even when another platform's key
  // holds it.
  const std::vector<Case> cases = {
      {"notes of 8,192 bytes", signed_release("0.2.0", one_asset(), std::string(8192, 'n')), "update"},
      {"notes of 8,193 bytes", signed_release("0.2.0", one_asset(), std::string(8193, 'n')),
       "Invalid release metadata size"},
      {"8 assets", signed_release("0.2.0", "{" + eight + "}"), "none"},
      {"9 assets", signed_release("0.2.0", "{" + nine + "}"), "Invalid release metadata size"},
      {"8 assets with this platform's", signed_release("0.2.0", "{" + seven + platform_entry + "}"),
       "update"},
      {"a key given twice counts once",
       signed_release("0.2.0", "{" + eight + ",\"k0\":" + asset_json(address(), kDigest, "1") + "}"), "none"},
      {"size 0", signed_release("0.2.0", one_asset(address(), kDigest, "0")), "Invalid update artifact"},
      {"size 2^31", signed_release("0.2.0", one_asset(address(), kDigest, "2147483648")), "update"},
      {"size 2^31 + 1", signed_release("0.2.0", one_asset(address(), kDigest, "2147483649")), "Invalid update artifact"},
      {"size -1", signed_release("0.2.0", one_asset(address(), kDigest, "-1")), "Invalid release payload"},
      {"size 1.5", signed_release("0.2.0", one_asset(address(), kDigest, "1.5")), "Invalid release payload"},
      {"size 2^64", signed_release("0.2.0", one_asset(address(), kDigest, "18446744073709551616")),
       "Invalid release payload"},
      {"62 digits", signed_release("0.2.0", one_asset(address(), std::string(62, 'a'))), "Invalid update artifact"},
      {"63 digits", signed_release("0.2.0", one_asset(address(), std::string(63, 'a'))), "Invalid hexadecimal value"},
      {"upper case digits", signed_release("0.2.0", one_asset(address(), upper)), "update"},
      {"an unknown release key", envelope("{\"version\":\"0.2.0\",\"notes\":\"\",\"assets\":{},\"x\":1}"),
       "Invalid release payload"},
      {"an unknown asset key",
       signed_release("0.2.0", platform_assets("{\"url\":\"" + address() + "\",\"sha256\":\"" + kDigest +
                                               "\",\"size\":1,\"x\":1}")),
       "Invalid release payload"},
      {"a payload that is no JSON", envelope("version 0.2.0"), "Invalid release payload"},
      {"a newer release without this platform",
       signed_release("0.2.0", "{\"windows-x86_64\":" + asset_json(address(), kDigest, "1") + "}"), "none"},
      {"a bad address under another key",
       signed_release("0.2.0", "{\"windows-x86_64\":" + asset_json("http://x/downloads/a", kDigest, "1") + platform_entry + "}"),
       "Untrusted update address"},
      {"a bad size under another key",
       signed_release("0.2.0", "{\"aaa\":" + asset_json(address(), kDigest, "0") + platform_entry + "}"),
       "Invalid update artifact"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.body), c.expected) << c.what;
}

TEST(Manifest, Versions) {
  // Several cases depend on the running version being 0.1.2 and must move with it. 0.1.10 is newer
  // because 10 > 2, although it sorts first as text, and 00.01.003 is 0.1.3. A part of 2^64 has
  // the right shape but overflows 64 bits, hence its different message.
  const std::vector<Case> cases = {
      {"two parts", signed_release("1.2"), "Invalid release version"},
      {"four parts", signed_release("1.2.3.4"), "Invalid release version"},
      {"an empty part", signed_release("1..3"), "Invalid release version"},
      {"a letter first", signed_release("v1.2.3"), "Invalid release version"},
      {"a plus sign", signed_release("+1.2.3"), "Invalid release version"},
      {"a part of 2^64", signed_release("18446744073709551616.0.0"), "Invalid version"},
      {"a part of 2^64 - 1", signed_release("18446744073709551615.0.0"), "update"},
      {"the running version", signed_release("0.1.2"), "none"},
      {"an older one (never a downgrade)", signed_release("0.1.1"), "none"},
      {"0.1.10 by number", signed_release("0.1.10"), "update"},
      {"0.2.0", signed_release("0.2.0"), "update"},
      {"leading zeros", signed_release("00.01.003"), "update"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.body), c.expected) << c.what;
  // Checks the parsed numbers themselves, since the verdict above shows only that the version
  // counts as newer.
  EXPECT_EQ(parse_release_version("00.01.003"), (ReleaseVersion{0, 1, 3}));
}

TEST(Manifest, TrustedAddresses) {
  const std::string d = kDomain;
  struct Address {
    std::string url;
    std::string expected;  // "" when trusted
  };
  // The path is judged after dot segments are resolved, with %2e read as a dot: /downloads/a/../b
  // stays inside, /downloads/../x becomes /x and is refused. The slash after downloads is part of
  // the rule. Port 443 is the default for https and is accepted, 8443 is not, and 99999 is no port
  // at all, so that address is invalid and not merely untrusted. A query may follow the path, a
  // fragment may not.
  const std::vector<Address> cases = {
      {"http://" + d + "/downloads/x", "Untrusted update address"},
      {"https://other.test/downloads/x", "Untrusted update address"},
      {"https://x." + d + "/downloads/x", "Untrusted update address"},
      {"https://" + d + ".evil.test/downloads/x", "Untrusted update address"},
      {"https://" + d + ":8443/downloads/x", "Untrusted update address"},
      {"https://user@" + d + "/downloads/x", "Untrusted update address"},
      {"https://:pass@" + d + "/downloads/x", "Untrusted update address"},
      {"https://" + d + "/downloads/x#part", "Untrusted update address"},
      {"https://" + d + "/download/x", "Untrusted update address"},
      {"https://" + d + "/downloads", "Untrusted update address"},
      {"https://" + d + "/downloads/../x", "Untrusted update address"},
      {"https://" + d + "/downloads/%2e%2e/x", "Untrusted update address"},
      {"https://" + d + "/downloads/.%2E/x", "Untrusted update address"},
      {"https://" + d + "\\downloads\\..\\x", "Untrusted update address"},
      {d + "/downloads/x", "Invalid update address"},
      {"https:///downloads/x", "Untrusted update address"},
      {"https://" + d + ":99999/downloads/x", "Invalid update address"},
      {"https://" + d + ":443/downloads/x", ""},
      {"https://" + d + "/downloads/x?token=1", ""},
      {"HTTPS://UPDATES.Kestrane.TEST/downloads/x", ""},
      {"https://" + d + "/downloads/", ""},
      {"https://" + d + "/downloads/a/../b", ""},
      {"  https://" + d + "/downloads/x\n", ""},
  };
  for (const Address& c : cases) {
    // Success is turned into an empty string so that it compares with the table's mark for a
    // trusted address.
    auto checked = check_update_address(c.url, kDomain);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.expected) << c.url;
    // The rule holds inside a signed manifest as well.
    EXPECT_EQ(verdict(signed_release("0.2.0", one_asset(c.url))), c.expected.empty() ? "update" : c.expected) << c.url;
  }
}

TEST(Manifest, HexadecimalValues) {
  // No digits means no bytes and is not an error; a caller that needs a certain length must check
  // it separately.
  EXPECT_EQ(decode_hex(""), (std::vector<unsigned char>{}));
  EXPECT_EQ(decode_hex("00ffA0"), (std::vector<unsigned char>{0x00, 0xff, 0xa0}));
  // The first two have an odd length. The others have an even one and fail on a character: a sign
  // or a space, which number parsers often accept, or bytes outside ASCII.
  for (const char* bad : {"0", "abc", "0g", "+1", " 1", "-1", "\xC3\xA9"})
    EXPECT_EQ(decode_hex(bad).error(), "Invalid hexadecimal value") << bad;
}

}  // namespace
}  // namespace kestrane::updates
