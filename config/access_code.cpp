/*
 * Stores and checks the access code in one of two text forms: a bare hex SHA-256 digest, or a
 * PBKDF2-SHA256 record of name, iteration count, hex salt and hex hash joined by colons.
 * ParseDigest and ParsePbkdf2 each turn a stored value into bytes or refuse it. Validity, matching
 * and the configured test all rest on these two parsers, so a value that both refuse matches no
 * code. MakeAccessCodeHash writes the PBKDF2 form and passes its own output back through the
 * parsers before returning it. ReadAccessCodeHash stores the INI value in capitals, and the check
 * functions read it back from settings().
 */
#include "config/access_code.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "base/os.h"
#include "config/file_io.h"
#include "config/settings.h"

namespace config {
namespace {

// The parser compares this name without regard to case; the writer emits it exactly as spelled
// here.
constexpr char kPbkdf2Name[] = "PBKDF2-SHA256";
// Written salts are always 16 bytes, but the parser accepts any salt of 8 to 64 bytes; the hash
// must be exactly 32 bytes in both forms.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kMinSaltBytes = 8;
constexpr std::size_t kMaxSaltBytes = 64;
constexpr std::size_t kHashBytes = 32;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Emits capitals two digits per byte, high nibble first, so the bytes {0xAB, 0x01} become "AB01".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// An odd length is refused, and a bad digit in any position refuses the whole string; empty text
// gives an empty vector, not nullopt.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return UpperAscii(x) == UpperAscii(y); });
}

// Compares without stopping at the first difference, so the time taken
// tells nothing about how much of a guess was right.
bool SameBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // Unequal lengths give false, and so do two empty vectors, so an empty digest or hash never
  // counts as a match.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

// The older form: SHA-256 in hex.
std::optional<std::vector<std::uint8_t>> ParseDigest(std::string_view v) {
  // Exactly 64 characters are required; a PBKDF2 record fails here or in FromHex, because a colon
  // is not a hex digit.
  if (v.size() != 2 * kHashBytes) return std::nullopt;
  return FromHex(v);
}

struct Pbkdf2Form {
  std::uint32_t iterations = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
};

std::optional<Pbkdf2Form> ParsePbkdf2(std::string_view v) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t colon = v.find(':', start);
    fields.push_back(v.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    // The fourth field has already been pushed and another colon follows, so "A:B:C:D:E" is
    // refused here without splitting further.
    if (fields.size() == 4) return std::nullopt;  // a fifth field
    start = colon + 1;
  }
  if (fields.size() != 4 || !EqualNoCase(fields[0], kPbkdf2Name)) return std::nullopt;

  const std::string_view digits = fields[1];
  // At most nine digits keeps n below 10^9, so the loop below cannot overflow before the range
  // check.
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  Pbkdf2Form form;
  std::uint64_t n = 0;
  for (char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
  if (n < kMinAccessCodeIterations || n > kMaxAccessCodeIterations) return std::nullopt;
  form.iterations = static_cast<std::uint32_t>(n);

  auto salt = FromHex(fields[2]);
  auto hash = FromHex(fields[3]);
  // Either check failing refuses the record, so both salt and hash must be valid hex.
  if (!salt || salt->size() < kMinSaltBytes || salt->size() > kMaxSaltBytes) return std::nullopt;
  if (!hash || hash->size() != kHashBytes) return std::nullopt;
  form.salt = std::move(*salt);
  form.hash = std::move(*hash);
  return form;
}

// Passes the raw salt bytes to Pbkdf2Sha256 as a string view over the vector's own storage.
std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string HashAccessCode(std::string_view code) { return Hex(base::Sha256(code)); }

// Returns empty when the random source fails or PBKDF2 returns a hash of the wrong length. The
// final AccessCodeHashValid check also returns empty when `iterations` lies outside
// kMinAccessCodeIterations..kMaxAccessCodeIterations; 1000, for example, yields a record that
// ParsePbkdf2 refuses.
std::string MakeAccessCodeHash(std::string_view code, std::uint32_t iterations) {
  std::vector<std::uint8_t> salt(kSaltBytes);
  if (!base::RandomBytes(salt.data(), salt.size())) return {};
  const std::vector<std::uint8_t> hash =
      base::Pbkdf2Sha256(code, AsText(salt), iterations, kHashBytes);
  if (hash.size() != kHashBytes) return {};
  std::string out = std::string(kPbkdf2Name) + ":" + std::to_string(iterations) + ":" + Hex(salt) +
                    ":" + Hex(hash);
  return AccessCodeHashValid(out) ? out : std::string();
}

bool AccessCodeHashValid(std::string_view stored) {
  return ParseDigest(stored).has_value() || ParsePbkdf2(stored).has_value();
}

bool MatchesAccessCodeHash(std::string_view code, std::string_view stored) {
  // The digest form is tried first; for a PBKDF2 record, the derived length comes from the stored
  // hash, which is always 32 bytes.
  if (auto digest = ParseDigest(stored)) return SameBytes(base::Sha256(code), *digest);
  if (auto form = ParsePbkdf2(stored)) {
    return SameBytes(
        base::Pbkdf2Sha256(code, AsText(form->salt), form->iterations, form->hash.size()),
        form->hash);
  }
  return false;
}

bool CheckAccessCode(std::string_view code) {
  return MatchesAccessCodeHash(code, settings().access_code_hash);
}

// The delay applies only to a wrong code; a right code returns at once.
bool TryAccessCode(std::string_view code) {
  if (CheckAccessCode(code)) return true;
  isam::CurrentOs().SleepMs(kWrongCodeDelayMs);
  return false;
}

bool AccessCodeConfigured() { return AccessCodeHashValid(settings().access_code_hash); }

void ReadAccessCodeHash(Settings& s, std::string_view v) {
  // Kept as read also when it is of no known form: then no code opens,
  // instead of a mistyped value leaving the suite's well-known code in force.
  s.access_code_hash = std::string(v);
  // Only ASCII letters change, so the prefix and the hex digits compare in one case while other
  // bytes stay as they were.
  for (char& c : s.access_code_hash) c = UpperAscii(c);
}

}  // namespace config
