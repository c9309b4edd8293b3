// The access code of the main window and chgmst-cli. ZQACC.INI keeps it as
// ACCESSCODEHASH= in one of two forms:
//
//   PBKDF2-SHA256:ITERATIONS:SALTHEX:HASHHEX
//       PBKDF2-HMAC-SHA256 of the code's bytes (code page 874) with the salt,
//       32 bytes; what chgmst-cli --hash-code writes (random 16-byte salt);
//   64 hex digits
//       the plain SHA-256 of the code: the older form, still accepted.
//
// Hex is read in either case (the INI reader raises letters anyway). Without
// the key the suite's own code is the default. A value of neither form
// refuses every code rather than falling back to the default.
#ifndef CHGMST_CONFIG_ACCESS_CODE_H_
#define CHGMST_CONFIG_ACCESS_CODE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace config {

struct Settings;

// Iterations of the form written; the check accepts the range below. The
// upper bound keeps a hand-edited value from stalling the check.
constexpr std::uint32_t kAccessCodeIterations = 600000;
constexpr std::uint32_t kMinAccessCodeIterations = 100000;
constexpr std::uint32_t kMaxAccessCodeIterations = 5000000;
// How long a wrong code holds up the next try.
constexpr unsigned kWrongCodeDelayMs = 1000;

// Upper-case hex SHA-256 of the code's bytes (the older stored form).
std::string HashAccessCode(std::string_view code);
// The PBKDF2 form of `code` with a fresh random salt, letters in capitals;
// empty when the platform's random source or PBKDF2 fails.
std::string MakeAccessCodeHash(std::string_view code,
                               std::uint32_t iterations = kAccessCodeIterations);
// Whether `stored` is one of the two forms, within the limits above.
bool AccessCodeHashValid(std::string_view stored);
// Whether `code` matches the stored value (false for an invalid one).
bool MatchesAccessCodeHash(std::string_view code, std::string_view stored);

// True when `code` matches the configured ACCESSCODEHASH= value.
bool CheckAccessCode(std::string_view code);
// CheckAccessCode for a code a person or a script offers: after a wrong code
// it waits kWrongCodeDelayMs through the OS layer before it answers, so
// codes cannot be tried quickly one after another.
bool TryAccessCode(std::string_view code);
// Whether the configured value is one of the two forms (else no code opens).
bool AccessCodeConfigured();

// The reading rule of ACCESSCODEHASH= (ZQACC.INI, already in capitals).
void ReadAccessCodeHash(Settings& s, std::string_view value);

}  // namespace config

#endif  // CHGMST_CONFIG_ACCESS_CODE_H_
