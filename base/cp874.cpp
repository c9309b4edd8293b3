/*
 * Converts between code page 874 bytes and UTF-8. Mapped gives each byte's character from the
 * small table below and two arithmetic ranges. Bytes without a character go to U+F700 plus the
 * byte and come back to the same byte, so byte strings survive a round trip. UTF-8 input is
 * checked sequence by sequence by DecodeUtf8.
 */
#include "base/cp874.h"

namespace ui {
namespace {

// A byte without a character becomes this plus the byte: byte 0x81 gives U+F781.
constexpr char32_t kUnmappedBase = 0xF700;

// 0x80-0xA0; 0 marks a byte without a character.
constexpr char32_t kHigh[0x21] = {
    0x20AC, 0, 0, 0, 0, 0x2026, 0, 0,           // 80-87
    0, 0, 0, 0, 0, 0, 0, 0,                     // 88-8F
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0, 0, 0, 0, 0, 0, 0, 0,                     // 98-9F
    0x00A0,                                     // A0
};

// Character of a byte in the table, 0 when it has none.
char32_t Mapped(unsigned char b) {
  // Below 0x80 the byte is its own code point. Byte 0xA1 gives U+0E01 and 0xDA gives U+0E3A; 0xDF
  // gives U+0E3F and 0xFB gives U+0E5B. 0xDB-0xDE and 0xFC-0xFF return 0.
  if (b < 0x80) return b;
  if (b <= 0xA0) return kHigh[b - 0x80];
  if (b <= 0xDA) return 0x0E01 + (b - 0xA1);  // Thai letters, vowels, tone marks
  if (b >= 0xDF && b <= 0xFB) return 0x0E3F + (b - 0xDF);
  return 0;
}

}  // namespace

// Picks the sequence length from the size of c. U+0E01 needs three bytes: 0xE0, 0x80|0x38 and
// 0x80|0x01, giving E0 B8 81.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Needs i < s.size(). Lead bytes C0, C1, F5-FF and continuation bytes are refused at once;
// excluding C0 and C1 keeps two-byte overlong forms out. Every failure moves i by one byte, so the
// caller resumes at the next byte.
long DecodeUtf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len;
  char32_t c;
  if (b0 < 0x80) { ++i; return b0; }
  if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; c = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; c = b0 & 0x0F; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; c = b0 & 0x07; }
  else { ++i; return -1; }
  // A sequence whose continuation bytes run past the end is cut short.
  if (i + len > s.size()) { ++i; return -1; }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) { ++i; return -1; }
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are malformed.
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return -1;
  }
  // Only a valid sequence moves i by its full length.
  i += len;
  return static_cast<long>(c);
}

// Byte 0 maps to 0 through Mapped, so the byte test keeps it from being taken as a byte without a
// character.
char32_t Cp874ToCodePoint(unsigned char byte) {
  const char32_t c = Mapped(byte);
  return (c != 0 || byte == 0) ? c : kUnmappedBase + byte;
}

// The private-use range gives back a byte only when that byte truly has no character: U+F7A1 gives
// -1 because 0xA1 maps to U+0E01. That keeps one code point per byte.
int CodePointToCp874(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  if (c >= 0x0E01 && c <= 0x0E3A) return 0xA1 + static_cast<int>(c - 0x0E01);
  if (c >= 0x0E3F && c <= 0x0E5B) return 0xDF + static_cast<int>(c - 0x0E3F);
  if (c >= kUnmappedBase + 0x80 && c <= kUnmappedBase + 0xFF) {
    const auto b = static_cast<unsigned char>(c - kUnmappedBase);
    return Mapped(b) == 0 ? b : -1;
  }
  for (int b = 0x80; b <= 0xA0; ++b)
    if (kHigh[b - 0x80] == c && c != 0) return b;
  return -1;
}

// Refuses the whole U+F700-U+F7FF range, so outside text cannot produce bytes without a character.
int CharacterToCp874(char32_t c) {
  if (c >= kUnmappedBase && c <= kUnmappedBase + 0xFF) return -1;
  return CodePointToCp874(c);
}

std::string Cp874ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Each byte yields exactly one code point; the reserve is only a hint, as Thai characters take
  // three bytes.
  for (char ch : bytes) AppendUtf8(out, Cp874ToCodePoint(static_cast<unsigned char>(ch)));
  return out;
}

std::string Utf8ToCp874(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const long c = DecodeUtf8(utf8, i);
    const int b = c < 0 ? -1 : CodePointToCp874(static_cast<char32_t>(c));
    // A malformed sequence gives one "?" per byte it moves past, a valid but unmappable code point
    // one "?" for the whole sequence.
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

}  // namespace ui
