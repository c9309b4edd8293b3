#include "app/import_text.h"

#include <algorithm>
#include <cstring>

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
//
// The decimal value D x 10^E is converted exactly with a small unsigned big
// integer: Q = floor(D x 10^E x 2^s) with s chosen so that Q has 66 or 67
// bits, the rest of the division kept as a sticky bit, then rounded to the
// 64-bit mantissa (or fewer bits for a denormal) with ties to even.

namespace {

class BigUint {
 public:
  explicit BigUint(std::uint32_t v = 0) {
    if (v) limbs_.push_back(v);
  }
  bool IsZero() const { return limbs_.empty(); }

  void MulAdd(std::uint32_t mul, std::uint32_t add) {
    std::uint64_t carry = add;
    for (auto& limb : limbs_) {
      const std::uint64_t t = static_cast<std::uint64_t>(limb) * mul + carry;
      limb = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }

  void MulPow10(int n) {
    while (n >= 9) {
      MulAdd(1000000000u, 0);
      n -= 9;
    }
    static const std::uint32_t kPow[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
                                         100000000};
    if (n > 0) MulAdd(kPow[n], 0);
  }

  int BitLength() const {
    if (limbs_.empty()) return 0;
    int top = 32;
    const std::uint32_t last = limbs_.back();
    while (top > 0 && !(last >> (top - 1))) --top;
    return static_cast<int>((limbs_.size() - 1) * 32) + top;
  }

  bool Bit(int i) const {
    const std::size_t limb = static_cast<std::size_t>(i / 32);
    return limb < limbs_.size() && ((limbs_[limb] >> (i % 32)) & 1u);
  }

  void ShiftLeft(int bits) {
    if (IsZero() || bits <= 0) return;
    const std::size_t whole = static_cast<std::size_t>(bits / 32);
    const int part = bits % 32;
    limbs_.insert(limbs_.begin(), whole, 0u);
    if (part) {
      std::uint32_t carry = 0;
      for (std::size_t i = whole; i < limbs_.size(); ++i) {
        const std::uint32_t v = limbs_[i];
        limbs_[i] = (v << part) | carry;
        carry = v >> (32 - part);
      }
      if (carry) limbs_.push_back(carry);
    }
  }

  void ShiftRight1() {
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      limbs_[i] >>= 1;
      if (i + 1 < limbs_.size()) limbs_[i] |= limbs_[i + 1] << 31;
    }
    Trim();
  }

  // -1, 0, 1
  static int Compare(const BigUint& a, const BigUint& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (std::size_t i = a.limbs_.size(); i-- > 0;)
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    return 0;
  }

  // *this -= b, requires *this >= b.
  void Subtract(const BigUint& b) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      std::int64_t t = static_cast<std::int64_t>(limbs_[i]) - borrow -
                       (i < b.limbs_.size() ? static_cast<std::int64_t>(b.limbs_[i]) : 0);
      borrow = t < 0;
      if (t < 0) t += (std::int64_t{1} << 32);
      limbs_[i] = static_cast<std::uint32_t>(t);
    }
    Trim();
  }

 private:
  void Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<std::uint32_t> limbs_;  // little endian
};

// Significant digits kept; beyond them only "something non-zero follows"
// matters. Enough for every halfway case of the 64-bit mantissa.
constexpr std::size_t kMaxDigits = 12000;

Real10 Encode(bool negative, std::uint64_t mantissa, int biased) {
  Real10 r{};
  for (int i = 0; i < 8; ++i) r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(mantissa >> (8 * i));
  const unsigned se = static_cast<unsigned>(biased) | (negative ? 0x8000u : 0u);
  r[8] = static_cast<std::uint8_t>(se);
  r[9] = static_cast<std::uint8_t>(se >> 8);
  return r;
}

}  // namespace

bool TextToReal(const std::string& text, Real10& value) {
  value = Real10{};
  const std::string s = WithoutCommas(text);
  if (s.empty()) return true;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

  std::string digits;  // significant digits, no leading zeros
  long long exp10 = 0;  // value = digits x 10^exp10
  bool sticky = false;  // non-zero digits dropped beyond kMaxDigits
  int mantissa_digits = 0;
  auto take = [&](char c, bool fraction) {
    ++mantissa_digits;
    if (digits.empty() && c == '0') {
      if (fraction) --exp10;
      return;
    }
    if (digits.size() < kMaxDigits) {
      digits.push_back(c);
      if (fraction) --exp10;
    } else {
      if (c != '0') sticky = true;
      if (!fraction) ++exp10;
    }
  };
  while (i < s.size() && IsDigit(s[i])) take(s[i++], false);
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) take(s[i++], true);
  }
  if (mantissa_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    if (i == s.size() || !IsDigit(s[i])) return false;
    long long e = 0;
    while (i < s.size() && IsDigit(s[i])) {
      if (e < 100000000) e = e * 10 + (s[i] - '0');
      ++i;
    }
    exp10 += exp_negative ? -e : e;
  }
  if (i != s.size()) return false;
  if (digits.empty()) return true;  // zero, stored without a sign
  if (sticky) {
    digits.push_back('1');
    --exp10;
  }

  // Order of magnitude: value lies in [10^(m-1), 10^m).
  const long long magnitude = static_cast<long long>(digits.size()) + exp10;
  if (magnitude > 4933) return false;           // beyond 1.19e4932
  if (magnitude < -4952) {                      // below half the smallest denormal
    value = Real10{};
    return true;
  }

  BigUint num;
  for (std::size_t k = 0; k < digits.size(); k += 9) {
    const std::size_t n = std::min<std::size_t>(9, digits.size() - k);
    std::uint32_t chunk = 0;
    std::uint32_t scale = 1;
    for (std::size_t j = 0; j < n; ++j) {
      chunk = chunk * 10 + static_cast<std::uint32_t>(digits[k + j] - '0');
      scale *= 10;
    }
    num.MulAdd(scale, chunk);
  }
  BigUint den(1);
  if (exp10 >= 0)
    num.MulPow10(static_cast<int>(exp10));
  else
    den.MulPow10(static_cast<int>(-exp10));

  // Scale so that the quotient has 66 or 67 bits.
  const int s_shift = 66 - (num.BitLength() - den.BitLength());
  if (s_shift > 0)
    num.ShiftLeft(s_shift);
  else
    den.ShiftLeft(-s_shift);
  // Restoring division; the quotient is below 2^68.
  BigUint d = den;
  d.ShiftLeft(67);
  std::uint64_t q_hi = 0;  // bits 64..67
  std::uint64_t q_lo = 0;  // bits 0..63
  for (int bit = 67; bit >= 0; --bit) {
    if (BigUint::Compare(num, d) >= 0) {
      num.Subtract(d);
      if (bit >= 64)
        q_hi |= std::uint64_t{1} << (bit - 64);
      else
        q_lo |= std::uint64_t{1} << bit;
    }
    d.ShiftRight1();
  }
  const bool rest = !num.IsZero();
  int qbits = q_hi ? 64 + (64 - __builtin_clzll(q_hi)) : 64 - __builtin_clzll(q_lo);
  // value ~ Q x 2^-s_shift, its top bit has weight 2^(qbits - 1 - s_shift).
  long long biased = static_cast<long long>(qbits) - 1 - s_shift + 16383;
  int drop = qbits - 64;  // bits below the 64-bit mantissa
  if (biased <= 0) drop += static_cast<int>(1 - biased);
  if (drop > qbits + 1) {
    value = Real10{};
    return true;
  }
  auto bit_of = [&](int b) -> bool {
    if (b < 0 || b > 127) return false;
    return b >= 64 ? ((q_hi >> (b - 64)) & 1) : ((q_lo >> b) & 1);
  };
  // Mantissa = Q >> drop, rounded to nearest, ties to even.
  unsigned __int128 q = (static_cast<unsigned __int128>(q_hi) << 64) | q_lo;
  unsigned __int128 m = drop >= 128 ? 0 : (q >> drop);
  const bool guard = drop > 0 && bit_of(drop - 1);
  bool lower = rest;
  for (int b = 0; b < drop - 1 && !lower; ++b) lower = bit_of(b);
  if (guard && (lower || (m & 1))) ++m;
  if (biased <= 0) {
    // Denormal: exponent field 0 unless rounding reached the smallest normal.
    const bool normal = m >> 63;
    value = Encode(negative, static_cast<std::uint64_t>(m), normal ? 1 : 0);
    return true;
  }
  if (m >> 64) {  // rounded up to the next power of two
    m >>= 1;
    ++biased;
  }
  if (biased >= 0x7FFF) return false;
  value = Encode(negative, static_cast<std::uint64_t>(m), static_cast<int>(biased));
  return true;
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

std::string OsErrorText(int error) {
  switch (error) {
    case isam::kOsOk: return "no error";
    case isam::kOsFileNotFound: return "file not found";
    case isam::kOsPathNotFound: return "path not found";
    case isam::kOsTooManyOpenFiles: return "too many open files";
    case isam::kOsAccessDenied: return "access denied";
    case isam::kOsInvalidHandle: return "invalid handle";
    case isam::kOsNotEnoughMemory: return "not enough memory";
    case isam::kOsInvalidAccess: return "invalid access";
    case isam::kOsWriteProtect: return "write protected";
    case isam::kOsSharingViolation: return "sharing violation";
    case isam::kOsLockViolation: return "lock violation";
    case isam::kOsDiskFull: return "disk full";
    case isam::kOsBadNetPath: return "network path not found";
    case isam::kOsFileExists: return "file exists";
    default: return "input/output error";
  }
}

}  // namespace app
