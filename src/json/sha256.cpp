#include "json/sha256.h"

#include <cstring>

#include <openssl/evp.h>

#include "text/hex.h"

#include <cstdlib>

namespace kestrane::json {

// OpenSSL's digest calls fail only when an allocation fails; that is treated like any other
// failed allocation.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1) std::abort();
}

std::array<unsigned char, 32> Sha256::bytes() const {
  // Finish a copy, so feeding may go on.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy, static_cast<EVP_MD_CTX*>(context_)) != 1 ||
      EVP_DigestFinal_ex(copy, md, &len) != 1 || len != 32)
    std::abort();
  EVP_MD_CTX_free(copy);
  std::array<unsigned char, 32> out;
  std::memcpy(out.data(), md, 32);
  return out;
}

std::string Sha256::hex() const {
  const auto md = bytes();
  return text::lower_hex(md);
}

}  // namespace kestrane::json
