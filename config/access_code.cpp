#include "config/access_code.h"

#include <algorithm>
#include <cstdint>

#include "base/hash.h"
#include "config/file_io.h"
#include "config/settings.h"

namespace config {
namespace {

std::string DigestHex(std::string_view data) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : base::Sha256(data)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool IsHexDigest(std::string_view v) {
  return v.size() == 64 &&
         std::all_of(v.begin(), v.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::string HashAccessCode(std::string_view code) { return DigestHex(code); }

bool CheckAccessCode(std::string_view code) {
  const std::string want = settings().access_code_hash;
  const std::string got = HashAccessCode(code);
  if (want.size() != got.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < got.size(); ++i) diff |= static_cast<unsigned>(UpperAscii(want[i]) ^ got[i]);
  return diff == 0;
}

void ReadAccessCodeHash(Settings& s, std::string_view v) {
  if (!IsHexDigest(v)) return;
  s.access_code_hash = std::string(v);
  for (char& c : s.access_code_hash) c = UpperAscii(c);
}

}  // namespace config
