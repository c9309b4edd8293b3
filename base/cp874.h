// Code page 874 (Thai, the Windows-874 table) to and from UTF-8.
//
// Files, records and keys hold code page 874 bytes; the screen, stdout and
// stderr take UTF-8. Convert only at that boundary, with these functions.
//
// Bytes without a character in the table (0x81-0x84, 0x86-0x90, 0x98-0x9F,
// 0xDB-0xDE, 0xFC-0xFF) are mapped to the private-use code point U+F700 plus
// the byte, and those code points map back to the same byte, so any byte
// string survives a round trip through UTF-8 unchanged. A character that the
// code page cannot hold, and every byte of malformed UTF-8, becomes "?".
#ifndef CHGMST_UI_CP874_H_
#define CHGMST_UI_CP874_H_

#include <string>
#include <string_view>

namespace ui {

std::string Cp874ToUtf8(std::string_view bytes);
std::string Utf8ToCp874(std::string_view utf8);

// The code point of one byte (never 0 for a byte other than 0).
char32_t Cp874ToCodePoint(unsigned char byte);
// The byte of one code point, or -1 when the code page has none.
int CodePointToCp874(char32_t code_point);

// The byte of a character the code page holds, or -1. Unlike
// CodePointToCp874, the private-use stand-ins of the bytes without a
// character are refused: text that comes from outside (an import file) is
// never taken to mean those bytes.
int CharacterToCp874(char32_t code_point);

// Decodes the UTF-8 sequence at utf8[i] and moves i past it. Returns the
// code point, or -1 for a malformed, overlong, surrogate or cut-short
// sequence; i then moves by one byte.
long DecodeUtf8(std::string_view utf8, std::size_t& i);

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace ui

#endif  // CHGMST_UI_CP874_H_
