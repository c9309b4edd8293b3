// Fields of an import line into a record image.
//
// Product record (3411 bytes, ICFILE01), the fields the IC import writes:
//   220  31  vendor code, length-prefixed, capacity 30
//   251  51  vendor's product code, length-prefixed, capacity 50
//   382  10  sale price A, 10-byte real
//   392  10  sale price B
//   402  10  sale price C
// Customer record (2259 bytes, ARFILE01), the fields the AR import writes:
//   541  11  salesperson code, length-prefixed, capacity 10
//   552   1  customer type, unsigned byte (low 8 bits of the number)
// A text longer than its capacity is cut; the bytes after the new length
// keep what they held. Every other byte of the image stays as read.
#include "app/import.h"

#include <algorithm>
#include <cstring>

namespace app {

namespace {

constexpr std::size_t kProductLength = 3411;
constexpr std::size_t kVendorCode = 220, kVendorCodeCap = 30;
constexpr std::size_t kVendorProduct = 251, kVendorProductCap = 50;
constexpr std::size_t kPrice[3] = {382, 392, 402};

constexpr std::size_t kCustomerLength = 2259;
constexpr std::size_t kSalesperson = 541, kSalespersonCap = 10;
constexpr std::size_t kCustomerType = 552;

void PutText(std::string& image, std::size_t offset, std::size_t capacity,
             const std::string& text) {
  const std::size_t n = std::min(capacity, text.size());
  image[offset] = static_cast<char>(n);
  std::memcpy(&image[offset + 1], text.data(), n);
}

}  // namespace

const char* OutcomeText(LineOutcome outcome) {
  switch (outcome) {
    case LineOutcome::kChanged: return "changed";
    case LineOutcome::kUnchanged: return "found, nothing to change";
    case LineOutcome::kNoDelimiter: return "no delimiter";
    case LineOutcome::kNoCode: return "no code";
    case LineOutcome::kNotFound: return "code not found";
    case LineOutcome::kUnreadable: return "record could not be read";
    case LineOutcome::kChangeFailed: return "change failed";
    case LineOutcome::kStopped: return "run stopped";
  }
  return "?";
}

void ImportStats::Count(const LineResult& r) {
  ++read;
  switch (r.outcome) {
    case LineOutcome::kChanged: ++changed; break;
    case LineOutcome::kUnchanged: ++unchanged; break;
    case LineOutcome::kNoDelimiter: ++no_delimiter; break;
    case LineOutcome::kNoCode: ++no_code; break;
    case LineOutcome::kNotFound: ++not_found; break;
    case LineOutcome::kUnreadable: ++unreadable; break;
    case LineOutcome::kChangeFailed:
      ++failed;
      last_failed_status = r.status;
      break;
    case LineOutcome::kStopped: break;
  }
  if (r.invalid_fields) ++invalid_numbers;
}

std::string SearchKey(const std::string& field) { return field.substr(0, 100); }

unsigned ApplyProductFields(const SplitLine& split, std::string& image) {
  if (image.size() < kProductLength) image.resize(kProductLength, '\0');
  const auto& f = split.fields;
  unsigned invalid = 0;
  if (!f[1].empty()) PutText(image, kVendorCode, kVendorCodeCap, f[1]);
  if (!f[2].empty()) PutText(image, kVendorProduct, kVendorProductCap, f[2]);
  for (int i = 0; i < 3; ++i) {
    const std::string& text = f[static_cast<std::size_t>(3 + i)];
    if (text.empty()) continue;
    Real10 value;
    // A price that is not a number leaves the stored price alone.
    if (!TextToReal(text, value)) {
      invalid |= 1u << (2 + i);
      continue;
    }
    std::memcpy(&image[kPrice[i]], value.data(), value.size());
  }
  return invalid;
}

unsigned ApplyCustomerFields(const SplitLine& split, std::string& image) {
  if (image.size() < kCustomerLength) image.resize(kCustomerLength, '\0');
  const auto& f = split.fields;
  unsigned invalid = 0;
  if (!f[1].empty()) {
    std::int32_t type;
    if (TextToInteger(f[1], type))
      image[kCustomerType] = static_cast<char>(static_cast<std::uint32_t>(type) & 0xFFu);
    else
      invalid |= 1u;  // a type that is not a number leaves the stored type alone
  }
  if (!f[2].empty()) PutText(image, kSalesperson, kSalespersonCap, f[2]);
  return invalid;
}

}  // namespace app
