/*
 * Computes SHA-256 digests, PBKDF2-HMAC-SHA256 keys and random bytes through OpenSSL, and reports
 * any failure as an empty vector or false.
 */
#include "base/hash.h"

#include <climits>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace base {

std::vector<std::uint8_t> Sha256(std::string_view data) {
  std::vector<std::uint8_t> md(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  // EVP_Digest fills the oversized buffer and sets len to the digest's size (32 for SHA-256), and
  // the resize keeps just that many bytes.
  if (EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) return {};
  md.resize(len);
  return md;
}

std::vector<std::uint8_t> Pbkdf2Sha256(std::string_view password, std::string_view salt,
                                       std::uint32_t iterations, std::size_t length) {
  // OpenSSL takes int sizes, so anything above INT_MAX, and zero iterations or length, gives an
  // empty vector before the casts below.
  if (iterations < 1 || iterations > INT_MAX || length == 0 || length > INT_MAX ||
      password.size() > INT_MAX || salt.size() > INT_MAX) {
    return {};
  }
  std::vector<std::uint8_t> out(length);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(length), out.data()) != 1) {
    return {};
  }
  return out;
}

bool RandomBytes(std::uint8_t* out, std::size_t length) {
  if (length > INT_MAX) return false;
  return RAND_bytes(out, static_cast<int>(length)) == 1;
}

}  // namespace base
