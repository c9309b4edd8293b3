/*
 * Checks the base hashing helpers against fixed expected outputs: Sha256 on short inputs,
 * Pbkdf2Sha256 over a table of password, salt, iteration and length cases plus its two
 * empty-result edges, and RandomBytes over two independent draws. Every digest passes through the
 * local Hex helper, so a failure prints readable lowercase hex instead of raw bytes.
 */
#include "base/hash.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Writes each byte as two lowercase digits, high nibble first, so 0x3A becomes "3a" and the result
// is always twice as long as the input.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

TEST(Hash, Sha256KnownAnswers) {
  EXPECT_EQ(Hex(base::Sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(base::Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// PBKDF2-HMAC-SHA256 test vectors (RFC 7914 section 11 and the widely used
// companion set to RFC 6070).
TEST(Hash, Pbkdf2Sha256KnownAnswers) {
  struct Case {
    const char* password;
    const char* salt;
    std::uint32_t iterations;
    std::size_t length;
    const char* hex;
  };
  // Each row's length is the requested key size in bytes, so its expected hex string has twice
  // that many characters.
  const Case cases[] = {
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(base::Pbkdf2Sha256(c.password, c.salt, c.iterations, c.length)), c.hex)
        << c.password << " / " << c.iterations;
  }
  // Zero iterations and a zero output length each give an empty vector rather than a key.
  EXPECT_TRUE(base::Pbkdf2Sha256("p", "s", 0, 32).empty());
  EXPECT_TRUE(base::Pbkdf2Sha256("p", "s", 1, 0).empty());
}

TEST(Hash, RandomBytesDiffer) {
  std::uint8_t a[16] = {}, b[16] = {};
  // Stops the test when the source reports failure, so the comparison below runs only on buffers
  // the source has filled.
  ASSERT_TRUE(base::RandomBytes(a, sizeof a));
  ASSERT_TRUE(base::RandomBytes(b, sizeof b));
  // A chance match of two 16-byte draws is negligible, so equal buffers point to a source that
  // repeats itself.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 16), std::string(reinterpret_cast<char*>(b), 16));
}

}  // namespace
