/*
 * Splits delimited import lines into fields, turns field text into integers and reals, names the
 * text encodings, and reads a text file line by line as code page 874 bytes. TextFileReader::Open
 * opens the file, and Detect settles its encoding: the one asked for, else a byte-order mark, else
 * a scan of the file through ReadAll and a visitor, which also learns whether lines end at CR.
 * Each Next then returns one line through NextBytes or NextUtf16, which refill the shared 64 KiB
 * buffer through Fill from offset_. Each line carries one problem, which problem_detail describes.
 * Close and the destructor release the handle.
 */
#include "app/import_text.h"

#include <algorithm>
#include <cstring>

#include "base/cp874.h"
#include "datafiles/real10.h"

namespace app {

// ---- fields -----------------------------------------------------------------

bool SplitField(std::string& line, std::string& field, char delimiter) {
  // The field is cleared even when no delimiter is found; the line is then left as it was. For
  // example, "  AB1 ;rest" with ';' gives the field "AB1" and leaves "rest".
  field.clear();
  const std::size_t at = line.find(delimiter);
  if (at == std::string::npos) return false;
  std::size_t begin = 0;
  std::size_t end = at;
  while (begin < end && line[begin] == ' ') ++begin;
  while (end > begin && line[end - 1] == ' ') --end;
  field.assign(line, begin, end - begin);
  // The delimiter goes too, so the next call starts at the following field.
  line.erase(0, at + 1);
  return true;
}

namespace {

// The quoted field starting at line[at] (a double quote): its text into
// `field`, a doubled quote taken as one. Returns the position just past the
// closing quote, or npos when the quote does not close.
std::size_t TakeQuoted(std::string_view line, std::size_t at, std::string& field) {
  // A doubled quote adds one quote and the search goes on. For example, `"a""b",x` from 0 gives
  // `a"b` and returns 6, the comma.
  field.clear();
  std::size_t i = at + 1;
  for (;;) {
    const std::size_t q = line.find('"', i);
    if (q == std::string_view::npos) return std::string_view::npos;
    field.append(line.substr(i, q - i));
    if (q + 1 < line.size() && line[q + 1] == '"') {
      field.push_back('"');
      i = q + 2;
      continue;
    }
    return q + 1;
  }
}

}  // namespace

// Always `count` fields, empty where nothing was read. Each of the first count-1 fields must be
// closed by a delimiter, and `taken` counts those. The last field takes the rest of the line, and
// only then is `taken` set to count.
SplitLine SplitFields(std::string_view line, int count, char delimiter, bool quotes) {
  SplitLine out;
  if (count <= 0) return out;
  out.fields.assign(static_cast<std::size_t>(count), std::string());
  // A quote as the delimiter turns quoting off; otherwise every field would open a quoted field.
  if (delimiter == '"') quotes = false;
  std::size_t at = 0;  // start of the rest of the line
  for (int i = 0; i + 1 < count; ++i) {
    std::string& field = out.fields[static_cast<std::size_t>(i)];
    if (quotes && at < line.size() && line[at] == '"') {
      const std::size_t end = TakeQuoted(line, at, field);
      if (end == std::string_view::npos) {
        field.clear();
        out.quote_problem = QuoteProblem::kNotClosed;
        return out;
      }
      // A quoted field that ends the line before all fields are read stops the split with no quote
      // problem and `taken` as it stands.
      if (end == line.size()) {  // not followed by a delimiter: not taken
        field.clear();
        return out;
      }
      if (line[end] != delimiter) {
        field.clear();
        out.quote_problem = QuoteProblem::kTextAfterQuote;
        return out;
      }
      at = end + 1;
    } else {
      const std::size_t stop = line.find(delimiter, at);
      // Too few delimiters: the fields read so far are returned, the rest stay empty.
      if (stop == std::string_view::npos) return out;
      std::size_t begin = at;
      std::size_t end = stop;
      while (begin < end && line[begin] == ' ') ++begin;
      while (end > begin && line[end - 1] == ' ') --end;
      // Only spaces are trimmed, and only from fields closed by a delimiter; the last field is
      // kept as it stands.
      field.assign(line.substr(begin, end - begin));
      at = stop + 1;
    }
    ++out.taken;
  }
  std::string& last = out.fields[static_cast<std::size_t>(count - 1)];
  if (quotes && at < line.size() && line[at] == '"') {
    const std::size_t end = TakeQuoted(line, at, last);
    if (end == std::string_view::npos) {
      last.clear();
      out.quote_problem = QuoteProblem::kNotClosed;
      return out;
    }
    // Text after the closing quote means the quotes were not one field: the raw rest, quotes
    // included, is kept. `"a","b"` stays whole.
    if (end != line.size()) last.assign(line.substr(at));  // more than one quoted field
  } else {
    last.assign(line.substr(at));
  }
  // Set only here, so taken == count means the line reached its last field.
  out.taken = count;
  return out;
}

namespace {

// Every comma goes wherever it stands, so "1,234" and "12,34" both read as 1234.
std::string WithoutCommas(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ',') out.push_back(c);
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- text to integer ----------------------------------------------------------

bool TextToInteger(const std::string& text, std::int32_t& value) {
  // Empty text, or commas alone, is 0 and succeeds. Text of spaces alone fails, because nothing
  // follows them.
  value = 0;
  const std::string s = WithoutCommas(text);
  if (s.empty()) return true;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  // The sign comes before a hex prefix, so "-$10" is -16.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = false;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or prefix with no digits fails.
  if (i == s.size()) return false;
  std::uint64_t magnitude = 0;
  // Hex takes any 32 bits, so "$FFFFFFFF" gives -1. Decimal stops at the int32 range, whose
  // negative side is one larger. Checking after each digit keeps the magnitude far below 2^64.
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
  for (; i < s.size(); ++i) {
    const int d = hex ? HexDigit(s[i]) : (IsDigit(s[i]) ? s[i] - '0' : -1);
    // Any other character after the prefix fails, a trailing space included.
    if (d < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    if (magnitude > limit) return false;
  }
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  // Negation is done on the unsigned bits, so "-2147483648" gives 0x80000000, INT32_MIN, with no
  // signed overflow.
  if (negative) bits = 0u - bits;
  value = static_cast<std::int32_t>(bits);
  return true;
}

// ---- text to real ----------------------------------------------------------------

bool TextToReal(const std::string& text, Real10& value) {
  // Empty text is a zero Real10 and succeeds; anything else is left to ParseReal10.
  value = Real10{};
  const std::string s = WithoutCommas(text);
  if (s.empty()) return true;
  return datafiles::ParseReal10(s, value);
}

// ---- encodings ---------------------------------------------------------------

const EncodingChoice kEncodingChoices[5] = {
    {TextEncoding::kAuto, "auto", "Detect"},
    {TextEncoding::kCp874, "cp874", "Code page 874 (Thai)"},
    {TextEncoding::kUtf8, "utf-8", "UTF-8"},
    {TextEncoding::kUtf16Le, "utf-16le", "UTF-16LE"},
    {TextEncoding::kUtf16Be, "utf-16be", "UTF-16BE"},
};

// ASCII letters in `key` are compared without case, so "UTF-8" finds kUtf8. On no match `encoding`
// is left untouched.
bool EncodingFromKey(std::string_view key, TextEncoding& encoding) {
  for (const EncodingChoice& c : kEncodingChoices) {
    const std::string_view k = c.key;
    if (k.size() != key.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i) {
      char ch = key[i];
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      same = ch == k[i];
    }
    if (same) {
      encoding = c.encoding;
      return true;
    }
  }
  return false;
}

const char* EncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kAuto: return "automatic";
    case TextEncoding::kCp874: return "code page 874";
    case TextEncoding::kUtf8: return "UTF-8";
    case TextEncoding::kUtf16Le: return "UTF-16LE";
    case TextEncoding::kUtf16Be: return "UTF-16BE";
  }
  // Only for values outside the enumeration.
  return "?";
}

// A detected ASCII file with CR line ends reads, for example, "UTF-8 (detected, ASCII only), lines
// end at CR".
std::string DescribeTextFile(const TextFileInfo& info) {
  std::string out = EncodingName(info.encoding);
  switch (info.source) {
    case TextFileInfo::kByteOrderMark: out += " (byte-order mark)"; break;
    case TextFileInfo::kDetected:
      out += info.ascii        ? " (detected, ASCII only)"
             : info.also_utf8 ? " (detected; the file is valid UTF-8 too)"
                              : " (detected)";
      break;
    case TextFileInfo::kChosen:
      out += " (chosen";
      // Only a chosen encoding can differ from a mark that was found and skipped.
      if (info.byte_order_mark != TextEncoding::kAuto) {
        out += "; byte-order mark of ";
        out += EncodingName(info.byte_order_mark);
        out += " skipped";
      }
      out += ")";
      break;
  }
  if (info.cr_line_ends) out += ", lines end at CR";
  return out;
}

// ---- reading text files --------------------------------------------------------

namespace {

// The same buffer serves the detection scan and the reading.
constexpr std::size_t kBufferSize = 64 * 1024;
// Ctrl+Z ends the text, both in the scan and in reading.
constexpr char kCtrlZ = 26;

bool IsUtf16(TextEncoding e) { return e == TextEncoding::kUtf16Le || e == TextEncoding::kUtf16Be; }

// What the scan before reading finds out about a single-byte or UTF-8 file,
// up to its Ctrl+Z.
struct ByteScan {
  bool detect = false;   // deciding between UTF-8 and code page 874
  bool utf8 = true;      // valid UTF-8 so far
  bool foreign = false;  // a UTF-8 character the code page cannot hold
  bool thai = false;     // a UTF-8 Thai character
  bool high = false;     // a byte above 127 seen
  bool lf = false;
  bool cr = false;
  // The bytes of the UTF-8 sequence being gathered, how many are held and how many its lead byte
  // calls for. `have` stays nonzero when the file ends inside a sequence.
  unsigned char seq[4] = {};
  int have = 0;
  int need = 0;
  bool done = false;     // Ctrl+Z met, or nothing more to learn
};

// Returning false stops ReadAll early. Once UTF-8 is ruled out, or nothing is being detected, only
// line ends matter, and the first LF settles them.
bool VisitBytes(void* state, const unsigned char* p, std::size_t n) {
  ByteScan& s = *static_cast<ByteScan*>(state);
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned char b = p[k];
    if (b == kCtrlZ) {
      s.done = true;
      return false;
    }
    if (b == '\n') s.lf = true;
    if (b == '\r') s.cr = true;
    if (!s.detect || !s.utf8) {
      if (s.lf) {  // the rest can no longer change anything
        s.done = true;
        return false;
      }
      continue;
    }
    if (s.have == 0) {
      if (b < 0x80) continue;
      // A Thai character (U+0E01-U+0E5B: E0 B8 81-E0 B9 9B) needs no more.
      if (b == 0xE0 && k + 2 < n) {
        const unsigned char b1 = p[k + 1], b2 = p[k + 2];
        if ((b1 == 0xB8 && ((b2 >= 0x81 && b2 <= 0xBA) || b2 == 0xBF)) ||
            (b1 == 0xB9 && b2 >= 0x80 && b2 <= 0x9B)) {
          s.high = s.thai = true;
          k += 2;
          continue;
        }
      }
      s.high = true;
      // Lead bytes C2-DF start two bytes, E0-EF three and F0-F4 four. C0, C1, F5-FF and a
      // continuation byte with no lead mean the file is not UTF-8.
      s.need = (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3
             : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
      if (s.need == 0) {
        s.utf8 = false;
        continue;
      }
      s.seq[s.have++] = b;
      continue;
    }
    // Each continuation byte must have the form 10xxxxxx.
    if ((b & 0xC0) != 0x80) {
      s.utf8 = false;
      continue;
    }
    s.seq[s.have++] = b;
    if (s.have < s.need) continue;
    std::size_t i = 0;
    const long c = ui::DecodeUtf8(
        std::string_view(reinterpret_cast<const char*>(s.seq), static_cast<std::size_t>(s.need)), i);
    // A sequence the decoder refuses rules UTF-8 out. A character the code page lacks makes the
    // file foreign, and one in U+0E01-U+0E5B makes it Thai.
    if (c < 0)
      s.utf8 = false;
    else if (ui::CharacterToCp874(static_cast<char32_t>(c)) < 0)
      s.foreign = true;
    else if (c >= 0x0E01 && c <= 0x0E5B)
      s.thai = true;
    s.have = 0;
  }
  return true;
}

// A UTF-16 scan only looks for line ends, and it stops at the first LF.
struct Utf16Scan {
  bool big_endian = false;
  int carry = -1;  // first byte of a unit cut by the chunk's end
  bool lf = false;
  bool cr = false;
};

bool VisitUtf16(void* state, const unsigned char* p, std::size_t n) {
  Utf16Scan& s = *static_cast<Utf16Scan*>(state);
  std::size_t k = 0;
  while (k < n) {
    unsigned a, b;
    // A byte left by the previous chunk joins the first byte of this one.
    if (s.carry >= 0) {
      a = static_cast<unsigned>(s.carry);
      b = p[k++];
      s.carry = -1;
    } else if (k + 1 < n) {
      a = p[k];
      b = p[k + 1];
      k += 2;
    } else {
      s.carry = p[k++];
      break;
    }
    const unsigned unit = s.big_endian ? (a << 8 | b) : (b << 8 | a);
    // 0x001A is Ctrl+Z as a UTF-16 unit.
    if (unit == static_cast<unsigned>(kCtrlZ)) return false;
    if (unit == '\n') {
      s.lf = true;
      return false;
    }
    if (unit == '\r') s.cr = true;
  }
  return true;
}

// Fixed width, upper case, and higher digits are dropped. Hex(0xE0, 2) is "E0".
std::string Hex(std::uint32_t v, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kDigits[v & 15];
  return out;
}

// Characters that would disturb a line of text when shown as they are.
bool ShowsSafely(char32_t c) {
  // Refused: controls below U+00A0, zero-width and direction marks, the byte-order mark,
  // surrogates, private use and U+FFF0 upward.
  return !(c < 0xA0 || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xD800 && c <= 0xDFFF) ||
           (c >= 0xE000 && c <= 0xF8FF) || c >= 0xFFF0);
}

}  // namespace

// A close failure here is not reported; Close reports it.
TextFileReader::~TextFileReader() {
  if (handle_ != isam::kInvalidHandle) isam::CurrentOs().Close(handle_);
}

// Returns true whenever the file opened, even if detection then failed; that failure is kept in
// error_ and ends the first Next with kError. Close comes first, so a reused reader gives up its
// previous file.
bool TextFileReader::Open(const std::string& path, TextEncoding encoding) {
  Close();
  error_ = 0;
  isam::OpenOptions opt;
  opt.read_only = true;
  opt.shared = true;
  const int rc = isam::CurrentOs().Open(path, opt, &handle_);
  if (rc != isam::kOsOk) {
    handle_ = isam::kInvalidHandle;
    error_ = rc;
    return false;
  }
  // Detect reads through this buffer, so it is sized first.
  buffer_.resize(kBufferSize);
  // A read error while the encoding is settled is the first Next's kError,
  // as any later one would be: the file did open.
  if (!Detect(encoding) && !error_) error_ = isam::kOsIoError;
  // Reset after Detect, whose scan used the buffer; reading starts again at offset_, past any
  // mark.
  pos_ = size_ = 0;
  eof_ = ended_ = false;
  problem_ = LineProblem::kNone;
  pushed_unit_ = -1;
  // Only for progress: a length that cannot be read is shown as unknown.
  length_ = 0;
  if (isam::CurrentOs().Length(handle_, &length_) != isam::kOsOk) length_ = 0;
  return true;
}

// Visits each chunk from `from` until the file ends or the visitor returns false. Returns false
// only on a read error, kept in error_.
bool TextFileReader::ReadAll(std::uint64_t from,
                             bool (*visit)(void*, const unsigned char*, std::size_t), void* state) {
  std::uint64_t at = from;
  for (;;) {
    std::size_t done = 0;
    const int rc = isam::CurrentOs().ReadAt(handle_, at, buffer_.data(), buffer_.size(), &done);
    if (rc != isam::kOsOk) {
      error_ = rc;
      return false;
    }
    if (done == 0) return true;
    at += done;
    if (!visit(state, reinterpret_cast<const unsigned char*>(buffer_.data()), done)) return true;
  }
}

bool TextFileReader::Detect(TextEncoding requested) {
  info_ = TextFileInfo{};
  unsigned char head[3] = {};
  std::size_t got = 0;
  const int rc = isam::CurrentOs().ReadAt(handle_, 0, head, sizeof head, &got);
  if (rc != isam::kOsOk) {
    error_ = rc;
    return false;
  }
  std::uint64_t start = 0;
  // EF BB BF marks UTF-8, FF FE UTF-16LE and FE FF UTF-16BE.
  if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    info_.byte_order_mark = TextEncoding::kUtf8;
    start = 3;
  } else if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    info_.byte_order_mark = TextEncoding::kUtf16Le;
    start = 2;
  } else if (got >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
    info_.byte_order_mark = TextEncoding::kUtf16Be;
    start = 2;
  }
  // A requested encoding comes first, then the mark, then detection.
  if (requested != TextEncoding::kAuto) {
    info_.encoding = requested;
    info_.source = TextFileInfo::kChosen;
  } else if (info_.byte_order_mark != TextEncoding::kAuto) {
    info_.encoding = info_.byte_order_mark;
    info_.source = TextFileInfo::kByteOrderMark;
  } else {
    info_.encoding = TextEncoding::kCp874;  // settled below
    info_.source = TextFileInfo::kDetected;
  }
  // A mark of another encoding than the one chosen is skipped as well: it
  // never belongs to the first field.
  offset_ = start;

  if (IsUtf16(info_.encoding)) {
    Utf16Scan scan;
    scan.big_endian = info_.encoding == TextEncoding::kUtf16Be;
    if (!ReadAll(start, &VisitUtf16, &scan)) return false;
    // CR line ends only when a CR was seen and no LF was seen before the scan stopped.
    info_.cr_line_ends = scan.cr && !scan.lf;
    return true;
  }
  ByteScan scan;
  scan.detect = info_.source == TextFileInfo::kDetected;
  if (!ReadAll(start, &VisitBytes, &scan)) return false;
  // A file ending inside a sequence is not UTF-8.
  if (scan.have != 0) scan.utf8 = false;  // cut short at the end
  info_.cr_line_ends = scan.cr && !scan.lf;
  if (scan.detect) {
    // Code page 874 Thai can be valid UTF-8 by chance only in short runs of
    // two-byte sequences, which decode to Latin, Greek or Cyrillic letters,
    // never to Thai: a file with a Thai character among them is UTF-8, and
    // its lines with a foreign character are refused one by one instead of
    // the whole file being stored as UTF-8 bytes.
    const bool utf8 = scan.utf8 && (!scan.foreign || scan.thai);
    // A file of ASCII alone is valid UTF-8 with no foreign character, so it is read as UTF-8 and
    // marked ASCII only.
    info_.encoding = utf8 ? TextEncoding::kUtf8 : TextEncoding::kCp874;
    info_.ascii = !scan.high;
    // Valid UTF-8 that is read as code page 874 because of its foreign characters.
    info_.also_utf8 = scan.utf8 && !utf8;
  }
  return true;
}

// Reads the next chunk at offset_ and restarts pos_. Zero bytes read marks the end of the file.
bool TextFileReader::Fill() {
  std::size_t done = 0;
  const int rc = isam::CurrentOs().ReadAt(handle_, offset_, buffer_.data(), buffer_.size(), &done);
  if (rc != isam::kOsOk) {
    error_ = rc;
    return false;
  }
  offset_ += done;
  pos_ = 0;
  size_ = done;
  if (done == 0) eof_ = true;
  return true;
}

void TextFileReader::Note(LineProblem problem, std::uint32_t value) {
  // The first problem of a line is the one kept.
  if (problem_ != LineProblem::kNone) return;
  problem_ = problem;
  problem_value_ = value;
}

std::string TextFileReader::problem_detail() const {
  switch (problem_) {
    case LineProblem::kNone: return std::string();
    case LineProblem::kUnrepresentable: {
      // Six hex digits above U+FFFF. For example, U+1F600 reads "U+01F600", followed by the
      // character in quotes when it shows safely.
      std::string out = "U+" + Hex(problem_value_, problem_value_ > 0xFFFF ? 6 : 4);
      if (ShowsSafely(problem_value_)) {
        out += " \"";
        ui::AppendUtf8(out, problem_value_);
        out += "\"";
      }
      return out;
    }
    case LineProblem::kInvalidText:
      // A UTF-16 value above 0xFF is a code unit; an odd last byte is shown as a byte.
      if (IsUtf16(info_.encoding) && problem_value_ > 0xFF)
        return "code unit 0x" + Hex(problem_value_, 4);
      return "byte 0x" + Hex(problem_value_, 2);
    case LineProblem::kTooLong: return std::string();  // the outcome says it all
  }
  return std::string();
}

TextFileReader::Result TextFileReader::Next(std::string& line) {
  line.clear();
  problem_ = LineProblem::kNone;
  problem_value_ = 0;
  // Once error_ is set, whether by Open's detection or by an earlier read, every call gives
  // kError.
  if (handle_ == isam::kInvalidHandle || error_) return kError;
  if (ended_) return kEnd;
  return IsUtf16(info_.encoding) ? NextUtf16(line) : NextBytes(line);
}

TextFileReader::Result TextFileReader::NextBytes(std::string& line) {
  const bool utf8 = info_.encoding == TextEncoding::kUtf8;
  // UTF-8 bytes are gathered in raw_ and decoded into `line` afterwards. Code page 874 bytes go
  // straight into `line`.
  std::string& raw = utf8 ? raw_ : line;
  raw.clear();
  bool any = false;  // a byte of this line was consumed
  bool too_long = false;
  for (;;) {
    if (pos_ == size_) {
      if (eof_) break;
      if (!Fill()) return kError;
      continue;
    }
    const char* begin = buffer_.data() + pos_;
    const char* end = buffer_.data() + size_;
    const char* stop = begin;
    while (stop != end && *stop != '\n' && *stop != '\r' && *stop != kCtrlZ) ++stop;
    if (stop != begin) {
      any = true;
      const std::size_t n = static_cast<std::size_t>(stop - begin);
      // Bytes beyond kMaxLineBytes are still consumed up to the line's end but not kept.
      const std::size_t room = kMaxLineBytes - std::min(raw.size(), kMaxLineBytes);
      if (n > room) too_long = true;
      raw.append(begin, std::min(n, room));
    }
    pos_ = static_cast<std::size_t>(stop - buffer_.data());
    // The chunk ended inside the line: refill and go on.
    if (stop == end) continue;
    const char c = *stop;
    if (c == kCtrlZ) {
      // End of file: nothing after it is read.
      ended_ = true;
      break;
    }
    ++pos_;
    // A consumed line end counts, so an empty line between two line feeds is returned as an empty
    // line.
    any = true;
    // With CR line ends a CR ends the line. Otherwise a CR is dropped, so "a\r\nb" gives "a" and
    // "b", and "a\rb" gives "ab".
    if (c == '\n' || info_.cr_line_ends) break;
    // Otherwise a carriage return is dropped wherever it stands.
  }
  // Nothing was consumed, so a final line feed adds no empty line.
  if (!any) return kEnd;
  // Noted before decoding, so a long line reports kTooLong rather than a character problem.
  if (too_long) Note(LineProblem::kTooLong, 0);
  if (utf8) {
    line.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
      if (static_cast<unsigned char>(raw[i]) < 0x80) {
        line.push_back(raw[i++]);
        continue;
      }
      const std::size_t from = i;
      const long c = ui::DecodeUtf8(raw, i);
      if (c < 0) {
        // The first byte of the refused sequence is reported, and '?' stands in its place.
        Note(LineProblem::kInvalidText, static_cast<unsigned char>(raw[from]));
        line.push_back('?');
        continue;
      }
      const int b = ui::CharacterToCp874(static_cast<char32_t>(c));
      if (b < 0) {
        Note(LineProblem::kUnrepresentable, static_cast<std::uint32_t>(c));
        line.push_back('?');
        continue;
      }
      line.push_back(static_cast<char>(b));
    }
  }
  return kLine;
}

// Returns 1 with a unit, 0 at the end of the file, 2 with a lone last byte in `unit`, and -1 on a
// read error. A pushed-back unit is returned before the buffer is read.
int TextFileReader::NextUnit(std::uint32_t& unit) {
  if (pushed_unit_ < 0 && pos_ + 2 <= size_) {
    const auto a = static_cast<unsigned char>(buffer_[pos_]);
    const auto b = static_cast<unsigned char>(buffer_[pos_ + 1]);
    pos_ += 2;
    unit = info_.encoding == TextEncoding::kUtf16Be ? (std::uint32_t{a} << 8 | b)
                                                    : (std::uint32_t{b} << 8 | a);
    return 1;
  }
  if (pushed_unit_ >= 0) {
    unit = static_cast<std::uint32_t>(pushed_unit_);
    pushed_unit_ = -1;
    return 1;
  }
  unsigned char pair[2];
  for (int k = 0; k < 2; ++k) {
    // A unit cut by the chunk's end is completed after a refill.
    while (pos_ == size_) {
      if (eof_) {
        if (k == 0) return 0;
        unit = pair[0];
        return 2;
      }
      if (!Fill()) return -1;
    }
    pair[k] = static_cast<unsigned char>(buffer_[pos_++]);
  }
  unit = info_.encoding == TextEncoding::kUtf16Be ? (std::uint32_t{pair[0]} << 8 | pair[1])
                                                  : (std::uint32_t{pair[1]} << 8 | pair[0]);
  return 1;
}

TextFileReader::Result TextFileReader::NextUtf16(std::string& line) {
  bool any = false;
  // Counts 2 or 4 file bytes for each character kept, so the limit is on file bytes, not on the
  // bytes of `line`.
  std::size_t bytes = 0;  // of the file, for this line
  bool too_long = false;
  for (;;) {
    std::uint32_t unit = 0;
    const int r = NextUnit(unit);
    if (r < 0) return kError;
    if (r == 0) break;
    if (r == 2) {  // an odd byte at the end
      any = true;
      Note(LineProblem::kInvalidText, unit);
      continue;
    }
    if (unit == static_cast<std::uint32_t>(kCtrlZ)) {
      ended_ = true;
      break;
    }
    any = true;
    if (unit == '\n') break;
    if (unit == '\r') {
      if (info_.cr_line_ends) break;
      continue;
    }
    char32_t c = unit;
    std::size_t width = 2;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      std::uint32_t low = 0;
      const int r2 = NextUnit(low);
      if (r2 < 0) return kError;
      if (r2 == 1 && low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        width = 4;
      } else {
        // The unit after an unpaired high surrogate is given back, so a line feed there still ends
        // the line.
        if (r2 == 1) pushed_unit_ = static_cast<int>(low);
        Note(LineProblem::kInvalidText, unit);
        continue;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      Note(LineProblem::kInvalidText, unit);
      continue;
    }
    bytes += width;
    if (bytes > kMaxLineBytes) {
      too_long = true;
      // Characters past the limit are dropped, but reading goes on to the line's end.
      continue;
    }
    const int b = ui::CharacterToCp874(c);
    if (b < 0) {
      Note(LineProblem::kUnrepresentable, c);
      line.push_back('?');
    } else {
      line.push_back(static_cast<char>(b));
    }
  }
  if (!any) return kEnd;
  if (too_long) {
    // Set directly: Note would keep any problem found earlier.
    problem_ = LineProblem::kTooLong;  // it outranks whatever else the line held
    problem_value_ = 0;
  }
  return kLine;
}

bool TextFileReader::Close() {
  // Nothing open counts as success.
  if (handle_ == isam::kInvalidHandle) return true;
  const int rc = isam::CurrentOs().Close(handle_);
  // The handle is invalid from here even when the close fails, so the destructor never closes it a
  // second time.
  handle_ = isam::kInvalidHandle;
  buffer_.clear();
  buffer_.shrink_to_fit();
  raw_.clear();
  raw_.shrink_to_fit();
  if (rc != isam::kOsOk) {
    error_ = rc;
    return false;
  }
  return true;
}

}  // namespace app
