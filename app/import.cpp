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
// The offsets of prices A, B and C, indexed by price: entry i receives the line's field i + 4,
// which is f[3 + i].
constexpr std::size_t kPrice[3] = {product::kPriceA, product::kPriceB, product::kPriceC};

}  // namespace

// A value outside the enum gives "?".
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
    case LineOutcome::kUnrepresentable: return "character not in code page 874";
    case LineOutcome::kInvalidText: return "text not valid in the file's encoding";
    case LineOutcome::kTooLong: return "line longer than 1 MiB";
    case LineOutcome::kQuoteNotClosed: return "quote not closed";
    case LineOutcome::kTextAfterQuote: return "text after a closing quote";
  }
  return "?";
}

void ImportStats::Count(const LineResult& r) {
  // Every line counts as read whatever its outcome; a stopped line has no counter of its own.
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
    case LineOutcome::kUnrepresentable:
    case LineOutcome::kInvalidText: ++bad_text; break;
    case LineOutcome::kTooLong: ++too_long; break;
    case LineOutcome::kQuoteNotClosed:
    case LineOutcome::kTextAfterQuote: ++bad_quotes; break;
  }
  // These count lines, not fields, so a line with two invalid prices adds one.
  if (r.invalid_fields) ++invalid_numbers;
  // Only lines whose values were stored can add a warning, because has_warnings requires stored().
  if (r.has_warnings()) ++warnings;
}

namespace {

// Field names by bit (field 2 first).
const char* const kProductFields[] = {"vendor code", "vendor's product code", "price A",
                                      "price B", "price C"};
// The index is the bit number: bit 0 is field 2, the customer type, and bit 1 is field 3, the
// salesperson code.
const char* const kCustomerFields[] = {"customer type", "salesperson code"};
// Capacities of the text fields by bit; 0 for a number field.
const std::size_t kProductCapacity[] = {product::kVendorCapacity,
                                        product::kVendorProductCapacity, 0, 0, 0};
// The customer type is a number, so it has no capacity.
const std::size_t kCustomerCapacity[] = {0, customer::kSalespersonCapacity};

// Parts are joined with "; ", and the first part goes in without one.
void Join(std::string& out, const std::string& part) {
  if (!out.empty()) out += "; ";
  out += part;
}

}  // namespace

std::string DescribeLine(const LineResult& r, bool product) {
  const char* const* names = product ? kProductFields : kCustomerFields;
  const std::size_t* capacity = product ? kProductCapacity : kCustomerCapacity;
  // The counts match the lengths of the tables above, and the bit loops below read no further than
  // them.
  const int count = product ? 5 : 2;
  std::string out;
  // A changed line gets no outcome text, so a line changed exactly as written gives an empty
  // description.
  if (r.outcome != LineOutcome::kChanged) {
    out = OutcomeText(r.outcome);
    // A failed change always shows its status, even 0. Other outcomes show it only when it is
    // non-zero, and a code that was not found never shows it. For example, kUnreadable with status
    // 4 gives "record could not be read (status 4)".
    if (r.outcome == LineOutcome::kChangeFailed ||
        (r.status && r.outcome != LineOutcome::kNotFound))
      out += " (status " + std::to_string(r.status) + ")";
    if (!r.detail.empty()) out += ": " + r.detail;
  }
  for (int i = 0; i < count; ++i)
    if (r.invalid_fields & (1u << i))
      Join(out, std::string(names[i]) + " is not a number, left unchanged");
  // Cut and wrapped values matter only when the line's values went into a record.
  if (r.stored()) {
    for (int i = 0; i < count; ++i)
      if (r.cut_fields & (1u << i))
        Join(out, std::string(names[i]) + " cut to " + std::to_string(capacity[i]) +
                      " characters");
    // For example, a type of 300 reads "customer type 300 stored as 44", and a type of -1 reads
    // "stored as 255".
    if (r.type_wrapped)
      Join(out, "customer type " + std::to_string(r.type_value) + " stored as " +
                    std::to_string(static_cast<std::uint32_t>(r.type_value) & 0xFFu));
  }
  return out;
}

void NoteProductWarnings(const SplitLine& split, LineResult& r) {
  // Only the two text fields, line fields 2 and 3 on bits 0 and 1, can be cut. Their byte length
  // is compared with the capacity, and code page 874 uses one byte per character.
  for (int i = 0; i < 2; ++i)
    if (split.fields[static_cast<std::size_t>(i + 1)].size() > kProductCapacity[i])
      r.cut_fields |= 1u << i;
}

void NoteCustomerWarnings(const SplitLine& split, LineResult& r) {
  std::int32_t type = 0;
  // Only a type that parses as an integer can wrap; one that does not parse is reported by
  // ApplyCustomerFields instead.
  if (!split.fields[1].empty() && TextToInteger(split.fields[1], type) &&
      (type < 0 || type > 255)) {
    r.type_wrapped = true;
    r.type_value = type;
  }
  if (split.fields[2].size() > kCustomerCapacity[1]) r.cut_fields |= 1u << 1;
}

LineOutcome QuoteOutcome(QuoteProblem problem) {
  // Any problem other than an unclosed quote is reported as text after a closing quote.
  return problem == QuoteProblem::kNotClosed ? LineOutcome::kQuoteNotClosed
                                             : LineOutcome::kTextAfterQuote;
}

LineResult TextProblemLine(LineProblem problem, const std::string& detail,
                           const std::string& line, int field_count, char delimiter,
                           bool quotes) {
  LineResult r;
  switch (problem) {
    case LineProblem::kUnrepresentable: r.outcome = LineOutcome::kUnrepresentable; break;
    case LineProblem::kInvalidText: r.outcome = LineOutcome::kInvalidText; break;
    case LineProblem::kTooLong: r.outcome = LineOutcome::kTooLong; break;
    case LineProblem::kNone: break;
  }
  r.detail = detail;
  // The code, so the line can be found: field 1 when it can be told.
  const SplitLine split = SplitFields(line, field_count, delimiter, quotes);
  // The line is split again only to recover the code; if no field could be taken, the code stays
  // empty.
  if (split.taken > 0) r.code = SearchKey(split.fields[0]);
  return r;
}

// A field shorter than 100 characters comes back whole; a 120-character field gives its first 100.
std::string SearchKey(const std::string& field) { return field.substr(0, 100); }

unsigned ApplyProductFields(const SplitLine& split, std::string& image) {
  // A short image is padded with zero bytes to the record length so that every field offset lies
  // inside it; a longer image keeps its extra bytes.
  if (image.size() < product::kRecordLength) image.resize(product::kRecordLength, '\0');
  const auto& f = split.fields;
  unsigned invalid = 0;
  // An empty field leaves the stored text as it is.
  if (!f[1].empty()) datafiles::SetText(image, product::kVendor, product::kVendorCapacity, f[1]);
  if (!f[2].empty()) datafiles::SetText(image, product::kVendorProduct, product::kVendorProductCapacity, f[2]);
  for (int i = 0; i < 3; ++i) {
    const std::string& text = f[static_cast<std::size_t>(3 + i)];
    if (text.empty()) continue;
    Real10 value;
    // A price that is not a number leaves the stored price alone.
    if (!TextToReal(text, value)) {
      // Price i sets bit 2 + i, which matches the layout of LineResult::invalid_fields: price A is
      // field 4 and uses bit 2.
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
    // Only the low 8 bits are stored, so 300 becomes 44 and -1 becomes 255.
    if (TextToInteger(f[1], type))
      image[customer::kType] = static_cast<char>(static_cast<std::uint32_t>(type) & 0xFFu);
    else
      invalid |= 1u;  // a type that is not a number leaves the stored type alone
  }
  if (!f[2].empty()) datafiles::SetText(image, customer::kSalesperson, customer::kSalespersonCapacity, f[2]);
  return invalid;
}

}  // namespace app
