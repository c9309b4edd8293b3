// Fields of an import line into a record image. The IC import writes the
// product record's vendor code, vendor's product code and sale prices A, B
// and C; the AR import the customer record's customer type (the low 8 bits
// of the number) and salesperson code (layouts in datafiles/invfile.h and
// datafiles/arfile.h). A text longer than its field is cut; every other
// byte of the image stays as read.
#include "app/import.h"

#include <algorithm>
#include <cstring>

#include "datafiles/arfile.h"
#include "datafiles/invfile.h"
#include "datafiles/real10.h"
#include "datafiles/text.h"

namespace app {

namespace {

namespace product = datafiles::product;
namespace customer = datafiles::customer;
constexpr std::size_t kPrice[3] = {product::kPriceA, product::kPriceB, product::kPriceC};

}  // namespace

const char* OutcomeText(LineOutcome outcome) {
  switch (outcome) {
    case LineOutcome::kChanged: return "changed";
    case LineOutcome::kUnchanged: return "found, nothing to change";
    case LineOutcome::kNoDelimiter: return "no delimiter";
    case LineOutcome::kNoCode: return "no code";
    case LineOutcome::kNotFound: return "code not found";
    case LineOutcome::kUnreadable: return "record could not be read";
    case LineOutcome::kWrongRecord: return "index points to another record: rebuild the index";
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
    case LineOutcome::kWrongRecord: ++wrong_record; break;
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
  if (image.size() < product::kRecordLength) image.resize(product::kRecordLength, '\0');
  const auto& f = split.fields;
  unsigned invalid = 0;
  if (!f[1].empty()) datafiles::SetText(image, product::kVendor, product::kVendorCapacity, f[1]);
  if (!f[2].empty()) datafiles::SetText(image, product::kVendorProduct, product::kVendorProductCapacity, f[2]);
  for (int i = 0; i < 3; ++i) {
    const std::string& text = f[static_cast<std::size_t>(3 + i)];
    if (text.empty()) continue;
    Real10 value;
    // A price that is not a number leaves the stored price alone.
    if (!TextToReal(text, value)) {
      invalid |= 1u << (2 + i);
      continue;
    }
    datafiles::SetReal10(image, kPrice[i], value);
  }
  return invalid;
}

unsigned ApplyCustomerFields(const SplitLine& split, std::string& image) {
  if (image.size() < customer::kRecordLength) image.resize(customer::kRecordLength, '\0');
  const auto& f = split.fields;
  unsigned invalid = 0;
  if (!f[1].empty()) {
    std::int32_t type;
    if (TextToInteger(f[1], type))
      image[customer::kType] = static_cast<char>(static_cast<std::uint32_t>(type) & 0xFFu);
    else
      invalid |= 1u;  // a type that is not a number leaves the stored type alone
  }
  if (!f[2].empty()) datafiles::SetText(image, customer::kSalesperson, customer::kSalespersonCapacity, f[2]);
  return invalid;
}

}  // namespace app
