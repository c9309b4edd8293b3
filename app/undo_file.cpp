// Undo file format (version 1).
//
// A text header, then binary entries. All numbers are little-endian.
//
// Header: lines ending in LF, UTF-8 apart from the escapes:
//   CHGMST UNDO 1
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
//   10      L      the record before the change, as read under its locks
//   10+L    2      n: segments of the record after the change
//   12+L    ...    n segments: offset (2), length m >= 1 (2), m bytes; the
//                  record after the change is the one before with these
//                  bytes put in; segments lie inside L, in ascending order,
//                  without overlap
//   ...     4      CRC-32 of the entry from its tag to here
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
#include <ctime>

namespace app {

const char kUndoFolder[] = "CHGMSTUNDO";

namespace {

constexpr char kMagicLine[] = "CHGMST UNDO 1";
constexpr char kRecordTag = 'R';
constexpr char kEndTag = 'E';
constexpr std::size_t kRecordFixed = 10;  // tag, file, record, length
constexpr std::size_t kEndLength = 9;
// The longest header a reader accepts (file names included).
constexpr std::size_t kMaxHeader = 64 * 1024;

const std::array<std::uint32_t, 256>& CrcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

std::uint32_t CrcUpdate(std::uint32_t crc, const char* data, std::size_t n) {
  const auto& table = CrcTable();
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i)
    crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFFu] ^ (crc >> 8);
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
      ++i;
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

}  // namespace

std::uint32_t Crc32(const std::string& bytes) { return CrcUpdate(0, bytes.data(), bytes.size()); }

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0) return std::string();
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
  entry.reserve(length + 64);
  entry += kRecordTag;
  entry += static_cast<char>(file);
  PutU32(entry, static_cast<std::uint32_t>(record));
  PutU32(entry, static_cast<std::uint32_t>(length));
  entry += before;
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
  if (head.compare(0, sizeof kMagicLine, std::string(kMagicLine) + "\n") != 0) return not_undo;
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
    // The whole entry: fixed part, before image, segments, check sum. Its
    // length is known only once the segments are read.
    const std::size_t seg_at = kRecordFixed + record_length;
    rc = ReadSome(handle_, at, static_cast<std::size_t>(std::min<std::uint64_t>(left, seg_at + 2)), &bytes);
    if (rc == isam::kOsOk && bytes.size() == seg_at + 2) {
      // The segments hold at most L bytes besides their heads.
      const std::size_t most = seg_at + 2 + GetU16(bytes.data() + seg_at) * 4u + record_length + 4;
      rc = ReadSome(handle_, at, static_cast<std::size_t>(std::min<std::uint64_t>(left, most)), &bytes);
    }
    if (rc != isam::kOsOk) return "cannot read " + path + ": " + isam::OsErrorText(rc);
    const std::size_t seg = SegmentBytes(bytes, seg_at, record_length);
    if (seg == 0) return where + ": damaged (changed bytes)";
    if (seg == std::string::npos || bytes.size() < seg_at + seg + 4) {
      stop_short(at);
      break;
    }
    const std::size_t body = seg_at + seg;
    if (GetU32(bytes.data() + body) != CrcUpdate(0, bytes.data(), body))
      return where + ": damaged (check sum)";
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
  std::size_t want = kRecordFixed + length + 2;
  int rc = ReadSome(handle_, e.offset, want, &bytes);
  if (rc == isam::kOsOk && bytes.size() == want) {
    // The segments: read again with room for all of them.
    want = kRecordFixed + length + 2 + GetU16(bytes.data() + kRecordFixed + length) * 4u + length + 4;
    rc = ReadSome(handle_, e.offset, want, &bytes);
  }
  if (rc != isam::kOsOk) return "cannot read " + path_ + ": " + isam::OsErrorText(rc);
  const std::size_t seg = SegmentBytes(bytes, kRecordFixed + length, length);
  const std::size_t body = kRecordFixed + length + seg;
  if (seg == 0 || seg == std::string::npos || bytes.size() < body + 4 ||
      GetU32(bytes.data() + body) != CrcUpdate(0, bytes.data(), body)) {
    return path_ + " changed while it was used";
  }
  *before = bytes.substr(kRecordFixed, length);
  *after = *before;
  ApplySegments(bytes, kRecordFixed + length, after);
  return std::string();
}

}  // namespace app
