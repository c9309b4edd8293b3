#include "base/cp874.h"

#include <iconv.h>

#include <string>

#include <gtest/gtest.h>

namespace ui {
namespace {

// glibc's CP874 is the Windows-874 table; it stands as the independent
// reference for every byte that has a character.
std::string GlibcToUtf8(unsigned char byte, bool* ok) {
  iconv_t cd = iconv_open("UTF-8", "CP874");
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* pin = in;
  char* pout = out;
  size_t nin = 1, nout = sizeof out;
  *ok = iconv(cd, &pin, &nin, &pout, &nout) != static_cast<size_t>(-1);
  iconv_close(cd);
  return std::string(out, pout);
}

TEST(Cp874, EveryByteMatchesTheTableOrTheUnmappedPolicy) {
  int unmapped = 0;
  for (int b = 1; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    bool ok = false;
    const std::string ref = GlibcToUtf8(static_cast<unsigned char>(b), &ok);
    const std::string got = Cp874ToUtf8(one);
    if (ok) {
      EXPECT_EQ(got, ref) << "byte " << b;
    } else {
      ++unmapped;
      EXPECT_EQ(Cp874ToCodePoint(static_cast<unsigned char>(b)), 0xF700u + b) << "byte " << b;
    }
    // Every byte comes back unchanged.
    EXPECT_EQ(Utf8ToCp874(got), one) << "byte " << b;
  }
  EXPECT_EQ(unmapped, 4 + 11 + 8 + 4 + 4);
}

TEST(Cp874, TextBothWays) {
  const struct {
    const char* utf8;
    const char* cp874;
  } cases[] = {
      {"", ""},
      {"abc 123", "abc 123"},
      {"\xE0\xB8\x81\xE0\xB9\x80\xE0\xB8\x87\xE0\xB8\xB4\xE0\xB8\x99", "\xA1\xE0\xA7\xD4\xB9"},  // กเงิน
      {"\xE2\x82\xAC", "\x80"},         // euro sign
      {"\xE0\xB9\x9B", "\xFB"},         // last Thai character
      {"\xEF\x9C\xDB", "???"},          // malformed: each byte becomes "?"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToCp874(c.utf8), c.cp874) << c.utf8;
  }
  // Characters the code page cannot hold, and malformed UTF-8, become "?".
  EXPECT_EQ(Utf8ToCp874("\xC3\xA9"), "?");                  // é
  EXPECT_EQ(Utf8ToCp874("a\xFF" "b"), "a?b");
  EXPECT_EQ(Utf8ToCp874("\xE0\xB8"), "??");                 // cut short
  EXPECT_EQ(Utf8ToCp874("\xC0\x80"), "??");                 // overlong NUL
  EXPECT_EQ(Utf8ToCp874("\xED\xA0\x80"), "???");            // surrogate
  EXPECT_EQ(Utf8ToCp874("\xF0\x9F\x98\x80"), "?");          // outside the BMP
  EXPECT_EQ(Utf8ToCp874("\xEF\x9E\xA1"), "?");  // U+F7A1: a mapped byte's private-use twin
  EXPECT_EQ(std::string(Cp874ToUtf8(std::string("\0x", 2))), std::string("\0x", 2));
}

// Text from outside (an import file) in UTF-8: one sequence at a time, and
// only real characters of the code page, never the private-use stand-ins
// that carry the bytes without a character through UTF-8.
TEST(Cp874, CharactersFromOutside) {
  for (int b = 1; b < 256; ++b) {
    const char32_t c = Cp874ToCodePoint(static_cast<unsigned char>(b));
    EXPECT_EQ(CodePointToCp874(c), b) << b;
    EXPECT_EQ(CharacterToCp874(c), c >= 0xF700 ? -1 : b) << b;
  }
  EXPECT_EQ(CharacterToCp874(0xE9), -1);
  EXPECT_EQ(CharacterToCp874(0xF7A1), -1);

  const struct {
    std::string utf8;
    long code_point;
    std::size_t length;
  } cases[] = {
      {"a", 'a', 1},
      {"\xC3\xB6", 0xF6, 2},
      {"\xE0\xB8\x81", 0x0E01, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC3", -1, 1},
      {"\xC3\x41", -1, 1},
      {"\xE0\x80\x80", -1, 1},      // overlong
      {"\xED\xA0\x80", -1, 1},      // surrogate
      {"\xF4\x90\x80\x80", -1, 1},  // beyond U+10FFFF
      {"\x80", -1, 1},
  };
  for (const auto& c : cases) {
    std::size_t i = 0;
    EXPECT_EQ(DecodeUtf8(c.utf8, i), c.code_point) << c.utf8;
    EXPECT_EQ(i, c.length) << c.utf8;
    std::string back;
    if (c.code_point >= 0) {
      AppendUtf8(back, static_cast<char32_t>(c.code_point));
      EXPECT_EQ(back, c.utf8);
    }
  }
}

}  // namespace
}  // namespace ui
