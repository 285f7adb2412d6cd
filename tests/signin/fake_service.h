// The fake account service (tests/fixtures/signin/fake_account_service.js) with a
// throw-away certificate, and its test endpoints: the failure knobs and the request log.
#pragma once

#include <filesystem>
#include <string>

#include "platform/https.h"
#include "signin/config.h"
#include "support/https_call.h"
#include "support/loopback_tls.h"
#include "support/node_fake.h"

namespace kestrane::signin::testing {

class FakeAccountService {
public:
    explicit FakeAccountService(const std::filesystem::path& folder)
        : cert_(kestrane::testing::make_loopback_certificate(folder)),
          node_(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/signin/fake_account_service.js",
                {cert_.key.string(), cert_.cert.string()}) {}

    bool ok() const { return cert_.ok && node_.port() != 0; }
    int port() const { return node_.port(); }
    std::string issuer() const { return "https://127.0.0.1:" + std::to_string(port()); }
    const std::filesystem::path& ca_file() const { return cert_.cert; }
    const std::filesystem::path& key_file() const { return cert_.key; }
    ProductAuthConfig config() const { return with_issuer(default_product_login_environment(), issuer()); }

    // Merges a JSON object into the knobs.
    bool knobs(const std::string& json) const { return call("POST", "/test/knobs", json).has_value(); }
    // The request log as JSON text.
    std::string log() const { return call("GET", "/test/log", "").value_or(""); }
    // How often the log holds `needle` (e.g. "\"grant_type\":\"refresh_token\"").
    std::size_t count(const std::string& needle) const { return kestrane::testing::occurrences(log(), needle); }

private:
    std::optional<std::string> call(const std::string& method, const std::string& path, const std::string& body) const {
        platform::HttpsOptions options;
        options.ca_file = cert_.cert;
        return kestrane::testing::https_call(issuer() + path, method, body, options);
    }

    kestrane::testing::LoopbackCertificate cert_;
    kestrane::testing::NodeFake node_;
};

}  // namespace kestrane::signin::testing
