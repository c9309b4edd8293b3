#include "app/import_text.h"

#include <algorithm>
#include <cstring>

#include "datafiles/real10.h"

namespace app {

// ---- fields -----------------------------------------------------------------

bool SplitField(std::string& line, std::string& field, char delimiter) {
  field.clear();
  const std::size_t at = line.find(delimiter);
  if (at == std::string::npos) return false;
  std::size_t begin = 0;
  std::size_t end = at;
  while (begin < end && line[begin] == ' ') ++begin;
  while (end > begin && line[end - 1] == ' ') --end;
  field.assign(line, begin, end - begin);
  line.erase(0, at + 1);
  return true;
}

SplitLine SplitFields(std::string line, int count, char delimiter) {
  SplitLine out;
  out.fields.assign(static_cast<std::size_t>(count), std::string());
  for (int i = 0; i + 1 < count; ++i) {
    if (!SplitField(line, out.fields[static_cast<std::size_t>(i)], delimiter)) return out;
    ++out.taken;
  }
  out.fields[static_cast<std::size_t>(count - 1)] = std::move(line);
  out.taken = count;
  return out;
}

namespace {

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
  value = 0;
  const std::string s = WithoutCommas(text);
  if (s.empty()) return true;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = false;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == s.size()) return false;
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
  for (; i < s.size(); ++i) {
    const int d = hex ? HexDigit(s[i]) : (IsDigit(s[i]) ? s[i] - '0' : -1);
    if (d < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    if (magnitude > limit) return false;
  }
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  value = static_cast<std::int32_t>(bits);
  return true;
}

// ---- text to real ----------------------------------------------------------------

bool TextToReal(const std::string& text, Real10& value) {
  value = Real10{};
  const std::string s = WithoutCommas(text);
  if (s.empty()) return true;
  return datafiles::ParseReal10(s, value);
}

// ---- reading text files --------------------------------------------------------

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}

TextFileReader::~TextFileReader() {
  if (handle_ != isam::kInvalidHandle) isam::CurrentOs().Close(handle_);
}

bool TextFileReader::Open(const std::string& path) {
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
  buffer_.resize(kBufferSize);
  pos_ = size_ = 0;
  offset_ = 0;
  eof_ = false;
  // Only for progress: a length that cannot be read is shown as unknown.
  length_ = 0;
  if (isam::CurrentOs().Length(handle_, &length_) != isam::kOsOk) length_ = 0;
  return true;
}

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

TextFileReader::Result TextFileReader::Next(std::string& line) {
  line.clear();
  if (handle_ == isam::kInvalidHandle || error_) return kError;
  bool any = false;  // a byte of this line was consumed
  for (;;) {
    if (eof_) return any ? kLine : kEnd;
    if (pos_ == size_) {
      if (!Fill()) return kError;
      continue;
    }
    const char* begin = buffer_.data() + pos_;
    const char* end = buffer_.data() + size_;
    const char* stop = begin;
    while (stop != end && *stop != '\n' && *stop != '\r' && *stop != 26) ++stop;
    line.append(begin, stop);
    if (stop != begin) any = true;
    pos_ = static_cast<std::size_t>(stop - buffer_.data());
    if (stop == end) continue;
    const char c = *stop;
    if (c == 26) {
      // End of file: nothing after it is read.
      eof_ = true;
      return any ? kLine : kEnd;
    }
    ++pos_;
    any = true;
    if (c == '\n') return kLine;
    // A carriage return is dropped wherever it stands.
  }
}

bool TextFileReader::Close() {
  if (handle_ == isam::kInvalidHandle) return true;
  const int rc = isam::CurrentOs().Close(handle_);
  handle_ = isam::kInvalidHandle;
  buffer_.clear();
  buffer_.shrink_to_fit();
  if (rc != isam::kOsOk) {
    error_ = rc;
    return false;
  }
  return true;
}


}  // namespace app
