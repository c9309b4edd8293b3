/*
 * Compares two images of a product or customer record over the fields the import writes, and
 * renders each difference as text. Each record file has a table that gives every field's name,
 * kind, offset and, for texts, capacity. Diff walks that table, compares the raw bytes that hold
 * each value, and only then formats the old and new values for a person. RealText formats the
 * 10-byte reals, and ChangesLine joins one change into a tab-separated line whose columns
 * EscapeColumn keeps free of tabs and line breaks.
 */
#include "app/field_changes.h"

#include <charconv>

#include "base/cp874.h"
#include "datafiles/arfile.h"
#include "datafiles/invfile.h"
#include "datafiles/real10.h"
#include "datafiles/text.h"

namespace app {

namespace {

namespace product = datafiles::product;
namespace customer = datafiles::customer;

// The kinds of field: a length-prefixed text, a 10-byte real, or a single byte shown as an
// unsigned number.
enum class Kind { kText, kReal, kByte };

struct FieldSpec {
  const char* name;
  Kind kind;
  std::size_t offset;
  std::size_t capacity;  // texts only
};

// Kept in record order, which Diff follows, so the changes come out in that order.
constexpr FieldSpec kProductFields[] = {
    {"vendor", Kind::kText, product::kVendor, product::kVendorCapacity},
    {"vendor_product", Kind::kText, product::kVendorProduct, product::kVendorProductCapacity},
    {"price_a", Kind::kReal, product::kPriceA, 0},
    {"price_b", Kind::kReal, product::kPriceB, 0},
    {"price_c", Kind::kReal, product::kPriceC, 0},
};
// In record order: the salesperson code lies before the type.
constexpr FieldSpec kCustomerFields[] = {
    {"salesperson", Kind::kText, customer::kSalesperson, customer::kSalespersonCapacity},
    {"customer_type", Kind::kByte, customer::kType, 0},
};

std::string Value(const FieldSpec& f, const std::string& image) {
  switch (f.kind) {
    case Kind::kText: return ui::Cp874ToUtf8(datafiles::GetText(image, f.offset, f.capacity));
    case Kind::kReal: return RealText(image, f.offset);
    // A byte beyond the image's end reads as 0, so a short image is treated as zero-filled.
    case Kind::kByte:
      return std::to_string(f.offset < image.size() ? static_cast<unsigned char>(image[f.offset])
                                                    : 0u);
  }
  return std::string();
}

// The bytes that hold the field's value (for a text: its length byte and
// characters; the bytes after them mean nothing).
std::string ValueBytes(const FieldSpec& f, const std::string& image) {
  switch (f.kind) {
    case Kind::kText: return datafiles::GetText(image, f.offset, f.capacity);
    case Kind::kReal: {
      const datafiles::Real10 r = datafiles::GetReal10(image, f.offset);
      return std::string(r.begin(), r.end());
    }
    case Kind::kByte: return f.offset < image.size() ? image.substr(f.offset, 1) : std::string(1, '\0');
  }
  return std::string();
}

template <std::size_t N>
std::vector<FieldChange> Diff(const FieldSpec (&fields)[N], const std::string& before,
                              const std::string& after) {
  std::vector<FieldChange> out;
  for (const FieldSpec& f : fields) {
    // Comparing bytes instead of formatted values catches differences that the 15-digit text would
    // hide, and it ignores the bytes after a text's length.
    if (ValueBytes(f, before) == ValueBytes(f, after)) continue;
    std::string old_value = Value(f, before);
    std::string new_value = Value(f, after);
    if (f.kind == Kind::kReal && old_value == new_value) {
      // Different beyond 15 digits: show them whole, or the change would
      // read as none.
      old_value = RealText(before, f.offset, /*exact=*/true);
      new_value = RealText(after, f.offset, /*exact=*/true);
    }
    out.push_back({f.name, std::move(old_value), std::move(new_value)});
  }
  return out;
}

}  // namespace

// Any value other than kProduct is taken as the customer file; the two functions below do the
// same.
const char* RecordFileTag(RecordFile file) {
  return file == RecordFile::kProduct ? "ic" : "ar";
}

const char* RecordFileName(RecordFile file) {
  return file == RecordFile::kProduct ? "ICFILE01" : "ARFILE01";
}

std::size_t RecordFileLength(RecordFile file) {
  return file == RecordFile::kProduct ? product::kRecordLength : customer::kRecordLength;
}

std::vector<FieldChange> FieldChanges(RecordFile file, const std::string& before,
                                      const std::string& after) {
  return file == RecordFile::kProduct ? Diff(kProductFields, before, after)
                                      : Diff(kCustomerFields, before, after);
}

std::string RecordCode(RecordFile file, const std::string& image) {
  return file == RecordFile::kProduct
             ? datafiles::GetText(image, product::kCode, product::kCodeCapacity)
             : datafiles::GetText(image, customer::kCode, customer::kCodeCapacity);
}

std::string RealText(const std::string& image, std::size_t offset, bool exact) {
  const double value = datafiles::Real10ToDouble(datafiles::GetReal10(image, offset));
  // The 15-digit general form rounds away binary noise, so a double just below 463.391 prints as
  // "463.391"; exact asks for the shortest text that reads back as the same double.
  char buffer[64];
  const auto result = exact ? std::to_chars(buffer, buffer + sizeof buffer, value)
                            : std::to_chars(buffer, buffer + sizeof buffer, value,
                                            std::chars_format::general, 15);
  // A conversion that does not fit the 64-byte buffer gives "?" instead of a cut-off number.
  if (result.ec != std::errc()) return "?";
  return std::string(buffer, result.ptr);
}

std::string EscapeColumn(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The backslash is doubled too, so an escaped column reads back without ambiguity: a tab becomes
  // \t, while a written backslash followed by t becomes \\t.
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ChangesLine(RecordFile file, long line, const std::string& code_cp874,
                        std::int32_t record, const FieldChange& change) {
  // The code is converted from code page 874 to UTF-8 before it is escaped; the field name comes
  // from the fixed tables and is written unescaped.
  return std::string(RecordFileTag(file)) + '\t' + std::to_string(line) + '\t' +
         EscapeColumn(ui::Cp874ToUtf8(code_cp874)) + '\t' + std::to_string(record) + '\t' +
         change.field + '\t' + EscapeColumn(change.old_value) + '\t' +
         EscapeColumn(change.new_value) + '\n';
}

}  // namespace app
