// Splitting, number conversions and line reading of the import.
#include "app/import_text.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "app_test_util.h"
#include "base/cp874.h"
#include "base/os_fault.h"
#include "text_variants.h"

namespace app {
namespace {

using namespace std::string_literals;

// Hex of the 10 stored bytes, so a failure shows the exact image.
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
  // SplitField takes the text up to the first delimiter and trims only spaces (code 32) from both
  // ends; the rest after the delimiter is untouched. With no delimiter it returns false, empties
  // the field (the "old" value shows it is overwritten) and leaves the line whole.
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
  // A field is taken only when a delimiter follows it; only the final field takes the rest of the
  // line, untrimmed. So "P1" gives taken 0 with even the code empty, and "P1,V1" at count 6 takes
  // only P1. Unfilled slots stay empty.
  for (const auto& c : cases) {
    const SplitLine s = SplitFields(c.line, c.count, ',');
    EXPECT_EQ(s.taken, c.taken) << c.line;
    EXPECT_EQ(s.fields, c.fields) << c.line;
  }
}

TEST(SplitFields, QuotedFieldsAsSpreadsheetsWriteThem) {
  using V = std::vector<std::string>;
  constexpr QuoteProblem kOk = QuoteProblem::kNone;
  constexpr QuoteProblem kOpen = QuoteProblem::kNotClosed;
  constexpr QuoteProblem kAfter = QuoteProblem::kTextAfterQuote;
  struct Case {
    std::string line;
    int count;
    bool quotes;
    int taken;
    V fields;
    // Defaults for the problem and the delimiter keep most rows short.
    QuoteProblem problem = kOk;
    char delimiter = ',';
  } cases[] = {
      // The delimiter inside quotes, a doubled quote, quoted text not trimmed.
      {R"("P,1","V,1",VP,1,2,3)", 6, true, 6, {"P,1", "V,1", "VP", "1", "2", "3"}},
      {R"("a""b",c)", 2, true, 2, {"a\"b", "c"}},
      {R"(""""," x ",y)", 3, true, 3, {"\"", " x ", "y"}},
      {R"("",3,S)", 3, true, 3, {"", "3", "S"}},
      {R"("|"|"a|b"|c)", 3, true, 3, {"|", "a|b", "c"}, kOk, '|'},
      {"\"a\tb\"\tc", 2, true, 2, {"a\tb", "c"}, kOk, '\t'},
      // A quoted field at the end of the line is not followed by a delimiter.
      {R"("P1","V1")", 6, true, 1, {"P1", "", "", "", "", ""}},
      {R"("P1")", 6, true, 0, {"", "", "", "", "", ""}},
      {R"("")", 3, true, 0, {"", "", ""}},
      // Quotes that do not close, or text after the closing quote.
      {R"("P1)", 6, true, 0, {"", "", "", "", "", ""}, kOpen},
      {R"("P1,V1,VP1)", 6, true, 0, {"", "", "", "", "", ""}, kOpen},
      {R"(P1,"V1)", 6, true, 1, {"P1", "", "", "", "", ""}, kOpen},
      {R"(C1,3,"S)", 3, true, 2, {"C1", "3", ""}, kOpen},
      {R"(P1,x"y,"z)", 3, true, 2, {"P1", "x\"y", ""}, kOpen},
      {R"("P1"x,V)", 2, true, 0, {"", ""}, kAfter},
      {R"("P1" ,V)", 2, true, 0, {"", ""}, kAfter},
      // A quote not at the start of a field is an ordinary character.
      {R"(P"1,V"2)", 2, true, 2, {"P\"1", "V\"2"}},
      {R"( "P1" ,V)", 2, true, 2, {"\"P1\"", "V"}},
      // The last field: one quoted field, or the rest of the line as it is.
      {R"(C1,3,"S,1")", 3, true, 3, {"C1", "3", "S,1"}},
      {R"(C1,3,"S""1")", 3, true, 3, {"C1", "3", "S\"1"}},
      {R"(C1,3,"")", 3, true, 3, {"C1", "3", ""}},
      {R"(C1,3,"S",x)", 3, true, 3, {"C1", "3", "\"S\",x"}},
      {R"(C1,3,"S"x)", 3, true, 3, {"C1", "3", "\"S\"x"}},
      {R"(C1,3, "S")", 3, true, 3, {"C1", "3", " \"S\""}},
      // Without quotes, the plain split.
      {R"("a,b",c)", 2, false, 2, {"\"a", "b\",c"}},
      {R"("P1)", 6, false, 0, {"", "", "", "", "", ""}},
  };
  // Quotes count only when `quotes` is set and the quote opens a field. A doubled quote stands for
  // one quote, and quoted text is not trimmed. An unclosed quote, or text after a closing quote,
  // stops the split and sets the problem, keeping the fields taken before it. The last field is
  // unquoted only if its closing quote ends the line; otherwise it is kept verbatim.
  for (const auto& c : cases) {
    const SplitLine s = SplitFields(c.line, c.count, c.delimiter, c.quotes);
    EXPECT_EQ(s.quote_problem, c.problem) << c.line;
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
  // Empty text is 0 and commas are dropped anywhere, so "1,0" gives 10. Leading blanks are
  // allowed, trailing ones are not, and hex may follow $, 0x or X. Decimal must fit int32, while
  // hex may use all 32 bits and wraps: $FFFFFFFF gives -1. $100000000 needs 33 bits and is
  // refused.
  for (const auto& c : cases) {
    // Preset so the value is checked only on success; nothing is asserted about it after a
    // refusal.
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
  // Empty and comma-only texts give zero. A value below the smallest denormal gives zero rather
  // than a refusal, while one above the largest finite value is refused. Trailing blanks, hex and
  // a bare or unfinished exponent are refused.
  for (const auto& c : cases) {
    Real10 r{};
    EXPECT_EQ(TextToReal(c.text, r), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(RealHex(r), c.hex) << c.text;
    }
  }
  // Commas are dropped before converting, so "1,234.50" gives the same bytes as "1234.5".
  Real10 a{}, b{};
  ASSERT_TRUE(TextToReal("1,234.50", a));
  ASSERT_TRUE(TextToReal("1234.5", b));
  EXPECT_EQ(a, b);
}

// On x86-64 the compiler's long double is the same format: the C library's
// correctly rounded strtold is an independent oracle.
TEST(TextToReal, AgreesWithCLibraryOnRandomDecimals) {
  // Runs only where long double has a 64-bit significand and maximum exponent 16384; its first 10
  // bytes are then comparable with Real10.
  if (std::numeric_limits<long double>::digits != 64 ||
      std::numeric_limits<long double>::max_exponent != 16384)
    GTEST_SKIP() << "long double is not the 10-byte format here";
  // The C locale makes '.' the decimal point whatever the process locale is.
  locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // A fixed seed checks the same 1500 texts on every run.
  std::mt19937_64 rng(20261213);
  for (int i = 0; i < 1500; ++i) {
    std::string text;
    if (rng() % 4 == 0) text += '-';
    const int int_digits = static_cast<int>(rng() % 25);
    for (int k = 0; k < int_digits; ++k) text += static_cast<char>('0' + rng() % 10);
    // A text without integer digits always gets at least one fractional digit, so it is never
    // empty, a bare sign or "." alone.
    if (int_digits == 0 || rng() % 2) {
      text += '.';
      const int frac_digits = 1 + static_cast<int>(rng() % 30);
      for (int k = 0; k < frac_digits; ++k) text += static_cast<char>('0' + rng() % 10);
    }
    // Exponents from -4900 to 4899 reach both the denormal range and overflow.
    if (rng() % 3 == 0) text += "e" + std::to_string(static_cast<int>(rng() % 9800) - 4900);
    long double expected = strtold_l(text.c_str(), nullptr, c_locale);
    // Zero and overflow results are skipped; the table above already covers underflow to zero and
    // the overflow refusal.
    if (expected == 0 || std::abs(expected) > std::numeric_limits<long double>::max()) continue;
    // sizeof(long double) exceeds 10 here, so the buffer is zeroed and only its first 10 bytes are
    // taken.
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &expected, sizeof expected);
    Real10 want{};
    std::memcpy(want.data(), bytes, 10);
    Real10 got{};
    ASSERT_TRUE(TextToReal(text, got)) << text;
    EXPECT_EQ(RealHex(got), RealHex(want)) << text;
  }
  freelocale(c_locale);
}

// Collects lines until Next returns anything but kLine, and hands that final result back through
// `last` when asked.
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
  // A lone CR is dropped when the file has an LF. Ctrl+Z ends the file together with whatever
  // follows it. NUL and high bytes pass through, and a last line without an LF still counts. Every
  // case must end in kEnd.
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
  // A letter every 1000 bytes makes a dropped, repeated or shifted chunk of the 300000-byte line
  // visible.
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + (i / 1000) % 26);
  std::string with_cr = big;
  with_cr[65535] = '\r';  // a CR right at the buffer's edge
  apptest::WriteFile(dir.File("t.txt"), big + "\n" + with_cr + "\r\nend");
  std::string expected_cr = with_cr;
  // The file has LFs, so this CR is dropped rather than ending a line.
  expected_cr.erase(65535, 1);
  EXPECT_EQ(ReadAll(dir.File("t.txt")), (std::vector<std::string>{big, expected_cr, "end"}));
}

TEST(TextFileReader, MissingFileAndReadErrorAreReported) {
  apptest::ScratchDir dir;
  TextFileReader reader;
  EXPECT_FALSE(reader.Open(dir.File("missing.txt")));
  // A missing file fails Open, and error() holds kOsFileNotFound.
  EXPECT_EQ(reader.error(), isam::kOsFileNotFound);

  std::string content;
  // These lines total 188890 bytes (10 of 6 bytes, 90 of 7, 900 of 8, 9000 of 9, 10000 of 10), so
  // reading them takes more than one read call.
  for (int i = 0; i < 20000; ++i) content += "line" + std::to_string(i) + "\n";
  apptest::WriteFile(dir.File("t.txt"), content);
  isam::FaultOs fault;
  // The fault layer stays installed for this scope; Open comes after it, so the reader's calls go
  // through it.
  isam::ScopedOs scoped(&fault);
  ASSERT_TRUE(reader.Open(dir.File("t.txt")));
  fault.FailNth(isam::OsCall::kRead, 2, isam::kOsIoError);  // the second buffer fill
  std::string line;
  int lines = 0;
  TextFileReader::Result r;
  while ((r = reader.Next(line)) == TextFileReader::kLine) ++lines;
  EXPECT_EQ(r, TextFileReader::kError);
  EXPECT_EQ(reader.error(), isam::kOsIoError);
  // Lines from the first fill come through before the error, but not all of them.
  EXPECT_GT(lines, 0);
  EXPECT_LT(lines, 20000);
  // Once failed, the reader keeps returning kError.
  EXPECT_EQ(reader.Next(line), TextFileReader::kError);  // stays failed
}

// ---- encodings -------------------------------------------------------------------

std::string Cp(const char* utf8) { return ui::Utf8ToCp874(utf8); }
// Utf16's second argument picks big-endian and its third writes a byte-order mark.
std::string Le(const std::string& utf8, bool bom = true) { return apptest::Utf16(utf8, false, bom); }
std::string Be(const std::string& utf8, bool bom = true) { return apptest::Utf16(utf8, true, bom); }
const std::string kUtf8Bom = "\xEF\xBB\xBF";

// One line as handed out: its text converted to code page 874, its problem, and the code point or
// byte that caused it.
struct ReadLine {
  std::string text;  // code page 874
  LineProblem problem = LineProblem::kNone;
  std::uint32_t value = 0;
};
// Lets EXPECT_EQ compare vectors of lines; the printer below shows the text in hex.
bool operator==(const ReadLine& a, const ReadLine& b) {
  return a.text == b.text && a.problem == b.problem && a.value == b.value;
}
std::ostream& operator<<(std::ostream& os, const ReadLine& l) {
  return os << "[" << apptest::Hex(l.text) << " problem " << static_cast<int>(l.problem) << " 0x"
            << std::hex << l.value << std::dec << "]";
}

struct ReadBack {
  TextFileInfo info;
  std::vector<ReadLine> lines;
  // Starts at kError so a read loop that never ran cannot pass as a clean end.
  TextFileReader::Result last = TextFileReader::kError;
};

ReadBack ReadWith(const std::string& path, TextEncoding encoding) {
  ReadBack out;
  TextFileReader reader;
  EXPECT_TRUE(reader.Open(path, encoding));
  out.info = reader.info();
  std::string line;
  // problem() is read right after each Next, since it describes the line just returned.
  while ((out.last = reader.Next(line)) == TextFileReader::kLine)
    out.lines.push_back({line, reader.problem(), reader.problem_value()});
  EXPECT_TRUE(reader.Close());
  return out;
}

TEST(TextFileReader, EncodingsByteOrderMarksAndLineEnds) {
  using L = std::vector<ReadLine>;
  using E = TextEncoding;
  constexpr auto kDetected = TextFileInfo::kDetected;
  constexpr auto kMark = TextFileInfo::kByteOrderMark;
  constexpr auto kChosen = TextFileInfo::kChosen;
  constexpr auto kChar = LineProblem::kUnrepresentable;
  constexpr auto kBad = LineProblem::kInvalidText;
  // The expected code page 874 text of the first line, whatever encoding the file uses.
  const std::string thai = Cp("P1,ผู้ขาย ไทย");
  struct Case {
    const char* name;
    std::string bytes;
    E chosen;
    E used;
    TextFileInfo::Source source;
    bool cr_line_ends;
    L lines;
  } cases[] = {
      {"code page 874", Cp("P1,ผู้ขาย ไทย\nP2,x\n"), E::kAuto, E::kCp874, kDetected, false,
       {{thai}, {"P2,x"}}},
      {"UTF-8", "P1,ผู้ขาย ไทย\r\nP2,x", E::kAuto, E::kUtf8, kDetected, false, {{thai}, {"P2,x"}}},
      {"ASCII", "P1,x\n", E::kAuto, E::kUtf8, kDetected, false, {{"P1,x"}}},
      {"UTF-8 with a mark", kUtf8Bom + "P1,ผู้ขาย ไทย\r\n", E::kAuto, E::kUtf8, kMark, false,
       {{thai}}},
      {"the mark alone", kUtf8Bom, E::kAuto, E::kUtf8, kMark, false, {}},
      {"UTF-16LE", Le("P1,ผู้ขาย ไทย\r\nP2,x\r\n"), E::kAuto, E::kUtf16Le, kMark, false,
       {{thai}, {"P2,x"}}},
      {"UTF-16BE", Be("P1,ผู้ขาย ไทย\nP2,x"), E::kAuto, E::kUtf16Be, kMark, false,
       {{thai}, {"P2,x"}}},
      {"UTF-16LE chosen, no mark", Le("P1,ก\n", false), E::kUtf16Le, E::kUtf16Le, kChosen, false,
       {{Cp("P1,ก")}}},
      {"UTF-8 chosen", "P1,ก\n", E::kUtf8, E::kUtf8, kChosen, false, {{Cp("P1,ก")}}},
      {"code page 874 chosen after a UTF-8 mark", kUtf8Bom + Cp("P1,ก"), E::kCp874, E::kCp874,
       kChosen, false, {{Cp("P1,ก")}}},
      // Characters the code page cannot hold, and text that is not valid in
      // the encoding: the line is handed out with "?" and its problem.
      {"UTF-8 with Thai and a foreign character", "P1,ก\nP2,é,ü\nP3,ข\n", E::kAuto, E::kUtf8,
       kDetected, false, {{Cp("P1,ก")}, {"P2,?,?", kChar, 0xE9}, {Cp("P3,ข")}}},
      {"UTF-16 outside the BMP", Le("P1,😀x\n"), E::kAuto, E::kUtf16Le, kMark, false,
       {{"P1,?x", kChar, 0x1F600}}},
      {"UTF-16 lone high surrogate", "\xFF\xFEP\0\0\xD8x\0"s, E::kAuto, E::kUtf16Le, kMark, false,
       {{"Px", kBad, 0xD800}}},
      {"UTF-16 lone low surrogate", "\xFE\xFF\0P\xDC\0\0x"s, E::kAuto, E::kUtf16Be, kMark, false,
       {{"Px", kBad, 0xDC00}}},
      {"UTF-16 odd last byte", "\xFF\xFEP\0Q"s, E::kAuto, E::kUtf16Le, kMark, false,
       {{"P", kBad, 0x51}}},
      {"invalid UTF-8 after a UTF-8 mark", kUtf8Bom + "P1,\xA1\xE0\nP2\n", E::kAuto, E::kUtf8,
       kMark, false, {{"P1,??", kBad, 0xA1}, {"P2"}}},
      {"code page 874 chosen as UTF-8", Cp("P1,รถ\n"), E::kUtf8, E::kUtf8, kChosen, false,
       {{"P1,?", kChar, 0xF6}}},
      // A private-use stand-in of a byte without a character is no character.
      {"private use", "P1,ก\xEF\x9E\x81\n", E::kAuto, E::kUtf8, kDetected, false,
       {{Cp("P1,ก?"), kChar, 0xF781}}},
      // Ctrl+Z ends the text in every encoding.
      {"Ctrl+Z in UTF-16", Le("a\n\x1A" "b\n"), E::kAuto, E::kUtf16Le, kMark, false, {{"a"}}},
      {"Ctrl+Z in UTF-8", "ก\n\x1A" "b\n", E::kAuto, E::kUtf8, kDetected, false, {{Cp("ก")}}},
      // CR without LF anywhere: lines end at CR. Where there is an LF, a CR
      // is dropped wherever it stands.
      {"CR only", "a\rb\r\rc", E::kAuto, E::kUtf8, kDetected, true, {{"a"}, {"b"}, {""}, {"c"}}},
      {"CR only, Thai", Cp("ก,1\rข,2\r"), E::kAuto, E::kCp874, kDetected, true,
       {{Cp("ก,1")}, {Cp("ข,2")}}},
      {"CR and one LF", "a\rb\nc\r", E::kAuto, E::kUtf8, kDetected, false, {{"ab"}, {"c"}}},
      {"CR only up to Ctrl+Z", "a\rb\x1A\nc\n", E::kAuto, E::kUtf8, kDetected, true,
       {{"a"}, {"b"}}},
      {"CR only in UTF-16", Be("a\rก\r"), E::kAuto, E::kUtf16Be, kMark, true, {{"a"}, {Cp("ก")}}},
      {"CR only after a mark", kUtf8Bom + "a\rb", E::kAuto, E::kUtf8, kMark, true, {{"a"}, {"b"}}},
  };
  apptest::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::WriteFile(dir.File("t.txt"), c.bytes);
    const ReadBack got = ReadWith(dir.File("t.txt"), c.chosen);
    // Checks the encoding used, how it was settled (detected, byte-order mark or chosen), whether
    // lines end at CR, every line and a clean end. A chosen encoding wins over a mark: under a
    // chosen code page 874, the UTF-8 mark is skipped.
    EXPECT_EQ(got.info.encoding, c.used);
    EXPECT_EQ(got.info.source, c.source);
    EXPECT_EQ(got.info.cr_line_ends, c.cr_line_ends);
    EXPECT_EQ(got.lines, c.lines);
    EXPECT_EQ(got.last, TextFileReader::kEnd);
  }
}

// Short code page 874 Thai can be valid UTF-8 by chance; such a file stays
// code page 874, as long as the UTF-8 reading holds a character the code
// page cannot hold and no Thai character.
TEST(TextFileReader, ThaiWordsThatAreValidUtf8StayCodePage874) {
  // The code page 874 bytes of each word happen to decode as UTF-8, which the loop below verifies.
  const char* words[] = {"รถ", "สด", "ลด", "หก", "อก", "วง", "ศพ", "รถ สด"};
  apptest::ScratchDir dir;
  for (const char* word : words) {
    SCOPED_TRACE(word);
    const std::string cp = Cp(word);
    std::size_t i = 0;
    bool valid = true;
    while (i < cp.size()) valid = valid && ui::DecodeUtf8(cp, i) >= 0;
    ASSERT_TRUE(valid) << "not a trap: " << apptest::Hex(cp);
    const struct {
      std::string file;
      std::vector<ReadLine> lines;
    } files[] = {
        {"P1," + cp + "\n", {{"P1," + cp}}},
        {"P1,V1\nP2," + cp + "," + cp + "\r\nP3\n", {{"P1,V1"}, {"P2," + cp + "," + cp}, {"P3"}}},
    };
    for (const auto& f : files) {
      apptest::WriteFile(dir.File("t.txt"), f.file);
      const ReadBack got = ReadWith(dir.File("t.txt"), TextEncoding::kAuto);
      EXPECT_EQ(got.info.encoding, TextEncoding::kCp874);
      // Detection still settles on code page 874 and notes that the file is valid UTF-8 too.
      EXPECT_TRUE(got.info.also_utf8);
      EXPECT_EQ(got.lines, f.lines);
    }
    // The same word written in UTF-8 is UTF-8.
    apptest::WriteFile(dir.File("t.txt"), std::string("P1,") + word + "\n");
    // The word as UTF-8 holds Thai characters, so detection picks UTF-8 and converts to the same
    // code page bytes.
    const ReadBack utf8 = ReadWith(dir.File("t.txt"), TextEncoding::kAuto);
    EXPECT_EQ(utf8.info.encoding, TextEncoding::kUtf8);
    ASSERT_EQ(utf8.lines.size(), 1u);
    EXPECT_EQ(utf8.lines[0].text, "P1," + cp);
  }
  // A UTF-8 file with a foreign character and no Thai is code page 874,
  // taken byte for byte; the description says it is valid UTF-8 too.
  apptest::WriteFile(dir.File("t.txt"), "P1,Caf\xC3\xA9\n");
  // No Thai and one character outside the code page: the file is read as code page 874, byte for
  // byte.
  const ReadBack latin = ReadWith(dir.File("t.txt"), TextEncoding::kAuto);
  EXPECT_EQ(latin.info.encoding, TextEncoding::kCp874);
  EXPECT_EQ(latin.lines[0].text, "P1,Caf\xC3\xA9");
  EXPECT_EQ(DescribeTextFile(latin.info), "code page 874 (detected; the file is valid UTF-8 too)");
}

TEST(TextFileReader, LinesOverOneMebibyteAreCutAndMarked) {
  constexpr std::size_t kMax = TextFileReader::kMaxLineBytes;
  struct Case {
    const char* name;
    TextEncoding encoding;
    std::string (*write)(const std::string&);
    std::size_t unit;  // bytes per character of the long line
  } cases[] = {
      {"code page 874", TextEncoding::kCp874, [](const std::string& s) { return s; }, 1},
      {"UTF-8", TextEncoding::kUtf8, [](const std::string& s) { return s; }, 1},
      {"UTF-16LE", TextEncoding::kUtf16Le, [](const std::string& s) { return Le(s); }, 2},
  };
  apptest::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `fits` characters fill kMax file bytes: kMax for one-byte encodings and kMax / 2 for UTF-16.
    // at_limit is exactly `fits` characters and `over` is fits + 1, so the limit counts file
    // bytes, not converted ones.
    const std::size_t fits = kMax / c.unit;
    const std::string at_limit = "P1," + std::string(fits - 3, 'x');
    const std::string over = "P2," + std::string(fits - 2, 'y');
    const std::string far_over = "P3," + std::string(3 * kMax, 'z');
    apptest::WriteFile(dir.File("t.txt"), c.write("A\n" + at_limit + "\r\n" + over + "\n" +
                                                  far_over + "\nB,1\n"));
    const ReadBack got = ReadWith(dir.File("t.txt"), c.encoding);
    ASSERT_EQ(got.lines.size(), 5u);
    EXPECT_EQ(got.lines[0], (ReadLine{"A"}));
    EXPECT_EQ(got.lines[1].problem, LineProblem::kNone);
    // The CR before the LF does not count toward the limit, so at_limit comes through whole.
    EXPECT_TRUE(got.lines[1].text == at_limit);
    // Over-long lines are cut to at most kMax bytes, keep their start and are marked. Reading then
    // goes on normally with the next line, B,1.
    for (int i : {2, 3}) {
      EXPECT_EQ(got.lines[i].problem, LineProblem::kTooLong) << i;
      EXPECT_LE(got.lines[i].text.size(), kMax) << i;
      EXPECT_EQ(got.lines[i].text.substr(0, 3), i == 2 ? "P2," : "P3,");
    }
    EXPECT_EQ(got.lines[4], (ReadLine{"B,1"}));
  }
}

TEST(TextFileReader, ReadErrorWhileTheEncodingIsSettled) {
  apptest::ScratchDir dir;
  apptest::WriteFile(dir.File("t.txt"), "P1,x\n");
  isam::FaultOs fault;
  isam::ScopedOs scoped(&fault);
  fault.FailNth(isam::OsCall::kRead, 2, isam::kOsIoError);  // the scan after the mark
  TextFileReader reader;
  // Open succeeds despite the failing read; the error appears on the first Next, before any line
  // is handed out.
  ASSERT_TRUE(reader.Open(dir.File("t.txt")));
  std::string line;
  EXPECT_EQ(reader.Next(line), TextFileReader::kError);
  EXPECT_EQ(reader.error(), isam::kOsIoError);
}

TEST(TextEncoding, KeysNamesAndDescriptions) {
  // Every listed key maps back to its own encoding.
  for (const EncodingChoice& c : kEncodingChoices) {
    TextEncoding e = TextEncoding::kAuto;
    ASSERT_TRUE(EncodingFromKey(c.key, e)) << c.key;
    EXPECT_EQ(e, c.encoding);
  }
  TextEncoding e = TextEncoding::kAuto;
  EXPECT_TRUE(EncodingFromKey("UTF-16LE", e));
  EXPECT_EQ(e, TextEncoding::kUtf16Le);
  // "utf8", "utf-16", an unknown name and a key with a trailing blank are all refused.
  for (const char* bad : {"", "utf8", "utf-16", "latin1", "cp874 "}) EXPECT_FALSE(EncodingFromKey(bad, e)) << bad;

  TextFileInfo info;
  info.encoding = TextEncoding::kUtf16Le;
  info.source = TextFileInfo::kByteOrderMark;
  // byte_order_mark records the mark that was found, even when a chosen encoding overrides it.
  info.byte_order_mark = TextEncoding::kUtf16Le;
  EXPECT_EQ(DescribeTextFile(info), "UTF-16LE (byte-order mark)");
  info.encoding = TextEncoding::kCp874;
  info.source = TextFileInfo::kChosen;
  info.cr_line_ends = true;
  // A chosen encoding's description names the skipped mark and adds the CR line-end note.
  EXPECT_EQ(DescribeTextFile(info),
            "code page 874 (chosen; byte-order mark of UTF-16LE skipped), lines end at CR");
}

}  // namespace
}  // namespace app
