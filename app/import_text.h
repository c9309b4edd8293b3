// The text side of the delimited import: reading a text file line by line
// in its encoding, splitting a line into fields, and the two number
// conversions.
//
// Import files hold one record change per line. Their encoding is code page
// 874, UTF-8 or UTF-16 (LE or BE): a byte-order mark decides; without one, a
// file that is valid UTF-8 and whose non-ASCII characters all exist in code
// page 874, or that holds a Thai character, is UTF-8, and any other file is
// code page 874 taken byte for byte (short Thai words in code page 874 can
// be valid UTF-8 by chance: "รถ" is C3 B6, UTF-8 for "ö", which the code
// page cannot hold, so such a file stays code page 874). The caller may name
// the encoding instead. Every line is handed out in code page 874. A
// byte-order mark is never part of a line.
//
// A line ends at a line feed (10); a carriage return (13) is never part of a
// line, wherever it stands, except in a file that has carriage returns and
// no line feed at all: there each carriage return ends a line. A Ctrl+Z
// (26) ends the file, and whatever follows it is not read. Only the current
// line is held in memory, and of a line longer than kMaxLineBytes only its
// first kMaxLineBytes.
#ifndef CHGMST_APP_IMPORT_TEXT_H_
#define CHGMST_APP_IMPORT_TEXT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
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

// A quoted field whose quotes are not sound: the line changes nothing.
enum class QuoteProblem {
  kNone,
  kNotClosed,       // the closing quote is missing
  kTextAfterQuote,  // the closing quote is followed by something other than the delimiter
};

// Splits a line of `count` fields: fields 1..count-1 through SplitField,
// stopping at the first that fails; only when all of them succeeded is the
// last field the whole rest of the line, untrimmed. Returns the fields
// (always `count` of them, the missing ones empty) and how many were taken.
//
// With `quotes`, a field whose first character is a double quote is taken
// as spreadsheets write it: up to the closing quote, delimiters included, a
// doubled quote inside standing for one quote, not trimmed; a delimiter must
// follow the closing quote (at the end of the line the field is not
// delimited, as with an unquoted field). The last field is the rest of the
// line, as without quotes, unless the rest is exactly one quoted field. A
// quote anywhere else is an ordinary character.
struct SplitLine {
  std::vector<std::string> fields;
  int taken = 0;  // fields actually split off (0 when the line has no delimiter)
  QuoteProblem quote_problem = QuoteProblem::kNone;
};
SplitLine SplitFields(std::string_view line, int count, char delimiter, bool quotes = false);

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

// ---- encodings ----------------------------------------------------------------

enum class TextEncoding { kAuto, kCp874, kUtf8, kUtf16Le, kUtf16Be };

// The choices in the order a list shows them: `key` is the value of
// chgmst-cli's --encoding, `label` the text for a person.
struct EncodingChoice {
  TextEncoding encoding;
  const char* key;
  const char* label;
};
extern const EncodingChoice kEncodingChoices[5];

// The encoding of a key ("auto", "cp874", "utf-8", "utf-16le", "utf-16be";
// letter case ignored); false for any other text.
bool EncodingFromKey(std::string_view key, TextEncoding& encoding);
// "code page 874", "UTF-8", "UTF-16LE", "UTF-16BE" ("automatic" for kAuto).
const char* EncodingName(TextEncoding encoding);

// How a file's text is taken: its encoding (kAuto: detected) and whether
// quoted fields are recognised.
struct TextOptions {
  TextEncoding encoding = TextEncoding::kAuto;
  bool quotes = true;
};

// How the reader took a file, once it is open.
struct TextFileInfo {
  enum Source { kDetected, kByteOrderMark, kChosen };
  TextEncoding encoding = TextEncoding::kCp874;  // used; never kAuto
  Source source = kDetected;
  TextEncoding byte_order_mark = TextEncoding::kAuto;  // the mark found and skipped; kAuto: none
  bool cr_line_ends = false;  // carriage returns and no line feed: lines end at CR
  bool ascii = false;         // detected, and no byte above 127 before the end
  bool also_utf8 = false;     // detected as code page 874, though valid UTF-8 too
};
// For a summary: "UTF-8 (byte-order mark)", "code page 874 (detected)",
// "UTF-16LE (chosen)", followed by ", lines end at CR" where they do.
std::string DescribeTextFile(const TextFileInfo& info);

// Why a line read cannot be used as it stands. The line then changes nothing.
enum class LineProblem {
  kNone,
  kUnrepresentable,  // a character code page 874 cannot hold
  kInvalidText,      // bytes that are not valid text in the file's encoding
  kTooLong,          // longer than TextFileReader::kMaxLineBytes
};

// Reads a text file line by line through the OS layer, in code page 874.
class TextFileReader {
 public:
  enum Result { kLine, kEnd, kError };

  // Bytes of the file a line may take, its line end not counted.
  static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

  TextFileReader() = default;
  ~TextFileReader();
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  // Opens the file and settles its encoding (kAuto: detected), reading the
  // file once up to its end (Ctrl+Z) for that and for its line ends. False
  // (with error() set) when the file cannot be opened; a read error here
  // makes the first Next return kError.
  bool Open(const std::string& path, TextEncoding encoding = TextEncoding::kAuto);
  // The next line without its line end, in code page 874; kEnd after the
  // last one; kError on an input/output error (error() holds the OS error
  // number). A line with a problem() is still returned: a character that
  // cannot be held stands as "?", and a line too long is cut.
  Result Next(std::string& line);
  // The problem of the line Next returned last, the first one met.
  LineProblem problem() const { return problem_; }
  // What it concerns: the code point (kUnrepresentable), the byte or UTF-16
  // code unit (kInvalidText).
  std::uint32_t problem_value() const { return problem_value_; }
  // The same for a person, in UTF-8: a code point with the character, a
  // byte or a code unit in hexadecimal.
  std::string problem_detail() const;
  const TextFileInfo& info() const { return info_; }
  // Closes the file; false on an error while closing.
  bool Close();
  int error() const { return error_; }
  // Bytes taken so far (up to the end of the last line returned) and the
  // file's length when it was opened (0 when unknown), for progress.
  std::uint64_t bytes_read() const { return offset_ - (size_ - pos_); }
  std::uint64_t length() const { return length_; }

 private:
  bool Fill();
  bool ReadAll(std::uint64_t from, bool (*visit)(void*, const unsigned char*, std::size_t),
               void* state);
  bool Detect(TextEncoding requested);
  Result NextBytes(std::string& line);
  Result NextUtf16(std::string& line);
  // The next UTF-16 code unit: 1 a unit, 0 the end, 2 a lone last byte
  // (in `unit`), -1 a read error.
  int NextUnit(std::uint32_t& unit);
  void Note(LineProblem problem, std::uint32_t value);

  isam::Handle handle_ = isam::kInvalidHandle;
  std::vector<char> buffer_;
  std::string raw_;  // the current UTF-8 line before its conversion
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
  bool eof_ = false;    // the file has no more bytes
  bool ended_ = false;  // a Ctrl+Z ended the text
  int error_ = 0;
  TextFileInfo info_;
  LineProblem problem_ = LineProblem::kNone;
  std::uint32_t problem_value_ = 0;
  int pushed_unit_ = -1;  // a UTF-16 unit read ahead and given back
};

using isam::OsErrorText;

}  // namespace app

#endif  // CHGMST_APP_IMPORT_TEXT_H_
