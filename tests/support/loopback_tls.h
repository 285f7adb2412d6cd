// A throw-away certificate for loopback HTTPS fakes: a self-signed key pair for 127.0.0.1
// written by the openssl command into a folder; clients trust it as their only root.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrane::testing {

struct LoopbackCertificate {
    std::filesystem::path key, cert;
    bool ok = false;
};

inline LoopbackCertificate make_loopback_certificate(const std::filesystem::path& folder) {
    LoopbackCertificate c{folder / "key.pem", folder / "cert.pem", false};
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                c.key.string() + "' -out '" + c.cert.string() + "' >/dev/null 2>&1";
    c.ok = std::system(command.c_str()) == 0 && std::filesystem::exists(c.cert);
    return c;
}

}  // namespace kestrane::testing
