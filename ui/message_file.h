// The message file ZQERROR.MSG in the start directory: extra text for an
// engine status code, shown after an error report.
//
// Format (code page 874 text, lines ending in CR LF; LF or CR also read):
//   lines before the first section are ignored;
//   "%ERROR%" followed by a status code in decimal, alone on its line,
//     starts that code's section;
//   the section holds the following lines up to the next line whose first
//     seven characters are "%ERROR%", or up to the end of the file.
#ifndef CHGMST_UI_MESSAGE_FILE_H_
#define CHGMST_UI_MESSAGE_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// The lines of `code`'s section in a message file's text (code page 874).
// Empty when the file has no such section.
std::vector<std::string> MessageFileSection(std::string_view text, std::int32_t code);

}  // namespace ui

#endif  // CHGMST_UI_MESSAGE_FILE_H_
