#include "datafiles/real10.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace datafiles {
namespace {

constexpr int kBias = 16383;
constexpr int kMaxExponentField = 0x7FFF;
constexpr std::uint64_t kIntegerBit = 1ull << 63;

struct Parts {
  bool negative = false;
  int exponent_field = 0;      // 15 bits
  std::uint64_t mantissa = 0;  // 64 bits, integer bit explicit
};

Real10 Pack(const Parts& p) {
  Real10 r{};
  for (int i = 0; i < 8; ++i) r[i] = static_cast<std::uint8_t>(p.mantissa >> (8 * i));
  unsigned top = static_cast<unsigned>(p.exponent_field) | (p.negative ? 0x8000u : 0u);
  r[8] = static_cast<std::uint8_t>(top);
  r[9] = static_cast<std::uint8_t>(top >> 8);
  return r;
}

Parts Unpack(const Real10& r) {
  Parts p;
  for (int i = 0; i < 8; ++i) p.mantissa |= std::uint64_t{r[i]} << (8 * i);
  unsigned top = r[8] | (unsigned{r[9]} << 8);
  p.negative = (top & 0x8000u) != 0;
  p.exponent_field = static_cast<int>(top & 0x7FFFu);
  return p;
}

int LeadingZeros64(std::uint64_t v) {
  int n = 0;
  while (!(v & kIntegerBit)) {
    v <<= 1;
    ++n;
  }
  return n;  // callers never pass 0
}

// Shifts right by k bits rounding to nearest, ties to even; `sticky` says
// that nonzero bits lie below `v` already. The result may carry one bit
// beyond the kept width (the caller renormalises).
std::uint64_t RoundShiftRight(std::uint64_t v, int k, bool sticky) {
  if (k <= 0) return v;
  if (k > 64) return 0;  // below half of the last place
  std::uint64_t kept = k == 64 ? 0 : v >> k;
  bool half = (v >> (k - 1)) & 1;
  std::uint64_t below_mask = k == 1 ? 0 : (~0ull >> (65 - k));
  bool rest = (v & below_mask) != 0 || sticky;
  if (half && (rest || (kept & 1))) ++kept;
  return kept;
}

// ---- a minimal unsigned big integer for exact decimal conversion ------------

class BigUint {
 public:
  explicit BigUint(std::uint32_t v = 0) {
    if (v) limbs_.push_back(v);
  }
  bool IsZero() const { return limbs_.empty(); }

  void MulAdd(std::uint32_t mul, std::uint32_t add) {
    std::uint64_t carry = add;
    for (auto& limb : limbs_) {
      std::uint64_t t = std::uint64_t{limb} * mul + carry;
      limb = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }

  void MulPow10(long long n) {
    for (; n >= 9; n -= 9) MulAdd(1000000000u, 0);
    static const std::uint32_t kSmall[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    if (n > 0) MulAdd(kSmall[n], 0);
  }

  long long BitLength() const {
    if (limbs_.empty()) return 0;
    std::uint32_t top = limbs_.back();
    int bits = 0;
    while (top) {
      ++bits;
      top >>= 1;
    }
    return static_cast<long long>(limbs_.size() - 1) * 32 + bits;
  }

  bool Bit(long long i) const {
    std::size_t limb = static_cast<std::size_t>(i / 32);
    return limb < limbs_.size() && ((limbs_[limb] >> (i % 32)) & 1);
  }

  void ShiftLeft(long long bits) {
    if (limbs_.empty() || bits <= 0) return;
    std::size_t words = static_cast<std::size_t>(bits / 32);
    int rest = static_cast<int>(bits % 32);
    std::vector<std::uint32_t> out(words, 0);
    std::uint32_t carry = 0;
    for (auto limb : limbs_) {
      out.push_back(rest ? (limb << rest) | carry : limb);
      carry = rest ? limb >> (32 - rest) : 0;
    }
    if (carry) out.push_back(carry);
    limbs_.swap(out);
  }

  void ShiftRight1() {
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      limbs_[i] >>= 1;
      if (i + 1 < limbs_.size()) limbs_[i] |= limbs_[i + 1] << 31;
    }
    Trim();
  }

  friend int Compare(const BigUint& a, const BigUint& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (std::size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

  // *this -= b, with *this >= b.
  void Subtract(const BigUint& b) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      std::int64_t t = std::int64_t{limbs_[i]} - borrow - (i < b.limbs_.size() ? std::int64_t{b.limbs_[i]} : 0);
      borrow = t < 0 ? 1 : 0;
      limbs_[i] = static_cast<std::uint32_t>(t + (borrow << 32));
    }
    Trim();
  }

 private:
  void Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<std::uint32_t> limbs_;  // little-endian
};

// Significant digits kept from a decimal text. Beyond them only "something
// nonzero follows" is kept, which rounds correctly for every value whose
// halfway points need fewer digits (all normal values and nearly all
// denormals).
constexpr std::size_t kMaxDigits = 20000;

// The common case of a short decimal (at most 19 significant digits, so the
// digits fit 64 bits, times 10^-27 .. 10^27) without big integers. The
// result is the exactly rounded one, as from the big-integer path: a
// positive power multiplies exactly while the product fits 64 bits, and a
// negative one is a division by 5^k (< 2^63) carried out to 128 quotient
// bits with the remainder kept as the sticky bit; the exponent stays far
// from the denormal and overflow ranges. False: the big-integer path must
// decide.
bool ParseShortDecimal(const std::string& sig, long long e10, Parts& p) {
  if (sig.size() > 19 || e10 < -27 || e10 > 27) return false;
  std::uint64_t w = 0;
  for (char c : sig) w = w * 10 + static_cast<std::uint64_t>(c - '0');
  if (w == 0) return false;
  if (e10 >= 0) {
    // 10^e = 5^e * 2^e: the 2^e goes to the exponent.
    for (long long i = 0; i < e10; ++i) {
      if (w > ~0ull / 5) return false;
      w *= 5;
    }
    const int lz = std::countl_zero(w);
    p.mantissa = w << lz;
    p.exponent_field = static_cast<int>(63 - lz + e10 + kBias);
    return true;
  }
  const int k = static_cast<int>(-e10);
  std::uint64_t d = 1;
  for (int i = 0; i < k; ++i) d *= 5;
  const int lz = std::countl_zero(w);
  const std::uint64_t top = w << lz;  // value = top * 2^-lz / (5^k * 2^k)
  // q = floor(top * 2^64 / d) = q_hi * 2^64 + q_lo; q_hi >= 1 since d < 2^63.
  const std::uint64_t q_hi = top / d;
  std::uint64_t r = top % d;
  std::uint64_t q_lo = 0;
  if (d >> 32 == 0) {
    // r < d < 2^32: two long-division steps of 32 bits each.
    for (int half = 1; half >= 0; --half) {
      const std::uint64_t n = r << 32;
      q_lo |= (n / d) << (32 * half);
      r = n % d;
    }
  } else {
    for (int bit = 63; bit >= 0; --bit) {
      r <<= 1;  // r < d < 2^63: no overflow
      if (r >= d) {
        r -= d;
        q_lo |= 1ull << bit;
      }
    }
  }
  const int sh = 64 - std::countl_zero(q_hi);  // 1 .. 62: bits of q beyond 64
  std::uint64_t kept = (q_hi << (64 - sh)) | (q_lo >> sh);
  const bool half = (q_lo >> (sh - 1)) & 1;
  const bool rest = r != 0 || (q_lo & ((1ull << (sh - 1)) - 1)) != 0;
  long long e = sh - 1 - lz - k;  // value = 1.f * 2^e
  if (half && (rest || (kept & 1))) {
    ++kept;
    if (kept == 0) {  // carried out of 64 bits
      kept = kIntegerBit;
      ++e;
    }
  }
  p.mantissa = kept;
  p.exponent_field = static_cast<int>(e + kBias);
  return true;
}

bool Parse(std::string_view text, Real10& out, bool allow_short);

}  // namespace

Real10 DoubleToReal10(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  Parts p;
  p.negative = (bits >> 63) != 0;
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t frac = bits & ((1ull << 52) - 1);
  if (exp == 0x7FF) {
    p.exponent_field = kMaxExponentField;
    p.mantissa = kIntegerBit | (frac << 11);
    if (frac) p.mantissa |= 1ull << 62;  // quiet NaN, payload kept
  } else if (exp == 0) {
    if (frac) {  // double denormal: normal in extended
      int lz = LeadingZeros64(frac);
      p.mantissa = frac << lz;
      p.exponent_field = -1074 + 63 - lz + kBias;
    }
  } else {
    p.mantissa = kIntegerBit | (frac << 11);
    p.exponent_field = exp - 1023 + kBias;
  }
  return Pack(p);
}

double Real10ToDouble(const Real10& real) {
  Parts p = Unpack(real);
  std::uint64_t sign = p.negative ? 1ull << 63 : 0;
  std::uint64_t out = sign;
  constexpr std::uint64_t kQuietNaN = 0x7FF8000000000000ull;
  if (p.exponent_field == kMaxExponentField) {
    if (!(p.mantissa & kIntegerBit)) {
      out = kQuietNaN;
    } else if ((p.mantissa << 1) == 0) {
      out |= 0x7FF0000000000000ull;
    } else {
      out |= kQuietNaN | ((p.mantissa >> 11) & ((1ull << 52) - 1));
    }
  } else if (p.exponent_field != 0 && !(p.mantissa & kIntegerBit)) {
    out = kQuietNaN;  // unnormal
  } else if (p.exponent_field == 0 || p.mantissa == 0) {
    // Extended denormals lie far below the smallest double.
  } else {
    int e = p.exponent_field - kBias;
    if (e >= -1022) {
      std::uint64_t m = RoundShiftRight(p.mantissa, 11, false);
      if (m >> 53) {
        m >>= 1;
        ++e;
      }
      if (e > 1023) {
        out |= 0x7FF0000000000000ull;
      } else {
        out |= (std::uint64_t(e + 1023) << 52) | (m & ((1ull << 52) - 1));
      }
    } else {
      // Double denormal: units of 2^-1074; a carry into bit 52 lands exactly
      // on the smallest normal's encoding.
      out |= RoundShiftRight(p.mantissa, -e - 1011, false);
    }
  }
  double d;
  std::memcpy(&d, &out, sizeof d);
  return d;
}

bool Real10IsZero(const Real10& real) {
  Parts p = Unpack(real);
  return p.exponent_field == 0 && p.mantissa == 0;
}

bool ParseReal10(std::string_view text, Real10& out) { return Parse(text, out, true); }

bool ParseReal10Exact(std::string_view text, Real10& out) { return Parse(text, out, false); }

namespace {

bool Parse(std::string_view text, Real10& out, bool allow_short) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  std::string sig;  // significant digits, no leading zeros
  long long dexp = 0;
  bool sticky = false;
  std::size_t digits = 0;
  auto is_digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  for (; is_digit(i); ++i, ++digits) {
    char c = text[i];
    if (sig.empty() && c == '0') continue;
    if (sig.size() < kMaxDigits) {
      sig.push_back(c);
    } else {
      sticky |= c != '0';
      ++dexp;
    }
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; is_digit(i); ++i, ++digits) {
      char c = text[i];
      if (sig.empty() && c == '0') {
        --dexp;
      } else if (sig.size() < kMaxDigits) {
        sig.push_back(c);
        --dexp;
      } else {
        sticky |= c != '0';
      }
    }
  }
  if (digits == 0) return false;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    if (!is_digit(i)) return false;
    for (; is_digit(i); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 1000000000LL);
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return false;

  Parts p;
  p.negative = negative;
  while (!sig.empty() && sig.back() == '0') {
    sig.pop_back();
    ++dexp;
  }
  if (sig.empty()) {
    out = Pack(p);
    return true;
  }
  if (sticky) {
    sig.push_back('1');
    --dexp;
  }
  long long e10 = dexp + exponent;  // value = sig * 10^e10
  long long n = static_cast<long long>(sig.size());
  if (n + e10 - 1 >= 4933) return false;  // >= 1e4933, beyond the largest extended
  if (n + e10 < -4952) {                   // < 1e-4952, below half the smallest denormal
    out = Pack(p);
    return true;
  }
  if (allow_short && !sticky && ParseShortDecimal(sig, e10, p)) {
    out = Pack(p);
    return true;
  }

  BigUint a, b(1);
  for (std::size_t k = 0; k < sig.size();) {
    std::size_t take = std::min<std::size_t>(9, sig.size() - k);
    std::uint32_t chunk = 0, scale = 1;
    for (std::size_t j = 0; j < take; ++j) {
      chunk = chunk * 10 + static_cast<std::uint32_t>(sig[k + j] - '0');
      scale *= 10;
    }
    a.MulAdd(scale, chunk);
    k += take;
  }
  if (e10 >= 0) {
    a.MulPow10(e10);
  } else {
    b.MulPow10(-e10);
  }
  // Scale so that q = floor(a * 2^s / b) has 67 or 68 bits.
  long long s = 67 - a.BitLength() + b.BitLength();
  if (s > 0) {
    a.ShiftLeft(s);
  } else {
    b.ShiftLeft(-s);
  }
  b.ShiftLeft(67);
  std::uint64_t q_hi = 0, q_lo = 0;  // q = q_hi * 2^64 + q_lo, q < 2^68
  for (int bit = 67; bit >= 0; --bit) {
    if (Compare(a, b) >= 0) {
      a.Subtract(b);
      if (bit >= 64) {
        q_hi |= 1ull << (bit - 64);
      } else {
        q_lo |= 1ull << bit;
      }
    }
    b.ShiftRight1();
  }
  bool remainder = !a.IsZero();
  int nb = q_hi >> 3 ? 68 : 67;
  long long e = nb - 1 - s;  // value = 1.f * 2^e
  if (e > kBias) return false;

  // Shift q right by k, rounding; q is above 2^64 so k >= 3.
  long long k = e >= 1 - kBias ? nb - 64 : s - 16445;
  std::uint64_t m;
  if (k >= 69) {
    m = 0;
  } else {
    // Fold q into 64 bits keeping its top: low bits become sticky.
    int pre = static_cast<int>(std::min<long long>(k, 4));
    std::uint64_t folded = (q_lo >> pre) | (pre ? q_hi << (64 - pre) : 0);
    bool lost = (q_lo & ((1ull << pre) - 1)) != 0;
    // After folding, bit pre-1 of q (the half bit when k == pre) is gone:
    // handle k == pre separately.
    if (k == pre) {
      m = folded;
      bool half = (q_lo >> (pre - 1)) & 1;
      bool rest = (q_lo & ((1ull << (pre - 1)) - 1)) != 0 || remainder;
      if (half && (rest || (m & 1))) ++m;
    } else {
      m = RoundShiftRight(folded, static_cast<int>(k - pre), lost || remainder);
    }
  }
  if (e >= 1 - kBias) {
    if (m == 0) {  // rounding carried out of 64 bits
      m = kIntegerBit;
      ++e;
      if (e > kBias) return false;
    }
    p.exponent_field = static_cast<int>(e + kBias);
  } else {
    p.exponent_field = (m & kIntegerBit) ? 1 : 0;  // a carry reaches the smallest normal
  }
  p.mantissa = m;
  out = Pack(p);
  return true;
}

}  // namespace

Real10 GetReal10(const std::string& image, std::size_t offset) {
  Real10 r{};
  if (offset <= image.size() && image.size() - offset >= r.size()) {
    std::memcpy(r.data(), image.data() + offset, r.size());
  }
  return r;
}

void SetReal10(std::string& image, std::size_t offset, const Real10& real) {
  if (offset <= image.size() && image.size() - offset >= real.size()) {
    std::memcpy(image.data() + offset, real.data(), real.size());
  }
}

}  // namespace datafiles
