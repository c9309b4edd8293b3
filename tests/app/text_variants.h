// Import files written the other ways a user's tools write them: UTF-16
// from UTF-8, and every field of a code page 874 file in double quotes.
// Built here independently of the import's own reader and splitter, so a
// test that compares the imports of two forms of a file tests both.
#ifndef CHGMST_TESTS_APP_TEXT_VARIANTS_H_
#define CHGMST_TESTS_APP_TEXT_VARIANTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/cp874.h"

namespace apptest {

// UTF-8 text as UTF-16, little- or big-endian, with or without a
// byte-order mark. Malformed UTF-8 is not expected here.
inline std::string Utf16(std::string_view utf8, bool big_endian, bool bom) {
  std::string out;
  auto unit = [&](unsigned u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  if (bom) unit(0xFEFF);
  std::size_t i = 0;
  while (i < utf8.size()) {
    const long c = ui::DecodeUtf8(utf8, i);
    if (c < 0) continue;
    if (c >= 0x10000) {
      unit(0xD800 + ((static_cast<unsigned>(c) - 0x10000) >> 10));
      unit(0xDC00 + ((static_cast<unsigned>(c) - 0x10000) & 0x3FF));
    } else {
      unit(static_cast<unsigned>(c));
    }
  }
  return out;
}

// A code page 874 import file (lines ending in LF, CRs dropped, Ctrl+Z
// ending the text) rewritten with every field in double quotes, quotes
// inside doubled, lines ending in CR LF, and whatever followed the Ctrl+Z
// kept after it. The fields are those of the plain split: fields 1 to
// count-1 end at a delimiter and lose their blanks; the last is the rest
// of the line. A line split short keeps its unsplit rest as one more
// quoted field, which is then not followed by a delimiter either.
inline std::string QuoteEveryField(const std::string& file, int count, char delimiter) {
  const std::size_t ctrl_z = file.find('\x1A');
  const std::string text = file.substr(0, ctrl_z);
  const std::string tail = ctrl_z == std::string::npos ? std::string() : file.substr(ctrl_z);
  auto quote = [](const std::string& f) {
    std::string q = "\"";
    for (char c : f) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  };
  std::vector<std::string> lines;
  std::string line;
  bool pending = false;  // a byte of an unfinished line was read (a CR too)
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(line);
      line.clear();
      pending = false;
    } else {
      if (text[i] != '\r') line += text[i];
      pending = true;
    }
  }
  if (pending) lines.push_back(line);
  std::string out;
  for (const std::string& l : lines) {
    std::string rest = l;
    std::string quoted;
    int taken = 0;
    for (; taken + 1 < count; ++taken) {
      const std::size_t at = rest.find(delimiter);
      if (at == std::string::npos) break;
      std::size_t b = 0, e = at;
      while (b < e && rest[b] == ' ') ++b;
      while (e > b && rest[e - 1] == ' ') --e;
      quoted += quote(rest.substr(b, e - b)) + delimiter;
      rest.erase(0, at + 1);
    }
    out += quoted + quote(rest) + "\r\n";
  }
  return out + tail;
}

}  // namespace apptest

#endif  // CHGMST_TESTS_APP_TEXT_VARIANTS_H_
