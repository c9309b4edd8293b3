// Undo file format (version 2; version 1 files are still read).
//
// A text header, then binary entries. All numbers are little-endian.
//
// Header: lines ending in LF, UTF-8 apart from the escapes:
//   CHGMST UNDO 2                  (or 1)
//   kind=import                    (or "undo": the file undoes another one)
//   company-folder=VALUE           the company folder as the run saw it
//   company-name=VALUE             IC info record's company name (code page 874)
//   period-start=VALUE             IC info record's period start (code page 874)
//   ic-file=VALUE                  the import files (empty: none)
//   ar-file=VALUE
//   undone-file=VALUE              kind "undo": the file taken back
//   time=YYYY-MM-DD HH:MM:SS +ZZZZ local time the run began the file
//   header-crc=XXXXXXXX            CRC-32 (hex) of every header byte before
//                                  this line
//   (an empty line)
// A VALUE is the bytes as they are, with "%" followed by two hex digits for
// each byte below 0x21, 0x7F and above, and "%" itself; so code page 874
// texts keep their exact bytes. Every key above appears once, in this order.
//
// Record entry, one per change, in the order the changes were made:
//   offset  width  field
//   0       1      tag 'R'
//   1       1      file: 1 ICFILE01 (products), 2 ARFILE01 (customers)
//   2       4      record number (1 or more)
//   6       4      record length L: 3411 for ICFILE01, 2259 for ARFILE01
//   10      2      P: bytes of the packed before image (version 2 only)
//   12      P      the record before the change, as read under its locks,
//                  packed (below); version 1: L bytes at offset 10, as
//                  they are
//   12+P    2      n: segments of the record after the change
//   14+P    ...    n segments: offset (2), length m >= 1 (2), m bytes; the
//                  record after the change is the one before with these
//                  bytes put in; segments lie inside L, in ascending order,
//                  without overlap
//   ...     4      CRC-32 of the entry from its tag to here
// Packed image: a control byte c, then for c < 128 the next c + 1 bytes as
// they are, for c > 128 one byte repeated 257 - c times (c = 128 is never
// written); the result is exactly L bytes. Records are mostly blanks and
// zeros: packing takes an entry from about 3.5 KB to a few hundred bytes,
// which is most of what the undo file cost an import.
// End entry, once, when the run ended normally; nothing follows it:
//   0       1      tag 'E'
//   1       4      number of record entries before it
//   5       4      CRC-32 of the five bytes before
//
// An entry is written, and reaches the operating system, before its record
// is changed; the file is flushed to the disk at its start, at least every
// second while entries come, and at the end. A run stopped by force leaves
// a last entry cut short, or no end mark: the reader uses the entries before
// it. Anything else that does not fit this layout is damage, and the reader
// refuses the whole file.
#include "app/undo_file.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace app {

const char kUndoFolder[] = "CHGMSTUNDO";

namespace {

constexpr char kMagicLine[] = "CHGMST UNDO 2";
constexpr char kMagicLineV1[] = "CHGMST UNDO 1";
constexpr char kRecordTag = 'R';
constexpr char kEndTag = 'E';
constexpr std::size_t kRecordFixed = 10;  // tag, file, record, length
constexpr std::size_t kEndLength = 9;
// The longest header a reader accepts (file names included).
constexpr std::size_t kMaxHeader = 64 * 1024;

// CRC-32 (the polynomial of zip and PNG), eight bytes a step: every line of
// an import hashes a whole record image, so the byte-at-a-time loop showed.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

const CrcTables& CrcTable() {
  static const CrcTables tables = [] {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
      for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    return t;
  }();
  return tables;
}

std::uint32_t CrcUpdate(std::uint32_t crc, const char* data, std::size_t n) {
  const CrcTables& t = CrcTable();
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  crc = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    const std::uint32_t lo = crc ^ (static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                    static_cast<std::uint32_t>(p[2]) << 16 |
                                    static_cast<std::uint32_t>(p[3]) << 24);
    crc = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = t[0][(crc ^ *p) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

void PutU16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t GetU16(const char* p) {
  return static_cast<unsigned char>(p[0]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8);
}
std::uint32_t GetU32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

std::string Escape(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c >= 0x7F || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(const std::string& text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int hi = HexDigit(text[i + 1]);
    const int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

const char* const kHeaderKeys[] = {"kind",    "company-folder", "company-name",
                                   "period-start", "ic-file",   "ar-file",
                                   "undone-file",  "time"};

std::string HeaderText(const UndoHeader& h) {
  const std::string* values[] = {&h.kind,    &h.company_folder, &h.company_name,
                                 &h.period_start, &h.ic_file,   &h.ar_file,
                                 &h.undone_file,  &h.time};
  std::string text = std::string(kMagicLine) + "\n";
  for (std::size_t i = 0; i < 8; ++i) text += std::string(kHeaderKeys[i]) + "=" + Escape(*values[i]) + "\n";
  char crc[32];
  std::snprintf(crc, sizeof crc, "header-crc=%08X\n\n", CrcUpdate(0, text.data(), text.size()));
  return text + crc;
}

// The after image as the segments where it differs from the before image;
// runs of changed bytes closer than a segment's 4-byte head are joined.
std::string Segments(const std::string& before, const std::string& after) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // [start, end)
  const std::size_t n = before.size();
  for (std::size_t i = 0; i < n;) {
    if (before[i] == after[i]) {
      // Most of a record is unchanged: skip equal stretches a word at a time.
      while (i + 8 <= n && std::memcmp(before.data() + i, after.data() + i, 8) == 0) i += 8;
      while (i < n && before[i] == after[i]) ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && before[j] != after[j]) ++j;
    if (!runs.empty() && i - runs.back().second < 4)
      runs.back().second = j;
    else
      runs.emplace_back(i, j);
    i = j;
  }
  std::string out;
  PutU16(out, static_cast<std::uint32_t>(runs.size()));
  for (const auto& [start, end] : runs) {
    PutU16(out, static_cast<std::uint32_t>(start));
    PutU16(out, static_cast<std::uint32_t>(end - start));
    out.append(after, start, end - start);
  }
  return out;
}

// Packs an image (layout at the top). Runs of three or more equal bytes
// become two bytes; the rest goes as it is, in pieces of at most 128.
std::string Pack(const std::string& in) {
  std::string out;
  out.reserve(in.size() / 8 + 16);
  const std::size_t n = in.size();
  std::size_t i = 0;
  std::size_t literal = 0;  // start of the bytes not yet written
  auto flush_literal = [&](std::size_t end) {
    while (literal < end) {
      const std::size_t m = std::min<std::size_t>(128, end - literal);
      out += static_cast<char>(m - 1);
      out.append(in, literal, m);
      literal += m;
    }
  };
  const char* p = in.data();
  while (i < n) {
    // The run at i, eight bytes a step through long blanks.
    const char c = p[i];
    std::uint64_t pattern;
    std::memset(&pattern, static_cast<unsigned char>(c), sizeof pattern);
    const std::size_t limit = std::min(n, i + 128);
    std::size_t j = i + 1;
    for (std::uint64_t word; j + 8 <= limit; j += 8) {
      std::memcpy(&word, p + j, sizeof word);
      if (word != pattern) break;
    }
    while (j < limit && p[j] == c) ++j;
    if (j - i >= 3) {
      flush_literal(i);
      out += static_cast<char>(257 - (j - i));
      out += in[i];
      literal = j;
    }
    i = j;
  }
  flush_literal(n);
  return out;
}

// Unpacks `n` packed bytes into exactly `length` bytes; false when they do
// not make exactly that.
bool Unpack(const char* p, std::size_t n, std::size_t length, std::string* out) {
  out->clear();
  out->reserve(length);
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(p[i++]);
    if (c < 128) {
      const std::size_t m = c + 1u;
      if (i + m > n || out->size() + m > length) return false;
      out->append(p + i, m);
      i += m;
    } else if (c > 128) {
      const std::size_t m = 257u - c;
      if (i >= n || out->size() + m > length) return false;
      out->append(m, p[i++]);
    } else {
      return false;
    }
  }
  return out->size() == length;
}

}  // namespace

std::uint32_t Crc32(const std::string& bytes) { return CrcUpdate(0, bytes.data(), bytes.size()); }

std::string LocalTimeText() {
  isam::LocalTime t;
  if (!isam::ToLocalTime(static_cast<std::int64_t>(std::time(nullptr)), &t)) return std::string();
  const int offset = t.utc_offset_minutes < 0 ? -t.utc_offset_minutes : t.utc_offset_minutes;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02d%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.utc_offset_minutes < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return text;
}

// ---- writer -------------------------------------------------------------------

UndoWriter::UndoWriter(UndoHeader header) : header_(std::move(header)) {}

UndoWriter::~UndoWriter() {
  // A run that ends without Finish (an exception) still leaves its entries.
  if (handle_ != isam::kInvalidHandle) {
    isam::Os& os = isam::CurrentOs();
    os.Flush(handle_);
    os.Close(handle_);
  }
}

bool UndoWriter::Fail(int error, const std::string& text) {
  if (error_ == 0) {
    error_ = error == 0 ? isam::kOsIoError : error;
    error_text_ = text + ": " + isam::OsErrorText(error_);
  }
  return false;
}

bool UndoWriter::Begin() {
  isam::Os& os = isam::CurrentOs();
  const std::string folder = isam::JoinPath(header_.company_folder, kUndoFolder);
  if (!os.DirectoryExists(folder)) {
    const int rc = os.CreateDirectory(folder);
    if (rc != isam::kOsOk && !os.DirectoryExists(folder))
      return Fail(rc, "cannot make the folder " + folder);
  }
  if (header_.time.empty()) header_.time = LocalTimeText();
  // YYYYMMDD-HHMMSS from the time text, then a number no file has yet.
  std::string stamp;
  for (char c : header_.time.substr(0, 19))
    if (c >= '0' && c <= '9') stamp += c;
  if (stamp.size() == 14) stamp.insert(8, "-");
  for (int n = 1; n < 1000; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "%s-%03d.UND", stamp.c_str(), n);
    const std::string path = isam::JoinPath(folder, name);
    if (os.FileExists(path) || os.IsSymbolicLink(path)) continue;
    const int rc = os.Create(path, &handle_);
    if (rc == isam::kOsSharingViolation) continue;  // another run made it just now
    if (rc != isam::kOsOk) {
      handle_ = isam::kInvalidHandle;
      return Fail(rc, "cannot make the undo file " + path);
    }
    path_ = path;
    break;
  }
  if (handle_ == isam::kInvalidHandle) return Fail(isam::kOsFileExists, "no free name in " + folder);
  if (!Put(HeaderText(header_))) return false;
  // On the disk before the first record is changed.
  const int rc = os.Flush(handle_);
  if (rc != isam::kOsOk) return Fail(rc, "cannot write the undo file " + path_);
  last_flush_ms_ = os.NowMs();
  unflushed_ = false;
  return true;
}

bool UndoWriter::Put(const std::string& bytes) {
  isam::Os& os = isam::CurrentOs();
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t put = 0;
    int rc = os.WriteAt(handle_, written_, bytes.data() + done, bytes.size() - done, &put);
    if (rc == isam::kOsOk && put == 0) rc = isam::kOsIoError;
    if (rc != isam::kOsOk) return Fail(rc, "cannot write the undo file " + path_);
    done += put;
    written_ += put;
  }
  unflushed_ = true;
  return true;
}

bool UndoWriter::Add(RecordFile file, std::int32_t record, const std::string& before,
                     const std::string& after) {
  if (error_ != 0 || finished_) return false;
  const std::size_t length = RecordFileLength(file);
  if (before.size() != length || after.size() != length || record < 1)
    return Fail(isam::kOsInvalidParameter, "an undo entry of the wrong size");
  if (handle_ == isam::kInvalidHandle && !Begin()) return false;
  std::string entry;
  entry.reserve(length / 4 + 64);
  entry += kRecordTag;
  entry += static_cast<char>(file);
  PutU32(entry, static_cast<std::uint32_t>(record));
  PutU32(entry, static_cast<std::uint32_t>(length));
  const std::string packed = Pack(before);
  PutU16(entry, static_cast<std::uint32_t>(packed.size()));
  entry += packed;
  entry += Segments(before, after);
  PutU32(entry, Crc32(entry));
  if (!Put(entry)) return false;
  ++entries_;
  FlushIfDue();
  return error_ == 0;
}

void UndoWriter::FlushIfDue() {
  if (handle_ == isam::kInvalidHandle || !unflushed_ || error_ != 0) return;
  isam::Os& os = isam::CurrentOs();
  const std::uint64_t now = os.NowMs();
  if (now - last_flush_ms_ < 1000) return;
  const int rc = os.Flush(handle_);
  if (rc != isam::kOsOk) {
    Fail(rc, "cannot write the undo file " + path_);
    return;
  }
  last_flush_ms_ = now;
  unflushed_ = false;
}

bool UndoWriter::Finish() {
  if (finished_) return error_ == 0;
  finished_ = true;
  if (handle_ == isam::kInvalidHandle) return error_ == 0;
  isam::Os& os = isam::CurrentOs();
  if (error_ == 0) {
    std::string end;
    end += kEndTag;
    PutU32(end, static_cast<std::uint32_t>(entries_));
    PutU32(end, Crc32(end));
    Put(end);
  }
  int rc = os.Flush(handle_);
  if (rc != isam::kOsOk) Fail(rc, "cannot write the undo file " + path_);
  rc = os.Close(handle_);
  handle_ = isam::kInvalidHandle;
  if (rc != isam::kOsOk) Fail(rc, "cannot close the undo file " + path_);
  return error_ == 0;
}

// ---- reader -------------------------------------------------------------------

UndoReader::~UndoReader() { Close(); }

void UndoReader::Close() {
  if (handle_ != isam::kInvalidHandle) isam::CurrentOs().Close(handle_);
  handle_ = isam::kInvalidHandle;
}

namespace {

// Reads up to `n` bytes at `offset`; fewer only at the end of the file.
int ReadSome(isam::Handle h, std::uint64_t offset, std::size_t n, std::string* out) {
  out->assign(n, '\0');
  std::size_t done = 0;
  isam::Os& os = isam::CurrentOs();
  while (done < n) {
    std::size_t got = 0;
    const int rc = os.ReadAt(h, offset + done, out->data() + done, n - done, &got);
    if (rc != isam::kOsOk) return rc;
    if (got == 0) break;
    done += got;
  }
  out->resize(done);
  return isam::kOsOk;
}

bool AllZero(const std::string& bytes) {
  for (char c : bytes)
    if (c != 0) return false;
  return true;
}

// Checks the segments of an entry body (from the count on) against L; the
// number of bytes they take, or 0 when they do not fit the layout, or
// `std::string::npos` when the bytes run out first.
std::size_t SegmentBytes(const std::string& bytes, std::size_t at, std::size_t length) {
  if (bytes.size() < at + 2) return std::string::npos;
  const std::uint32_t count = GetU16(bytes.data() + at);
  std::size_t pos = at + 2;
  std::uint64_t covered = 0;  // end of the last segment
  for (std::uint32_t s = 0; s < count; ++s) {
    if (bytes.size() < pos + 4) return std::string::npos;
    const std::uint32_t off = GetU16(bytes.data() + pos);
    const std::uint32_t m = GetU16(bytes.data() + pos + 2);
    if (m == 0 || off < covered || off + static_cast<std::uint64_t>(m) > length) return 0;
    covered = off + static_cast<std::uint64_t>(m);
    pos += 4 + m;
    if (bytes.size() < pos) return std::string::npos;
  }
  return pos - at;
}

void ApplySegments(const std::string& bytes, std::size_t at, std::string* image) {
  const std::uint32_t count = GetU16(bytes.data() + at);
  std::size_t pos = at + 2;
  for (std::uint32_t s = 0; s < count; ++s) {
    const std::uint32_t off = GetU16(bytes.data() + pos);
    const std::uint32_t m = GetU16(bytes.data() + pos + 2);
    image->replace(off, m, bytes, pos + 4, m);
    pos += 4 + m;
  }
}

bool KnownFile(char c) {
  return c == static_cast<char>(RecordFile::kProduct) || c == static_cast<char>(RecordFile::kCustomer);
}

// Where the parts of a record entry lie, counted from its tag.
struct EntryParts {
  std::size_t image_at = 0;     // the before image (packed from version 2)
  std::size_t image_bytes = 0;
  std::size_t segments_at = 0;
  std::size_t body = 0;         // bytes before the check sum
};

enum class EntryFit { kWhole, kCutShort, kDamaged };

// Reads the record entry at `at`, whose fixed part is read and checked,
// into `bytes` as far as the file has it (`left` bytes from `at`), and
// checks its layout and check sum. kDamaged sets `why`; a read error is
// returned as an OS error.
int ReadRecordEntry(isam::Handle h, std::uint64_t at, std::uint64_t left, std::size_t length,
                    int version, std::string* bytes, EntryParts* parts, EntryFit* fit,
                    std::string* why) {
  const auto read = [&](std::size_t n) {
    return ReadSome(h, at, static_cast<std::size_t>(std::min<std::uint64_t>(left, n)), bytes);
  };
  *fit = EntryFit::kCutShort;
  EntryParts p;
  int rc = isam::kOsOk;
  if (version == 1) {
    p.image_at = kRecordFixed;
    p.image_bytes = length;
  } else {
    rc = read(kRecordFixed + 2);
    if (rc != isam::kOsOk || bytes->size() < kRecordFixed + 2) return rc;
    p.image_at = kRecordFixed + 2;
    p.image_bytes = GetU16(bytes->data() + kRecordFixed);
    if (p.image_bytes == 0 || p.image_bytes > length + (length + 127) / 128) {
      *fit = EntryFit::kDamaged;
      *why = "damaged (packed image)";
      return isam::kOsOk;
    }
  }
  p.segments_at = p.image_at + p.image_bytes;
  rc = read(p.segments_at + 2);
  if (rc != isam::kOsOk || bytes->size() < p.segments_at + 2) return rc;
  // The segments hold at most L bytes besides their heads.
  rc = read(p.segments_at + 2 + GetU16(bytes->data() + p.segments_at) * 4u + length + 4);
  if (rc != isam::kOsOk) return rc;
  const std::size_t seg = SegmentBytes(*bytes, p.segments_at, length);
  if (seg == 0) {
    *fit = EntryFit::kDamaged;
    *why = "damaged (changed bytes)";
    return isam::kOsOk;
  }
  if (seg == std::string::npos || bytes->size() < p.segments_at + seg + 4) return isam::kOsOk;
  p.body = p.segments_at + seg;
  if (GetU32(bytes->data() + p.body) != CrcUpdate(0, bytes->data(), p.body)) {
    *fit = EntryFit::kDamaged;
    *why = "damaged (check sum)";
    return isam::kOsOk;
  }
  *parts = p;
  *fit = EntryFit::kWhole;
  return isam::kOsOk;
}

// The before image of a whole entry.
bool BeforeImage(const std::string& bytes, const EntryParts& p, std::size_t length, int version,
                 std::string* before) {
  if (version == 1) {
    *before = bytes.substr(p.image_at, length);
    return true;
  }
  return Unpack(bytes.data() + p.image_at, p.image_bytes, length, before);
}

}  // namespace

std::string UndoReader::Open(const std::string& path) {
  Close();
  entries_.clear();
  header_ = UndoHeader();
  cut_short_ = false;
  complete_ = false;
  ignored_bytes_ = 0;
  path_ = path;
  isam::Os& os = isam::CurrentOs();
  if (os.DirectoryExists(path)) return path + " is a folder, not an undo file";
  isam::OpenOptions opt;
  opt.read_only = true;
  opt.shared = true;
  int rc = os.Open(path, opt, &handle_);
  if (rc != isam::kOsOk) {
    handle_ = isam::kInvalidHandle;
    return "cannot open " + path + ": " + isam::OsErrorText(rc);
  }
  std::uint64_t length = 0;
  rc = os.Length(handle_, &length);
  if (rc != isam::kOsOk) return "cannot read " + path + ": " + isam::OsErrorText(rc);

  // The header.
  std::string head;
  rc = ReadSome(handle_, 0, static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxHeader)), &head);
  if (rc != isam::kOsOk) return "cannot read " + path + ": " + isam::OsErrorText(rc);
  const std::string not_undo = path + " is not an undo file of this program";
  if (head.compare(0, sizeof kMagicLine, std::string(kMagicLine) + "\n") == 0) {
    version_ = 2;
  } else if (head.compare(0, sizeof kMagicLineV1, std::string(kMagicLineV1) + "\n") == 0) {
    version_ = 1;
  } else {
    return not_undo;
  }
  length_ = length;
  const std::size_t end = head.find("\n\n");
  if (end == std::string::npos) return path + ": the header is damaged (no end)";
  const std::size_t crc_line = head.rfind("\nheader-crc=", end);
  if (crc_line == std::string::npos) return path + ": the header is damaged (no check sum)";
  {
    const std::string crc_text = head.substr(crc_line + 12, end - crc_line - 12);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08X", CrcUpdate(0, head.data(), crc_line + 1));
    if (crc_text != expected) return path + ": the header is damaged (check sum)";
  }
  std::string* values[] = {&header_.kind,    &header_.company_folder, &header_.company_name,
                           &header_.period_start, &header_.ic_file,   &header_.ar_file,
                           &header_.undone_file,  &header_.time};
  std::size_t pos = sizeof kMagicLine;  // after the magic line's LF
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t nl = head.find('\n', pos);
    const std::string key = std::string(kHeaderKeys[i]) + "=";
    if (nl == std::string::npos || nl > crc_line || head.compare(pos, key.size(), key) != 0 ||
        !Unescape(head.substr(pos + key.size(), nl - pos - key.size()), values[i])) {
      return path + ": the header is damaged (" + kHeaderKeys[i] + ")";
    }
    pos = nl + 1;
  }
  if (pos != crc_line + 1) return path + ": the header is damaged (unknown lines)";
  if (header_.kind != "import" && header_.kind != "undo")
    return path + ": an undo file of an unknown kind (" + header_.kind + ")";

  // The entries.
  std::uint64_t at = end + 2;
  const auto stop_short = [&](std::uint64_t from) {
    cut_short_ = true;
    ignored_bytes_ = length - from;
  };
  std::string bytes;
  while (at < length) {
    const std::uint64_t left = length - at;
    rc = ReadSome(handle_, at, static_cast<std::size_t>(std::min<std::uint64_t>(left, kRecordFixed)), &bytes);
    if (rc != isam::kOsOk) return "cannot read " + path + ": " + isam::OsErrorText(rc);
    const char tag = bytes[0];
    const std::string where = path + ": entry " + std::to_string(entries_.size() + 1) +
                              " (byte " + std::to_string(at) + ")";
    if (tag == kEndTag) {
      if (left < kEndLength) {
        stop_short(at);
        break;
      }
      ReadSome(handle_, at, kEndLength, &bytes);
      if (GetU32(bytes.data() + 5) != CrcUpdate(0, bytes.data(), 5))
        return where + ": the end mark is damaged";
      if (GetU32(bytes.data() + 1) != entries_.size())
        return where + ": the end mark counts another number of entries";
      if (left != kEndLength) return path + ": bytes after the end mark";
      complete_ = true;
      break;
    }
    if (tag != kRecordTag) {
      std::string rest;
      rc = ReadSome(handle_, at, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20)), &rest);
      if (rc == isam::kOsOk && rest.size() == left && AllZero(rest)) {
        // What a write cut off by a power failure may leave.
        stop_short(at);
        break;
      }
      return where + ": damaged (not an entry)";
    }
    if (bytes.size() >= 2 && !KnownFile(bytes[1])) return where + ": damaged (unknown file)";
    if (bytes.size() < kRecordFixed) {
      stop_short(at);
      break;
    }
    const RecordFile file = static_cast<RecordFile>(bytes[1]);
    const std::int32_t record = static_cast<std::int32_t>(GetU32(bytes.data() + 2));
    const std::uint32_t record_length = GetU32(bytes.data() + 6);
    if (record < 1) return where + ": damaged (record number)";
    if (record_length != RecordFileLength(file)) return where + ": damaged (record length)";
    EntryParts parts;
    EntryFit fit = EntryFit::kCutShort;
    std::string why;
    rc = ReadRecordEntry(handle_, at, left, record_length, version_, &bytes, &parts, &fit, &why);
    if (rc != isam::kOsOk) return "cannot read " + path + ": " + isam::OsErrorText(rc);
    if (fit == EntryFit::kDamaged) return where + ": " + why;
    if (fit == EntryFit::kCutShort) {
      stop_short(at);
      break;
    }
    std::string before;
    if (!BeforeImage(bytes, parts, record_length, version_, &before))
      return where + ": damaged (packed image)";
    const std::size_t body = parts.body;
    entries_.push_back({file, record, at});
    at += body + 4;
  }
  return std::string();
}

std::string UndoReader::Read(std::size_t i, std::string* before, std::string* after) const {
  if (i >= entries_.size() || handle_ == isam::kInvalidHandle) return "no such entry";
  const UndoEntryInfo& e = entries_[i];
  const std::size_t length = RecordFileLength(e.file);
  std::string bytes;
  EntryParts parts;
  EntryFit fit = EntryFit::kCutShort;
  std::string why;
  const int rc = ReadRecordEntry(handle_, e.offset, length_ - e.offset, length, version_, &bytes,
                                 &parts, &fit, &why);
  if (rc != isam::kOsOk) return "cannot read " + path_ + ": " + isam::OsErrorText(rc);
  if (fit != EntryFit::kWhole || !BeforeImage(bytes, parts, length, version_, before))
    return path_ + " changed while it was used";
  *after = *before;
  ApplySegments(bytes, parts.segments_at, after);
  return std::string();
}

}  // namespace app
