// Hashing through Windows' CNG (bcrypt.dll). SHA-256 uses the create, hash
// and finish calls rather than BCryptHash, which only Windows 10 and later
// have.
#include <windows.h>

#include <bcrypt.h>

#include <climits>

#include "base/hash.h"

namespace base {

namespace {

// CNG success and informational statuses are non-negative; errors are negative.
bool Ok(NTSTATUS s) { return s >= 0; }

// An algorithm provider, closed at the end of the scope.
class Provider {
 public:
  // On failure the handle is reset to null, so get() reports the failure and the destructor skips
  // the close.
  Provider(const wchar_t* algorithm, ULONG flags) {
    if (!Ok(::BCryptOpenAlgorithmProvider(&h_, algorithm, nullptr, flags))) h_ = nullptr;
  }
  ~Provider() {
    if (h_ != nullptr) ::BCryptCloseAlgorithmProvider(h_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

// Bytes as CNG takes them (it never writes through an input pointer).
PUCHAR Input(std::string_view s) {
  // An empty view may hold a null data pointer; a static byte gives CNG a real address with length
  // 0.
  static UCHAR empty = 0;
  return s.empty() ? &empty : reinterpret_cast<PUCHAR>(const_cast<char*>(s.data()));
}

}  // namespace

std::vector<std::uint8_t> Sha256(std::string_view data) {
  // CNG takes lengths as ULONG, so larger input returns the empty vector rather than being
  // truncated.
  if (data.size() > ULONG_MAX) return {};
  Provider alg(BCRYPT_SHA256_ALGORITHM, 0);
  if (alg.get() == nullptr) return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Ok(::BCryptCreateHash(alg.get(), &hash, nullptr, 0, nullptr, 0, 0))) return {};
  std::vector<std::uint8_t> md(32);
  const bool ok = Ok(::BCryptHashData(hash, Input(data), static_cast<ULONG>(data.size()), 0)) &&
                  Ok(::BCryptFinishHash(hash, md.data(), static_cast<ULONG>(md.size()), 0));
  ::BCryptDestroyHash(hash);
  // The hash object is destroyed on both paths before the result is checked.
  if (!ok) return {};
  return md;
}

std::vector<std::uint8_t> Pbkdf2Sha256(std::string_view password, std::string_view salt,
                                       std::uint32_t iterations, std::size_t length) {
  // Out-of-range arguments return the empty vector without calling CNG, as the header promises.
  if (iterations < 1 || iterations > INT_MAX || length == 0 || length > INT_MAX ||
      password.size() > INT_MAX || salt.size() > INT_MAX) {
    return {};
  }
  // The HMAC flag makes the SHA-256 provider usable as PBKDF2's pseudo-random function.
  Provider prf(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (prf.get() == nullptr) return {};
  std::vector<std::uint8_t> out(length);
  if (!Ok(::BCryptDeriveKeyPBKDF2(prf.get(), Input(password), static_cast<ULONG>(password.size()),
                                  Input(salt), static_cast<ULONG>(salt.size()), iterations,
                                  out.data(), static_cast<ULONG>(length), 0))) {
    return {};
  }
  return out;
}

bool RandomBytes(std::uint8_t* out, std::size_t length) {
  if (length > ULONG_MAX) return false;
  // A zero length succeeds without calling CNG; otherwise the system-preferred generator is used,
  // with no algorithm handle.
  if (length == 0) return true;
  return Ok(::BCryptGenRandom(nullptr, out, static_cast<ULONG>(length),
                              BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace base
