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

}  // namespace ui

#endif  // CHGMST_UI_CP874_H_
