// A throw-away certificate for loopback HTTPS fakes: a self-signed key pair for 127.0.0.1
// (or for a name the fake stands in for) written by the openssl command into a folder;
// clients trust it as their only root.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrane::testing {

struct LoopbackCertificate {
    std::filesystem::path key, cert;
    bool ok = false;
};

// A self-signed certificate for one name: `subject_alt_name` is "IP:127.0.0.1" or
// "DNS:updates.example.test".
inline LoopbackCertificate make_certificate_for(const std::filesystem::path& folder, const std::string& common_name,
                                                const std::string& subject_alt_name) {
    LoopbackCertificate c{folder / "key.pem", folder / "cert.pem", false};
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                "-subj /CN=" + common_name + " -addext subjectAltName=" + subject_alt_name + " -keyout '" +
                                c.key.string() + "' -out '" + c.cert.string() + "' >/dev/null 2>&1";
    c.ok = std::system(command.c_str()) == 0 && std::filesystem::exists(c.cert);
    return c;
}

inline LoopbackCertificate make_loopback_certificate(const std::filesystem::path& folder) {
    return make_certificate_for(folder, "127.0.0.1", "IP:127.0.0.1");
}

}  // namespace kestrane::testing
