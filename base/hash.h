// Hashing behind one interface: OpenSSL's libcrypto on Linux, Windows'
// bcrypt.dll on Windows (mingw-w64 has no OpenSSL package). Used for the
// stored form of the access code.
#ifndef CHGMST_BASE_HASH_H_
#define CHGMST_BASE_HASH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace base {

// SHA-256 of `data`: 32 bytes.
std::vector<std::uint8_t> Sha256(std::string_view data);

// PBKDF2 with HMAC-SHA256. Returns `length` bytes, or an empty vector when
// the platform refuses (iterations < 1, length 0).
std::vector<std::uint8_t> Pbkdf2Sha256(std::string_view password, std::string_view salt,
                                       std::uint32_t iterations, std::size_t length);

// `length` bytes from the platform's cryptographic random source; false when
// it fails.
bool RandomBytes(std::uint8_t* out, std::size_t length);

}  // namespace base

#endif  // CHGMST_BASE_HASH_H_
