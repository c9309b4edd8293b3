// The 10-byte extended real of the suite's records.
//
// Layout (little-endian, 10 bytes):
//   bytes 0-7  mantissa, 64 bits, with an explicit integer bit (bit 63)
//   bytes 8-9  bits 0-14 biased exponent (bias 16383), bit 15 sign
// Exponent 0 holds zero and denormals (value = mantissa * 2^-16445);
// exponent 0x7FFF holds infinities (mantissa 0x8000000000000000) and NaNs.
// 7.0 is 00 00 00 00 00 00 00 E0 01 40.
//
// Everything here works on the bits; nothing depends on the layout or the
// precision of the compiler's `long double`.
#ifndef CHGMST_DATAFILES_REAL10_H_
#define CHGMST_DATAFILES_REAL10_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace datafiles {

using Real10 = std::array<std::uint8_t, 10>;

// Exact: every double (denormals, infinities, NaNs with their payload) has
// an extended value of the same meaning.
Real10 DoubleToReal10(double value);

// Rounds to nearest, ties to even. Values beyond the double range become
// infinities, values below it zero (with their sign). Encodings the x87
// itself refuses as operands (unnormals, pseudo-infinities, pseudo-NaNs)
// give a quiet NaN.
double Real10ToDouble(const Real10& real);

// True for +0 and -0 only (a denormal is not zero).
bool Real10IsZero(const Real10& real);

// Parses a decimal number into the nearest extended value (ties to even):
//   blanks* [+|-] digits [. digits] [(E|e) [+|-] digits]
// with at least one digit before or after the point; the whole text must be
// used. Returns false, leaving `out` alone, on any other text and on a
// magnitude beyond the extended range; values below it give a signed zero.
bool ParseReal10(std::string_view text, Real10& out);
// The same through the big-integer path only (ParseReal10 takes a shortcut
// for short decimals); for tests comparing the two.
bool ParseReal10Exact(std::string_view text, Real10& out);

// Field access in a record image; out-of-range offsets read as zero and
// write nothing.
Real10 GetReal10(const std::string& image, std::size_t offset);
void SetReal10(std::string& image, std::size_t offset, const Real10& real);

}  // namespace datafiles

#endif  // CHGMST_DATAFILES_REAL10_H_
