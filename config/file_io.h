// Whole-file input and output of the configuration unit (ZQACC.CFG,
// ZQACC.INI, USERDRV.DIR) through the OS layer, and the line and character
// helpers the reader and the writer share. For config's own files.
#ifndef CHGMST_CONFIG_FILE_IO_H_
#define CHGMST_CONFIG_FILE_IO_H_

#include <string>
#include <string_view>

namespace config {

// Reads a whole file; returns the OS layer's error (kOsOk on success). A
// file above a size no configuration file reaches is refused rather than
// read into memory.
int ReadWholeFile(const std::string& path, std::string* out);
// The same, trying again while the open fails with the suite's retry code
// 255, a bounded number of times.
int ReadWithRetry(const std::string& path, std::string* out);
// Writes a whole file through a temporary beside it, so that a failure
// part-way leaves the old file as it was.
bool WriteWholeFile(const std::string& path, const std::string& text);

// Calls f for each line of `text`; lines end in CR LF, LF or a lone CR.
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      f(text.substr(i));
      return;
    }
    f(text.substr(i, end - i));
    i = end + 1;
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool StartsWithNoCase(std::string_view line, std::string_view prefix);

}  // namespace config

#endif  // CHGMST_CONFIG_FILE_IO_H_
