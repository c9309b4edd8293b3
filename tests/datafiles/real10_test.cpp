// The 10-byte extended real: exact bytes, conversions from and to double,
// and decimal parsing, checked against hand-made encodings, the prices the
// independent fixture stores, and (where the machine has one) the x87
// `long double`.
#include "datafiles/real10.h"

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace datafiles {
namespace {

// "00 00 ... E0 01 40" -> bytes
Real10 Hex(const std::string& text) {
  Real10 r{};
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < text.size() + 1 && n < r.size(); i += 3) {
    r[n++] = static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16));
  }
  EXPECT_EQ(n, r.size()) << text;
  return r;
}

std::string ToHex(const Real10& r) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (i) out += ' ';
    out += digits[r[i] >> 4];
    out += digits[r[i] & 15];
  }
  return out;
}

std::uint64_t Bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

double FromBits(std::uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

TEST(Real10, EncodesDoublesExactly) {
  struct Case {
    double value;
    const char* bytes;
  } cases[] = {
      {7.0, "00 00 00 00 00 00 00 E0 01 40"},
      {0.0, "00 00 00 00 00 00 00 00 00 00"},
      {-0.0, "00 00 00 00 00 00 00 00 00 80"},
      {1.0, "00 00 00 00 00 00 00 80 FF 3F"},
      {0.5, "00 00 00 00 00 00 00 80 FE 3F"},
      {-2.5, "00 00 00 00 00 00 00 A0 00 C0"},
      {0.1, "00 D0 CC CC CC CC CC CC FB 3F"},  // the double nearest 0.1, not 0.1
      {1234.5, "00 00 00 00 00 00 50 9A 09 40"},
      {DBL_MAX, "00 F8 FF FF FF FF FF FF FE 43"},
      {DBL_MIN, "00 00 00 00 00 00 00 80 01 3C"},
      {FromBits(1), "00 00 00 00 00 00 00 80 CD 3B"},            // smallest denormal
      {FromBits(0x000FFFFFFFFFFFFFull), "00 F0 FF FF FF FF FF FF 00 3C"},  // largest denormal
      {std::numeric_limits<double>::infinity(), "00 00 00 00 00 00 00 80 FF 7F"},
      {-std::numeric_limits<double>::infinity(), "00 00 00 00 00 00 00 80 FF FF"},
      {std::numeric_limits<double>::quiet_NaN(), "00 00 00 00 00 00 00 C0 FF 7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(DoubleToReal10(c.value)), ToHex(Hex(c.bytes))) << c.value;
  }
}

TEST(Real10, DoubleRoundTripKeepsEveryBit) {
  std::mt19937_64 rng(20261213);
  auto check = [](std::uint64_t bits) {
    double d = FromBits(bits);
    double back = Real10ToDouble(DoubleToReal10(d));
    if (std::isnan(d)) {
      ASSERT_TRUE(std::isnan(back)) << std::hex << bits;
      ASSERT_EQ(Bits(back) >> 63, bits >> 63);
    } else {
      ASSERT_EQ(Bits(back), bits) << std::hex << bits;
    }
  };
  for (std::uint64_t special : {0ull, 1ull, 0x000FFFFFFFFFFFFFull, 0x0010000000000000ull,
                                0x7FEFFFFFFFFFFFFFull, 0x7FF0000000000000ull,
                                0x7FF8000000000001ull, 0x8000000000000001ull}) {
    check(special);
    check(special | (1ull << 63));
  }
  for (int i = 0; i < 100000; ++i) check(rng());
  for (int i = 0; i < 20000; ++i) check(rng() & 0x800FFFFFFFFFFFFFull);  // denormals
}

TEST(Real10, DecodesWithRoundingToNearestEven) {
  struct Case {
    const char* bytes;
    std::uint64_t double_bits;
  } cases[] = {
      // 1 + half an ulp: tie, even neighbour is 1
      {"00 04 00 00 00 00 00 80 FF 3F", 0x3FF0000000000000ull},
      // 1 + 3 half ulps: tie, rounds up to the even 1 + 2 ulps
      {"00 0C 00 00 00 00 00 80 FF 3F", 0x3FF0000000000002ull},
      // just above a tie
      {"01 04 00 00 00 00 00 80 FF 3F", 0x3FF0000000000001ull},
      // just below 2 at a tie: carries into the exponent
      {"00 FC FF FF FF FF FF FF FF 3F", 0x4000000000000000ull},
      // beyond the double range
      {"00 FC FF FF FF FF FF FF FE 43", 0x7FF0000000000000ull},
      {"00 00 00 00 00 00 00 80 00 50", 0x7FF0000000000000ull},
      {"00 00 00 00 00 00 00 80 00 D0", 0xFFF0000000000000ull},
      // far below: signed zero
      {"00 00 00 00 00 00 00 80 01 00", 0x0000000000000000ull},
      {"01 00 00 00 00 00 00 00 00 80", 0x8000000000000000ull},  // extended denormal
      // the double denormal range: 2^-1074, half of it (tie to 0), 1.5 of half
      {"00 00 00 00 00 00 00 80 CD 3B", 0x0000000000000001ull},
      {"00 00 00 00 00 00 00 80 CC 3B", 0x0000000000000000ull},
      {"00 00 00 00 00 00 00 C0 CC 3B", 0x0000000000000001ull},
      // a denormal that rounds up into the smallest normal
      {"00 FC FF FF FF FF FF FF 00 3C", 0x0010000000000000ull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bits(Real10ToDouble(Hex(c.bytes))), c.double_bits) << c.bytes;
  }
}

TEST(Real10, InvalidEncodingsDecodeAsNaN) {
  for (const char* bytes : {
           "00 00 00 00 00 00 00 40 FF 3F",  // unnormal: no integer bit
           "00 00 00 00 00 00 00 00 FF 7F",  // pseudo-infinity
           "01 00 00 00 00 00 00 40 FF 7F",  // pseudo-NaN
           "01 00 00 00 00 00 00 80 FF 7F",  // signalling NaN
       }) {
    EXPECT_TRUE(std::isnan(Real10ToDouble(Hex(bytes)))) << bytes;
  }
}

TEST(Real10, ZeroTestIgnoresSignOnly) {
  EXPECT_TRUE(Real10IsZero(Hex("00 00 00 00 00 00 00 00 00 00")));
  EXPECT_TRUE(Real10IsZero(Hex("00 00 00 00 00 00 00 00 00 80")));
  EXPECT_FALSE(Real10IsZero(Hex("01 00 00 00 00 00 00 00 00 00")));  // denormal
  EXPECT_FALSE(Real10IsZero(Hex("00 00 00 00 00 00 00 00 01 00")));  // unnormal
  EXPECT_FALSE(Real10IsZero(DoubleToReal10(7.0)));
}

TEST(Real10, ParsesDecimalsToTheNearestExtended) {
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"7", "00 00 00 00 00 00 00 E0 01 40"},
      {"+7", "00 00 00 00 00 00 00 E0 01 40"},
      {"  7.000", "00 00 00 00 00 00 00 E0 01 40"},
      {"0", "00 00 00 00 00 00 00 00 00 00"},
      {"-0", "00 00 00 00 00 00 00 00 00 80"},
      {"0.000e12", "00 00 00 00 00 00 00 00 00 00"},
      {"0.1", "CD CC CC CC CC CC CC CC FB 3F"},
      {".5", "00 00 00 00 00 00 00 80 FE 3F"},
      {"5.", "00 00 00 00 00 00 00 A0 01 40"},
      {"1234.50", "00 00 00 00 00 00 50 9A 09 40"},
      // Prices as the independent fixture stores them after an import.
      {"-12.5", "00 00 00 00 00 00 00 C8 02 C0"},
      {"1.5e3", "00 00 00 00 00 00 80 BB 09 40"},
      {"1E-2", "0A D7 A3 70 3D 0A D7 A3 F8 3F"},
      {"267299.79", "E1 7A 14 AE 47 79 84 82 11 40"},
      {"114743.60", "CD CC CC CC CC CC 1B E0 0F 40"},
      {"105504.49", "1F 85 EB 51 B8 3E 10 CE 0F 40"},
      {"138528.50", "00 00 00 00 00 20 48 87 10 40"},
      // Range ends: the largest extended, the smallest denormal, the
      // smallest normal, and underflow to a signed zero.
      {"1.18973149535723176502e+4932", "FF FF FF FF FF FF FF FF FE 7F"},
      {"3.6451995318824746025e-4951", "01 00 00 00 00 00 00 00 00 00"},
      {"3.3621031431120935063e-4932", "00 00 00 00 00 00 00 80 01 00"},
      {"1e-5000", "00 00 00 00 00 00 00 00 00 00"},
      {"-1e-5000", "00 00 00 00 00 00 00 00 00 80"},
      // 1 + 2^-64 is a tie between 1 and 1 + 2^-63: even wins.
      {"1.0000000000000000000542101086242752217003726400434970855712890625",
       "00 00 00 00 00 00 00 80 FF 3F"},
      {"1.0000000000000000000542101086242752217003726400434970855712890626",
       "01 00 00 00 00 00 00 80 FF 3F"},
  };
  for (const auto& c : cases) {
    Real10 out{};
    ASSERT_TRUE(ParseReal10(c.text, out)) << c.text;
    EXPECT_EQ(ToHex(out), ToHex(Hex(c.bytes))) << c.text;
  }
}

TEST(Real10, DigitsBeyondTheKeptOnesStillDecideATie) {
  const std::string tie = "1.0000000000000000000542101086242752217003726400434970855712890625";
  Real10 out{};
  ASSERT_TRUE(ParseReal10(tie + std::string(30000, '0'), out));
  EXPECT_EQ(ToHex(out), "00 00 00 00 00 00 00 80 FF 3F");
  ASSERT_TRUE(ParseReal10(tie + std::string(30000, '0') + "1", out));
  EXPECT_EQ(ToHex(out), "01 00 00 00 00 00 00 80 FF 3F");
  ASSERT_TRUE(ParseReal10("0." + std::string(30000, '0') + "1", out));
  EXPECT_EQ(ToHex(out), "00 00 00 00 00 00 00 00 00 00");
  EXPECT_FALSE(ParseReal10("1" + std::string(30000, '0'), out));
}

// Short decimals take a shortcut past the big integers; its result must
// be the same to the bit. The inputs aim at its edges: 19 and 20 digits,
// powers of ten from -28 to 28, digits that are multiples of high powers of
// five (quotients that come out exact), and the largest 64-bit digit
// strings.
TEST(Real10, ShortDecimalsParseAsThroughTheBigIntegers) {
  std::mt19937_64 rng(20261213);
  auto digits = [&](int n) {
    std::string d;
    for (int k = 0; k < n; ++k) d += static_cast<char>('0' + rng() % 10);
    return d;
  };
  std::vector<std::string> texts = {"18446744073709551615", "9999999999999999999",
                                    "9999999999999999999e27", "1e-27", "1e27", "1e28",
                                    "3.4e-28", "0.0000000000000000000000000001",
                                    "7450580596923828125e-27", "1844674407370955161.5"};
  for (int i = 0; i < 60000; ++i) {
    std::string t;
    if (rng() & 1) t += '-';
    switch (rng() % 4) {
      case 0:  // a price as typed
        t += std::to_string(rng() % 10000000) + "." + digits(static_cast<int>(rng() % 4));
        break;
      case 1: {  // up to 20 digits around a point
        const int n = 1 + static_cast<int>(rng() % 20);
        std::string d = digits(n);
        const std::size_t at = rng() % (d.size() + 1);
        d.insert(at, ".");
        if (d == ".") d = "0";
        t += d;
        break;
      }
      case 2: {  // a multiple of a power of five: exact, or exactly halfway
        std::uint64_t f = 1;
        const int p = static_cast<int>(rng() % 28);
        for (int k = 0; k < p; ++k) f *= 5;
        const std::uint64_t limit = ~0ull / f;
        t += std::to_string(f * (1 + rng() % (limit > 1000000 ? 1000000 : limit)));
        break;
      }
      default:
        t += digits(1 + static_cast<int>(rng() % 19));
        break;
    }
    if (rng() % 2) t += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    Real10 fast{}, exact{};
    const bool fast_ok = ParseReal10(t, fast);
    ASSERT_EQ(fast_ok, ParseReal10Exact(t, exact)) << t;
    ASSERT_EQ(ToHex(fast), ToHex(exact)) << t;
  }
}

TEST(Real10, RefusesTextThatIsNotANumber) {
  const Real10 before = DoubleToReal10(42.0);
  for (const char* text : {"", " ", "abc", "1.2.3", "--5", "+-5", "1e", "1e+", "5 ", "1,000",
                           "0x10", ".", "e5", "1e5000", "-1e5000", "1.2e3.4", "١"}) {
    Real10 out = before;
    EXPECT_FALSE(ParseReal10(text, out)) << text;
    EXPECT_EQ(out, before) << text;
  }
}

TEST(Real10, FieldAccessStaysInsideTheImage) {
  std::string image(20, '\x11');
  SetReal10(image, 5, DoubleToReal10(7.0));
  EXPECT_EQ(ToHex(GetReal10(image, 5)), "00 00 00 00 00 00 00 E0 01 40");
  EXPECT_EQ(image.substr(0, 5), std::string(5, '\x11'));
  EXPECT_EQ(image.substr(15), std::string(5, '\x11'));
  SetReal10(image, 11, DoubleToReal10(1.0));  // would run past the end
  EXPECT_EQ(image.substr(15), std::string(5, '\x11'));
  EXPECT_TRUE(Real10IsZero(GetReal10(image, 11)));
  EXPECT_TRUE(Real10IsZero(GetReal10(image, 1000)));
}

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
// The machine's x87 format is the reference here (only here: the module
// itself never uses it).
Real10 FromLongDouble(long double v) {
  Real10 r{};
  std::memcpy(r.data(), &v, r.size());  // bytes 10-15 of a long double are padding
  return r;
}

long double ToLongDouble(const Real10& r) {
  long double v = 0;
  std::memcpy(&v, r.data(), r.size());
  return v;
}

TEST(Real10, AgreesWithTheX87) {
  std::mt19937_64 rng(874);
  for (int i = 0; i < 50000; ++i) {
    double d = FromBits(rng());
    if (std::isnan(d)) continue;
    ASSERT_EQ(ToHex(DoubleToReal10(d)), ToHex(FromLongDouble(d))) << d;
  }
  for (int i = 0; i < 50000; ++i) {
    Real10 r{};
    std::uint64_t m = rng() | (1ull << 63);
    std::memcpy(r.data(), &m, 8);
    unsigned e = static_cast<unsigned>(rng() % 0x7FFF) | (rng() & 1 ? 0x8000u : 0u);
    r[8] = static_cast<std::uint8_t>(e);
    r[9] = static_cast<std::uint8_t>(e >> 8);
    double expect = static_cast<double>(ToLongDouble(r));
    ASSERT_EQ(Bits(Real10ToDouble(r)), Bits(expect)) << ToHex(r);
  }
}

TEST(Real10, ParsingAgreesWithStrtold) {
  std::setlocale(LC_NUMERIC, "C");
  std::mt19937_64 rng(2567);
  for (int i = 0; i < 6000; ++i) {
    std::string text;
    if (rng() & 1) text += '-';
    int int_digits = static_cast<int>(rng() % 25);
    for (int k = 0; k < int_digits; ++k) text += static_cast<char>('0' + rng() % 10);
    int frac_digits = static_cast<int>(rng() % 25);
    if (int_digits == 0 && frac_digits == 0) frac_digits = 1;
    if (frac_digits) {
      text += '.';
      for (int k = 0; k < frac_digits; ++k) text += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 3 == 0) {
      int exp = static_cast<int>(rng() % 9900) - 4950;
      if (rng() % 2) exp = static_cast<int>(rng() % 60) - 30;
      text += 'e' + std::to_string(exp);
    }
    errno = 0;
    long double expect = std::strtold(text.c_str(), nullptr);
    Real10 out{};
    bool ok = ParseReal10(text, out);
    if (std::isinf(expect)) {
      EXPECT_FALSE(ok) << text;
      continue;
    }
    ASSERT_TRUE(ok) << text;
    ASSERT_EQ(ToHex(out), ToHex(FromLongDouble(expect))) << text;
  }
}
#endif

}  // namespace
}  // namespace datafiles
