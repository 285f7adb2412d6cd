// The fake update channel (tests/fixtures/updates/fake_update_channel.js) with a throw-away
// certificate for the channel's domain, reached through a connect-to address; a test key
// that signs its manifests; and release and manifest builders.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "json/ed25519.h"
#include "json/sha256.h"
#include "json/text_writer.h"
#include "platform/https.h"
#include "support/https_call.h"
#include "support/loopback_tls.h"
#include "support/node_fake.h"
#include "text/hex.h"
#include "updates/channel.h"
#include "updates/manifest.h"

namespace kestrane::updates::testing {

// One name ties the pieces together: the certificate is made for it, channel() trusts it, and
// address() and call() put it in their URLs, while connect_to() supplies the loopback port that
// really listens.
inline constexpr const char* kDomain = "updates.kestrane.test";

using Seed = std::array<unsigned char, 32>;

// The test signing key: a fixed seed, so failures reproduce.
inline Seed test_seed() {
  Seed seed{};
  // Gives the 32 bytes 0x40 to 0x5f; the largest, 0x40 + 31, still fits in an unsigned char.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(0x40 + i);
  return seed;
}
inline json::Ed25519PublicKey test_key() {
  // Receives the private key, which is dropped here. envelope() derives the same pair from the
  // same default seed, so what it signs verifies against this key.
  std::string pkcs8;
  return *json::ed25519_from_seed(test_seed(), pkcs8);
}

// Writes two digits a byte, so a 64-byte signature becomes 128 digits.
inline std::string hex(const unsigned char* bytes, std::size_t n) { return text::lower_hex(std::span(bytes, n)); }

// {"payload": <payload as a JSON string>, "signature": <hex of its signature>}.
inline std::string envelope(const std::string& payload, const Seed& seed = test_seed()) {
  std::string pkcs8;
  (void)json::ed25519_from_seed(seed, pkcs8);
  // The signature covers the payload before escaping, so a reader must undo the JSON string to get
  // the signed bytes back.
  const auto signature = *json::ed25519_sign(pkcs8, payload);
  std::string out = "{\"payload\":";
  // Adds the surrounding quotes as well. The manifest tests cut the envelope at fixed offsets, so
  // a space or another key order here would break them.
  json::append_escaped(out, payload);
  out += ",\"signature\":\"" + hex(signature.data(), signature.size()) + "\"}";
  return out;
}

// The size is pasted in as given, without quotes, so that a test can write -1, 1.5 or a number too
// large for an integer type.
inline std::string asset_json(const std::string& url, const std::string& sha256, const std::string& size) {
  std::string out = "{\"url\":";
  json::append_escaped(out, url);
  out += ",\"sha256\":";
  json::append_escaped(out, sha256);
  return out + ",\"size\":" + size + "}";
}

// Only the notes are escaped: the version must hold no quote or backslash, and the assets must
// already be a JSON object.
inline std::string release_json(const std::string& version, const std::string& notes, const std::string& assets) {
  std::string out = "{\"version\":\"" + version + "\",\"notes\":";
  json::append_escaped(out, notes);
  return out + ",\"assets\":" + assets + "}";
}

inline std::string file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  json::Sha256 digest;
  std::string buffer(1 << 16, '\0');
  // The last, short read sets the stream's fail state but still leaves its count in gcount(). A
  // file of 70,000 bytes gives 65,536, then 4,464, and the next read gives 0 and ends the loop.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  return digest.hex();
}

class FakeChannel {
 public:
  explicit FakeChannel(const std::filesystem::path& folder)
      : cert_(kestrane::testing::make_certificate_for(folder, kDomain, std::string("DNS:") + kDomain)),
        node_(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/updates/fake_update_channel.js",
              {cert_.key.string(), cert_.cert.string()}) {}

  // To be checked before the channel is used, since port 0 would make connect_to() point nowhere.
  bool ok() const { return cert_.ok && node_.port() != 0; }
  const std::filesystem::path& ca_file() const { return cert_.cert; }
  std::string connect_to() const { return "127.0.0.1:" + std::to_string(node_.port()); }
  UpdateChannel channel() const { return UpdateChannel{kDomain, test_key(), cert_.cert, connect_to()}; }
  static std::string address(const std::string& name) { return std::string("https://") + kDomain + "/downloads/" + name; }

  // The body goes out untouched, so a test can also serve a manifest that is malformed or wrongly
  // signed.
  bool manifest(const std::string& body) const { return call("POST", "/test/manifest", body).has_value(); }
  bool asset(const std::string& name, const std::filesystem::path& path) const {
    std::string body = "{\"name\":";
    json::append_escaped(body, name);
    body += ",\"path\":";
    json::append_escaped(body, path.string());
    return call("POST", "/test/asset", body + "}").has_value();
  }
  // Merges a JSON object into the knobs (null removes one).
  bool knobs(const std::string& json) const { return call("POST", "/test/knobs", json).has_value(); }
  // A failed call reads as an empty log, for which count() gives 0.
  std::string log() const { return call("GET", "/test/log", "").value_or(""); }
  std::size_t count(const std::string& needle) const { return kestrane::testing::occurrences(log(), needle); }

  // Serves a release of one kPlatformKey asset, the file at `path` under `name`.
  bool release(const std::string& version, const std::string& notes, const std::string& name,
               const std::filesystem::path& path) const {
    const std::string assets = "{\"" + std::string(kPlatformKey) + "\":" +
                               asset_json(address(name), file_sha256(path),
                                          std::to_string(std::filesystem::file_size(path))) +
                               "}";
    // The asset is registered first, and a failure there stops the manifest from being published
    // without its file.
    return asset(name, path) && manifest(envelope(release_json(version, notes, assets)));
  }

 private:
  std::optional<std::string> call(const std::string& method, const std::string& path, const std::string& body) const {
    platform::HttpsOptions options;
    options.ca_file = cert_.cert;
    options.connect_to = connect_to();
    return kestrane::testing::https_call(std::string("https://") + kDomain + path, method, body, options);
  }

  // Must stay declared before node_, whose constructor arguments read the key and certificate
  // paths from it.
  kestrane::testing::LoopbackCertificate cert_;
  kestrane::testing::NodeFake node_;
};

}  // namespace kestrane::updates::testing
