// SHA-256 fed piece by piece, for files hashed while they are read or written.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::json {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The digest of everything fed so far, as 64 lowercase hexadecimal digits.
  std::string hex() const;
  // The same digest as its 32 bytes.
  std::array<unsigned char, 32> bytes() const;

 private:
  void* context_;  // OpenSSL's EVP_MD_CTX
};

}  // namespace kestrane::json
