// Splitting, number conversions and line reading of the import.
#include "app/import_text.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "app_test_util.h"
#include "base/os_fault.h"

namespace app {
namespace {

std::string RealHex(const Real10& r) {
  return apptest::Hex(std::string(reinterpret_cast<const char*>(r.data()), r.size()));
}

TEST(SplitField, TakesTrimmedFieldAndLeavesRestUntrimmed) {
  struct Case {
    std::string line;
    char delimiter;
    bool ok;
    std::string field;
    std::string rest;
  } cases[] = {
      {"P1,V1", ',', true, "P1", "V1"},
      {"  P1  , V1 ", ',', true, "P1", " V1 "},
      {",x", ',', true, "", "x"},
      {"   ,x", ',', true, "", "x"},
      {"abc", ',', false, "", "abc"},
      {"", ',', false, "", ""},
      {"a|b|c", '|', true, "a", "b|c"},
      {"a\tb", '\t', true, "a", "b"},
      {"a\tb", ',', false, "", "a\tb"},
      {"\ta\t,b", ',', true, "\ta\t", "b"},  // only code 32 is a blank
      {"a;b", ';', true, "a", "b"},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    std::string field = "old";
    EXPECT_EQ(SplitField(line, field, c.delimiter), c.ok) << c.line;
    EXPECT_EQ(field, c.field) << c.line;
    EXPECT_EQ(line, c.rest) << c.line;
  }
}

TEST(SplitFields, LastFieldOnlyWhenAllEarlierOnesWereDelimited) {
  using V = std::vector<std::string>;
  struct Case {
    std::string line;
    int count;
    int taken;
    V fields;
  } cases[] = {
      {"", 6, 0, {"", "", "", "", "", ""}},
      {"P1", 6, 0, {"", "", "", "", "", ""}},
      {"P1,V1", 6, 1, {"P1", "", "", "", "", ""}},
      {"P1,V1,", 6, 2, {"P1", "V1", "", "", "", ""}},
      {"P1,V1,VP1,10,20", 6, 4, {"P1", "V1", "VP1", "10", "", ""}},
      {"P1,,,,,99", 6, 6, {"P1", "", "", "", "", "99"}},
      {"P1,,,,,1,234.50", 6, 6, {"P1", "", "", "", "", "1,234.50"}},
      {" P1 , V4 , VP4 , 5 ,6 , 7 ", 6, 6, {"P1", "V4", "VP4", "5", "6", " 7 "}},
      {"C1,3, S01", 3, 3, {"C1", "3", " S01"}},
      {"C1,3", 3, 1, {"C1", "", ""}},
      {"C1,,", 3, 3, {"C1", "", ""}},
      {",3,S", 3, 3, {"", "3", "S"}},
  };
  for (const auto& c : cases) {
    const SplitLine s = SplitFields(c.line, c.count, ',');
    EXPECT_EQ(s.taken, c.taken) << c.line;
    EXPECT_EQ(s.fields, c.fields) << c.line;
  }
}

TEST(TextToInteger, DecimalHexCommasAndRefusals) {
  struct Case {
    std::string text;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {"", true, 0},
      {",,", true, 0},
      {"300", true, 300},
      {"1,0", true, 10},
      {"  42", true, 42},
      {"+5", true, 5},
      {"-1", true, -1},
      {"$1F", true, 31},
      {"0x10", true, 16},
      {"0X1a", true, 26},
      {"X7", true, 7},
      {"x7", true, 7},
      {"-$10", true, -16},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, std::numeric_limits<std::int32_t>::min()},
      {"$FFFFFFFF", true, -1},
      {"007", true, 7},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999", false, 0},
      {"$100000000", false, 0},
      {"abc", false, 0},
      {"3.5", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"-", false, 0},
      {"1 2", false, 0},
      {"42 ", false, 0},
      {" ", false, 0},
      {"$G", false, 0},
  };
  for (const auto& c : cases) {
    std::int32_t v = 12345;
    EXPECT_EQ(TextToInteger(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(TextToReal, ExactBytesOfKnownValues) {
  struct Case {
    std::string text;
    bool ok;
    std::string hex;  // bytes 0..9 when ok
  } cases[] = {
      {"7", true, "00000000000000e00140"},
      {"+7.0", true, "00000000000000e00140"},
      {"0.7e1", true, "00000000000000e00140"},
      {"70E-1", true, "00000000000000e00140"},
      {"-7", true, "00000000000000e001c0"},
      {"1", true, "0000000000000080ff3f"},
      {"", true, "00000000000000000000"},
      {",,,", true, "00000000000000000000"},
      {"0", true, "00000000000000000000"},
      {"0e999999999999", true, "00000000000000000000"},
      {"1e-6000", true, "00000000000000000000"},
      {"267299.79", true, "e17a14ae477984821140"},
      {"114743.60", true, "cdcccccccccc1be00f40"},
      // Largest finite value and the smallest denormal.
      {"1.18973149535723176502e4932", true, "fffffffffffffffffe7f"},
      {"3.64519953188247460253e-4951", true, "01000000000000000000"},
      {"abc", false, ""},
      {"1.2.3", false, ""},
      {"--5", false, ""},
      {"1e5000", false, ""},
      {"1.19e4932", false, ""},
      {"7 ", false, ""},
      {" ", false, ""},
      {"1e", false, ""},
      {"1e+", false, ""},
      {".", false, ""},
      {"e5", false, ""},
      {"0x10", false, ""},
  };
  for (const auto& c : cases) {
    Real10 r{};
    EXPECT_EQ(TextToReal(c.text, r), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(RealHex(r), c.hex) << c.text;
    }
  }
  Real10 a{}, b{};
  ASSERT_TRUE(TextToReal("1,234.50", a));
  ASSERT_TRUE(TextToReal("1234.5", b));
  EXPECT_EQ(a, b);
}

// On x86-64 the compiler's long double is the same format: the C library's
// correctly rounded strtold is an independent oracle.
TEST(TextToReal, AgreesWithCLibraryOnRandomDecimals) {
  if (std::numeric_limits<long double>::digits != 64 ||
      std::numeric_limits<long double>::max_exponent != 16384)
    GTEST_SKIP() << "long double is not the 10-byte format here";
#ifndef _WIN32
  locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
#endif
  std::mt19937_64 rng(20261213);
  for (int i = 0; i < 1500; ++i) {
    std::string text;
    if (rng() % 4 == 0) text += '-';
    const int int_digits = static_cast<int>(rng() % 25);
    for (int k = 0; k < int_digits; ++k) text += static_cast<char>('0' + rng() % 10);
    if (int_digits == 0 || rng() % 2) {
      text += '.';
      const int frac_digits = 1 + static_cast<int>(rng() % 30);
      for (int k = 0; k < frac_digits; ++k) text += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 3 == 0) text += "e" + std::to_string(static_cast<int>(rng() % 9800) - 4900);
#ifdef _WIN32
    // mingw-w64's own strtold (gdtoa), in the C locale a test starts in.
    long double expected = std::strtold(text.c_str(), nullptr);
#else
    long double expected = strtold_l(text.c_str(), nullptr, c_locale);
#endif
    if (expected == 0 || std::abs(expected) > std::numeric_limits<long double>::max()) continue;
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &expected, sizeof expected);
    Real10 want{};
    std::memcpy(want.data(), bytes, 10);
    Real10 got{};
    ASSERT_TRUE(TextToReal(text, got)) << text;
    EXPECT_EQ(RealHex(got), RealHex(want)) << text;
  }
#ifndef _WIN32
  freelocale(c_locale);
#endif
}

std::vector<std::string> ReadAll(const std::string& path, TextFileReader::Result* last = nullptr) {
  TextFileReader reader;
  EXPECT_TRUE(reader.Open(path));
  std::vector<std::string> lines;
  std::string line;
  TextFileReader::Result r;
  while ((r = reader.Next(line)) == TextFileReader::kLine) lines.push_back(line);
  if (last) *last = r;
  EXPECT_TRUE(reader.Close());
  return lines;
}

TEST(TextFileReader, LineEndsCarriageReturnsAndCtrlZ) {
  using V = std::vector<std::string>;
  struct Case {
    std::string bytes;
    V lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"a\rb\r\r\nc", {"ab", "c"}},   // a lone CR is dropped, it ends nothing
      {"\r", {""}},
      {"x\n\x1Ay\nz\n", {"x"}},      // Ctrl+Z ends the file
      {"abc\x1A" "def\n", {"abc"}},
      {"\x1A", {}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"\xe0\xa1,\xff\n", {"\xe0\xa1,\xff"}},
  };
  apptest::ScratchDir dir;
  for (const auto& c : cases) {
    apptest::WriteFile(dir.File("t.txt"), c.bytes);
    TextFileReader::Result last;
    EXPECT_EQ(ReadAll(dir.File("t.txt"), &last), c.lines) << apptest::Hex(c.bytes);
    EXPECT_EQ(last, TextFileReader::kEnd);
  }
}

TEST(TextFileReader, LinesLongerThanTheBuffer) {
  apptest::ScratchDir dir;
  std::string big(300000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + (i / 1000) % 26);
  std::string with_cr = big;
  with_cr[65535] = '\r';  // a CR right at the buffer's edge
  apptest::WriteFile(dir.File("t.txt"), big + "\n" + with_cr + "\r\nend");
  std::string expected_cr = with_cr;
  expected_cr.erase(65535, 1);
  EXPECT_EQ(ReadAll(dir.File("t.txt")), (std::vector<std::string>{big, expected_cr, "end"}));
}

TEST(TextFileReader, MissingFileAndReadErrorAreReported) {
  apptest::ScratchDir dir;
  TextFileReader reader;
  EXPECT_FALSE(reader.Open(dir.File("missing.txt")));
  EXPECT_EQ(reader.error(), isam::kOsFileNotFound);

  std::string content;
  for (int i = 0; i < 20000; ++i) content += "line" + std::to_string(i) + "\n";
  apptest::WriteFile(dir.File("t.txt"), content);
  isam::FaultOs fault;
  isam::ScopedOs scoped(&fault);
  ASSERT_TRUE(reader.Open(dir.File("t.txt")));
  fault.FailNth(isam::OsCall::kRead, 2, isam::kOsIoError);  // the second buffer fill
  std::string line;
  int lines = 0;
  TextFileReader::Result r;
  while ((r = reader.Next(line)) == TextFileReader::kLine) ++lines;
  EXPECT_EQ(r, TextFileReader::kError);
  EXPECT_EQ(reader.error(), isam::kOsIoError);
  EXPECT_GT(lines, 0);
  EXPECT_LT(lines, 20000);
  EXPECT_EQ(reader.Next(line), TextFileReader::kError);  // stays failed
}

}  // namespace
}  // namespace app
