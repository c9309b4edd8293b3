// The text side of the delimited import: splitting a line into fields, the
// two number conversions, and reading a text file line by line.
//
// Import files are single-byte text (code page 874), one record change per
// line. A line ends at a line feed (10); a carriage return (13) is never part
// of a line, wherever it stands; a Ctrl+Z (26) ends the file, and whatever
// follows it is not read. Lines may be of any length; only the current line
// is held in memory.
#ifndef CHGMST_APP_IMPORT_TEXT_H_
#define CHGMST_APP_IMPORT_TEXT_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "datafiles/real10.h"
#include "base/os.h"

namespace app {

// Takes the next field off the front of `line` into `field`: the text before
// the first `delimiter`, without blanks (code 32 only) at its start and end;
// the line loses everything up to and including that delimiter. Without a
// delimiter in the line, returns false and leaves `field` empty and `line`
// as it was.
bool SplitField(std::string& line, std::string& field, char delimiter);

// Splits a line of `count` fields: fields 1..count-1 through SplitField,
// stopping at the first that fails; only when all of them succeeded is the
// last field the whole rest of the line, untrimmed. Returns the fields
// (always `count` of them, the missing ones empty) and how many were taken.
struct SplitLine {
  std::vector<std::string> fields;
  int taken = 0;  // fields actually split off (0 when the line has no delimiter)
};
SplitLine SplitFields(std::string line, int count, char delimiter);

// Text to integer: every comma removed, then leading blanks, an optional
// sign, and decimal digits or hexadecimal digits after "$", "x", "X", "0x"
// or "0X". Empty text (after the commas are gone) gives 0. Returns false for
// text that is not such a number or does not fit 32 bits (hexadecimal up to
// FFFFFFFF, taken as the 32-bit pattern).
bool TextToInteger(const std::string& text, std::int32_t& value);

using Real10 = datafiles::Real10;

// Text to real: every comma removed, then leading blanks, an optional sign,
// digits with an optional decimal point, an optional exponent ("E" or "e",
// optional sign, digits). Empty text gives 0. The result is the nearest
// 10-byte real (ties to even). Returns false for text that is not such a
// number or lies beyond the largest 10-byte real.
bool TextToReal(const std::string& text, Real10& value);

// Reads a text file line by line through the OS layer.
class TextFileReader {
 public:
  enum Result { kLine, kEnd, kError };

  TextFileReader() = default;
  ~TextFileReader();
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  // False (with error() set) when the file cannot be opened.
  bool Open(const std::string& path);
  // The next line without its line end; kEnd after the last one; kError on
  // an input/output error (error() holds the OS error number).
  Result Next(std::string& line);
  // Closes the file; false on an error while closing.
  bool Close();
  int error() const { return error_; }
  // Bytes taken so far (up to the end of the last line returned) and the
  // file's length when it was opened (0 when unknown), for progress.
  std::uint64_t bytes_read() const { return offset_ - (size_ - pos_); }
  std::uint64_t length() const { return length_; }

 private:
  bool Fill();

  isam::Handle handle_ = isam::kInvalidHandle;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
  bool eof_ = false;
  int error_ = 0;
};

using isam::OsErrorText;

}  // namespace app

#endif  // CHGMST_APP_IMPORT_TEXT_H_
